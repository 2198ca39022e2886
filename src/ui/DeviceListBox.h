// The list of devices in MIDI Setup and Microphone Setup: one entry a device,
// chosen by a click or the keyboard, and a device that failed says why when
// the mouse rests on its entry.
#pragma once

#include <QListWidget>

class QEvent;

class TDeviceListBox : public QListWidget {
    Q_OBJECT

public:
    explicit TDeviceListBox(QWidget* parent);

    void AddEntry(const QString& name);
    // Why the device of entry `row` failed, or empty when it did not. Device
    // names and reasons come from other programs: they are shown as plain text.
    void SetEntryProblem(int row, const QString& why);
    // Marks the entry in use without choosing it; -1 selects none.
    void ShowInUse(int row);

signals:
    // The user chose entry `row`: a new selection, or a click on the entry
    // that was already selected (which changes no selection).
    void Chosen(int row);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool pressChangedSelection_ = false;  // the mouse press under way already chose
    bool showingInUse_ = false;
};
