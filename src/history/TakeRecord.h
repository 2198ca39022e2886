// One graded take as the history keeps it: plain values, no Qt, so the
// listener can hand it over and tests can build one by hand.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/CellBook.h"
#include "core/Grading.h"
#include "core/NoteTable.h"

namespace vocarine {

enum class TakeStart { ByHand = 0, AutoDrive = 1 };
enum class TakeMode { Singing = 0, Dictation = 1 };

const char* TakeStartName(TakeStart start);  // "by hand", "AutoDrive"
const char* TakeModeName(TakeMode mode);     // "Singing", "Dictation"

// One written note of the take and how it was sung.
struct NoteRecord {
    std::string syllable;          // "re"
    int32_t writtenKey = 0;        // MIDI key number of the written pitch in the take's key
    Verdict verdict = Verdict::Missed;
    std::optional<double> cents;   // sung minus written; empty when missed
};

struct TakeRecord {
    int64_t sungAtMs = 0;          // when the take ended: milliseconds since 1970-01-01 UTC
    TakeStart start = TakeStart::ByHand;
    TakeMode mode = TakeMode::Singing;
    std::string cellFile;          // the cell file's path as it was loaded ("" for the built-in cells)
    uint64_t cellFingerprint = 0;  // CellFingerprint of the cell's notes
    int32_t cellNumber = 0;        // the cell's place in its file, from 1
    std::vector<NoteRef> cellNotes;
    int32_t keyOffset = 0;         // -2..9 semitones from C to do
    int32_t msPerNote = 0;         // tempo of the playback
    std::vector<NoteRecord> notes; // one per written note, in order
    std::string summary;           // the grade's line, "4 of 5 notes in tune - re 38 cents flat"
};

// A fingerprint of a cell's notes alone (degree and accidental of each, in
// order): the same cell read from a renamed or moved file matches, and a
// cell whose notes changed does not. Never 0.
uint64_t CellFingerprint(const NoteRef* notes, std::size_t count);
uint64_t CellFingerprint(const Cell& cell);

// Everything the history keeps of a graded take, from what the window holds
// when the grade is shown. `cellIndex` is the cell's index in the book (from 0).
TakeRecord MakeTakeRecord(const CellGrade& grade, const Cell& cell, int32_t cellIndex,
                          const NoteTableArray& table, int32_t keyOffset, int32_t msPerNote,
                          TakeStart start, TakeMode mode, std::string cellFile, int64_t sungAtMs);

// Milliseconds since 1970-01-01 UTC, now.
int64_t NowUtcMs();

}  // namespace vocarine
