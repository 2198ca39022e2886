#include "audio/PitchTracker.h"

#include <aubio/aubio.h>
// aubio lists its peak picker among its unstable headers
#include <aubio/onset/peakpicker.h>
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace vocarine {
namespace {

// aubio is loaded when the first tracker is made, not with the program: it
// brings along some hundred libraries (ffmpeg's codecs among them) whose
// loading would double the time the main window takes to appear.
struct AubioApi {
    decltype(&::new_aubio_pitch) new_aubio_pitch;
    decltype(&::del_aubio_pitch) del_aubio_pitch;
    decltype(&::aubio_pitch_do) aubio_pitch_do;
    decltype(&::aubio_pitch_set_unit) aubio_pitch_set_unit;
    decltype(&::aubio_pitch_set_silence) aubio_pitch_set_silence;
    decltype(&::aubio_pitch_set_tolerance) aubio_pitch_set_tolerance;
    decltype(&::aubio_pitch_get_confidence) aubio_pitch_get_confidence;
    decltype(&::new_aubio_onset) new_aubio_onset;
    decltype(&::del_aubio_onset) del_aubio_onset;
    decltype(&::aubio_onset_do) aubio_onset_do;
    decltype(&::aubio_onset_set_threshold) aubio_onset_set_threshold;
    decltype(&::aubio_onset_set_silence) aubio_onset_set_silence;
    decltype(&::aubio_onset_set_minioi_s) aubio_onset_set_minioi_s;
    decltype(&::aubio_onset_get_delay_s) aubio_onset_get_delay_s;
    decltype(&::new_aubio_fft) new_aubio_fft;
    decltype(&::del_aubio_fft) del_aubio_fft;
    decltype(&::aubio_fft_do_complex) aubio_fft_do_complex;
    decltype(&::aubio_fft_get_norm) aubio_fft_get_norm;
    decltype(&::new_aubio_window) new_aubio_window;
    decltype(&::fvec_weight) fvec_weight;
    decltype(&::new_cvec) new_cvec;
    decltype(&::del_cvec) del_cvec;
    decltype(&::cvec_logmag) cvec_logmag;
    decltype(&::new_aubio_specdesc) new_aubio_specdesc;
    decltype(&::del_aubio_specdesc) del_aubio_specdesc;
    decltype(&::aubio_specdesc_do) aubio_specdesc_do;
    decltype(&::new_aubio_peakpicker) new_aubio_peakpicker;
    decltype(&::del_aubio_peakpicker) del_aubio_peakpicker;
    decltype(&::aubio_peakpicker_do) aubio_peakpicker_do;
    decltype(&::aubio_peakpicker_set_threshold) aubio_peakpicker_set_threshold;
    decltype(&::aubio_silence_detection) aubio_silence_detection;
    decltype(&::new_fvec) new_fvec;
    decltype(&::del_fvec) del_fvec;
    decltype(&::fvec_get_data) fvec_get_data;
    decltype(&::fvec_get_sample) fvec_get_sample;
};

struct LoadedAubio {
    AubioApi api{};
    std::string error;  // empty when loaded
};

LoadedAubio LoadAubio()
{
    LoadedAubio loaded;
    void* library = dlopen(VOCARINE_AUBIO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        loaded.error = std::string("aubio could not be loaded") + (why != nullptr ? std::string(": ") + why : "");
        return loaded;
    }
    auto resolve = [&](const char* name, auto& function) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
        if (function == nullptr && loaded.error.empty())
            loaded.error = std::string("aubio lacks ") + name;
    };
    AubioApi& a = loaded.api;
#define VOCARINE_RESOLVE(name) resolve(#name, a.name)
    VOCARINE_RESOLVE(new_aubio_pitch);
    VOCARINE_RESOLVE(del_aubio_pitch);
    VOCARINE_RESOLVE(aubio_pitch_do);
    VOCARINE_RESOLVE(aubio_pitch_set_unit);
    VOCARINE_RESOLVE(aubio_pitch_set_silence);
    VOCARINE_RESOLVE(aubio_pitch_set_tolerance);
    VOCARINE_RESOLVE(aubio_pitch_get_confidence);
    VOCARINE_RESOLVE(new_aubio_onset);
    VOCARINE_RESOLVE(del_aubio_onset);
    VOCARINE_RESOLVE(aubio_onset_do);
    VOCARINE_RESOLVE(aubio_onset_set_threshold);
    VOCARINE_RESOLVE(aubio_onset_set_silence);
    VOCARINE_RESOLVE(aubio_onset_set_minioi_s);
    VOCARINE_RESOLVE(aubio_onset_get_delay_s);
    VOCARINE_RESOLVE(new_aubio_fft);
    VOCARINE_RESOLVE(del_aubio_fft);
    VOCARINE_RESOLVE(aubio_fft_do_complex);
    VOCARINE_RESOLVE(aubio_fft_get_norm);
    VOCARINE_RESOLVE(new_aubio_window);
    VOCARINE_RESOLVE(fvec_weight);
    VOCARINE_RESOLVE(new_cvec);
    VOCARINE_RESOLVE(del_cvec);
    VOCARINE_RESOLVE(cvec_logmag);
    VOCARINE_RESOLVE(new_aubio_specdesc);
    VOCARINE_RESOLVE(del_aubio_specdesc);
    VOCARINE_RESOLVE(aubio_specdesc_do);
    VOCARINE_RESOLVE(new_aubio_peakpicker);
    VOCARINE_RESOLVE(del_aubio_peakpicker);
    VOCARINE_RESOLVE(aubio_peakpicker_do);
    VOCARINE_RESOLVE(aubio_peakpicker_set_threshold);
    VOCARINE_RESOLVE(aubio_silence_detection);
    VOCARINE_RESOLVE(new_fvec);
    VOCARINE_RESOLVE(del_fvec);
    VOCARINE_RESOLVE(fvec_get_data);
    VOCARINE_RESOLVE(fvec_get_sample);
#undef VOCARINE_RESOLVE
    return loaded;  // the library is never unloaded
}

// Loads aubio once (thread-safe) and returns its entry points, or throws.
const AubioApi& Aubio()
{
    static const LoadedAubio loaded = LoadAubio();
    if (!loaded.error.empty())
        throw std::runtime_error(loaded.error);
    return loaded.api;
}

// The high-frequency-content onset detector of aubio's onset object, the one
// listening uses, computed without the phases of the spectrum: aubio's phase
// vocoder works out an arc tangent for every bin of every hop, which took half
// the time of tracking a long take, and the detector reads only the
// magnitudes. Every step is aubio's own (its FFT, window, compression,
// descriptor, peak picker and silence test) in aubio's order, so its flags are
// aubio's to the sample.
class HfcOnsets {
public:
    HfcOnsets(const AubioApi& aubio, uint32_t size, uint32_t hop, uint32_t rate, float silenceDb, float minGapSeconds)
        : aubio_(aubio), size_(size), hop_(hop), silenceDb_(silenceDb),
          // as aubio's onset object sets them for hfc
          minGap_(static_cast<uint32_t>(std::floor(minGapSeconds * static_cast<float>(rate) + 0.5f))),
          delay_(static_cast<uint32_t>(4.3 * hop))
    {
        fft_ = aubio.new_aubio_fft(size);
        window_ = aubio.new_aubio_window(const_cast<char*>("hanningz"), size);
        data_ = aubio.new_fvec(size);
        complex_ = aubio.new_fvec(size);
        grain_ = aubio.new_cvec(size);
        hfc_ = aubio.new_aubio_specdesc("hfc", size);
        desc_ = aubio.new_fvec(1);
        peaks_ = aubio.new_aubio_peakpicker();
        picked_ = aubio.new_fvec(1);
        if (!fft_ || !window_ || !data_ || !complex_ || !grain_ || !hfc_ || !desc_ || !peaks_ || !picked_) {
            Free();
            throw std::runtime_error("aubio cannot find onsets at this sample rate");
        }
        aubio.aubio_peakpicker_set_threshold(peaks_, 0.058f);
        old_.assign(size > hop ? size - hop : 0, 0.0f);
    }
    ~HfcOnsets() { Free(); }
    HfcOnsets(const HfcOnsets&) = delete;
    HfcOnsets& operator=(const HfcOnsets&) = delete;

    double DelaySeconds(uint32_t rate) const { return delay_ / static_cast<float>(rate); }

    // One hop of samples in; whether an onset was found.
    bool Do(fvec_t* input)
    {
        // The window slides by a hop, is weighed, and its halves swap (the
        // zero-phase FFT of aubio's phase vocoder).
        float* data = data_->data;
        const std::size_t end = old_.size();
        std::copy(old_.begin(), old_.end(), data);
        std::copy(input->data, input->data + hop_, data + end);
        std::copy(data + hop_, data + hop_ + end, old_.begin());
        aubio_.fvec_weight(data_, window_);
        const uint32_t half = size_ / 2;  // the size is a power of two
        std::swap_ranges(data, data + half, data + half);
        aubio_.aubio_fft_do_complex(fft_, data_, complex_);
        aubio_.aubio_fft_get_norm(complex_, grain_);
        aubio_.cvec_logmag(grain_, 1.0f);
        aubio_.aubio_specdesc_do(hfc_, grain_, desc_);
        aubio_.aubio_peakpicker_do(peaks_, desc_, picked_);
        float onset = picked_->data[0];
        if (onset > 0.0f) {
            if (aubio_.aubio_silence_detection(input, silenceDb_) == 1) {
                onset = 0.0f;
            } else {
                const uint32_t at = frames_ + static_cast<uint32_t>(std::floor(onset * static_cast<float>(hop_) + 0.5f));
                if (last_ + minGap_ < at) {
                    if (last_ > 0 && delay_ > at) {
                        onset = 0.0f;
                    } else {
                        last_ = std::max(delay_, at);
                    }
                } else {
                    onset = 0.0f;
                }
            }
        } else if (frames_ <= delay_ && aubio_.aubio_silence_detection(input, silenceDb_) == 0) {
            // Sound from the very start is an onset.
            if (frames_ == 0 || last_ + minGap_ < frames_) {
                onset = static_cast<float>(delay_ / hop_);
                last_ = frames_ + delay_;
            }
        }
        frames_ += hop_;
        return onset > 0.0f;
    }

private:
    void Free()
    {
        if (fft_) aubio_.del_aubio_fft(fft_);
        if (window_) aubio_.del_fvec(window_);
        if (data_) aubio_.del_fvec(data_);
        if (complex_) aubio_.del_fvec(complex_);
        if (grain_) aubio_.del_cvec(grain_);
        if (hfc_) aubio_.del_aubio_specdesc(hfc_);
        if (desc_) aubio_.del_fvec(desc_);
        if (peaks_) aubio_.del_aubio_peakpicker(peaks_);
        if (picked_) aubio_.del_fvec(picked_);
    }

    const AubioApi& aubio_;
    uint32_t size_;
    uint32_t hop_;
    float silenceDb_;
    uint32_t minGap_;  // samples
    uint32_t delay_;   // samples
    uint32_t frames_ = 0;  // samples seen
    uint32_t last_ = 0;    // where the last onset was put
    std::vector<float> old_;
    aubio_fft_t* fft_ = nullptr;
    fvec_t* window_ = nullptr;
    fvec_t* data_ = nullptr;
    fvec_t* complex_ = nullptr;
    cvec_t* grain_ = nullptr;
    aubio_specdesc_t* hfc_ = nullptr;
    fvec_t* desc_ = nullptr;
    aubio_peakpicker_t* peaks_ = nullptr;
    fvec_t* picked_ = nullptr;
};

// The lowest pitch listened for is about 100 Hz (a little under MIDI 45, A2),
// so the window holds two periods of it; anything longer only adds lag.
constexpr double kLowestHz = 100.0;
// At most this long between frames.
constexpr double kHopSeconds = 0.005;
// Frames with pitches outside this range are taken as unvoiced.
constexpr double kLowestMidi = 36.0;
constexpr double kHighestMidi = 96.0;
// The pitch is tracked on the sound low-passed here: the high formants of a
// bright vowel (/i/ has its second and third near 2.3 and 3 kHz) otherwise
// pull the period off. A sung fundamental stays well below it.
constexpr double kPitchLowPassHz = 1000.0;
// ... and high-passed here, 24 dB an octave: the window holds no period
// longer than kLowestHz's, so nothing under it tells the tracker a pitch,
// while a room's rumble, a fan's roar and the strongest part of mains hum
// (its 50 or 60 Hz) lie there, and under a low voice's onset they keep its
// period from standing out until the voice is well in.
constexpr double kPitchHighPassHz = kLowestHz;
// The period found on the low-passed sound is then read again to a fraction of
// a sample on the sound only high-passed, over the same window, among lags
// this many samples either side of it. Every partial of a held note repeats
// with its period, so the whole sound marks it more sharply than the
// fundamental alone (read off yin's normalised difference at half the rate, a
// steady tone leaned sharp by up to 1.2 cents at the top of the range); and a
// sampled voice (a choir, a synthesizer's voice) can sound a few cents apart
// in its lowest partials and in the ones above, which carry most of what the
// ear takes its pitch from. The search stays this close: which period it is,
// the low-passed sound has already told.
constexpr int kRefineLags = 2;
// Nothing is left of the low-passed sound above a few kHz (the filter takes
// 24 dB an octave), so the pitch is tracked on every second sample of it, or
// every fourth, as long as the rate it reads stays at this or above and a hop
// holds a whole number of the samples it reads (every second at 44.1 and
// 48 kHz, every fourth at 96 kHz; all of them at 88.2 kHz, whose hop is odd):
// the tracker's work halves, and periods stay 20 samples long and more.
constexpr uint32_t kLowestPitchRate = 20000;
// The onset detector's window: the power of two nearest 23 ms (1024 samples at
// 44.1 and 48 kHz).
constexpr double kOnsetWindowSeconds = 0.023;
// Onsets closer together than this are one (the shortest sung note is longer).
constexpr double kOnsetMinGapSeconds = 0.08;
// Quieter than this the onset detector stays silent.
constexpr double kOnsetSilenceDb = -55.0;

// The voicing gate of each method. aubio's yinfft reports no usable confidence
// for pitches under 1300 Hz (it reads its difference function at lag 0), but
// gives no pitch at all when its difference function dips nowhere below the
// tolerance: the tolerance is its gate. yin always gives a pitch, with a
// confidence that gates it; its tolerance picks the first dip deep enough to be
// the period, and a low one keeps it from taking the octave above.
// (listen_bench chose these figures on the evaluation takes.)
double Tolerance(PitchMethod method)
{
    return method == PitchMethod::YinFft ? 0.70 : 0.10;
}
double ConfidenceGate(PitchMethod method)
{
    return method == PitchMethod::YinFft ? -1.0 : 0.80;
}

uint32_t WindowFor(PitchMethod method, uint32_t rate)
{
    const uint32_t wanted = static_cast<uint32_t>(std::ceil(2.0 * rate / kLowestHz));
    if (method != PitchMethod::YinFft) {
        return wanted + (wanted & 1u);
    }
    // yinfft weighs its spectrum by bins of a power-of-two FFT.
    uint32_t size = 256;
    while (size < wanted) size *= 2;
    return size;
}

}  // namespace

const char* PitchMethodName(PitchMethod method) {
    switch (method) {
    case PitchMethod::YinFft:
        return "yinfft";
    case PitchMethod::Yin:
        return "yin";
    case PitchMethod::YinFast:
        return "yinfast";
    }
    return "yin";
}

struct PitchTracker::Impl {
    uint32_t rate = 0;
    PitchMethod method = PitchMethod::YinFft;
    uint32_t step = 1;        // the pitch reads every step-th low-passed sample
    uint32_t window = 0;      // of the pitch, in those samples
    uint32_t hop = 0;
    const AubioApi& aubio = Aubio();
    aubio_pitch_t* pitch = nullptr;
    fvec_t* in = nullptr;
    fvec_t* low = nullptr;    // the hop low-passed and thinned, for the pitch
    // A second-order section (RBJ's cookbook), in transposed direct form II.
    struct Section {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        double s1 = 0.0, s2 = 0.0;
        double Step(double x) {
            const double y = b0 * x + s1;
            s1 = b1 * x - a1 * y + s2;
            s2 = b2 * x - a2 * y;
            return y;
        }
    };
    // Each filter is two sections: the low-pass both at a Q of 1/sqrt 2, the
    // high-pass a fourth-order Butterworth.
    std::array<Section, 2> lowPass;
    std::array<Section, 2> highPass;

    void Design() {
        const double lw = 2.0 * M_PI * kPitchLowPassHz / rate;
        for (Section& sec : lowPass) {
            const double alpha = std::sin(lw) / (2.0 * M_SQRT1_2);
            const double a0 = 1.0 + alpha;
            sec.b0 = (1.0 - std::cos(lw)) / 2.0 / a0;
            sec.b1 = (1.0 - std::cos(lw)) / a0;
            sec.b2 = sec.b0;
            sec.a1 = -2.0 * std::cos(lw) / a0;
            sec.a2 = (1.0 - alpha) / a0;
        }
        const double hw = 2.0 * M_PI * kPitchHighPassHz / rate;
        const double butterworthQ[2] = {0.54119610, 1.30656296};
        for (std::size_t k = 0; k < highPass.size(); ++k) {
            Section& sec = highPass[k];
            const double alpha = std::sin(hw) / (2.0 * butterworthQ[k]);
            const double a0 = 1.0 + alpha;
            sec.b0 = (1.0 + std::cos(hw)) / 2.0 / a0;
            sec.b1 = -(1.0 + std::cos(hw)) / a0;
            sec.b2 = sec.b0;
            sec.a1 = -2.0 * std::cos(hw) / a0;
            sec.a2 = (1.0 - alpha) / a0;
        }
    }
    static double Through(std::array<Section, 2>& sections, double x) {
        for (Section& sec : sections) x = sec.Step(x);
        return x;
    }
    void ClearFilters() {
        for (Section& sec : lowPass) sec.s1 = sec.s2 = 0.0;
        for (Section& sec : highPass) sec.s1 = sec.s2 = 0.0;
    }
    fvec_t* out = nullptr;
    std::string onsetMethod;  // empty: no onsets
    bool aubioOnsetObject = false;
    std::unique_ptr<HfcOnsets> hfc;  // hfc, the way listening finds onsets
    aubio_onset_t* onset = nullptr;  // any other of aubio's detectors
    fvec_t* onsetOut = nullptr;
    std::vector<float> recent;  // the last window of samples high-passed, oldest first
    std::vector<float> highHop; // the current hop high-passed
    uint32_t filled = 0;      // samples of the current hop gathered in `in`
    uint64_t hopsDone = 0;
    float peak = 0.0f;

    void Create() {
        pitch = aubio.new_aubio_pitch(PitchMethodName(method), window, hop / step, rate / step);
        if (!pitch) throw std::runtime_error("aubio cannot track pitch at this sample rate");
        aubio.aubio_pitch_set_unit(pitch, "midi");
        // The level gate below decides silence; aubio's own one stays out of the way.
        aubio.aubio_pitch_set_silence(pitch, -120.0f);
        aubio.aubio_pitch_set_tolerance(pitch, static_cast<smpl_t>(Tolerance(method)));
        if (!onsetMethod.empty()) {
            const uint32_t size = std::max(
                256u, 1u << static_cast<unsigned>(std::lround(std::log2(kOnsetWindowSeconds * rate))));
            if (onsetMethod == "hfc" && !aubioOnsetObject) {
                hfc = std::make_unique<HfcOnsets>(aubio, size, hop, rate, static_cast<float>(kOnsetSilenceDb),
                                                  static_cast<float>(kOnsetMinGapSeconds));
                return;
            }
            onset = aubio.new_aubio_onset(onsetMethod.c_str(), size, hop, rate);
            if (!onset) throw std::runtime_error("aubio has no onset detector " + onsetMethod);
            aubio.aubio_onset_set_silence(onset, static_cast<smpl_t>(kOnsetSilenceDb));
            aubio.aubio_onset_set_minioi_s(onset, static_cast<smpl_t>(kOnsetMinGapSeconds));
        }
    }
    // `midi` read again on `recent` (see kRefineLags); `midi` itself where
    // the difference has no clear least value near it.
    double Refined(double midi) {
        const double period = rate / (440.0 * std::pow(2.0, (midi - 69.0) / 12.0));
        const long centre = std::lround(period);
        const long lowest = centre - kRefineLags;
        const long highest = centre + kRefineLags;
        const long length = static_cast<long>(recent.size());
        // The same stretch of samples, at least a period long, is compared at every lag.
        if (lowest < 2 || length - highest < centre) {
            return midi;
        }
        const std::size_t span = static_cast<std::size_t>(length - highest);
        std::array<double, 2 * kRefineLags + 1> lagDifferences{};
        for (long lag = lowest; lag <= highest; ++lag) {
            const float* a = recent.data();
            const float* b = recent.data() + lag;
            double sum = 0.0;
            for (std::size_t j = 0; j < span; ++j) {
                const double d = static_cast<double>(a[j]) - b[j];
                sum += d * d;
            }
            lagDifferences[static_cast<std::size_t>(lag - lowest)] = sum;
        }
        const auto least = std::min_element(lagDifferences.begin(), lagDifferences.end());
        const std::size_t at = static_cast<std::size_t>(least - lagDifferences.begin());
        if (at == 0 || at + 1 == lagDifferences.size()) {
            return midi;
        }
        const double before = lagDifferences[at - 1];
        const double after = lagDifferences[at + 1];
        const double curve = before - 2.0 * *least + after;
        if (curve <= 0.0) {
            return midi;
        }
        const double lag = static_cast<double>(lowest + static_cast<long>(at)) + 0.5 * (before - after) / curve;
        if (std::fabs(lag - period) > 1.0) {
            return midi;
        }
        return 69.0 + 12.0 * std::log2(rate / lag / 440.0);
    }
    void Destroy() {
        if (pitch) aubio.del_aubio_pitch(pitch);
        pitch = nullptr;
        if (onset) aubio.del_aubio_onset(onset);
        onset = nullptr;
        hfc.reset();
    }
};

PitchTracker::PitchTracker(uint32_t sampleRate, PitchMethod method, const char* onsetMethod, bool aubioOnsetObject)
    : impl_(std::make_unique<Impl>()) {
    if (sampleRate < 8000) throw std::invalid_argument("sample rate too low for pitch tracking");
    impl_->rate = sampleRate;
    impl_->method = method;
    impl_->onsetMethod = onsetMethod ? onsetMethod : "";
    impl_->aubioOnsetObject = aubioOnsetObject;
    impl_->hop = static_cast<uint32_t>(std::floor(sampleRate * kHopSeconds));
    while (sampleRate / (impl_->step * 2) >= kLowestPitchRate && sampleRate % (impl_->step * 2) == 0 &&
           impl_->hop % (impl_->step * 2) == 0) {
        impl_->step *= 2;
    }
    impl_->window = WindowFor(method, sampleRate / impl_->step);
    impl_->Create();
    impl_->recent.assign(static_cast<std::size_t>(impl_->window) * impl_->step, 0.0f);
    impl_->in = impl_->aubio.new_fvec(impl_->hop);
    impl_->low = impl_->aubio.new_fvec(impl_->hop / impl_->step);
    impl_->highHop.assign(impl_->hop, 0.0f);
    impl_->Design();
    impl_->out = impl_->aubio.new_fvec(1);
    impl_->onsetOut = impl_->aubio.new_fvec(1);
}

PitchTracker::~PitchTracker() {
    impl_->Destroy();
    if (impl_->in) impl_->aubio.del_fvec(impl_->in);
    if (impl_->out) impl_->aubio.del_fvec(impl_->out);
    if (impl_->low) impl_->aubio.del_fvec(impl_->low);
    if (impl_->onsetOut) impl_->aubio.del_fvec(impl_->onsetOut);
}

void PitchTracker::Feed(const float* samples, std::size_t count, PitchTrack& out) {
    Impl& m = *impl_;
    smpl_t* hopData = m.aubio.fvec_get_data(m.in);
    smpl_t* lowData = m.aubio.fvec_get_data(m.low);
    const double gate = std::pow(10.0, QuietestVoicedDb / 20.0);
    const double gateSquared = gate * gate;
    for (std::size_t i = 0; i < count; ++i) {
        const float s = samples[i];
        m.peak = std::max(m.peak, std::fabs(s));
        const double high = Impl::Through(m.highPass, s);
        const float low = static_cast<float>(Impl::Through(m.lowPass, high));
        if (m.filled % m.step == 0) lowData[m.filled / m.step] = low;
        m.highHop[m.filled] = static_cast<float>(high);
        hopData[m.filled++] = s;
        if (m.filled < m.hop) continue;
        m.filled = 0;
        const std::size_t kept = m.recent.size() > m.hop ? m.recent.size() - m.hop : 0;
        std::copy(m.recent.end() - static_cast<std::ptrdiff_t>(kept), m.recent.end(), m.recent.begin());
        std::copy(m.highHop.end() - static_cast<std::ptrdiff_t>(m.recent.size() - kept), m.highHop.end(),
                  m.recent.begin() + static_cast<std::ptrdiff_t>(kept));
        m.aubio.aubio_pitch_do(m.pitch, m.low, m.out);
        bool onset = false;
        if (m.hfc) {
            onset = m.hfc->Do(m.in);
        } else if (m.onset) {
            m.aubio.aubio_onset_do(m.onset, m.in, m.onsetOut);
            onset = m.aubio.fvec_get_sample(m.onsetOut, 0) > 0.0f;
        }
        ++m.hopsDone;
        double energy = 0.0;
        for (uint32_t k = 0; k < m.hop; ++k) energy += static_cast<double>(hopData[k]) * hopData[k];
        energy /= m.hop;
        const double midi = m.aubio.fvec_get_sample(m.out, 0);
        const double confidence = m.aubio.aubio_pitch_get_confidence(m.pitch);
        const bool voiced = energy >= gateSquared && midi > 0.0 && confidence >= ConfidenceGate(m.method) &&
                            midi >= kLowestMidi && midi <= kHighestMidi;
        PitchFrame frame;
        frame.time = static_cast<double>(m.hopsDone * m.hop) / m.rate;
        frame.midi = voiced ? m.Refined(midi) : 0.0;
        // 0 dB means "not known": a level at full scale or over it is told just under.
        frame.levelDb = std::min(-0.01f, static_cast<float>(10.0 * std::log10(energy + 1e-12)));
        frame.onset = onset;
        out.push_back(frame);
    }
}

void PitchTracker::Restart() {
    Impl& m = *impl_;
    m.Destroy();
    m.Create();
    m.filled = 0;
    m.hopsDone = 0;
    m.ClearFilters();
    std::fill(m.recent.begin(), m.recent.end(), 0.0f);
    m.peak = 0.0f;
}

double PitchTracker::HopSeconds() const { return static_cast<double>(impl_->hop) / impl_->rate; }

double PitchTracker::OnsetDelaySeconds() const {
    if (impl_->hfc) return impl_->hfc->DelaySeconds(impl_->rate);
    return impl_->onset ? impl_->aubio.aubio_onset_get_delay_s(impl_->onset) : 0.0;
}

double PitchTracker::WindowSeconds() const {
    return static_cast<double>(impl_->window) * impl_->step / impl_->rate;
}

float PitchTracker::Peak() const { return impl_->peak; }

PitchTrack TrackSamples(const std::vector<float>& samples, uint32_t sampleRate, PitchMethod method,
                        std::size_t chunk, float* peak)
{
    PitchTracker tracker(sampleRate, method);
    PitchTrack track;
    track.reserve(static_cast<std::size_t>(samples.size() / (tracker.HopSeconds() * sampleRate)) + 1);
    chunk = std::max<std::size_t>(chunk, 1);
    for (std::size_t at = 0; at < samples.size(); at += chunk) {
        tracker.Feed(samples.data() + at, std::min(chunk, samples.size() - at), track);
    }
    if (peak) {
        *peak = tracker.Peak();
    }
    return track;
}

}  // namespace vocarine
