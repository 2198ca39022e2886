/*
 * Builds the record of a graded take from the grade, the cell and the playback settings, and
 * fingerprints the cell's notes. MakeTakeRecord copies what it needs, so the record doesn't depend
 * on the grade or cell afterwards. The caller passes in the time.
 */
#include "history/TakeRecord.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace vocarine {

const char* TakeStartName(TakeStart start)
{
    return start == TakeStart::AutoDrive ? "AutoDrive" : "by hand";
}

const char* TakeModeName(TakeMode mode)
{
    return mode == TakeMode::Dictation ? "Dictation" : "Singing";
}

uint64_t CellFingerprint(const NoteRef* notes, std::size_t count)
{
    // 64-bit FNV-1a over the count and each note's degree and accidental.
    uint64_t hash = 14695981039346656037ull;
    // Feeds the value in low byte first by shifting, so the hash doesn't depend on the machine's
    // byte order.
    const auto mix = [&hash](uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            hash ^= (value >> (8 * i)) & 0xffu;
            hash *= 1099511628211ull;
        }
    };
    mix(static_cast<uint32_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        mix(static_cast<uint32_t>(notes[i].degree));
        mix(static_cast<uint32_t>(notes[i].accidental));
    }
    return hash == 0 ? 1 : hash;
}

uint64_t CellFingerprint(const Cell& cell)
{
    // Clamping before the cast keeps a negative count from becoming a huge size.
    const auto count = static_cast<std::size_t>(std::clamp<int32_t>(cell.count, 0, MaxNotes));
    return CellFingerprint(cell.notes.data(), count);
}

TakeRecord MakeTakeRecord(const CellGrade& grade, const Cell& cell, int32_t cellIndex,
                          const NoteTableArray& table, int32_t keyOffset, int32_t msPerNote,
                          TakeStart start, TakeMode mode, std::string cellFile, int64_t sungAtMs)
{
    TakeRecord take;
    take.sungAtMs = sungAtMs;
    take.start = start;
    take.mode = mode;
    take.cellFile = std::move(cellFile);
    take.cellFingerprint = CellFingerprint(cell);
    take.cellNumber = cellIndex + 1;
    // The same clamp as in CellFingerprint, so the notes stored are exactly those hashed.
    const int32_t count = std::clamp<int32_t>(cell.count, 0, MaxNotes);
    take.cellNotes.assign(cell.notes.begin(), cell.notes.begin() + count);
    take.keyOffset = keyOffset;
    take.msPerNote = msPerNote;
    take.summary = grade.summary;
    for (std::size_t i = 0; i < grade.notes.size(); ++i) {
        const NoteGrade& graded = grade.notes[i];
        NoteRecord note;
        note.syllable = graded.syllable;
        // A graded note beyond the cell's notes keeps key 0. Rounding takes the nearest key: 61.98
        // becomes 62, where a plain cast would give 61.
        if (i < take.cellNotes.size())
            note.writtenKey = static_cast<int32_t>(std::lround(WrittenMidi(table, take.cellNotes[i], keyOffset)));
        note.verdict = graded.verdict;
        note.cents = graded.cents;
        take.notes.push_back(std::move(note));
    }
    return take;
}

int64_t NowUtcMs()
{
    // This is the wall clock, so setting it back can give a later take an earlier time.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace vocarine
