// The program's audio input: AudioInputs knows the input devices,
// AudioInputPort is the one input that listening reads from. Shaped like the
// MIDI layer: a device behind a small interface, opened by index.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/SampleRing.h"

namespace vocarine {

// One audio input of the system (or a test device).
class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    virtual std::string Name() const = 0;
    // Starts delivering mono samples into `ring` from the device's own
    // thread. False when it cannot; LastError() then says why, in words.
    virtual bool Open(SampleRing& ring) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    virtual uint32_t SampleRate() const = 0;
    // Set when an open device stopped delivering by itself (unplugged,
    // server gone); stays set until the next Open.
    virtual bool Failed() const = 0;
    virtual std::string LastError() const = 0;
    // The input the desktop records from when nothing else is chosen; the
    // program opens it at start-up.
    virtual bool IsDefaultInput() const { return false; }
};

using AudioDeviceList = std::vector<std::unique_ptr<AudioDevice>>;

// What keeps a watch on the system's inputs going; destroying it ends the watch.
class InputWatchHandle {
public:
    virtual ~InputWatchHandle() = default;
};

class AudioInputs {
public:
    // Lists the system's inputs: the desktop's default input first (PipeWire
    // or PulseAudio), then the ALSA capture devices, then the JACK clients
    // that have audio output ports. Never throws; an empty list is fine.
    AudioInputs();
    explicit AudioInputs(AudioDeviceList devices);
    ~AudioInputs();
    AudioInputs(const AudioInputs&) = delete;
    AudioInputs& operator=(const AudioInputs&) = delete;

    int DeviceCount() const;
    AudioDevice* Device(int index) const;  // nullptr when out of range
    // Index of the first device that is a default input, -1 when none is.
    int DefaultDevice() const;
    // Index of the first device named `name`, -1 when none is.
    int FindDevice(const std::string& name) const;
    // Index of `device` in the list, -1 when it is not listed.
    int IndexOf(const AudioDevice* device) const;

    // Takes a fresh listing of the same system. A device listed before under
    // the same name stays the same object, so one that is open goes on
    // delivering; `inUse`, should it be listed no more, is kept unlisted
    // until the next listing that does not need it.
    void Relist(AudioDeviceList fresh, const AudioDevice* inUse);
    // Hands the listed devices over; none is left listed.
    AudioDeviceList TakeDevices();

    // The devices AudioInputs() would list: the test provider's when one is
    // set, else the system's. Safe to call on any thread; may take a while
    // when sound servers answer slowly.
    static AudioDeviceList FindDevices();

    // Tests (and only tests) replace where the device list comes from; an
    // empty function restores the system's devices.
    using DeviceProvider = std::function<AudioDeviceList()>;
    static void SetDeviceProvider(DeviceProvider provider);
    // Whether the list comes from the system (no test provider is set).
    static bool FromSystem();

private:
    AudioDeviceList devices_;
    AudioDeviceList unlisted_;  // gone from the list, still open
};

class AudioInputPort {
public:
    explicit AudioInputPort(AudioInputs& inputs);
    ~AudioInputPort();  // closes an open device
    AudioInputPort(const AudioInputPort&) = delete;
    AudioInputPort& operator=(const AudioInputPort&) = delete;

    // Opens device `index` of the list (closing the one open before).
    bool Open(int index);
    // Opens the device named `name`, the way a chosen input is kept. When no
    // device has that name, nothing opens and LastError() says it is not there.
    bool OpenByName(const std::string& name);
    void Close();
    bool IsOpen() const;
    int OpenDevice() const;  // index of the open device, -1 when closed or no longer listed
    const AudioDevice* Device() const { return device_; }  // the open device, nullptr when closed
    uint32_t SampleRate() const;

    // Takes up to `max` samples that arrived since the last read.
    std::size_t Read(float* out, std::size_t max);
    // Throws away whatever has arrived and not been read.
    void Discard();
    // The largest absolute sample that arrived since the last call (0 when
    // closed), for a level meter. Sound arrives here also when nobody reads.
    float TakePeak();

    // The open device stopped delivering by itself. Its stream is closed by
    // then and nothing more arrives; the port keeps it, and its reason, until
    // it is closed or another is opened. Opening it again by name after a
    // fresh search brings it back once its server or device is there again.
    bool Failed() const;
    // Name of the device of the last failed open or failure and why, in words
    // for the user. Empty after a successful open.
    std::string LastError() const;

    // How many samples the port holds unread before it drops new ones.
    static constexpr std::size_t RingCapacity = std::size_t{1} << 17;  // 2.7 s at 48 kHz

private:
    AudioInputs& inputs_;
    AudioDevice* device_ = nullptr;
    std::unique_ptr<SampleRing> ring_;
    std::string lastError_;
};

// Lists the inputs and opens one, on a thread of its own, so that nothing
// waits on a sound server that answers slowly or not at all (one stopped with
// SIGSTOP holds a search for as long as it is stopped). Its owner never waits
// for a search either: destroying it, or starting another, lets the search
// under way run to its end by itself and throws its result away.
struct FoundInputs {
    std::unique_ptr<AudioInputs> inputs;
    // Over `inputs`; open on the wanted input when it could be opened, else
    // closed, with LastError() saying why.
    std::unique_ptr<AudioInputPort> port;
};

class InputSearch {
public:
    // Called once per search, on the search's thread, with the inputs found.
    // Never called after the InputSearch is destroyed or a newer search has
    // started; while it runs, the destructor waits for it to return, so it
    // must be short (hand the result to the owner's thread and return) and
    // must not destroy this InputSearch.
    using Done = std::function<void(FoundInputs found)>;

    InputSearch();
    ~InputSearch();
    InputSearch(const InputSearch&) = delete;
    InputSearch& operator=(const InputSearch&) = delete;

    // Lists the inputs (AudioInputs::FindDevices) and opens the one named
    // `wanted`, or the default input when `wanted` is empty. With `open`
    // false it only lists them: the port comes closed (an input open
    // elsewhere, an ALSA device above all, may refuse a second open). A
    // newer Start throws the result of the one under way away. False when
    // no thread could be started.
    bool Start(std::string wanted, Done done, bool open = true);
    // A search started here has not delivered yet.
    bool Running() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

// Calls `changed` whenever the desktop says an input appeared or left:
// PulseAudio's (or PipeWire's) sources and default input, the server itself
// coming or going, and JACK's clients and ports coming and going, the JACK
// server too. Calls come from the watch's own threads, possibly several at
// once close together; the owner looks again (a new InputSearch) on its own
// thread. Loads the RtAudio module: make it after the window is first shown.
// No call runs once the destructor has returned, and the destructor never
// waits on a server.
class InputWatch {
public:
    explicit InputWatch(std::function<void()> changed);
    ~InputWatch();
    InputWatch(const InputWatch&) = delete;
    InputWatch& operator=(const InputWatch&) = delete;

    // How many of the watches (desktop, JACK) run.
    int Watching() const { return static_cast<int>(handles_.size()); }

private:
    std::vector<std::unique_ptr<InputWatchHandle>> handles_;
};

}  // namespace vocarine
