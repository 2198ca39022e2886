#include "audio/KeyNotches.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vocarine {

namespace {

// Harmonics are notched up to this frequency, and at most this many of them.
constexpr double HighestHz = 5000.0;
constexpr int MostHarmonics = 16;
// Each harmonic is notched three times over, by a notch this wide in cents
// either side (at its half-power points): a held note 5 cents off its key (an
// instrument out of tune, a piano's stretched partials) still loses 25 dB,
// where a single notch takes out 8; a singer 40 cents off the key loses 1 dB.
// (Wider, they leave less of an instrument's tremolo but take more of a
// singer near the ringing key, and push the pitch read of a singer whose
// vibrato swings through the key away from it, the swing's middle being
// notched out; narrower, or fewer, they leave more of the ringing note.)
constexpr double HalfWidthCents = 12.0;
constexpr int NotchesPerHarmonic = 3;
// A released key rings on this long, a held one (the program's last note
// and its tonic are never released) this long after it was struck.
constexpr double ReleaseSeconds = 1.5;
constexpr double HeldSeconds = 15.0;
// At most this many keys are notched: struck again and again in new keys, the
// oldest go first.
constexpr std::size_t MostKeys = 6;

}  // namespace

KeyNotches::KeyNotches(uint32_t sampleRate) : rate_(sampleRate) {}

void KeyNotches::NoteOn(double time, int key)
{
    told_.push_back({time, key, true});
}

void KeyNotches::NoteOff(double time, int key)
{
    told_.push_back({time, key, false});
}

void KeyNotches::Tell(const Told& told)
{
    if (!told.on) {
        for (Key& k : keys_)
            if (k.key == told.key && k.off < 0.0)
                k.off = told.time;
        return;
    }
    for (Key& k : keys_) {
        if (k.key == told.key) {
            k.on = told.time;  // struck again: its notches stay as they are
            k.off = -1.0;
            return;
        }
    }
    if (keys_.size() >= MostKeys) {
        keys_.erase(std::min_element(keys_.begin(), keys_.end(),
                                     [](const Key& a, const Key& b) { return a.on < b.on; }));
    }
    Key k;
    k.key = told.key;
    k.on = told.time;
    const double hz = 440.0 * std::pow(2.0, (told.key - 69) / 12.0);
    const double width = std::pow(2.0, HalfWidthCents / 1200.0) - std::pow(2.0, -HalfWidthCents / 1200.0);
    for (int h = 1; h <= MostHarmonics && h * hz < std::min(HighestHz, 0.45 * rate_); ++h) {
        const double w0 = 2.0 * std::numbers::pi * h * hz / rate_;
        const double q = 1.0 / width;
        const double alpha = std::sin(w0) / (2.0 * q);
        const double a0 = 1.0 + alpha;
        Notch n;
        n.b0 = 1.0 / a0;
        n.b1 = -2.0 * std::cos(w0) / a0;
        n.b2 = 1.0 / a0;
        n.a1 = -2.0 * std::cos(w0) / a0;
        n.a2 = (1.0 - alpha) / a0;
        k.notches.insert(k.notches.end(), NotchesPerHarmonic, n);
    }
    keys_.push_back(std::move(k));
}

void KeyNotches::Filter(const float* samples, std::size_t count, std::vector<float>& out)
{
    std::stable_sort(told_.begin(), told_.end(), [](const Told& a, const Told& b) { return a.time < b.time; });
    std::size_t at = 0;
    while (at < count) {
        const double now = static_cast<double>(done_) / rate_;
        std::size_t next = 0;
        while (next < told_.size() && told_[next].time <= now)
            Tell(told_[next++]);
        told_.erase(told_.begin(), told_.begin() + static_cast<std::ptrdiff_t>(next));
        std::erase_if(keys_, [now](const Key& k) {
            return k.off >= 0.0 ? k.off + ReleaseSeconds < now : k.on + HeldSeconds < now;
        });
        // Up to the next thing told, or the end.
        std::size_t until = count;
        if (!told_.empty()) {
            const auto when = static_cast<uint64_t>(std::max(0.0, std::ceil(told_.front().time * rate_)));
            if (when > done_)
                until = std::min<std::size_t>(count, at + (when - done_));
            else
                until = at + 1;
        }
        for (std::size_t i = at; i < until; ++i) {
            double v = samples[i];
            for (Key& k : keys_) {
                for (Notch& n : k.notches) {
                    const double y = n.b0 * v + n.b1 * n.x1 + n.b2 * n.x2 - n.a1 * n.y1 - n.a2 * n.y2;
                    n.x2 = n.x1;
                    n.x1 = v;
                    n.y2 = n.y1;
                    n.y1 = y;
                    v = y;
                }
            }
            out.push_back(static_cast<float>(v));
        }
        done_ += until - at;
        at = until;
    }
}

}  // namespace vocarine
