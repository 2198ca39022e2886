/*
 * Turns the flat tables of takes and notes into the tallies behind each chart. The four summing
 * functions walk the takes in the same way: they skip those dated before `fromDay`, then reach a
 * take's notes through `firstNote` and `noteCount`. That range must lie inside `rows.notes`, as it
 * is used unchecked, while syllable and cell indexes are tested first. The rows are only read and
 * nothing is kept between calls, so the functions can run in any order.
 */
#include "history/HistorySums.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <tuple>

namespace vocarine {

namespace {

// The scale's order of syllables: each degree's flat, natural and sharp.
const std::vector<std::string>& ScaleOrder()
{
    static const std::vector<std::string> order{"de", "do", "di", "ra", "re", "ri", "me", "mi", "moo", "fe",
                                                "fa", "fi", "se", "sol", "si", "le", "la", "li", "te", "ti"};
    return order;
}

// A syllable missing from the scale gets the place one past the end, 20, so it sorts after "ti" at
// 19.
std::size_t ScalePlace(const std::string& syllable)
{
    const auto& order = ScaleOrder();
    return static_cast<std::size_t>(std::find(order.begin(), order.end(), syllable) - order.begin());
}

bool IsNear(Verdict verdict)
{
    return verdict == Verdict::InTune || verdict == Verdict::Flat || verdict == Verdict::Sharp;
}

}  // namespace

std::vector<DayTally> InTunePerDay(const HistoryRows& rows, int32_t fromDay)
{
    // The map is keyed by day, so the result comes out oldest first even if the takes are not in
    // order.
    std::map<int32_t, DayTally> days;
    for (const TakeRow& take : rows.takes) {
        if (take.day < fromDay)
            continue;
        // Looking up the day creates its tally, so a take without notes still gives its day an
        // entry, with 0 notes.
        DayTally& tally = days[take.day];
        tally.day = take.day;
        for (uint32_t i = 0; i < take.noteCount; ++i) {
            ++tally.notes;
            if (rows.notes[take.firstNote + i].verdict == Verdict::InTune)
                ++tally.inTune;
        }
    }
    std::vector<DayTally> result;
    result.reserve(days.size());
    for (const auto& [day, tally] : days)
        result.push_back(tally);
    return result;
}

std::vector<SyllableTally> PerSyllable(const HistoryRows& rows, int32_t fromDay)
{
    struct Sum {
        int64_t notes = 0, inTune = 0, near = 0;
        double cents = 0.0;
    };
    std::vector<Sum> sums(rows.syllables.size());
    for (const TakeRow& take : rows.takes) {
        if (take.day < fromDay)
            continue;
        for (uint32_t i = 0; i < take.noteCount; ++i) {
            const NoteRow& note = rows.notes[take.firstNote + i];
            // A note whose index has no syllable is left out of all the sums.
            if (note.syllable >= sums.size())
                continue;
            Sum& sum = sums[note.syllable];
            ++sum.notes;
            if (note.verdict == Verdict::InTune)
                ++sum.inTune;
            // A near note without cents still counts in `notes`, but stays out of both the sum and
            // its divisor, so it can't pull the mean towards 0.
            if (IsNear(note.verdict) && note.hasCents) {
                ++sum.near;
                sum.cents += note.cents;
            }
        }
    }
    std::vector<SyllableTally> result;
    for (std::size_t s = 0; s < sums.size(); ++s) {
        if (sums[s].notes == 0)
            continue;
        SyllableTally tally;
        tally.syllable = rows.syllables[s];
        tally.notes = sums[s].notes;
        tally.inTune = sums[s].inTune;
        tally.near = sums[s].near;
        // Signed cents cancel out: notes at -38 and +8 give a mean of -15. With no near note the
        // mean stays 0.0 instead of dividing by zero.
        tally.meanCents = sums[s].near > 0 ? sums[s].cents / static_cast<double>(sums[s].near) : 0.0;
        result.push_back(std::move(tally));
    }
    // Syllables outside the scale all share one place, so the name decides their order.
    std::sort(result.begin(), result.end(), [](const SyllableTally& a, const SyllableTally& b) {
        return std::make_tuple(ScalePlace(a.syllable), a.syllable) < std::make_tuple(ScalePlace(b.syllable), b.syllable);
    });
    return result;
}

std::vector<IntervalTally> PerInterval(const HistoryRows& rows, int32_t fromDay)
{
    std::vector<IntervalTally> result(24);
    // Slots 0 to 11 hold -12 to -1 and slots 12 to 23 hold 1 to 12; a repeated note has no slot.
    for (int i = 0; i < 12; ++i) {
        result[static_cast<std::size_t>(i)].semitones = i - 12;
        result[static_cast<std::size_t>(12 + i)].semitones = i + 1;
    }
    for (const TakeRow& take : rows.takes) {
        if (take.day < fromDay)
            continue;
        // Starting at 1 pairs each note with the one before it, so a take of one note or none adds
        // nothing.
        for (uint32_t i = 1; i < take.noteCount; ++i) {
            const NoteRow& first = rows.notes[take.firstNote + i - 1];
            const NoteRow& second = rows.notes[take.firstNote + i];
            const int32_t step = static_cast<int32_t>(second.writtenKey) - static_cast<int32_t>(first.writtenKey);
            if (step == 0 || std::abs(step) > 12 || !IsNear(first.verdict))
                continue;
            // Must match the slots laid out above: key 60 to 55 is step -5, slot 7; key 60 to 67
            // is step 7, slot 18.
            IntervalTally& tally = result[static_cast<std::size_t>(step < 0 ? step + 12 : step + 11)];
            ++tally.sung;
            if (second.verdict == Verdict::InTune)
                ++tally.inTune;
        }
    }
    return result;
}

std::vector<CellTally> MostMissedCells(const HistoryRows& rows, int32_t fromDay, std::size_t limit)
{
    std::vector<CellTally> tallies(rows.cells.size());
    for (const TakeRow& take : rows.takes) {
        if (take.day < fromDay || take.cell < 0 || static_cast<std::size_t>(take.cell) >= tallies.size())
            continue;
        CellTally& tally = tallies[static_cast<std::size_t>(take.cell)];
        ++tally.takes;
        for (uint32_t i = 0; i < take.noteCount; ++i) {
            if (rows.notes[take.firstNote + i].verdict != Verdict::InTune) {
                ++tally.missed;
                // One note not in tune is enough, so a take adds at most 1 to `missed` however
                // many notes went wrong.
                break;
            }
        }
    }
    std::vector<CellTally> result;
    for (std::size_t c = 0; c < tallies.size(); ++c) {
        if (tallies[c].missed == 0)
            continue;
        CellTally tally = tallies[c];
        tally.cell = static_cast<int32_t>(c);
        tally.file = rows.cells[c].file;
        tally.number = rows.cells[c].number;
        result.push_back(std::move(tally));
    }
    std::sort(result.begin(), result.end(), [](const CellTally& a, const CellTally& b) {
        // Shares are compared by cross-multiplying, which stays in whole numbers and needs no
        // division. With 3 missed of 4 against 3 of 10, 3 * 10 exceeds 3 * 4, so the first cell
        // leads.
        if (a.missed != b.missed)
            return a.missed > b.missed;
        // a larger share of missed takes first: a.missed / a.takes > b.missed / b.takes
        if (a.missed * b.takes != b.missed * a.takes)
            return a.missed * b.takes > b.missed * a.takes;
        return std::tie(a.file, a.number) < std::tie(b.file, b.number);
    });
    // Cutting after the sort makes sure that the cells dropped are the lowest ranked.
    if (result.size() > limit)
        result.resize(limit);
    return result;
}

const char* IntervalName(int32_t semitones)
{
    static const char* const names[13] = {"P1", "m2", "M2", "m3", "M3", "P4", "TT",
                                          "P5", "m6", "M6", "m7", "M7", "P8"};
    // The sign is dropped, so -7 and 7 both give "P5"; beyond an octave the name is empty.
    const int32_t size = std::abs(semitones);
    return size <= 12 ? names[size] : "";
}

}  // namespace vocarine
