#include "ui/Microphone.h"

#include <QTimer>
#include <utility>

#include "ui/Application.h"

namespace {

// The desktop tells of a new input in a burst of events: one search follows.
constexpr int LookAgainDelayMs = 200;

}  // namespace

Microphone::Microphone(QObject* parent)
    : QObject(parent),
      inputs_(std::make_unique<vocarine::AudioInputs>(vocarine::AudioDeviceList{})),
      port_(std::make_unique<vocarine::AudioInputPort>(*inputs_))
{
    lookAgain_ = new QTimer(this);
    lookAgain_->setSingleShot(true);
    lookAgain_->setInterval(LookAgainDelayMs);
    connect(lookAgain_, &QTimer::timeout, this, &Microphone::Search);
}

Microphone::~Microphone()
{
    // The watch calls no more once it is gone; the search only lets go.
    watch_.reset();
    // Nothing reads the input once the microphone goes; the port closes first.
    port_.reset();
}

void Microphone::StartSearch()
{
    if (searchStarted_)
        return;
    searchStarted_ = true;
    Search();
}

void Microphone::LookAgain()
{
    if (searchStarted_ && !lookAgain_->isActive())
        lookAgain_->start();
}

// An input in use is not opened a second time (a busy device would refuse
// it): the search then only lists. One that failed, or none yet, is opened by
// its name, or the desktop's default when none was chosen.
void Microphone::Search()
{
    const bool open = !closedByChoice_ && !Ready();
    search_.Start(chosen_,
                  [this, open](vocarine::FoundInputs found) {
                      auto handed = std::make_shared<vocarine::FoundInputs>(std::move(found));
                      QMetaObject::invokeMethod(
                          this, [this, handed, open] { Adopt(std::move(*handed), open); }, Qt::QueuedConnection);
                  },
                  open);
}

void Microphone::Adopt(vocarine::FoundInputs found, bool opened)
{
    // An input the user opened meanwhile is kept: the search then only lists.
    if (!searched_ || (opened && !Ready())) {
        port_.reset();
        inputs_ = std::move(found.inputs);
        port_ = std::move(found.port);
        ++generation_;
    } else {
        // The input in use stays the same object, open, whatever its place now.
        found.port.reset();
        inputs_->Relist(found.inputs->TakeDevices(), port_->Device());
    }
    const bool first = !searched_;
    searched_ = true;
    // The desktop's news is watched once the inputs are known, so that its
    // sound server's client loads after the window is on the screen. A list
    // of the caller's own has no news.
    if (first && !watch_ && vocarine::AudioInputs::FromSystem()) {
        watch_ = std::make_unique<vocarine::InputWatch>([this] {
            QMetaObject::invokeMethod(this, [this] { LookAgain(); }, Qt::QueuedConnection);
        });
    }
    emit Found();
    TellChanged();
}

void Microphone::UseInputs(vocarine::AudioDeviceList devices)
{
    port_.reset();
    inputs_ = std::make_unique<vocarine::AudioInputs>(std::move(devices));
    port_ = std::make_unique<vocarine::AudioInputPort>(*inputs_);
    searched_ = true;
    ++generation_;
    TellChanged();
}

int Microphone::InUse() const
{
    return port_->IsOpen() ? port_->OpenDevice() : -1;
}

bool Microphone::Open(int index)
{
    const bool opened = port_->Open(index);
    if (const vocarine::AudioDevice* device = inputs_->Device(index))
        chosen_ = device->Name();
    closedByChoice_ = false;
    ++generation_;
    TellChanged();
    return opened;
}

void Microphone::Close()
{
    port_->Close();
    closedByChoice_ = true;
    ++generation_;
    TellChanged();
}

void Microphone::TellChanged()
{
    toldProblem_ = Problem();
    emit Changed();
}

bool Microphone::Ready() const
{
    return port_->IsOpen() && !port_->Failed();
}

QString Microphone::Problem() const
{
    if (!searched_ || Ready())
        return {};
    QString why = QString::fromStdString(port_->LastError());
    if (why.isEmpty()) {
        if (inputs_->DeviceCount() == 0)
            why = QStringLiteral("no audio input was found");
        else if (inputs_->DefaultDevice() < 0 && port_->OpenDevice() < 0)
            why = QStringLiteral("the desktop has no default input");
        else
            why = QStringLiteral("none is chosen");
    }
    return QStringLiteral("No microphone: ") + ErrorBoxText(why) +
           QStringLiteral(" Choose one under Setup > Microphone Setup.");
}

QString Microphone::NotReadyReason() const
{
    if (!searched_)
        return QStringLiteral("The audio inputs are still being looked for.");
    return Problem();
}

void Microphone::Check()
{
    if (!searched_)
        return;
    if (port_->Failed())
        reopening_ = true;
    if (Ready() || closedByChoice_)
        reopening_ = false;
    // An input that stops (unplugged, its server or program gone) is told
    // within a tick, also while nobody listens; what is known of why can grow
    // (a program that leaves is first a lost connection, then gone).
    if (Problem() != toldProblem_)
        TellChanged();
    // An input that failed is looked for until it is back, one search at a
    // time, for a server that does not answer holds its search.
    if (reopening_ && !search_.Running())
        LookAgain();
}
