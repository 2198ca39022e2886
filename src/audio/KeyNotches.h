// Takes the harmonics of the keys the program sounds out of the input. Notes
// played through an external MIDI port come back through the speakers, and
// the program never gets their sound, only their keys: a ringing note is a
// set of partials at the harmonics of its key, each steady in pitch however
// it fades. A narrow notch on every harmonic takes the note out and leaves
// almost all of a singer on another pitch, who may be quieter than the note;
// a singer on the ringing key itself (or an octave above it) is taken out
// with it, and is heard on the input as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vocarine {

class KeyNotches {
public:
    explicit KeyNotches(uint32_t sampleRate);

    // Times in seconds on the clock of Filter's samples (sample 0 at 0 s).
    void NoteOn(double time, int key);
    void NoteOff(double time, int key);

    // The next `count` samples with the sounding keys' harmonics taken out,
    // appended to `out`.
    void Filter(const float* samples, std::size_t count, std::vector<float>& out);

    // Whether any key is notched now.
    bool Active() const { return !keys_.empty(); }

private:
    struct Notch {
        double b1 = 0.0, a1 = 0.0, b0 = 1.0, b2 = 1.0, a2 = 0.0;  // normalised by a0
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    };
    struct Key {
        int key = 0;
        double on = 0.0;
        double off = -1.0;  // < 0: held
        std::vector<Notch> notches;
    };
    struct Told {
        double time;
        int key;
        bool on;
    };
    void Tell(const Told& told);

    double rate_;
    uint64_t done_ = 0;  // samples filtered so far
    std::vector<Told> told_;  // not yet reached
    std::vector<Key> keys_;
};

}  // namespace vocarine
