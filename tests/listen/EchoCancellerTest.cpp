// The echo canceller: what the program played, heard back late, quieter and
// coloured by a room, is taken out of the input; a singer passes; nothing is
// touched while nothing is played.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "audio/EchoCanceller.h"

namespace {

using vocarine::EchoCanceller;

constexpr uint32_t InputRate = 44100;

// A harmonic tone of `hz` from `from` to `to` seconds, `seconds` long in all,
// dying away over `decaySeconds`.
std::vector<float> Tone(double hz, double from, double to, double seconds, uint32_t rate, float level,
                        double decaySeconds = 3.0)
{
    std::vector<float> x(static_cast<std::size_t>(seconds * rate), 0.0f);
    for (std::size_t k = static_cast<std::size_t>(from * rate); k < x.size() && k < to * rate; ++k) {
        const double t = static_cast<double>(k) / rate;
        double v = 0.0;
        for (int h = 1; h <= 5; ++h)
            v += std::sin(2.0 * std::numbers::pi * h * hz * t) / h;
        // A struck note: dying away slowly.
        x[k] = static_cast<float>(level * v * std::exp(-(t - from) / decaySeconds));
    }
    return x;
}

double LevelDb(const std::vector<float>& x, double from, double to, uint32_t rate = InputRate)
{
    double e = 0.0;
    std::size_t n = 0;
    for (std::size_t k = static_cast<std::size_t>(from * rate); k < x.size() && k < to * rate; ++k, ++n)
        e += static_cast<double>(x[k]) * x[k];
    return 10.0 * std::log10(e / std::max<std::size_t>(n, 1) + 1e-20);
}

// The level of `x`'s partial at `hz` between `from` and `to` seconds, dB.
double PartialDb(const std::vector<float>& x, double hz, double from, double to)
{
    double re = 0.0;
    double im = 0.0;
    std::size_t n = 0;
    for (std::size_t k = static_cast<std::size_t>(from * InputRate); k < x.size() && k < to * InputRate; ++k, ++n) {
        const double phase = 2.0 * std::numbers::pi * hz * static_cast<double>(k) / InputRate;
        re += x[k] * std::cos(phase);
        im += x[k] * std::sin(phase);
    }
    return 20.0 * std::log10(2.0 * std::hypot(re, im) / static_cast<double>(std::max<std::size_t>(n, 1)) + 1e-12);
}

struct Case {
    const char* what;
    uint32_t playedRate;
    double delaySeconds;
    uint32_t inputRate = InputRate;
};

class EchoCancellerTest : public ::testing::TestWithParam<Case> {};

// The program's note rings from 0.2 s on; a singer on another pitch comes in
// at 3 s, as loud at the microphone as the ringing note.
TEST_P(EchoCancellerTest, TakesOutWhatWasPlayedAndLeavesTheSinger)
{
    const Case c = GetParam();
    const uint32_t rate = c.inputRate;
    constexpr double Seconds = 4.5;
    const std::vector<float> played = Tone(196.0, 0.2, Seconds, Seconds, c.playedRate, 0.3f);
    const std::vector<float> atInput = Tone(196.0, 0.2, Seconds, Seconds, rate, 0.3f);
    const std::vector<float> singer = Tone(293.7, 3.0, 4.0, Seconds, rate, 0.1f);
    std::vector<float> heard(atInput.size(), 0.0f);
    const auto late = static_cast<std::size_t>(c.delaySeconds * rate);
    const auto reflection = late + static_cast<std::size_t>(0.011 * rate);
    for (std::size_t k = 0; k < heard.size(); ++k) {
        heard[k] = singer[k];
        if (k >= late)
            heard[k] += 0.4f * atInput[k - late];
        if (k >= reflection)
            heard[k] -= 0.15f * atInput[k - reflection];
    }

    EchoCanceller canceller(rate, c.playedRate);
    std::vector<float> out;
    std::vector<EchoCanceller::Frame> frames;
    const std::size_t chunk = rate / 100;  // 10 ms of input a read
    for (std::size_t at = 0; at < heard.size(); at += chunk) {
        const std::size_t n = std::min(chunk, heard.size() - at);
        // What was played up to the end of this read, at its own rate.
        const auto playedFrom = static_cast<std::size_t>(std::llround(at * double(c.playedRate) / rate));
        const auto playedTo = std::min(played.size(),
                                       static_cast<std::size_t>(std::llround((at + n) * double(c.playedRate) / rate)));
        canceller.Played(played.data() + playedFrom, playedTo - playedFrom);
        canceller.Cancel(heard.data() + at, n, out, &frames);
    }
    ASSERT_GE(out.size() + canceller.FrameSize() * 5, heard.size());
    // Once learned, the ringing note is mostly gone ...
    EXPECT_LT(LevelDb(out, 2.0, 2.9, rate), LevelDb(heard, 2.0, 2.9, rate) - 20.0);
    // ... and the singer is left about as loud as sung.
    EXPECT_NEAR(LevelDb(out, 3.2, 3.9, rate), LevelDb(singer, 3.2, 3.9, rate), 3.0);
    // The frames tell what came in and what was left, frame by frame.
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().end, frames.size() * canceller.FrameSize());
    const EchoCanceller::Frame& ringing = frames[static_cast<std::size_t>(2.5 * rate / canceller.FrameSize())];
    EXPECT_LT(ringing.leftDb, ringing.heardDb - 20.0f);
    EXPECT_FALSE(ringing.nothingPlayed);
}

INSTANTIATE_TEST_SUITE_P(Ways, EchoCancellerTest,
                         ::testing::Values(Case{"same rate, 30 ms", InputRate, 0.03},
                                           Case{"same rate, 150 ms", InputRate, 0.15},
                                           Case{"played at 48 kHz, 80 ms", 48000, 0.08},
                                           Case{"heard at 96 kHz, played at 48 kHz, 80 ms", 48000, 0.08, 96000},
                                           Case{"heard at 16 kHz, played at 48 kHz, 80 ms", 48000, 0.08, 16000}),
                         [](const ::testing::TestParamInfo<Case>& info) { return "Case" + std::to_string(info.index); });

TEST(EchoCanceller, WhileNothingIsPlayedTheInputPassesUntouched)
{
    EchoCanceller canceller(InputRate, InputRate);
    const std::vector<float> singer = Tone(220.0, 0.0, 2.0, 2.0, InputRate, 0.2f);
    const std::vector<float> silence(singer.size(), 0.0f);
    canceller.Played(silence.data(), silence.size());
    std::vector<float> out;
    std::vector<EchoCanceller::Frame> frames;
    canceller.Cancel(singer.data(), singer.size(), out, &frames);
    ASSERT_GT(out.size(), singer.size() / 2);
    // Past the longest way back, every sample is the input's, and every frame says so.
    const auto from = static_cast<std::size_t>((EchoCanceller::TailSeconds + 0.05) * InputRate);
    for (std::size_t k = from; k < out.size(); ++k)
        ASSERT_EQ(out[k], singer[k]) << k;
    const double tail = EchoCanceller::TailSeconds * InputRate;
    for (const EchoCanceller::Frame& f : frames) {
        if (f.end <= tail) {
            EXPECT_FALSE(f.nothingPlayed) << f.end;
        }
        if (f.end > tail + canceller.FrameSize()) {
            EXPECT_TRUE(f.nothingPlayed) << f.end;
            EXPECT_EQ(f.leftDb, f.heardDb) << f.end;
        }
    }
}

// Feeds `heard` to `canceller` in reads of 10 ms, with what was played for
// each read just before it (both at the input's rate); what it gives back.
std::vector<float> Cancelled(EchoCanceller& canceller, const std::vector<float>& played, const std::vector<float>& heard)
{
    std::vector<float> out;
    const std::size_t chunk = 441;
    for (std::size_t at = 0; at < heard.size(); at += chunk) {
        const std::size_t n = std::min(chunk, heard.size() - at);
        canceller.Played(played.data() + at, n);
        canceller.Cancel(heard.data() + at, n, out);
    }
    return out;
}

// A microphone's hiss, `level` at its loudest.
std::vector<float> Hiss(std::size_t count, float level)
{
    std::vector<float> x(count);
    uint32_t state = 12345;
    for (float& v : x) {
        state = state * 1664525u + 1013904223u;
        v = level * (static_cast<float>(state >> 8) / static_cast<float>(1u << 23) - 1.0f);
    }
    return x;
}

// Through headphones nothing of the program's sound comes back. A singer on
// the very pitch of its ringing note (here 35 cents over it, as loud) must
// then pass as sung: a filter left to adapt would learn to take out, or to
// add, that pitch, since the played note predicts it.
TEST(EchoCanceller, WithNothingHeardBackTheSingerOnTheRingingPitchPassesUntouched)
{
    constexpr double Seconds = 4.0;
    constexpr double SingerFrom = 1.5;
    const std::vector<float> played = Tone(196.0, 0.2, Seconds, Seconds, InputRate, 0.3f);
    const std::vector<float> singer =
        Tone(196.0 * std::pow(2.0, 35.0 / 1200.0), SingerFrom, Seconds, Seconds, InputRate, 0.1f);
    std::vector<float> heard = Hiss(singer.size(), 3e-4f);  // a quiet microphone
    for (std::size_t k = 0; k < heard.size(); ++k)
        heard[k] += singer[k];
    EchoCanceller canceller(InputRate, InputRate);
    const std::vector<float> out = Cancelled(canceller, played, heard);
    ASSERT_GT(out.size(), static_cast<std::size_t>((Seconds - 0.1) * InputRate));
    for (std::size_t k = static_cast<std::size_t>(SingerFrom * InputRate); k < out.size(); ++k)
        ASSERT_EQ(out[k], heard[k]) << "at " << static_cast<double>(k) / InputRate << " s";
}

// A noisy microphone: the echo of a note dying away sinks under the hiss.
// That is no sign that nothing comes back, and the filter goes on taking it out.
TEST(EchoCanceller, AnEchoSunkUnderHissIsStillTakenOut)
{
    constexpr double Seconds = 4.0;
    const std::vector<float> played = Tone(196.0, 0.2, Seconds, Seconds, InputRate, 0.3f, 0.8);
    const std::vector<float> hiss = Hiss(played.size(), 0.03f);
    std::vector<float> echo(played.size(), 0.0f);
    const auto late = static_cast<std::size_t>(0.05 * InputRate);
    for (std::size_t k = late; k < echo.size(); ++k)
        echo[k] = 0.4f * played[k - late];
    std::vector<float> heard(played.size());
    for (std::size_t k = 0; k < heard.size(); ++k)
        heard[k] = hiss[k] + echo[k];
    EchoCanceller canceller(InputRate, InputRate);
    const std::vector<float> out = Cancelled(canceller, played, heard);
    ASSERT_GT(out.size(), static_cast<std::size_t>((Seconds - 0.1) * InputRate));
    EXPECT_LT(LevelDb(heard, 3.0, 3.9), LevelDb(hiss, 3.0, 3.9) + 1.0) << "the echo is under the hiss";
    // Where the echo still stands over the hiss, it is taken out down to it ...
    EXPECT_GT(LevelDb(heard, 0.8, 1.2), LevelDb(hiss, 0.8, 1.2) + 6.0);
    EXPECT_LT(LevelDb(out, 0.8, 1.2), LevelDb(hiss, 0.8, 1.2) + 2.0);
    // ... and under it, the filter is still at work: the input is not passed as it came.
    std::size_t worked = 0;
    const auto from = static_cast<std::size_t>(3.0 * InputRate);
    const auto to = static_cast<std::size_t>(3.9 * InputRate);
    for (std::size_t k = from; k < to; ++k)
        worked += out[k] != heard[k] ? 1 : 0;
    EXPECT_GT(worked, (to - from) * 9 / 10);
}

// The headphones come off: the played note, held, now comes back. Before
// long it is taken out again.
TEST(EchoCanceller, AnEchoThatComesLaterIsTakenOutAgain)
{
    constexpr double Seconds = 32.0;
    constexpr double EchoFrom = 2.0;
    const std::vector<float> played = Tone(196.0, 0.2, Seconds, Seconds, InputRate, 0.3f, 1e9);  // held
    std::vector<float> heard = Hiss(played.size(), 3e-4f);
    const auto late = static_cast<std::size_t>(0.05 * InputRate);
    for (std::size_t k = static_cast<std::size_t>(EchoFrom * InputRate); k < heard.size(); ++k)
        heard[k] += 0.4f * played[k - late];
    EchoCanceller canceller(InputRate, InputRate);
    const std::vector<float> out = Cancelled(canceller, played, heard);
    // Nothing comes back at first: the input passes as it is.
    EXPECT_NEAR(LevelDb(out, 1.0, 1.9), LevelDb(heard, 1.0, 1.9), 0.01);
    EXPECT_LT(LevelDb(out, Seconds - 1.5, Seconds - 0.5), LevelDb(heard, Seconds - 1.5, Seconds - 0.5) - 20.0);
}

// A singer as loud at the microphone as the program's held note, on four
// other pitches in turn: while they sing, the filter must not lose its hold
// on the note (here it is left 18 dB under them; 9 dB with the filter at the
// input's full rate, 11 at half the rate fed at full level). Left at 10 dB
// or so under the singer, the note's partials and the singer's share a
// period the tracker may read (a fifth apart, an octave below both).
TEST(EchoCanceller, ASingerAsLoudAsThePlayedNoteLeavesItTakenOut)
{
    constexpr double Seconds = 5.0;
    constexpr double Note = 261.63;
    const std::vector<float> played = Tone(Note, 0.0, Seconds, Seconds, InputRate, 0.5f, 1e9);  // held
    const double sung[] = {293.66, 329.63, 349.23, 392.0};
    std::vector<float> singer(played.size(), 0.0f);
    for (std::size_t j = 0; j < std::size(sung); ++j) {
        const double from = 2.5 + 0.5 * static_cast<double>(j);
        const std::vector<float> one = Tone(sung[j], from, from + 0.4, Seconds, InputRate, 0.2f, 1e9);
        for (std::size_t k = 0; k < singer.size(); ++k)
            singer[k] += one[k];
    }
    // 70 ms late, with two reflections of a small room.
    std::vector<float> heard = singer;
    const std::pair<double, float> paths[] = {{0.070, 0.4f}, {0.077, 0.14f}, {0.093, -0.08f}};
    for (const auto& [seconds, gain] : paths) {
        const auto late = static_cast<std::size_t>(seconds * InputRate);
        for (std::size_t k = late; k < heard.size(); ++k)
            heard[k] += gain * played[k - late];
    }
    EchoCanceller canceller(InputRate, InputRate);
    const std::vector<float> out = Cancelled(canceller, played, heard);
    ASSERT_GT(out.size(), static_cast<std::size_t>((Seconds - 0.1) * InputRate));
    for (std::size_t j = 0; j < std::size(sung); ++j) {
        const double from = 2.55 + 0.5 * static_cast<double>(j);
        const double to = from + 0.3;
        const double singerDb = PartialDb(out, sung[j], from, to);
        EXPECT_NEAR(singerDb, PartialDb(singer, sung[j], from, to), 1.5) << sung[j] << " Hz";
        for (const double partial : {Note, 2.0 * Note})
            EXPECT_LT(PartialDb(out, partial, from, to), singerDb - 14.0) << partial << " Hz under " << sung[j] << " Hz";
    }
}

// A singer on the very pitch of the program's held note (10 cents under it),
// far louder than its echo, pulls the filter off the way back: the played
// note seems to predict them. Once they stop, what the filter goes on taking
// out is no longer in the input, and it must not give the played note back in
// their place for longer than the way back (left to itself, it still adds
// 9 dB a quarter of a second after they stop).
TEST(EchoCanceller, ASingerOnTheRingingPitchLeavesNothingAddedOnceTheyStop)
{
    constexpr double Seconds = 5.0;
    constexpr double SingerFrom = 1.0;
    constexpr double SingerTo = 3.0;
    constexpr double Note = 196.0;
    const std::vector<float> played = Tone(Note, 0.2, Seconds, Seconds, InputRate, 0.3f, 1e9);  // held
    const std::vector<float> singer =
        Tone(Note * std::pow(2.0, -10.0 / 1200.0), SingerFrom, SingerTo, Seconds, InputRate, 0.5f, 1e9);
    std::vector<float> heard = Hiss(played.size(), 3e-4f);
    const auto late = static_cast<std::size_t>(0.046 * InputRate);
    for (std::size_t k = 0; k < heard.size(); ++k)
        heard[k] += singer[k] + (k >= late ? 0.02f * played[k - late] : 0.0f);
    EchoCanceller canceller(InputRate, InputRate);
    const std::vector<float> out = Cancelled(canceller, played, heard);
    ASSERT_GT(out.size(), static_cast<std::size_t>((Seconds - 0.1) * InputRate));
    for (double from = SingerTo + 0.25; from < Seconds - 0.2; from += 0.1)
        EXPECT_LT(LevelDb(out, from, from + 0.1), LevelDb(heard, from, from + 0.1) + 1.0) << "at " << from << " s";
}

}  // namespace
