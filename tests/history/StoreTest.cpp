// The database layer against real SQLite files in a scratch folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>
#include <ctime>
#include <thread>

#include "HistoryTestSupport.h"
#include "history/HistoryStore.h"

namespace {

using namespace vocarine;
using historytest::Take;

// The whole content of the file. A file that does not open gives an empty array, the same as an
// empty file.
QByteArray Bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the whole content. The file is closed when the function returns, so the bytes are
// written out before the caller goes on.
void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Runs SQL on the file through a connection of the test's own.
void RawSql(const QString& path, const QStringList& statements)
{
    {
        // The inner scope destroys the query and the connection handle before removeDatabase(),
        // since Qt requires that nothing uses a connection when it is removed.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        for (const QString& statement : statements)
            ASSERT_TRUE(query.exec(statement)) << statement.toStdString();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
}

// The first column of the first row, read through a separate connection, so the tests see what is
// in the file and not what the store remembers. An invalid QVariant comes back when the file does
// not open, the query fails or there is no row.
QVariant RawValue(const QString& path, const QString& select)
{
    QVariant value;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw-read"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(select) && query.next())
                value = query.value(0);
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("raw-read"));
    return value;
}

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QTemporaryDir dir;
    // The folder "data" does not exist at first, so Open() has to create it along with the file.
    const QString path = dir.filePath(QStringLiteral("data/history.sqlite"));
};

TEST_F(StoreTest, KeepsEveryTakeAcrossReopeningAndMatchesACellByItsNotes)
{
    // 4.04 and -38.26 are not whole tenths, so the rounding in the file shows: they come back as
    // 4.0 and -38.3.
    const auto t1 = Take(1000, "/cells/a.txt", 3,
                         {{"do", 60, Verdict::InTune, 4.04}, {"re", 62, Verdict::Flat, -38.26},
                          {"mi", 64, Verdict::Missed, {}}});
    // The same notes from a renamed file are the same cell, named as last sung.
    auto t2 = Take(2000, "/moved/b.txt", 5, {{"do", 60, Verdict::Sharp, 30.0}, {"re", 62, Verdict::Wrong, -150.0},
                                             {"mi", 64, Verdict::InTune, 0.0}});
    // The same file name as the first take but other notes, so it is a cell of its own: the notes
    // decide, not the name.
    const auto t3 = Take(3000, "/cells/a.txt", 4, {{"sol", 67, Verdict::InTune, -1.0}});
    {
        HistoryStore store(path);
        ASSERT_TRUE(store.Open()) << store.Problem().toStdString();
        ASSERT_TRUE(store.Write(t1));
        ASSERT_TRUE(store.Write(t2));
    }
    HistoryStore store(path);
    ASSERT_TRUE(store.Open()) << store.Problem().toStdString();
    // Taken before the third write, to show below that a write does not alter rows a reader
    // already holds.
    const auto before = store.Rows();
    ASSERT_TRUE(before);
    ASSERT_TRUE(store.Write(t3));
    EXPECT_EQ(before->takes.size(), 2u);  // rows handed out stay as they were
    EXPECT_EQ(RawValue(path, QStringLiteral("PRAGMA user_version")).toInt(), HistoryStore::SchemaVersion);
    // The journal mode is stored in the database file, so another connection sees the mode the
    // store chose.
    EXPECT_EQ(RawValue(path, QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
    // Three takes but two cells, because the first two takes have the keys 60, 62 and 64 in
    // common.
    EXPECT_EQ(RawValue(path, QStringLiteral("SELECT count(*) FROM cells")).toInt(), 2);
    // Do, re, mi and sol: a syllable is stored once, however many takes use it.
    EXPECT_EQ(RawValue(path, QStringLiteral("SELECT count(*) FROM syllables")).toInt(), 4);

    const auto rows = store.ReadRows();
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->takes.size(), 3u);
    ASSERT_EQ(rows->notes.size(), 7u);
    ASSERT_EQ(rows->cells.size(), 2u);
    EXPECT_EQ(rows->takes[0].cell, rows->takes[1].cell);
    // The shared cell carries the name and number of its latest take, /moved/b.txt number 5, also
    // for the take that was sung under the old name.
    EXPECT_EQ(rows->cells[0].file, "/moved/b.txt");
    EXPECT_EQ(rows->cells[0].number, 5);
    EXPECT_EQ(rows->cells[1].file, "/cells/a.txt");
    EXPECT_EQ(rows->cells[1].number, 4);
    const std::vector<const TakeRecord*> written{&t1, &t2, &t3};
    for (std::size_t t = 0; t < 3; ++t) {
        const TakeRow& take = rows->takes[t];
        EXPECT_EQ(take.sungAtMs, written[t]->sungAtMs);
        ASSERT_EQ(take.noteCount, written[t]->notes.size());
        for (std::size_t n = 0; n < take.noteCount; ++n) {
            // The notes of all takes lie in one list, and each take names its first note and its
            // count. Here the takes start at 0, 3 and 6.
            const NoteRow& note = rows->notes[take.firstNote + n];
            const NoteRecord& want = written[t]->notes[n];
            // A note holds an index into the list of syllables, so the two are valid only within
            // the same set of rows.
            EXPECT_EQ(rows->syllables[note.syllable], want.syllable);
            EXPECT_EQ(note.writtenKey, want.writtenKey);
            EXPECT_EQ(note.verdict, want.verdict);
            EXPECT_EQ(note.hasCents, want.cents.has_value());
            if (want.cents) {  // kept to a tenth of a cent
                // Rounding to a tenth is off by at most half a tenth: 4.04 is kept as 4.0, which
                // is 0.04 away.
                EXPECT_NEAR(note.cents, *want.cents, 0.05);
            }
        }
    }
    // The rows kept up to date by the write are the rows read from the file.
    const auto kept = store.Rows();
    ASSERT_TRUE(kept);
    // The order has to match as well, because the notes refer to syllables by position.
    EXPECT_EQ(kept->syllables, rows->syllables);
    ASSERT_EQ(kept->takes.size(), rows->takes.size());
    for (std::size_t t = 0; t < rows->takes.size(); ++t) {
        EXPECT_EQ(kept->takes[t].day, rows->takes[t].day);
        EXPECT_EQ(kept->takes[t].cell, rows->takes[t].cell);
        EXPECT_EQ(kept->takes[t].firstNote, rows->takes[t].firstNote);
        EXPECT_EQ(kept->takes[t].noteCount, rows->takes[t].noteCount);
    }
    ASSERT_EQ(kept->notes.size(), rows->notes.size());
    for (std::size_t n = 0; n < rows->notes.size(); ++n) {
        EXPECT_EQ(kept->notes[n].syllable, rows->notes[n].syllable);
        EXPECT_EQ(kept->notes[n].verdict, rows->notes[n].verdict);
        // Compared exactly: the rows updated in memory must hold the rounded 4.0 that the file
        // gives back, not the 4.04 that was recorded.
        EXPECT_EQ(kept->notes[n].cents, rows->notes[n].cents);
    }
    ASSERT_EQ(kept->cells.size(), rows->cells.size());
    EXPECT_EQ(kept->cells[0].file, rows->cells[0].file);
    EXPECT_EQ(kept->cells[1].number, rows->cells[1].number);
}

TEST_F(StoreTest, AWriterKilledBetweenStatementsLosesOnlyTheTakeInFlight)
{
    // Every statement of a take in turn: the writer dies right after it.
    bool finished = false;
    // Each round uses a new file and lets the writer live one statement longer. The loop ends when
    // dieAt lies beyond the last statement and the writer exits by itself.
    for (int dieAt = 1; !finished; ++dieAt) {
        const QString file = dir.filePath(QStringLiteral("killed-%1.sqlite").arg(dieAt));
        QProcess writer;
        // The writer first stores four takes of two notes and then one of three, as the counts
        // below show. The statements counted by dieAt belong to that last take, since the first
        // four are there in every round.
        writer.start(QStringLiteral(VOCARINE_HISTORY_WRITER), {file, QStringLiteral("4"), QString::number(dieAt)});
        ASSERT_TRUE(writer.waitForFinished(30000));
        // The writer prints the statement it ran last, which tells whether the COMMIT was reached.
        const QString last = QString::fromLocal8Bit(writer.readAllStandardOutput()).trimmed();
        // A killed writer counts as crashed, so a normal exit means that it got through every
        // statement.
        if (writer.exitStatus() == QProcess::NormalExit) {
            ASSERT_EQ(writer.exitCode(), 0) << "at statement " << dieAt;
            finished = true;
        } else {
            ASSERT_FALSE(last.isEmpty()) << "died before statement " << dieAt;
        }
        // Opening has to cope with whatever the killed writer left behind, without reporting the
        // file as damaged.
        HistoryStore store(file);
        ASSERT_TRUE(store.Open()) << "after statement " << last.toStdString() << ": "
                                  << store.Problem().toStdString();
        const auto rows = store.ReadRows();
        ASSERT_TRUE(rows);
        // Killed after its COMMIT the take is kept whole; before, not a trace of it.
        const bool kept = finished || last == QStringLiteral("COMMIT");
        // Four takes of two notes make 8 notes; the last take, if kept, adds 3 and makes 11. A
        // number in between would mean half a take.
        ASSERT_EQ(rows->takes.size(), kept ? 5u : 4u) << "after statement " << last.toStdString();
        EXPECT_EQ(rows->notes.size(), kept ? 11u : 8u);
        for (std::size_t t = 0; t < 4; ++t) {
            EXPECT_EQ(rows->takes[t].sungAtMs, 1000 + static_cast<int64_t>(t));
            EXPECT_EQ(rows->takes[t].noteCount, 2u);
        }
        if (!kept) {
            // Both names occur only in the last take, so a row left here would come from the
            // unfinished write. This has to be checked before the Write() below, which adds both
            // names itself.
            EXPECT_EQ(RawValue(file, QStringLiteral("SELECT count(*) FROM files WHERE path = 'new.txt'")).toInt(), 0);
            EXPECT_EQ(RawValue(file, QStringLiteral("SELECT count(*) FROM syllables WHERE text = 'fi'")).toInt(), 0);
        }
        // And the file takes the next take.
        EXPECT_TRUE(store.Write(Take(9000, "new.txt", 9, {{"fi", 66, Verdict::InTune, 1.0}})));
        // Ends the test if the writer keeps dying, as the loop has no other bound.
        ASSERT_LT(dieAt, 100) << "the writer never finished";
    }
}

TEST_F(StoreTest, ADamagedFileIsSetAsideWithItsBytesAndReported)
{
    // A name for the failure message and a function that leaves a damaged file at the given path.
    struct Case {
        const char* what;
        std::function<void(const QString&)> damage;
    };
    const Case cases[] = {
        {"not a database", [](const QString& file) { WriteBytes(file, QByteArray("take,cell\n1,2\n").repeated(300)); }},
        {"a page scribbled over",
         [](const QString& file) {
             {
                 // The store is closed at the end of this scope. SQLite then moves the contents of
                 // its write-ahead log into the main file, and only that file is read and changed
                 // below.
                 HistoryStore store(file);
                 ASSERT_TRUE(store.Open());
                 // Enough takes to make the file longer than the range overwritten below, which
                 // the size check confirms.
                 for (int i = 0; i < 300; ++i)
                     ASSERT_TRUE(store.Write(Take(i, "a.txt", 1 + i % 40, {{"do", 60 + i % 12, Verdict::InTune, 1.0}})));
             }
             QByteArray bytes = Bytes(file);
             ASSERT_GT(bytes.size(), 4096 * 4);
             // Bytes 8200 to 8799 are overwritten. The first 8192 stay as they were, SQLite's file
             // header among them, so the file still looks like a database and the damage has to be
             // found further in.
             for (int i = 0; i < 600; ++i)
                 bytes[4096 * 2 + 8 + i] = static_cast<char>(0xA5 ^ i);
             WriteBytes(file, bytes);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder for each case, so the search for the file set aside finds only the one from
        // this case.
        QTemporaryDir folder;
        const QString file = folder.filePath(QStringLiteral("history.sqlite"));
        c.damage(file);
        const QByteArray before = Bytes(file);

        HistoryStore store(file);
        EXPECT_FALSE(store.Open());
        // Writing after a failed Open() is refused, and it must not start a new file either, which
        // the last check of the loop would notice.
        EXPECT_FALSE(store.Write(Take(1, "a.txt", 1, {{"do", 60, Verdict::InTune, 0.0}})));
        const QString problem = store.Problem();
        EXPECT_TRUE(problem.contains(file)) << problem.toStdString();
        EXPECT_TRUE(problem.contains(QStringLiteral("damaged"))) << problem.toStdString();

        // The store adds an ending of its own to the name, so the file is looked up by pattern and
        // the message is then checked for the name found.
        const QStringList aside = QDir(folder.path()).entryList({QStringLiteral("history.sqlite.damaged-*")});
        ASSERT_EQ(aside.size(), 1) << problem.toStdString();
        EXPECT_TRUE(problem.contains(aside[0])) << problem.toStdString();
        // The file is moved as it is: not a byte is repaired or lost.
        EXPECT_EQ(Bytes(folder.filePath(aside[0])), before);
        EXPECT_FALSE(QFileInfo::exists(file));
    }
}

TEST_F(StoreTest, AReadOnlyFileIsReportedAndNotWritten)
{
    {
        HistoryStore store(path);
        ASSERT_TRUE(store.Open());
        ASSERT_TRUE(store.Write(Take(1, "a.txt", 1, {{"do", 60, Verdict::InTune, 0.0}})));
    }
    QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    const QByteArray before = Bytes(path);
    // The time is compared as well as the bytes, so rewriting the file with the same content would
    // be noticed too.
    const QDateTime modified = QFileInfo(path).lastModified();

    HistoryStore store(path);
    EXPECT_FALSE(store.Open());
    EXPECT_EQ(store.Problem(), path + QStringLiteral(" is read-only"));
    EXPECT_FALSE(store.Write(Take(2, "a.txt", 1, {{"do", 60, Verdict::InTune, 0.0}})));
    // A store that did not open hands out no rows at all, not an empty set, so a caller can tell
    // the two apart.
    EXPECT_FALSE(store.ReadRows());
    EXPECT_EQ(Bytes(path), before);
    EXPECT_EQ(QFileInfo(path).lastModified(), modified);
    // A connection in write-ahead mode can leave this file beside the database, so its absence
    // shows that nothing was begun there.
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-wal")));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

TEST_F(StoreTest, AFileFromANewerVersionIsReportedAndNeverWritten)
{
    {
        HistoryStore store(path);
        ASSERT_TRUE(store.Open());
        ASSERT_TRUE(store.Write(Take(1, "a.txt", 1, {{"do", 60, Verdict::InTune, 0.0}})));
    }
    // Imitates a later version with a table this one does not know and a version number one
    // higher. The store closed above has already left the file complete.
    RawSql(path, {QStringLiteral("CREATE TABLE lessons(id INTEGER PRIMARY KEY)"),
                  QStringLiteral("PRAGMA user_version = %1").arg(HistoryStore::SchemaVersion + 1)});
    // Read after RawSql() has closed its connection, so the new table and version number are part
    // of the comparison.
    const QByteArray before = Bytes(path);

    HistoryStore store(path);
    EXPECT_FALSE(store.Open());
    EXPECT_TRUE(store.Problem().contains(QStringLiteral("newer version"))) << store.Problem().toStdString();
    EXPECT_TRUE(store.Problem().contains(path)) << store.Problem().toStdString();
    EXPECT_FALSE(store.Write(Take(2, "a.txt", 1, {{"do", 60, Verdict::InTune, 0.0}})));
    EXPECT_EQ(Bytes(path), before);
    // The whole folder is listed: no log beside the file, and no copy set aside as for a damaged
    // one. A newer file is in order and stays in its place.
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("data"))).entryList(QDir::Files), QStringList{QStringLiteral("history.sqlite")});
}

TEST_F(StoreTest, AFileOfTheFirstVersionIsBroughtUpToDateWithItsTakes)
{
    // A file as the first version of the history left it: its tables, and one
    // take whose "do" was sung 3 cents sharp and in tune, then "re" missed.
    QDir().mkpath(QFileInfo(path).absolutePath());
    {
        // Removed by name further down, after the inner scope has destroyed the handle and the
        // query.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("first"));
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QString error;
        // Runs only the step that starts from version 0, which leaves the file at version 1 and
        // not at the current one.
        ASSERT_TRUE(HistoryStore::MigrateStep(db, 0, &error)) << error.toStdString();
        QSqlQuery query(db);
        for (const char* sql : {"INSERT INTO files VALUES(1, 'old.txt')",
                                "INSERT INTO cells VALUES(1, 12345, x'00010101', 1, 7)",
                                "INSERT INTO syllables VALUES(1, 'do')", "INSERT INTO syllables VALUES(2, 're')",
                                "INSERT INTO takes VALUES(1, 1700000000000, 0, 0, 1, 1, 7, 0, 1200,"
                                " '1 of 2 notes in tune', x'01003c801e0002003e040000')"})
            ASSERT_TRUE(query.exec(QString::fromLatin1(sql))) << sql;
    }
    QSqlDatabase::removeDatabase(QStringLiteral("first"));
    // Confirms the starting point: without it the test could pass on a file that needed no change.
    ASSERT_EQ(RawValue(path, QStringLiteral("PRAGMA user_version")).toInt(), 1);

    HistoryStore store(path);
    ASSERT_TRUE(store.Open()) << store.Problem().toStdString();
    // Open() applies the remaining steps by itself; the caller does nothing special for an old
    // file.
    EXPECT_EQ(RawValue(path, QStringLiteral("PRAGMA user_version")).toInt(), HistoryStore::SchemaVersion);
    // A later step adds this index, so finding it shows that the steps ran and that more than the
    // version number was changed.
    EXPECT_EQ(RawValue(path, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'takes_by_time'")).toInt(), 1);
    const auto rows = store.ReadRows();
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->takes.size(), 1u);
    ASSERT_EQ(rows->notes.size(), 2u);
    EXPECT_EQ(rows->takes[0].sungAtMs, 1700000000000);
    EXPECT_EQ(rows->cells[0].file, "old.txt");
    EXPECT_EQ(rows->cells[0].number, 7);
    EXPECT_EQ(rows->syllables[rows->notes[0].syllable], "do");
    EXPECT_EQ(rows->notes[0].writtenKey, 60);
    EXPECT_EQ(rows->notes[0].verdict, Verdict::InTune);
    EXPECT_TRUE(rows->notes[0].hasCents);
    // The cents come back with the value they had in the old file, so the steps leave the stored
    // notes readable.
    EXPECT_FLOAT_EQ(rows->notes[0].cents, 3.0f);
    EXPECT_EQ(rows->syllables[rows->notes[1].syllable], "re");
    EXPECT_EQ(rows->notes[1].verdict, Verdict::Missed);
    EXPECT_FALSE(rows->notes[1].hasCents);
    // The updated file also accepts new takes, not only reads.
    EXPECT_TRUE(store.Write(Take(1700000001000, "old.txt", 7, {{"do", 60, Verdict::Flat, -30.0}})));
}

TEST_F(StoreTest, ExportWritesOneQuotedRowPerGradedNote)
{
    HistoryStore store(path);
    ASSERT_TRUE(store.Open());
    // The comma and the quotes in the file name make quoting necessary: the field is enclosed in
    // quotes and each quote inside it is doubled.
    auto first = Take(1700000000123, "/home/ann/my, \"best\" cells.txt", 3,
                      {{"do", 62, Verdict::InTune, 4.04}, {"re", 64, Verdict::Missed, {}}});
    // The comma here makes the summary a quoted field, whereas the other take's summary has none
    // and stays bare.
    first.summary = "1 of 2 notes in tune - re missed, then nothing";
    first.mode = TakeMode::Dictation;
    auto second = Take(1700000060000, "plain.txt", 2, {{"sol", 69, Verdict::Flat, -40.0}});
    // An offset of -2 is written as the key Bb, and the 2 that Take() sets for the other take as
    // D.
    second.keyOffset = -2;
    second.msPerNote = 1200;
    // Written out of order: the export follows the time they were sung.
    ASSERT_TRUE(store.Write(second));
    // Written second, so it is take number 2, yet its rows come first in the export because it was
    // sung about a minute earlier.
    ASSERT_TRUE(store.Write(first));

    const QString csv = dir.filePath(QStringLiteral("out.csv"));
    QString error;
    int64_t rows = 0;
    ASSERT_TRUE(store.ExportCsv(csv, &error, &rows)) << error.toStdString();
    // Two notes and one note; the header is not counted.
    EXPECT_EQ(rows, 3);
    // The whole file is compared, including the line ends of carriage return and line feed. The
    // missed note has an empty cents field, and 4.04 is written as 4.0.
    EXPECT_EQ(Bytes(csv).toStdString(),
              "take,sung_at_utc,started,mode,cell_file,cell,key,ms_per_note,note,syllable,written_key,verdict,cents,"
              "summary\r\n"
              "2,2023-11-14T22:13:20.123Z,by hand,Dictation,\"/home/ann/my, \"\"best\"\" cells.txt\",3,D,800,1,do,62,"
              "in tune,4.0,\"1 of 2 notes in tune - re missed, then nothing\"\r\n"
              "2,2023-11-14T22:13:20.123Z,by hand,Dictation,\"/home/ann/my, \"\"best\"\" cells.txt\",3,D,800,2,re,64,"
              "missed,,\"1 of 2 notes in tune - re missed, then nothing\"\r\n"
              "1,2023-11-14T22:14:20.000Z,AutoDrive,Singing,plain.txt,2,Bb,1200,1,sol,69,flat,-40.0,"
              "0 of 1 notes in tune\r\n");

    // A file that cannot be made: the message names it and says why; nothing is left behind.
    const QString nowhere = dir.filePath(QStringLiteral("no/such/folder/out.csv"));
    // The folder does not exist, so the file cannot be made. The row count may be left out by a
    // caller that does not want it.
    EXPECT_FALSE(store.ExportCsv(nowhere, &error));
    EXPECT_TRUE(error.startsWith(nowhere + QStringLiteral(" was not written: "))) << error.toStdString();
    // The words after the path take 18 characters, so a message longer than the path by more than
    // 19 has to go on with a reason.
    EXPECT_GT(error.size(), nowhere.size() + 19);
    EXPECT_FALSE(QFileInfo::exists(nowhere));
}

TEST_F(StoreTest, ForgettingLeavesAnEmptyHistoryThatKeepsNewTakes)
{
    HistoryStore store(path);
    ASSERT_TRUE(store.Open());
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(store.Write(Take(i, "a.txt", 1 + i % 5, {{"do", 60, Verdict::InTune, 1.0}, {"re", 62, Verdict::Flat, -30.0}})));
    ASSERT_TRUE(store.Forget());
    EXPECT_EQ(store.TakeCount(), 0);
    // Names, cells and syllables go as well as the takes, so nothing of what was sung can be read
    // from these tables.
    for (const char* table : {"files", "cells", "syllables"})
        EXPECT_EQ(RawValue(path, QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(table))).toInt(), 0) << table;
    // What was known before forgetting is not referred to afterwards.
    ASSERT_TRUE(store.Write(Take(100, "a.txt", 1, {{"do", 60, Verdict::InTune, 1.0}})));
    const auto rows = store.ReadRows();
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->takes.size(), 1u);
    // The same file and syllable as before forgetting. A store that still relied on the ids it had
    // given them would point to rows that are gone, so both have to be entered anew.
    EXPECT_EQ(rows->cells[0].file, "a.txt");
    EXPECT_EQ(rows->syllables[rows->notes[0].syllable], "do");
}

}  // namespace

namespace {

// Days are the singer's calendar days, across the changes to and from summer time.
TEST(LocalDay, FollowsTheZoneAcrossItsTransitions)
{
    if (!QFileInfo::exists(QStringLiteral("/usr/share/zoneinfo/Europe/Berlin")))
        GTEST_SKIP() << "no zone data";
    // Null when TZ was not set at all, which is not the same as set but empty; the two are put
    // back differently below.
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    // Makes the C library read TZ again, as changing the variable alone need not take effect.
    tzset();
    // Berlin is one hour ahead of UTC in winter and two in summer, so the local day begins at
    // 23:00Z or at 22:00Z. Thus 22:30Z is still the same day in winter but already the next one in
    // summer.
    struct Case {
        const char* utc;
        const char* day;  // in Berlin
    };
    // In the order given, so the day of each is found past the transition before it.
    const Case cases[] = {
        {"2026-03-28T22:30:00Z", "2026-03-28"},  // 23:30 CET
        {"2026-03-28T23:30:00Z", "2026-03-29"},  // 00:30 CET
        {"2026-03-29T21:30:00Z", "2026-03-29"},  // 23:30 CEST
        {"2026-03-29T22:30:00Z", "2026-03-30"},  // 00:30 CEST
        {"2026-10-24T22:30:00Z", "2026-10-25"},  // 00:30 CEST
        {"2026-10-25T22:30:00Z", "2026-10-25"},  // 23:30 CET
        {"2026-10-25T23:30:00Z", "2026-10-26"},  // 00:30 CET
        {"2026-03-28T23:30:00Z", "2026-03-29"},  // and back again
    };
    // A thread of its own starts with nothing looked up.
    std::vector<int32_t> days;
    // Joined before TZ is put back, so every lookup happens while Berlin is in force.
    std::thread([&] {
        for (const Case& c : cases)
            days.push_back(LocalDay(QDateTime::fromString(QString::fromLatin1(c.utc), Qt::ISODate).toMSecsSinceEpoch()));
    }).join();
    if (zone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", zone);
    // Later tests in this process get the former zone again. This comes before the checks, since a
    // failed ASSERT would leave the function early.
    tzset();
    ASSERT_EQ(days.size(), std::size(cases));
    // A day is a count of days from 1 January 1970, so 0 is that date and 1 is the day after;
    // adding it to the date gives the calendar day to compare.
    for (std::size_t i = 0; i < days.size(); ++i)
        EXPECT_EQ(QDate(1970, 1, 1).addDays(days[i]).toString(Qt::ISODate).toStdString(), cases[i].day) << cases[i].utc;
}

}  // namespace
