/*
 * Places heard pitches on the staff and compares cells by their notes.
 */
#include "core/TakeRules.h"

#include <algorithm>

#include "core/Listening.h"

namespace vocarine {

std::optional<double> TraceSemitone(const PitchFrame& frame, int32_t keyOffset, std::optional<double> foldTo)
{
    if (frame.midi <= 0.0)
        return std::nullopt;
    const double semitone = StaffSemitone(frame.midi, keyOffset);
    return foldTo ? FoldToOctaveOf(semitone, *foldTo) : semitone;
}

bool SameNotes(const Cell& a, const Cell& b)
{
    // Bounds the comparison below to MaxNotes; notes past count are ignored, as they may be left
    // from an earlier book.
    if (a.count != b.count || a.count < 0 || a.count > MaxNotes)
        return false;
    return std::equal(a.notes.begin(), a.notes.begin() + a.count, b.notes.begin());
}

}  // namespace vocarine
