// The built-in synthesizer against a real PulseAudio server of the test's
// own: its sound reaches the server, a server that dies takes the sound away
// and the owner is told, and once the server is back the synthesizer plays
// into it again by itself, and says so. The null sink's monitor is what the
// test listens with, through the program's own audio input.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "../audio/PulseTestServer.h"
#include "audio/AudioInput.h"
#include "core/AsideWork.h"
#include "midi/SynthDevice.h"

namespace {

using namespace vocarine;
using vocarine::testing::WaitUntil;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The server's default input (the null sink's monitor), opened.
std::optional<FoundInputs> OpenMonitor()
{
    std::mutex mutex;
    std::condition_variable delivered;
    std::optional<FoundInputs> result;
    InputSearch search;
    search.Start({}, [&](FoundInputs found) {
        std::lock_guard lock(mutex);
        result = std::move(found);
        delivered.notify_all();
    });
    std::unique_lock lock(mutex);
    delivered.wait_for(lock, 20s, [&] { return result.has_value(); });
    return result;
}

// The loudest sample the monitor hears while the synthesizer holds a note.
float LoudestWhilePlaying(SynthDevice& synth, AudioInputPort& port)
{
    std::vector<float> block(4096);
    while (port.Read(block.data(), block.size()) > 0) {
    }
    port.TakePeak();
    if (!synth.Send(0x90, 69, 100))
        return 0.0f;
    float loudest = 0.0f;
    WaitUntil(
        [&] {
            while (port.Read(block.data(), block.size()) > 0) {
            }
            loudest = std::max(loudest, port.TakePeak());
            return loudest > 0.05f;
        },
        3s);
    synth.Send(0x80, 69, 0);
    return loudest;
}

TEST(SynthPulseTest, TheSoundComesBackWithTheServerAndBothChangesAreTold)
{
    vocarine::testing::PulseTestServer server(VOCARINE_PULSE_SCRIPT);
    ASSERT_TRUE(server.Start()) << "the private PulseAudio server did not start (packages pulseaudio, "
                                   "pulseaudio-utils)";
    std::atomic<int> failures{0};
    std::atomic<int> recoveries{0};
    {
        SynthOptions options;
        options.audioDrivers = {"pulseaudio"};
        SynthDevice synth(options);
        synth.SetFailureHandler([&] { ++failures; });
        synth.SetRecoveryHandler([&] { ++recoveries; });
        ASSERT_TRUE(synth.Open()) << synth.LastError();
        ASSERT_TRUE(synth.WaitUntilLoaded(20s)) << synth.LastError();
        ASSERT_EQ(synth.AudioSetup().driver, "pulseaudio");

        auto monitor = OpenMonitor();
        ASSERT_TRUE(monitor && monitor->port->IsOpen()) << (monitor ? monitor->port->LastError() : "no search");
        EXPECT_GT(LoudestWhilePlaying(synth, *monitor->port), 0.05f) << "the note did not reach the server";

        // The server dies: the owner hears of it, and why.
        ASSERT_TRUE(server.Kill());
        ASSERT_TRUE(WaitUntil([&] { return failures.load() == 1; }, 5s)) << "the lost output was not told";
        EXPECT_TRUE(synth.Failed());
        EXPECT_EQ(synth.LastError().rfind("the sound server PulseAudio went away", 0), 0u) << synth.LastError();
        EXPECT_FALSE(synth.Send(0x90, 60, 100)) << "a note was taken with no output to play it";
        EXPECT_EQ(recoveries.load(), 0);

        // It comes back: the synthesizer plays into it again by itself.
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(WaitUntil([&] { return recoveries.load() == 1; }, 10s)) << "the output did not come back";
        EXPECT_FALSE(synth.Failed()) << synth.LastError();
        EXPECT_TRUE(synth.IsOpen());
        EXPECT_EQ(failures.load(), 1);

        auto again = OpenMonitor();
        ASSERT_TRUE(again && again->port->IsOpen()) << (again ? again->port->LastError() : "no search");
        EXPECT_GT(LoudestWhilePlaying(synth, *again->port), 0.05f) << "no sound after the server came back";
    }
    server.Stop();
    EXPECT_TRUE(WaitForAsideWork(5s)) << AsideWorkRunning() << " pieces of work still run";
    EXPECT_EQ(failures.load(), 1);
}

TEST(SynthPulseTest, ClosingNeverWaitsOnAFrozenServer)
{
    vocarine::testing::PulseTestServer server(VOCARINE_PULSE_SCRIPT);
    ASSERT_TRUE(server.Start());
    std::atomic<bool> closed{false};
    {
        SynthOptions options;
        options.audioDrivers = {"pulseaudio"};
        auto synth = std::make_unique<SynthDevice>(options);
        ASSERT_TRUE(synth->Open()) << synth->LastError();
        ASSERT_TRUE(synth->WaitUntilLoaded(20s)) << synth->LastError();
        ASSERT_TRUE(server.Freeze());
        std::this_thread::sleep_for(200ms);  // the driver's thread is held in a write by now
        // Closing and destroying it would wait for as long as the server is
        // stopped if they waited for the driver; given far more than they
        // need, they must be done.
        std::thread closer([&] {
            synth->Close();
            synth.reset();
            closed = true;
        });
        const bool done = WaitUntil([&] { return closed.load(); }, 3s);
        EXPECT_TRUE(done) << "closing the synthesizer waited on the stopped server";
        ASSERT_TRUE(server.Thaw());
        closer.join();
    }
    server.Stop();
    EXPECT_TRUE(WaitForAsideWork(10s)) << AsideWorkRunning() << " pieces of work still run";
}

}  // namespace
