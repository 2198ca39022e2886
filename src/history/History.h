// The practice history as the main window owns it: the database lives on a
// thread of its own, so recording a take never waits for the disk, and every
// answer comes back on the owner's thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <functional>
#include <memory>
#include <vector>

#include "history/HistorySums.h"
#include "history/TakeRecord.h"

namespace vocarine {

class HistoryStore;

class History : public QObject {
    Q_OBJECT
public:
    enum class State { NotOpen, Opening, Open, Unavailable };

    // The file in the user's data folder and the user's settings.
    explicit History(QObject* parent = nullptr);
    // Another file and settings file (tests, benchmarks); an empty settings
    // path means the user's settings.
    History(QString databasePath, QString settingsPath, QObject* parent = nullptr);
    // Waits for the takes handed over so far to be written.
    ~History() override;

    // ~/.local/share/vocarine/history.sqlite, or wherever the desktop keeps application data.
    static QString StandardDatabasePath();

    // Opens the file on the history's thread; call once the main window is on the screen.
    void Open();

    // Keeps a graded take, unless "Keep history" is off or the history is
    // unavailable. Returns at once; the take is written on the history's thread.
    void Record(const TakeRecord& take);

    // The one saved setting, on unless the user turned it off.
    bool KeepHistory() const;
    void SetKeepHistory(bool keep);

    State CurrentState() const { return state_; }
    // "History unavailable: …" once the history could not be used, else empty.
    QString Problem() const { return problem_; }
    QString DatabasePath() const { return databasePath_; }

    using RowsDone = std::function<void(std::shared_ptr<const HistoryRows>)>;
    using Done = std::function<void(bool ok, QString message)>;

    // Every take, after the takes handed over so far are written; `done` runs
    // on this object's thread unless `context` is gone by then. Rows are null
    // when the history is unavailable.
    void ReadRows(QObject* context, RowsDone done);
    // The whole history as CSV into `csvPath`; the message names the file and
    // says how many notes, or why it failed.
    void ExportCsv(const QString& csvPath, QObject* context, Done done);
    // Deletes every take.
    void Forget(QObject* context, Done done);
    // Runs `done` once everything asked before is done.
    void AfterPending(QObject* context, std::function<void()> done);

signals:
    // The history cannot be used, with the status line's text; said once.
    void Unavailable(const QString& message);
    void Opened();
    // A take was written or the history forgotten: what is shown may be old.
    void Changed();

private:
    void Post(std::function<void()> work);
    template <typename Result>
    void Answer(QPointer<QObject> guard, std::function<void(Result)> done, Result result);
    void ReportUnavailable(const QString& problem);
    void LoadSettings() const;

    QString databasePath_;
    QString settingsPath_;
    State state_ = State::NotOpen;
    QString problem_;
    mutable bool settingsLoaded_ = false;
    mutable bool keep_ = true;
    std::vector<TakeRecord> beforeOpen_;

    QThread thread_;
    QObject* worker_ = nullptr;             // lives on thread_
    std::unique_ptr<HistoryStore> store_;   // made, used and deleted on thread_ only
};

}  // namespace vocarine
