#include "midi/PortDevice.h"

#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <mutex>
#include <regex>
#include <sstream>

#include "core/AsideWork.h"
#include "midi/Backends.h"

namespace vocarine {

namespace {

constexpr const char* ClientName = "Vocarine";
constexpr const char* OwnPortName = "output";
// How long a JACK port may take to settle on opening and closing; a stalled
// server must not hang the program.
constexpr std::chrono::milliseconds JackSettleLimit{1000};

RtMidi::Api ApiOf(PortSystem system)
{
    return system == PortSystem::Jack ? RtMidi::UNIX_JACK : RtMidi::LINUX_ALSA;
}

// RtMidi reports errors through this callback once it is set, instead of
// printing them; the text goes into a fixed buffer of the device.
void KeepRtMidiError(RtMidiError::Type, const std::string& text, void* buffer)
{
    auto* out = static_cast<std::array<char, 160>*>(buffer);
    if (out == nullptr)
        return;
    const std::size_t n = std::min(text.size(), out->size() - 1);
    std::memcpy(out->data(), text.data(), n);
    (*out)[n] = '\0';
}

// RtMidi's constructors print their warnings before an error callback can be
// set (a JACK server that went away, an ALSA sequencer that is missing).
// Nothing else in the program writes to std::cerr, so its output is simply
// set aside for the duration.
class QuietErrorStream {
public:
    QuietErrorStream() : previous_(std::cerr.rdbuf(sink_.rdbuf())) {}
    ~QuietErrorStream() { std::cerr.rdbuf(previous_); }
    QuietErrorStream(const QuietErrorStream&) = delete;
    QuietErrorStream& operator=(const QuietErrorStream&) = delete;

private:
    std::stringstream sink_;
    std::streambuf* previous_;
};

bool SystemAnswers(PortSystem system)
{
    return system == PortSystem::Jack ? JackServerAnswers() : AlsaSequencerAnswers();
}

// A new RtMidi output on the system, or nullptr; never prints, never throws.
std::unique_ptr<RtMidiOut> MakeOutput(PortSystem system, std::array<char, 160>* errorBuffer)
{
    if (!SystemAnswers(system))
        return nullptr;
    try {
        QuietErrorStream quiet;
        auto out = std::make_unique<RtMidiOut>(ApiOf(system), ClientName);
        out->setErrorCallback(KeepRtMidiError, errorBuffer);
        return out;
    } catch (...) {
        return nullptr;
    }
}

std::string Trimmed(std::string text)
{
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
    text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
    return text;
}

// The longest start of `text` of at most `limit` bytes that ends on a whole UTF-8 character.
std::string Utf8Prefix(const std::string& text, std::size_t limit)
{
    if (text.size() <= limit)
        return text;
    std::size_t length = limit;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        --length;
    return text.substr(0, length);
}

std::string Joined(const std::string& client, const std::string& port)
{
    if (client.empty())
        return port;
    if (port.empty())
        return client;
    // "Midi Through:Midi Through Port-0" says the client's name twice.
    if (port.rfind(client, 0) == 0)
        return port;
    return client + ":" + port;
}

}  // namespace

std::optional<std::vector<std::string>> ListPorts(PortSystem system)
{
    if (system == PortSystem::Jack)
        return JackMidiInputPorts();
    std::array<char, 160> errors{};
    auto out = MakeOutput(system, &errors);
    if (!out)
        return std::nullopt;
    std::vector<std::string> names;
    try {
        const unsigned int count = out->getPortCount();
        for (unsigned int i = 0; i < count; ++i) {
            std::string name = out->getPortName(i);
            if (!name.empty())
                names.push_back(std::move(name));
        }
    } catch (...) {
        return std::nullopt;
    }
    return names;
}

std::string DisplayPortName(PortSystem system, const std::string& portName)
{
    std::string name = Trimmed(portName);
    if (system == PortSystem::AlsaSequencer) {
        // RtMidi appends the sequencer address, "client:port" in numbers.
        static const std::regex address(R"(\s+\d+:\d+$)");
        name = std::regex_replace(name, address, "");
    }
    std::string client;
    std::string port = name;
    if (const auto colon = name.find(':'); colon != std::string::npos) {
        client = Trimmed(name.substr(0, colon));
        port = Trimmed(name.substr(colon + 1));
    }
    name = Joined(client, port);

    // Too long: drop what repeats or numbers the port rather than its words.
    static const std::regex bracketed(R"(\s*[\(\[][^\)\]]*[\)\]])");
    static const std::regex trailingPortWord(R"(\s+port$)", std::regex::icase);
    if (name.size() > DeviceNameLimit) {
        port = Trimmed(std::regex_replace(port, bracketed, ""));
        name = Joined(client, port);
    }
    if (name.size() > DeviceNameLimit) {
        port = Trimmed(std::regex_replace(port, trailingPortWord, ""));
        name = Joined(client, port);
    }
    if (name.size() > DeviceNameLimit) {
        // A bridge names its ports "device (capture): port"; the last part says most.
        if (const auto sep = port.rfind(": "); sep != std::string::npos) {
            port = Trimmed(port.substr(sep + 2));
            name = Joined(client, port);
        }
    }
    if (name.size() > DeviceNameLimit && !client.empty() && port.size() + 8 <= DeviceNameLimit) {
        // The port tells the ports of one program apart: cut the program's name instead.
        client = Trimmed(Utf8Prefix(client, DeviceNameLimit - 1 - port.size()));
        name = client + ":" + port;
    }
    if (name.size() > DeviceNameLimit)
        name = Trimmed(Utf8Prefix(name, DeviceNameLimit));
    return name;
}

// The port's connection to its server. The open and the close run on work
// put aside; the owner's thread reads `out` and `cycles` only while it keeps
// the connection open, and the work that closes it only after that.
struct PortDevice::Connection {
    Connection(PortSystem system, std::string portName) : system(system), portName(std::move(portName)) {}

    // On the work put aside: finds the port by its name, connects to it and
    // waits until the connection takes effect. False with `error` set when
    // the port cannot be had.
    bool Open()
    {
        auto made = MakeOutput(system, &callbackError);
        if (!made) {
            error = system == PortSystem::Jack ? "the JACK server is not running"
                                                : "the ALSA sequencer cannot be reached";
            return false;
        }
        try {
            // Port numbers shift as other programs come and go: look the port up
            // by its name now.
            const unsigned int count = made->getPortCount();
            unsigned int index = count;
            for (unsigned int i = 0; i < count; ++i) {
                if (made->getPortName(i) == portName) {
                    index = i;
                    break;
                }
            }
            if (index == count) {
                error = "the port is no longer there";
                return false;
            }
            callbackError[0] = '\0';
            made->openPort(index, OwnPortName);
            if (!made->isPortOpen() || callbackError[0] != '\0') {
                error = "the port could not be connected";
                return false;
            }
        } catch (...) {
            error = "the port could not be connected";
            return false;
        }
        out = std::move(made);
        if (system == PortSystem::Jack) {
            // The connection takes effect at a later cycle of the server: notes
            // put before then would be lost, so the port is ready only after it.
            cycles = std::make_unique<JackCycleCounter>();
            cycles->WaitCycles(2, JackSettleLimit);
            sentCycle = cycles->Count();
        }
        return true;
    }

    // On the work put aside: lets go of the port and of the server.
    void Close()
    {
        if (!out)
            return;
        // RtMidi hands JACK messages to the server in its next cycle and may
        // unregister the port before that: the note-offs of a reset just before
        // would never arrive, and the notes would hang on the synthesizer.
        if (cycles)
            cycles->WaitCycles(2, JackSettleLimit);
        try {
            out->closePort();
        } catch (...) {
        }
        // RtMidi's JACK output frees its message buffer before it closes its
        // client, while a process cycle that began before the port was closed may
        // still be reading that buffer. Cycles that begin after the close leave
        // the buffer alone, so once two have passed it can go.
        if (cycles)
            cycles->WaitCycles(2, JackSettleLimit);
        out.reset();
        cycles.reset();
    }

    // On the owner's thread, before a message of `size` bytes goes to JACK:
    // whether RtMidi's buffer surely has room for it. RtMidi spins until
    // there is room, and only the server's cycles make room: with a stopped
    // server a full buffer would hold the caller for as long as the server
    // stays stopped. Each cycle empties the buffer, so what was put since the
    // cycle before the last one began is all it can hold.
    bool Room(std::size_t size)
    {
        if (!cycles || !cycles->Ok())
            return true;
        const std::size_t bytes = size + sizeof(int);  // RtMidi writes the size first
        const uint64_t cycle = cycles->Count();
        if (cycle != sentCycle) {
            sentBefore = cycle == sentCycle + 1 ? sentThisCycle : 0;
            sentThisCycle = 0;
            sentCycle = cycle;
        }
        if (sentBefore + sentThisCycle + bytes > BufferRoom)
            return false;
        sentThisCycle += bytes;
        return true;
    }

    // Half of RtMidi's JACK message buffer (16 KiB): far more than a cell
    // puts in a cycle, and no doubt about RtMidi's own bookkeeping in it.
    static constexpr std::size_t BufferRoom = 8192;

    const PortSystem system;
    const std::string portName;  // as the system reports it
    std::unique_ptr<RtMidiOut> out;
    std::unique_ptr<JackCycleCounter> cycles;  // JACK only: see Open and Close
    std::array<char, 160> callbackError{};     // written by RtMidi's error callback, no allocation
    std::string error;                         // why Open failed

    // The owner's, while open: what was put in the current cycle and the one before.
    uint64_t sentCycle = 0;
    std::size_t sentThisCycle = 0;
    std::size_t sentBefore = 0;

    std::mutex mutex;
    std::condition_variable changed;
    bool opened = false;     // under mutex: the open has ended, either way
    bool abandoned = false;  // under mutex: nobody waits for the open any more
    bool closed = false;     // under mutex: the close has ended
};

PortDevice::PortDevice(PortSystem system, std::string portName)
    : system_(system), portName_(std::move(portName)), displayName_(DisplayPortName(system_, portName_))
{
}

PortDevice::~PortDevice()
{
    Close();
}

bool PortDevice::Open()
{
    lastError_.clear();
    if (connection_)
        return true;
    auto connection = std::make_shared<Connection>(system_, portName_);
    const auto open = [connection] {
        const bool opened = connection->Open();
        std::unique_lock lock(connection->mutex);
        connection->opened = true;
        connection->changed.notify_all();
        if (connection->abandoned && opened) {
            // Given up on while it waited for the server: nobody plays through it.
            lock.unlock();
            connection->Close();
        }
    };
    if (!RunAside(open))
        open();  // no thread to spare: the open is done here
    {
        std::unique_lock lock(connection->mutex);
        if (!connection->changed.wait_for(lock, OpenWait, [&] { return connection->opened; })) {
            connection->abandoned = true;
            lastError_ = system_ == PortSystem::Jack ? "the JACK server does not answer"
                                                     : "the ALSA sequencer does not answer";
            return false;
        }
    }
    if (!connection->out) {
        lastError_ = connection->error;
        return false;
    }
    connection_ = std::move(connection);
    for (auto& keys : sounding_)
        keys.reset();
    return true;
}

void PortDevice::Reset()
{
    if (!connection_)
        return;
    for (std::size_t channel = 0; channel < sounding_.size(); ++channel) {
        if (sounding_[channel].none())
            continue;
        for (std::size_t key = 0; key < 128; ++key) {
            if (!sounding_[channel].test(key))
                continue;
            const unsigned char noteOff[3] = {static_cast<unsigned char>(0x80 | channel),
                                              static_cast<unsigned char>(key), 80};
            Deliver(noteOff, sizeof noteOff);
        }
        sounding_[channel].reset();
    }
}

void PortDevice::Close()
{
    if (!connection_)
        return;
    const std::shared_ptr<Connection> connection = std::move(connection_);
    const auto close = [connection] {
        connection->Close();
        std::lock_guard lock(connection->mutex);
        connection->closed = true;
        connection->changed.notify_all();
    };
    if (!RunAside(close)) {
        close();
        return;
    }
    std::unique_lock lock(connection->mutex);
    connection->changed.wait_for(lock, CloseWait, [&] { return connection->closed; });
}

bool PortDevice::IsOpen() const
{
    return connection_ != nullptr;
}

bool PortDevice::Send(uint8_t status, uint8_t data1, uint8_t data2)
{
    if (!connection_)
        return false;
    const unsigned char message[3] = {status, data1, data2};
    const uint8_t kind = status & 0xF0;
    // Program change and channel pressure carry one data byte.
    const std::size_t size = (kind == 0xC0 || kind == 0xD0) ? 2 : 3;
    if (!Deliver(message, size))
        return false;
    const std::size_t channel = status & 0x0F;
    if (kind == 0x90 && data2 > 0)
        sounding_[channel].set(data1 & 0x7F);
    else if (kind == 0x80 || kind == 0x90)
        sounding_[channel].reset(data1 & 0x7F);
    return true;
}

bool PortDevice::Deliver(const unsigned char* bytes, std::size_t size)
{
    Connection& connection = *connection_;
    if (!connection.Room(size))
        return false;
    connection.callbackError[0] = '\0';
    try {
        connection.out->sendMessage(bytes, size);
    } catch (...) {
        return false;
    }
    return connection.callbackError[0] == '\0';
}

}  // namespace vocarine
