// The grade as the main window shows it: each syllable of the graded cell in
// the colour of its verdict, the cents of a flat or sharp note small beside
// it, and one line under the panel that sums the take up.
#pragma once

#include <QColor>
#include <QObject>
#include <array>
#include <optional>

#include "core/CellBook.h"
#include "core/Grading.h"

class QLabel;
class QWidget;

class GradeView : public QObject {
    Q_OBJECT

public:
    // The cents labels and the grade line are made on `client`, under the
    // panel whose place is `panel`; `noteLabels` are the cell view's labels,
    // `plain` the colour of a label without a verdict.
    GradeView(QWidget* client, const QRect& panel, const std::array<QLabel*, vocarine::MaxNotes>& noteLabels,
              QColor plain);

    std::array<QLabel*, vocarine::MaxNotes> CentsLabels{};
    QLabel* GradeLine = nullptr;

    // The grade of `cell`: the line is shown at once, the colours whenever
    // the same notes are on the panel.
    void Show(const vocarine::Cell& cell, vocarine::CellGrade grade);
    void Clear();
    // The panel shows these notes now, or none.
    void CellShown(const std::optional<vocarine::Cell>& cell);

    // The grade on show, nullptr when there is none.
    const vocarine::CellGrade* ShownGrade() const;
    // The verdict a note label shows, nullopt when it shows none.
    std::optional<vocarine::Verdict> LabelVerdict(int note) const;
    static QColor VerdictColour(vocarine::Verdict verdict);

private:
    void Paint();

    const std::array<QLabel*, vocarine::MaxNotes>& noteLabels_;
    QColor plain_;
    std::optional<vocarine::Cell> gradedCell_;
    vocarine::CellGrade grade_;
    std::optional<vocarine::Cell> shownCell_;
};
