// Mains hum taken out of the input: hum of either mains, a little off its
// frequency, is gone once a moment of it has been heard, and a voice over it
// passes as it was sung, even one whose partials all lie on the hum's
// harmonics; where there is no hum, nothing is touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "audio/HumCanceller.h"

namespace {

using vocarine::HumCanceller;

// Ten harmonics of `hz` at 1/h.
void AddHum(std::vector<float>& x, uint32_t rate, double hz, double level)
{
    for (std::size_t k = 0; k < x.size(); ++k) {
        const double t = static_cast<double>(k) / rate;
        double v = 0.0;
        for (int h = 1; h <= 10; ++h)
            v += std::sin(2.0 * std::numbers::pi * hz * h * t + 0.7 * h) / h;
        x[k] += static_cast<float>(level * v);
    }
}

// A voice of eight partials at `hz`, from `from` to `to` seconds, with
// `vibratoCents` at 5.5 Hz.
void AddVoice(std::vector<float>& x, uint32_t rate, double hz, double from, double to, double vibratoCents)
{
    double phase = 0.0;  // of the fundamental, in cycles
    for (auto k = static_cast<std::size_t>(from * rate); k < static_cast<std::size_t>(to * rate); ++k) {
        const double t = static_cast<double>(k) / rate;
        double v = 0.0;
        for (int h = 1; h <= 8; ++h)
            v += std::sin(2.0 * std::numbers::pi * h * phase) / h;
        x[k] += static_cast<float>(0.2 * v);
        phase += hz * std::pow(2.0, vibratoCents / 1200.0 * std::sin(2.0 * std::numbers::pi * 5.5 * t)) / rate;
    }
}

void AddHiss(std::vector<float>& x, double level, unsigned seed)
{
    std::mt19937 draws(seed);
    std::normal_distribution<float> normal(0.0f, static_cast<float>(level));
    for (float& v : x)
        v += normal(draws);
}

std::vector<float> Filtered(uint32_t rate, std::vector<float> x)
{
    HumCanceller hum(rate);
    // In the pieces a device delivers.
    for (std::size_t at = 0; at < x.size(); at += 441)
        hum.Filter(x.data() + at, std::min<std::size_t>(441, x.size() - at));
    return x;
}

// Level of `x - y` against `y` over [from, to) seconds, in dB: how far `x`
// strays from what it should be.
double StrayDb(const std::vector<float>& x, const std::vector<float>& y, uint32_t rate, double from, double to)
{
    double stray = 0.0;
    double ey = 0.0;
    for (auto k = static_cast<std::size_t>(from * rate); k < static_cast<std::size_t>(to * rate); ++k) {
        stray += std::pow(static_cast<double>(x[k]) - y[k], 2.0);
        ey += static_cast<double>(y[k]) * y[k];
    }
    return 10.0 * std::log10(stray / ey + 1e-20);
}

// How far under the input's stray from `clean` the output's lies, in dB,
// over [from, to) seconds.
double TakenDownDb(const std::vector<float>& out, const std::vector<float>& heard, const std::vector<float>& clean,
                   uint32_t rate, double from, double to)
{
    double left = 0.0;
    double before = 0.0;
    for (auto k = static_cast<std::size_t>(from * rate); k < static_cast<std::size_t>(to * rate); ++k) {
        left += std::pow(static_cast<double>(out[k]) - clean[k], 2.0);
        before += std::pow(static_cast<double>(heard[k]) - clean[k], 2.0);
    }
    return 10.0 * std::log10((left + 1e-30) / (before + 1e-30));
}

TEST(HumCanceller, HumIsTakenOutAndAVoiceOverItPassesAsSung)
{
    const struct {
        uint32_t rate;
        double mainsHz;
        double voiceHz;
        double vibratoCents;
        double hiss;
    } cases[] = {
        {44100, 50.03, 130.8, 40.0, 0.002},  // a low voice amid the hum's harmonics
        {48000, 59.96, 196.0, 25.0, 0.002},
        {44100, 60.0, 246.9, 0.0, 0.002},
        // Every partial of a voice held at 200 Hz without vibrato lies on a
        // harmonic of 50 Hz hum: it repeats every period of the mains too.
        {48000, 50.0, 200.0, 0.0, 0.002},
        // Nothing but the hum between notes, not even a noise.
        {44100, 59.97, 261.6, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, mains " << c.mainsHz << ", voice " << c.voiceHz);
        std::vector<float> clean(static_cast<std::size_t>(4.0 * c.rate), 0.0f);
        AddHiss(clean, c.hiss, 7);
        AddVoice(clean, c.rate, c.voiceHz, 1.0, 3.5, c.vibratoCents);
        std::vector<float> heard = clean;
        // As loud as the voice.
        AddHum(heard, c.rate, c.mainsHz, 0.2);
        const std::vector<float> out = Filtered(c.rate, heard);
        // Without it, the hum strays from the voice by as much as the voice itself.
        EXPECT_GT(StrayDb(heard, clean, c.rate, 1.5, 3.5), -3.0);
        // With it, the hum is gone a moment after it is first heard, and
        // stays gone over the voice and after it.
        EXPECT_LT(StrayDb(out, clean, c.rate, 1.5, 3.5), -20.0);
        EXPECT_LT(TakenDownDb(out, heard, clean, c.rate, 0.5, 1.0), -15.0);
        EXPECT_LT(TakenDownDb(out, heard, clean, c.rate, 3.6, 4.0), -15.0);
    }
}

TEST(HumCanceller, WithoutHumNothingIsTouched)
{
    const uint32_t rate = 44100;
    std::vector<float> heard(static_cast<std::size_t>(3.0 * rate), 0.0f);
    AddHiss(heard, 0.01, 3);
    // Voices on harmonics of 50 and 60 Hz, one held without vibrato.
    AddVoice(heard, rate, 200.0, 0.3, 1.5, 0.0);
    AddVoice(heard, rate, 180.0, 1.8, 3.0, 30.0);
    EXPECT_EQ(Filtered(rate, heard), heard);
}

// Where the input skips (a device that lost a buffer), the hum learnt is no
// longer in step with the hum heard: once the note is over, it is learnt
// afresh, not added to the hum.
TEST(HumCanceller, AfterTheInputSkipsTheHumIsTakenOutAgain)
{
    const uint32_t rate = 44100;
    std::vector<float> clean(static_cast<std::size_t>(4.0 * rate), 0.0f);
    AddHiss(clean, 0.002, 9);
    std::vector<float> heard = clean;
    AddHum(heard, rate, 49.97, 0.2);
    // 7 ms lost at 1 s, during a note.
    AddVoice(clean, rate, 220.0, 0.8, 2.0, 30.0);
    AddVoice(heard, rate, 220.0, 0.8, 2.0, 30.0);
    const auto lost = static_cast<std::ptrdiff_t>(0.007 * rate);
    const auto at = static_cast<std::ptrdiff_t>(1.0 * rate);
    heard.erase(heard.begin() + at, heard.begin() + at + lost);
    clean.erase(clean.begin() + at, clean.begin() + at + lost);
    const std::vector<float> out = Filtered(rate, heard);
    // Gone again once the note is over.
    EXPECT_LT(TakenDownDb(out, heard, clean, rate, 2.5, 3.9), -15.0);
}

// A sound fainter than the hum under it (the echo of a note the program
// plays, ringing on) is no sign that the hum learnt is out of step: the hum
// stays out all through it.
TEST(HumCanceller, AFaintSoundUnderTheHumLeavesItTakenOut)
{
    const uint32_t rate = 48000;
    std::vector<float> clean(static_cast<std::size_t>(4.0 * rate), 0.0f);
    AddHiss(clean, 0.002, 11);
    // A ringing note's echo, 10 dB under the hum.
    for (auto k = static_cast<std::size_t>(1.0 * rate); k < clean.size(); ++k) {
        const double t = static_cast<double>(k) / rate - 1.0;
        double v = 0.0;
        for (int h = 1; h <= 6; ++h)
            v += std::sin(2.0 * std::numbers::pi * 233.08 * h * t) / h;
        clean[k] += static_cast<float>(0.05 * std::exp(-t / 3.0) * v);
    }
    std::vector<float> heard = clean;
    AddHum(heard, rate, 50.02, 0.2);
    const std::vector<float> out = Filtered(rate, heard);
    for (double from = 1.0; from < 4.0; from += 0.25) {
        SCOPED_TRACE(from);
        EXPECT_LT(StrayDb(out, clean, rate, from, from + 0.25), -15.0);
    }
}

// A steady tone on a harmonic of the mains, sounding from the first moment,
// is hum as far as anything can tell; but once it stops, nothing of it is
// put back into what follows.
TEST(HumCanceller, ASteadyToneTakenForHumIsNotPutBackOnceItStops)
{
    const uint32_t rate = 48000;
    std::vector<float> clean(static_cast<std::size_t>(3.0 * rate), 0.0f);
    AddHiss(clean, 0.002, 5);
    std::vector<float> heard = clean;
    AddVoice(heard, rate, 300.0, 0.0, 1.5, 0.0);
    const std::vector<float> out = Filtered(rate, heard);
    EXPECT_LT(StrayDb(out, clean, rate, 1.55, 3.0), -20.0);
}

}  // namespace
