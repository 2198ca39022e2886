// What the practice history costs, with its baselines in the same run:
//   - handing a take to the history on the window's thread (History::Record),
//     against writing it there directly (HistoryStore::Write, each take on
//     the disk before it returns): p50, p99, max
//   - opening the Progress window on a history of N takes until every chart
//     is drawn (the window painted into a pixmap), against the same window on
//     a history of one take; then switching it to everything
//   - bytes on disk per graded note, against the same notes as CSV
//   history_bench [--takes N] [--notes-per-take N] [--writes N] [--file PATH]
// A file given with --file that already holds takes is used as it is.
// Run it under QT_QPA_PLATFORM=offscreen or on a display.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPixmap>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "history/History.h"
#include "history/HistoryStore.h"
#include "ui/ProgressWindow.h"

using namespace vocarine;

namespace {

struct Figures {
    double p50 = 0, p99 = 0, max = 0;
};

Figures Summarize(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double p) {
        return ms[std::min(ms.size() - 1, static_cast<std::size_t>(p * static_cast<double>(ms.size())))];
    };
    return {at(0.50), at(0.99), ms.back()};
}

// A plausible take: one of 300 cells of three files, sung on one of 365 days.
TakeRecord MakeTake(uint64_t& seed, int index, int total, int notesPerTake, int64_t now)
{
    const auto next = [&seed](uint32_t range) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>((seed >> 33) % range);
    };
    static const char* const files[] = {"/home/ann/cells/majortonic.txt", "/home/ann/cells/leaps.txt",
                                        "/home/ann/Documents/choir/week 12, altos.txt"};
    static const char* const syllables[] = {"do", "re", "mi", "fa", "sol", "la", "ti", "di", "ri", "fi", "si", "te"};
    static const int semitones[] = {0, 2, 4, 5, 7, 9, 11, 1, 3, 6, 8, 10};
    TakeRecord take;
    const int64_t span = int64_t{365} * 86400000;
    take.sungAtMs = now - span + span * index / std::max(1, total) + next(60000);
    take.start = next(3) == 0 ? TakeStart::AutoDrive : TakeStart::ByHand;
    take.mode = next(4) == 0 ? TakeMode::Dictation : TakeMode::Singing;
    const uint32_t cell = next(300);
    take.cellFile = files[cell / 100];
    take.cellNumber = static_cast<int32_t>(cell % 100) + 1;
    take.keyOffset = static_cast<int32_t>(next(12)) - 2;
    take.msPerNote = 400 + 100 * static_cast<int32_t>(next(12));
    // The cell's notes follow from its number, so a cell is always the same notes.
    uint64_t cellSeed = cell * 2654435761u + 1;
    int inTune = 0;
    for (int n = 0; n < notesPerTake; ++n) {
        cellSeed = cellSeed * 6364136223846793005ull + 1442695040888963407ull;
        const auto s = static_cast<std::size_t>((cellSeed >> 33) % 12);
        take.cellNotes.push_back({static_cast<int32_t>(s % 7) + 7, 1});
        NoteRecord note;
        note.syllable = syllables[s];
        note.writtenKey = 60 + take.keyOffset + semitones[s];
        const uint32_t roll = next(100);
        if (roll < 60) {
            note.verdict = Verdict::InTune;
            note.cents = static_cast<double>(next(500)) / 10.0 - 25.0;
        } else if (roll < 75) {
            note.verdict = Verdict::Flat;
            note.cents = -25.0 - static_cast<double>(next(350)) / 10.0;
        } else if (roll < 88) {
            note.verdict = Verdict::Sharp;
            note.cents = 25.0 + static_cast<double>(next(350)) / 10.0;
        } else if (roll < 94) {
            note.verdict = Verdict::Wrong;
            note.cents = static_cast<double>(next(8000)) / 10.0 - 400.0;
        } else {
            note.verdict = Verdict::Missed;
        }
        inTune += note.verdict == Verdict::InTune;
        take.notes.push_back(std::move(note));
    }
    take.cellFingerprint = CellFingerprint(take.cellNotes.data(), take.cellNotes.size());
    take.summary = std::to_string(inTune) + " of " + std::to_string(notesPerTake) + " notes in tune - re 38 cents flat";
    return take;
}

void Fill(const QString& path, int takes, int notesPerTake, int64_t now)
{
    HistoryStore store(path, StoreOptions{false, {}});
    if (!store.Open()) {
        std::fprintf(stderr, "history_bench: %s\n", qPrintable(store.Problem()));
        std::exit(1);
    }
    if (store.TakeCount() >= takes)
        return;
    uint64_t seed = 42;
    for (int i = static_cast<int>(store.TakeCount()); i < takes; ++i) {
        if (!store.Write(MakeTake(seed, i, takes, notesPerTake, now))) {
            std::fprintf(stderr, "history_bench: %s\n", qPrintable(store.Problem()));
            std::exit(1);
        }
    }
}

bool WaitUntil(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 60000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

struct WindowTimes {
    double open = 0;        // new window, shown, read, drawn and painted
    double everything = 0;  // switched to everything, drawn and painted
};

WindowTimes TimeWindow(History& history)
{
    WindowTimes times;
    QElapsedTimer clock;
    clock.start();
    auto* window = new TProgressWindow(history);
    bool drawn = false;
    QObject::connect(window, &TProgressWindow::ChartsDrawn, [&drawn] { drawn = true; });
    window->show();
    if (!WaitUntil([&] { return drawn; })) {
        std::fprintf(stderr, "history_bench: the window never drew its charts\n");
        std::exit(1);
    }
    window->grab();
    times.open = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    clock.restart();
    window->DaysBox->setCurrentIndex(static_cast<int>(TProgressWindow::Span::Everything));
    window->grab();
    times.everything = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    delete window;
    return times;
}

Figures Median(std::vector<double> ms)
{
    return Summarize(std::move(ms));
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int takes = 100000;
    int notesPerTake = 6;
    int writes = 2000;
    QString file;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--takes"))
            takes = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--notes-per-take"))
            notesPerTake = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--writes"))
            writes = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--file"))
            file = QString::fromLocal8Bit(argv[i + 1]);
    }
    QTemporaryDir scratch;
    if (file.isEmpty())
        file = scratch.filePath(QStringLiteral("history.sqlite"));
    const QString small = scratch.filePath(QStringLiteral("one-take.sqlite"));
    const int64_t now = NowUtcMs();

    // Writing a take on the window's thread: handed over, or written there.
    {
        const QString writesFile = scratch.filePath(QStringLiteral("writes.sqlite"));
        uint64_t seed = 7;
        std::vector<TakeRecord> batch;
        for (int i = 0; i < writes; ++i)
            batch.push_back(MakeTake(seed, i, writes, notesPerTake, now));
        std::vector<double> handed, direct;
        {
            History history(writesFile, scratch.filePath(QStringLiteral("settings.ini")));
            history.Open();
            WaitUntil([&] { return history.CurrentState() != History::State::Opening; });
            for (const TakeRecord& take : batch) {
                QElapsedTimer clock;
                clock.start();
                history.Record(take);
                handed.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
                // Takes come seconds apart; let the history's thread keep up.
                bool idle = false;
                history.AfterPending(&app, [&idle] { idle = true; });
                WaitUntil([&] { return idle; });
            }
        }
        HistoryStore store(scratch.filePath(QStringLiteral("direct.sqlite")));
        store.Open();
        for (const TakeRecord& take : batch) {
            QElapsedTimer clock;
            clock.start();
            store.Write(take);
            direct.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        }
        const Figures h = Summarize(handed), d = Summarize(direct);
        std::printf("writing a take on the window's thread (%d takes of %d notes), ms:\n", writes, notesPerTake);
        std::printf("  History::Record (handed to the history's thread)  p50 %.4f  p99 %.4f  max %.4f\n", h.p50, h.p99, h.max);
        std::printf("  HistoryStore::Write there (baseline, durable)     p50 %.4f  p99 %.4f  max %.4f\n", d.p50, d.p99, d.max);
    }

    QElapsedTimer fillClock;
    fillClock.start();
    Fill(file, takes, notesPerTake, now);
    Fill(small, 1, notesPerTake, now);
    const double fillSeconds = static_cast<double>(fillClock.elapsed()) / 1000.0;

    // Opening the Progress window: N takes against one take. Cold: at once
    // when the history says it is open, while its rows are still being read;
    // warm: once they are read, as when the window is opened later.
    std::vector<double> coldLarge, openLarge, everythingLarge, openSmall, everythingSmall, openHistory;
    int64_t noteCount = 0;
    {
        const QString settings = scratch.filePath(QStringLiteral("settings.ini"));
        History one(small, settings);
        one.Open();
        WaitUntil([&] { return one.CurrentState() != History::State::Opening; });
        if (one.CurrentState() != History::State::Open) {
            std::fprintf(stderr, "history_bench: %s\n", qPrintable(one.Problem()));
            return 1;
        }
        TimeWindow(one);  // the first window loads fonts and styles
        for (int round = 0; round < 5; ++round) {
            const WindowTimes s = TimeWindow(one);
            openSmall.push_back(s.open);
            everythingSmall.push_back(s.everything);

            History large(file, settings);
            QElapsedTimer clock;
            clock.start();
            large.Open();
            WaitUntil([&] { return large.CurrentState() != History::State::Opening; });
            openHistory.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
            if (large.CurrentState() != History::State::Open) {
                std::fprintf(stderr, "history_bench: %s\n", qPrintable(large.Problem()));
                return 1;
            }
            coldLarge.push_back(TimeWindow(large).open);
            const WindowTimes l = TimeWindow(large);
            openLarge.push_back(l.open);
            everythingLarge.push_back(l.everything);
            if (round == 0) {
                bool read = false;
                large.ReadRows(&app, [&](std::shared_ptr<const HistoryRows> rows) {
                    noteCount = rows ? static_cast<int64_t>(rows->notes.size()) : 0;
                    read = true;
                });
                WaitUntil([&] { return read; });
            }
        }
    }
    const Figures cl = Median(coldLarge), ol = Median(openLarge), el = Median(everythingLarge),
                  os = Median(openSmall), es = Median(everythingSmall), oh = Median(openHistory);
    std::printf("opening the Progress window until every chart is drawn, ms (5 rounds: median, max):\n");
    std::printf("  %d takes, %lld notes: open (last 30 days) %.1f, %.1f; everything %.1f, %.1f\n", takes,
                static_cast<long long>(noteCount), ol.p50, ol.max, el.p50, el.max);
    std::printf("  ... opened as soon as the history is: %.1f, %.1f\n", cl.p50, cl.max);
    std::printf("  1 take (baseline):          open (last 30 days) %.1f, %.1f; everything %.1f, %.1f\n", os.p50,
                os.max, es.p50, es.max);
    std::printf("opening the history file of %d takes on its thread (integrity check included), ms: %.1f, %.1f\n",
                takes, oh.p50, oh.max);

    // Bytes per note: the file with its journal checkpointed, against the CSV of the same notes.
    const QString csv = scratch.filePath(QStringLiteral("history.csv"));
    int64_t csvRows = 0;
    {
        HistoryStore store(file);
        store.Open();
        QString error;
        store.ExportCsv(csv, &error, &csvRows);
    }
    const double fileBytes = static_cast<double>(QFileInfo(file).size());
    const double walBytes = static_cast<double>(QFileInfo(file + QStringLiteral("-wal")).size());
    std::printf("on disk: %.0f bytes (journal %.0f) for %lld notes: %.1f bytes a note; as CSV (baseline) %.1f bytes a note\n",
                fileBytes, walBytes, static_cast<long long>(noteCount), (fileBytes + walBytes) / static_cast<double>(noteCount),
                static_cast<double>(QFileInfo(csv).size()) / static_cast<double>(std::max<int64_t>(1, csvRows)));
    std::printf("(filling the file took %.1f s)\n", fillSeconds);
    return 0;
}
