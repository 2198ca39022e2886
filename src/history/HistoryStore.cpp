/*
 * Keeps graded takes in an SQLite file and serves them as in-memory rows and as CSV. Open inspects
 * an existing file read-only, then connects, migrates the tables step by step and prepares the
 * statements; the other methods refuse to touch the file until that has succeeded. Write stores a
 * take in one transaction, using id caches that are updated only after the commit, and then
 * extends the rows that Rows has cached. Any failed write or a Forget clears caches and rows
 * together through ForgetIds, so they never describe rolled-back or deleted data. Paths, cells and
 * syllables are stored once and referred to by id.
 */
#include "history/HistoryStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSqlError>
#include <QTimeZone>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <unordered_map>

#include "core/Keys.h"

namespace vocarine {

namespace {

// A graded note in a take's notes blob: syllable id (2 bytes, little-endian),
// written key, verdict with 0x80 set when cents follow, cents in tenths
// (2 bytes, little-endian, signed). Six bytes a note, where a row of its own
// would cost several times that.
constexpr int NoteBytes = 6;
// The top bit of the verdict byte, which leaves the low seven for the verdict itself.
constexpr uint8_t HasCents = 0x80;

// Packs six bytes a note; syllableIds runs parallel to take.notes and must be at least as long.
// Syllable id 300 is 0x012c and is stored as 2c 01.
QByteArray PackNotes(const TakeRecord& take, const std::vector<int64_t>& syllableIds)
{
    QByteArray blob;
    blob.reserve(static_cast<qsizetype>(take.notes.size()) * NoteBytes);
    for (std::size_t i = 0; i < take.notes.size(); ++i) {
        const NoteRecord& note = take.notes[i];
        const auto syllable = static_cast<uint16_t>(syllableIds[i]);
        // MIDI keys run from 0 to 127, so a key outside that range is stored as the nearest end
        // and still fits its byte.
        const auto key = static_cast<uint8_t>(std::clamp(note.writtenKey, 0, 127));
        auto verdict = static_cast<uint8_t>(note.verdict);
        int16_t tenths = 0;
        // Missing, infinite and NaN cents leave the flag clear and the tenths at 0, so a reader
        // can tell "no cents" from a measured 0.0.
        if (note.cents && std::isfinite(*note.cents)) {
            verdict |= HasCents;
            // Clamped before rounding so that the result fits 16 bits: 12.34 cents become 123
            // tenths, and anything above 3276.7 is stored as 32767.
            tenths = static_cast<int16_t>(std::lround(std::clamp(*note.cents * 10.0, -32767.0, 32767.0)));
        }
        // Going through an unsigned type gives the shifts below plain bits: -5.0 cents are -50
        // tenths, 0xffce, stored as ce ff.
        const auto t = static_cast<uint16_t>(tenths);
        const char bytes[NoteBytes] = {static_cast<char>(syllable & 0xff), static_cast<char>(syllable >> 8),
                                       static_cast<char>(key),            static_cast<char>(verdict),
                                       static_cast<char>(t & 0xff),       static_cast<char>(t >> 8)};
        blob.append(bytes, NoteBytes);
    }
    return blob;
}

// One note as read back from a blob, before its syllable id is turned into text or an index.
struct PackedNote {
    int64_t syllableId = 0;
    uint8_t key = 0;
    Verdict verdict = Verdict::Missed;
    bool hasCents = false;
    double cents = 0.0;
};

// False for a blob that is not a whole number of notes or holds an unknown verdict.
template <typename Each>
bool UnpackNotes(const QByteArray& blob, Each&& each)
{
    // Notes are handed to `each` as they are read, so a blob that fails at its third note has
    // already delivered two. A caller that wants whole takes only must undo those itself. An empty
    // blob counts as whole and delivers nothing.
    if (blob.size() % NoteBytes != 0)
        return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(blob.constData());
    for (qsizetype at = 0; at < blob.size(); at += NoteBytes) {
        const uint8_t* b = bytes + at;
        PackedNote note;
        note.syllableId = b[0] | (b[1] << 8);
        note.key = b[2];
        // The flag bit is masked off first; Missed is taken as the highest verdict value, so a
        // verdict added after it would be refused here.
        const uint8_t verdict = b[3] & 0x7f;
        if (verdict > static_cast<uint8_t>(Verdict::Missed))
            return false;
        note.verdict = static_cast<Verdict>(verdict);
        note.hasCents = (b[3] & HasCents) != 0;
        // The two bytes are joined unsigned and then read as signed: ce ff gives 0xffce, which is
        // -50, so -5.0 cents.
        note.cents = static_cast<int16_t>(static_cast<uint16_t>(b[4] | (b[5] << 8))) / 10.0;
        each(note);
    }
    return true;
}

// Two bytes a note, degree then accidental, in the order of the cell.
QByteArray PackCell(const std::vector<NoteRef>& notes)
{
    QByteArray blob;
    for (const NoteRef& note : notes) {
        blob.append(static_cast<char>(note.degree));
        blob.append(static_cast<char>(note.accidental));
    }
    return blob;
}

// Prefers SQLite's own message, since text() also joins in the driver's wording, and gives a fixed
// text when both are empty.
QString SqlWhy(const QSqlError& error)
{
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

// The file starts as every SQLite database does (an empty file is a new database too).
bool LooksLikeSqlite(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true;  // the open below says what is wrong
    // The signature is 16 bytes with its closing NUL, so the length is given explicitly; a text
    // constructor would stop at the NUL. A file that is shorter but not empty fails the
    // comparison.
    const QByteArray head = file.read(16);
    return head.isEmpty() || head == QByteArray("SQLite format 3\0", 16);
}

bool IsDamageError(const QSqlError& error)
{
    // SQLITE_CORRUPT (11) and SQLITE_NOTADB (26), with their extended codes.
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    // Extended codes keep the primary code in their low byte: 267 is 0x10b, and its low byte is
    // 11. A code that is not a number is not treated as damage, so the file is not set aside on a
    // guess.
    return ok && ((code & 0xff) == 11 || (code & 0xff) == 26);
}

// Qt keeps connections in one process-wide list by name, so each store needs a name of its own.
// The counter is atomic because stores may be made on different threads.
QString NextConnectionName()
{
    static std::atomic<int> counter{0};
    return QStringLiteral("vocarine-history-%1").arg(++counter);
}

}  // namespace

// Quotes a field that holds a comma, quote or line break, or that begins or ends with a space, and
// doubles the quotes inside: a, "b" becomes "a, ""b""". Other text passes unchanged.
std::string CsvField(const std::string& text)
{
    const bool quote = text.find_first_of(",\"\r\n") != std::string::npos ||
                       (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!quote)
        return text;
    std::string field = "\"";
    for (const char c : text) {
        if (c == '"')
            field += '"';
        field += c;
    }
    field += '"';
    return field;
}

// Numbers the local calendar day, with day 0 being 1 January 1970 in the system's zone. The offset
// last looked up is kept per thread together with the span it holds for, so reading many takes in
// time order seldom asks the zone again.
int32_t LocalDay(int64_t utcMs)
{
    // The offset from UTC holds between two transitions of the zone, which
    // come a few times a year: it is looked up again only past one of them.
    constexpr int64_t DayMs = 24 * 60 * 60 * 1000;
    thread_local int64_t validFrom = 0;
    thread_local int64_t validTo = 0;  // empty range: nothing looked up yet
    thread_local int64_t offsetMs = 0;
    if (utcMs < validFrom || utcMs >= validTo) {
        const QTimeZone zone = QTimeZone::systemTimeZone();
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(utcMs, Qt::UTC);
        offsetMs = int64_t{1000} * QDateTime::fromMSecsSinceEpoch(utcMs).offsetFromUtc();
        // A zone without transitions or daylight time keeps this unlimited span, so its offset is
        // looked up once per thread. The branches below narrow it.
        validFrom = std::numeric_limits<int64_t>::min();
        validTo = std::numeric_limits<int64_t>::max();
        if (zone.hasTransitions()) {
            // previousTransition looks strictly before its argument, so one millisecond is added
            // to include a transition that falls exactly on utcMs. That moment already has the new
            // offset.
            const QTimeZone::OffsetData before = zone.previousTransition(at.addMSecs(1));
            const QTimeZone::OffsetData after = zone.nextTransition(at);
            if (before.atUtc.isValid())
                validFrom = before.atUtc.toMSecsSinceEpoch();
            if (after.atUtc.isValid())
                validTo = after.atUtc.toMSecsSinceEpoch();
        } else if (zone.hasDaylightTime()) {
            // Rules without a list of transitions: trusted for the quarter hour only.
            constexpr int64_t QuarterMs = 15 * 60 * 1000;
            // The doubled remainder rounds down for times before 1970 too: for -1 it gives 899999,
            // so the span starts at -900000 and ends at 0.
            validFrom = utcMs - ((utcMs % QuarterMs) + QuarterMs) % QuarterMs;
            validTo = validFrom + QuarterMs;
        }
    }
    const int64_t local = utcMs + offsetMs;
    // Integer division rounds towards zero, which would put the day before 1970 into day 0.
    // Shifting negative values first rounds down: -1 becomes -86400000 / 86400000, which is day
    // -1.
    return static_cast<int32_t>(local >= 0 ? local / DayMs : (local - DayMs + 1) / DayMs);
}

HistoryStore::HistoryStore(QString path, StoreOptions options)
    : path_(std::move(path)), options_(std::move(options)), connection_(NextConnectionName())
{
}

HistoryStore::~HistoryStore()
{
    // Qt wants a connection removed only when no query uses it any more, so the prepared
    // statements go first.
    begin_.reset(); commit_.reset(); rollback_.reset();
    selectFile_.reset(); insertFile_.reset(); selectCell_.reset(); insertCell_.reset(); nameCell_.reset();
    selectSyllable_.reset(); insertSyllable_.reset(); insertTake_.reset();
    // An open that failed early never added the connection.
    if (QSqlDatabase::contains(connection_)) {
        QSqlDatabase::database(connection_, false).close();
        QSqlDatabase::removeDatabase(connection_);
    }
}

// Records the problem and closes the store to further use. It returns false so that a caller can
// fail in one return statement.
bool HistoryStore::Fail(const QString& what, const QString& why)
{
    problem_ = why.isEmpty() ? what : what + QStringLiteral(": ") + why;
    open_ = false;
    return false;
}

// Brings the store to a usable state or leaves the reason in problem_. The steps are ordered so
// that nothing writes to an existing file before its health and version are known.
bool HistoryStore::Open()
{
    if (open_)
        return true;
    problem_.clear();
    const QFileInfo info(path_);
    const bool existed = info.exists();
    if (existed && !info.isFile())
        return Fail(QStringLiteral("%1 is not a file").arg(path_), {});
    if (existed) {
        // Write bits are read from the file itself: even a user allowed to
        // write anywhere leaves a file alone that was made read-only.
        constexpr auto writeBits = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
        if (!(info.permissions() & writeBits) || !info.isWritable())
            return Fail(QStringLiteral("%1 is read-only").arg(path_), {});
        // SQLite keeps the -wal and -shm files beside the database, so a writable file in a
        // read-only folder is not enough.
        if (!QFileInfo(info.absolutePath()).isWritable())
            return Fail(QStringLiteral("the folder of %1 is read-only").arg(path_), {});
    } else if (!QDir().mkpath(info.absolutePath())) {
        return Fail(QStringLiteral("cannot make the folder %1").arg(info.absolutePath()), {});
    }

    if (existed) {
        bool damaged = false;
        QString why;
        int version = 0;
        // A journal that is there belongs to the file; one the inspection made is empty.
        const bool hadWal = QFileInfo::exists(path_ + QStringLiteral("-wal"));
        const bool hadShm = QFileInfo::exists(path_ + QStringLiteral("-shm"));
        const bool usable = Inspect(&damaged, &why, &version);
        if (!usable || version > SchemaVersion) {
            if (!hadWal)
                QFile::remove(path_ + QStringLiteral("-wal"));
            if (!hadShm)
                QFile::remove(path_ + QStringLiteral("-shm"));
        }
        if (!usable) {
            // Only damage moves the file away; a lock or a missing driver leaves it in place, to
            // be tried again at another start.
            if (damaged)
                return SetAside(why);
            return Fail(QStringLiteral("cannot open %1").arg(path_), why);
        }
        if (version > SchemaVersion)
            return Fail(QStringLiteral("%1 was written by a newer version of Vocarine (history version %2; this "
                                       "one reads up to %3)")
                            .arg(path_).arg(version).arg(SchemaVersion),
                        {});
    }

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
    if (!db.isValid())
        return Fail(QStringLiteral("the SQLite driver of Qt is not installed"), {});
    db.setDatabaseName(path_);
    if (!db.open())
        return Fail(QStringLiteral("cannot open %1").arg(path_), SqlWhy(db.lastError()));
    QSqlQuery query(db);
    // Set first so that the statements after it wait up to five seconds for another program's lock
    // instead of failing at once.
    if (!query.exec(QStringLiteral("PRAGMA busy_timeout = 5000")))
        return Fail(QStringLiteral("cannot open %1").arg(path_), SqlWhy(query.lastError()));
    // SQLite answers with the mode in force and raises no error when it cannot switch, so the
    // answer has to be compared as well.
    if (!query.exec(QStringLiteral("PRAGMA journal_mode = WAL")) || !query.next() ||
        query.value(0).toString().compare(QStringLiteral("wal"), Qt::CaseInsensitive) != 0)
        return Fail(QStringLiteral("cannot open %1").arg(path_),
                    query.lastError().isValid() ? SqlWhy(query.lastError())
                                                : QStringLiteral("its journal cannot be kept beside it"));
    query.finish();
    // This setting belongs to the connection, not to the file, so each open sets it again. FULL
    // syncs the journal at each commit; OFF leaves the writing to the system and may lose data in
    // a power cut.
    if (!query.exec(options_.durable ? QStringLiteral("PRAGMA synchronous = FULL")
                                     : QStringLiteral("PRAGMA synchronous = OFF")))
        return Fail(QStringLiteral("cannot open %1").arg(path_), SqlWhy(query.lastError()));
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next())
        return Fail(QStringLiteral("cannot read %1").arg(path_), SqlWhy(query.lastError()));
    const int version = query.value(0).toInt();
    // Ends the read before Migrate starts a transaction on the same connection.
    query.finish();
    // Another program may have moved the file on since it was inspected.
    if (version > SchemaVersion)
        return Fail(QStringLiteral("%1 was written by a newer version of Vocarine").arg(path_), {});
    // A new file reports version 0 and so runs through each migration step. Preparing comes after
    // that, since the statements name tables and columns that the steps create.
    if (!Migrate(version) || !Prepare())
        return false;
    open_ = true;
    return true;
}

// Looks at an existing file through a read-only connection, so that nothing
// is written to a file that turns out to be damaged or newer.
bool HistoryStore::Inspect(bool* damaged, QString* why, int* version)
{
    *damaged = false;
    if (!LooksLikeSqlite(path_)) {
        *damaged = true;
        *why = QStringLiteral("it is not a SQLite database");
        return false;
    }
    // A connection of its own, because this one is opened read-only and must be gone before the
    // real one is made.
    const QString name = connection_ + QStringLiteral("-inspect");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path_);
        // Connect options take effect only when they are set before open().
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!db.isValid()) {
            *why = QStringLiteral("the SQLite driver of Qt is not installed");
        } else if (!db.open()) {
            *why = SqlWhy(db.lastError());
            *damaged = IsDamageError(db.lastError());
        } else {
            QSqlQuery query(db);
            if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
                *why = SqlWhy(query.lastError());
                *damaged = IsDamageError(query.lastError());
            } else {
                *version = query.value(0).toInt();
                query.finish();
                // A newer file is left alone without reading it all.
                if (*version > SchemaVersion) {
                    // Usable here only means readable; Open compares the version itself and
                    // refuses the file.
                    ok = true;
                } else if (!query.exec(QStringLiteral("PRAGMA integrity_check(1)")) || !query.next()) {
                    *why = SqlWhy(query.lastError());
                    *damaged = IsDamageError(query.lastError());
                } else if (const QString answer = query.value(0).toString(); answer != QStringLiteral("ok")) {
                    *why = answer;
                    *damaged = true;
                } else {
                    // An intact file answers with the single row "ok"; any other text describes
                    // the first problem found and becomes the reason shown.
                    ok = true;
                }
            }
            query.finish();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// Renames a damaged file so that the next open starts a new one while the old data stays on disk.
// Each way out is a failure, so no history is kept by this store until it is opened again.
bool HistoryStore::SetAside(const QString& why)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString aside = path_ + QStringLiteral(".damaged-") + stamp;
    const QString what = QStringLiteral("%1 is damaged (%2)").arg(path_, why);
    // The stamp is only exact to the second, so the name may be taken; the file is then left in
    // place rather than overwriting an earlier one. The database moves before its journal, so a
    // failed rename leaves the two together.
    if (QFileInfo::exists(aside) || !QFile::rename(path_, aside))
        return Fail(what, QStringLiteral("it could not be set aside and was left as it is"));
    // Its journal goes with it, under the name SQLite looks for beside the new name.
    for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        if (QFileInfo::exists(path_ + suffix))
            QFile::rename(path_ + suffix, aside + suffix);
    }
    return Fail(what, QStringLiteral("it was set aside as %1, and a new history starts the next time Vocarine "
                                     "starts")
                          .arg(QFileInfo(aside).fileName()));
}

// Runs one step and raises the file's version by one, both or neither. Index n of the list leads
// from version n to n + 1, so a change to the tables is a new entry at the end; files already past
// a step would not see an edit to it.
bool HistoryStore::MigrateStep(QSqlDatabase& db, int step, QString* error)
{
    static const std::vector<std::vector<const char*>> steps{
        // 0 -> 1: the tables. Paths, cells and syllables are kept once each
        // and referred to by number; a take's notes are one packed blob.
        {"CREATE TABLE files(id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE)",
         // A cell is shown with the file and number it was last sung as.
         "CREATE TABLE cells(id INTEGER PRIMARY KEY, fingerprint INTEGER NOT NULL UNIQUE, notes BLOB NOT NULL,"
         " last_file INTEGER REFERENCES files(id), last_number INTEGER)",
         "CREATE TABLE syllables(id INTEGER PRIMARY KEY, text TEXT NOT NULL UNIQUE)",
         "CREATE TABLE takes(id INTEGER PRIMARY KEY, sung_at INTEGER NOT NULL, started INTEGER NOT NULL,"
         " mode INTEGER NOT NULL, file INTEGER NOT NULL REFERENCES files(id),"
         " cell INTEGER NOT NULL REFERENCES cells(id), number INTEGER NOT NULL, key_offset INTEGER NOT NULL,"
         " ms_per_note INTEGER NOT NULL, summary TEXT NOT NULL, notes BLOB NOT NULL)"},
        // 1 -> 2: takes found by time, for the export in the order sung and
        // for the days asked for.
        {"CREATE INDEX takes_by_time ON takes(sung_at)"},
    };
    // The version comes from the file and could be negative or past the list.
    if (step < 0 || step >= static_cast<int>(steps.size())) {
        *error = QStringLiteral("no step from version %1").arg(step);
        return false;
    }
    QSqlQuery query(db);
    // IMMEDIATE takes the write lock at the start, so a busy file shows up here and not halfway
    // through the step.
    if (!query.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        *error = SqlWhy(query.lastError());
        return false;
    }
    for (const char* statement : steps[static_cast<std::size_t>(step)]) {
        if (!query.exec(QString::fromLatin1(statement))) {
            *error = SqlWhy(query.lastError());
            query.exec(QStringLiteral("ROLLBACK"));
            return false;
        }
    }
    // The version moves in the same transaction as the step it records.
    if (!query.exec(QStringLiteral("PRAGMA user_version = %1").arg(step + 1)) ||
        !query.exec(QStringLiteral("COMMIT"))) {
        *error = SqlWhy(query.lastError());
        query.exec(QStringLiteral("ROLLBACK"));
        return false;
    }
    return true;
}

// Each step commits by itself, so if the second fails after the first, the file stays at version 1
// and the next open goes on from there.
bool HistoryStore::Migrate(int from)
{
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    for (int step = from; step < SchemaVersion; ++step) {
        QString error;
        if (!MigrateStep(db, step, &error))
            return Fail(QStringLiteral("cannot bring %1 up to date").arg(path_), error);
    }
    return true;
}

// Compiles the statements once for the life of the store. SQLite checks table and column names
// while preparing, so this also finds a file whose version number is right but whose tables are
// not.
bool HistoryStore::Prepare()
{
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    const auto make = [&](std::optional<QSqlQuery>& query, const char* sql) {
        // A fresh query bound to this connection; a default one would belong to Qt's default
        // connection.
        query.emplace(db);
        return query->prepare(QString::fromLatin1(sql));
    };
    const bool ok = make(begin_, "BEGIN IMMEDIATE") && make(commit_, "COMMIT") && make(rollback_, "ROLLBACK") &&
                    make(selectFile_, "SELECT id FROM files WHERE path = ?") &&
                    make(insertFile_, "INSERT INTO files(path) VALUES(?)") &&
                    make(selectCell_, "SELECT id FROM cells WHERE fingerprint = ?") &&
                    make(insertCell_, "INSERT INTO cells(fingerprint, notes) VALUES(?, ?)") &&
                    make(nameCell_, "UPDATE cells SET last_file = ?, last_number = ? WHERE id = ?") &&
                    make(selectSyllable_, "SELECT id FROM syllables WHERE text = ?") &&
                    make(insertSyllable_, "INSERT INTO syllables(text) VALUES(?)") &&
                    make(insertTake_,
                         "INSERT INTO takes(sung_at, started, mode, file, cell, number, key_offset, ms_per_note,"
                         " summary, notes) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!ok)
        return Fail(QStringLiteral("cannot use %1").arg(path_), QStringLiteral("its tables are not as expected"));
    return true;
}

// Runs a prepared statement and, after a success only, tells the afterStatement hook its name. The
// hook is optional.
bool HistoryStore::Run(QSqlQuery& query, const char* name)
{
    if (!query.exec())
        return false;
    if (options_.afterStatement)
        options_.afterStatement(name);
    return true;
}

// Finds the id for a key or inserts a row for it, and must run inside the caller's transaction.
// Both statements run under the same name. An empty result means that one of the two failed, and
// its lastError says which.
std::optional<int64_t> HistoryStore::IdOf(QSqlQuery& select, QSqlQuery& insert, const QVariant& key,
                                          const QVariant& extra, const char* name)
{
    select.bindValue(0, key);
    if (!Run(select, name))
        return std::nullopt;
    if (select.next()) {
        const int64_t id = select.value(0).toLongLong();
        // Resets the statement so that it holds no open read when the transaction commits.
        select.finish();
        return id;
    }
    select.finish();
    insert.bindValue(0, key);
    // Only the cell insert has a second placeholder; files and syllables pass an invalid QVariant
    // and skip it.
    if (extra.isValid())
        insert.bindValue(1, extra);
    if (!Run(insert, name))
        return std::nullopt;
    return insert.lastInsertId().toLongLong();
}

// Drops what is remembered about ids and rows together, because the rows' index maps are keyed by
// the same ids. Readers holding rows keep theirs through the shared pointer.
void HistoryStore::ForgetIds()
{
    fileIds_.clear();
    syllableIds_.clear();
    cellIds_.clear();
    cellNames_.clear();
    // Read again when next asked for.
    rows_.reset();
    rowSyllables_.clear();
    rowCells_.clear();
}

// Stores one take completely or not at all: its file, cell and syllables are found or added, then
// the take itself, then the cell's latest name. An id comes from the cache if it is there,
// otherwise from IdOf.
bool HistoryStore::Write(const TakeRecord& take)
{
    if (!open_)
        return false;
    const auto fail = [&](QSqlQuery& query) {
        const QString why = SqlWhy(query.lastError());
        // If BEGIN itself failed there is no transaction to undo; the rollback then fails too, and
        // its result is not read.
        rollback_->exec();
        // Ids met inside the rolled-back transaction may not exist any more.
        ForgetIds();
        problem_ = QStringLiteral("cannot write to %1: %2").arg(path_, why);
        return false;
    };
    if (!Run(*begin_, "BEGIN"))
        return fail(*begin_);

    int64_t fileId = 0;
    if (auto found = fileIds_.find(take.cellFile); found != fileIds_.end()) {
        fileId = found->second;
    } else if (auto id = IdOf(*selectFile_, *insertFile_, QString::fromStdString(take.cellFile), {}, "file")) {
        fileId = *id;
    } else {
        // IdOf does not say which statement failed, so the one holding an error supplies the
        // message.
        return fail(selectFile_->lastError().isValid() ? *selectFile_ : *insertFile_);
    }

    int64_t cellId = 0;
    if (auto found = cellIds_.find(take.cellFingerprint); found != cellIds_.end()) {
        cellId = found->second;
    } else if (auto id = IdOf(*selectCell_, *insertCell_, QVariant::fromValue(static_cast<qint64>(take.cellFingerprint)),
                              PackCell(take.cellNotes), "cell")) {
        cellId = *id;
    } else {
        return fail(selectCell_->lastError().isValid() ? *selectCell_ : *insertCell_);
    }

    // One id for each note, in note order, as PackNotes expects. A new syllable sung twice is
    // inserted for the first note and found by the SELECT for the second, since the cache is
    // filled only after the commit.
    std::vector<int64_t> syllableIds;
    syllableIds.reserve(take.notes.size());
    for (const NoteRecord& note : take.notes) {
        if (auto found = syllableIds_.find(note.syllable); found != syllableIds_.end()) {
            syllableIds.push_back(found->second);
        } else if (auto id = IdOf(*selectSyllable_, *insertSyllable_, QString::fromStdString(note.syllable), {},
                                  "syllable")) {
            syllableIds.push_back(*id);
        } else {
            return fail(selectSyllable_->lastError().isValid() ? *selectSyllable_ : *insertSyllable_);
        }
    }

    QSqlQuery& insert = *insertTake_;
    // Positions follow the column list of the INSERT in Prepare, so the two must change together.
    insert.bindValue(0, QVariant::fromValue(static_cast<qint64>(take.sungAtMs)));
    insert.bindValue(1, static_cast<int>(take.start));
    insert.bindValue(2, static_cast<int>(take.mode));
    insert.bindValue(3, QVariant::fromValue(static_cast<qint64>(fileId)));
    insert.bindValue(4, QVariant::fromValue(static_cast<qint64>(cellId)));
    insert.bindValue(5, take.cellNumber);
    insert.bindValue(6, take.keyOffset);
    insert.bindValue(7, take.msPerNote);
    insert.bindValue(8, QString::fromStdString(take.summary));
    insert.bindValue(9, PackNotes(take, syllableIds));
    if (!Run(insert, "insert take"))
        return fail(insert);
    const std::pair<int64_t, int32_t> name{fileId, take.cellNumber};
    const auto named = cellNames_.find(cellId);
    // The UPDATE is skipped while a cell keeps the file and number last written for it. The first
    // take of a cell after opening has no entry here, so it writes the name even when it is
    // unchanged.
    if (named == cellNames_.end() || named->second != name) {
        nameCell_->bindValue(0, QVariant::fromValue(static_cast<qint64>(fileId)));
        nameCell_->bindValue(1, take.cellNumber);
        nameCell_->bindValue(2, QVariant::fromValue(static_cast<qint64>(cellId)));
        if (!Run(*nameCell_, "name cell"))
            return fail(*nameCell_);
    }
    if (!Run(*commit_, "COMMIT"))
        return fail(*commit_);

    // Known from now on, since the transaction that made them is committed.
    fileIds_[take.cellFile] = fileId;
    cellIds_[take.cellFingerprint] = cellId;
    cellNames_[cellId] = name;
    for (std::size_t i = 0; i < take.notes.size(); ++i)
        syllableIds_[take.notes[i].syllable] = syllableIds[i];
    // Only now, so that the cached rows never show a take that was rolled back.
    AddToRows(take, cellId, syllableIds);
    return true;
}

// Reads the whole history into flat arrays. Database ids may have gaps, so syllables and cells are
// renumbered by position: ids 3 and 7 become indexes 0 and 1. The maps stay in rowSyllables_ and
// rowCells_, where AddToRows continues the numbering.
std::optional<HistoryRows> HistoryStore::ReadRows()
{
    if (!open_)
        return std::nullopt;
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    HistoryRows rows;
    QSqlQuery query(db);
    query.setForwardOnly(true);

    std::unordered_map<int64_t, uint16_t>& syllables = rowSyllables_;
    std::unordered_map<int64_t, int32_t>& cells = rowCells_;
    syllables.clear();
    cells.clear();
    if (!query.exec(QStringLiteral("SELECT id, text FROM syllables ORDER BY id")))
        return std::nullopt;
    while (query.next()) {
        syllables.emplace(query.value(0).toLongLong(), static_cast<uint16_t>(rows.syllables.size()));
        rows.syllables.push_back(query.value(1).toString().toStdString());
    }
    // Each cell named by the file and number of its latest take.
    if (!query.exec(QStringLiteral("SELECT cells.id, files.path, cells.last_number FROM cells"
                                   " LEFT JOIN files ON files.id = cells.last_file ORDER BY cells.id")))
        return std::nullopt;
    // Ordered by id and pushed in step with the map, so each index matches its place in
    // rows.cells.
    while (query.next()) {
        cells.emplace(query.value(0).toLongLong(), static_cast<int32_t>(rows.cells.size()));
        rows.cells.push_back({query.value(1).toString().toStdString(), query.value(2).toInt()});
    }

    if (!query.exec(QStringLiteral("SELECT max(id) FROM takes")) || !query.next())
        return std::nullopt;
    // The highest id comes straight from the primary key, without counting the table, and serves
    // as an upper estimate. An empty table gives null, which reads as 0.
    rows.takes.reserve(static_cast<std::size_t>(query.value(0).toLongLong()));
    rows.notes.reserve(rows.takes.capacity() * 6);
    // Only what the sums need, each value read costs.
    if (!query.exec(QStringLiteral("SELECT sung_at, cell, notes FROM takes ORDER BY id")))
        return std::nullopt;
    while (query.next()) {
        TakeRow take;
        take.sungAtMs = query.value(0).toLongLong();
        take.day = LocalDay(take.sungAtMs);
        // A take whose cell is not in the table still needs a valid index, so it gets a new entry
        // with an empty name.
        auto [cell, added] = cells.try_emplace(query.value(1).toLongLong(), static_cast<int32_t>(rows.cells.size()));
        if (added)
            rows.cells.emplace_back();
        take.cell = cell->second;
        // A take owns the stretch of rows.notes from firstNote on: starting at 10 with 14 notes
        // afterwards gives a noteCount of 4.
        take.firstNote = static_cast<uint32_t>(rows.notes.size());
        const bool whole = UnpackNotes(query.value(2).toByteArray(), [&](const PackedNote& packed) {
            NoteRow note;
            auto syllable = syllables.find(packed.syllableId);
            // The highest index stands for a syllable that the table does not hold.
            note.syllable = syllable != syllables.end() ? syllable->second : std::numeric_limits<uint16_t>::max();
            note.writtenKey = packed.key;
            note.verdict = packed.verdict;
            note.hasCents = packed.hasCents;
            note.cents = static_cast<float>(packed.cents);
            rows.notes.push_back(note);
        });
        if (!whole) {
            // Takes back the notes delivered before the blob turned out bad, so that the next take
            // starts where this one did. The take itself is left out.
            rows.notes.resize(take.firstNote);
            continue;
        }
        take.noteCount = static_cast<uint32_t>(rows.notes.size()) - take.firstNote;
        rows.takes.push_back(take);
    }
    // next() returns false both at the end and on an error; without this check a broken read would
    // pass for a short history.
    if (query.lastError().isValid())
        return std::nullopt;
    return rows;
}

// Reads the file on the first call and hands out the same rows afterwards. A failed read returns
// null and caches nothing, so the next call tries again.
std::shared_ptr<const HistoryRows> HistoryStore::Rows()
{
    if (!rows_) {
        if (auto read = ReadRows())
            rows_ = std::make_shared<HistoryRows>(std::move(*read));
    }
    return rows_;
}

// Appends a committed take to the cached rows so that they match what ReadRows would give, without
// reading the file again. Takes are read in id order, which is the order written, so appending
// fits.
void HistoryStore::AddToRows(const TakeRecord& take, int64_t cellId, const std::vector<int64_t>& syllableIds)
{
    // Nobody has asked for rows yet, or they were dropped; the next Rows reads this take from the
    // file.
    if (!rows_)
        return;
    // Rows handed out stay as they were: a reader still holding them gets a copy written to.
    if (rows_.use_count() > 1)
        rows_ = std::make_shared<HistoryRows>(*rows_);
    HistoryRows& rows = *rows_;
    TakeRow row;
    row.sungAtMs = take.sungAtMs;
    row.day = LocalDay(take.sungAtMs);
    // A new cell takes the next free index, and the empty entry added for it is filled just below.
    auto [cell, added] = rowCells_.try_emplace(cellId, static_cast<int32_t>(rows.cells.size()));
    if (added)
        rows.cells.emplace_back();
    row.cell = cell->second;
    // Overwritten for known cells too, as the file names a cell after its latest take.
    rows.cells[static_cast<std::size_t>(row.cell)] = {take.cellFile, take.cellNumber};
    row.firstNote = static_cast<uint32_t>(rows.notes.size());
    for (std::size_t i = 0; i < take.notes.size(); ++i) {
        const NoteRecord& written = take.notes[i];
        // A syllable new to the history gets the next index; repeats in the same take find that
        // entry.
        auto [syllable, isNew] = rowSyllables_.try_emplace(syllableIds[i], static_cast<uint16_t>(rows.syllables.size()));
        if (isNew)
            rows.syllables.push_back(written.syllable);
        NoteRow note;
        note.syllable = syllable->second;
        note.writtenKey = static_cast<uint8_t>(std::clamp(written.writtenKey, 0, 127));
        note.verdict = written.verdict;
        // The same test, limits and rounding as in PackNotes: 12.34 cents give 12.3 here and after
        // a reading from the file.
        note.hasCents = written.cents && std::isfinite(*written.cents);
        // As the file keeps it, to a tenth of a cent.
        note.cents = note.hasCents ? static_cast<float>(std::round(std::clamp(*written.cents, -3276.7, 3276.7) * 10.0) / 10.0)
                                   : 0.0f;
        rows.notes.push_back(note);
    }
    row.noteCount = static_cast<uint32_t>(take.notes.size());
    rows.takes.push_back(row);
}

// Gives 0 for an empty history, a closed store and a failed query alike.
int64_t HistoryStore::TakeCount()
{
    if (!open_)
        return 0;
    QSqlQuery query(QSqlDatabase::database(connection_, false));
    if (!query.exec(QStringLiteral("SELECT count(*) FROM takes")) || !query.next())
        return 0;
    return query.value(0).toLongLong();
}

// Writes one CSV line per note, with the take's own columns repeated on each; a take without notes
// gives no line. `error` must point to a string, while rowsWritten may be null and counts notes,
// not takes.
bool HistoryStore::ExportCsv(const QString& csvPath, QString* error, int64_t* rowsWritten)
{
    const auto failed = [&](const QString& why) {
        *error = QStringLiteral("%1 was not written: %2").arg(csvPath, why);
        return false;
    };
    if (!open_)
        return failed(problem_.isEmpty() ? QStringLiteral("the history is not open") : problem_);
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QSqlQuery query(db);
    query.setForwardOnly(true);
    std::unordered_map<int64_t, std::string> syllables;
    if (!query.exec(QStringLiteral("SELECT id, text FROM syllables")))
        return failed(SqlWhy(query.lastError()));
    while (query.next())
        syllables.emplace(query.value(0).toLongLong(), CsvField(query.value(1).toString().toStdString()));

    // QSaveFile writes to a temporary file and replaces csvPath only in commit(), so each failed
    // return before that leaves an existing file as it was.
    QSaveFile file(csvPath);
    if (!file.open(QIODevice::WriteOnly))
        return failed(file.errorString());
    // One transaction, so the rows are of one moment even while takes are written.
    if (!query.exec(QStringLiteral("BEGIN")))
        return failed(SqlWhy(query.lastError()));
    // A second query, because `query` is needed again for the COMMIT.
    QSqlQuery takes(db);
    takes.setForwardOnly(true);
    const bool selected = takes.exec(QStringLiteral(
        "SELECT takes.id, sung_at, started, mode, files.path, number, key_offset, ms_per_note, summary, takes.notes"
        " FROM takes JOIN files ON files.id = takes.file ORDER BY sung_at, takes.id"));
    int64_t written = 0;
    std::string out =
        "take,sung_at_utc,started,mode,cell_file,cell,key,ms_per_note,note,syllable,written_key,verdict,cents,"
        "summary\r\n";
    bool wrote = selected;
    while (wrote && takes.next()) {
        const std::string sungAt = QDateTime::fromMSecsSinceEpoch(takes.value(1).toLongLong(), Qt::UTC)
                                       .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"))
                                       .toStdString();
        // The columns that are the same for all notes of a take are built once.
        const std::string head =
            std::to_string(takes.value(0).toLongLong()) + ',' + sungAt + ',' +
            TakeStartName(static_cast<TakeStart>(takes.value(2).toInt())) + ',' +
            TakeModeName(static_cast<TakeMode>(takes.value(3).toInt())) + ',' +
            CsvField(takes.value(4).toString().toStdString()) + ',' + std::to_string(takes.value(5).toInt()) + ',' +
            CsvField(KeyItemText(KeyToItem(takes.value(6).toInt()))) + ',' + std::to_string(takes.value(7).toInt()) +
            ',';
        const std::string summary = CsvField(takes.value(8).toString().toStdString());
        int position = 0;
        UnpackNotes(takes.value(9).toByteArray(), [&](const PackedNote& note) {
            out += head;
            out += std::to_string(++position);
            out += ',';
            if (auto syllable = syllables.find(note.syllableId); syllable != syllables.end())
                out += syllable->second;
            out += ',';
            out += std::to_string(note.key);
            out += ',';
            out += VerdictName(note.verdict);
            out += ',';
            // Notes without cents leave the column empty, so they cannot be read as a measured
            // 0.0. QString::number writes a decimal point in any locale.
            if (note.hasCents)
                out += QString::number(note.cents, 'f', 1).toStdString();
            out += ',';
            out += summary;
            out += "\r\n";
            ++written;
        });
        // Checked after each take: once the buffer passes 1 MiB (1048576 bytes) it is written out,
        // which keeps memory bounded for a long history. A short write clears `wrote` and ends the
        // loop.
        if (out.size() > (1 << 20)) {
            wrote = file.write(out.data(), static_cast<qint64>(out.size())) == static_cast<qint64>(out.size());
            out.clear();
        }
    }
    // Taken before finish() ends the query that the error belongs to.
    const QString readError = takes.lastError().isValid() ? SqlWhy(takes.lastError()) : QString();
    takes.finish();
    // The transaction is closed on failures as well, or the next BEGIN on this connection would be
    // refused.
    query.exec(QStringLiteral("COMMIT"));
    if (!selected || !readError.isEmpty())
        return failed(readError.isEmpty() ? SqlWhy(takes.lastError()) : readError);
    // The rest of the buffer; for an empty history this is the header line alone.
    if (wrote)
        wrote = file.write(out.data(), static_cast<qint64>(out.size())) == static_cast<qint64>(out.size());
    if (!wrote || !file.commit())
        return failed(file.errorString());
    if (rowsWritten)
        *rowsWritten = written;
    return true;
}

// Deletes all takes and the tables they refer to in one transaction, so a failure leaves the
// history whole. The tables themselves and the version stay, and the store remains open for new
// takes.
bool HistoryStore::Forget()
{
    if (!open_)
        return false;
    QSqlQuery query(QSqlDatabase::database(connection_, false));
    // The message is built before the ROLLBACK, which runs on the same query and replaces its
    // error.
    const auto fail = [&] {
        problem_ = QStringLiteral("cannot forget the history in %1: %2").arg(path_, SqlWhy(query.lastError()));
        query.exec(QStringLiteral("ROLLBACK"));
        ForgetIds();
        return false;
    };
    if (!query.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return fail();
    // Takes refer to cells and files, and cells refer to files, so the referring rows go first.
    for (const char* table : {"takes", "cells", "files", "syllables"}) {
        if (!query.exec(QStringLiteral("DELETE FROM %1").arg(QLatin1String(table))))
            return fail();
    }
    if (!query.exec(QStringLiteral("COMMIT")))
        return fail();
    // The remembered ids no longer exist; a later Write using them would store a take that points
    // at missing rows.
    ForgetIds();
    // The deleted rows leave the file and its journal.
    query.exec(QStringLiteral("VACUUM"));
    // In WAL mode the rewritten pages pass through the journal, so it is emptied after the VACUUM.
    // Neither result is read, as the deletion is already committed.
    query.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    return true;
}

}  // namespace vocarine
