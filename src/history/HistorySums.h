// What the Progress window charts, as plain functions over the rows of the
// history: notes in tune per day, per syllable, per interval sung, and the
// cells most often missed. No Qt and no database, so tables of rows test them.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/Grading.h"

namespace vocarine {

// One graded note, as the sums need it.
struct NoteRow {
    uint16_t syllable = 0;     // index into HistoryRows::syllables
    uint8_t writtenKey = 0;    // MIDI key number
    Verdict verdict = Verdict::Missed;
    bool hasCents = false;
    float cents = 0.0f;        // sung minus written, when hasCents
};

struct TakeRow {
    int64_t sungAtMs = 0;      // UTC
    int32_t day = 0;           // the local calendar day it was sung, in days since 1970-01-01
    int32_t cell = 0;          // index into HistoryRows::cells
    uint32_t firstNote = 0;    // its notes are HistoryRows::notes[firstNote, firstNote + noteCount)
    uint32_t noteCount = 0;
};

// A cell, whichever file it was read from, named by the file and number of its latest take.
struct CellName {
    std::string file;
    int32_t number = 0;
};

struct HistoryRows {
    std::vector<TakeRow> takes;          // oldest first
    std::vector<NoteRow> notes;
    std::vector<std::string> syllables;
    std::vector<CellName> cells;
};

// Every day there is, for "everything".
constexpr int32_t AllDays = std::numeric_limits<int32_t>::min();

// The first day of the last `days` days up to `today`.
constexpr int32_t FirstOfLastDays(int32_t today, int32_t days) { return today - days + 1; }

struct DayTally {
    int32_t day = 0;
    int64_t notes = 0;
    int64_t inTune = 0;
    double Percent() const { return notes > 0 ? 100.0 * static_cast<double>(inTune) / static_cast<double>(notes) : 0.0; }
};

// Per day from `fromDay` on, days with no take left out, oldest first.
std::vector<DayTally> InTunePerDay(const HistoryRows& rows, int32_t fromDay);

struct SyllableTally {
    std::string syllable;
    int64_t notes = 0;         // graded notes of this syllable
    int64_t inTune = 0;
    int64_t near = 0;          // sung in tune, flat or sharp: the notes the mean is taken over
    double meanCents = 0.0;    // mean signed cents of those; negative is flat
    double InTunePercent() const { return notes > 0 ? 100.0 * static_cast<double>(inTune) / static_cast<double>(notes) : 0.0; }
};

// Per syllable, in the order of the scale (de do di ra re ri ... te ti), then
// any other syllable by name. A wrong note is too far from its pitch to say
// how flat or sharp the syllable is sung, so only in tune, flat and sharp
// notes make the mean.
std::vector<SyllableTally> PerSyllable(const HistoryRows& rows, int32_t fromDay);

struct IntervalTally {
    int32_t semitones = 0;     // -12..-1 descending, 1..12 ascending
    int64_t sung = 0;          // times the interval was sung from a note near its pitch
    int64_t inTune = 0;        // ... and its second note was in tune
    double InTunePercent() const { return sung > 0 ? 100.0 * static_cast<double>(inTune) / static_cast<double>(sung) : 0.0; }
};

// Every interval between two written notes next to each other, a semitone to
// an octave down and up: 24 tallies, -12..-1 then 1..12. An interval counts as
// sung when its first note was in tune, flat or sharp: a leap from a missed or
// wrong note says nothing about the leap.
std::vector<IntervalTally> PerInterval(const HistoryRows& rows, int32_t fromDay);

struct CellTally {
    int32_t cell = 0;          // index into HistoryRows::cells
    std::string file;
    int32_t number = 0;
    int64_t takes = 0;
    int64_t missed = 0;        // takes with a note not in tune
};

// Cells with a missed take, most missed first (then the larger share of
// missed takes, then by file and number), at most `limit` of them.
std::vector<CellTally> MostMissedCells(const HistoryRows& rows, int32_t fromDay, std::size_t limit);

// Short name of an interval: "m2", "M3", "P5", "TT", "P8" (direction not included).
const char* IntervalName(int32_t semitones);

}  // namespace vocarine
