// The owner of the history: takes written on its own thread, the one saved
// setting, and a history that cannot be used said once.
#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "HistoryTestSupport.h"
#include "history/History.h"
#include "history/HistoryStore.h"

namespace {

using namespace vocarine;
using historytest::Take;
using historytest::WaitFor;

class HistoryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // Every take in the file, read through `history` once the takes handed over are written.
    std::shared_ptr<const HistoryRows> Rows(History& history)
    {
        std::shared_ptr<const HistoryRows> rows;
        bool done = false;
        QObject context;
        history.ReadRows(&context, [&](std::shared_ptr<const HistoryRows> read) {
            rows = std::move(read);
            done = true;
        });
        // The result stays null both when the callback delivers null and when the wait runs out.
        // Only the second case fails here, so a test that expects null can still tell them apart.
        EXPECT_TRUE(WaitFor([&] { return done; }));
        return rows;
    }

    // Declared before the two paths because members are initialised in declaration order and both
    // paths are built from it.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    const QString settings = dir.filePath(QStringLiteral("settings.ini"));
};

TEST_F(HistoryTest, TakesHandedOverAreWrittenInOrderAlsoBeforeTheFileIsOpen)
{
    History history(path, settings);
    QSignalSpy changed(&history, &History::Changed);
    history.Record(Take(1, "a.txt", 1, {{"do", 60, Verdict::InTune, 2.0}}));
    // The take is held in memory until Open(); recording alone must not create the file.
    EXPECT_FALSE(QFile::exists(path));
    history.Open();
    history.Record(Take(2, "a.txt", 2, {{"re", 62, Verdict::Flat, -30.0}}));
    history.Record(Take(3, "b.txt", 1, {{"mi", 64, Verdict::Missed, {}}}));
    const auto rows = Rows(history);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->takes.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(rows->takes[i].sungAtMs, static_cast<int64_t>(i + 1));
    EXPECT_EQ(history.CurrentState(), History::State::Open);
    // One Changed for each take, the one recorded before Open() included. The count has to be
    // exactly 3, so a surplus signal would let the wait run out.
    EXPECT_TRUE(WaitFor([&] { return changed.count() == 3; }));
}

TEST_F(HistoryTest, KeepHistoryIsOnByDefaultAndTurnedOffItKeepsNothingAndIsSaved)
{
    {
        History history(path, settings);
        EXPECT_TRUE(history.KeepHistory());
        history.Open();
        history.Record(Take(1, "a.txt", 1, {{"do", 60, Verdict::InTune, 2.0}}));
        history.SetKeepHistory(false);
        history.Record(Take(2, "a.txt", 1, {{"do", 60, Verdict::InTune, 2.0}}));
        const auto rows = Rows(history);
        ASSERT_TRUE(rows);
        // The take recorded while the setting was on stays, although the setting went off right
        // after it; the one recorded afterwards is dropped.
        EXPECT_EQ(rows->takes.size(), 1u);
    }
    History again(path, settings);
    EXPECT_FALSE(again.KeepHistory());
    again.SetKeepHistory(true);
    // Read by another History while `again` still exists, so the setting has to reach the file
    // when it is set, not when its owner is destroyed.
    EXPECT_TRUE(History(path, settings).KeepHistory());
}

TEST_F(HistoryTest, AHistoryThatCannotBeUsedIsSaidOnceAndItsFileLeftAlone)
{
    {
        HistoryStore store(path);
        ASSERT_TRUE(store.Open());
        ASSERT_TRUE(store.Write(Take(1, "a.txt", 1, {{"do", 60, Verdict::InTune, 2.0}})));
    }
    QFile::setPermissions(path, QFile::ReadOwner);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Read after the store above is closed, so these are the file's final bytes to compare with at
    // the end.
    const QByteArray before = file.readAll();
    file.close();

    History history(path, settings);
    QSignalSpy unavailable(&history, &History::Unavailable);
    history.Open();
    ASSERT_TRUE(WaitFor([&] { return history.CurrentState() == History::State::Unavailable; }));
    history.Record(Take(2, "a.txt", 1, {{"do", 60, Verdict::InTune, 2.0}}));
    history.Record(Take(3, "a.txt", 1, {{"do", 60, Verdict::InTune, 2.0}}));
    EXPECT_EQ(Rows(history), nullptr);
    // Two more takes and a read have been tried since the failure, and none of them may repeat the
    // signal.
    ASSERT_EQ(unavailable.count(), 1);
    EXPECT_EQ(unavailable[0][0].toString(), QStringLiteral("History unavailable: %1 is read-only").arg(path));
    EXPECT_EQ(history.Problem(), unavailable[0][0].toString());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    // Write permission comes back before the scratch folder is removed, as some platforms refuse
    // to delete a read-only file.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

TEST_F(HistoryTest, ClosingWritesEveryTakeHandedOver)
{
    {
        History history(path, settings);
        history.Open();
        // Nothing waits for these writes. The scope ends right after the last Record(), so the
        // destructor has to finish all 200 before the store below counts them.
        for (int i = 0; i < 200; ++i)
            history.Record(Take(i, "a.txt", 1 + i % 7, {{"do", 60, Verdict::InTune, 1.0}, {"re", 62, Verdict::Sharp, 30.0}}));
    }
    HistoryStore store(path);
    ASSERT_TRUE(store.Open());
    EXPECT_EQ(store.TakeCount(), 200);
}

}  // namespace
