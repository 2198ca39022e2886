#include "midi/MaxMidi.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "core/AsideWork.h"

#include "midi/Backends.h"
#include "midi/PortDevice.h"
#include "midi/SynthDevice.h"

namespace vocarine {

namespace {

struct Providers {
    TMaxMidi::DeviceProvider first;
    TMaxMidi::DeviceProvider later;
};

Providers& Provider()
{
    static Providers providers;
    return providers;
}

// The ALSA sequencer's ports, then a running JACK server's. A system that
// can't be reached adds no device.
MidiDeviceList SystemPorts()
{
    SilenceSoundLibraries();
    MidiDeviceList devices;
    for (const PortSystem system : {PortSystem::AlsaSequencer, PortSystem::Jack}) {
        const auto ports = ListPorts(system);
        if (!ports)
            continue;
        for (const std::string& port : *ports)
            devices.push_back(std::make_unique<PortDevice>(system, port));
    }
    return devices;
}

// Cuts `text` to at most `limit` bytes without splitting a UTF-8 character.
std::size_t CutLength(const std::string& text, std::size_t limit)
{
    if (text.size() <= limit)
        return text.size();
    std::size_t length = limit;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        --length;
    return length;
}

bool IsChannelMessage(const MidiEvent& event)
{
    const uint8_t kind = event.status & 0xF0;
    if (event.status < 0x80 || kind == 0xF0)
        return false;
    const bool oneDataByte = kind == 0xC0 || kind == 0xD0;
    return event.data1 < 0x80 && (oneDataByte || event.data2 < 0x80);
}

// How long the owner, when it goes, waits for a list still being made: a
// server that answers is done in moments, one that is stopped never is.
constexpr std::chrono::milliseconds ListerGoneWait{250};

}  // namespace

// Shared by the owner and the lister, which is put aside (core/AsideWork.h):
// a JACK server that is stopped holds the lister for as long as it stays
// stopped, and then nobody waits for it.
struct TMaxMidi::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;       // the list is made
    bool ownerGone = false;  // nobody takes the list any more
    bool telling = false;    // the lister calls whenListed
    MidiDeviceList listed;   // the lister's result, until the owner takes it
    std::function<void()> whenListed;
};

TMaxMidi::TMaxMidi() : shared_(std::make_shared<Shared>())
{
    const Providers providers = Provider();
    if (providers.first) {
        devices_ = providers.first();
        StartListing(providers.later);
        return;
    }
    SilenceSoundLibraries();
    // Device 0, the built-in synthesizer, is there at once (FluidSynth itself
    // is loaded when it opens, on its worker); the system's ports follow
    // from the lister.
    devices_.push_back(std::make_unique<SynthDevice>());
    StartListing([] {
        YieldToTheWindow();
        return SystemPorts();
    });
}

TMaxMidi::TMaxMidi(MidiDeviceList devices) : devices_(std::move(devices)), shared_(std::make_shared<Shared>())
{
    StartListing({});
}

TMaxMidi::~TMaxMidi()
{
    // A lister still held for the start-up would never end.
    ReleaseStartupWork();
    std::unique_lock lock(shared_->mutex);
    shared_->whenListed = nullptr;
    shared_->changed.wait_for(lock, ListerGoneWait, [this] { return shared_->done; });
    // The handler may use what the owner's owner has; it is not cut off halfway.
    shared_->changed.wait(lock, [this] { return !shared_->telling; });
    shared_->ownerGone = true;
    // Listed devices not taken over go with the lister, or with this.
}

void TMaxMidi::StartListing(DeviceProvider later)
{
    const auto finish = [shared = shared_](MidiDeviceList listed) {
        std::function<void()> handler;
        {
            std::lock_guard lock(shared->mutex);
            if (shared->ownerGone)
                return;  // the list goes with the lister
            shared->listed = std::move(listed);
            shared->done = true;
            handler = std::move(shared->whenListed);
            shared->telling = handler != nullptr;
            shared->changed.notify_all();
        }
        if (!handler)
            return;
        handler();
        std::lock_guard lock(shared->mutex);
        shared->telling = false;
        shared->changed.notify_all();
    };
    if (!later) {
        finish({});
        return;
    }
    const auto list = [later = std::move(later), finish] {
        WaitForStartupWork();
        MidiDeviceList listed;
        try {
            listed = later();
        } catch (...) {
            listed.clear();  // a system that can't be asked adds no device
        }
        finish(std::move(listed));
    };
    if (!RunAside(list))
        list();
}

void TMaxMidi::WaitForList() const
{
    std::unique_lock lock(shared_->mutex);
    if (!shared_->done) {
        ReleaseStartupWork();  // the list is wanted now
        shared_->changed.wait(lock, [this] { return shared_->done; });
    }
    TakeListed();
}

void TMaxMidi::TakeListed() const
{
    for (auto& device : shared_->listed)
        devices_.push_back(std::move(device));
    shared_->listed.clear();
}

bool TMaxMidi::WaitUntilListed(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(shared_->mutex);
    if (shared_->done)
        return true;
    ReleaseStartupWork();  // the list is wanted now
    return shared_->changed.wait_for(lock, timeout, [this] { return shared_->done; });
}

int TMaxMidi::KnownDeviceCount() const
{
    std::lock_guard lock(shared_->mutex);
    TakeListed();
    return static_cast<int>(devices_.size());
}

bool TMaxMidi::Listed() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->done;
}

void TMaxMidi::WhenListed(std::function<void()> handler)
{
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->done) {
            shared_->whenListed = std::move(handler);
            return;
        }
    }
    if (handler)
        handler();
}

void TMaxMidi::SetDeviceProvider(DeviceProvider first, DeviceProvider later)
{
    Provider() = {std::move(first), std::move(later)};
}

int TMaxMidi::GetMidiOutDescription(int index, char* buffer, std::size_t bufferSize) const
{
    if (buffer == nullptr || bufferSize == 0)
        throw EMaxMidiException("GetMidiOutDescription needs a buffer");
    buffer[0] = '\0';
    const MidiDevice* device = Device(index);
    if (device == nullptr)
        return 0;
    const std::string name = device->Name();
    const std::size_t length = CutLength(name, bufferSize - 1);
    std::memcpy(buffer, name.data(), length);
    buffer[length] = '\0';
    return 1;
}

int TMaxMidi::DeviceCount() const
{
    WaitForList();
    return static_cast<int>(devices_.size());
}

MidiDevice* TMaxMidi::Device(int index) const
{
    // The devices known at once need no wait: start-up opens device 0 so.
    if (index < 0)
        return nullptr;
    if (static_cast<std::size_t>(index) >= devices_.size())
        WaitForList();
    if (static_cast<std::size_t>(index) >= devices_.size())
        return nullptr;
    return devices_[static_cast<std::size_t>(index)].get();
}

TMaxMidiOut::TMaxMidiOut(TMaxMidi& midi) : midi_(midi) {}

TMaxMidiOut::~TMaxMidiOut()
{
    if (device_ != nullptr) {
        ResetMidiOut();
        CloseMidiOut();
    }
}

int TMaxMidiOut::OpenMidiOut(uint16_t device, uint32_t /*flags*/)
{
    // Opening over an open port moves it: the notes on the old device end first.
    if (device_ != nullptr) {
        ResetMidiOut();
        CloseMidiOut();
    }
    MidiDevice* target = midi_.Device(device);
    if (target == nullptr) {
        lastOpenError_ = "MIDI output device " + std::to_string(device) + " does not exist";
        return OpenErrorNoSuchDevice;
    }
    target->SetFailureHandler(onFailure_);
    target->SetRecoveryHandler(onRecovery_);
    if (!target->Open()) {
        const std::string why = target->LastError();
        lastOpenError_ = target->Name() + ": " + (why.empty() ? std::string("it could not be opened") : why);
        return OpenErrorDeviceFailed;
    }
    device_ = target;
    deviceIndex_ = device;
    lastOpenError_.clear();
    return 64 + device;
}

void TMaxMidiOut::ResetMidiOut()
{
    if (device_ != nullptr)
        device_->Reset();
}

void TMaxMidiOut::CloseMidiOut()
{
    if (device_ == nullptr)
        return;
    device_->Close();
    device_ = nullptr;
    deviceIndex_ = -1;
}

bool TMaxMidiOut::IsOpen() const
{
    return device_ != nullptr && !device_->Failed();
}

int TMaxMidiOut::OpenDevice() const
{
    return deviceIndex_;
}

int TMaxMidiOut::PutMidiOut(LPMIDIEVENT event)
{
    if (event == nullptr)
        throw EMaxMidiException("PutMidiOut needs an event");
    if (!IsOpen())
        return PutPortClosed;
    // We keep no queue: an event is either sent at once or not at all.
    if (event->time != SendNow)
        return PutNotSendNow;
    if (!IsChannelMessage(*event))
        return PutNotAMessage;
    return device_->Send(event->status, event->data1, event->data2) ? PutSent : PutDeviceRefused;
}

std::string TMaxMidiOut::LastOpenError() const
{
    if (device_ != nullptr && device_->Failed()) {
        const std::string why = device_->LastError();
        return device_->Name() + ": " + (why.empty() ? std::string("it could not be opened") : why);
    }
    return lastOpenError_;
}

}  // namespace vocarine
