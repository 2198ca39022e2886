// How long Vocarine takes to end when its window is closed while the sound
// server it plays to and records from is frozen (SIGSTOP), against the same
// close with the server running, in runs that take turns:
//
//   frozen_close_bench [runs] [vocarine]
//
// Run it on an X display, e.g. `xvfb-run -a build/bench/frozen_close_bench`.
// Each run starts a private PulseAudio server (scripts/pulse-test-server.sh,
// a null sink whose monitor is the default input), starts the program from
// the bundled cell folder pointed at that server (and at no JACK server),
// waits until its window is mapped and then three seconds more, so that the
// synthesizer plays to the server and the input records from it; then, in the
// "frozen" runs, stops the server with SIGSTOP; closes the window as a user
// does (WM_DELETE_WINDOW) and measures the time until the process ends. In
// the "frozen at start" runs the server is stopped before the program starts:
// the synthesizer's output and the search for inputs are held in it from the
// first. A program still there after 90 s is killed and counted as such.
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../tests/audio/PulseTestServer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto MapLimit = std::chrono::seconds(20);
constexpr auto Settle = std::chrono::seconds(3);
constexpr auto CloseLimit = std::chrono::seconds(90);

double Milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Run {
    std::optional<double> closed;  // ms from the close to the process's end
    bool killed = false;           // still there CloseLimit after the close
    int status = -1;               // its exit status
};

enum class Freeze { Never, AfterStart, AtStart };

Run Once(Display* display, const std::string& program, const std::string& folder, Freeze freeze)
{
    Run run;
    vocarine::testing::PulseTestServer server(VOCARINE_PULSE_SCRIPT);
    if (!server.Start()) {
        std::fprintf(stderr, "the private PulseAudio server did not start\n");
        return run;
    }
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
    }

    if (freeze == Freeze::AtStart)
        server.Freeze();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0)
            _exit(126);
        ::unsetenv("JACK_DEFAULT_SERVER");
        ::setenv("JACK_NO_START_SERVER", "1", 1);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0)
        return run;

    Window main = 0;
    const auto start = Clock::now();
    int status = 0;
    while (main == 0 && Clock::now() - start < MapLimit) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            std::fprintf(stderr, "%s ended before it showed a window\n", program.c_str());
            return run;
        }
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        if (XPending(display) == 0)
            poll(&fd, 1, 100);
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && event.xmap.event == root && !event.xmap.override_redirect && main == 0)
                main = event.xmap.window;
        }
    }
    if (main == 0) {
        if (freeze != Freeze::Never)
            server.Thaw();
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        std::fprintf(stderr, "%s showed no window\n", program.c_str());
        return run;
    }
    usleep(static_cast<useconds_t>(std::chrono::microseconds(Settle).count()));
    if (freeze == Freeze::AfterStart)
        server.Freeze();

    // What a window manager sends when the user clicks the close button.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = main;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, main, False, NoEventMask, &event);
    XFlush(display);
    const auto closing = Clock::now();
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() - closing > CloseLimit) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            run.killed = true;
            break;
        }
        usleep(500);
    }
    if (!run.killed) {
        run.closed = Milliseconds(Clock::now() - closing);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (freeze != Freeze::Never)
        server.Thaw();
    return run;
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Summary {
    std::vector<double> closed;
    int killed = 0, failed = 0;
    void Add(const Run& run)
    {
        if (run.killed)
            ++killed;
        else if (run.closed)
            closed.push_back(*run.closed);
        else
            ++failed;
    }
    void Print(const char* name) const
    {
        std::printf("%-16s runs %2zu  median %8.1f ms  worst %8.1f ms  killed after %lds: %d  failed: %d\n", name,
                    closed.size(), Median(closed), closed.empty() ? -1.0 : *std::max_element(closed.begin(), closed.end()),
                    static_cast<long>(CloseLimit.count()), killed, failed);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string program = std::filesystem::absolute(argc > 2 ? argv[2] : VOCARINE_PROGRAM).string();
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "no X display: run it as xvfb-run -a %s\n", argv[0]);
        return 1;
    }
    struct Condition {
        const char* name;
        Freeze freeze;
        Summary summary;
    };
    std::vector<Condition> conditions = {
        {"server frozen", Freeze::AfterStart, {}},
        {"frozen at start", Freeze::AtStart, {}},
        {"server running", Freeze::Never, {}},
    };
    for (int i = 0; i < runs; ++i) {
        // Taking turns, and each goes first in its turn.
        for (std::size_t j = 0; j < conditions.size(); ++j) {
            Condition& condition = conditions[(i + j) % conditions.size()];
            const Run run = Once(display, program, VOCARINE_CELLS_SOURCE_DIR, condition.freeze);
            condition.summary.Add(run);
            std::fprintf(stderr, "run %d %s: %s\n", i + 1, condition.name,
                         run.closed ? (std::to_string(static_cast<long>(*run.closed)) + " ms").c_str()
                                    : (run.killed ? "killed" : "failed"));
        }
    }
    std::printf("time from WM_DELETE_WINDOW to the end of the process\n");
    int bad = 0;
    for (const Condition& condition : conditions) {
        condition.summary.Print(condition.name);
        bad += condition.summary.killed + condition.summary.failed;
    }
    XCloseDisplay(display);
    return bad == 0 ? 0 : 1;
}
