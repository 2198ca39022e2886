#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "ListenTestSupport.h"

namespace vocarine {
namespace {

using testing::Renderer;

double RmsDb(const std::vector<float>& samples, double rate, double from, double to)
{
    const auto a = static_cast<std::size_t>(from * rate);
    const auto b = std::min(samples.size(), static_cast<std::size_t>(to * rate));
    double e = 0.0;
    for (std::size_t k = a; k < b; ++k) {
        e += static_cast<double>(samples[k]) * samples[k];
    }
    return 10.0 * std::log10(e / static_cast<double>(b - a) + 1e-20);
}

// A take's noise lies as far under the singer as its label says, however loud
// the program's playback rings beside them: the evaluation's "15 dB" takes
// over a ringing note are no noisier for the singer than the others.
TEST(EvalTakes, TheNoiseLiesItsLabelUnderTheSingerWhateverPlaysBeside)
{
    ASSERT_TRUE(Renderer().Ok()) << Renderer().Error();
    takes::TakeDescription take = takes::PitchesTake({60}, takes::VoiceOohs, 1.0, 1.0);
    const double rate = take.sampleRate;
    const WavAudio singer = Renderer().Render(take);
    const double singerDb = RmsDb(singer.samples, rate, 1.0, 2.0);

    take.snrDb = 15.0;
    // An electric piano struck just before the singer comes in, fed back loud.
    take.playback.push_back({67, 0.3, std::nullopt, 0.0});
    take.playbackProgram = 4;
    take.feedbackDb = 0.0;
    const WavAudio played = Renderer().Render(take);
    // Before anything sounds there is only the noise.
    const double noiseDb = RmsDb(played.samples, rate, 0.0, 0.25);
    // The note does ring over the singer, louder than they are.
    EXPECT_GT(RmsDb(played.samples, rate, 1.0, 2.0), singerDb + 3.0);
    EXPECT_NEAR(singerDb - noiseDb, 15.0, 1.0);
}

}  // namespace
}  // namespace vocarine
