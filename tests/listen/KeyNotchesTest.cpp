// The notches on the sounding keys' harmonics: a ringing note is taken out
// even a few cents off its key, a singer on another pitch passes, and a key
// is notched only from the moment it is told until it has rung out.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "audio/KeyNotches.h"

namespace {

using vocarine::KeyNotches;

constexpr uint32_t Rate = 44100;

double Hz(double midi)
{
    return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0);
}

// Eight harmonics of `midi`, partial h stretched by `stretch` * h * h (a
// piano's), with `vibratoCents` at 5.5 Hz (a singer's).
std::vector<float> Tone(double midi, double seconds, double stretch = 0.0, double vibratoCents = 0.0)
{
    std::vector<float> x(static_cast<std::size_t>(seconds * Rate));
    double phase = 0.0;  // of the fundamental, in cycles
    for (std::size_t k = 0; k < x.size(); ++k) {
        const double t = static_cast<double>(k) / Rate;
        double v = 0.0;
        for (int h = 1; h <= 8; ++h)
            v += std::sin(2.0 * std::numbers::pi * h * (1.0 + stretch * h * h) * phase + h) / h;
        x[k] = static_cast<float>(0.2 * v);
        phase += Hz(midi + vibratoCents / 100.0 * std::sin(2.0 * std::numbers::pi * 5.5 * t)) / Rate;
    }
    return x;
}

// Level of `y` against `x` over [from, to) seconds, in dB.
double LossDb(const std::vector<float>& x, const std::vector<float>& y, double from, double to)
{
    double ex = 0.0;
    double ey = 0.0;
    for (auto k = static_cast<std::size_t>(from * Rate); k < static_cast<std::size_t>(to * Rate); ++k) {
        ex += static_cast<double>(x[k]) * x[k];
        ey += static_cast<double>(y[k]) * y[k];
    }
    return 10.0 * std::log10(ey / ex + 1e-20);
}

std::vector<float> Notched(KeyNotches& notches, const std::vector<float>& x)
{
    std::vector<float> y;
    // In the pieces a device delivers.
    for (std::size_t at = 0; at < x.size(); at += 441)
        notches.Filter(x.data() + at, std::min<std::size_t>(441, x.size() - at), y);
    return y;
}

TEST(KeyNotches, TheSoundingKeyIsTakenOutAndOtherPitchesPass)
{
    const struct {
        const char* what;
        double midi;
        double stretch;
        double vibratoCents;
        double lowestLossDb;  // the loss lies between these
        double highestLossDb;
    } cases[] = {
        // (The narrow notches are still settling half a second in.)
        {"the key itself", 61.0, 0.0, 0.0, -300.0, -45.0},
        {"the key, 5 cents sharp", 61.05, 0.0, 0.0, -300.0, -22.0},
        {"the key, 5 cents flat", 60.95, 0.0, 0.0, -300.0, -22.0},
        {"the key, a piano's stretched partials", 61.0, 0.0002, 0.0, -300.0, -17.0},
        {"a singer a minor third above", 64.0, 0.0, 40.0, -1.5, 0.5},
        {"a singer a fourth below", 56.0, 0.0, 40.0, -2.5, 0.5},
        {"a singer a semitone below", 60.0, 0.0, 20.0, -1.5, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<float> x = Tone(c.midi, 2.0, c.stretch, c.vibratoCents);
        KeyNotches notches(Rate);
        notches.NoteOn(0.0, 61);
        const std::vector<float> y = Notched(notches, x);
        ASSERT_EQ(y.size(), x.size());
        const double loss = LossDb(x, y, 0.5, 2.0);
        EXPECT_GE(loss, c.lowestLossDb);
        EXPECT_LE(loss, c.highestLossDb);
    }
}

TEST(KeyNotches, AKeyIsNotchedFromItsNoteOnUntilItHasRungOut)
{
    const std::vector<float> x = Tone(61.0, 6.0);
    KeyNotches notches(Rate);
    notches.NoteOn(1.0, 61);
    notches.NoteOn(1.2, 67);
    notches.NoteOff(2.0, 61);
    const std::vector<float> y = Notched(notches, x);
    EXPECT_GT(LossDb(x, y, 0.1, 0.95), -0.1) << "before the note-on";
    EXPECT_LT(LossDb(x, y, 1.3, 3.0), -40.0) << "while it rings";
    EXPECT_TRUE(notches.Active());
    // The released key is let go of once it has rung out; the held one
    // stays, its notches grazing a partial of the tone.
    EXPECT_GT(LossDb(x, y, 4.0, 6.0), -0.5) << "after it rang out";
}

// The program's last note and its tonic are never released: a held key is
// let go of once it has rung for 15 s, and struck in new keys again and again,
// the oldest key goes first, so the notches never pile up.
TEST(KeyNotches, HeldKeysAreLetGoOfInTime)
{
    const std::vector<float> x = Tone(61.0, 17.0);
    KeyNotches held(Rate);
    held.NoteOn(0.0, 61);
    const std::vector<float> y = Notched(held, x);
    EXPECT_LT(LossDb(x, y, 1.0, 14.5), -40.0);
    EXPECT_GT(LossDb(x, y, 15.5, 17.0), -0.1);

    KeyNotches many(Rate);
    many.NoteOn(0.0, 61);
    for (int k = 0; k < 6; ++k)
        many.NoteOn(0.5 + 0.1 * k, 70 + k);
    const std::vector<float> z = Notched(many, std::vector<float>(x.begin(), x.begin() + 3 * Rate));
    EXPECT_LT(LossDb(x, z, 0.2, 0.5), -30.0);
    EXPECT_GT(LossDb(x, z, 1.5, 3.0), -3.0) << "the oldest key still notched";
}

}  // namespace
