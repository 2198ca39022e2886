// The program's own sound as a device puts it out, for listening: knowing
// exactly what the speakers get, the listener can take it out of what the
// microphone hears. Only the built-in synthesizer can give it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vocarine {

class PlayedSound {
public:
    virtual ~PlayedSound() = default;

    // Frames per second of what Read gives; 0 while nothing can be had (the
    // device is closed, loading or without its output).
    virtual uint32_t PlayedRate() const = 0;
    // Takes up to `max` mono samples of what was put out since the last read,
    // oldest first; while the reader is too late to take them, what is put
    // out meanwhile is lost.
    // One reader, on one thread.
    virtual std::size_t ReadPlayed(float* out, std::size_t max) = 0;
    // Forgets what was put out until now: the next read starts from here.
    virtual void DiscardPlayed() = 0;
};

}  // namespace vocarine
