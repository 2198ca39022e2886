// The Progress window drawing what the history holds.
#include <gtest/gtest.h>

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include "HistoryTestSupport.h"
#include "core/Grading.h"
#include "core/NoteTable.h"
#include "history/History.h"
#include "history/HistoryStore.h"
#include "ui/Application.h"
#include "ui/ProgressWindow.h"

namespace {

using namespace vocarine;
using historytest::Take;
using historytest::WaitFor;

// Milliseconds in a day, 24 * 60 * 60 * 1000, for placing takes a number of days before now.
constexpr int64_t DayMs = 86400000;

QStringList Categories(QBarCategoryAxis* axis)
{
    return axis->categories();
}

// Copies the bars into a list in category order, so that index i belongs to the i-th label of the
// axis and whole charts can be compared at once.
QList<qreal> Values(QBarSet* set)
{
    QList<qreal> values;
    for (int i = 0; i < set->count(); ++i)
        values.append(set->at(i));
    return values;
}

class ProgressWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Collects the warnings in place of a message box, which would wait for a click that no
        // test makes. The lambda holds `this`, so it must not outlive the fixture.
        SetWarningBoxForTesting([this](const QString& text) { warnings.append(text); });
    }
    // The replacements are not tied to one window, and their lambdas refer to the fixture or to
    // locals of a test. Clearing them here keeps a later test from calling into objects that are
    // gone.
    void TearDown() override
    {
        SetWarningBoxForTesting({});
        TProgressWindow::SetQuestionForTesting({});
        TProgressWindow::SetSaveNameForTesting({});
    }

    // Shows the window and waits until its charts show what was read.
    void ShowAndWait(TProgressWindow& window)
    {
        // The spy is set up before show(), so a drawing that happens during show() is counted too.
        QSignalSpy drawn(&window, &TProgressWindow::ChartsDrawn);
        window.show();
        // A failed ASSERT leaves only this helper; the calling test goes on with its own checks.
        ASSERT_TRUE(WaitFor([&] { return drawn.count() > 0; }));
    }

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    const QString settings = dir.filePath(QStringLiteral("settings.ini"));
    QStringList warnings;
};

TEST_F(ProgressWindowTest, AnEmptyHistorySaysHowToMakeOne)
{
    History history(path, settings);
    history.Open();
    TProgressWindow window(history);
    ShowAndWait(window);
    EXPECT_EQ(window.Pages->currentWidget(), window.EmptyLabel);
    EXPECT_TRUE(window.EmptyLabel->text().contains(QStringLiteral("Sing a cell"))) << window.EmptyLabel->text().toStdString();
    EXPECT_FALSE(window.ExportButton->isEnabled());
    EXPECT_TRUE(window.KeepHistoryBox->isChecked());
}

TEST_F(ProgressWindowTest, AGradedTakeIsDrawnInEveryChart)
{
    // Cell 4 of cells.txt, do re mi in D, sung 5 cents sharp, 40 flat and 3 sharp.
    NoteTableArray table;
    BuildNoteTable(table);
    Cell cell;
    cell.count = 3;
    cell.notes[0] = {0, 1};
    cell.notes[1] = {1, 1};
    cell.notes[2] = {2, 1};
    const int32_t key = 2;
    const double cents[] = {5.0, -40.0, 3.0};
    // This is the SungNote of the vocarine namespace, which the grading takes, not the struct of
    // the same name in historytest; only Take and WaitFor are brought in from there.
    std::vector<SungNote> sung;
    for (int i = 0; i < 3; ++i) {
        // A semitone is 1.0 in MIDI numbers and 100 cents, so -40 cents puts the second note 0.4
        // below its written pitch.
        const double midi = WrittenMidi(table, cell.notes[static_cast<std::size_t>(i)], key) + cents[i] / 100.0;
        // The notes run from 0 to 0.4, 0.5 to 0.9 and 1.0 to 1.4, leaving a gap of 0.1 between
        // neighbours.
        sung.push_back({0.5 * i, 0.5 * i + 0.4, midi});
    }
    const CellGrade grade = GradeSungNotes(sung, cell, table, key, false);
    ASSERT_EQ(grade.notes.size(), 3u);
    // The cell is passed by its index, counted from zero: 3 here becomes cell number 4 in the
    // record. The folder is dropped by the time the name reaches the chart label below.
    const TakeRecord take = MakeTakeRecord(grade, cell, 3, table, key, 800, TakeStart::ByHand, TakeMode::Singing,
                                           "/cells/cells.txt", NowUtcMs());
    EXPECT_EQ(take.cellNumber, 4);
    EXPECT_EQ(take.notes[0].writtenKey, 50);  // do of the lowest octave in D
    EXPECT_EQ(take.notes[1].verdict, Verdict::Flat);
    EXPECT_EQ(take.summary, grade.summary);
    EXPECT_EQ(take.cellFingerprint, CellFingerprint(cell));

    History history(path, settings);
    history.Open();
    TProgressWindow window(history);
    ShowAndWait(window);
    // A new spy, because the first drawing is already over; this one counts only what the recorded
    // take sets off.
    QSignalSpy drawn(&window, &TProgressWindow::ChartsDrawn);
    history.Record(take);
    // The open window follows the new take.
    ASSERT_TRUE(WaitFor([&] { return drawn.count() > 0; }));
    ASSERT_NE(window.Pages->currentWidget(), window.EmptyLabel) << window.EmptyLabel->text().toStdString();

    ASSERT_EQ(window.DayPercent->count(), 1);
    // Do and mi are in tune and re is flat, so 2 of 3 notes give 66.67 percent.
    EXPECT_NEAR(window.DayPercent->at(0).y(), 200.0 / 3.0, 1e-9);
    EXPECT_EQ(window.DayNotes->at(0).y(), 3.0);
    EXPECT_EQ(Categories(window.SyllableAxis), (QStringList{"do", "re", "mi"}));
    const QList<qreal> meanCents = Values(window.SyllableCents);
    ASSERT_EQ(meanCents.size(), 3);
    // The means are compared with some slack, since the cents have passed through the grading and
    // through the store, which keeps tenths.
    EXPECT_NEAR(meanCents[0], 5.0, 0.5);
    EXPECT_NEAR(meanCents[1], -40.0, 0.5);
    EXPECT_NEAR(meanCents[2], 3.0, 0.5);
    ASSERT_EQ(window.SyllableInTune->count(), 3);
    // Each syllable was sung once, so its share is either 0 or 100: re missed its only chance and
    // mi met it.
    EXPECT_EQ(window.SyllableInTune->at(1).y(), 0.0);
    EXPECT_EQ(window.SyllableInTune->at(2).y(), 100.0);
    // Two major seconds up: into the flat re, then from it into mi in tune.
    const QList<qreal> up = Values(window.IntervalUp);
    // One bar for each size from one semitone to twelve, so a step of n semitones is at index n -
    // 1. Both steps here are two semitones and land at index 1. Each is judged by the note it
    // arrives at: re fails, mi passes, which makes 50 percent.
    ASSERT_EQ(up.size(), 12);
    EXPECT_EQ(up[1], 50.0);
    EXPECT_EQ(up[0] + up[2] + up[6] + up[11], 0.0);
    // The second number in the brackets counts takes, not notes: the single take has three notes
    // and still gives 1.
    EXPECT_EQ(Categories(window.CellAxis), QStringList{QStringLiteral("cells.txt #4 (1/1)")});
    EXPECT_EQ(Values(window.CellMisses), QList<qreal>{1.0});
}

TEST_F(ProgressWindowTest, TheLastThirtyDaysOrEverything)
{
    const int64_t now = NowUtcMs();
    {
        // The takes are written straight to the file, and the store is closed again before History
        // opens it.
        HistoryStore store(path);
        ASSERT_TRUE(store.Open());
        // Forty days back is outside the default span of 30 days, while the next two takes are
        // well inside it.
        ASSERT_TRUE(store.Write(Take(now - 40 * DayMs, "old.txt", 1, {{"sol", 67, Verdict::Sharp, 30.0}})));
        ASSERT_TRUE(store.Write(Take(now - 2 * DayMs, "new.txt", 2, {{"do", 60, Verdict::InTune, 1.0}, {"re", 62, Verdict::InTune, 0.0}})));
        ASSERT_TRUE(store.Write(Take(now, "new.txt", 2, {{"do", 60, Verdict::InTune, 1.0}, {"re", 62, Verdict::Flat, -30.0}})));
    }
    History history(path, settings);
    history.Open();
    TProgressWindow window(history);
    ShowAndWait(window);
    EXPECT_EQ(window.DaysBox->currentText(), QStringLiteral("Last 30 days"));
    // Only days with takes get a point, oldest first: 2 of 2 notes in tune two days ago, then 1 of
    // 2 today.
    ASSERT_EQ(window.DayPercent->count(), 2);
    EXPECT_EQ(window.DayPercent->at(0).y(), 100.0);
    EXPECT_EQ(window.DayPercent->at(1).y(), 50.0);
    EXPECT_EQ(Categories(window.SyllableAxis), (QStringList{"do", "re"}));
    EXPECT_EQ(Categories(window.CellAxis), QStringList{QStringLiteral("new.txt #2 (1/2)")});

    // Changing the span redraws at once from the rows already read. The checks follow without
    // running the event loop, so no new read may be needed here.
    window.DaysBox->setCurrentIndex(static_cast<int>(TProgressWindow::Span::Everything));
    ASSERT_EQ(window.DayPercent->count(), 3);
    // The old day is now the first point: its only note was sharp, so 0 percent.
    EXPECT_EQ(window.DayPercent->at(0).y(), 0.0);
    EXPECT_EQ(Categories(window.SyllableAxis), (QStringList{"do", "re", "sol"}));
    // Both cells have one miss. The cell of new.txt comes first although old.txt has the higher
    // share, 1 of 1 against 1 of 2.
    EXPECT_EQ(Categories(window.CellAxis),
              (QStringList{QStringLiteral("new.txt #2 (1/2)"), QStringLiteral("old.txt #1 (1/1)")}));
}

TEST_F(ProgressWindowTest, ExportKeepAndForgetFromTheWindow)
{
    History history(path, settings);
    history.Open();
    history.Record(Take(1700000000000, "a.txt", 1, {{"do", 60, Verdict::InTune, 1.0}, {"re", 62, Verdict::Flat, -30.0}}));
    TProgressWindow window(history);
    ShowAndWait(window);
    // The only take is from 2023, so the default span shows nothing, yet the export is offered: it
    // covers the whole history and not the chosen days.
    ASSERT_TRUE(window.ExportButton->isEnabled());

    const QString csv = dir.filePath(QStringLiteral("notes.csv"));
    TProgressWindow::SetSaveNameForTesting([&] { return csv; });
    // The count runs on through the whole test: the export brings it to 1, the failed export to 2
    // and the forgetting to 3.
    QSignalSpy finished(&window, &TProgressWindow::Finished);
    QTest::mouseClick(window.ExportButton, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return finished.count() == 1; }));
    EXPECT_TRUE(finished[0][0].toBool());
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_EQ(lines.size(), 4);  // the header, two notes, and nothing after the last line break
    // D stands for the key offset 2 that Take() sets, and "by hand" follows from the odd cell
    // number.
    EXPECT_TRUE(lines[1].startsWith("1,2023-11-14T22:13:20.000Z,by hand,Singing,a.txt,1,D,800,1,do,60,in tune,1.0,"));
    EXPECT_TRUE(window.StatusLabel->text().contains(QStringLiteral("2 notes written to ") + csv));

    // A file that cannot be written is named in a warning with the reason.
    const QString nowhere = dir.filePath(QStringLiteral("missing/notes.csv"));
    TProgressWindow::SetSaveNameForTesting([&] { return nowhere; });
    QTest::mouseClick(window.ExportButton, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return finished.count() == 2; }));
    // Exactly one warning in all, so the successful export before it gave none.
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].startsWith(nowhere + QStringLiteral(" was not written: "))) << warnings[0].toStdString();

    QTest::mouseClick(window.KeepHistoryBox, Qt::LeftButton);
    EXPECT_FALSE(history.KeepHistory());
    // A second History reads the settings while the first is still open, so the click has to save
    // the choice immediately.
    EXPECT_FALSE(History(path, settings).KeepHistory());

    // Forget asks first: no leaves everything as it was.
    QStringList asked;
    // Captured by reference below, so changing it later changes the reply to the next question
    // without installing a new function.
    bool answer = false;
    TProgressWindow::SetQuestionForTesting([&](const QString& question) {
        asked.append(question);
        return answer;
    });
    QTest::mouseClick(window.ForgetButton, Qt::LeftButton);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].contains(QStringLiteral("cannot be undone")));
    answer = true;
    QTest::mouseClick(window.ForgetButton, Qt::LeftButton);
    // Had the refused question finished anything, the count would have reached 3 before this
    // click.
    ASSERT_TRUE(WaitFor([&] { return finished.count() == 3; }));
    EXPECT_TRUE(finished[2][0].toBool());
    // The take of 2023 was out of the last 30 days, so "no takes" was said before.
    ASSERT_TRUE(WaitFor([&] { return window.EmptyLabel->text().startsWith(QStringLiteral("No takes yet. Sing a cell")); }));
    EXPECT_EQ(window.Pages->currentWidget(), window.EmptyLabel);
    EXPECT_FALSE(window.ForgetButton->isEnabled());
    // Counts in the file itself, through a separate store, and not in what the window shows.
    HistoryStore store(path);
    ASSERT_TRUE(store.Open());
    EXPECT_EQ(store.TakeCount(), 0);
}

TEST_F(ProgressWindowTest, AnUnavailableHistoryIsSaidInTheWindow)
{
    QFile garbage(path);
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("not a history at all");
    garbage.close();
    History history(path, settings);
    history.Open();
    ASSERT_TRUE(WaitFor([&] { return history.CurrentState() == History::State::Unavailable; }));
    // The window is made after the failure, so it cannot depend on catching the signal; it has to
    // ask the history for its state. ChartsDrawn is still emitted, or the wait below would fail.
    TProgressWindow window(history);
    ShowAndWait(window);
    EXPECT_EQ(window.Pages->currentWidget(), window.EmptyLabel);
    EXPECT_TRUE(window.EmptyLabel->text().startsWith(QStringLiteral("History unavailable: ") + path + QStringLiteral(" is damaged")))
        << window.EmptyLabel->text().toStdString();
    EXPECT_FALSE(window.ExportButton->isEnabled());
    EXPECT_FALSE(window.ForgetButton->isEnabled());
}

}  // namespace
