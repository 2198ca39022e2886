#include "audio/TakeTracking.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <exception>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "audio/HumCanceller.h"

namespace vocarine {
namespace {

// Samples of a piece before the lead-in; a multiple of the hop is taken.
constexpr std::size_t kPieceSamples = std::size_t{1} << 20;
// The lead-in holds the tracker's window and this much more sound.
constexpr double kLeadInMarginSeconds = 0.25;
// Samples a single tracker is fed at a time.
constexpr std::size_t kBlockSamples = std::size_t{1} << 16;

struct Piece {
    std::vector<float> samples;  // lead-in, then the piece's own samples
    std::size_t leadInHops = 0;  // frames of the lead-in, left out
    uint64_t firstHop = 0;       // index in the take of the piece's first frame
};

struct PieceFrames {
    std::vector<PitchFrame> frames;
};

// Runs on a thread of its own; aubio serializes the FFT plans its trackers make,
// so trackers may be made on several threads at once.
PieceFrames TrackPiece(const Piece& piece, uint32_t rate, PitchMethod method, uint64_t hop)
{
    PitchTracker tracker(rate, method);
    PitchTrack local;
    local.reserve(piece.samples.size() / hop + 1);
    tracker.Feed(piece.samples.data(), piece.samples.size(), local);
    PieceFrames out;
    if (local.size() > piece.leadInHops) {
        out.frames.assign(local.begin() + static_cast<std::ptrdiff_t>(piece.leadInHops), local.end());
    }
    // Stamped as a tracker fed from the take's first sample stamps them: the end of their hop.
    for (std::size_t i = 0; i < out.frames.size(); ++i) {
        out.frames[i].time = static_cast<double>((piece.firstHop + i + 1) * hop) / rate;
    }
    return out;
}

// Processors this program may run on (fewer than the machine has under taskset or a cpuset).
unsigned ProcessorsToUse()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

// Room for every frame of the take up front when its length is known or bounded,
// so the track never moves while it grows (pages not yet written cost nothing).
void ReserveTrack(PitchTrack& track, const WavReader& reader, const WavReadOptions& readOptions, uint64_t hop)
{
    uint64_t frames = 0;
    if (reader.Frames()) {
        frames = *reader.Frames();
    } else if (readOptions.longestSeconds) {
        frames = static_cast<uint64_t>(*readOptions.longestSeconds * reader.SampleRate());
    }
    if (frames > 0) track.reserve(static_cast<std::size_t>(frames / hop + 1));
}

}  // namespace

std::variant<TrackedTake, WavError> TrackTake(WavReader& reader, const TakeTrackingOptions& options)
{
    TrackedTake take;
    take.sampleRate = reader.SampleRate();
    const uint32_t rate = reader.SampleRate();
    unsigned workers = options.workers;
    if (workers == 0) workers = std::min(ProcessorsToUse(), 8u);

    try {
        PitchTracker first(rate, options.method);
        const auto hop = static_cast<uint64_t>(std::llround(first.HopSeconds() * rate));
        const auto window = static_cast<uint64_t>(std::llround(first.WindowSeconds() * rate));
        ReserveTrack(take.track, reader, reader.Options(), hop);

        // Mains hum is taken out as the take is read, from its first sample to
        // its last (it follows the hum over the whole take); the peak is the
        // take's own.
        HumCanceller hum(rate);
        auto clean = [&](float* samples, std::size_t count) {
            for (std::size_t i = 0; i < count; ++i) take.peak = std::max(take.peak, std::fabs(samples[i]));
            hum.Filter(samples, count);
        };

        if (workers == 1) {
            std::vector<float> block(kBlockSamples);
            while (const std::size_t got = reader.Read(block.data(), block.size())) {
                clean(block.data(), got);
                first.Feed(block.data(), got, take.track);
            }
            if (reader.Error()) return *reader.Error();
            return take;
        }

        const uint64_t leadInHops =
            (window + static_cast<uint64_t>(std::ceil(kLeadInMarginSeconds * rate)) + hop - 1) / hop;
        const std::size_t leadIn = static_cast<std::size_t>(leadInHops * hop);
        const std::size_t pieceSamples =
            static_cast<std::size_t>(std::max<uint64_t>(kPieceSamples / hop, leadInHops) * hop);

        std::deque<std::future<PieceFrames>> running;
        auto collect = [&] {
            PieceFrames done = running.front().get();
            running.pop_front();
            take.track.insert(take.track.end(), done.frames.begin(), done.frames.end());
        };
        // Waits for what is running, so no tracker outlives the take, whatever ends it.
        auto settle = [&] {
            for (auto& job : running) job.wait();
            running.clear();
        };

        std::vector<float> lastLeadIn;
        uint64_t hopsBefore = 0;
        for (;;) {
            Piece piece;
            piece.samples.resize(lastLeadIn.size() + pieceSamples);
            std::copy(lastLeadIn.begin(), lastLeadIn.end(), piece.samples.begin());
            const std::size_t got = reader.Read(piece.samples.data() + lastLeadIn.size(), pieceSamples);
            if (got == 0) break;
            piece.samples.resize(lastLeadIn.size() + got);
            clean(piece.samples.data() + lastLeadIn.size(), got);
            piece.leadInHops = lastLeadIn.size() / hop;
            piece.firstHop = hopsBefore;
            hopsBefore += got / hop;
            const std::size_t keep = std::min(leadIn, piece.samples.size());
            lastLeadIn.assign(piece.samples.end() - static_cast<std::ptrdiff_t>(keep), piece.samples.end());

            if (running.size() >= workers) collect();
            running.push_back(std::async(std::launch::async,
                                         [piece = std::move(piece), rate, method = options.method, hop] {
                                             return TrackPiece(piece, rate, method, hop);
                                         }));
            if (got < pieceSamples) break;
        }
        if (reader.Error()) {
            settle();
            return *reader.Error();
        }
        try {
            while (!running.empty()) collect();
        } catch (...) {
            settle();
            throw;
        }
        return take;
    } catch (const std::exception& error) {
        return WavError{std::string("cannot track the pitch of the take: ") + error.what()};
    }
}

}  // namespace vocarine
