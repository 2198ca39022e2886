// How much processor time the program spends after the sound server its
// input records from dies: the desktop's default input opened through a
// private PulseAudio server (scripts/pulse-test-server.sh), the server killed,
// and the process's processor time sampled over the next seconds.
//
//   dead_server_bench [seconds-after]
//
// Two ways side by side, each with a fresh server, in one run:
//   - rtaudio:  RtAudio's PulseAudio stream left open, as the program kept
//               its input before (the baseline);
//   - vocarine: the program's own input (AudioInputPort over the search).
// Prints, for each way, the share of one core used in each stretch of time
// after the kill, and when the input said it failed.
#include <rtaudio/RtAudio.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../tests/audio/PulseTestServer.h"
#include "audio/AudioInput.h"
#include "core/AsideWork.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double CpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Stretch {
    double from, to;  // seconds after the kill
};
const std::vector<Stretch> stretches = {{0.0, 0.25}, {0.25, 0.5}, {0.5, 1.0}, {1.0, 2.0}, {2.0, 3.0}};

// The share of one core used in each stretch after `killed`, while `poll` runs
// every 5 ms (it notes the failure). The last stretch ends at `seconds`.
std::vector<double> Sample(Clock::time_point killed, double seconds, const std::function<void()>& poll)
{
    std::vector<Stretch> all = stretches;
    all.back().to = seconds;
    std::vector<double> shares;
    for (const Stretch& stretch : all) {
        while (Clock::now() < killed + std::chrono::duration<double>(stretch.from))
            std::this_thread::sleep_for(1ms);
        const double before = CpuSeconds();
        const auto end = killed + std::chrono::duration<double>(stretch.to);
        while (Clock::now() < end) {
            poll();
            std::this_thread::sleep_for(5ms);
        }
        shares.push_back((CpuSeconds() - before) / (stretch.to - stretch.from));
    }
    return shares;
}

void Print(const char* way, const std::vector<double>& shares, std::optional<double> failedAfter, double seconds)
{
    std::printf("%-9s", way);
    for (const double share : shares)
        std::printf(" %8.2f%%", share * 100.0);
    if (failedAfter)
        std::printf("   failed after %.0f ms\n", *failedAfter * 1000.0);
    else
        std::printf("   not failed within %.1f s\n", seconds);
}

int Deliver(void*, void*, unsigned, double, RtAudioStreamStatus, void*)
{
    return 0;
}
void Quiet(RtAudioError::Type, const std::string&) {}

// The baseline: RtAudio's stream, left open after the server dies.
bool RunRtAudio(vocarine::testing::PulseTestServer& server, double seconds)
{
    auto audio = std::make_unique<RtAudio>(RtAudio::LINUX_PULSE);
    audio->showWarnings(false);
    RtAudio::StreamParameters input;
    input.deviceId = audio->getDefaultInputDevice();
    input.nChannels = 1;
    unsigned frames = 256;
    try {
        audio->openStream(nullptr, &input, RTAUDIO_FLOAT32, 48000, &frames, &Deliver, nullptr, nullptr, &Quiet);
        audio->startStream();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "RtAudio could not open the input: %s\n", error.what());
        return false;
    }
    std::this_thread::sleep_for(500ms);
    server.Kill();
    const auto killed = Clock::now();
    Print("rtaudio", Sample(killed, seconds, [] {}), std::nullopt, seconds);
    // Closing it stops its thread; the baseline is done.
    try {
        audio->closeStream();
    } catch (...) {
    }
    return true;
}

bool RunVocarine(vocarine::testing::PulseTestServer& server, double seconds)
{
    std::mutex mutex;
    std::condition_variable delivered;
    std::optional<vocarine::FoundInputs> found;
    {
        vocarine::InputSearch search;
        search.Start({}, [&](vocarine::FoundInputs result) {
            std::lock_guard lock(mutex);
            found = std::move(result);
            delivered.notify_all();
        });
        std::unique_lock lock(mutex);
        delivered.wait_for(lock, 20s, [&] { return found.has_value(); });
    }
    if (!found || !found->port->IsOpen()) {
        std::fprintf(stderr, "the default input did not open: %s\n",
                     found ? found->port->LastError().c_str() : "the search never ended");
        return false;
    }
    vocarine::AudioInputPort& port = *found->port;
    std::vector<float> block(4096);
    const auto readFor = Clock::now() + 500ms;
    while (Clock::now() < readFor) {
        port.Read(block.data(), block.size());
        std::this_thread::sleep_for(10ms);
    }
    server.Kill();
    const auto killed = Clock::now();
    std::optional<double> failedAfter;
    const auto shares = Sample(killed, seconds, [&] {
        port.Read(block.data(), block.size());  // the reader goes on reading, as listening does
        if (!failedAfter && port.Failed())
            failedAfter = std::chrono::duration<double>(Clock::now() - killed).count();
    });
    Print("vocarine", shares, failedAfter, seconds);
    if (failedAfter)
        std::printf("          why: %s\n", port.LastError().c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::max(3.0, std::atof(argv[1])) : 3.0;
    std::printf("share of one core used after the PulseAudio server is killed, by stretch of time after the kill\n");
    std::printf("%-9s", "way");
    for (std::size_t i = 0; i < stretches.size(); ++i)
        std::printf("  %.2f-%.2fs", stretches[i].from, i + 1 == stretches.size() ? seconds : stretches[i].to);
    std::printf("\n");
    bool ok = true;
    {
        vocarine::testing::PulseTestServer server(VOCARINE_PULSE_SCRIPT);
        if (!server.Start()) {
            std::fprintf(stderr, "the private PulseAudio server did not start\n");
            return 1;
        }
        ok = RunRtAudio(server, seconds) && ok;
    }
    {
        vocarine::testing::PulseTestServer server(VOCARINE_PULSE_SCRIPT);
        if (!server.Start()) {
            std::fprintf(stderr, "the private PulseAudio server did not start\n");
            return 1;
        }
        ok = RunVocarine(server, seconds) && ok;
    }
    vocarine::WaitForAsideWork(5s);
    return ok ? 0 : 1;
}
