// The Progress window: what the history says about the singer, as charts.
// It reads through the History object (the database work is done on the
// history's thread) and only draws the sums.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "history/History.h"
#include "history/HistorySums.h"

class QBarCategoryAxis;
class QBarSet;
class QChart;
class QChartView;
class QCheckBox;
class QComboBox;
class QDateTimeAxis;
class QLabel;
class QLineSeries;
class QPushButton;
class QStackedWidget;
class QValueAxis;

class TProgressWindow : public QWidget {
    Q_OBJECT
public:
    explicit TProgressWindow(vocarine::History& history, QWidget* parent = nullptr);
    ~TProgressWindow() override;

    // How many days the charts cover: the last 30, or every day there is.
    enum class Span { Last30Days = 0, Everything = 1 };

    QComboBox* DaysBox = nullptr;
    QStackedWidget* Pages = nullptr;
    QLabel* EmptyLabel = nullptr;  // how to make a history, or why there is none
    QChartView* DayChart = nullptr;
    QChartView* SyllableChart = nullptr;
    QChartView* IntervalChart = nullptr;
    QChartView* CellChart = nullptr;
    QCheckBox* KeepHistoryBox = nullptr;
    QPushButton* ExportButton = nullptr;
    QPushButton* ForgetButton = nullptr;
    QLabel* StatusLabel = nullptr;

    // The series the charts draw.
    QLineSeries* DayPercent = nullptr;     // x: the day's noon in ms since 1970, y: % of notes in tune
    QLineSeries* DayNotes = nullptr;       // y: notes graded that day
    QBarSet* SyllableCents = nullptr;      // mean signed cents per syllable
    QLineSeries* SyllableInTune = nullptr; // x: the syllable's place, y: % in tune
    QBarCategoryAxis* SyllableAxis = nullptr;
    QBarSet* IntervalDown = nullptr;       // % in tune, m2 .. P8
    QBarSet* IntervalUp = nullptr;
    QBarSet* CellMisses = nullptr;         // missed takes per cell, most missed on top
    QBarCategoryAxis* CellAxis = nullptr;

    // Reads the history again and draws it; ChartsDrawn follows.
    void Refresh();
    // Writes the CSV to `path`, as Export… does after its file dialog.
    void ExportTo(const QString& path);
    // Forgets the history without asking (Forget… asks first).
    void ForgetNow();

    // Tests answer the window's questions instead of the user.
    static void SetQuestionForTesting(std::function<bool(const QString&)> answer);
    static void SetSaveNameForTesting(std::function<QString()> answer);

signals:
    // The charts show the rows last read.
    void ChartsDrawn();
    // An export or a forget has finished; the status label says how.
    void Finished(bool ok, const QString& message);

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void DaysBoxChange(int index);
    void KeepHistoryBoxClick(bool checked);
    void ExportButtonClick();
    void ForgetButtonClick();

private:
    void CreateCharts();
    void CreateControls();
    void ShowRows(std::shared_ptr<const vocarine::HistoryRows> rows);
    void Draw();
    void DrawDays(int32_t fromDay, int32_t today);
    void DrawSyllables(int32_t fromDay);
    void DrawIntervals(int32_t fromDay);
    void DrawCells(int32_t fromDay);
    void ShowMessage(const QString& text);

    vocarine::History& history_;
    std::shared_ptr<const vocarine::HistoryRows> rows_;
    bool reading_ = false;
    bool readAgain_ = false;

    QDateTimeAxis* dayAxis_ = nullptr;
    QValueAxis* percentAxis_ = nullptr;
    QValueAxis* notesAxis_ = nullptr;
    QValueAxis* centsAxis_ = nullptr;
    QValueAxis* cellCountAxis_ = nullptr;
};

