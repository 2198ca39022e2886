/*
 * Shows the kept singing history as four charts and offers to export or forget it. The charts and
 * controls are built once, and later only their data, ranges and texts change. Showing the window,
 * or a signal from the history while it is visible, leads to Refresh, which asks the history for
 * its rows; ShowRows stores them in rows_, and Draw tallies them for the chosen span and fills the
 * charts or puts a message in their place. Choosing another span draws again from the rows already
 * held. Export and forget are carried out by the history and end in the Finished signal.
 */
#include "ui/ProgressWindow.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QLineSeries>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QValueAxis>
#include <QDateTimeAxis>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "history/HistoryStore.h"
#include "ui/Application.h"

namespace {

using namespace vocarine;

// Returns a reference to one static function, so the setter and the click handler share it across
// all windows of the process. While it is empty, the real message box asks.
std::function<bool(const QString&)>& QuestionHook()
{
    static std::function<bool(const QString&)> hook;
    return hook;
}

// The same arrangement for the export's file name: while this is empty, the real save dialog is
// shown.
std::function<QString()>& SaveNameHook()
{
    static std::function<QString()> hook;
    return hook;
}

// Half of this is added on either side of a noon to frame whole days on the time axis.
constexpr int64_t DayMs = 24 * 60 * 60 * 1000;
constexpr int MostMissedShown = 10;
// Counts characters, the ellipsis included: a name of 25 keeps its first 8 and its last 9, which
// with the ellipsis makes 18.
constexpr int MaxShownFileName = 18;

// Noon of a local day, in ms since 1970, where the day's point is drawn.
qreal DayNoonMs(int32_t day)
{
    // Days are counted from 1 January 1970 as day 0, so day 31 gives noon of 1 February 1970. The
    // time is local, matching the local days the takes are filed under.
    const QDate date = QDate(1970, 1, 1).addDays(day);
    return static_cast<qreal>(QDateTime(date, QTime(12, 0)).toMSecsSinceEpoch());
}

// The view takes ownership of the chart, and the parent owns the view, so neither is deleted by
// hand. Without animation, new data stands in its final place at once.
QChartView* MakeView(QChart* chart, QWidget* parent)
{
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->setMargins(QMargins(4, 4, 4, 4));
    auto* view = new QChartView(chart, parent);
    view->setRenderHint(QPainter::Antialiasing);
    view->setMinimumSize(360, 240);
    return view;
}

// A round upper end for a count axis.
qreal NiceTop(qreal value)
{
    // The floor keeps an axis from collapsing when nothing was counted, and keeps zero away from
    // the logarithm below.
    if (value <= 5)
        return 5;
    // The step is the power of ten at or below the value: 37 has step 10 and ends at 40, 120 has
    // step 100 and ends at 200, and 100 stays 100.
    const qreal step = std::pow(10.0, std::floor(std::log10(value)));
    return std::ceil(value / step) * step;
}

}  // namespace

TProgressWindow::TProgressWindow(History& history, QWidget* parent)
    : QWidget(parent, Qt::Window), history_(history)
{
    setObjectName(QStringLiteral("ProgressWindow"));
    setWindowTitle(QStringLiteral("Progress"));
    resize(980, 700);
    // The charts come first because CreateControls puts their views into the grid.
    CreateCharts();
    CreateControls();
    // A hidden window does not read at every change; showEvent catches up when it is next shown.
    connect(&history_, &History::Changed, this, [this] {
        if (isVisible())
            Refresh();
    });
    connect(&history_, &History::Opened, this, [this] {
        if (isVisible())
            Refresh();
    });
    // Unlike the two above, this one acts on a hidden window too: the rows are dropped at once, so
    // no later drawing can show a history that is no longer there.
    connect(&history_, &History::Unavailable, this, [this] {
        rows_.reset();
        Draw();
    });
}

TProgressWindow::~TProgressWindow() = default;

// Passing an empty function brings the real question box back.
void TProgressWindow::SetQuestionForTesting(std::function<bool(const QString&)> answer)
{
    QuestionHook() = std::move(answer);
}

void TProgressWindow::SetSaveNameForTesting(std::function<QString()> answer)
{
    SaveNameHook() = std::move(answer);
}

// Series and axes must be added to their chart before they are attached to one another, so each
// block below keeps that order. The members filled in here are the ones the Draw methods later
// give data to.
void TProgressWindow::CreateCharts()
{
    // Notes in tune per day, with the number of notes graded that day.
    auto* days = new QChart;
    days->setTitle(QStringLiteral("Notes in tune per day"));
    DayPercent = new QLineSeries(days);
    DayPercent->setName(QStringLiteral("in tune (%)"));
    DayPercent->setPointsVisible(true);
    DayNotes = new QLineSeries(days);
    DayNotes->setName(QStringLiteral("notes sung"));
    DayNotes->setPen(QPen(QColor(128, 128, 128), 1, Qt::DashLine));
    days->addSeries(DayPercent);
    days->addSeries(DayNotes);
    dayAxis_ = new QDateTimeAxis(days);
    dayAxis_->setFormat(QStringLiteral("d MMM"));
    dayAxis_->setTickCount(6);
    percentAxis_ = new QValueAxis(days);
    percentAxis_->setRange(0, 100);
    percentAxis_->setLabelFormat(QStringLiteral("%d%%"));
    notesAxis_ = new QValueAxis(days);
    notesAxis_->setLabelFormat(QStringLiteral("%d"));
    days->addAxis(dayAxis_, Qt::AlignBottom);
    days->addAxis(percentAxis_, Qt::AlignLeft);
    days->addAxis(notesAxis_, Qt::AlignRight);
    // Both lines share the time axis but have their own vertical one, since a percentage and a
    // count of notes have unrelated scales.
    DayPercent->attachAxis(dayAxis_);
    DayPercent->attachAxis(percentAxis_);
    DayNotes->attachAxis(dayAxis_);
    DayNotes->attachAxis(notesAxis_);
    DayChart = MakeView(days, this);
    DayChart->setObjectName(QStringLiteral("DayChart"));

    // Per syllable: how flat or sharp (bars) and how often in tune (line).
    auto* syllables = new QChart;
    syllables->setTitle(QStringLiteral("Per syllable: mean cents (below 0 is flat) and notes in tune"));
    auto* centsSeries = new QBarSeries(syllables);
    SyllableCents = new QBarSet(QStringLiteral("mean cents"));
    centsSeries->append(SyllableCents);
    SyllableInTune = new QLineSeries(syllables);
    SyllableInTune->setName(QStringLiteral("in tune (%)"));
    SyllableInTune->setPointsVisible(true);
    syllables->addSeries(centsSeries);
    syllables->addSeries(SyllableInTune);
    // Its categories are the syllables found in the rows, so they are set at each drawing and not
    // here.
    SyllableAxis = new QBarCategoryAxis(syllables);
    centsAxis_ = new QValueAxis(syllables);
    centsAxis_->setLabelFormat(QStringLiteral("%+d"));
    auto* syllablePercent = new QValueAxis(syllables);
    syllablePercent->setRange(0, 100);
    syllablePercent->setLabelFormat(QStringLiteral("%d%%"));
    syllables->addAxis(SyllableAxis, Qt::AlignBottom);
    syllables->addAxis(centsAxis_, Qt::AlignLeft);
    syllables->addAxis(syllablePercent, Qt::AlignRight);
    centsSeries->attachAxis(SyllableAxis);
    centsSeries->attachAxis(centsAxis_);
    // On a category axis the first category is centred at 0, the next at 1 and so on. This lets
    // the line's points stand over the bars when they are given the syllable's index as x.
    SyllableInTune->attachAxis(SyllableAxis);
    SyllableInTune->attachAxis(syllablePercent);
    SyllableChart = MakeView(syllables, this);
    SyllableChart->setObjectName(QStringLiteral("SyllableChart"));

    // Per interval: how often the second note was in tune, down and up.
    auto* intervals = new QChart;
    intervals->setTitle(QStringLiteral("Per interval: second note in tune"));
    auto* intervalSeries = new QBarSeries(intervals);
    IntervalDown = new QBarSet(QStringLiteral("down"));
    IntervalUp = new QBarSet(QStringLiteral("up"));
    intervalSeries->append(IntervalDown);
    intervalSeries->append(IntervalUp);
    intervals->addSeries(intervalSeries);
    auto* intervalAxis = new QBarCategoryAxis(intervals);
    // Bars are matched to categories by position alone, so value 0 of each set belongs to one
    // semitone and value 11 to twelve. DrawIntervals has to deliver its values in this order.
    for (int semitones = 1; semitones <= 12; ++semitones)
        intervalAxis->append(QString::fromLatin1(IntervalName(semitones)));
    auto* intervalPercent = new QValueAxis(intervals);
    intervalPercent->setRange(0, 100);
    intervalPercent->setLabelFormat(QStringLiteral("%d%%"));
    intervals->addAxis(intervalAxis, Qt::AlignBottom);
    intervals->addAxis(intervalPercent, Qt::AlignLeft);
    intervalSeries->attachAxis(intervalAxis);
    intervalSeries->attachAxis(intervalPercent);
    IntervalChart = MakeView(intervals, this);
    IntervalChart->setObjectName(QStringLiteral("IntervalChart"));

    // The cells most often missed, the most missed on top.
    auto* cells = new QChart;
    cells->setTitle(QStringLiteral("Cells most often missed (missed/sung: takes with a note not in tune)"));
    auto* cellSeries = new QHorizontalBarSeries(cells);
    CellMisses = new QBarSet(QStringLiteral("missed takes"));
    cellSeries->append(CellMisses);
    cells->addSeries(cellSeries);
    CellAxis = new QBarCategoryAxis(cells);
    cellCountAxis_ = new QValueAxis(cells);
    cellCountAxis_->setLabelFormat(QStringLiteral("%d"));
    cells->addAxis(CellAxis, Qt::AlignLeft);
    cells->addAxis(cellCountAxis_, Qt::AlignBottom);
    cellSeries->attachAxis(CellAxis);
    cellSeries->attachAxis(cellCountAxis_);
    cells->legend()->hide();
    CellChart = MakeView(cells, this);
    CellChart->setObjectName(QStringLiteral("CellChart"));
}

void TProgressWindow::CreateControls()
{
    DaysBox = new QComboBox(this);
    DaysBox->setObjectName(QStringLiteral("DaysBox"));
    // The order matters: Draw compares the current index with Span::Everything. Filling the box
    // before connecting it keeps the index change caused by the first item from reaching the
    // handler.
    DaysBox->addItems({QStringLiteral("Last 30 days"), QStringLiteral("Everything")});
    connect(DaysBox, &QComboBox::currentIndexChanged, this, &TProgressWindow::DaysBoxChange);

    EmptyLabel = new QLabel(this);
    EmptyLabel->setObjectName(QStringLiteral("EmptyLabel"));
    EmptyLabel->setAlignment(Qt::AlignCenter);
    EmptyLabel->setWordWrap(true);
    // The label can show the problem text of the history, which is to appear as it stands and not
    // be read as markup.
    EmptyLabel->setTextFormat(Qt::PlainText);
    EmptyLabel->setMargin(40);

    auto* charts = new QWidget(this);
    auto* grid = new QGridLayout(charts);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(DayChart, 0, 0);
    grid->addWidget(SyllableChart, 0, 1);
    grid->addWidget(IntervalChart, 1, 0);
    grid->addWidget(CellChart, 1, 1);

    // The label becomes page 0 and the charts page 1; Draw selects the charts by that number.
    Pages = new QStackedWidget(this);
    Pages->addWidget(EmptyLabel);
    Pages->addWidget(charts);

    KeepHistoryBox = new QCheckBox(QStringLiteral("Keep history"), this);
    KeepHistoryBox->setObjectName(QStringLiteral("KeepHistoryBox"));
    KeepHistoryBox->setToolTip(QStringLiteral("Keep every graded take, to chart them here"));
    KeepHistoryBox->setChecked(history_.KeepHistory());
    // The clicked signal comes from the user only. The setChecked in showEvent does not raise it,
    // so bringing the box up to date never writes the setting back.
    connect(KeepHistoryBox, &QCheckBox::clicked, this, &TProgressWindow::KeepHistoryBoxClick);

    ExportButton = new QPushButton(QStringLiteral("Export…"), this);
    ExportButton->setObjectName(QStringLiteral("ExportButton"));
    ExportButton->setToolTip(QStringLiteral("Write the whole history as a CSV file, one row per graded note"));
    connect(ExportButton, &QPushButton::clicked, this, &TProgressWindow::ExportButtonClick);
    ForgetButton = new QPushButton(QStringLiteral("Forget history…"), this);
    ForgetButton->setObjectName(QStringLiteral("ForgetButton"));
    connect(ForgetButton, &QPushButton::clicked, this, &TProgressWindow::ForgetButtonClick);

    StatusLabel = new QLabel(this);
    StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
    StatusLabel->setTextFormat(Qt::PlainText);
    StatusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Show:"), this));
    top->addWidget(DaysBox);
    top->addStretch(1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(KeepHistoryBox);
    bottom->addWidget(StatusLabel, 1);
    bottom->addWidget(ExportButton);
    bottom->addWidget(ForgetButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(Pages, 1);
    layout->addLayout(bottom);
}

void TProgressWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The setting may have changed while the window was hidden, so the box is set from the history
    // again.
    KeepHistoryBox->setChecked(history_.KeepHistory());
    Refresh();
}

// Chooses by the state of the history: with none available the rows are dropped and the reason is
// shown, before opening a waiting message is shown, and otherwise a read is started whose result
// goes to ShowRows.
void TProgressWindow::Refresh()
{
    // One read at a time; a change meanwhile reads once more after it.
    if (reading_) {
        // A flag and not a count: five changes during one read lead to a single further read,
        // which covers them all.
        readAgain_ = true;
        return;
    }
    if (history_.CurrentState() == History::State::Unavailable) {
        rows_.reset();
        Draw();
        return;
    }
    if (history_.CurrentState() == History::State::NotOpen) {
        // No read is started here; the Opened signal calls Refresh again once there is something
        // to read.
        ExportButton->setEnabled(false);
        ForgetButton->setEnabled(false);
        ShowMessage(QStringLiteral("The history is opened once the main window is on the screen."));
        return;
    }
    // Set before the request, so that ShowRows, which clears it, has the last word however soon it
    // is called.
    reading_ = true;
    history_.ReadRows(this, [this](std::shared_ptr<const HistoryRows> rows) { ShowRows(std::move(rows)); });
}

void TProgressWindow::ShowRows(std::shared_ptr<const HistoryRows> rows)
{
    // Must be cleared before Refresh is called below; otherwise Refresh would take the read for
    // still running, only set readAgain_ again, and no read would ever follow.
    reading_ = false;
    if (readAgain_) {
        // The rows just received are already out of date, so they are thrown away undrawn and the
        // next read delivers the ones to show.
        readAgain_ = false;
        Refresh();
        return;
    }
    rows_ = std::move(rows);
    Draw();
}

void TProgressWindow::ShowMessage(const QString& text)
{
    EmptyLabel->setText(text);
    Pages->setCurrentWidget(EmptyLabel);
}

// Ends in one of three ways: a problem text when there are no rows, a hint when no take falls in
// the span, or the four charts. ChartsDrawn is emitted in each case, so a listener need not know
// which it was.
void TProgressWindow::Draw()
{
    const bool available = history_.CurrentState() != History::State::Unavailable;
    // Both buttons concern the whole history, so they depend on all the takes and not on the span
    // being shown.
    ExportButton->setEnabled(available && rows_ && !rows_->takes.empty());
    ForgetButton->setEnabled(available && rows_ && !rows_->takes.empty());
    if (!rows_) {
        ShowMessage(history_.Problem().isEmpty() ? QStringLiteral("The history could not be read.")
                                                 : history_.Problem());
        emit ChartsDrawn();
        return;
    }
    const int32_t today = LocalDay(NowUtcMs());
    const int32_t fromDay =
        DaysBox->currentIndex() == static_cast<int>(Span::Everything) ? AllDays : FirstOfLastDays(today, 30);
    // The first day of the span counts as part of it.
    const bool anyTake = std::any_of(rows_->takes.begin(), rows_->takes.end(),
                                     [fromDay](const TakeRow& take) { return take.day >= fromDay; });
    if (!anyTake) {
        // Tells an empty history from one whose takes are all older than the span, where choosing
        // Everything helps.
        ShowMessage(rows_->takes.empty()
                        ? QStringLiteral("No takes yet. Sing a cell: show it, press Sing and sing it, and its grade "
                                         "is kept here (AutoDrive's takes too).")
                        : QStringLiteral("No takes in the last 30 days. Choose Everything to see the older ones, "
                                         "or sing a cell: press Sing and sing it."));
        emit ChartsDrawn();
        return;
    }
    Pages->setCurrentIndex(1);
    DrawDays(fromDay, today);
    DrawSyllables(fromDay);
    DrawIntervals(fromDay);
    DrawCells(fromDay);
    emit ChartsDrawn();
}

void TProgressWindow::DrawDays(int32_t fromDay, int32_t today)
{
    const std::vector<DayTally> days = InTunePerDay(*rows_, fromDay);
    QList<QPointF> percent;
    QList<QPointF> notes;
    percent.reserve(static_cast<qsizetype>(days.size()));
    notes.reserve(static_cast<qsizetype>(days.size()));
    int64_t most = 0;
    for (const DayTally& day : days) {
        const qreal x = DayNoonMs(day.day);
        percent.append({x, day.Percent()});
        notes.append({x, static_cast<qreal>(day.notes)});
        most = std::max(most, day.notes);
    }
    // Points for a month; over a year they would run into a thick line.
    DayPercent->setPointsVisible(days.size() <= 62);
    DayPercent->replace(percent);
    DayNotes->replace(notes);
    // Everything starts at the first day with takes, which relies on the tallies being in order of
    // day. The 30-day span starts at its own first day even if nothing was sung then, so idle days
    // stay visible.
    const int32_t first = fromDay == AllDays ? (days.empty() ? today : days.front().day) : fromDay;
    // A take may bear a day later than today, for instance after the clock was set back; the axis
    // then reaches out to it.
    const int32_t last = std::max(today, days.empty() ? today : days.back().day);
    // The points stand at noon, so half a day more on each side shows the first and last days in
    // full.
    dayAxis_->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(DayNoonMs(first)) - DayMs / 2),
                       QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(DayNoonMs(last)) + DayMs / 2));
    dayAxis_->setFormat(last - first > 300 ? QStringLiteral("MMM yyyy") : QStringLiteral("d MMM"));
    notesAxis_->setRange(0, NiceTop(static_cast<qreal>(most)));
}

void TProgressWindow::DrawSyllables(int32_t fromDay)
{
    const std::vector<SyllableTally> syllables = PerSyllable(*rows_, fromDay);
    QStringList names;
    QList<qreal> cents;
    QList<QPointF> inTune;
    // Starting at 10 keeps the cents axis at least 10 wide each way, even with no syllables or
    // with nearly perfect ones.
    qreal widest = 10;
    for (const SyllableTally& syllable : syllables) {
        names.append(QString::fromStdString(syllable.syllable));
        cents.append(syllable.meanCents);
        // The size before appending is this syllable's index, which is the x of its category.
        inTune.append({static_cast<qreal>(inTune.size()), syllable.InTunePercent()});
        widest = std::max(widest, std::abs(syllable.meanCents));
    }
    // A bar set has its values appended, so the old ones have to go first or the new ones would
    // land behind them.
    SyllableCents->remove(0, SyllableCents->count());
    SyllableCents->append(cents);
    SyllableInTune->replace(inTune);
    SyllableAxis->clear();
    SyllableAxis->append(names);
    // Rounds up to whole tens: a widest mean of -23.4 gives an axis from -30 to 30. The same reach
    // both ways keeps zero in the middle, flat below and sharp above.
    const qreal range = std::ceil(widest / 10.0) * 10.0;
    centsAxis_->setRange(-range, range);
}

void TProgressWindow::DrawIntervals(int32_t fromDay)
{
    // The tallies carry signed semitones, negative for down. The bars fit the axis only if each
    // direction comes in order and without gaps, as values are placed by position.
    const std::vector<IntervalTally> intervals = PerInterval(*rows_, fromDay);
    QList<qreal> down;
    QList<qreal> up;
    for (const IntervalTally& interval : intervals)
        (interval.semitones < 0 ? down : up).append(interval.InTunePercent());
    // Down is listed from the widest leap; the axis runs from a semitone.
    std::reverse(down.begin(), down.end());
    IntervalDown->remove(0, IntervalDown->count());
    IntervalDown->append(down);
    IntervalUp->remove(0, IntervalUp->count());
    IntervalUp->append(up);
}

void TProgressWindow::DrawCells(int32_t fromDay)
{
    std::vector<CellTally> cells = MostMissedCells(*rows_, fromDay, MostMissedShown);
    // A horizontal bar chart draws its first category at the bottom.
    std::reverse(cells.begin(), cells.end());
    QStringList names;
    QList<qreal> misses;
    int64_t most = 0;
    for (const CellTally& cell : cells) {
        // An empty file name marks the cells that come with the program; for others the folder is
        // left off.
        QString file = cell.file.empty() ? QStringLiteral("built-in cells")
                                         : QFileInfo(QString::fromStdString(cell.file)).fileName();
        // The axis leaves room for a short name: a long one keeps its start and its end.
        if (file.size() > MaxShownFileName)
            file = file.left(MaxShownFileName / 2 - 1) + QStringLiteral("…") + file.right(MaxShownFileName / 2);
        names.append(QStringLiteral("%1 #%2 (%3/%4)").arg(file).arg(cell.number).arg(cell.missed).arg(cell.takes));
        misses.append(static_cast<qreal>(cell.missed));
        most = std::max(most, cell.missed);
    }
    CellMisses->remove(0, CellMisses->count());
    CellMisses->append(misses);
    CellAxis->clear();
    CellAxis->append(names);
    cellCountAxis_->setRange(0, NiceTop(static_cast<qreal>(most)));
}

void TProgressWindow::DaysBoxChange(int)
{
    // Until rows have arrived there is nothing to draw, and Draw would wrongly say that the
    // history could not be read.
    if (rows_)
        Draw();
}

void TProgressWindow::KeepHistoryBoxClick(bool checked)
{
    history_.SetKeepHistory(checked);
    StatusLabel->setText(checked ? QStringLiteral("Graded takes are kept.")
                                 : QStringLiteral("Graded takes are not kept; the history so far stays."));
}

void TProgressWindow::ExportButtonClick()
{
    QString path;
    if (SaveNameHook()) {
        path = SaveNameHook()();
    } else {
        path = QFileDialog::getSaveFileName(this, QStringLiteral("Export history"),
                                            QDir::home().filePath(QStringLiteral("vocarine-history.csv")),
                                            QStringLiteral("CSV files (*.csv);;All files (*)"));
    }
    // An empty path means the dialog was cancelled, and nothing is written.
    if (!path.isEmpty())
        ExportTo(path);
}

void TProgressWindow::ExportTo(const QString& path)
{
    ExportButton->setEnabled(false);
    StatusLabel->setText(QStringLiteral("Exporting…"));
    history_.ExportCsv(path, this, [this](bool ok, const QString& message) {
        // Worked out afresh instead of simply switched on, because the rows may have been dropped
        // or replaced while the export ran.
        ExportButton->setEnabled(rows_ && !rows_->takes.empty());
        // A failure clears the status line, as its message goes into the warning box instead.
        // Finished follows in both cases.
        StatusLabel->setText(ok ? message + QLatin1Char('.') : QString());
        if (!ok)
            ShowWarningBox(this, QStringLiteral("Export"), message);
        emit Finished(ok, message);
    });
}

void TProgressWindow::ForgetButtonClick()
{
    const QString question =
        QStringLiteral("Forget every graded take in the history? The charts start again from nothing, and this "
                       "cannot be undone.");
    bool yes = false;
    if (QuestionHook()) {
        yes = QuestionHook()(question);
    } else {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Forget history"), question,
                        QMessageBox::Yes | QMessageBox::No, this);
        // With No as the default, pressing Enter by habit does not erase anything.
        box.setDefaultButton(QMessageBox::No);
        yes = box.exec() == QMessageBox::Yes;
    }
    if (yes)
        ForgetNow();
}

void TProgressWindow::ForgetNow()
{
    history_.Forget(this, [this](bool ok, const QString& message) {
        StatusLabel->setText(ok ? message + QLatin1Char('.') : QString());
        if (!ok)
            ShowWarningBox(this, QStringLiteral("Forget history"), message);
        // Reads again after a failure as well, so the charts and buttons follow what the history
        // really holds. ChartsDrawn, not Finished, tells when the result is on view.
        Refresh();
        emit Finished(ok, message);
    });
}
