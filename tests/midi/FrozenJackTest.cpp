// A JACK MIDI port whose server is stopped (SIGSTOP): the server then holds
// every client that asks it anything, for as long as it stays stopped. What
// the user does meanwhile (choose another output, close the window, choose
// the port again, play) must come back while the server is still stopped,
// and once it goes on nothing of ours may be left on it. Each test starts a
// private JACK server of its own (scripts/jack-test-server.sh): stopping the
// one the other MIDI tests share would hold them.
#include <gtest/gtest.h>

#include <jack/jack.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "../audio/PulseTestServer.h"
#include "JackTestClients.h"
#include "core/AsideWork.h"
#include "midi/Backends.h"
#include "midi/MaxMidi.h"
#include "midi/PortDevice.h"
#include "midi/SynthDevice.h"

namespace {

using namespace vocarine;
using namespace std::chrono_literals;
using vocarine::testing::JackMidiReceiver;
using vocarine::testing::WaitUntil;

// Far longer than anything here takes on a loaded machine; a call still
// held then is taken as held by the server, and the test fails instead of
// hanging.
constexpr auto Watchdog = 30s;

class StoppableJackServer {
public:
    StoppableJackServer()
    {
        // One name for every test of a build folder: a server that dies
        // without unregistering (as jackd may, when clients died while it was
        // stopped) keeps its place in JACK's table of servers, which holds
        // eight, until a server of the same name starts.
        name_ = VOCARINE_FROZEN_JACK_SERVER;
        state_ = (std::filesystem::temp_directory_path() / name_).string();
        started_ = Run("start");
        if (started_)
            ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    }
    ~StoppableJackServer()
    {
        if (!started_)
            return;
        Thaw();
        Run("stop");
        std::error_code error;
        std::filesystem::remove_all(state_, error);
    }
    StoppableJackServer(const StoppableJackServer&) = delete;
    StoppableJackServer& operator=(const StoppableJackServer&) = delete;

    bool Started() const { return started_; }
    // Returns once the kernel has stopped the server.
    bool Freeze()
    {
        if (!Signal(SIGSTOP))
            return false;
        for (int i = 0; i < 1000 && !Stopped(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return Stopped();
    }
    bool Thaw() { return Signal(SIGCONT); }

    // Whether the server's process is stopped, as the kernel sees it.
    bool Stopped() const
    {
        std::ifstream stat("/proc/" + std::to_string(Pid()) + "/stat");
        std::string pid, command, state;
        stat >> pid >> command >> state;  // a server's command name has no space
        return state == "T";
    }

private:
    bool Run(const std::string& action) const
    {
        const std::string command =
            "'" VOCARINE_JACK_SCRIPT "' " + action + " " + name_ + " '" + state_ + "' >/dev/null";
        return std::system(command.c_str()) == 0;
    }
    pid_t Pid() const
    {
        std::ifstream file(state_ + "/jackd.pid");
        pid_t pid = 0;
        file >> pid;
        return pid;
    }
    bool Signal(int signal) const
    {
        const pid_t pid = Pid();
        return pid > 0 && ::kill(pid, signal) == 0;
    }

    std::string name_;
    std::string state_;
    bool started_ = false;
};

// Runs `work` on a thread of its own; true when it returned while the server
// was still stopped. A call held longer than the watchdog lets the server go
// on so that the call can end, and counts as held.
bool ReturnsWhileStopped(StoppableJackServer& server, const std::function<void()>& work)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::thread worker([&] {
        work();
        std::lock_guard lock(mutex);
        done = true;
        changed.notify_all();
    });
    bool returned = false;
    {
        std::unique_lock lock(mutex);
        returned = changed.wait_for(lock, Watchdog, [&] { return done; });
    }
    const bool stillStopped = server.Stopped();
    if (!returned)
        server.Thaw();
    worker.join();
    return returned && stillStopped;
}

// Which of our clients are still on the server: the port's ("Vocarine"), the
// one that counts the server's cycles and those that only ask, with the
// numbers the server adds to a name in use.
std::vector<std::string> OurClients()
{
    std::vector<std::string> found;
    jack_status_t status{};
    jack_client_t* probe = jack_client_open("frozen-test-probe", JackNoStartServer, &status);
    if (probe == nullptr)
        return {"(the server does not answer)"};
    for (const std::string base : {"Vocarine", "vocarine-cycles", "vocarine-probe", "vocarine-list"}) {
        for (const std::string suffix : {"", "-01", "-02", "-03"}) {
            const std::string name = base + suffix;
            if (char* uuid = jack_get_uuid_for_client_name(probe, name.c_str())) {
                found.push_back(name);
                jack_free(uuid);
            }
        }
    }
    jack_client_close(probe);
    return found;
}

// The layer as the program has it: device 0 the built-in synthesizer (here
// rendered by the test, so no sound server is needed), device 1 the test's
// JACK port.
struct Layer {
    explicit Layer(const std::string& port)
    {
        TMaxMidi::SetDeviceProvider([port] {
            SynthOptions offline;
            offline.renderOffline = true;
            MidiDeviceList list;
            list.push_back(std::make_unique<SynthDevice>(offline));
            list.push_back(std::make_unique<PortDevice>(PortSystem::Jack, port));
            return list;
        });
        midi = std::make_unique<TMaxMidi>();
        TMaxMidi::SetDeviceProvider({});
        out = std::make_unique<TMaxMidiOut>(*midi);
    }
    int Put(uint8_t status, uint8_t key)
    {
        MidiEvent event{SendNow, status, key, NoteVelocity, 0};
        return out->PutMidiOut(&event);
    }

    std::unique_ptr<TMaxMidi> midi;
    std::unique_ptr<TMaxMidiOut> out;
};

class FrozenJack : public ::testing::Test {
protected:
    void SetUp() override
    {
        server_ = std::make_unique<StoppableJackServer>();
        ASSERT_TRUE(server_->Started()) << "the private JACK server did not start";
        receiver_ = std::make_unique<JackMidiReceiver>("frozen-receiver");
        ASSERT_TRUE(receiver_->Ok());
    }

    void TearDown() override
    {
        server_->Thaw();
        // Whatever was held ends once the server goes on, and takes its clients with it.
        EXPECT_TRUE(WaitForAsideWork(20s)) << AsideWorkRunning() << " pieces of work still run";
        EXPECT_TRUE(WaitUntil([] { return OurClients().empty(); }, 10s))
            << "still on the server: " << ::testing::PrintToString(OurClients());
        receiver_.reset();
        server_.reset();
    }

    // Whether the receiver gets these bytes as its latest message, soon.
    bool Arrives(const std::vector<uint8_t>& bytes)
    {
        return WaitUntil(
            [&] {
                const auto received = receiver_->WaitFor(1, 10ms);
                return !received.empty() && received.back().bytes == bytes;
            },
            5s);
    }

    std::unique_ptr<StoppableJackServer> server_;
    std::unique_ptr<JackMidiReceiver> receiver_;
};

// What the user does while the server is stopped, with the JACK port open.
struct WhileStopped {
    const char* name;
    std::function<void(std::unique_ptr<Layer>&)> act;
    bool synthesizerAfter;  // the built-in synthesizer is the output after it
};

void PrintTo(const WhileStopped& choice, std::ostream* out)
{
    *out << choice.name;
}

class FrozenJackWithPortOpen : public FrozenJack, public ::testing::WithParamInterface<WhileStopped> {};

TEST_P(FrozenJackWithPortOpen, ReturnsWhileTheServerIsStoppedAndLeavesNothingBehind)
{
    auto layer = std::make_unique<Layer>(receiver_->PortName());
    ASSERT_GT(layer->out->OpenMidiOut(1, OpenFlags), 32) << layer->out->LastOpenError();
    EXPECT_EQ(layer->Put(NoteOnStatus, 60), PutSent);
    ASSERT_EQ(receiver_->WaitFor(1, 5s).size(), 1u);
    EXPECT_EQ(layer->Put(NoteOnStatus, 64), PutSent);  // sounding when the server stops

    ASSERT_TRUE(server_->Freeze());
    EXPECT_TRUE(ReturnsWhileStopped(*server_, [&] { GetParam().act(layer); }));
    if (GetParam().synthesizerAfter) {
        ASSERT_TRUE(layer);
        EXPECT_EQ(layer->out->OpenDevice(), 0);
        EXPECT_TRUE(layer->out->IsOpen()) << layer->out->LastOpenError();
        EXPECT_EQ(layer->Put(NoteOnStatus, 67), PutSent);
    }
    server_->Thaw();
    // After the server went on, the port opens again.
    if (layer) {
        layer->out->CloseMidiOut();  // the synthesizer's worker runs until it is closed
        ASSERT_TRUE(WaitForAsideWork(20s));
        ASSERT_GT(layer->out->OpenMidiOut(1, OpenFlags), 32) << layer->out->LastOpenError();
        EXPECT_EQ(layer->Put(NoteOnStatus, 72), PutSent);
        EXPECT_TRUE(Arrives({0x90, 72, 80}));
        layer->out->ResetMidiOut();
        layer->out->CloseMidiOut();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Choices, FrozenJackWithPortOpen,
    ::testing::Values(
        // MIDI Setup: the built-in synthesizer chosen over the port.
        WhileStopped{"SynthesizerChosen",
                     [](std::unique_ptr<Layer>& layer) {
                         layer->out->ResetMidiOut();
                         layer->out->CloseMidiOut();
                         layer->out->OpenMidiOut(0, OpenFlags);
                     },
                     true},
        // The same, straight over the open port.
        WhileStopped{"SynthesizerOpenedOverThePort",
                     [](std::unique_ptr<Layer>& layer) { layer->out->OpenMidiOut(0, OpenFlags); }, true},
        // The window's close: the port is reset and closed, then the layer goes.
        WhileStopped{"WindowClosed",
                     [](std::unique_ptr<Layer>& layer) {
                         layer->out.reset();
                         layer.reset();
                     },
                     false}),
    [](const ::testing::TestParamInfo<WhileStopped>& info) { return std::string(info.param.name); });

TEST_F(FrozenJack, OpeningThePortFailsSayingTheServerDoesNotAnswer)
{
    Layer layer(receiver_->PortName());
    ASSERT_TRUE(server_->Freeze());
    int opened = 0;
    EXPECT_TRUE(ReturnsWhileStopped(*server_, [&] { opened = layer.out->OpenMidiOut(1, OpenFlags); }));
    EXPECT_LE(opened, 32);
    EXPECT_FALSE(layer.out->IsOpen());
    EXPECT_EQ(layer.out->LastOpenError(), layer.midi->Device(1)->Name() + ": the JACK server does not answer");
    // The synthesizer can still be chosen.
    EXPECT_TRUE(ReturnsWhileStopped(*server_, [&] { opened = layer.out->OpenMidiOut(0, OpenFlags); }));
    EXPECT_GT(opened, 32);

    // The open given up on goes on with the server and lets go of the port
    // it gets; the port can be chosen again.
    server_->Thaw();
    layer.out->CloseMidiOut();  // the synthesizer's worker runs until it is closed
    ASSERT_TRUE(WaitForAsideWork(20s));
    EXPECT_EQ(receiver_->Connections(), 0);
    ASSERT_GT(layer.out->OpenMidiOut(1, OpenFlags), 32) << layer.out->LastOpenError();
    EXPECT_EQ(layer.Put(NoteOnStatus, 62), PutSent);
    EXPECT_TRUE(Arrives({0x90, 62, 80}));
    layer.out->ResetMidiOut();
    layer.out->CloseMidiOut();
}

// RtMidi waits for room in its message buffer, and only the server's cycles
// make room: notes put to a stopped server must be refused once it is full,
// not wait for it.
TEST_F(FrozenJack, NotesPutWhileTheServerIsStoppedNeverWaitForIt)
{
    Layer layer(receiver_->PortName());
    ASSERT_GT(layer.out->OpenMidiOut(1, OpenFlags), 32) << layer.out->LastOpenError();
    ASSERT_TRUE(server_->Freeze());
    int refused = 0;
    EXPECT_TRUE(ReturnsWhileStopped(*server_, [&] {
        // Far more than the buffer holds.
        for (int i = 0; i < 5000; ++i) {
            refused += layer.Put(NoteOnStatus, 60) != PutSent;
            refused += layer.Put(NoteOffStatus, 60) != PutSent;
        }
        layer.out->ResetMidiOut();
    }));
    EXPECT_GT(refused, 0);
    server_->Thaw();
    // Once the server goes on, notes go out again.
    ASSERT_TRUE(WaitUntil([&] { return layer.Put(NoteOnStatus, 65) == PutSent; }, 5s));
    EXPECT_TRUE(Arrives({0x90, 65, 80}));
    layer.out->ResetMidiOut();
    layer.out->CloseMidiOut();
}

// Stopped before the program starts: the ports are never listed while it
// stays stopped, and neither MIDI Setup nor the close waits for them.
TEST_F(FrozenJack, ThePortListDoesNotHoldTheOwnerOfTheLayer)
{
    ASSERT_TRUE(server_->Freeze());
    EXPECT_TRUE(ReturnsWhileStopped(*server_, [] {
        TMaxMidi midi;
        EXPECT_FALSE(midi.WaitUntilListed(300ms));
        EXPECT_EQ(midi.KnownDeviceCount(), 1);  // the built-in synthesizer
        EXPECT_EQ(midi.Device(0)->Name(), SynthDevice::DeviceName);
    }));
    EXPECT_GT(AsideWorkRunning(), 0) << "the list was not left to the server";
}

}  // namespace
