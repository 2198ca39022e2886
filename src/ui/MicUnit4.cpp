#include "ui/MicUnit4.h"

#include <QCheckBox>
#include <QHideEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "audio/AudioInput.h"
#include "ui/Design.h"
#include "ui/DeviceListBox.h"
#include "ui/Microphone.h"

TMicForm* MicForm = nullptr;

namespace {

constexpr int OuterWidth = 298;
constexpr int OuterHeight = 310;

// The meter spans 60 dB below full scale; it falls back slowly, so a short
// sound stays visible.
constexpr double MeterFloorDb = -60.0;
constexpr int MeterFallPerTick = 6;
constexpr int MeterIntervalMs = 40;

}  // namespace

TMicForm::TMicForm(Microphone& microphone, QWidget* owner) : QDialog(owner), microphone_(microphone)
{
    setObjectName(QStringLiteral("MicForm"));
    setWindowTitle(QStringLiteral("Microphone Setup"));
    setFont(DesignFont(DesignPixels(8)));
    setModal(false);
    // Beside the MIDI Setup window's place, so both can be seen at once.
    move(565, 405);
    resize(OuterWidth, OuterHeight);

    ListBox1 = new TDeviceListBox(this);

    LevelMeter1 = new QProgressBar(this);
    LevelMeter1->setObjectName(QStringLiteral("LevelMeter1"));
    LevelMeter1->setGeometry(43, 183, 207, 14);
    LevelMeter1->setRange(0, 100);
    LevelMeter1->setValue(0);
    LevelMeter1->setTextVisible(false);
    LevelMeter1->setToolTip(QStringLiteral("Level of the sound that arrives"));

    CheckBox1 = new QCheckBox(QStringLiteral("Any octave"), this);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    CheckBox1->setGeometry(43, 207, 207, 20);
    CheckBox1->setChecked(true);

    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(109, 239, 75, 25);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(MeterIntervalMs);

    setTabOrder(ListBox1, CheckBox1);
    setTabOrder(CheckBox1, Button1);

    FillDeviceList();
    connect(&microphone_, &Microphone::Found, this, &TMicForm::FillDeviceList);
    connect(ListBox1, &TDeviceListBox::Chosen, this, [this] { ListBox1Click(ListBox1); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(Timer1); });
}

bool TMicForm::AnyOctave() const
{
    return CheckBox1->isChecked();
}

void TMicForm::FillDeviceList()
{
    ListBox1->clear();
    ListBox1->AddEntry(QStringLiteral("None"));
    const vocarine::AudioInputs& inputs = microphone_.Inputs();
    DeviceCount = 0;
    for (int index = 0; index < inputs.DeviceCount(); ++index) {
        ListBox1->AddEntry(QString::fromStdString(inputs.Device(index)->Name()));
        ++DeviceCount;
    }
    ShowInputInUse();
}

void TMicForm::ShowInputInUse()
{
    const vocarine::AudioInputPort& port = microphone_.Port();
    // Entry 0 is "None": the entry of input i is i + 1. An open that failed
    // leaves no input in use: nothing is marked.
    int row = port.IsOpen() ? microphone_.InUse() + 1 : 0;
    if (!port.IsOpen() && !port.LastError().empty())
        row = -1;
    ListBox1->ShowInUse(row);
}

void TMicForm::ListBox1Click(QObject*)
{
    const QList<QListWidgetItem*> selected = ListBox1->selectedItems();
    if (selected.isEmpty())
        return;
    const int row = ListBox1->row(selected.front());
    if (row == 0) {
        microphone_.Close();
        return;
    }
    if (row > DeviceCount)
        return;
    // The main window's status line tells of a failed open, and forgets it
    // once an input opens; the entry that could not be opened says why when
    // the mouse rests on it.
    const bool opened = microphone_.Open(row - 1);
    ListBox1->SetEntryProblem(row, opened ? QString() : QString::fromStdString(microphone_.Port().LastError()));
}

void TMicForm::Button1Click(QObject*)
{
    hide();
}

void TMicForm::Timer1Timer(QObject*)
{
    // A failure of the open input reaches the status line at once while the meter runs.
    microphone_.Check();
    const float peak = microphone_.Port().TakePeak();
    int level = 0;
    if (peak > 0.0f) {
        const double db = 20.0 * std::log10(std::min(peak, 1.0f));
        level = static_cast<int>(std::lround(100.0 * (db - MeterFloorDb) / -MeterFloorDb));
    }
    level = std::clamp(level, 0, 100);
    LevelMeter1->setValue(std::max(level, LevelMeter1->value() - MeterFallPerTick));
}

void TMicForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    resize(ClientSizeFor(this, {OuterWidth, OuterHeight}));
    if (event->spontaneous())
        return;
    ShowInputInUse();
    // Inputs plugged in or started since are listed, and one that failed is
    // tried again.
    microphone_.LookAgain();
    // What arrived while the window was hidden is not shown as arriving now.
    microphone_.Port().TakePeak();
    LevelMeter1->setValue(0);
    Timer1->start();
}

void TMicForm::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    if (!event->spontaneous())
        Timer1->stop();
}
