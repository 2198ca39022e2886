#include "ui/GradeView.h"

#include <QLabel>
#include <QPalette>
#include <QVariant>
#include <QWidget>
#include <cmath>

#include "core/TakeRules.h"

GradeView::GradeView(QWidget* client, const QRect& panel, const std::array<QLabel*, vocarine::MaxNotes>& noteLabels,
                     QColor plain)
    : QObject(client),
      noteLabels_(noteLabels),
      plain_(plain)
{
    QFont centsFont = client->font();
    centsFont.setPixelSize(11);
    for (int j = 0; j < vocarine::MaxNotes; ++j) {
        auto* cents = new QLabel(client);
        cents->setObjectName(QStringLiteral("CentsLabel%1").arg(j));
        cents->setFont(centsFont);
        cents->hide();
        cents->raise();
        CentsLabels[j] = cents;
    }
    // One line of text under the panel, above the lowest labels' reach.
    GradeLine = new QLabel(client);
    GradeLine->setObjectName(QStringLiteral("GradeLine"));
    GradeLine->setGeometry(panel.x(), panel.y() + panel.height() + 2, panel.width(), 18);
    GradeLine->hide();
}

void GradeView::Show(const vocarine::Cell& cell, vocarine::CellGrade grade)
{
    gradedCell_ = cell;
    grade_ = std::move(grade);
    // One line: a summary longer than the panel is cut short, and whole in its tooltip.
    const QString summary = QString::fromStdString(grade_.summary);
    GradeLine->setText(GradeLine->fontMetrics().elidedText(summary, Qt::ElideRight, GradeLine->width()));
    GradeLine->setToolTip(summary);
    GradeLine->show();
    Paint();
}

void GradeView::Clear()
{
    gradedCell_.reset();
    grade_ = {};
    GradeLine->clear();
    GradeLine->setToolTip({});
    GradeLine->hide();
    Paint();
}

void GradeView::CellShown(const std::optional<vocarine::Cell>& cell)
{
    shownCell_ = cell;
    Paint();
}

const vocarine::CellGrade* GradeView::ShownGrade() const
{
    return gradedCell_ ? &grade_ : nullptr;
}

std::optional<vocarine::Verdict> GradeView::LabelVerdict(int note) const
{
    if (note < 0 || note >= vocarine::MaxNotes || noteLabels_[note]->isHidden())
        return std::nullopt;
    const QVariant verdict = noteLabels_[note]->property("verdict");
    if (!verdict.isValid())
        return std::nullopt;
    return static_cast<vocarine::Verdict>(verdict.toInt());
}

// Colours that tell the verdicts apart also for the colour-blind (they differ
// in lightness as much as in hue), with text that reads on each: bluish green,
// blue and orange from the Okabe-Ito palette, darkened for white text, and a
// vermilion for a wrong note; a missed note keeps the panel's grey.
QColor GradeView::VerdictColour(vocarine::Verdict verdict)
{
    switch (verdict) {
    case vocarine::Verdict::InTune:
        return {0, 122, 94};
    case vocarine::Verdict::Flat:
        return {35, 85, 190};
    case vocarine::Verdict::Sharp:
        return {230, 159, 0};
    case vocarine::Verdict::Wrong:
        return {192, 64, 0};
    case vocarine::Verdict::Missed:
        break;
    }
    return {180, 180, 180};
}

// The labels take the colours of their verdicts only while the panel shows
// the notes that were graded, flat and sharp notes with their cents small
// beside them; any other cell is plain.
void GradeView::Paint()
{
    const bool graded = gradedCell_ && shownCell_ && vocarine::SameNotes(*gradedCell_, *shownCell_);
    for (int j = 0; j < vocarine::MaxNotes; ++j) {
        QLabel* label = noteLabels_[j];
        QLabel* cents = CentsLabels[j];
        if (!label || !cents)
            continue;
        QPalette palette = label->palette();
        QFont labelFont = label->font();
        const bool hasVerdict = graded && j < static_cast<int>(grade_.notes.size()) && !label->isHidden();
        if (!hasVerdict) {
            palette.setColor(QPalette::Window, plain_);
            palette.setColor(QPalette::WindowText, label->parentWidget()->palette().color(QPalette::WindowText));
            labelFont.setStrikeOut(false);
            label->setPalette(palette);
            label->setFont(labelFont);
            label->setProperty("verdict", QVariant());
            cents->hide();
            continue;
        }
        const vocarine::NoteGrade& note = grade_.notes[j];
        palette.setColor(QPalette::Window, VerdictColour(note.verdict));
        QColor text = Qt::white;
        if (note.verdict == vocarine::Verdict::Sharp)
            text = Qt::black;
        if (note.verdict == vocarine::Verdict::Missed)
            text = QColor(80, 80, 80);
        palette.setColor(QPalette::WindowText, text);
        // A missed note is struck out, so it reads apart without its colour.
        labelFont.setStrikeOut(note.verdict == vocarine::Verdict::Missed);
        label->setPalette(palette);
        label->setFont(labelFont);
        label->setProperty("verdict", static_cast<int>(note.verdict));

        const bool showCents = (note.verdict == vocarine::Verdict::Flat || note.verdict == vocarine::Verdict::Sharp) &&
                               note.cents;
        if (!showCents) {
            cents->hide();
            continue;
        }
        const long rounded = std::lround(*note.cents);
        cents->setText(rounded > 0 ? QStringLiteral("+%1").arg(rounded) : QString::number(rounded));
        cents->adjustSize();
        cents->move(label->x() + label->width() + 1, label->y() + label->height() - cents->height());
        cents->show();
        cents->raise();
    }
}
