#include <gtest/gtest.h>

#include <algorithm>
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

// Noise of every colour lies its label under the singer, and sounds as its
// colour says: white noise as loud at every frequency (a sample's step from
// the last holds twice the noise's power), pink falling towards the highs
// (its steps far smaller), mains hum repeating every period of the mains (20
// or 16.7 ms), its steps mostly those of the faint hiss under it.
TEST(EvalTakes, NoiseOfEveryColourLiesItsLabelUnderTheSingerAndHasItsColour)
{
    ASSERT_TRUE(Renderer().Ok()) << Renderer().Error();
    const struct {
        takes::NoiseColour colour;
        double leastStepShare;
        double mostStepShare;
        bool repeatsOnTheMains;
    } cases[] = {
        {takes::NoiseColour::White, 1.8, 2.2, false},
        {takes::NoiseColour::Pink, 0.0, 0.5, false},
        {takes::NoiseColour::Hum, 0.0, 0.1, true},
    };
    takes::TakeDescription take = takes::PitchesTake({60}, takes::VoiceOohs, 1.0, 1.0);
    const double rate = take.sampleRate;
    const double singerDb = RmsDb(Renderer().Render(take).samples, rate, 1.0, 2.0);
    take.snrDb = 25.0;
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.colour));
        take.noiseColour = c.colour;
        const std::vector<float> samples = Renderer().Render(take).samples;
        EXPECT_NEAR(singerDb - RmsDb(samples, rate, 0.0, 0.9), 25.0, 1.0);
        // Before the singer there is only the noise.
        const std::size_t end = static_cast<std::size_t>(0.9 * rate);
        const std::size_t periods[] = {static_cast<std::size_t>(rate / 50.0), static_cast<std::size_t>(rate / 60.0)};
        double power = 0.0, steps = 0.0, lagged[2] = {0.0, 0.0};
        for (std::size_t k = periods[0]; k < end; ++k) {
            power += static_cast<double>(samples[k]) * samples[k];
            steps += std::pow(static_cast<double>(samples[k]) - samples[k - 1], 2.0);
            for (int p = 0; p < 2; ++p) {
                lagged[p] += static_cast<double>(samples[k]) * samples[k - periods[p]];
            }
        }
        EXPECT_GE(steps / power, c.leastStepShare);
        EXPECT_LE(steps / power, c.mostStepShare);
        EXPECT_EQ(std::max(lagged[0], lagged[1]) / power > 0.8, c.repeatsOnTheMains);
    }
}

}  // namespace
}  // namespace vocarine
