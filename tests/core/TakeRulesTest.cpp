// The rules of a take beside the singing: where a pitch is drawn, and which
// notes a grade belongs to.
#include <gtest/gtest.h>

#include "core/TakeRules.h"

namespace {

using vocarine::Cell;

Cell MakeCell(std::initializer_list<std::pair<int, int>> notes)
{
    Cell cell;
    for (const auto& [degree, accidental] : notes)
        cell.notes[cell.count++] = {degree, accidental};
    return cell;
}

TEST(SameNotesTest, AGradeBelongsToTheNotesNotToAPlace)
{
    const Cell doRe = MakeCell({{7, 1}, {8, 1}});
    Cell doReLeftovers = doRe;
    doReLeftovers.notes[5] = {3, 2};  // past the count: not a note of the cell
    const struct {
        const char* name;
        Cell other;
        bool same;
    } cases[] = {
        {"the same notes", MakeCell({{7, 1}, {8, 1}}), true},
        {"leftovers past the count", doReLeftovers, true},
        {"another accidental", MakeCell({{7, 1}, {7, 2}}), false},
        {"one note more", MakeCell({{7, 1}, {8, 1}, {9, 1}}), false},
        {"an octave up", MakeCell({{14, 1}, {15, 1}}), false},
        {"empty", Cell{}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vocarine::SameNotes(doRe, c.other), c.same);
        EXPECT_EQ(vocarine::SameNotes(c.other, doRe), c.same);
    }
    EXPECT_TRUE(vocarine::SameNotes(Cell{}, Cell{}));
}

TEST(TraceSemitoneTest, APitchStandsWhereItsSyllableWouldAndFoldsWhenAnyOctaveCounts)
{
    // Middle C is do of C, twelve semitones above the lowest do.
    EXPECT_EQ(vocarine::TraceSemitone({0.0, 60.0}, 0, std::nullopt), 12.0);
    EXPECT_EQ(vocarine::TraceSemitone({0.0, 0.0}, 0, std::nullopt), std::nullopt);
    EXPECT_EQ(vocarine::TraceSemitone({0.0, 48.0}, 0, 14.0), 12.0);
}

}  // namespace
