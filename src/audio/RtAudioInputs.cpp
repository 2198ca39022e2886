// The desktop's default input and the ALSA capture devices, through RtAudio,
// and the watch on the desktop's sound server. Built as a module of its own
// that the program loads when it first looks for inputs: RtAudio brings the
// PulseAudio client and its sound-file codecs, some fifteen libraries that
// would otherwise be loaded before the window appears.
#include "audio/RtAudioInputs.h"
#include "core/SoundServer.h"

#include <alsa/asoundlib.h>
#include <pulse/context.h>
#include <pulse/mainloop.h>
#include <pulse/subscribe.h>
#include <rtaudio/RtAudio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace vocarine {

namespace {

RtAudioModuleHost moduleHost;

// Work that may wait on a server goes aside, where nobody waits for it.
bool RunAside(std::function<void()> work)
{
    if (moduleHost.runAside != nullptr)
        return moduleHost.runAside(std::move(work));
    try {
        std::thread(std::move(work)).detach();
        return true;
    } catch (...) {
        return false;
    }
}

void DiscardAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

// ALSA prints its complaints on the terminal unless told otherwise.
void SilenceAlsa()
{
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(DiscardAlsaMessage); });
}

bool ApiCompiled(RtAudio::Api api)
{
    std::vector<RtAudio::Api> apis;
    RtAudio::getCompiledApi(apis);
    return std::find(apis.begin(), apis.end(), api) != apis.end();
}

// A new RtAudio on `api` that keeps its warnings to itself, or nullptr.
std::unique_ptr<RtAudio> MakeRtAudio(RtAudio::Api api)
{
    SilenceAlsa();
    // Asked for an API it was built without, RtAudio prints and picks another.
    if (!ApiCompiled(api))
        return nullptr;
    try {
        auto audio = std::make_unique<RtAudio>(api);
        audio->showWarnings(false);
        return audio;
    } catch (...) {
        return nullptr;
    }
}

// ---------------------------------------------------------------------------
// Where the desktop's sound server listens, and whether it is there.

// Whether a PulseAudio server (PipeWire's counts) may be there to ask. Asking
// when there is none can bring one up, and takes time for nothing.
bool PulseServerMayAnswer()
{
    if (const char* server = std::getenv("PULSE_SERVER"); server != nullptr && *server != '\0')
        return true;
    const std::string socket = PulseSocketPath();
    struct stat info {};
    return !socket.empty() && stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

unsigned ChooseSampleRate(const RtAudio::DeviceInfo& info)
{
    const auto& rates = info.sampleRates;
    const auto supports = [&rates](unsigned rate) {
        return std::find(rates.begin(), rates.end(), rate) != rates.end();
    };
    for (const unsigned rate : {48000u, 44100u})
        if (supports(rate))
            return rate;
    if (info.preferredSampleRate >= 16000 && (rates.empty() || supports(info.preferredSampleRate)))
        return info.preferredSampleRate;
    // The highest rate up to 96 kHz: pitch needs no more, and less is coarse.
    unsigned best = 0;
    for (const unsigned rate : rates)
        if (rate <= 96000 && rate > best)
            best = rate;
    return best != 0 ? best : 48000;
}

// The card part of an ALSA device name as RtAudio gives it: "hw:HDA Intel
// PCH,0" is on the card named "HDA Intel PCH". Empty for names of plugins
// ("default", "pulse").
std::string AlsaCardOf(const std::string& name)
{
    if (name.rfind("hw:", 0) != 0)
        return {};
    const std::string rest = name.substr(3);
    return rest.substr(0, rest.rfind(','));
}

// Whether a sound card of that name (or id) is there now.
bool AlsaCardPresent(const std::string& card)
{
    int index = -1;
    while (snd_card_next(&index) == 0 && index >= 0) {
        char* name = nullptr;
        if (snd_card_get_name(index, &name) == 0 && name != nullptr) {
            const bool same = card == name;
            std::free(name);
            if (same)
                return true;
        }
        char id[32];
        std::snprintf(id, sizeof id, "hw:%d", index);
        snd_ctl_t* control = nullptr;
        if (snd_ctl_open(&control, id, 0) == 0) {
            snd_ctl_card_info_t* info = nullptr;
            snd_ctl_card_info_alloca(&info);
            const bool same = snd_ctl_card_info(control, info) == 0 && card == snd_ctl_card_info_get_id(info);
            snd_ctl_close(control);
            if (same)
                return true;
        }
    }
    return false;
}

enum class RtInputKind { DesktopDefault, AlsaDefault, AlsaDevice };

// ---------------------------------------------------------------------------
// One open stream, shared by its device, RtAudio's threads and its closer:
// it lives until the closer has closed it, however long after the device let
// go of it that is.
struct Stream {
    std::unique_ptr<RtAudio> audio;
    unsigned channels = 1;
    RtInputKind kind = RtInputKind::DesktopDefault;
    std::string systemName;

    // The ring is taken away before its owner frees it: the callback copies
    // only while `delivering` says so, and whoever takes the ring waits for
    // a copy under way (a few microseconds: the copy never blocks).
    std::atomic<SampleRing*> ring{nullptr};
    std::atomic<int> delivering{0};

    std::mutex mutex;
    std::condition_variable wake;
    bool closeAsked = false;     // under mutex: the device let go of it
    bool lost = false;           // under mutex: RtAudio said the stream broke
    std::string libraryText;     // under mutex: what RtAudio said, never shown
    std::atomic<bool> failed{false};
    std::string failure;         // set once before `failed`, read after it

    int slot = -1;  // of the error callbacks, see below

    void TakeRingAway()
    {
        ring.store(nullptr);
        while (delivering.load() != 0)
            std::this_thread::yield();
    }
};

// RtAudio's error callback carries no pointer of ours. Each open stream takes
// one of a few slots, each with its own callback function, and gives it back
// once closed: a late word from a stream that closes is never taken for one
// of the next stream.
constexpr std::size_t ErrorSlots = 16;
std::array<std::atomic<Stream*>, ErrorSlots> errorSlots{};
std::mutex slotMutex;

void StreamError(Stream* stream, RtAudioError::Type type, const std::string& text)
{
    if (stream == nullptr)
        return;
    // RtAudio says a lost device with a warning that repeats on every read;
    // an overrun it recovers from is a warning too, and is no failure.
    const bool lost = type != RtAudioError::WARNING || text.find("read error") != std::string::npos ||
                      text.find("current state") != std::string::npos ||
                      text.find("preparing") != std::string::npos;
    if (!lost)
        return;
    std::lock_guard lock(stream->mutex);
    if (stream->lost)
        return;
    stream->lost = true;
    stream->libraryText = text;
    stream->wake.notify_all();
}

template <std::size_t Slot>
void SlotError(RtAudioError::Type type, const std::string& text)
{
    StreamError(errorSlots[Slot].load(std::memory_order_acquire), type, text);
}

template <std::size_t... Slots>
constexpr std::array<RtAudioErrorCallback, sizeof...(Slots)> MakeSlotCallbacks(std::index_sequence<Slots...>)
{
    return {&SlotError<Slots>...};
}
constexpr auto slotCallbacks = MakeSlotCallbacks(std::make_index_sequence<ErrorSlots>());

int TakeSlot(Stream* stream)
{
    std::lock_guard lock(slotMutex);
    for (std::size_t i = 0; i < ErrorSlots; ++i) {
        if (errorSlots[i].load() == nullptr) {
            errorSlots[i].store(stream, std::memory_order_release);
            return static_cast<int>(i);
        }
    }
    return -1;
}

void GiveSlotBack(int slot)
{
    if (slot < 0)
        return;
    std::lock_guard lock(slotMutex);
    errorSlots[static_cast<std::size_t>(slot)].store(nullptr, std::memory_order_release);
}

// Runs on RtAudio's thread: copies, mixes, returns. No lock, no allocation.
int Deliver(void*, void* input, unsigned frames, double, RtAudioStreamStatus, void* data)
{
    auto* stream = static_cast<Stream*>(data);
    stream->delivering.store(1);
    if (SampleRing* ring = stream->ring.load(); ring != nullptr && input != nullptr)
        PushMixed(*ring, static_cast<const float*>(input), frames, stream->channels);
    stream->delivering.store(0);
    return 0;
}

// Why a stream broke, in words the user can act on. RtAudio's own text names
// its functions and, over ALSA, an error number of some other call: it is not
// shown. Looks at the system, never waits on a server.
std::string WhyLost(const Stream& stream)
{
    const auto serverGone = [] { return PulseServerPresence() == ServerPresence::Gone; };
    switch (stream.kind) {
    case RtInputKind::DesktopDefault:
        if (serverGone())
            return "the sound server PulseAudio went away; the input comes back when the server does";
        return "the sound server PulseAudio stopped the recording (the input may have been removed)";
    case RtInputKind::AlsaDefault:
        if (serverGone())
            return "the sound server PulseAudio behind ALSA's default input went away";
        return "ALSA's default input stopped delivering sound";
    case RtInputKind::AlsaDevice: {
        const std::string card = AlsaCardOf(stream.systemName);
        if (!card.empty() && !AlsaCardPresent(card))
            return "the device " + stream.systemName + " was unplugged";
        if (card.empty() && serverGone())
            return "the sound server PulseAudio behind " + stream.systemName + " went away";
        return "the device " + stream.systemName + " stopped delivering sound";
    }
    }
    return "the input stopped delivering sound";
}

// The stream's closer, put aside when the stream opens: waits until the
// device lets go or the stream breaks, and then closes it. Closing joins
// RtAudio's thread, which over a stopped server may wait in a read for as
// long as the server is stopped: that is why this runs where nobody waits.
void CloseWhenDone(const std::shared_ptr<Stream>& stream)
{
    bool lost = false;
    {
        std::unique_lock lock(stream->mutex);
        stream->wake.wait(lock, [&] { return stream->closeAsked || stream->lost; });
        lost = stream->lost && !stream->closeAsked;
    }
    if (lost) {
        // Nothing more reaches the ring; the reader learns why, then the
        // stream closes and RtAudio's thread, which would spin on the broken
        // stream, ends.
        stream->TakeRingAway();
        stream->failure = WhyLost(*stream);
        stream->failed.store(true, std::memory_order_release);
    }
    try {
        if (stream->audio->isStreamOpen())
            stream->audio->closeStream();
    } catch (...) {
    }
    GiveSlotBack(stream->slot);
    stream->audio.reset();
}

class RtAudioInput : public AudioDevice {
public:
    RtAudioInput(RtInputKind kind, std::string systemName, std::string displayName)
        : kind_(kind), systemName_(std::move(systemName)), displayName_(std::move(displayName))
    {
    }
    ~RtAudioInput() override { Close(); }

    std::string Name() const override { return displayName_; }
    bool IsDefaultInput() const override { return kind_ != RtInputKind::AlsaDevice; }
    bool IsOpen() const override { return open_ && !Failed(); }
    uint32_t SampleRate() const override { return rate_; }
    bool Failed() const override { return stream_ && stream_->failed.load(std::memory_order_acquire); }

    std::string LastError() const override { return Failed() ? stream_->failure : lastError_; }

    bool Open(SampleRing& ring) override
    {
        Close();
        stream_.reset();
        lastError_.clear();
        const RtAudio::Api api = kind_ == RtInputKind::DesktopDefault ? RtAudio::LINUX_PULSE : RtAudio::LINUX_ALSA;
        auto stream = std::make_shared<Stream>();
        stream->kind = kind_;
        stream->systemName = systemName_;
        stream->audio = MakeRtAudio(api);
        if (!stream->audio) {
            lastError_ = kind_ == RtInputKind::DesktopDefault ? "the desktop's sound server cannot be reached"
                                                              : "ALSA cannot be reached";
            return false;
        }
        if (kind_ == RtInputKind::DesktopDefault && !PulseServerMayAnswer()) {
            lastError_ = "the sound server PulseAudio is not running";
            return false;
        }
        stream->slot = TakeSlot(stream.get());
        if (stream->slot < 0) {
            lastError_ = "too many inputs are open at once";
            return false;
        }
        // Whatever way the open ends, the slot is given back once the stream is closed.
        struct SlotKeeper {
            Stream& stream;
            bool handedOver = false;
            ~SlotKeeper()
            {
                if (handedOver)
                    return;
                stream.TakeRingAway();
                try {
                    if (stream.audio->isStreamOpen())
                        stream.audio->closeStream();
                } catch (...) {
                }
                GiveSlotBack(stream.slot);
            }
        } keeper{*stream};
        try {
            const auto found = Find(*stream->audio);
            if (!found) {
                lastError_ = kind_ == RtInputKind::DesktopDefault && PulseServerPresence() == ServerPresence::Gone
                                 ? "the sound server PulseAudio is not running"
                                 : "the input is no longer there";
                return false;
            }
            const auto& [index, info] = *found;
            stream->channels = std::min(info.inputChannels, 2u);
            rate_ = ChooseSampleRate(info);
            stream->ring.store(&ring);
            RtAudio::StreamParameters input;
            input.deviceId = index;
            input.nChannels = stream->channels;
            unsigned frames = 256;  // about 5 ms: the trace must follow the voice closely
            RtAudio::StreamOptions options;
            options.streamName = "Vocarine";
            stream->audio->openStream(nullptr, &input, RTAUDIO_FLOAT32, rate_, &frames, &Deliver, stream.get(),
                                      &options, slotCallbacks[static_cast<std::size_t>(stream->slot)]);
            if (!stream->audio->isStreamOpen()) {
                lastError_ = "the input could not be opened";
                return false;
            }
            rate_ = stream->audio->getStreamSampleRate();
            stream->audio->startStream();
            if (!stream->audio->isStreamRunning()) {
                lastError_ = "the input could not be started";
                return false;
            }
        } catch (const std::exception& error) {
            lastError_ = OpenFailure(error.what());
            return false;
        } catch (...) {
            lastError_ = "the input could not be opened";
            return false;
        }
        if (!RunAside([stream] { CloseWhenDone(stream); })) {
            lastError_ = "the input could not be watched";
            return false;
        }
        keeper.handedOver = true;
        stream_ = std::move(stream);
        open_ = true;
        return true;
    }

    // Never waits on the server: the stream is closed by its closer.
    void Close() override
    {
        if (!open_)
            return;
        open_ = false;
        stream_->TakeRingAway();
        {
            std::lock_guard lock(stream_->mutex);
            stream_->closeAsked = true;
        }
        stream_->wake.notify_all();
    }

private:
    std::optional<std::pair<unsigned, RtAudio::DeviceInfo>> Find(RtAudio& audio) const
    {
        // Device numbers shift as devices come and go: look the input up again.
        const unsigned count = audio.getDeviceCount();
        std::optional<std::pair<unsigned, RtAudio::DeviceInfo>> firstInput;
        for (unsigned i = 0; i < count; ++i) {
            RtAudio::DeviceInfo info;
            try {
                info = audio.getDeviceInfo(i);
            } catch (...) {
                continue;
            }
            if (!info.probed || info.inputChannels == 0)
                continue;
            if (kind_ == RtInputKind::DesktopDefault) {
                if (info.isDefaultInput)
                    return std::make_pair(i, info);
                if (!firstInput)
                    firstInput = std::make_pair(i, info);
            } else if (info.name == systemName_) {
                return std::make_pair(i, info);
            }
        }
        return firstInput;
    }

    // Why an open failed. RtAudio's messages name its own functions and may
    // end in an error number of some other call: the user gets the reason
    // that can be told from the system, else RtAudio's words without its
    // function names.
    std::string OpenFailure(std::string text) const
    {
        if (kind_ == RtInputKind::DesktopDefault && PulseServerPresence() == ServerPresence::Gone)
            return "the sound server PulseAudio is not running";
        if (kind_ == RtInputKind::AlsaDevice) {
            const std::string card = AlsaCardOf(systemName_);
            if (!card.empty() && !AlsaCardPresent(card))
                return "the device " + systemName_ + " is not plugged in";
        }
        if (const auto colon = text.find(": "); colon != std::string::npos && text.rfind("Rt", 0) == 0)
            text = text.substr(colon + 2);
        while (!text.empty() && (text.back() == '.' || text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        // "error opening ... device (hw:1,0), Device or resource busy": the
        // device and the reason are worth telling, the rest is RtAudio's.
        return text.empty() ? std::string("the input could not be opened") : text;
    }

    RtInputKind kind_;
    std::string systemName_;  // as RtAudio names it: found again by this on every open
    std::string displayName_;
    std::shared_ptr<Stream> stream_;  // the last one opened, kept for its failure until the next open
    bool open_ = false;
    uint32_t rate_ = 0;
    std::string lastError_;
};

// "hw:HDA Intel PCH,0" becomes "HDA Intel PCH (ALSA 0)".
std::string AlsaDisplayName(const std::string& name)
{
    std::string rest = name.rfind("hw:", 0) == 0 ? name.substr(3) : name;
    const auto comma = rest.rfind(',');
    if (comma == std::string::npos)
        return rest + " (ALSA)";
    return rest.substr(0, comma) + " (ALSA " + rest.substr(comma + 1) + ")";
}

bool DesktopHasInput()
{
    // RtAudio's PulseAudio side lists its one device without asking the
    // server: a server that went away is looked for here.
    if (!PulseServerMayAnswer() || PulseServerPresence() == ServerPresence::Gone)
        return false;
    auto audio = MakeRtAudio(RtAudio::LINUX_PULSE);
    if (!audio)
        return false;
    try {
        const unsigned count = audio->getDeviceCount();
        for (unsigned i = 0; i < count; ++i)
            if (audio->getDeviceInfo(i).inputChannels > 0)
                return true;
    } catch (...) {
    }
    return false;
}

void AddAlsaInputs(AudioDeviceList& devices, bool desktopDefaultListed)
{
    auto audio = MakeRtAudio(RtAudio::LINUX_ALSA);
    if (!audio)
        return;
    // RtAudio counts ALSA's "default" first when it exists. With a sound
    // server it leads to the desktop's input, listed already, and probing it
    // would cost a round to the server: it is left out unasked.
    unsigned first = 0;
    if (desktopDefaultListed) {
        snd_ctl_t* control = nullptr;
        if (snd_ctl_open(&control, "default", 0) == 0) {
            snd_ctl_close(control);
            first = 1;
        }
    }
    try {
        const unsigned count = audio->getDeviceCount();
        for (unsigned i = first; i < count; ++i) {
            RtAudio::DeviceInfo info;
            try {
                info = audio->getDeviceInfo(i);
            } catch (...) {
                continue;
            }
            if (!info.probed || info.inputChannels == 0)
                continue;
            if (info.name == "default") {
                if (!desktopDefaultListed)
                    devices.push_back(std::make_unique<RtAudioInput>(RtInputKind::AlsaDefault, info.name,
                                                                     "Default input (ALSA)"));
                continue;
            }
            devices.push_back(
                std::make_unique<RtAudioInput>(RtInputKind::AlsaDevice, info.name, AlsaDisplayName(info.name)));
        }
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------
// The watch: a PulseAudio client of its own, subscribed to the server's
// sources and its default, on a thread put aside. While the server is away
// it looks again every second.

struct WatchShared {
    std::mutex mutex;
    std::condition_variable stopped;
    std::function<void()> changed;  // under mutex; empty once the owner is gone
    pa_mainloop* loop = nullptr;    // under mutex: woken to stop
};

constexpr std::chrono::milliseconds WatchRetry{1000};

void Tell(WatchShared& shared)
{
    // Under the lock: once the owner has let go, no call is under way or to come.
    std::lock_guard lock(shared.mutex);
    if (shared.changed)
        shared.changed();
}

bool OwnerGone(WatchShared& shared)
{
    std::lock_guard lock(shared.mutex);
    return !shared.changed;
}

struct WatchSession {
    WatchShared* shared = nullptr;
    bool tellWhenReady = false;  // the server came since the owner listed its inputs
    bool ready = false;
    bool ended = false;
};

void WatchContextState(pa_context* context, void* data)
{
    auto* session = static_cast<WatchSession*>(data);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        session->ready = true;
        pa_context_set_subscribe_callback(
            context,
            [](pa_context*, pa_subscription_event_type_t type, uint32_t, void* data) {
                const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
                const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
                // Sources that come and go, and the server's default (a change of the default input).
                if ((facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind != PA_SUBSCRIPTION_EVENT_CHANGE) ||
                    facility == PA_SUBSCRIPTION_EVENT_SERVER)
                    Tell(*static_cast<WatchSession*>(data)->shared);
            },
            session);
        if (session->tellWhenReady)
            Tell(*session->shared);
        if (pa_operation* operation = pa_context_subscribe(
                context, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
                nullptr, nullptr))
            pa_operation_unref(operation);
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        session->ended = true;
        break;
    default:
        break;
    }
}

// One connection, from its start until the server goes or the owner does.
// Returns whether it was ever ready; tells when it becomes ready if asked to.
bool WatchOnce(WatchShared& shared, bool tellWhenReady)
{
    pa_mainloop* loop = pa_mainloop_new();
    if (loop == nullptr)
        return false;
    {
        std::lock_guard lock(shared.mutex);
        if (!shared.changed) {
            pa_mainloop_free(loop);
            return false;
        }
        shared.loop = loop;
    }
    WatchSession session{&shared, tellWhenReady};
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Vocarine input watch");
    if (context != nullptr) {
        pa_context_set_state_callback(context, &WatchContextState, &session);
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
            while (!session.ended && !OwnerGone(shared))
                if (pa_mainloop_iterate(loop, 1, nullptr) < 0)
                    break;
        }
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    {
        std::lock_guard lock(shared.mutex);
        shared.loop = nullptr;
    }
    pa_mainloop_free(loop);
    return session.ready;
}

void Watch(const std::shared_ptr<WatchShared>& shared)
{
    // The inputs the owner has were listed just before the watch began: a
    // server there at once is no news, one that comes later is.
    bool first = true;
    while (!OwnerGone(*shared)) {
        const bool wasReady = PulseServerMayAnswer() && WatchOnce(*shared, !first);
        // A connection that was ready has ended: the server went, and its inputs with it.
        if (wasReady)
            Tell(*shared);
        first = false;
        std::unique_lock lock(shared->mutex);
        shared->stopped.wait_for(lock, WatchRetry, [&] { return !shared->changed; });
    }
}

class DesktopWatch : public InputWatchHandle {
public:
    explicit DesktopWatch(std::shared_ptr<WatchShared> shared) : shared_(std::move(shared)) {}
    ~DesktopWatch() override
    {
        std::lock_guard lock(shared_->mutex);
        shared_->changed = nullptr;
        if (shared_->loop != nullptr)
            pa_mainloop_wakeup(shared_->loop);
        shared_->stopped.notify_all();
    }

private:
    std::shared_ptr<WatchShared> shared_;
};

}  // namespace

}  // namespace vocarine

extern "C" VOCARINE_MODULE_ENTRY void vocarine_rtaudio_set_host(const vocarine::RtAudioModuleHost& host)
{
    vocarine::moduleHost = host;
}

extern "C" VOCARINE_MODULE_ENTRY void vocarine_add_rtaudio_inputs(vocarine::AudioDeviceList& devices)
{
    using namespace vocarine;
    try {
        const bool desktop = DesktopHasInput();
        if (desktop)
            devices.push_back(
                std::make_unique<RtAudioInput>(RtInputKind::DesktopDefault, std::string(), "Desktop default input"));
        AddAlsaInputs(devices, desktop);
    } catch (...) {
        // a system that cannot be asked adds no device
    }
}

extern "C" VOCARINE_MODULE_ENTRY std::unique_ptr<vocarine::InputWatchHandle> vocarine_watch_desktop_inputs(
    std::function<void()> changed)
{
    using namespace vocarine;
    try {
        auto shared = std::make_shared<WatchShared>();
        shared->changed = std::move(changed);
        if (!RunAside([shared] { Watch(shared); }))
            return nullptr;
        return std::make_unique<DesktopWatch>(std::move(shared));
    } catch (...) {
        return nullptr;
    }
}
