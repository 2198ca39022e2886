#include "audio/SystemInputs.h"

#include <dlfcn.h>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "audio/RtAudioInputs.h"
#include "core/AsideWork.h"

namespace vocarine {

namespace {

void DiscardJackMessage(const char*) {}

// JACK prints its complaints on the terminal unless told otherwise.
void SilenceSoundLibraries()
{
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(DiscardJackMessage);
        jack_set_info_function(DiscardJackMessage);
    });
}

// ---------------------------------------------------------------------------
// JACK: a client that plays audio, recorded through our own input ports.

jack_client_t* OpenJackClient(const char* name)
{
    SilenceSoundLibraries();
    // A running server can turn a client away for a moment while it is busy
    // with another client that leaves: tried again a few times then. With no
    // server at all it fails at once.
    for (int attempt = 0;; ++attempt) {
        jack_status_t status{};
        // JackNoStartServer: looking for inputs must never bring up a server.
        if (jack_client_t* client = jack_client_open(name, JackNoStartServer, &status))
            return client;
        if ((status & JackServerFailed) != 0 || attempt == 2)
            return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Audio output ports of client `client`, by full name, in the server's order.
std::vector<std::string> SourcePorts(jack_client_t* jack, const std::string& client)
{
    std::vector<std::string> names;
    const std::string prefix = client + ":";
    if (const char** ports = jack_get_ports(jack, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput)) {
        for (const char** port = ports; *port != nullptr; ++port)
            if (std::strncmp(*port, prefix.c_str(), prefix.size()) == 0)
                names.emplace_back(*port);
        jack_free(ports);
    }
    return names;
}

// What JACK's threads use of an open input. It lives until the client is
// closed, which happens aside: with a server that is stopped, closing the
// client waits for as long as the server stays stopped.
struct JackStream {
    static constexpr std::size_t MaxPorts = 8;

    jack_client_t* client = nullptr;
    std::array<jack_port_t*, MaxPorts> ports{};
    std::size_t portCount = 0;
    // Taken away before its owner frees it: Process copies only while
    // `delivering` says so, and whoever takes the ring waits for that copy.
    std::atomic<SampleRing*> ring{nullptr};
    std::atomic<int> delivering{0};
    std::string source;
    std::atomic<bool> connected{false};       // our connections are made: a lost one counts from now
    std::atomic<bool> disconnectSeen{false};  // a connection went since the open
    std::atomic<int> failed{0};               // a JackInput failure code

    void TakeRingAway()
    {
        ring.store(nullptr);
        while (delivering.load() != 0)
            std::this_thread::yield();
    }
};

// How long a close is waited for: a server that answers closes a client in a
// few milliseconds, and then the client's name is free again for the next open.
constexpr std::chrono::milliseconds JackCloseWait{250};

// Closes a client aside, keeping what its callbacks use until it is closed,
// and waits for that a short while only: a server that is stopped would hold
// the close for as long as it stays stopped.
void CloseJackClient(const std::shared_ptr<JackStream>& stream)
{
    stream->TakeRingAway();
    stream->connected.store(false, std::memory_order_release);
    jack_client_t* client = std::exchange(stream->client, nullptr);
    if (client == nullptr)
        return;
    struct Closing {
        std::mutex mutex;
        std::condition_variable done;
        bool closed = false;
    };
    auto closing = std::make_shared<Closing>();
    const auto close = [client, stream, closing] {
        // Once deactivated no callback of ours runs any more.
        jack_deactivate(client);
        jack_client_close(client);
        std::lock_guard lock(closing->mutex);
        closing->closed = true;
        closing->done.notify_all();
    };
    if (!RunAside(close)) {
        close();
        return;
    }
    std::unique_lock lock(closing->mutex);
    closing->done.wait_for(lock, JackCloseWait, [&] { return closing->closed; });
}

class JackInput : public AudioDevice {
public:
    explicit JackInput(std::string clientName) : source_(std::move(clientName)) {}
    ~JackInput() override { Close(); }

    std::string Name() const override { return source_; }
    bool IsOpen() const override { return open_; }
    uint32_t SampleRate() const override { return rate_; }
    bool Failed() const override
    {
        if (!stream_)
            return false;
        // The server swaps in a changed graph at the start of its next
        // cycle: whether a connection that went leaves us with none is
        // looked at when asked, not when the news comes.
        if (stream_->failed.load(std::memory_order_acquire) == FailedNot &&
            stream_->disconnectSeen.load(std::memory_order_acquire) && open_) {
            int remaining = 0;
            for (std::size_t p = 0; p < stream_->portCount; ++p)
                remaining += jack_port_connected(stream_->ports[p]);
            if (remaining == 0)
                Fail(*stream_, FailedDisconnected);
        }
        return stream_->failed.load(std::memory_order_acquire) != FailedNot;
    }

    std::string LastError() const override
    {
        const int failed = stream_ ? stream_->failed.load(std::memory_order_acquire) : FailedNot;
        switch (failed) {
        case FailedServerGone:
            return "the JACK server stopped";
        case FailedSourceGone:
            return "the JACK client is gone";
        case FailedDisconnected:
            // A client that leaves is disconnected before it is gone: look
            // whether it is still there.
            if (open_ && SourcePorts(stream_->client, source_).empty())
                return "the JACK client is gone";
            return "the JACK client was disconnected";
        default:
            return lastError_;
        }
    }

    bool Open(SampleRing& ring) override
    {
        Close();
        stream_.reset();
        lastError_.clear();
        auto stream = std::make_shared<JackStream>();
        stream->source = source_;
        jack_client_t* client = OpenJackClient(JackClientName);
        if (client == nullptr) {
            lastError_ = "the JACK server is not running";
            return false;
        }
        stream->client = client;
        const std::vector<std::string> sources = SourcePorts(client, source_);
        if (sources.empty()) {
            CloseJackClient(stream);
            lastError_ = "the JACK client is no longer there";
            return false;
        }
        stream->portCount = std::min<std::size_t>(sources.size(), JackStream::MaxPorts);
        for (std::size_t i = 0; i < stream->portCount; ++i) {
            const std::string name = "in_" + std::to_string(i + 1);
            stream->ports[i] = jack_port_register(client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
            if (stream->ports[i] == nullptr) {
                CloseJackClient(stream);
                lastError_ = "our JACK input port could not be made";
                return false;
            }
        }
        stream->ring.store(&ring);
        jack_set_process_callback(client, &JackInput::Process, stream.get());
        jack_on_shutdown(client, &JackInput::ServerGone, stream.get());
        jack_set_client_registration_callback(client, &JackInput::ClientChanged, stream.get());
        jack_set_port_connect_callback(client, &JackInput::ConnectionChanged, stream.get());
        if (jack_activate(client) != 0) {
            CloseJackClient(stream);
            lastError_ = "our JACK client could not be started";
            return false;
        }
        rate_ = jack_get_sample_rate(client);
        int connected = 0;
        for (std::size_t i = 0; i < sources.size(); ++i) {
            // A source with more ports than we have shares ours round the ports.
            jack_port_t* ours = stream->ports[i % stream->portCount];
            if (jack_connect(client, sources[i].c_str(), jack_port_name(ours)) == 0)
                ++connected;
        }
        if (connected == 0) {
            CloseJackClient(stream);
            lastError_ = "the JACK client's ports could not be connected";
            return false;
        }
        stream->connected.store(true, std::memory_order_release);
        stream_ = std::move(stream);
        open_ = true;
        return true;
    }

    // Never waits on the server: the client is closed aside.
    void Close() override
    {
        if (!open_)
            return;
        open_ = false;
        CloseJackClient(stream_);
    }

private:
    enum FailureCode { FailedNot, FailedServerGone, FailedSourceGone, FailedDisconnected };

    static void Fail(JackStream& stream, FailureCode code)
    {
        // The first reason stays, except that a client known gone says more
        // than its lost connections did.
        int before = FailedNot;
        if (!stream.failed.compare_exchange_strong(before, code, std::memory_order_acq_rel) &&
            before == FailedDisconnected && code == FailedSourceGone)
            stream.failed.compare_exchange_strong(before, code, std::memory_order_acq_rel);
    }

    // JACK's process thread: mixes our ports to one channel and hands it on.
    static int Process(jack_nframes_t frames, void* data)
    {
        auto* stream = static_cast<JackStream*>(data);
        stream->delivering.store(1);
        SampleRing* ring = stream->ring.load();
        if (ring == nullptr) {
            stream->delivering.store(0);
            return 0;
        }
        constexpr jack_nframes_t Slice = 256;
        std::array<const float*, JackStream::MaxPorts> buffers{};
        for (std::size_t p = 0; p < stream->portCount; ++p)
            buffers[p] = static_cast<const float*>(jack_port_get_buffer(stream->ports[p], frames));
        const float scale = 1.0f / static_cast<float>(stream->portCount);
        std::array<float, Slice> mono;
        for (jack_nframes_t done = 0; done < frames;) {
            const jack_nframes_t n = std::min(Slice, frames - done);
            for (jack_nframes_t i = 0; i < n; ++i) {
                float sum = 0.0f;
                for (std::size_t p = 0; p < stream->portCount; ++p)
                    sum += buffers[p][done + i];
                mono[i] = sum * scale;
            }
            ring->Push(mono.data(), n);
            done += n;
        }
        stream->delivering.store(0);
        return 0;
    }

    static void ServerGone(void* data)
    {
        Fail(*static_cast<JackStream*>(data), FailedServerGone);
    }

    static void ClientChanged(const char* name, int registered, void* data)
    {
        auto* stream = static_cast<JackStream*>(data);
        if (registered == 0 && name != nullptr && stream->source == name)
            Fail(*stream, FailedSourceGone);
    }

    // A source that drops its ports, or a patchbay that takes the connection
    // away, leaves us recording silence: that is a failure too.
    static void ConnectionChanged(jack_port_id_t, jack_port_id_t, int connect, void* data)
    {
        auto* stream = static_cast<JackStream*>(data);
        if (connect == 0 && stream->connected.load(std::memory_order_acquire))
            stream->disconnectSeen.store(true, std::memory_order_release);
    }

    std::string source_;
    std::shared_ptr<JackStream> stream_;  // the last one opened, kept for its failure until the next open
    bool open_ = false;
    uint32_t rate_ = 0;
    std::string lastError_;
};

}  // namespace

// Where the installed program finds the module, from its own folder: kept
// whole in the binary, where the package check reads it.
extern const char RtAudioModuleFromProgram[] = VOCARINE_RTAUDIO_MODULE_FROM_PROGRAM;

namespace {

// The RtAudio module: beside the installed program first, then (in a build
// made for development) where the build put it. Loaded once and kept: its
// devices' code lives there. nullptr when it cannot be loaded.
void* RtAudioModule()
{
    static void* const loaded = []() -> void* {
        std::vector<std::filesystem::path> places;
        std::error_code error;
        const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
        if (!error)
            places.push_back(program.parent_path() / RtAudioModuleFromProgram);
#ifdef VOCARINE_RTAUDIO_MODULE_BUILT
        places.emplace_back(VOCARINE_RTAUDIO_MODULE_BUILT);
#endif
        for (const std::filesystem::path& place : places) {
            if (!std::filesystem::exists(place, error))
                continue;
            void* module = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (module == nullptr)
                continue;
            void* setHost = dlsym(module, SetRtAudioHostName);
            if (setHost != nullptr && dlsym(module, AddRtAudioInputsName) != nullptr) {
                RtAudioModuleHost host;
                host.runAside = &RunAside;
                reinterpret_cast<SetRtAudioHostFunction>(setHost)(host);
                return module;
            }
            dlclose(module);
        }
        return nullptr;  // only JACK's inputs, then
    }();
    return loaded;
}

}  // namespace

AddRtAudioInputsFunction RtAudioInputs()
{
    void* module = RtAudioModule();
    return module != nullptr ? reinterpret_cast<AddRtAudioInputsFunction>(dlsym(module, AddRtAudioInputsName))
                             : nullptr;
}

std::unique_ptr<InputWatchHandle> WatchDesktopInputs(std::function<void()> changed)
{
    void* module = RtAudioModule();
    void* entry = module != nullptr ? dlsym(module, WatchDesktopInputsName) : nullptr;
    if (entry == nullptr)
        return nullptr;
    return reinterpret_cast<WatchDesktopInputsFunction>(entry)(std::move(changed));
}

std::optional<std::vector<std::string>> ListJackSources()
{
    jack_client_t* client = OpenJackClient("vocarine-list");
    if (client == nullptr)
        return std::nullopt;
    std::vector<std::string> clients;
    if (const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput)) {
        for (const char** port = ports; *port != nullptr; ++port) {
            const char* colon = std::strchr(*port, ':');
            if (colon == nullptr)
                continue;
            std::string name(*port, colon);
            // Our own clients (the built-in synthesizer's among them) are no
            // one singing: the program must not listen to itself.
            if (name == JackClientName || name.rfind(std::string(JackClientName) + "-", 0) == 0)
                continue;
            if (std::find(clients.begin(), clients.end(), name) == clients.end())
                clients.push_back(std::move(name));
        }
        jack_free(ports);
    }
    jack_client_close(client);
    return clients;
}

std::unique_ptr<AudioDevice> MakeJackInput(const std::string& clientName)
{
    return std::make_unique<JackInput>(clientName);
}

namespace {

// ---------------------------------------------------------------------------
// The JACK watch: a client of its own, on a thread put aside.

struct JackWatchShared {
    std::mutex mutex;
    std::condition_variable wake;
    std::function<void()> changed;  // under mutex; empty once the owner is gone
    bool serverGone = false;        // under mutex
};

constexpr std::chrono::milliseconds JackWatchRetry{1000};

void TellJackWatch(JackWatchShared& shared)
{
    // Under the lock: once the owner has let go, no call is under way or to come.
    std::lock_guard lock(shared.mutex);
    if (shared.changed)
        shared.changed();
}

bool OursByName(const char* name)
{
    return name != nullptr && std::strncmp(name, JackClientName, std::strlen(JackClientName)) == 0;
}

void WatchJack(const std::shared_ptr<JackWatchShared>& shared)
{
    struct Callbacks {
        JackWatchShared* shared;
        jack_client_t* client = nullptr;
    };
    bool first = true;
    for (;;) {
        {
            std::lock_guard lock(shared->mutex);
            if (!shared->changed)
                return;
            shared->serverGone = false;
        }
        SilenceSoundLibraries();
        Callbacks callbacks{shared.get()};
        jack_status_t status{};
        callbacks.client = jack_client_open("vocarine-watch", JackNoStartServer, &status);
        if (callbacks.client != nullptr) {
            jack_set_client_registration_callback(
                callbacks.client,
                [](const char* name, int, void* data) {
                    if (!OursByName(name))
                        TellJackWatch(*static_cast<Callbacks*>(data)->shared);
                },
                &callbacks);
            jack_set_port_registration_callback(
                callbacks.client,
                [](jack_port_id_t id, int, void* data) {
                    auto* self = static_cast<Callbacks*>(data);
                    jack_port_t* port = jack_port_by_id(self->client, id);
                    if (port == nullptr || !OursByName(jack_port_name(port)))
                        TellJackWatch(*self->shared);
                },
                &callbacks);
            jack_on_shutdown(
                callbacks.client,
                [](void* data) {
                    JackWatchShared& shared = *static_cast<Callbacks*>(data)->shared;
                    {
                        std::lock_guard lock(shared.mutex);
                        shared.serverGone = true;
                    }
                    shared.wake.notify_all();
                },
                &callbacks);
            if (jack_activate(callbacks.client) == 0) {
                if (!first)
                    TellJackWatch(*shared);  // a server came
                std::unique_lock lock(shared->mutex);
                shared->wake.wait(lock, [&] { return !shared->changed || shared->serverGone; });
                const bool gone = shared->serverGone;
                lock.unlock();
                if (gone)
                    TellJackWatch(*shared);  // the server went, with its clients
            }
            // After the server went this only frees the client; with a
            // server that is stopped it waits, here, where nobody waits for it.
            jack_client_close(callbacks.client);
        }
        first = false;
        std::unique_lock lock(shared->mutex);
        shared->wake.wait_for(lock, JackWatchRetry, [&] { return !shared->changed; });
    }
}

class JackWatch : public InputWatchHandle {
public:
    explicit JackWatch(std::shared_ptr<JackWatchShared> shared) : shared_(std::move(shared)) {}
    ~JackWatch() override
    {
        {
            std::lock_guard lock(shared_->mutex);
            shared_->changed = nullptr;
        }
        shared_->wake.notify_all();
    }

private:
    std::shared_ptr<JackWatchShared> shared_;
};

}  // namespace

std::unique_ptr<InputWatchHandle> WatchJackInputs(std::function<void()> changed)
{
    try {
        auto shared = std::make_shared<JackWatchShared>();
        shared->changed = std::move(changed);
        if (!RunAside([shared] { WatchJack(shared); }))
            return nullptr;
        return std::make_unique<JackWatch>(std::move(shared));
    } catch (...) {
        return nullptr;
    }
}

AudioDeviceList SystemInputDevices()
{
    SilenceSoundLibraries();
    AudioDeviceList devices;
    if (const AddRtAudioInputsFunction addRtAudioInputs = RtAudioInputs())
        addRtAudioInputs(devices);
    if (const auto sources = ListJackSources())
        for (const std::string& source : *sources)
            devices.push_back(MakeJackInput(source));
    return devices;
}

}  // namespace vocarine
