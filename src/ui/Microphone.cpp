#include "ui/Microphone.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "ui/Application.h"

namespace {

// How long closing waits for a search still asking the sound servers.
constexpr auto SearchGrace = std::chrono::milliseconds(500);

}  // namespace

// The search's thread and its owner share this; whichever goes last frees
// it. The owner may go first: the thread then hands its result to nobody.
struct Microphone::Search {
    std::mutex mutex;
    std::condition_variable ended;
    Microphone* owner = nullptr;  // nullptr once the owner is gone
    bool done = false;
    std::thread thread;
};

Microphone::Microphone(QObject* parent)
    : QObject(parent),
      inputs_(std::make_unique<vocarine::AudioInputs>(vocarine::AudioDeviceList{})),
      port_(std::make_unique<vocarine::AudioInputPort>(*inputs_))
{
}

Microphone::~Microphone()
{
    if (search_) {
        std::unique_lock lock(search_->mutex);
        search_->owner = nullptr;
        const bool done = search_->ended.wait_for(lock, SearchGrace, [this] { return search_->done; });
        lock.unlock();
        if (done)
            search_->thread.join();
        else
            search_->thread.detach();
    }
    // Nothing reads the input once the microphone goes; the port closes first.
    port_.reset();
    inputs_.reset();
}

void Microphone::StartSearch()
{
    if (search_ || searched_)
        return;
    search_ = std::make_shared<Search>();
    search_->owner = this;
    // The port is opened where it is made, then both are handed over whole.
    search_->thread = std::thread([search = search_] {
        vocarine::AudioDeviceList devices;
        try {
            devices = vocarine::AudioInputs::FindDevices();
        } catch (...) {
            devices.clear();  // no input is found then, and the status line says so
        }
        auto inputs = std::make_shared<std::unique_ptr<vocarine::AudioInputs>>(
            std::make_unique<vocarine::AudioInputs>(std::move(devices)));
        auto port = std::make_shared<std::unique_ptr<vocarine::AudioInputPort>>(
            std::make_unique<vocarine::AudioInputPort>(**inputs));
        if (const int device = (*inputs)->DefaultDevice(); device >= 0)
            (*port)->Open(device);

        std::lock_guard lock(search->mutex);
        search->done = true;
        search->ended.notify_all();
        if (search->owner == nullptr) {
            (*port).reset();
            return;
        }
        QMetaObject::invokeMethod(
            search->owner,
            [owner = search->owner, inputs, port] {
                owner->port_ = std::move(*port);
                owner->inputs_ = std::move(*inputs);
                owner->searched_ = true;
                ++owner->generation_;
                owner->toldProblem_ = owner->Problem();
                emit owner->Found();
                emit owner->Changed();
            },
            Qt::QueuedConnection);
    });
}

void Microphone::UseInputs(vocarine::AudioDeviceList devices)
{
    port_.reset();
    inputs_ = std::make_unique<vocarine::AudioInputs>(std::move(devices));
    port_ = std::make_unique<vocarine::AudioInputPort>(*inputs_);
    searched_ = true;
    ++generation_;
    emit Changed();
}

bool Microphone::Open(int index)
{
    const bool opened = port_->Open(index);
    closedByChoice_ = false;
    ++generation_;
    toldProblem_ = Problem();
    emit Changed();
    return opened;
}

void Microphone::Close()
{
    port_->Close();
    closedByChoice_ = true;
    ++generation_;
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
    // An input that stops (unplugged, its server or program gone) is told
    // within a tick, also while nobody listens; what is known of why can grow
    // (a program that leaves is first a lost connection, then gone).
    if (!searched_ || !port_->Failed())
        return;
    const QString problem = Problem();
    if (problem == toldProblem_)
        return;
    toldProblem_ = problem;
    emit Changed();
}
