/*
 * Runs the practice history on a thread of its own and hands results back to the owner's thread.
 * Requests become closures that Post queues on worker_, where one HistoryStore serves them in the
 * order asked; Answer, or a queued call on this object, carries the outcome back. state_,
 * problem_, beforeOpen_ and the saved setting belong to the owner's thread, store_ to the
 * worker's. Takes recorded before Open wait in beforeOpen_. A failed open or a failed take write
 * moves state_ to Unavailable, and nothing moves it on from there.
 */
#include "history/History.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include "history/HistoryStore.h"

namespace vocarine {

namespace {

const QString KeepKey = QStringLiteral("history/keep");

std::unique_ptr<QSettings> OpenSettings(const QString& path)
{
    if (path.isEmpty())
        return std::make_unique<QSettings>(QStringLiteral("vocarine"), QStringLiteral("vocarine"));
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

}  // namespace

History::History(QObject* parent)
    : History(StandardDatabasePath(), QString(), parent)
{
}

History::History(QString databasePath, QString settingsPath, QObject* parent)
    : QObject(parent), databasePath_(std::move(databasePath)), settingsPath_(std::move(settingsPath))
{
    thread_.setObjectName(QStringLiteral("history"));
    // No parent is given, because Qt refuses to move an object with a parent to another thread.
    worker_ = new QObject;
    worker_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
}

History::~History()
{
    if (thread_.isRunning()) {
        // Behind every take handed over: they are written before the thread ends.
        Post([this] {
            // The store goes on the thread that opened it, as a QSqlDatabase connection may be
            // used only there; quitting in the same closure keeps this the last work done.
            store_.reset();
            thread_.quit();
        });
        // The queued closures use this object's members, so these must outlive the thread.
        thread_.wait();
    } else {
        // A thread that was never started emits no finished signal, so the deleteLater connection
        // would not run.
        delete worker_;
    }
}

QString History::StandardDatabasePath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty())
        folder = QDir::homePath() + QStringLiteral("/.local/share/vocarine");
    return folder + QStringLiteral("/history.sqlite");
}

void History::Post(std::function<void()> work)
{
    QMetaObject::invokeMethod(worker_, std::move(work), Qt::QueuedConnection);
}

// Brings one result to `done` through the event queue, even when called on the owner's thread, so
// a request returns before its answer arrives. With this object as context, Qt drops the call if
// the history is destroyed first.
template <typename Result>
void History::Answer(QPointer<QObject> guard, std::function<void(Result)> done, Result result)
{
    // May run on the history's thread; the guard was made on this object's
    // thread and is only looked at there.
    QMetaObject::invokeMethod(
        this,
        [guard, done = std::move(done), result = std::move(result)]() mutable {
            if (guard)
                done(std::move(result));
        },
        Qt::QueuedConnection);
}

void History::LoadSettings() const
{
    if (settingsLoaded_)
        return;
    settingsLoaded_ = true;
    keep_ = OpenSettings(settingsPath_)->value(KeepKey, true).toBool();
}

bool History::KeepHistory() const
{
    LoadSettings();
    return keep_;
}

void History::SetKeepHistory(bool keep)
{
    // Marked as loaded so that a later LoadSettings does not read over the value just set.
    settingsLoaded_ = true;
    keep_ = keep;
    OpenSettings(settingsPath_)->setValue(KeepKey, keep);
}

void History::ReportUnavailable(const QString& problem)
{
    // The first problem is the one kept, and the signal goes out once even if several closures
    // report failures.
    if (state_ == State::Unavailable)
        return;
    state_ = State::Unavailable;
    problem_ = QStringLiteral("History unavailable: ") + problem;
    beforeOpen_.clear();
    emit Unavailable(problem_);
}

void History::Open()
{
    if (state_ != State::NotOpen)
        return;
    state_ = State::Opening;
    LoadSettings();
    thread_.start(QThread::LowPriority);
    const QString path = databasePath_;
    // store_ is set only when the open succeeded, so later closures take a null store_ to mean
    // that there is no usable file. The outcome travels back as copied values, since the owner's
    // thread must not look into the store.
    Post([this, path] {
        auto store = std::make_unique<HistoryStore>(path);
        const bool opened = store->Open();
        const QString problem = store->Problem();
        if (opened)
            store_ = std::move(store);
        QMetaObject::invokeMethod(
            this,
            [this, opened, problem] {
                if (!opened) {
                    ReportUnavailable(problem);
                    return;
                }
                state_ = State::Open;
                emit Opened();
            },
            Qt::QueuedConnection);
        // The rows are read now, so the Progress window finds them ready.
        if (store_)
            store_->Rows();
    });
    // Takes handed over before the file was asked for follow it.
    std::vector<TakeRecord> waiting = std::move(beforeOpen_);
    beforeOpen_.clear();
    // state_ is Opening by now, so Record posts these takes behind the opening closure instead of
    // putting them back into beforeOpen_.
    for (const TakeRecord& take : waiting)
        Record(take);
}

void History::Record(const TakeRecord& take)
{
    if (state_ == State::Unavailable || !KeepHistory())
        return;
    if (state_ == State::NotOpen) {
        beforeOpen_.push_back(take);
        return;
    }
    Post([this, take] {
        // Takes queued behind a failed open or a failed write end here, before the owner's thread
        // has heard of the failure.
        if (!store_)
            return;
        if (store_->Write(take)) {
            QMetaObject::invokeMethod(this, [this] { emit Changed(); }, Qt::QueuedConnection);
            return;
        }
        // One failed write says the file cannot be trusted with the next take either.
        const QString problem = store_->Problem();
        store_.reset();
        QMetaObject::invokeMethod(this, [this, problem] { ReportUnavailable(problem); }, Qt::QueuedConnection);
    });
}

void History::ReadRows(QObject* context, RowsDone done)
{
    const QPointer<QObject> guard(context);
    if (state_ == State::NotOpen || state_ == State::Unavailable) {
        Answer<std::shared_ptr<const HistoryRows>>(guard, std::move(done), nullptr);
        return;
    }
    Post([this, guard, done = std::move(done)]() mutable {
        std::shared_ptr<const HistoryRows> rows;
        if (store_)
            rows = store_->Rows();
        Answer<std::shared_ptr<const HistoryRows>>(guard, std::move(done), std::move(rows));
    });
}

void History::ExportCsv(const QString& csvPath, QObject* context, Done done)
{
    const QPointer<QObject> guard(context);
    // Answer carries a single value, so the flag and the message travel as a pair and are split
    // again just before `done` is called.
    const auto answer = [this, guard](Done done, bool ok, QString message) {
        Answer<std::pair<bool, QString>>(
            guard, [done = std::move(done)](std::pair<bool, QString> result) { done(result.first, result.second); },
            {ok, std::move(message)});
    };
    // Opening is accepted as well: the export is queued behind the open and finds out there
    // whether store_ exists.
    if (state_ != State::Open && state_ != State::Opening) {
        answer(std::move(done), false,
               QStringLiteral("%1 was not written: %2")
                   .arg(csvPath, problem_.isEmpty() ? QStringLiteral("the history is not open") : problem_));
        return;
    }
    Post([this, csvPath, answer, done = std::move(done)]() mutable {
        if (!store_) {
            answer(std::move(done), false, QStringLiteral("%1 was not written: the history is not open").arg(csvPath));
            return;
        }
        QString error;
        int64_t notes = 0;
        if (!store_->ExportCsv(csvPath, &error, &notes)) {
            answer(std::move(done), false, error);
            return;
        }
        answer(std::move(done), true,
               QStringLiteral("%1 note%2 written to %3").arg(notes).arg(notes == 1 ? "" : "s").arg(csvPath));
    });
}

void History::Forget(QObject* context, Done done)
{
    const QPointer<QObject> guard(context);
    if (state_ != State::Open && state_ != State::Opening) {
        Answer<std::pair<bool, QString>>(
            guard, [done = std::move(done)](std::pair<bool, QString> r) { done(r.first, r.second); },
            {false, problem_});
        return;
    }
    Post([this, guard, done = std::move(done)]() mutable {
        const bool ok = store_ && store_->Forget();
        const QString message = ok ? QStringLiteral("History forgotten")
                                   : (store_ ? store_->Problem() : QStringLiteral("the history is not open"));
        // Queued before the answer, so listeners hear Changed before `done` runs.
        if (ok)
            QMetaObject::invokeMethod(this, [this] { emit Changed(); }, Qt::QueuedConnection);
        Answer<std::pair<bool, QString>>(
            guard, [done = std::move(done)](std::pair<bool, QString> r) { done(r.first, r.second); },
            {ok, message});
    });
}

void History::AfterPending(QObject* context, std::function<void()> done)
{
    const QPointer<QObject> guard(context);
    const auto call = [done = std::move(done)](bool) { done(); };
    // Without a running thread nothing can be pending, yet the answer is still queued. The bool
    // exists only because Answer needs a result to carry.
    if (!thread_.isRunning()) {
        Answer<bool>(guard, call, true);
        return;
    }
    Post([this, guard, call] { Answer<bool>(guard, call, true); });
}

}  // namespace vocarine
