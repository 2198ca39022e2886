#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ListenTestSupport.h"
#include "audio/HumCanceller.h"
#include "audio/PitchTracker.h"
#include "audio/TakeTracking.h"
#include "audio/WavFile.h"

namespace vocarine {
namespace {

using testing::Renderer;
using testing::Scratch;

// Pieces tracked side by side give the frames one tracker gives when fed the
// take from its first sample (with the hum taken out), so a take is graded
// alike either way.
TEST(TakeTracking, PiecesTrackedSideBySideJoinIntoTheFramesOfOneTracker)
{
    ASSERT_TRUE(Renderer().Ok()) << Renderer().Error();
    Scratch scratch;
    // Singing all through, so that wherever a piece starts it starts in a note:
    // a phrase with glides and vibrato, sung again and again with a little noise.
    takes::TakeDescription phrase = takes::PitchesTake({57, 60.3, 64, 62, 67.6, 59, 55}, takes::ChoirAahs, 0.6, 0.05);
    for (takes::TakeNote& note : phrase.notes) {
        note.vibratoCents = 30;
        note.glideSeconds = 0.08;
    }
    // Over mains hum, which is taken out as the take is read: one canceller
    // over the whole take, wherever the pieces are cut.
    phrase.snrDb = 30;
    phrase.noiseColour = takes::NoiseColour::Hum;
    for (const uint32_t rate : {44100u, 48000u}) {
        SCOPED_TRACE(rate);
        phrase.sampleRate = rate;
        const WavAudio once = Renderer().Render(phrase);
        std::vector<float> sung;
        while (sung.size() < 90.0 * rate) {
            sung.insert(sung.end(), once.samples.begin(), once.samples.end());
        }
        const std::string path = scratch.PathOf("take.wav");
        ASSERT_TRUE(testing::WriteLongTake(path, rate, 0.0, sung));

        const auto whole = ReadWavFile(path);
        ASSERT_TRUE(std::holds_alternative<WavAudio>(whole));
        std::vector<float> dehummed = std::get<WavAudio>(whole).samples;
        float plainPeak = 0.0f;
        for (const float v : dehummed) {
            plainPeak = std::max(plainPeak, std::fabs(v));
        }
        HumCanceller hum(rate);
        hum.Filter(dehummed.data(), dehummed.size());
        const PitchTrack plain = TrackSamples(dehummed, rate, kDefaultPitchMethod, 512);
        ASSERT_GT(plain.size(), 15000u);

        for (const unsigned workers : {1u, 2u, 3u}) {
            SCOPED_TRACE(workers);
            auto reader = WavReader::Open(path);
            ASSERT_TRUE(std::holds_alternative<std::unique_ptr<WavReader>>(reader));
            TakeTrackingOptions options;
            options.workers = workers;
            const auto tracked = TrackTake(*std::get<std::unique_ptr<WavReader>>(reader), options);
            ASSERT_TRUE(std::holds_alternative<TrackedTake>(tracked)) << std::get<WavError>(tracked).message;
            const TrackedTake& take = std::get<TrackedTake>(tracked);
            EXPECT_EQ(take.sampleRate, rate);
            EXPECT_EQ(take.peak, plainPeak);
            ASSERT_EQ(take.track.size(), plain.size());
            std::size_t differing = 0;
            std::size_t voiced = 0;
            for (std::size_t i = 0; i < plain.size(); ++i) {
                voiced += plain[i].midi > 0.0;
                // A piece's tracker meets the whole take's in its filters'
                // last bits only: a pitch may differ there, nothing else.
                if (take.track[i].time != plain[i].time || (take.track[i].midi > 0.0) != (plain[i].midi > 0.0) ||
                    std::fabs(take.track[i].midi - plain[i].midi) > 1e-9 ||
                    take.track[i].levelDb != plain[i].levelDb || take.track[i].onset != plain[i].onset) {
                    if (differing++ == 0) {
                        ADD_FAILURE() << "frame " << i << ": " << take.track[i].time << " s, midi "
                                      << take.track[i].midi << " where one tracker gives " << plain[i].time
                                      << " s, midi " << plain[i].midi;
                    }
                }
            }
            EXPECT_EQ(differing, 0u);
            EXPECT_GT(voiced, plain.size() / 2);
        }
    }
}

TEST(TakeTracking, AReadingErrorEndsTheTrackingWithIt)
{
    Scratch scratch;
    // A stated size the pipe never delivers: the error comes after pieces are under way.
    std::vector<float> noise(48000 * 60);
    uint32_t seed = 1;
    for (float& v : noise) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) / (1 << 24);
    }
    const std::string file = scratch.PathOf("cut.wav");
    ASSERT_TRUE(testing::WriteLongTake(file, 48000, 0.0, noise, 48000 * 2 * 120));
    const std::string pipe = scratch.PathOf("cut.pipe");
    testing::PipeWriter writer(pipe, {}, file);
    ASSERT_TRUE(writer.Made());
    auto reader = WavReader::Open(pipe);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<WavReader>>(reader));
    TakeTrackingOptions options;
    options.workers = 2;
    const auto tracked = TrackTake(*std::get<std::unique_ptr<WavReader>>(reader), options);
    ASSERT_TRUE(std::holds_alternative<WavError>(tracked));
    EXPECT_EQ(std::get<WavError>(tracked).message,
              pipe + ": truncated: the sound data ends before its stated length");
}

}  // namespace
}  // namespace vocarine
