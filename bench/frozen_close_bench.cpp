// How long Vocarine takes to end when its window is closed while the sound
// server it plays to and records from is frozen (SIGSTOP), against the same
// close with the server running, in runs that take turns:
//
//   frozen_close_bench [--jack] [--baseline OTHER] [--limit SECONDS] [runs] [vocarine]
//
// Run it on an X display, e.g. `xvfb-run -a build/bench/frozen_close_bench`.
// With --baseline, every condition runs with both programs in turn (OTHER
// built from another commit, say). With --jack, only the JACK conditions
// below run. A program still there `--limit` seconds (90 unless told) after
// the close is killed and counted as such.
// Each run starts a private PulseAudio server (scripts/pulse-test-server.sh,
// a null sink whose monitor is the default input), starts the program from
// the bundled cell folder pointed at that server (and at no JACK server),
// waits until its window is mapped and then three seconds more, so that the
// synthesizer plays to the server and the input records from it; then, in the
// "frozen" runs, stops the server with SIGSTOP; closes the window as a user
// does (WM_DELETE_WINDOW) and measures the time until the process ends. In
// the "frozen at start" runs the server is stopped before the program starts:
// the synthesizer's output and the search for inputs are held in it from the
// first.
//
// The JACK conditions start a private JACK server with the dummy driver
// (scripts/jack-test-server.sh) beside the PulseAudio one, and jack_midi_dump
// as a program that takes MIDI from it; the program is pointed at that server.
// In "jack port frozen" the user's way is followed: Setup > MIDI Setup, the
// last entry of the list (jack_midi_dump's port) chosen with the keyboard
// (xdotool), and the connection seen on the server; then the JACK server is
// stopped and the window closed. In "jack frozen at start" the JACK server
// is stopped before the program starts: the list of MIDI ports is held in it.
// In "jack frozen, switched" the user, with the port's server stopped, opens
// MIDI Setup again and chooses the built-in synthesizer (Home), and closes
// the window at once: the time counts from that key.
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
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "../tests/audio/PulseTestServer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto MapLimit = std::chrono::seconds(20);
constexpr auto Settle = std::chrono::seconds(3);
auto CloseLimit = std::chrono::seconds(90);

double Milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Run {
    std::optional<double> closed;  // ms from the close to the process's end
    bool killed = false;           // still there CloseLimit after the close
    int status = -1;               // its exit status
};

enum class Freeze { Never, AfterStart, AtStart, ThenSwitch };
enum class Server { Pulse, Jack };

// A private JACK server with the dummy driver and a program that takes MIDI
// from it, for one run; stopped (and thawed first) when this goes.
class JackWithMidiPort {
public:
    JackWithMidiPort()
    {
        // One name for every run: a server that dies without unregistering
        // (as jackd may, when clients died while it was stopped) keeps its
        // place in JACK's table of servers, which holds eight, until a
        // server of the same name starts.
        name_ = "vocarine-frozen-bench";
        state_ = (std::filesystem::temp_directory_path() / name_).string();
        if (!Script("start"))
            return;
        started_ = true;
        const std::string dump = "JACK_DEFAULT_SERVER=" + name_ + " exec jack_midi_dump >/dev/null 2>&1";
        dump_ = fork();
        if (dump_ == 0) {
            execl("/bin/sh", "sh", "-c", dump.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Ready once its port is on the server.
        for (int i = 0; i < 100 && !Ports(false).count("midi-monitor:input"); ++i)
            usleep(50000);
    }
    ~JackWithMidiPort()
    {
        if (!started_)
            return;
        Thaw();
        if (dump_ > 0) {
            kill(dump_, SIGTERM);
            waitpid(dump_, nullptr, 0);
        }
        const auto stopping = Clock::now();
        Script("stop");
        if (Clock::now() - stopping > std::chrono::seconds(5)) {
            std::fprintf(stderr, "the JACK server took %.1f s to stop; its log ends:\n",
                         Milliseconds(Clock::now() - stopping) / 1000);
            std::system(("tail -n 12 '" + state_ + "/jackd.log' >&2").c_str());
        }
        std::error_code error;
        std::filesystem::remove_all(state_, error);
    }
    JackWithMidiPort(const JackWithMidiPort&) = delete;
    JackWithMidiPort& operator=(const JackWithMidiPort&) = delete;

    bool Ready() const { return started_ && Ports(false).count("midi-monitor:input") > 0; }
    const std::string& Name() const { return name_; }
    void Freeze() const { Signal(SIGSTOP); }
    void Thaw() const { Signal(SIGCONT); }

    // Whether the program's MIDI output is connected to the port.
    bool Connected() const { return Ports(true).count("Vocarine:output>midi-monitor:input") > 0; }

private:
    bool Script(const std::string& action) const
    {
        const std::string command =
            "'" VOCARINE_JACK_SCRIPT "' " + action + " " + name_ + " '" + state_ + "' >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }
    void Signal(int signal) const
    {
        std::ifstream file(state_ + "/jackd.pid");
        pid_t pid = 0;
        if (file >> pid && pid > 0)
            kill(pid, signal);
    }
    // The server's ports, and with `connections` each connection as "from>to".
    std::multiset<std::string> Ports(bool connections) const
    {
        std::multiset<std::string> found;
        const std::string command = "JACK_DEFAULT_SERVER=" + name_ + " timeout 5 jack_lsp -c 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr)
            return found;
        char line[512];
        std::string port;
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
            std::string text(line);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            if (text.empty())
                continue;
            if (text[0] != ' ') {
                port = text;
                if (!connections)
                    found.insert(port);
            } else if (connections) {
                found.insert(port + ">" + text.substr(text.find_first_not_of(' ')));
            }
        }
        pclose(pipe);
        return found;
    }

    std::string name_;
    std::string state_;
    bool started_ = false;
    pid_t dump_ = -1;
};

// What a user does to play through the port: Setup > MIDI Setup, the last
// entry of the list, then the window closed with Escape. Tried again when a
// click or a key went astray while the window was still busy.
bool ChooseLastMidiPort(Window main, const JackWithMidiPort& jack)
{
    const std::string window = std::to_string(main);
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The menu bar's "Setup", its first entry.
        std::system(("xdotool mousemove --window " + window + " 65 9 click 1 >/dev/null 2>&1").c_str());
        usleep(300000);
        std::system("xdotool key Down Return >/dev/null 2>&1");
        std::system("timeout 5 xdotool search --sync --onlyvisible --name '^MIDI Setup$' "
                    "key --window %1 End sleep 0.5 key --window %1 Escape >/dev/null 2>&1");
        for (int i = 0; i < 40; ++i) {
            if (jack.Connected())
                return true;
            usleep(50000);
        }
        std::system("xdotool key Escape >/dev/null 2>&1");  // a menu left open
    }
    return false;
}

// The id of the visible MIDI Setup window, once it is there.
std::optional<Window> MidiSetupWindow()
{
    FILE* pipe = popen("timeout 5 xdotool search --sync --onlyvisible --name '^MIDI Setup$' 2>/dev/null", "r");
    if (pipe == nullptr)
        return std::nullopt;
    unsigned long id = 0;
    const bool found = std::fscanf(pipe, "%lu", &id) == 1;
    pclose(pipe);
    return found ? std::optional<Window>(id) : std::nullopt;
}

// With the server of the port stopped: MIDI Setup opened again and the
// built-in synthesizer chosen (Home), as a user does when the port falls
// silent. False when MIDI Setup did not open.
bool SwitchToSynthesizer(Window main)
{
    const std::string window = std::to_string(main);
    std::optional<Window> setup;
    for (int attempt = 0; attempt < 3 && !setup; ++attempt) {
        std::system(("xdotool mousemove --window " + window + " 65 9 click 1 >/dev/null 2>&1").c_str());
        usleep(300000);
        std::system("xdotool key Down Return >/dev/null 2>&1");
        setup = MidiSetupWindow();
        if (!setup)
            std::system("xdotool key Escape >/dev/null 2>&1");
    }
    if (!setup)
        return false;
    std::system(("xdotool key --window " + std::to_string(*setup) + " Home >/dev/null 2>&1").c_str());
    return true;
}

Run Once(Display* display, const std::string& program, const std::string& folder, Server which, Freeze freeze)
{
    Run run;
    vocarine::testing::PulseTestServer pulse(VOCARINE_PULSE_SCRIPT);
    if (!pulse.Start()) {
        std::fprintf(stderr, "the private PulseAudio server did not start\n");
        return run;
    }
    std::optional<JackWithMidiPort> jack;
    if (which == Server::Jack) {
        jack.emplace();
        if (!jack->Ready()) {
            std::fprintf(stderr, "the private JACK server or jack_midi_dump did not start\n");
            return run;
        }
    }
    // The server that the run freezes.
    const auto freezeServer = [&] {
        if (jack)
            jack->Freeze();
        else
            pulse.Freeze();
    };
    const auto thawServer = [&] {
        if (jack)
            jack->Thaw();
        else
            pulse.Thaw();
    };
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
    }

    if (freeze == Freeze::AtStart)
        freezeServer();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0)
            _exit(126);
        if (jack)
            ::setenv("JACK_DEFAULT_SERVER", jack->Name().c_str(), 1);
        else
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
            thawServer();
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        std::fprintf(stderr, "%s showed no window\n", program.c_str());
        return run;
    }
    usleep(static_cast<useconds_t>(std::chrono::microseconds(Settle).count()));
    if (jack && freeze != Freeze::AtStart && !ChooseLastMidiPort(main, *jack)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        std::fprintf(stderr, "the JACK MIDI port could not be chosen in MIDI Setup\n");
        return run;
    }
    if (freeze == Freeze::AfterStart || freeze == Freeze::ThenSwitch)
        freezeServer();
    // The switch counts in the close: its time starts with the key.
    std::optional<Clock::time_point> switched;
    if (freeze == Freeze::ThenSwitch) {
        if (!SwitchToSynthesizer(main)) {
            thawServer();
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            std::fprintf(stderr, "MIDI Setup did not open again\n");
            return run;
        }
        switched = Clock::now();
    }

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
    const auto closing = switched.value_or(Clock::now());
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
        thawServer();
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
        std::printf("%-31s runs %2zu  median %8.1f ms  worst %8.1f ms  killed after %lds: %d  failed: %d\n", name,
                    closed.size(), Median(closed), closed.empty() ? -1.0 : *std::max_element(closed.begin(), closed.end()),
                    static_cast<long>(CloseLimit.count()), killed, failed);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    bool jackOnly = false;
    std::string baseline;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--jack")
            jackOnly = true;
        else if (argument == "--baseline" && i + 1 < argc)
            baseline = std::filesystem::absolute(argv[++i]).string();
        else if (argument == "--limit" && i + 1 < argc)
            CloseLimit = std::chrono::seconds(std::max(1, std::atoi(argv[++i])));
        else
            rest.push_back(argument);
    }
    const int runs = !rest.empty() ? std::max(1, std::atoi(rest[0].c_str())) : 3;
    const std::string program = std::filesystem::absolute(rest.size() > 1 ? rest[1] : VOCARINE_PROGRAM).string();
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "no X display: run it as xvfb-run -a %s\n", argv[0]);
        return 1;
    }
    struct Condition {
        std::string name;
        std::string program;
        Server server;
        Freeze freeze;
        Summary summary;
    };
    std::vector<Condition> conditions;
    const auto add = [&](const std::string& name, Server server, Freeze freeze) {
        conditions.push_back({name, program, server, freeze, {}});
        if (!baseline.empty())
            conditions.push_back({name + " (baseline)", baseline, server, freeze, {}});
    };
    if (!jackOnly) {
        add("server frozen", Server::Pulse, Freeze::AfterStart);
        add("frozen at start", Server::Pulse, Freeze::AtStart);
        add("server running", Server::Pulse, Freeze::Never);
    }
    add("jack port frozen", Server::Jack, Freeze::AfterStart);
    add("jack frozen at start", Server::Jack, Freeze::AtStart);
    add("jack frozen, switched", Server::Jack, Freeze::ThenSwitch);
    add("jack port running", Server::Jack, Freeze::Never);
    for (int i = 0; i < runs; ++i) {
        // Taking turns, and each goes first in its turn.
        for (std::size_t j = 0; j < conditions.size(); ++j) {
            Condition& condition = conditions[(i + j) % conditions.size()];
            const Run run = Once(display, condition.program, VOCARINE_CELLS_SOURCE_DIR, condition.server,
                                 condition.freeze);
            condition.summary.Add(run);
            std::fprintf(stderr, "run %d %s: %s\n", i + 1, condition.name.c_str(),
                         run.closed ? (std::to_string(static_cast<long>(*run.closed)) + " ms").c_str()
                                    : (run.killed ? "killed" : "failed"));
        }
    }
    std::printf("time from WM_DELETE_WINDOW to the end of the process\n");
    std::printf("program: %s\n", program.c_str());
    if (!baseline.empty())
        std::printf("baseline: %s\n", baseline.c_str());
    int bad = 0;
    for (const Condition& condition : conditions) {
        condition.summary.Print(condition.name.c_str());
        if (condition.program == program)
            bad += condition.summary.killed + condition.summary.failed;
    }
    XCloseDisplay(display);
    return bad == 0 ? 0 : 1;
}
