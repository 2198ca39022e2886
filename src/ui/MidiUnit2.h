// The MIDI Setup window: lists the output devices and switches the output port.
#pragma once

#include <QDialog>
#include <cstdint>

#include "ui/DeviceListBox.h"

class QPushButton;
class QShowEvent;

class TForm2 : public QDialog {
    Q_OBJECT

public:
    explicit TForm2(QWidget* owner = nullptr);

    QPushButton* Button1 = nullptr;
    TDeviceListBox* ListBox1 = nullptr;
    int32_t DeviceCount = 0;

    // Adds the devices known now that the list does not show yet. The window
    // lists them when it is built if the list is complete then, else when the
    // main window hears that it is, and when it is shown: then it waits a
    // moment for the list, but not for a sound server that does not answer.
    void ListDevices();

public slots:
    void ListBox1Click(QObject* Sender);
    void Button1Click(QObject* Sender);

protected:
    void showEvent(QShowEvent* event) override;

};

extern TForm2* Form2;
