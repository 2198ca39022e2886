#include "audio/EchoCanceller.h"

#include <speex/speex_echo.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <optional>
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

// The filter works at half the input's rate from this rate on (16 kHz and
// more for it: everything of a voice's pitch and level).
constexpr uint32_t HalvedFromRate = 32000;

int16_t ToShort(float v)
{
    return static_cast<int16_t>(std::lrint(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
}

// A half-band low-pass (a windowed sinc cut at a quarter of the rate): every
// second tap but the middle one is zero. Through it the rate halves with
// nothing folded back from above the new Nyquist frequency, and doubles with
// no image of the sound above it.
constexpr std::size_t HalfBandTaps = 47;  // odd: the middle tap is a sample

std::vector<double> HalfBand()
{
    std::vector<double> h(HalfBandTaps, 0.0);
    const double middle = (HalfBandTaps - 1) / 2.0;
    for (std::size_t k = 0; k < HalfBandTaps; ++k) {
        const double x = static_cast<double>(k) - middle;
        const double sinc = x == 0.0 ? 0.5 : std::sin(M_PI * x / 2.0) / (M_PI * x);
        // Blackman window: side lobes 58 dB down.
        const double w = 0.42 - 0.5 * std::cos(2.0 * M_PI * k / (HalfBandTaps - 1)) +
                         0.08 * std::cos(4.0 * M_PI * k / (HalfBandTaps - 1));
        h[k] = sinc * w;
    }
    return h;
}

// Halves the rate: one sample out for every two in.
class Halver {
public:
    explicit Halver(const std::vector<double>& taps) : taps_(taps), history_(taps.size(), 0.0f) {}
    // `count` must be even.
    void Process(const float* in, std::size_t count, float* out)
    {
        for (std::size_t i = 0; i < count; i += 2) {
            Push(in[i]);
            *out++ = static_cast<float>(Filtered());
            Push(in[i + 1]);
        }
    }

private:
    void Push(float v)
    {
        history_[at_] = v;
        at_ = at_ + 1 == history_.size() ? 0 : at_ + 1;
    }
    // The newest sample meets the first tap.
    double Filtered() const
    {
        double sum = 0.0;
        std::size_t j = at_;  // the oldest sample
        for (std::size_t k = taps_.size(); k-- > 0;) {
            sum += taps_[k] * history_[j];
            j = j + 1 == history_.size() ? 0 : j + 1;
        }
        return sum;
    }
    const std::vector<double>& taps_;
    std::vector<float> history_;
    std::size_t at_ = 0;
};

// Doubles the rate: two samples out for every one in.
class Doubler {
public:
    explicit Doubler(const std::vector<double>& taps) : taps_(taps), history_(taps.size() / 2 + 1, 0.0f) {}
    void Process(const float* in, std::size_t count, float* out)
    {
        const std::size_t n = history_.size();
        for (std::size_t i = 0; i < count; ++i) {
            history_[at_] = in[i];
            at_ = at_ + 1 == n ? 0 : at_ + 1;
            // With a zero between every two samples, the even taps meet the
            // samples for one output and the odd taps for the other.
            double even = 0.0;
            double odd = 0.0;
            std::size_t j = at_;  // the oldest sample
            for (std::size_t m = n; m-- > 0;) {
                even += taps_[2 * m] * history_[j];
                if (2 * m + 1 < taps_.size())
                    odd += taps_[2 * m + 1] * history_[j];
                j = j + 1 == n ? 0 : j + 1;
            }
            *out++ = static_cast<float>(2.0 * even);
            *out++ = static_cast<float>(2.0 * odd);
        }
    }

private:
    const std::vector<double>& taps_;
    std::vector<float> history_;
    std::size_t at_ = 0;
};

}  // namespace

struct EchoCanceller::Impl {
    SpeexEchoState* echo = nullptr;
    SpeexResamplerState* resampler = nullptr;
    std::vector<int16_t> heard, played, cleaned;
    // Working at half the rate: the input and the played sound halved, the
    // expected echo doubled back, and the input held back as long as the
    // two filters delay it.
    std::vector<double> taps = HalfBand();
    std::optional<Halver> inputHalver, playedHalver;
    std::optional<Doubler> echoDoubler;
    std::vector<float> halved, echo2, expected;
    std::deque<float> delayed;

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
    step_ = sampleRate >= HalvedFromRate ? 2 : 1;
    const double workRate = static_cast<double>(sampleRate) / static_cast<double>(step_);
    // A power of two keeps speexdsp's FFT on its fast path.
    frame_ = 64;
    while (static_cast<double>(frame_ * 2) <= FrameSeconds * workRate)
        frame_ *= 2;
    const int tail = static_cast<int>(std::ceil(tailSeconds * workRate / static_cast<double>(frame_))) *
                     static_cast<int>(frame_);
    tail_ = static_cast<std::size_t>(tail);
    impl_->echo = speex_echo_state_init(static_cast<int>(frame_), tail);
    if (!impl_->echo)
        throw std::runtime_error("the echo canceller could not be made");
    spx_int32_t rate = static_cast<spx_int32_t>(std::lround(workRate));
    speex_echo_ctl(impl_->echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    if (step_ == 2) {
        impl_->inputHalver.emplace(impl_->taps);
        impl_->playedHalver.emplace(impl_->taps);
        impl_->echoDoubler.emplace(impl_->taps);
        impl_->delayed.assign(DelaySamples(), 0.0f);
    }
    // What the filter leaves passes as it is: speexdsp's residual echo
    // suppressor would damp it further, but it also damps the first moments
    // of a singer over the program's sound, and measured no better.
    if (playedRate != sampleRate) {
        int error = 0;
        impl_->resampler = speex_resampler_init(1, playedRate, sampleRate, 4, &error);
        if (!impl_->resampler)
            throw std::runtime_error("the echo canceller's resampler could not be made");
    }
    impl_->heard.resize(frame_);
    impl_->played.resize(frame_);
    impl_->cleaned.resize(frame_);
    input_.reserve(frame_ * (WaitFrames + 1));
}

EchoCanceller::~EchoCanceller() = default;

std::size_t EchoCanceller::DelaySamples() const
{
    // Each of the two filters delays by half its length.
    return step_ == 2 ? HalfBandTaps - 1 : 0;
}

void EchoCanceller::Played(const float* samples, std::size_t count)
{
    if (impl_->resampler) {
        while (count > 0) {
            resampled_.resize(std::max<std::size_t>(count * 2 + 64, 1024));
            spx_uint32_t in = static_cast<spx_uint32_t>(std::min<std::size_t>(count, 4096));
            spx_uint32_t out = static_cast<spx_uint32_t>(resampled_.size());
            speex_resampler_process_float(impl_->resampler, 0, samples, &in, resampled_.data(), &out);
            AtInputRate(resampled_.data(), out);
            if (in == 0)
                break;
            samples += in;
            count -= in;
        }
    } else {
        AtInputRate(samples, count);
    }
}

void EchoCanceller::AtInputRate(const float* samples, std::size_t count)
{
    if (step_ == 1) {
        played_.insert(played_.end(), samples, samples + count);
        return;
    }
    // Halved in pairs; an odd sample out waits for the next.
    pairing_.insert(pairing_.end(), samples, samples + count);
    const std::size_t even = pairing_.size() & ~std::size_t{1};
    impl_->halved.resize(even / 2);
    impl_->playedHalver->Process(pairing_.data(), even, impl_->halved.data());
    played_.insert(played_.end(), impl_->halved.begin(), impl_->halved.end());
    pairing_.erase(pairing_.begin(), pairing_.begin() + static_cast<std::ptrdiff_t>(even));
}

void EchoCanceller::Cancel(const float* samples, std::size_t count, std::vector<float>& out,
                           std::vector<Frame>* frames)
{
    input_.insert(input_.end(), samples, samples + count);
    const std::size_t frameIn = frame_ * step_;  // input samples in a frame
    std::size_t done = 0;
    while (input_.size() - done >= frameIn) {
        const bool havePlayed = played_.size() >= frame_;
        // Wait a little for the played sound of this frame, then go on without it.
        if (!havePlayed && input_.size() - done < frameIn * WaitFrames)
            break;
        const float* heardAtRate = input_.data() + done;
        if (step_ == 2) {
            impl_->halved.resize(frame_);
            impl_->inputHalver->Process(heardAtRate, frameIn, impl_->halved.data());
            heardAtRate = impl_->halved.data();
        }
        for (std::size_t i = 0; i < frame_; ++i) {
            impl_->heard[i] = ToShort(heardAtRate[i]);
            impl_->played[i] = havePlayed ? ToShort(played_[i]) : 0;
        }
        if (havePlayed)
            played_.erase(played_.begin(), played_.begin() + static_cast<std::ptrdiff_t>(frame_));
        const bool silent = std::all_of(impl_->played.begin(), impl_->played.end(), [](int16_t v) { return v == 0; });
        silentFor_ = silent ? silentFor_ + frame_ : 0;
        // Nothing played for longer than the longest way back: nothing of it
        // can be heard, the input passes as it came, and the filter's work is
        // saved (its memory of the played sound is silence already, as it would be).
        const bool bypass = silentFor_ > tail_;
        if (!bypass)
            speex_echo_cancellation(impl_->echo, impl_->heard.data(), impl_->played.data(), impl_->cleaned.data());
        // How much the filter heard and left, at its own rate.
        double heard = 0.0;
        double left = 0.0;
        for (std::size_t i = 0; i < frame_; ++i) {
            const float v = bypass ? heardAtRate[i] : static_cast<float>(impl_->cleaned[i]) / 32767.0f;
            heard += static_cast<double>(heardAtRate[i]) * heardAtRate[i];
            left += static_cast<double>(v) * v;
            if (step_ == 1)
                out.push_back(v);
        }
        if (step_ == 2) {
            // What the filter expected of the program's sound, back at the
            // input's rate, out of the input as it came.
            impl_->echo2.resize(frame_);
            for (std::size_t i = 0; i < frame_; ++i) {
                impl_->echo2[i] = bypass ? 0.0f
                                         : (static_cast<float>(impl_->heard[i]) - static_cast<float>(impl_->cleaned[i])) /
                                               32767.0f;
            }
            impl_->expected.resize(frameIn);
            impl_->echoDoubler->Process(impl_->echo2.data(), frame_, impl_->expected.data());
            for (std::size_t i = 0; i < frameIn; ++i) {
                impl_->delayed.push_back(input_[done + i]);
                out.push_back(impl_->delayed.front() - impl_->expected[i]);
                impl_->delayed.pop_front();
            }
        }
        done += frameIn;
        done_ += frameIn;
        if (frames) {
            const double n = static_cast<double>(frame_);
            frames->push_back({done_, static_cast<float>(10.0 * std::log10(heard / n + 1e-12)),
                               static_cast<float>(10.0 * std::log10(left / n + 1e-12))});
        }
    }
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(done));
}

}  // namespace vocarine
