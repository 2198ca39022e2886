// A stand-in for the sound of notes the program plays through an external
// MIDI port, whose sound it never gets: only the notes are known. Each note
// sounds as its partials (the harmonics of its key), steady from its note-on
// and dying away after its note-off. Given to the echo canceller in place of
// the played sound, it lets the canceller learn how loud and how late each
// partial of the instrument reaches the microphone, and take it out; a
// singer on other pitches is not predicted by it and passes.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vocarine {

class NotesReference {
public:
    explicit NotesReference(uint32_t sampleRate);

    // Times in seconds on the same clock as Render's.
    void NoteOn(double time, int key);
    void NoteOff(double time, int key);

    // The notes' sound over `count` samples from `from` on, into `out`.
    // Stretches must follow one another.
    void Render(double from, std::size_t count, float* out);

    // Whether any note sounds at or after `time`.
    bool Sounding(double time) const;

private:
    struct Note {
        int key = 0;
        double on = 0.0;
        double off = -1.0;  // < 0: held
        bool started = false;  // rendered before
        std::vector<std::complex<double>> phase;  // one per partial
        std::vector<std::complex<double>> step;
        std::vector<double> weight;
    };
    double rate_;
    std::vector<Note> notes_;
};

}  // namespace vocarine
