// The rules of a take that are not about the singing itself: where a heard
// pitch stands on the staff, and which cell a grade belongs to. (The
// program's own sound is kept out by the gate in core/OwnSound.h.)
#pragma once

#include <cstdint>
#include <optional>

#include "core/CellBook.h"
#include "core/Grading.h"

namespace vocarine {

// Where a frame of the take is drawn: staff semitones in `keyOffset`, folded
// by octaves toward `foldTo` when any octave counts; nullopt where nothing
// voiced was heard.
std::optional<double> TraceSemitone(const PitchFrame& frame, int32_t keyOffset, std::optional<double> foldTo);

// A grade belongs to the notes that were graded, not to a place in the book:
// a cell with the same notes shows it, any other does not.
bool SameNotes(const Cell& a, const Cell& b);

}  // namespace vocarine
