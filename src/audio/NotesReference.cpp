#include "audio/NotesReference.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vocarine {

namespace {

// Partials up to this many, and below this share of the Nyquist frequency.
constexpr int Partials = 10;
constexpr double HighestShare = 0.45;
// A note comes in over this long, and after its note-off dies away with this
// time constant until it is dropped.
constexpr double AttackSeconds = 0.005;
constexpr double ReleaseSeconds = 0.25;
constexpr double DroppedAfterSeconds = 1.5;
// Partials are renewed from their exact angle this often, against rounding.
constexpr std::size_t RenewEvery = 1024;

}  // namespace

NotesReference::NotesReference(uint32_t sampleRate) : rate_(sampleRate) {}

void NotesReference::NoteOn(double time, int key)
{
    Note note;
    note.key = key;
    note.on = time;
    const double hz = 440.0 * std::pow(2.0, (key - 69) / 12.0);
    for (int h = 1; h <= Partials && h * hz < HighestShare * rate_; ++h) {
        note.step.push_back(std::polar(1.0, 2.0 * std::numbers::pi * h * hz / rate_));
        note.phase.emplace_back(1.0, 0.0);
        note.weight.push_back(0.3 / h);
    }
    notes_.push_back(std::move(note));
}

void NotesReference::NoteOff(double time, int key)
{
    for (Note& note : notes_)
        if (note.key == key && note.off < 0.0 && note.on <= time)
            note.off = time;
}

bool NotesReference::Sounding(double time) const
{
    return std::any_of(notes_.begin(), notes_.end(), [time](const Note& n) {
        return n.off < 0.0 || n.off + DroppedAfterSeconds > time;
    });
}

void NotesReference::Render(double from, std::size_t count, float* out)
{
    std::fill(out, out + count, 0.0f);
    const double until = from + static_cast<double>(count) / rate_;
    std::erase_if(notes_, [from](const Note& n) { return n.off >= 0.0 && n.off + DroppedAfterSeconds < from; });
    for (Note& note : notes_) {
        if (note.on >= until)
            continue;
        const double hz = 440.0 * std::pow(2.0, (note.key - 69) / 12.0);
        for (std::size_t i = 0; i < count; ++i) {
            const double t = from + static_cast<double>(i) / rate_;
            if (t < note.on)
                continue;
            double gain = std::min(1.0, (t - note.on) / AttackSeconds);
            if (note.off >= 0.0 && t > note.off)
                gain *= std::exp(-(t - note.off) / ReleaseSeconds);
            // Renewed from the exact angle now and then, and at the note's start.
            const auto sample = static_cast<std::size_t>(std::llround((t - note.on) * rate_));
            double v = 0.0;
            for (std::size_t h = 0; h < note.step.size(); ++h) {
                if (!note.started || sample % RenewEvery == 0)
                    note.phase[h] = std::polar(1.0, 2.0 * std::numbers::pi * (h + 1) * hz * (t - note.on));
                v += note.weight[h] * note.phase[h].imag();
                note.phase[h] *= note.step[h];
            }
            note.started = true;
            out[i] += static_cast<float>(gain * v);
        }
    }
}

}  // namespace vocarine
