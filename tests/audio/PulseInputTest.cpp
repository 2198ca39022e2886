// The desktop's default input against a real PulseAudio server of the test's
// own: a take sung into the server is read and graded, a server that dies
// fails the input at once and leaves nothing running, and a server that comes
// back is found, opened and told of.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "../core/CoreTestSupport.h"
#include "PulseTestServer.h"
#include "Takes.h"
#include "audio/AudioInput.h"
#include "audio/PitchTracker.h"
#include "audio/WavFile.h"
#include "core/AsideWork.h"
#include "core/Grading.h"
#include "core/NoteTable.h"

namespace {

using namespace vocarine;
using vocarine::testing::WaitUntil;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* DesktopInput = "Desktop default input";

// Seconds of processor time this process has used, all its threads together.
double ProcessCpuSeconds()
{
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name, which is in parentheses and may hold spaces.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            user = std::stoul(field);
        if (i == 15)
            system = std::stoul(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A search run to its end: what it found, or nothing when it never delivered.
std::optional<FoundInputs> Search(const std::string& wanted = {}, std::chrono::milliseconds timeout = 20s)
{
    std::mutex mutex;
    std::condition_variable delivered;
    std::optional<FoundInputs> result;
    InputSearch search;
    EXPECT_TRUE(search.Start(wanted, [&](FoundInputs found) {
        std::lock_guard lock(mutex);
        result = std::move(found);
        delivered.notify_all();
    }));
    std::unique_lock lock(mutex);
    delivered.wait_for(lock, timeout, [&] { return result.has_value(); });
    return result;
}

// Counts the watch's calls.
struct WatchCount {
    std::atomic<int> calls{0};
    bool WaitForMore(int than, std::chrono::milliseconds timeout = 10s)
    {
        return WaitUntil([&] { return calls.load() > than; }, timeout);
    }
};

class PulseInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.Start()) << "the private PulseAudio server did not start (packages pulseaudio, "
                                        "pulseaudio-utils)";
    }
    void TearDown() override
    {
        // The closers and watches put aside end once the server is gone.
        server_.Stop();
        EXPECT_TRUE(WaitForAsideWork(5s)) << AsideWorkRunning() << " pieces of work still run";
    }

    // Plays a WAV into the null sink, the singer of these tests.
    pid_t Sing(const std::string& wav) { return vocarine::testing::PulseTestServer::Spawn({"paplay", wav}); }

    vocarine::testing::PulseTestServer server_{VOCARINE_PULSE_SCRIPT};
    vocarine::testing::ScratchFolder scratch_;
};

TEST_F(PulseInputTest, ATakeSungIntoTheServerIsReadThroughTheDefaultInputAndGraded)
{
    auto found = Search();
    ASSERT_TRUE(found);
    AudioInputPort& port = *found->port;
    ASSERT_TRUE(port.IsOpen()) << port.LastError();
    EXPECT_EQ(found->inputs->Device(port.OpenDevice())->Name(), DesktopInput);
    ASSERT_GE(port.SampleRate(), 16000u);

    // Cell: do re mi in C (60 62 64), re sung 40 cents flat.
    Cell cell;
    cell.count = 3;
    cell.notes[0] = {7, 1};
    cell.notes[1] = {8, 1};
    cell.notes[2] = {9, 1};
    static takes::TakeRenderer renderer;
    ASSERT_TRUE(renderer.Ok()) << renderer.Error();
    const WavAudio take = renderer.Render(takes::CellTake(cell, 0, {0, -40, 0}));
    const std::string wav = scratch_.PathOf("take.wav");
    ASSERT_TRUE(WriteWavFile(wav, take));

    port.Discard();
    const pid_t singer = Sing(wav);
    ASSERT_GT(singer, 0);
    PitchTracker tracker(port.SampleRate());
    PitchTrack track;
    std::vector<float> block(4096);
    // Read until the singer is done and a little after: the null sink's
    // monitor hands its sound on in blocks of up to two seconds.
    std::optional<int> sung;
    std::optional<Clock::time_point> sungAt;
    const auto deadline = Clock::now() + 60s;
    std::size_t read = 0;
    while (Clock::now() < deadline && (!sungAt || Clock::now() < *sungAt + 2500ms)) {
        const std::size_t n = port.Read(block.data(), block.size());
        tracker.Feed(block.data(), n, track);
        read += n;
        if (!sung) {
            int status = 0;
            if (::waitpid(singer, &status, WNOHANG) == singer) {
                sung = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                sungAt = Clock::now();
            }
        }
        if (n == 0)
            std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(sung) << "paplay did not end";
    EXPECT_EQ(*sung, 0);
    EXPECT_FALSE(port.Failed()) << port.LastError();
    // The whole take came through, at the input's rate.
    const double takeSeconds = static_cast<double>(take.samples.size()) / take.sampleRate;
    EXPECT_GE(read, static_cast<std::size_t>(takeSeconds * port.SampleRate()));

    NoteTableArray table;
    BuildNoteTable(table);
    const CellGrade grade = GradeCell(track, cell, table, 0, false);
    ASSERT_EQ(grade.notes.size(), 3u) << grade.summary;
    EXPECT_EQ(grade.notes[0].verdict, Verdict::InTune) << grade.summary;
    EXPECT_EQ(grade.notes[1].verdict, Verdict::Flat) << grade.summary;
    ASSERT_TRUE(grade.notes[1].cents) << grade.summary;
    EXPECT_NEAR(*grade.notes[1].cents, -40.0, 12.0) << grade.summary;
    EXPECT_EQ(grade.notes[2].verdict, Verdict::InTune) << grade.summary;
}

TEST_F(PulseInputTest, AServerKilledMidTakeFailsTheInputAtOnceAndLeavesNothingSpinning)
{
    auto found = Search();
    ASSERT_TRUE(found);
    AudioInputPort& port = *found->port;
    ASSERT_TRUE(port.IsOpen()) << port.LastError();
    AudioDevice* device = found->inputs->Device(port.OpenDevice());
    // Sound arrives (the null sink's monitor sends silence all the while).
    std::vector<float> block(4096);
    ASSERT_TRUE(WaitUntil([&] { return port.Read(block.data(), block.size()) > 0; }, 5s));

    ASSERT_TRUE(server_.Kill());
    EXPECT_TRUE(WaitUntil([&] { return port.Failed(); }, 1s)) << "not failed a second after the server died";
    ASSERT_TRUE(port.Failed());
    EXPECT_FALSE(device->IsOpen());
    const std::string why = port.LastError();
    EXPECT_EQ(why.rfind(std::string(DesktopInput) + ": the sound server PulseAudio went away", 0), 0u) << why;

    // The stream is closed and its thread gone: the process's processor time
    // stops growing (a broken stream's thread spun at most of a core).
    ASSERT_TRUE(WaitForAsideWork(2s)) << "the stream's closer did not end";
    while (port.Read(block.data(), block.size()) > 0) {
        // what arrived before the server died is still there to read
    }
    const double before = ProcessCpuSeconds();
    std::this_thread::sleep_for(1500ms);
    const double used = ProcessCpuSeconds() - before;
    EXPECT_LT(used, 0.1) << used << " s of processor time in 1.5 s after the server died";
    EXPECT_EQ(port.Read(block.data(), block.size()), 0u);

    // Closing the port keeps the reason for the window to show.
    port.Close();
    EXPECT_FALSE(port.IsOpen());
    EXPECT_NE(port.LastError().find("went away"), std::string::npos) << port.LastError();
}

TEST_F(PulseInputTest, AServerThatComesBackIsToldByTheWatchAndItsInputOpensAgainByName)
{
    WatchCount watched;
    InputWatch watch([&] { ++watched.calls; });
    EXPECT_GE(watch.Watching(), 1);

    auto found = Search();
    ASSERT_TRUE(found);
    ASSERT_TRUE(found->port->IsOpen()) << found->port->LastError();
    const std::string name = found->inputs->Device(found->port->OpenDevice())->Name();

    // A second sink brings its monitor, a new input.
    int calls = watched.calls.load();
    ASSERT_TRUE(vocarine::testing::PulseTestServer::Tool({"pactl", "load-module", "module-null-sink", "sink_name=headset"}));
    EXPECT_TRUE(watched.WaitForMore(calls)) << "a new input was not told";

    calls = watched.calls.load();
    ASSERT_TRUE(server_.Kill());
    ASSERT_TRUE(WaitUntil([&] { return found->port->Failed(); }, 2s));
    EXPECT_TRUE(watched.WaitForMore(calls)) << "the server's going was not told";

    // While the server is away its input is not there to open.
    auto without = Search();
    ASSERT_TRUE(without);
    EXPECT_EQ(without->inputs->FindDevice(name), -1);
    EXPECT_FALSE(without->port->IsOpen());
    auto byName = Search(name);
    ASSERT_TRUE(byName);
    EXPECT_FALSE(byName->port->IsOpen());
    EXPECT_EQ(byName->port->LastError(), name + ": it is not there (unplugged, or its sound server or program is gone)");

    calls = watched.calls.load();
    ASSERT_TRUE(server_.Start());
    EXPECT_TRUE(watched.WaitForMore(calls)) << "the server's coming back was not told";

    // The owner looks again and opens the input it had chosen, by its name.
    auto again = Search(name);
    ASSERT_TRUE(again);
    AudioInputPort& port = *again->port;
    ASSERT_TRUE(port.IsOpen()) << port.LastError();
    EXPECT_FALSE(port.Failed());

    // A tone sung into the new server arrives.
    static takes::TakeRenderer renderer;
    ASSERT_TRUE(renderer.Ok()) << renderer.Error();
    const std::string wav = scratch_.PathOf("tone.wav");
    ASSERT_TRUE(WriteWavFile(wav, renderer.Render(takes::PitchesTake({69}, takes::VoiceOohs, 1.0))));
    port.TakePeak();
    const pid_t singer = Sing(wav);
    ASSERT_GT(singer, 0);
    float loudest = 0.0f;
    std::vector<float> block(4096);
    WaitUntil(
        [&] {
            while (port.Read(block.data(), block.size()) > 0) {
            }
            loudest = std::max(loudest, port.TakePeak());
            return loudest > 0.1f;
        },
        5s);
    EXPECT_GT(loudest, 0.1f);
    vocarine::testing::PulseTestServer::Wait(singer);
}

TEST_F(PulseInputTest, NothingWaitsOnAFrozenServer)
{
    auto found = Search();
    ASSERT_TRUE(found);
    ASSERT_TRUE(found->port->IsOpen()) << found->port->LastError();
    ASSERT_TRUE(server_.Freeze());

    // Each of these would wait for as long as the server is stopped if it
    // asked the server itself; given far more than it needs, it must be done.
    const auto returnsSoon = [](auto work) {
        auto done = std::async(std::launch::async, std::move(work));
        return done.wait_for(3s) == std::future_status::ready;
    };
    std::atomic<bool> delivered{false};
    EXPECT_TRUE(returnsSoon([&] {
        InputSearch search;
        search.Start({}, [&](FoundInputs) { delivered = true; });
        std::this_thread::sleep_for(100ms);  // well into the server's silence
    })) << "a search's owner waited for it";
    EXPECT_TRUE(returnsSoon([&] { found->port->Close(); })) << "closing an input waited on the server";
    EXPECT_TRUE(returnsSoon([&] {
        WatchCount watched;
        InputWatch watch([&] { ++watched.calls; });
        std::this_thread::sleep_for(100ms);
    })) << "ending a watch waited on the server";
    EXPECT_TRUE(returnsSoon([&] { found.reset(); }));

    // Once the server goes on, what was put aside ends by itself, and the
    // search whose owner left never delivers.
    ASSERT_TRUE(server_.Thaw());
    EXPECT_TRUE(WaitForAsideWork(10s)) << AsideWorkRunning() << " pieces of work still run";
    EXPECT_FALSE(delivered);
}

}  // namespace
