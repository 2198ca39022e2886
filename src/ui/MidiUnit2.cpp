#include "ui/MidiUnit2.h"

#include <QFont>
#include <QPushButton>
#include <QShowEvent>

#include <chrono>

#include "midi/MaxMidi.h"
#include "ui/Design.h"
#include "ui/DeviceListBox.h"
#include "ui/VocarineUnit1.h"

TForm2* Form2 = nullptr;

namespace {

constexpr int OuterWidth = 298;
constexpr int OuterHeight = 254;
// How long showing the window waits for the system's ports: a server that
// answers lists them in moments; the ports of one that does not are added
// when it does.
constexpr std::chrono::milliseconds ListWait{1000};

}  // namespace

TForm2::TForm2(QWidget* owner) : QDialog(owner)
{
    setWindowTitle(QStringLiteral("MIDI Setup"));
    setFont(DesignFont(DesignPixels(8)));
    setModal(false);
    // The designed place and size are those of the outer frame; the size is
    // fitted to the frame once it is known, at every showing.
    move(535, 435);
    resize(OuterWidth, OuterHeight);

    ListBox1 = new TDeviceListBox(this);

    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(109, 183, 75, 25);

    if (Form1 && Form1->MaxMidi && Form1->MaxMidi->Listed())
        ListDevices();

    connect(ListBox1, &TDeviceListBox::Chosen, this, [this] { ListBox1Click(ListBox1); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });
}

void TForm2::ListDevices()
{
    if (!Form1 || !Form1->MaxMidi)
        return;
    const int known = Form1->MaxMidi->KnownDeviceCount();
    char buffer[32];
    for (; DeviceCount < known && Form1->MaxMidi->GetMidiOutDescription(DeviceCount, buffer, sizeof buffer) != 0;
         ++DeviceCount)
        ListBox1->AddEntry(QString::fromUtf8(buffer));
}

void TForm2::ListBox1Click(QObject*)
{
    if (!Form1 || !Form1->MaxMidiOut)
        return;
    vocarine::TMaxMidiOut& out = *Form1->MaxMidiOut;
    for (int i = 0; i < DeviceCount; ++i) {
        QListWidgetItem* item = ListBox1->item(i);
        if (item == nullptr || !item->isSelected())
            continue;
        if (out.IsOpen()) {
            out.ResetMidiOut();
            out.CloseMidiOut();
        }
        const bool opened = out.OpenMidiOut(static_cast<uint16_t>(i), vocarine::OpenFlags) > 32;
        // The entry that could not be opened says why when the mouse rests on it.
        ListBox1->SetEntryProblem(i, opened ? QString() : QString::fromStdString(out.LastOpenError()));
        // The main window's status line tells of a failed open, and forgets it
        // once a device opens.
        Form1->ReportMidiOpenFailure();
    }
}

void TForm2::Button1Click(QObject*)
{
    hide();
}

void TForm2::showEvent(QShowEvent* event)
{
    if (Form1 && Form1->MaxMidi)
        Form1->MaxMidi->WaitUntilListed(ListWait);
    ListDevices();
    QDialog::showEvent(event);
    resize(ClientSizeFor(this, {OuterWidth, OuterHeight}));
}
