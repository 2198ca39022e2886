/*
 * Finds the audio inputs, opens one of them at a time and passes its samples to a reader through a
 * ring. An InputSearch does the finding, and if asked the opening, on a thread aside, then hands
 * the device list and its port over together. The port holds a plain pointer to a device the list
 * owns, so the devices must live until the port has closed, and a relisting must be told which one
 * is in use.
 */
#include "audio/AudioInput.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "audio/SystemInputs.h"
#include "core/AsideWork.h"

namespace vocarine {

namespace {

AudioInputs::DeviceProvider& Provider()
{
    static AudioInputs::DeviceProvider provider;
    return provider;
}

}  // namespace

AudioInputs::AudioInputs() : devices_(FindDevices()) {}

AudioInputs::AudioInputs(AudioDeviceList devices) : devices_(std::move(devices)) {}

AudioInputs::~AudioInputs() = default;

AudioDeviceList AudioInputs::FindDevices()
{
    // Copied first: a test may put another provider in place meanwhile.
    const DeviceProvider provider = Provider();
    // With no provider set, the system's own inputs are listed; setting an empty provider brings
    // them back.
    return provider ? provider() : SystemInputDevices();
}

void AudioInputs::SetDeviceProvider(DeviceProvider provider)
{
    Provider() = std::move(provider);
}

bool AudioInputs::FromSystem()
{
    return !Provider();
}

int AudioInputs::DeviceCount() const
{
    return static_cast<int>(devices_.size());
}

AudioDevice* AudioInputs::Device(int index) const
{
    // The -1 that the lookups below return for no match ends here as null, so their results can be
    // passed in unchecked.
    if (index < 0 || index >= DeviceCount())
        return nullptr;
    return devices_[static_cast<std::size_t>(index)].get();
}

int AudioInputs::DefaultDevice() const
{
    for (int i = 0; i < DeviceCount(); ++i)
        if (devices_[static_cast<std::size_t>(i)]->IsDefaultInput())
            return i;
    return -1;
}

int AudioInputs::FindDevice(const std::string& name) const
{
    for (int i = 0; i < DeviceCount(); ++i)
        if (devices_[static_cast<std::size_t>(i)]->Name() == name)
            return i;
    return -1;
}

int AudioInputs::IndexOf(const AudioDevice* device) const
{
    // Compares objects, not names: a device that Relist has moved to unlisted_ gives -1 even while
    // it is open.
    for (int i = 0; i < DeviceCount(); ++i)
        if (devices_[static_cast<std::size_t>(i)].get() == device)
            return i;
    return -1;
}

AudioDeviceList AudioInputs::TakeDevices()
{
    AudioDeviceList devices = std::move(devices_);
    devices_.clear();
    return devices;
}

// Keeps the old object wherever a fresh one has its name, so pointers to it stay good. With A and
// B listed, B in use and A and C found, the list becomes the old A and the new C, while B waits in
// unlisted_. If B is found again later, its old object returns to the list.
void AudioInputs::Relist(AudioDeviceList fresh, const AudioDevice* inUse)
{
    AudioDeviceList before = std::move(devices_);
    for (auto& old : unlisted_)
        before.push_back(std::move(old));
    unlisted_.clear();
    for (auto& device : fresh) {
        for (auto& old : before) {
            // An entry already taken is null, so two devices sharing a name are paired one to one.
            if (old && old->Name() == device->Name()) {
                device = std::move(old);
                break;
            }
        }
    }
    devices_ = std::move(fresh);
    // Old devices neither matched nor in use are destroyed when before goes out of scope.
    for (auto& old : before)
        if (old && old.get() == inUse)
            unlisted_.push_back(std::move(old));
}

AudioInputPort::AudioInputPort(AudioInputs& inputs) : inputs_(inputs) {}

AudioInputPort::~AudioInputPort()
{
    Close();
}

bool AudioInputPort::Open(int index)
{
    // Closes first, so a failed open leaves no device open, not even the earlier one.
    Close();
    AudioDevice* target = inputs_.Device(index);
    if (target == nullptr) {
        lastError_ = "audio input " + std::to_string(index) + " does not exist";
        return false;
    }
    // A new ring for every device: nothing of the last one is read as this one's.
    ring_ = std::make_unique<SampleRing>(RingCapacity);
    if (!target->Open(*ring_)) {
        const std::string why = target->LastError();
        lastError_ = target->Name() + ": " + (why.empty() ? std::string("it could not be opened") : why);
        ring_.reset();
        return false;
    }
    // Set only once the device has opened, so Close never reaches one that did not.
    device_ = target;
    lastError_.clear();
    return true;
}

bool AudioInputPort::OpenByName(const std::string& name)
{
    const int index = inputs_.FindDevice(name);
    if (index < 0) {
        // Must come before the message is set, since closing a failed device writes its own reason
        // to lastError_.
        Close();
        lastError_ = name + ": it is not there (unplugged, or its sound server or program is gone)";
        return false;
    }
    return Open(index);
}

void AudioInputPort::Close()
{
    if (device_ == nullptr)
        return;
    // A device that failed is told why before it closes: the reason stays.
    if (device_->Failed())
        lastError_ = LastError();
    device_->Close();
    // The ring stays until the next open, but Read and TakePeak give nothing without a device.
    device_ = nullptr;
}

bool AudioInputPort::IsOpen() const
{
    return device_ != nullptr;
}

int AudioInputPort::OpenDevice() const
{
    // The list may have been taken afresh since the open.
    return device_ != nullptr ? inputs_.IndexOf(device_) : -1;
}

uint32_t AudioInputPort::SampleRate() const
{
    return device_ != nullptr ? device_->SampleRate() : 0;
}

std::size_t AudioInputPort::Read(float* out, std::size_t max)
{
    return device_ != nullptr && ring_ ? ring_->Pop(out, max) : 0;
}

void AudioInputPort::Discard()
{
    if (ring_)
        ring_->DiscardAll();
}

float AudioInputPort::TakePeak()
{
    return device_ != nullptr && ring_ ? ring_->TakePeak() : 0.0f;
}

bool AudioInputPort::Failed() const
{
    return device_ != nullptr && device_->Failed();
}

std::string AudioInputPort::LastError() const
{
    // A failure of the open device comes before the stored text, which tells of an earlier open or
    // close.
    if (Failed()) {
        const std::string why = device_->LastError();
        return device_->Name() + ": " + (why.empty() ? std::string("it stopped delivering sound") : why);
    }
    return lastError_;
}

// ---------------------------------------------------------------------------

struct InputSearch::Shared {
    std::mutex mutex;
    uint64_t generation = 0;  // under mutex: the search whose result is wanted
    bool ownerGone = false;   // under mutex
    bool running = false;     // under mutex: the wanted search has not delivered
};

InputSearch::InputSearch() : shared_(std::make_shared<Shared>()) {}

InputSearch::~InputSearch()
{
    // Waits for a done call in progress; after this none is made.
    std::lock_guard lock(shared_->mutex);
    shared_->ownerGone = true;
}

// Runs done on the thread aside with the mutex held, so done must not call this search's methods
// or destroy it: the lock is not recursive. If the work cannot be started, the result is false and
// done is never called.
bool InputSearch::Start(std::string wanted, Done done, bool open)
{
    uint64_t generation = 0;
    {
        std::lock_guard lock(shared_->mutex);
        // Outdates any earlier search: after two starts the first holds 1, finds 2 here and drops
        // its result.
        generation = ++shared_->generation;
        shared_->running = true;
    }
    const bool started = RunAside([shared = shared_, generation, wanted = std::move(wanted), done = std::move(done),
                                   open] {
        FoundInputs found;
        AudioDeviceList devices;
        try {
            devices = AudioInputs::FindDevices();
        } catch (...) {
            devices.clear();  // no input is found then
        }
        found.inputs = std::make_unique<AudioInputs>(std::move(devices));
        // The port refers to the list on the heap, so moving found leaves that reference good.
        found.port = std::make_unique<AudioInputPort>(*found.inputs);
        const auto stillWanted = [&] {
            std::lock_guard lock(shared->mutex);
            return !shared->ownerGone && shared->generation == generation;
        };
        // Opening asks the server again: not for a result nobody wants.
        if (open && stillWanted()) {
            // A wanted name that is missing leaves the port closed with an error; the default is
            // not tried instead.
            if (!wanted.empty())
                found.port->OpenByName(wanted);
            else if (const int device = found.inputs->DefaultDevice(); device >= 0)
                found.port->Open(device);
        }
        {
            std::lock_guard lock(shared->mutex);
            // Asked again because a newer start may have come during the open. The lock is
            // released before found is destroyed, so a dropped device closes outside it.
            if (shared->ownerGone || shared->generation != generation)
                return;  // the result goes with this thread
            shared->running = false;
            if (done)
                done(std::move(found));
        }
    });
    if (!started) {
        std::lock_guard lock(shared_->mutex);
        shared_->running = false;
    }
    return started;
}

bool InputSearch::Running() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->running;
}

InputWatch::InputWatch(std::function<void()> changed)
{
    // Each watch may give no handle; those that do are held as long as this object.
    if (auto desktop = WatchDesktopInputs(changed))
        handles_.push_back(std::move(desktop));
    if (auto jack = WatchJackInputs(changed))
        handles_.push_back(std::move(jack));
}

InputWatch::~InputWatch() = default;

}  // namespace vocarine
