// Takes the program's own sound out of the microphone's samples. The program
// knows exactly what its built-in synthesizer puts out; what comes back
// through the speakers, the room and the microphone is that sound delayed
// (the output's and the input's buffers, the air: tens of milliseconds up to
// about 150), coloured by the room and the speakers, and quieter. An adaptive
// filter (speexdsp's echo canceller) learns that way from what is played and
// heard, and subtracts its estimate from the input; a singer, whom the played
// sound does not predict, passes. Where nothing of the played sound comes
// back (headphones), the input passes as it is.
//
// The filter learns on the sound below about 10 kHz, at half the input's
// rate (a quarter at 88.2 and 96 kHz): the pitch is read far below that, and
// the filter's work falls by more than half. Its estimate of what came back is
// brought up to the input's rate again and taken out there; the little of the
// program's sound above it passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <vector>

namespace vocarine {

class EchoCanceller {
public:
    // The longest way from output to input it learns: the delay (up to about
    // 150 ms) and the room's reflections together.
    static constexpr double TailSeconds = 0.3;

    // `sampleRate` is the input's; `playedRate` the rate the played sound comes
    // at (resampled to the input's when they differ). Throws std::runtime_error
    // when speexdsp cannot make its state.
    EchoCanceller(uint32_t sampleRate, uint32_t playedRate, double tailSeconds = TailSeconds);
    ~EchoCanceller();
    EchoCanceller(const EchoCanceller&) = delete;
    EchoCanceller& operator=(const EchoCanceller&) = delete;

    // What the program put out (mono, -1..1), in step with the input: the
    // played sound is counted from the same moment as the input, sample for
    // sample. Call before Cancel for the samples of the same stretch.
    void Played(const float* samples, std::size_t count);

    // How much one frame of input held, and how much of it was left.
    struct Frame {
        uint64_t end = 0;      // input samples counted up to the frame's end
        float heardDb = 0.0f;  // the input's level over the frame, dB of full scale
        float leftDb = 0.0f;   // the level left once the program's sound was taken out
        // Nothing was played for longer than the longest way back: nothing of
        // the program's sound can be in the frame, and it passed as it came.
        bool nothingPlayed = false;
    };

    // Input samples in; the same samples with the program's sound taken out
    // appended to `out`, and for every frame done its levels to `frames`
    // (when given). Works in frames of FrameSize(): up to one frame is held
    // back until the rest of it arrives. Where the played sound has not come
    // (the synthesizer is silent or gone), the input passes as it is.
    void Cancel(const float* samples, std::size_t count, std::vector<float>& out,
                std::vector<Frame>* frames = nullptr);

    std::size_t FrameSize() const { return frame_; }

private:
    // Weighs a frame's input against what was played for it, stretch by stretch.
    void Weigh(double heardEnergy, double playedEnergy);

    // One frame: its input from done_ on, and what was played with it (in
    // step with the input up to done_ + frame_ + lookAhead_), through the filter.
    void CancelFrame(bool havePlayed, std::vector<float>& out, std::vector<Frame>* frames);
    // Brings input and played sound up to `end` (input samples counted) down
    // to the filter's rate, and estimates there what of the played sound came
    // back (nothing where `skip`), appending it to echo_.
    void Down(uint64_t end, bool skip);

    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::size_t frame_ = 0;      // input samples a frame
    std::size_t factor_ = 1;     // input samples to one of the filter's: a power of two,
    unsigned shift_ = 0;         // 1 << shift_
    // Input samples a frame waits for beyond its own end: the low-pass
    // filter down to the filter's rate and back up (lookAhead_ + 1 taps)
    // looks this far ahead.
    std::size_t lookAhead_ = 0;
    std::deque<float> played_;   // at the input's rate, not yet matched with input
    // Input, and the played sound matched with it, from input sample `heldFrom_` on.
    std::vector<float> input_;
    std::vector<float> playedHeld_;
    uint64_t heldFrom_ = 0;
    uint64_t downTo_ = 0;        // input samples brought down so far (a multiple of factor_)
    std::vector<float> echo_;    // what came back, at the filter's rate, from echoFrom_ on
    uint64_t echoFrom_ = 0;      // (counted in the filter's samples)
    std::vector<float> resampled_;
    uint64_t done_ = 0;          // input samples cancelled so far
    std::size_t tail_ = 0;       // samples of the longest way back
    std::size_t silentFor_ = 0;  // samples in a row with nothing played
    std::size_t lostFor_ = 0;    // samples in a row the filter left far more than was heard
    std::size_t lostLimit_ = 0;  // ... after which it has lost its way
    std::size_t stretchFrames_ = 1;      // frames in a stretch weighed at once
    std::size_t stretchFramesDone_ = 0;
    double stretchHeard_ = 0.0;          // energy summed over the stretch so far
    double stretchPlayed_ = 0.0;
    double playedBeforeDb_[2] = {-200.0, -200.0};  // the last two stretches' played levels
    // How far below the played sound the input has lately lain at its lowest,
    // where the played sound was loud and steady (dB; +inf until known).
    double echoReturnDb_ = std::numeric_limits<double>::infinity();
};

}  // namespace vocarine
