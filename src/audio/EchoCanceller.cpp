#include "audio/EchoCanceller.h"

#include <speex/speex_echo.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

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

int16_t ToShort(float v)
{
    return static_cast<int16_t>(std::lrint(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
}

}  // namespace

struct EchoCanceller::Impl {
    SpeexEchoState* echo = nullptr;
    SpeexResamplerState* resampler = nullptr;
    std::vector<int16_t> heard, played, cleaned;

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
    // A power of two keeps speexdsp's FFT on its fast path.
    frame_ = 64;
    while (static_cast<double>(frame_ * 2) <= FrameSeconds * sampleRate)
        frame_ *= 2;
    const int tail = static_cast<int>(std::ceil(tailSeconds * sampleRate / static_cast<double>(frame_))) *
                     static_cast<int>(frame_);
    tail_ = static_cast<std::size_t>(tail);
    impl_->echo = speex_echo_state_init(static_cast<int>(frame_), tail);
    if (!impl_->echo)
        throw std::runtime_error("the echo canceller could not be made");
    spx_int32_t rate = static_cast<spx_int32_t>(sampleRate);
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
    stretchFrames_ = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(StretchSeconds * sampleRate / frame_)));
    impl_->heard.resize(frame_);
    impl_->played.resize(frame_);
    impl_->cleaned.resize(frame_);
    input_.reserve(frame_ * (WaitFrames + 1));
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
    std::size_t done = 0;
    while (input_.size() - done >= frame_) {
        const bool havePlayed = played_.size() >= frame_;
        // Wait a little for the played sound of this frame, then go on without it.
        if (!havePlayed && input_.size() - done < frame_ * WaitFrames)
            break;
        double playedEnergy = 0.0;
        for (std::size_t i = 0; i < frame_; ++i) {
            impl_->heard[i] = ToShort(input_[done + i]);
            impl_->played[i] = havePlayed ? ToShort(played_[i]) : 0;
            playedEnergy += havePlayed ? static_cast<double>(played_[i]) * played_[i] : 0.0;
        }
        if (havePlayed)
            played_.erase(played_.begin(), played_.begin() + static_cast<std::ptrdiff_t>(frame_));
        const bool silent = std::all_of(impl_->played.begin(), impl_->played.end(), [](int16_t v) { return v == 0; });
        silentFor_ = silent ? silentFor_ + frame_ : 0;
        // Nothing played for longer than the longest way back: nothing of it
        // can be heard, the input passes as it came, and the filter's work is
        // saved (its memory of the played sound is silence already, as it would be).
        // Nor is the filter used while nothing of the played sound comes back.
        const bool nothingPlayed = silentFor_ > tail_;
        const bool bypass = nothingPlayed || echoReturnDb_ < NoEchoDb;
        if (!bypass)
            speex_echo_cancellation(impl_->echo, impl_->heard.data(), impl_->played.data(), impl_->cleaned.data());
        double heard = 0.0;
        double left = 0.0;
        for (std::size_t i = 0; i < frame_; ++i) {
            const float v = bypass ? input_[done + i] : static_cast<float>(impl_->cleaned[i]) / 32767.0f;
            out.push_back(v);
            heard += static_cast<double>(input_[done + i]) * input_[done + i];
            left += static_cast<double>(v) * v;
        }
        Weigh(heard, playedEnergy);
        done += frame_;
        done_ += frame_;
        if (frames) {
            const double n = static_cast<double>(frame_);
            frames->push_back({done_, static_cast<float>(10.0 * std::log10(heard / n + 1e-12)),
                               static_cast<float>(10.0 * std::log10(left / n + 1e-12)), nothingPlayed});
        }
    }
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(done));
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
