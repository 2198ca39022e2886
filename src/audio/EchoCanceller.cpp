#include "audio/EchoCanceller.h"

#include <speex/speex_echo.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace vocarine {

namespace {

// About 6 ms a frame: the filter adapts every frame, and an input sample waits
// at most this long for the rest of its frame. Frames twice as long halve the
// filter's work, but it then follows a singer over a steady note less well.
constexpr double FrameSeconds = 0.006;
// When the played sound has not come for this many frames, the synthesizer is
// silent or gone: the input goes on without it rather than waiting.
constexpr std::size_t WaitFrames = 4;
// Whether anything of the played sound comes back at all (through headphones
// nothing does) is told from stretches of this long where it plays loud
// enough to be heard back, and has been playing without rising for two
// stretches before (its sound from the longest way back has come by then):
// an echo is never far below what was played, and a singer or noise only
// lifts the input. Where the input lies this far or further below the played
// sound, nothing comes back worth taking out, and the filter is left out: it
// would only learn to take out a singer on a ringing note's pitch, or to add
// that pitch, since the played note predicts it. (An echo that sinks under
// the microphone's noise as its note dies away still lifts the input to that
// noise, so it is never taken for none.) The lowest figure seen creeps back
// up over stretches of loud playing, so that an echo that comes later (the
// headphones taken off) is taken out again after a while.
constexpr double StretchSeconds = 0.1;
constexpr double LoudPlayedDb = -50.0;
constexpr double SteadyRiseDb = 3.0;
constexpr double NoEchoDb = -35.0;
constexpr double RecoverDbPerStretch = 0.05;
// It creeps up from no lower than this: 20 s of loud playing with an echo.
constexpr double LowestEchoReturnDb = NoEchoDb - 10.0;

// Where what the filter leaves is this far louder than what it heard, it is
// adding to the input, not taking out: a singer on the pitch of a ringing
// note, far louder than its echo, makes the played note seem to predict them,
// and once they stop the filter gives the note back in their place, at times
// for a second or more. Where that lasts longer than the longest way back (a
// held note does not tell the filter how late its sound comes back, and the
// estimate of the next note may come before its echo), the filter has lost
// its way: it starts afresh, and the input passes as it came.
constexpr double LostDb = 6.0;
constexpr double LostSeconds = 0.2;

// The filter works at the input's rate divided by the largest power of two
// that keeps it at this rate or above.
constexpr uint32_t LowestFilterRate = 20000;
// The filter hears input and played sound at half their level (6 dB down).
// How readily speexdsp's filter adapts depends on how loud it hears them: a
// singer as loud as a played note at the microphone, on other pitches,
// unsettles it less the quieter it hears, and an echo quiet from the start is
// never learned. At half the input's rate it adapts more readily than at the
// full rate; at half the level it is about where it was. Over 45 such scenes
// (the note 30 to 120 ms late, the singer 0.15 to 0.3 of full scale) the
// strongest of the note's partials was left, at the worst note of each, on
// average 12.4 dB under the singer (12.8 at the full rate and level, 9.6 at
// half rate and full level, where the tracker may read the period the two
// have in common); a held note coming back from the start at -53 dBFS is
// learned (-57 before, -60 at full level), below the -50 dBFS under which
// the tracker reads no pitch (at an eighth of the level, not even one at
// -49 dBFS was).
constexpr float FilterGain = 0.5f;
// Taps of the low-pass filter that brings the sound down and up, per input
// sample to one of the filter's: about half a millisecond of look-ahead each way.
constexpr std::size_t TapsPerStep = 24;

int16_t ToShort(float v)
{
    return static_cast<int16_t>(std::lrint(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
}

// A windowed-sinc low-pass of `taps` taps (odd) passing up to `cutoff` cycles
// a sample, its gain at 0 Hz one.
std::vector<float> LowPass(std::size_t taps, double cutoff)
{
    std::vector<double> h(taps);
    const double middle = static_cast<double>(taps - 1) / 2.0;
    double sum = 0.0;
    for (std::size_t k = 0; k < taps; ++k) {
        const double x = static_cast<double>(k) - middle;
        const double sinc = x == 0.0 ? 2.0 * cutoff : std::sin(2.0 * M_PI * cutoff * x) / (M_PI * x);
        const double w = 2.0 * M_PI * static_cast<double>(k) / static_cast<double>(taps - 1);
        h[k] = sinc * (0.42 - 0.5 * std::cos(w) + 0.08 * std::cos(2.0 * w));  // Blackman
        sum += h[k];
    }
    std::vector<float> out(taps);
    for (std::size_t k = 0; k < taps; ++k) {
        // Taps at the sinc's zeros stay exactly zero, so they can be skipped.
        out[k] = std::fabs(h[k] / sum) < 1e-9 ? 0.0f : static_cast<float>(h[k] / sum);
    }
    return out;
}

}  // namespace

struct EchoCanceller::Impl {
    SpeexEchoState* echo = nullptr;
    SpeexResamplerState* resampler = nullptr;
    std::vector<int16_t> heard, played, cleaned;
    // The low-pass filter's taps that are not zero: where, and how much; and
    // for each input sample of a step up, those that reach one of the
    // filter's samples: how many of those samples back from the last one at
    // or before it, and how much (scaled up by the step).
    std::vector<std::pair<std::size_t, float>> taps;
    std::vector<std::vector<std::pair<std::size_t, float>>> upTaps;

    ~Impl()
    {
        if (echo)
            speex_echo_state_destroy(echo);
        if (resampler)
            speex_resampler_destroy(resampler);
    }
};

EchoCanceller::EchoCanceller(uint32_t sampleRate, uint32_t playedRate, double tailSeconds)
    : impl_(std::make_unique<Impl>())
{
    while (sampleRate / (factor_ * 2) >= LowestFilterRate) {
        factor_ *= 2;
        ++shift_;
    }
    const uint32_t filterRate = sampleRate / static_cast<uint32_t>(factor_);
    // A power of two keeps speexdsp's FFT on its fast path.
    frame_ = 64;
    while (static_cast<double>(frame_ * 2) <= FrameSeconds * sampleRate)
        frame_ *= 2;
    const std::size_t filterFrame = frame_ / factor_;
    const int tail = static_cast<int>(std::ceil(tailSeconds * filterRate / static_cast<double>(filterFrame))) *
                     static_cast<int>(filterFrame);
    tail_ = static_cast<std::size_t>(std::ceil(tailSeconds * sampleRate));
    lostLimit_ = static_cast<std::size_t>(std::ceil(LostSeconds * sampleRate));
    impl_->echo = speex_echo_state_init(static_cast<int>(filterFrame), tail);
    if (!impl_->echo)
        throw std::runtime_error("the echo canceller could not be made");
    spx_int32_t rate = static_cast<spx_int32_t>(filterRate);
    speex_echo_ctl(impl_->echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    // What the filter leaves passes as it is: speexdsp's residual echo
    // suppressor would damp it further, but it also damps the first moments
    // of a singer over the program's sound, and measured no better.
    if (playedRate != sampleRate) {
        int error = 0;
        impl_->resampler = speex_resampler_init(1, playedRate, sampleRate, 4, &error);
        if (!impl_->resampler)
            throw std::runtime_error("the echo canceller's resampler could not be made");
    }
    // Down and up, the sound comes back lookAhead_ samples late: a whole
    // number of the filter's samples.
    lookAhead_ = factor_ > 1 ? TapsPerStep * factor_ : 0;
    const std::vector<float> lowPass =
        factor_ > 1 ? LowPass(lookAhead_ + 1, 0.5 / static_cast<double>(factor_)) : std::vector<float>{1.0f};
    impl_->upTaps.resize(factor_);
    for (std::size_t k = 0; k < lowPass.size(); ++k) {
        if (lowPass[k] != 0.0f) {
            impl_->taps.emplace_back(k, lowPass[k]);
            impl_->upTaps[k % factor_].emplace_back(k / factor_, lowPass[k] * static_cast<float>(factor_));
        }
    }
    stretchFrames_ = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(StretchSeconds * sampleRate / frame_)));
    impl_->heard.resize(filterFrame);
    impl_->played.resize(filterFrame);
    impl_->cleaned.resize(filterFrame);
    input_.reserve(frame_ * (WaitFrames + 1) + lookAhead_);
}

EchoCanceller::~EchoCanceller() = default;

void EchoCanceller::Played(const float* samples, std::size_t count)
{
    if (!impl_->resampler) {
        played_.insert(played_.end(), samples, samples + count);
        return;
    }
    while (count > 0) {
        resampled_.resize(std::max<std::size_t>(count * 2 + 64, 1024));
        spx_uint32_t in = static_cast<spx_uint32_t>(std::min<std::size_t>(count, 4096));
        spx_uint32_t out = static_cast<spx_uint32_t>(resampled_.size());
        speex_resampler_process_float(impl_->resampler, 0, samples, &in, resampled_.data(), &out);
        played_.insert(played_.end(), resampled_.begin(), resampled_.begin() + out);
        if (in == 0)
            break;
        samples += in;
        count -= in;
    }
}

void EchoCanceller::Cancel(const float* samples, std::size_t count, std::vector<float>& out,
                           std::vector<Frame>* frames)
{
    input_.insert(input_.end(), samples, samples + count);
    for (;;) {
        // A frame needs its input and the look-ahead beyond it ...
        const uint64_t end = done_ + frame_ + lookAhead_;
        const uint64_t have = heldFrom_ + input_.size();
        if (have < end)
            break;
        // ... and what was played with them.
        while (heldFrom_ + playedHeld_.size() < end && !played_.empty()) {
            playedHeld_.push_back(played_.front());
            played_.pop_front();
        }
        const bool havePlayed = heldFrom_ + playedHeld_.size() >= end;
        // Wait a little for the played sound of this frame, then go on without it.
        if (!havePlayed && have < end + frame_ * (WaitFrames - 1))
            break;
        playedHeld_.resize(static_cast<std::size_t>(end - heldFrom_), 0.0f);
        CancelFrame(havePlayed, out, frames);
    }
}

void EchoCanceller::CancelFrame(bool havePlayed, std::vector<float>& out, std::vector<Frame>* frames)
{
    const std::size_t at = static_cast<std::size_t>(done_ - heldFrom_);
    double playedEnergy = 0.0;
    bool silent = true;
    for (std::size_t i = 0; i < frame_; ++i) {
        const float p = havePlayed ? playedHeld_[at + i] : 0.0f;
        playedEnergy += static_cast<double>(p) * p;
        silent = silent && ToShort(p) == 0;
    }
    silentFor_ = silent ? silentFor_ + frame_ : 0;
    // Nothing played for longer than the longest way back: nothing of it
    // can be heard, the input passes as it came, and the filter's work is
    // saved (its memory of the played sound is silence already, as it would be).
    // Nor is the filter used while nothing of the played sound comes back.
    const bool nothingPlayed = silentFor_ > tail_;
    const bool bypass = nothingPlayed || echoReturnDb_ < NoEchoDb;
    if (downTo_ == 0)
        Down(lookAhead_, true);  // what comes before the first frame's look-ahead
    Down(done_ + frame_ + lookAhead_, bypass);
    double heard = 0.0;
    double left = 0.0;
    for (std::size_t i = 0; i < frame_; ++i) {
        const float x = input_[at + i];
        float v = x;
        if (!bypass) {
            // What came back, brought up to the input's rate: the filter's
            // samples whose taps reach this one, lookAhead_ later.
            const uint64_t t = done_ + i + lookAhead_;
            const float* last = echo_.data() + ((t >> shift_) - echoFrom_);
            float back = 0.0f;
            for (const auto& [j, h] : impl_->upTaps[t & (factor_ - 1)])
                back += h * last[-static_cast<std::ptrdiff_t>(j)];
            v = x - back;
        }
        out.push_back(v);
        heard += static_cast<double>(x) * x;
        left += static_cast<double>(v) * v;
    }
    lostFor_ = !bypass && left > heard * std::pow(10.0, LostDb / 10.0) ? lostFor_ + frame_ : 0;
    if (lostFor_ >= lostLimit_) {
        speex_echo_state_reset(impl_->echo);
        std::copy(input_.begin() + static_cast<std::ptrdiff_t>(at),
                  input_.begin() + static_cast<std::ptrdiff_t>(at + frame_), out.end() - static_cast<std::ptrdiff_t>(frame_));
        left = heard;
        lostFor_ = 0;
    }
    Weigh(heard, playedEnergy);
    done_ += frame_;
    if (frames) {
        const double n = static_cast<double>(frame_);
        frames->push_back({done_, static_cast<float>(10.0 * std::log10(heard / n + 1e-12)),
                           static_cast<float>(10.0 * std::log10(left / n + 1e-12)), nothingPlayed});
    }
    // The next frame's low-pass reaches back to its first sample, no further.
    const std::size_t drop = static_cast<std::size_t>(done_ - heldFrom_);
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(drop));
    playedHeld_.erase(playedHeld_.begin(), playedHeld_.begin() + static_cast<std::ptrdiff_t>(drop));
    heldFrom_ = done_;
    const std::size_t echoDrop = static_cast<std::size_t>(done_ / factor_ - echoFrom_);
    echo_.erase(echo_.begin(), echo_.begin() + static_cast<std::ptrdiff_t>(echoDrop));
    echoFrom_ = done_ / factor_;
}

void EchoCanceller::Down(uint64_t end, bool skip)
{
    const std::size_t n = static_cast<std::size_t>((end - downTo_) / factor_);
    const std::size_t echoAt = echo_.size();
    echo_.resize(echoAt + n, 0.0f);
    const uint64_t from = downTo_;
    downTo_ = end;
    if (skip)
        return;
    // Past the skipped start every step down is one filter frame.
    assert(n == impl_->heard.size());
    for (std::size_t i = 0; i < n; ++i) {
        const uint64_t at = from + i * factor_;
        float x = 0.0f;
        float p = 0.0f;
        if (at >= heldFrom_ + lookAhead_) {
            const float* in = input_.data() + (at - heldFrom_);
            const float* pl = playedHeld_.data() + (at - heldFrom_);
            for (const auto& [k, h] : impl_->taps) {
                x += h * in[-static_cast<std::ptrdiff_t>(k)];
                p += h * pl[-static_cast<std::ptrdiff_t>(k)];
            }
        } else {
            for (const auto& [k, h] : impl_->taps) {
                if (k <= at - heldFrom_) {  // not before the first sample
                    x += h * input_[static_cast<std::size_t>(at - heldFrom_ - k)];
                    p += h * playedHeld_[static_cast<std::size_t>(at - heldFrom_ - k)];
                }
            }
        }
        impl_->heard[i] = ToShort(FilterGain * x);
        impl_->played[i] = ToShort(FilterGain * p);
    }
    speex_echo_cancellation(impl_->echo, impl_->heard.data(), impl_->played.data(), impl_->cleaned.data());
    for (std::size_t i = 0; i < n; ++i)
        echo_[echoAt + i] = static_cast<float>(impl_->heard[i] - impl_->cleaned[i]) / (32767.0f * FilterGain);
}

void EchoCanceller::Weigh(double heardEnergy, double playedEnergy)
{
    stretchHeard_ += heardEnergy;
    stretchPlayed_ += playedEnergy;
    if (++stretchFramesDone_ < stretchFrames_)
        return;
    const double n = static_cast<double>(stretchFrames_ * frame_);
    const double heardDb = 10.0 * std::log10(stretchHeard_ / n + 1e-20);
    const double playedDb = 10.0 * std::log10(stretchPlayed_ / n + 1e-20);
    const bool loud = playedDb >= LoudPlayedDb && playedBeforeDb_[0] >= LoudPlayedDb &&
                      playedBeforeDb_[1] >= LoudPlayedDb;
    const bool steady = playedDb <= playedBeforeDb_[0] + SteadyRiseDb &&
                        playedBeforeDb_[0] <= playedBeforeDb_[1] + SteadyRiseDb;
    if (loud && steady) {
        const bool echoless = echoReturnDb_ < NoEchoDb;
        echoReturnDb_ = std::min(std::max(LowestEchoReturnDb, heardDb - playedDb), echoReturnDb_ + RecoverDbPerStretch);
        // An echo has come: the filter, left out meanwhile, starts afresh.
        if (echoless && echoReturnDb_ >= NoEchoDb)
            speex_echo_state_reset(impl_->echo);
    }
    playedBeforeDb_[1] = playedBeforeDb_[0];
    playedBeforeDb_[0] = playedDb;
    stretchHeard_ = 0.0;
    stretchPlayed_ = 0.0;
    stretchFramesDone_ = 0;
}

}  // namespace vocarine
