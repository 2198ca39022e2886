// A MIDI output port of the system (the ALSA sequencer's or a JACK server's),
// reached through RtMidi.
#pragma once

#include <array>
#include <bitset>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "midi/MidiDevice.h"

namespace vocarine {

enum class PortSystem { AlsaSequencer, Jack };

// Names as long as the device list can show: GetMidiOutDescription's 32-byte
// buffer holds 31 characters.
constexpr std::size_t DeviceNameLimit = 31;

// The ports that take MIDI from us, by the names the system reports, in the
// system's order; nullopt when the system cannot be reached at all. Prints
// nothing and starts no server.
std::optional<std::vector<std::string>> ListPorts(PortSystem system);

// The name a person recognises, at most DeviceNameLimit characters, made from
// the name the system reports ("FLUID Synth (1234):Synth input port (1234:0) 128:0"
// becomes "FLUID Synth (1234):Synth input").
std::string DisplayPortName(PortSystem system, const std::string& portName);

// Opening and closing a port ask the port's server, and a JACK server that is
// stopped (SIGSTOP) holds whoever asks for as long as it stays stopped. Both
// are done on work put aside (core/AsideWork.h), and the caller waits for
// that work a short while only: long enough for a server that answers, so
// that it sees the same results as if it had done the work itself.
class PortDevice : public MidiDevice {
public:
    PortDevice(PortSystem system, std::string portName);
    ~PortDevice() override;
    PortDevice(const PortDevice&) = delete;
    PortDevice& operator=(const PortDevice&) = delete;

    std::string Name() const override { return displayName_; }
    // Fails, saying that the server does not answer, when the open has not
    // ended within OpenWait; that open then goes on where nobody waits for
    // it, and closes the port again if it gets it.
    bool Open() override;
    // Sends a note-off for every note that we started and that still sounds.
    void Reset() override;
    // Waits at most CloseWait; a close that takes longer ends by itself.
    // The note-offs of a reset just before still reach the port first.
    void Close() override;
    bool IsOpen() const override;
    bool Send(uint8_t status, uint8_t data1, uint8_t data2) override;
    std::string LastError() const override { return lastError_; }

    PortSystem System() const { return system_; }
    const std::string& PortName() const { return portName_; }

    // A server that answers opens a port in tens of milliseconds, and one
    // busy with other clients in a few hundred.
    static constexpr std::chrono::milliseconds OpenWait{1000};
    // The program's close gives the whole of its work one second.
    static constexpr std::chrono::milliseconds CloseWait{250};

    // The port's connection to its server, shared with the work put aside.
    struct Connection;

private:
    bool Deliver(const unsigned char* bytes, std::size_t size);

    PortSystem system_;
    std::string portName_;     // as the system reports it: found again by this on every open
    std::string displayName_;
    std::shared_ptr<Connection> connection_;       // while open
    std::array<std::bitset<128>, 16> sounding_{};  // per channel, keys whose note-on we sent
    std::string lastError_;
};

}  // namespace vocarine
