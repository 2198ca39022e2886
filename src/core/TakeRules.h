// The rules of a take that are not about the singing itself: when the
// program's own sound is kept out, where a heard pitch stands on the staff,
// and which cell a grade belongs to.
#pragma once

#include <cstdint>
#include <optional>

#include "core/CellBook.h"
#include "core/Grading.h"

namespace vocarine {

// Input is taken only while the program itself is silent: from the first
// note it puts out until its last note and the tonic have rung for a while
// (they are never released). Times are milliseconds of one steady clock.
class PlaybackMute {
public:
    explicit PlaybackMute(int64_t ringingTailMs) : ringingTailMs_(ringingTailMs) {}

    void Sounds() { sounding_ = true; }
    void Stops(int64_t now)
    {
        sounding_ = false;
        muteUntil_ = now + ringingTailMs_;
    }
    bool Muted(int64_t now) const { return sounding_ || (muteUntil_ && now < *muteUntil_); }
    bool Sounding() const { return sounding_; }

private:
    int64_t ringingTailMs_;
    bool sounding_ = false;
    std::optional<int64_t> muteUntil_;
};

// Where a frame of the take is drawn: staff semitones in `keyOffset`, folded
// by octaves toward `foldTo` when any octave counts; nullopt where nothing
// voiced was heard.
std::optional<double> TraceSemitone(const PitchFrame& frame, int32_t keyOffset, std::optional<double> foldTo);

// A grade belongs to the notes that were graded, not to a place in the book:
// a cell with the same notes shows it, any other does not.
bool SameNotes(const Cell& a, const Cell& b);

}  // namespace vocarine
