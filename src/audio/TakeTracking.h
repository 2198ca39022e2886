// Tracking the pitch of a recorded take read from a WAV file or pipe, block by
// block, with memory bounded whatever the take's length.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "audio/PitchTracker.h"
#include "audio/WavFile.h"
#include "core/Grading.h"

namespace vocarine {

struct TrackedTake {
    uint32_t sampleRate = 0;
    PitchTrack track;
    float peak = 0.0f;  // largest absolute sample (1.0 or more: the take clipped)
};

struct TakeTrackingOptions {
    PitchMethod method = kDefaultPitchMethod;
    // Trackers working at once on pieces of the take; 0: one per processor.
    // With 1 the take is fed to a single tracker from its first sample to its last.
    unsigned workers = 0;
};

// Reads the take to its end, takes mains hum out of it as it is read (one
// canceller from its first sample to its last), and tracks it. With more than
// one worker, the take is cut into pieces tracked side by side, each tracker
// first fed the sound just before its piece so that its frames are those a
// single tracker would give (a pitch may differ in its last bits, where the
// tracker's filters, started apart, meet the single tracker's only to
// rounding); the frames are joined in order. Fails with the reader's error,
// or when no tracker can be made.
std::variant<TrackedTake, WavError> TrackTake(WavReader& reader, const TakeTrackingOptions& options = {});

}  // namespace vocarine
