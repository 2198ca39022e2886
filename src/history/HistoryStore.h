// The history's database: one SQLite file through Qt SQL. A store is used on
// one thread only (the thread that opens it), as Qt's connections require;
// History runs one on a thread of its own.
#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "history/HistorySums.h"
#include "history/TakeRecord.h"

namespace vocarine {

struct StoreOptions {
    // Each take reaches the disk before its write returns (synchronous FULL);
    // off only to fill a database quickly for a benchmark.
    bool durable = true;
    // Called after each statement of a take's write with the statement's
    // name ("BEGIN", "insert take", "COMMIT", ...): tests stop a writer there.
    std::function<void(const char*)> afterStatement;
};

class HistoryStore {
public:
    // The schema this program writes; a file with a higher user_version is
    // from a newer Vocarine and is left alone.
    static constexpr int SchemaVersion = 2;

    explicit HistoryStore(QString path, StoreOptions options = {});
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // Opens the file, or makes it with its folder. False when the history
    // cannot be used; Problem() then says why, in words for the status line.
    // A damaged file is set aside under a dated name first; no other file is
    // ever written when this fails.
    bool Open();
    bool IsOpen() const { return open_; }
    const QString& Problem() const { return problem_; }
    const QString& Path() const { return path_; }

    // Writes one take in one transaction; false (and Problem()) if it failed,
    // in which case nothing of the take is kept.
    bool Write(const TakeRecord& take);

    // Every take, oldest first, for the sums, read from the file.
    std::optional<HistoryRows> ReadRows();
    // The same, read once and then kept up to date by Write and Forget; null
    // when the file cannot be read. The rows handed out never change.
    std::shared_ptr<const HistoryRows> Rows();
    int64_t TakeCount();

    // Every graded note as a CSV row, with a header, written whole or not at
    // all. False with `error` naming the file and the reason.
    bool ExportCsv(const QString& csvPath, QString* error, int64_t* rowsWritten = nullptr);

    // Deletes every take and what only takes referred to; the file is
    // compacted so nothing forgotten stays readable in it.
    bool Forget();

    // Each step brings a file from version `step` to `step + 1`; exposed so
    // tests can make a file of an older version.
    static bool MigrateStep(QSqlDatabase& db, int step, QString* error);

private:
    bool Fail(const QString& what, const QString& why);
    bool Inspect(bool* damaged, QString* why, int* version);
    bool SetAside(const QString& why);
    bool Migrate(int from);
    bool Prepare();
    bool Run(QSqlQuery& query, const char* name);
    std::optional<int64_t> IdOf(QSqlQuery& select, QSqlQuery& insert, const QVariant& key,
                                const QVariant& extra, const char* name);
    void ForgetIds();
    void AddToRows(const TakeRecord& take, int64_t cellId, const std::vector<int64_t>& syllableIds);

    QString path_;
    StoreOptions options_;
    QString connection_;
    bool open_ = false;
    QString problem_;

    std::optional<QSqlQuery> begin_, commit_, rollback_, selectFile_, insertFile_, selectCell_, insertCell_, nameCell_,
        selectSyllable_, insertSyllable_, insertTake_;
    // Ids already in the file, so a take of a known cell costs one insert.
    std::unordered_map<std::string, int64_t> fileIds_, syllableIds_;
    std::unordered_map<uint64_t, int64_t> cellIds_;
    std::unordered_map<int64_t, std::pair<int64_t, int32_t>> cellNames_;  // cell id: file id, number
    // The rows as last read and written, with the places of the file's
    // syllable and cell ids in them.
    std::shared_ptr<HistoryRows> rows_;
    std::unordered_map<int64_t, uint16_t> rowSyllables_;
    std::unordered_map<int64_t, int32_t> rowCells_;
};

// Field of a CSV row: quoted (inner quotes doubled) when it holds a comma, a
// quote or a line break, or starts or ends with a space.
std::string CsvField(const std::string& text);

// The local calendar day of a UTC time, in days since 1970-01-01.
int32_t LocalDay(int64_t utcMs);

}  // namespace vocarine
