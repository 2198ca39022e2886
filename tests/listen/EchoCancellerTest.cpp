// The echo canceller: what the program played, heard back late, quieter and
// coloured by a room, is taken out of the input; a singer passes; nothing is
// touched while nothing is played.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "audio/EchoCanceller.h"

namespace {

using vocarine::EchoCanceller;

constexpr uint32_t InputRate = 44100;

// A harmonic tone of `hz` from `from` to `to` seconds, `seconds` long in all.
std::vector<float> Tone(double hz, double from, double to, double seconds, uint32_t rate, float level)
{
    std::vector<float> x(static_cast<std::size_t>(seconds * rate), 0.0f);
    for (std::size_t k = static_cast<std::size_t>(from * rate); k < x.size() && k < to * rate; ++k) {
        const double t = static_cast<double>(k) / rate;
        double v = 0.0;
        for (int h = 1; h <= 5; ++h)
            v += std::sin(2.0 * std::numbers::pi * h * hz * t) / h;
        // A struck note: dying away slowly.
        x[k] = static_cast<float>(level * v * std::exp(-(t - from) / 3.0));
    }
    return x;
}

double LevelDb(const std::vector<float>& x, double from, double to)
{
    double e = 0.0;
    std::size_t n = 0;
    for (std::size_t k = static_cast<std::size_t>(from * InputRate); k < x.size() && k < to * InputRate; ++k, ++n)
        e += static_cast<double>(x[k]) * x[k];
    return 10.0 * std::log10(e / std::max<std::size_t>(n, 1) + 1e-20);
}

struct Case {
    const char* what;
    uint32_t playedRate;
    double delaySeconds;
};

class EchoCancellerTest : public ::testing::TestWithParam<Case> {};

// The program's note rings from 0.2 s on; a singer on another pitch comes in
// at 3 s, as loud at the microphone as the ringing note.
TEST_P(EchoCancellerTest, TakesOutWhatWasPlayedAndLeavesTheSinger)
{
    const Case c = GetParam();
    constexpr double Seconds = 4.5;
    const std::vector<float> played = Tone(196.0, 0.2, Seconds, Seconds, c.playedRate, 0.3f);
    const std::vector<float> atInput = Tone(196.0, 0.2, Seconds, Seconds, InputRate, 0.3f);
    const std::vector<float> singer = Tone(293.7, 3.0, 4.0, Seconds, InputRate, 0.1f);
    std::vector<float> heard(atInput.size(), 0.0f);
    const auto late = static_cast<std::size_t>(c.delaySeconds * InputRate);
    const auto reflection = late + static_cast<std::size_t>(0.011 * InputRate);
    for (std::size_t k = 0; k < heard.size(); ++k) {
        heard[k] = singer[k];
        if (k >= late)
            heard[k] += 0.4f * atInput[k - late];
        if (k >= reflection)
            heard[k] -= 0.15f * atInput[k - reflection];
    }

    EchoCanceller canceller(InputRate, c.playedRate);
    std::vector<float> out;
    std::vector<EchoCanceller::Frame> frames;
    const std::size_t chunk = 441;  // 10 ms of input a read
    for (std::size_t at = 0; at < heard.size(); at += chunk) {
        const std::size_t n = std::min(chunk, heard.size() - at);
        // What was played up to the end of this read, at its own rate.
        const auto playedFrom = static_cast<std::size_t>(std::llround(at * double(c.playedRate) / InputRate));
        const auto playedTo = std::min(played.size(),
                                       static_cast<std::size_t>(std::llround((at + n) * double(c.playedRate) / InputRate)));
        canceller.Played(played.data() + playedFrom, playedTo - playedFrom);
        canceller.Cancel(heard.data() + at, n, out, &frames);
    }
    ASSERT_GE(out.size() + canceller.FrameSize() * 5, heard.size());
    // Once learned, the ringing note is mostly gone ...
    EXPECT_LT(LevelDb(out, 2.0, 2.9), LevelDb(heard, 2.0, 2.9) - 20.0);
    // ... and the singer is left about as loud as sung.
    EXPECT_NEAR(LevelDb(out, 3.2, 3.9), LevelDb(singer, 3.2, 3.9), 3.0);
    // The frames tell what came in and what was left, frame by frame.
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().end, frames.size() * canceller.FrameSize());
    const EchoCanceller::Frame& ringing = frames[static_cast<std::size_t>(2.5 * InputRate / canceller.FrameSize())];
    EXPECT_LT(ringing.leftDb, ringing.heardDb - 20.0f);
}

INSTANTIATE_TEST_SUITE_P(Ways, EchoCancellerTest,
                         ::testing::Values(Case{"same rate, 30 ms", InputRate, 0.03},
                                           Case{"same rate, 150 ms", InputRate, 0.15},
                                           Case{"played at 48 kHz, 80 ms", 48000, 0.08}),
                         [](const ::testing::TestParamInfo<Case>& info) { return "Case" + std::to_string(info.index); });

TEST(EchoCanceller, WhileNothingIsPlayedTheInputPassesUntouched)
{
    EchoCanceller canceller(InputRate, InputRate);
    const std::vector<float> singer = Tone(220.0, 0.0, 2.0, 2.0, InputRate, 0.2f);
    const std::vector<float> silence(singer.size(), 0.0f);
    canceller.Played(silence.data(), silence.size());
    std::vector<float> out;
    canceller.Cancel(singer.data(), singer.size(), out);
    ASSERT_GT(out.size(), singer.size() / 2);
    // Past the longest way back, every sample is the input's.
    const auto from = static_cast<std::size_t>((EchoCanceller::TailSeconds + 0.05) * InputRate);
    for (std::size_t k = from; k < out.size(); ++k)
        ASSERT_EQ(out[k], singer[k]) << k;
}

}  // namespace
