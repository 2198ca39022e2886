/*
 * Turns selection changes and clicks into one Chosen per user choice. A mouse press clears
 * pressChangedSelection_, a selection change sets it and emits, and the click that ends the press
 * emits only if it is still clear.
 */
#include "ui/DeviceListBox.h"

#include <QEvent>
#include <algorithm>

#include "ui/Design.h"

namespace {

constexpr int ItemHeight = 16;

}  // namespace

TDeviceListBox::TDeviceListBox(QWidget* parent) : QListWidget(parent)
{
    setObjectName(QStringLiteral("ListBox1"));
    setGeometry(43, 27, 207, 146);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSortingEnabled(false);
    setUniformItemSizes(true);
    // Mouse presses go to the viewport, and the filter sees them before the list changes its
    // selection.
    viewport()->installEventFilter(this);

    connect(this, &QListWidget::itemSelectionChanged, this, [this] {
        if (showingInUse_)
            return;
        const QList<QListWidgetItem*> selected = selectedItems();
        if (selected.isEmpty())
            return;
        pressChangedSelection_ = true;
        emit Chosen(row(selected.front()));
    });
    connect(this, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        if (!pressChangedSelection_ && item != nullptr && item->isSelected())
            emit Chosen(row(item));
    });
}

void TDeviceListBox::AddEntry(const QString& name)
{
    auto* item = new QListWidgetItem(name, this);
    item->setSizeHint(QSize(0, ItemHeight));
}

void TDeviceListBox::SetEntryProblem(int row, const QString& why)
{
    // A row outside the list has no item and is ignored.
    if (QListWidgetItem* entry = item(row))
        entry->setToolTip(PlainToolTip(why));
}

void TDeviceListBox::ShowInUse(int row)
{
    // The selection signal fires inside these calls, so the flag must span both.
    showingInUse_ = true;
    // For -1, row 0 becomes current and is then deselected.
    setCurrentRow(std::max(row, 0));
    if (row < 0)
        clearSelection();
    showingInUse_ = false;
}

bool TDeviceListBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == viewport() && event->type() == QEvent::MouseButtonPress)
        pressChangedSelection_ = false;
    return QListWidget::eventFilter(watched, event);
}
