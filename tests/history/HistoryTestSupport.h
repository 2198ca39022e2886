// Takes and waiting shared by the history tests.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>
#include <string>
#include <vector>

#include "history/TakeRecord.h"

namespace historytest {

struct SungNote {
    const char* syllable;
    int key;
    vocarine::Verdict verdict;
    std::optional<double> cents;
};

// A take of the cell `file` #number whose notes are `notes` (the cell's own
// notes are made from the keys, so equal keys make the same cell).
inline vocarine::TakeRecord Take(int64_t sungAtMs, std::string file, int number, std::vector<SungNote> notes)
{
    vocarine::TakeRecord take;
    take.sungAtMs = sungAtMs;
    take.start = number % 2 ? vocarine::TakeStart::ByHand : vocarine::TakeStart::AutoDrive;
    take.mode = vocarine::TakeMode::Singing;
    take.cellFile = std::move(file);
    take.cellNumber = number;
    take.keyOffset = 2;
    take.msPerNote = 800;
    int inTune = 0;
    for (const SungNote& note : notes) {
        take.cellNotes.push_back({note.key - 48, 1});
        take.notes.push_back({note.syllable, note.key, note.verdict, note.cents});
        inTune += note.verdict == vocarine::Verdict::InTune;
    }
    take.cellFingerprint = vocarine::CellFingerprint(take.cellNotes.data(), take.cellNotes.size());
    take.summary = std::to_string(inTune) + " of " + std::to_string(notes.size()) + " notes in tune";
    return take;
}

// Runs the event loop until `done` holds; false after 10 s.
inline bool WaitFor(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

}  // namespace historytest
