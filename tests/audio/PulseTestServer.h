// A private PulseAudio server for one test or benchmark, run with
// scripts/pulse-test-server.sh: a null sink whose monitor is the default
// input. Starting it points this process (and what it starts) at it through
// PULSE_SERVER; a server the user runs is never touched. The server is ended
// when this object goes, also when the test fails.
#pragma once

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace vocarine::testing {

// Polls `condition` until it holds or `timeout` has passed; false then.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}


class PulseTestServer {
public:
    explicit PulseTestServer(std::string script) : script_(std::move(script))
    {
        static int made = 0;
        state_ = (std::filesystem::temp_directory_path() /
                  ("vocarine-pulse-" + std::to_string(::getpid()) + "-" + std::to_string(++made)))
                     .string();
    }
    ~PulseTestServer()
    {
        Run("stop");
        std::error_code error;
        std::filesystem::remove_all(state_, error);
    }
    PulseTestServer(const PulseTestServer&) = delete;
    PulseTestServer& operator=(const PulseTestServer&) = delete;

    // Starts (or starts again) the server and points this process at it.
    bool Start()
    {
        // Ended with this process also when it crashes.
        if (!Run("start", " " + std::to_string(::getpid())))
            return false;
        ::setenv("PULSE_SERVER", ("unix:" + state_ + "/run/native").c_str(), 1);
        ::setenv("PULSE_COOKIE", (state_ + "/cookie").c_str(), 1);
        return true;
    }
    bool Kill() { return Run("kill"); }      // at once, as a crash does
    bool Stop() { return Run("stop"); }      // asked to end
    bool Freeze() { return Run("freeze"); }  // SIGSTOP: it holds its clients
    bool Thaw() { return Run("thaw"); }

    // Runs a PulseAudio tool (paplay, pactl, ...) against the server and
    // waits for it; true when it ended with status 0.
    static bool Tool(const std::vector<std::string>& arguments)
    {
        const pid_t pid = Spawn(arguments);
        return pid > 0 && Wait(pid) == 0;
    }

    // Starts a tool without waiting; its process id, or -1.
    static pid_t Spawn(const std::vector<std::string>& arguments)
    {
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        pid_t pid = -1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        const int result = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return result == 0 ? pid : -1;
    }

    // The exit status of a spawned tool, -1 when it did not exit by itself.
    static int Wait(pid_t pid)
    {
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::string& StateFolder() const { return state_; }

private:
    bool Run(const std::string& action, const std::string& more = {}) const
    {
        const std::string command = "'" + script_ + "' " + action + " '" + state_ + "'" + more + " >/dev/null";
        return std::system(command.c_str()) == 0;
    }

    std::string script_;
    std::string state_;
};

}  // namespace vocarine::testing
