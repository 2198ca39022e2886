#include "Takes.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core/Keys.h"

namespace vocarine::takes {

namespace {

// Bend range of the rendering channels, in semitones either way: wide enough
// for a glide over an octave plus a detune.
constexpr int BendRange = 24;
// The pitch wheel is moved this often (samples). FluidSynth renders in blocks
// of 64 and starts notes on their boundaries: every write is a whole number of
// them, so a note starts at the same sample whatever was rendered before.
constexpr int Block = 64;
// The soundfont's samples are measured for their own pitch every this often
// over a note's first TuningHeldSeconds (the longest note sung, and its fade),
// in windows this long, and trusted only this close to their held pitch.
constexpr double TuningStepSeconds = 0.02;
constexpr double TuningHeldSeconds = 1.0;
constexpr double TuningWindowSeconds = 0.06;
constexpr double TuningLargestSemitones = 1.0;
// A note is faded out over this long after its end.
constexpr double FadeSeconds = 0.04;
// The built-in synthesizer's gain and the velocity playback puts out.
constexpr double PlaybackGain = 3.5;
constexpr int PlaybackVelocity = 80;
// Both speakers of a laptop reach its microphone, which adds its own gain: the
// ringing last note, fed back at -6 dB, sounds at -37 to -42 dBFS at the
// microphone as measured on one, where the synthesizer's output alone would be
// some 10 dB lower.
constexpr double SpeakersToMicDb = 10.0;

const char* const Soundfonts[] = {"/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/sounds/sf2/default-GM.sf2",
                                  "/usr/share/soundfonts/FluidR3_GM.sf2"};

// Random numbers the same on every system: SplitMix64, and uniform and normal
// draws made from it by hand (the standard distributions differ between libraries).
class Draws {
public:
    explicit Draws(uint64_t seed) : state_(seed) {}
    uint64_t Next()
    {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double Uniform() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
    double Uniform(double lo, double hi) { return lo + (hi - lo) * Uniform(); }
    int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }
    double Normal()
    {
        const double u1 = std::max(Uniform(), 1e-300);
        const double u2 = Uniform();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
    }

private:
    uint64_t state_;
};

void QuietFluidSynth()
{
    static const bool done = [] {
        for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG}) {
            fluid_set_log_function(level, nullptr, nullptr);
        }
        return true;
    }();
    (void)done;
}

}  // namespace

const char* ProgramName(int program)
{
    switch (program) {
    case ChoirAahs:
        return "Choir Aahs";
    case VoiceOohs:
        return "Voice Oohs";
    case SynthVoice:
        return "Synth Voice";
    default:
        return "other";
    }
}

struct TakeRenderer::Impl {
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    double rate = 0.0;
    std::string soundfont;
    std::string error;
    int fontId = -1;
    // How far each (program, key) of the soundfont sounds from its nominal
    // pitch, in semitones: some samples are tuned off by a third of a semitone.
    // The same over the first second of a note, every TuningStepSeconds: many
    // samples start off their held pitch, and a choir's settles only after
    // 300 to 500 ms (its attack is flat by up to a semitone, and on some keys
    // it settles 15 cents above its average over its first 700 ms).
    std::map<std::pair<int, int>, std::vector<double>> tuning;

    // How far the sample of `key` sounds from `key`, `since` seconds after its note-on.
    double Tuning(int program, int key, double since);

    // The program's own playback as its built-in synthesizer sounds it: the
    // piano at the synthesizer's gain, with its reverb and chorus.
    fluid_settings_t* playSettings = nullptr;
    fluid_synth_t* player = nullptr;
    int playFont = -1;
    std::vector<float> Play(const std::vector<PlayedNote>& notes, int program, std::size_t total);

    // Readies channel 0 for a note of `key`. A reset synthesizer still starts a
    // note from the pitch of the channel's note before (FluidSynth keeps its last
    // key through a reset), so a silent note of the same key goes first.
    void StartNote(int program, int key)
    {
        float scrap[64];
        fluid_synth_system_reset(synth);
        fluid_synth_program_select(synth, 0, fontId, 0, static_cast<unsigned>(program));
        fluid_synth_noteon(synth, 0, key, 1);
        fluid_synth_write_float(synth, 64, scrap, 0, 1, scrap, 0, 1);
        fluid_synth_all_sounds_off(synth, 0);
        fluid_synth_write_float(synth, 64, scrap, 0, 1, scrap, 0, 1);
        fluid_synth_system_reset(synth);
        fluid_synth_program_select(synth, 0, fontId, 0, static_cast<unsigned>(program));
    }

    bool Open(double sampleRate)
    {
        Close();
        settings = new_fluid_settings();
        if (!settings) {
            error = "FluidSynth settings could not be made";
            return false;
        }
        fluid_settings_setnum(settings, "synth.sample-rate", sampleRate);
        fluid_settings_setint(settings, "synth.reverb.active", 0);
        fluid_settings_setint(settings, "synth.chorus.active", 0);
        fluid_settings_setnum(settings, "synth.gain", 0.5);
        fluid_settings_setint(settings, "synth.threadsafe-api", 0);
        synth = new_fluid_synth(settings);
        if (!synth) {
            error = "FluidSynth could not start";
            return false;
        }
        fontId = fluid_synth_sfload(synth, soundfont.c_str(), 1);
        if (fontId == FLUID_FAILED) {
            error = soundfont + ": the soundfont could not be loaded";
            return false;
        }
        if (rate != sampleRate) {
            tuning.clear();
        }
        rate = sampleRate;
        return true;
    }
    void Close()
    {
        if (synth) {
            delete_fluid_synth(synth);
        }
        if (settings) {
            delete_fluid_settings(settings);
        }
        synth = nullptr;
        settings = nullptr;
        if (player) {
            delete_fluid_synth(player);
        }
        if (playSettings) {
            delete_fluid_settings(playSettings);
        }
        player = nullptr;
        playSettings = nullptr;
    }
};

std::vector<float> TakeRenderer::Impl::Play(const std::vector<PlayedNote>& notes, int program, std::size_t total)
{
    std::vector<float> out(total, 0.0f);
    // A new synthesizer for every take: nothing of the take before rings into
    // this one, and where its notes start within the synthesizer's blocks, or
    // where its reverb's modulation stands, does not hang on the takes
    // rendered before it. (The soundfont's samples stay loaded by `synth`.)
    if (player) {
        delete_fluid_synth(player);
        player = nullptr;
    }
    if (!playSettings) {
        playSettings = new_fluid_settings();
        fluid_settings_setnum(playSettings, "synth.sample-rate", rate);
        fluid_settings_setnum(playSettings, "synth.gain", PlaybackGain);
        fluid_settings_setint(playSettings, "synth.threadsafe-api", 0);
    }
    player = new_fluid_synth(playSettings);
    playFont = player ? fluid_synth_sfload(player, soundfont.c_str(), 1) : FLUID_FAILED;
    if (playFont == FLUID_FAILED) {
        return out;
    }
    fluid_synth_program_select(player, 0, playFont, 0, static_cast<unsigned>(program));
    struct Event {
        std::size_t at;
        int key;
        bool on;
    };
    std::vector<Event> events;
    for (const PlayedNote& n : notes) {
        events.push_back({static_cast<std::size_t>(std::llround((n.on + n.heardLate) * rate)), n.key, true});
        if (n.off) {
            events.push_back({static_cast<std::size_t>(std::llround((*n.off + n.heardLate) * rate)), n.key, false});
        }
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
    std::vector<float> left(total);
    std::vector<float> right(total);
    std::size_t done = 0;
    std::size_t next = 0;
    while (done < total) {
        while (next < events.size() && events[next].at <= done) {
            if (events[next].on) {
                fluid_synth_noteon(player, 0, events[next].key, PlaybackVelocity);
            } else {
                fluid_synth_noteoff(player, 0, events[next].key);
            }
            ++next;
        }
        std::size_t until = next < events.size() ? std::min(total, events[next].at) : total;
        until = std::max(until, done + 1);
        fluid_synth_write_float(player, static_cast<int>(until - done), left.data(), static_cast<int>(done), 1,
                                right.data(), static_cast<int>(done), 1);
        done = until;
    }
    fluid_synth_all_sounds_off(player, 0);
    for (std::size_t k = 0; k < total; ++k) {
        out[k] = 0.5f * (left[k] + right[k]);
    }
    return out;
}

namespace {

// Pitch of a held periodic sound known to lie within two semitones of
// `expectedMidi`: the lag of least squared difference over the whole stretch,
// interpolated between samples. Independent of the tracker it helps to check.
// NaN where the least difference lies at the end of that range (no period
// there: silence, or the noise of an attack).
double MeasureHeldPitch(const std::vector<float>& x, double rate, double expectedMidi)
{
    const double period = rate / (440.0 * std::pow(2.0, (expectedMidi - 69.0) / 12.0));
    const int lo = static_cast<int>(std::floor(period / 1.12));
    const int hi = static_cast<int>(std::ceil(period * 1.12));
    if (lo < 2 || static_cast<std::size_t>(hi) * 4 >= x.size()) {
        return NAN;
    }
    const std::size_t n = x.size() - static_cast<std::size_t>(hi) - 1;
    std::vector<double> d(static_cast<std::size_t>(hi - lo + 3), 0.0);
    for (int tau = lo - 1; tau <= hi + 1; ++tau) {
        double sum = 0.0;
        for (std::size_t t = 0; t < n; ++t) {
            const double diff = static_cast<double>(x[t]) - x[t + static_cast<std::size_t>(tau)];
            sum += diff * diff;
        }
        d[static_cast<std::size_t>(tau - lo + 1)] = sum;
    }
    std::size_t best = 1;
    for (std::size_t i = 1; i + 1 < d.size(); ++i) {
        if (d[i] < d[best]) {
            best = i;
        }
    }
    if (best == 1 || best + 2 == d.size()) {
        return NAN;
    }
    const double a = d[best - 1];
    const double b = d[best];
    const double c = d[best + 1];
    const double denom = a - 2.0 * b + c;
    const double shift = denom > 0.0 ? 0.5 * (a - c) / denom : 0.0;
    const double tau = static_cast<double>(lo) - 1.0 + static_cast<double>(best) + shift;
    return 69.0 + 12.0 * std::log2(rate / tau / 440.0);
}

}  // namespace

double TakeRenderer::Impl::Tuning(int program, int key, double since)
{
    auto found = tuning.find({program, key});
    if (found == tuning.end()) {
        StartNote(program, key);
        fluid_synth_noteon(synth, 0, key, 100);
        const int frames = static_cast<int>(rate * (TuningHeldSeconds + 0.3)) / Block * Block;
        std::vector<float> left(static_cast<std::size_t>(frames));
        std::vector<float> right(static_cast<std::size_t>(frames));
        fluid_synth_write_float(synth, frames, left.data(), 0, 1, right.data(), 0, 1);
        fluid_synth_all_sounds_off(synth, 0);
        std::vector<float> mono(left.size());
        for (std::size_t i = 0; i < left.size(); ++i) {
            mono[i] = 0.5f * (left[i] + right[i]);
        }
        auto measure = [&](double from, double to) {
            const auto first = mono.begin() + static_cast<std::ptrdiff_t>(from * rate);
            const auto last = mono.begin() + static_cast<std::ptrdiff_t>(std::min(to * rate, double(mono.size())));
            return MeasureHeldPitch(std::vector<float>(first, last), rate, key) - key;
        };
        // Held: from 0.5 s on. Every step, a window of TuningWindowSeconds
        // (four periods of the lowest notes sung) around it.
        const double measured = measure(0.5, TuningHeldSeconds + 0.3);
        const double held = std::isnan(measured) ? 0.0 : measured;
        std::vector<double> steps;
        for (double t = 0.0; t < TuningHeldSeconds; t += TuningStepSeconds) {
            const double at = std::max(t, TuningWindowSeconds / 2);
            const double offset = measure(at - TuningWindowSeconds / 2, at + TuningWindowSeconds / 2);
            // A window with no clear period (the very first milliseconds) keeps the held figure.
            steps.push_back(!std::isnan(offset) && std::fabs(offset - held) <= TuningLargestSemitones ? offset : held);
        }
        steps.push_back(held);
        found = tuning.emplace(std::make_pair(program, key), std::move(steps)).first;
    }
    const std::vector<double>& steps = found->second;
    const double at = std::clamp(since / TuningStepSeconds, 0.0, static_cast<double>(steps.size() - 1));
    const std::size_t lo = static_cast<std::size_t>(at);
    const std::size_t hi = std::min(lo + 1, steps.size() - 1);
    return steps[lo] + (steps[hi] - steps[lo]) * (at - static_cast<double>(lo));
}

TakeRenderer::TakeRenderer(const std::string& soundfont) : impl_(std::make_unique<Impl>())
{
    QuietFluidSynth();
    if (!soundfont.empty()) {
        impl_->soundfont = soundfont;
    } else {
        for (const char* path : Soundfonts) {
            std::error_code ec;
            if (std::filesystem::is_regular_file(path, ec)) {
                impl_->soundfont = path;
                break;
            }
        }
    }
    if (impl_->soundfont.empty()) {
        impl_->error = "no General MIDI soundfont was found (install fluid-soundfont-gm)";
        return;
    }
    impl_->Open(44100.0);
}

TakeRenderer::~TakeRenderer()
{
    impl_->Close();
}

bool TakeRenderer::Ok() const
{
    return impl_->synth != nullptr && impl_->error.empty();
}

std::string TakeRenderer::Error() const
{
    return impl_->error;
}

std::string TakeRenderer::SoundfontPath() const
{
    return impl_->soundfont;
}

namespace {

// One way the sound reaches the microphone: this many samples late, this loud.
struct Tap {
    std::size_t at;
    float gain;
};

// `x` as heard along every one of `taps`, added up.
std::vector<float> Convolved(const std::vector<float>& x, const std::vector<Tap>& taps)
{
    std::vector<float> y(x.size(), 0.0f);
    for (const Tap& tap : taps) {
        for (std::size_t k = tap.at; k < x.size(); ++k) {
            y[k] += tap.gain * x[k - tap.at];
        }
    }
    return y;
}

// `count` samples of noise of unit power in `colour`. White noise is one
// normal draw a sample, so a white take's noise is as it always was.
std::vector<double> ColouredNoise(NoiseColour colour, std::size_t count, double rate, Draws& draws)
{
    std::vector<double> noise(count);
    switch (colour) {
    case NoiseColour::White:
        for (double& v : noise) {
            v = draws.Normal();
        }
        return noise;
    case NoiseColour::Pink: {
        // White noise through Paul Kellet's pink filter: seven first-order
        // sections whose sum falls 3 dB an octave across the audio band.
        double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
        for (double& v : noise) {
            const double w = draws.Normal();
            b0 = 0.99886 * b0 + w * 0.0555179;
            b1 = 0.99332 * b1 + w * 0.0750759;
            b2 = 0.96900 * b2 + w * 0.1538520;
            b3 = 0.86650 * b3 + w * 0.3104856;
            b4 = 0.55000 * b4 + w * 0.5329522;
            b5 = -0.7616 * b5 - w * 0.0168980;
            v = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
            b6 = w * 0.115926;
        }
        break;
    }
    case NoiseColour::Hum: {
        // The mains, 50 or 60 Hz and as far off it as a grid runs (up to
        // 0.05 Hz), and its harmonics, each falling as 1/h, phases drawn,
        // over a hiss 15 dB under.
        constexpr int Harmonics = 10;
        const double mains = (draws.Below(2) ? 50.0 : 60.0) + draws.Uniform(-0.05, 0.05);
        double phases[Harmonics];
        double power = 0.0;
        for (int h = 0; h < Harmonics; ++h) {
            phases[h] = 2.0 * M_PI * draws.Uniform();
            power += 0.5 / ((h + 1.0) * (h + 1.0));
        }
        const double hiss = std::sqrt(power) * std::pow(10.0, -15.0 / 20.0);
        for (std::size_t k = 0; k < count; ++k) {
            const double t = static_cast<double>(k) / rate;
            double v = hiss * draws.Normal();
            for (int h = 0; h < Harmonics; ++h) {
                v += std::sin(2.0 * M_PI * mains * (h + 1) * t + phases[h]) / (h + 1.0);
            }
            noise[k] = v;
        }
        break;
    }
    }
    double power = 0.0;
    for (double v : noise) {
        power += v * v;
    }
    const double scale = count && power > 0.0 ? 1.0 / std::sqrt(power / static_cast<double>(count)) : 0.0;
    for (double& v : noise) {
        v *= scale;
    }
    return noise;
}

// The way from the speakers to the microphone: `delay` seconds late, a direct
// sound followed by a few early reflections and a sparse, fading tail (a small
// room), through speakers that give little below a few hundred hertz.
std::vector<float> ThroughRoom(const std::vector<float>& x, double rate, double delay, uint32_t seed)
{
    std::vector<Tap> taps;
    auto late = [&](double seconds) { return static_cast<std::size_t>(std::llround((delay + seconds) * rate)); };
    taps.push_back({late(0.0), 1.0f});
    double highPassHz = 0.0;
    if (seed != 0) {
        Draws draws(seed * 0x9E3779B97F4A7C15ull + 3);
        for (int i = 0; i < 6; ++i) {
            const double sign = draws.Below(2) ? 1.0 : -1.0;
            taps.push_back({late(draws.Uniform(0.0015, 0.012)), static_cast<float>(sign * draws.Uniform(0.15, 0.45))});
        }
        const double rt60 = draws.Uniform(0.15, 0.35);
        for (int i = 0; i < 30; ++i) {
            const double t = draws.Uniform(0.012, 0.09);
            const double sign = draws.Below(2) ? 1.0 : -1.0;
            taps.push_back({late(t), static_cast<float>(sign * 0.25 * std::exp(-6.9 * t / rt60))});
        }
        highPassHz = draws.Uniform(100.0, 250.0);
    }
    std::vector<float> y = Convolved(x, taps);
    if (highPassHz > 0.0) {
        const double rc = 1.0 / (2.0 * M_PI * highPassHz);
        const double a = rc / (rc + 1.0 / rate);
        double previousIn = 0.0;
        double previousOut = 0.0;
        for (float& v : y) {
            const double out = a * (previousOut + v - previousIn);
            previousIn = v;
            previousOut = out;
            v = static_cast<float>(out);
        }
    }
    return y;
}

// The singer across a room that rings: the direct sound, then after 5 ms a
// tail of reflections as dense as a room's (a sparse noise of random signs,
// 2000 a second) fading by 60 dB over `rt60` seconds, `directDb` below the
// direct sound in all.
std::vector<float> InRingingRoom(const std::vector<float>& x, double rate, double rt60, double directDb,
                                 uint64_t seed)
{
    std::vector<Tap> taps{{0, 1.0f}};
    Draws draws(seed * 0x9E3779B97F4A7C15ull + 11);
    double energy = 0.0;
    for (double t = 0.005; t < 1.2 * rt60; t += draws.Uniform(0.0, 0.001)) {
        const double gain = (draws.Below(2) ? 1.0 : -1.0) * std::pow(10.0, -3.0 * t / rt60);
        taps.push_back({static_cast<std::size_t>(std::llround(t * rate)), static_cast<float>(gain)});
        energy += gain * gain;
    }
    const float scale = static_cast<float>(std::pow(10.0, -directDb / 20.0) / std::sqrt(std::max(energy, 1e-12)));
    for (std::size_t i = 1; i < taps.size(); ++i) {
        taps[i].gain *= scale;
    }
    return Convolved(x, taps);
}

}  // namespace

WavAudio TakeRenderer::Render(const TakeDescription& take, std::vector<double>* audibleOnsets,
                              std::vector<float>* reference)
{
    WavAudio audio;
    audio.sampleRate = take.sampleRate;
    if (!Ok()) {
        return audio;
    }
    Impl& m = *impl_;
    if (m.rate != take.sampleRate && !m.Open(take.sampleRate)) {
        return audio;
    }
    const double rate = take.sampleRate;
    double length = take.seconds;
    if (length <= 0.0) {
        for (const TakeNote& n : take.notes) {
            length = std::max(length, n.start + n.seconds + 0.5);
        }
        length = std::max(length, 0.5);
    }
    const std::size_t total = static_cast<std::size_t>(std::ceil(length * rate));
    std::vector<float> voice(total, 0.0f);
    std::vector<float> left;
    std::vector<float> right;
    const std::size_t fade = static_cast<std::size_t>(FadeSeconds * rate);
    std::vector<double> onsets;

    if (take.program == ModelVoice) {
        std::vector<VoiceNote> sung;
        for (const TakeNote& n : take.notes) {
            VoiceNote v;
            v.syllable = n.syllable.empty() ? "a" : n.syllable;
            v.midi = n.midi;
            v.start = n.start;
            v.seconds = n.seconds;
            v.joined = n.joined;
            v.vibratoCents = n.vibratoCents;
            v.vibratoHz = n.vibratoHz;
            v.vibratoPhase = n.vibratoPhase;
            v.glideSeconds = n.glideSeconds;
            v.scoopCents = n.scoopCents;
            v.scoopSeconds = n.scoopSeconds;
            v.level = n.level;
            sung.push_back(v);
            onsets.push_back(AudibleOnset(v, take.timbre));
        }
        voice = SingVoice(sung, take.timbre, rate, total);
    }
    // A singer sings one note at a time: every note is rendered on its own and
    // faded out at its end, where the soundfont would let it ring on under the next.
    for (std::size_t i = 0; i < take.notes.size() && take.program != ModelVoice; ++i) {
        const TakeNote& n = take.notes[i];
        const std::size_t begin = static_cast<std::size_t>(std::llround(n.start * rate));
        if (begin >= total) {
            onsets.push_back(NAN);
            continue;
        }
        const std::size_t held = static_cast<std::size_t>(std::llround(n.seconds * rate));
        const std::size_t length = std::min(total - begin, held + fade);
        const std::size_t blocks = (length + Block - 1) / Block;
        left.assign(blocks * Block, 0.0f);
        right.assign(blocks * Block, 0.0f);
        const int key = std::clamp(static_cast<int>(std::lround(n.midi)), 0, 127);
        m.Tuning(take.program, key, 0.0);  // measured first: measuring uses the synthesizer
        m.StartNote(take.program, key);
        fluid_synth_pitch_wheel_sens(m.synth, 0, BendRange);
        const double from = i > 0 ? take.notes[i - 1].midi : n.midi;
        for (std::size_t b = 0; b < blocks; ++b) {
            const double since = static_cast<double>(b * Block) / rate;
            double pitch = n.midi;
            if (n.glideSeconds > 0.0 && since < n.glideSeconds) {
                const double share = 0.5 - 0.5 * std::cos(M_PI * since / n.glideSeconds);
                pitch = from + (n.midi - from) * share;
            }
            if (n.scoopSeconds > 0.0 && since < n.scoopSeconds) {
                pitch += n.scoopCents / 100.0 * (0.5 + 0.5 * std::cos(M_PI * since / n.scoopSeconds));
            }
            if (n.vibratoCents > 0.0) {
                // Vibrato grows in over its first 150 ms, as a singer's does.
                const double grow = std::min(1.0, since / 0.15);
                pitch += grow * n.vibratoCents / 100.0 * std::sin(2.0 * M_PI * n.vibratoHz * since + n.vibratoPhase);
            }
            const double bend = (pitch - key - m.Tuning(take.program, key, since)) / BendRange;
            fluid_synth_pitch_bend(m.synth, 0,
                                   std::clamp(static_cast<int>(std::lround(8192.0 + bend * 8192.0)), 0, 16383));
            if (b == 0) {
                fluid_synth_noteon(m.synth, 0, key, n.velocity);
            }
            fluid_synth_write_float(m.synth, Block, left.data(), static_cast<int>(b * Block), 1, right.data(),
                                    static_cast<int>(b * Block), 1);
        }
        fluid_synth_all_sounds_off(m.synth, 0);

        std::vector<float> note(length);
        for (std::size_t k = 0; k < length; ++k) {
            float gain = 1.0f;
            if (k >= held) {
                gain = static_cast<float>(0.5 + 0.5 * std::cos(M_PI * static_cast<double>(k - held) / fade));
            }
            note[k] = gain * 0.5f * (left[k] + right[k]);
        }
        // Where it becomes audible: the first 5 ms within 20 dB of its held level.
        const std::size_t win = static_cast<std::size_t>(rate * 0.005);
        auto levelAt = [&](std::size_t at) {
            double e = 0.0;
            for (std::size_t k = at; k < at + win && k < length; ++k) {
                e += static_cast<double>(note[k]) * note[k];
            }
            return std::sqrt(e / static_cast<double>(win));
        };
        const double heldLevel = levelAt(std::min(held, length) / 2);
        double onset = NAN;
        for (std::size_t k = 0; k + win < length && k < held / 2; k += win / 5) {
            if (levelAt(k) >= heldLevel * 0.1) {
                onset = static_cast<double>(begin + k) / rate;
                break;
            }
        }
        onsets.push_back(onset);
        for (std::size_t k = 0; k < length; ++k) {
            voice[begin + k] += note[k];
        }
    }
    if (audibleOnsets) {
        *audibleOnsets = onsets;
    }
    if (take.singerRoomSeconds > 0.0) {
        voice = InRingingRoom(voice, rate, take.singerRoomSeconds, take.singerRoomDirectDb, take.noiseSeed);
    }

    float peak = 0.0f;
    for (float v : voice) {
        peak = std::max(peak, std::fabs(v));
    }
    const float scale = peak > 0.0f ? static_cast<float>(take.peak) / peak : 1.0f;
    for (float& v : voice) {
        v *= scale;
    }

    // The singer's level over their notes sets the noise level: the program's
    // playback, added next, comes on top of both.
    double noise = 0.0;
    if (take.snrDb) {
        double energy = 0.0;
        std::size_t count = 0;
        for (const TakeNote& n : take.notes) {
            const std::size_t from = static_cast<std::size_t>(n.start * rate);
            const std::size_t to = std::min(total, static_cast<std::size_t>((n.start + n.seconds) * rate));
            for (std::size_t k = from; k < to; ++k) {
                energy += static_cast<double>(voice[k]) * voice[k];
            }
            count += to > from ? to - from : 0;
        }
        // Without a singer the noise is as far below a singer's usual level.
        const double signal = count ? std::sqrt(energy / count) : 0.05;
        noise = signal / std::pow(10.0, *take.snrDb / 20.0);
    }
    if (reference) {
        reference->assign(total, 0.0f);
    }
    if (!take.playback.empty()) {
        const std::vector<float> played = m.Play(take.playback, take.playbackProgram, total);
        const std::vector<float> heard = ThroughRoom(played, rate, take.echoDelay, take.roomSeed);
        const float gain = static_cast<float>(std::pow(10.0, (take.feedbackDb + SpeakersToMicDb) / 20.0));
        for (std::size_t k = 0; k < total; ++k) {
            voice[k] += gain * heard[k];
        }
        if (reference) {
            *reference = played;
        }
    }

    if (take.snrDb) {
        Draws draws(take.noiseSeed * 0x2545F4914F6CDD1Dull + 17);
        const std::vector<double> shaped = ColouredNoise(take.noiseColour, voice.size(), rate, draws);
        for (std::size_t k = 0; k < voice.size(); ++k) {
            voice[k] += static_cast<float>(noise * shaped[k]);
        }
    }
    audio.samples = std::move(voice);
    return audio;
}

TakeDescription PitchesTake(const std::vector<double>& midis, int program, double seconds, double leadIn)
{
    TakeDescription take;
    take.program = program;
    double t = leadIn;
    for (const double midi : midis) {
        TakeNote note;
        note.midi = midi;
        note.start = t;
        note.seconds = seconds;
        take.notes.push_back(note);
        t += seconds + 0.2;
    }
    take.seconds = t + 0.3;
    return take;
}

TakeDescription CellTake(const Cell& cell, int32_t keyOffset, const std::vector<double>& detunesCents,
                         const std::vector<int>& skip, int program, int octaves, double seconds, double leadIn)
{
    NoteTableArray table;
    BuildNoteTable(table);
    std::vector<double> midis;
    for (int j = 0; j < std::clamp<int32_t>(cell.count, 0, MaxNotes); ++j) {
        if (std::find(skip.begin(), skip.end(), j) != skip.end()) {
            continue;
        }
        const double detune = static_cast<std::size_t>(j) < detunesCents.size() ? detunesCents[static_cast<std::size_t>(j)] : 0.0;
        midis.push_back(WrittenMidi(table, cell.notes[static_cast<std::size_t>(j)], keyOffset) + 12.0 * octaves +
                        detune / 100.0);
    }
    return PitchesTake(midis, program, seconds, leadIn);
}

Verdict ExpectedVerdict(double cents)
{
    const double size = std::fabs(cents);
    if (size <= 25.0) {
        return Verdict::InTune;
    }
    if (size <= 60.0) {
        return cents < 0 ? Verdict::Flat : Verdict::Sharp;
    }
    return Verdict::Wrong;
}

EvalConditions SetConditions(int index)
{
    static const int programs[] = {ChoirAahs, VoiceOohs, SynthVoice};
    static const std::optional<double> noises[] = {std::nullopt, 40.0, 25.0, 15.0};
    EvalConditions c;
    c.snrDb = noises[index % 4];
    c.program = programs[(index / 4) % 3];
    c.fault = (index / 12) % 3;
    c.low = (index / 36) % 2 == 1;
    c.octaveBelow = (index / 72) % 2 == 1;
    c.glides = (index / 144) % 2 == 1;
    // A few of the takes sung an octave below are graded at the octave as written.
    c.exactOctave = c.octaveBelow && (index / 12) % 5 == 4;
    return c;
}

namespace {

struct BookFile {
    std::string name;
    ParsedBook book;
};

const std::vector<BookFile>& Books(const std::string& cellsDir)
{
    static std::string loadedFrom;
    static std::vector<BookFile> books;
    if (loadedFrom != cellsDir || books.empty()) {
        books.clear();
        loadedFrom = cellsDir;
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(cellsDir, ec)) {
            if (entry.path().extension() == ".txt") {
                names.push_back(entry.path().filename().string());
            }
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            CellFileResult result = ReadCellFile((std::filesystem::path(cellsDir) / name).string());
            if (const ParsedBook* book = std::get_if<ParsedBook>(&result)) {
                if (book->count > 0) {
                    books.push_back({name, *book});
                }
            }
        }
    }
    return books;
}

std::string KeyName(int32_t keyOffset)
{
    return KeyItemText(KeyToItem(keyOffset));
}

}  // namespace

std::optional<EvalTake> MakeEvalTake(uint64_t seed, int index, const EvalConditions& c, const std::string& cellsDir)
{
    const std::vector<BookFile>& books = Books(cellsDir);
    if (books.empty()) {
        return std::nullopt;
    }
    Draws draws(seed * 0x9E3779B97F4A7C15ull ^ (static_cast<uint64_t>(index) * 0xD1B54A32D192ED03ull + 1));
    NoteTableArray table;
    BuildNoteTable(table);
    static const double allDetunes[] = {0, 15, -15, 35, -35, 50, -50, 80, -80, 100, -100, 200, -200};
    const double shift = c.octaveBelow ? -12.0 : 0.0;
    const double lowest = c.low ? 45.0 : 62.0;
    const double highest = c.low ? 64.0 : 81.0;

    for (int attempt = 0; attempt < 500; ++attempt) {
        const BookFile& file = books[static_cast<std::size_t>(draws.Below(static_cast<int>(books.size())))];
        const int cellIndex = draws.Below(file.book.count);
        const Cell& cell = file.book.cells[static_cast<std::size_t>(cellIndex)];
        if (cell.count < 2 || (c.fault == 1 && cell.count < 3)) {
            continue;
        }
        const std::size_t n = static_cast<std::size_t>(cell.count);

        // Detunes first, then a key that keeps every sung pitch in the range.
        std::vector<double> detunes(n);
        for (double& d : detunes) {
            if (!c.detunes.empty()) {
                d = c.detunes[static_cast<std::size_t>(draws.Below(static_cast<int>(c.detunes.size())))];
            } else {
                d = draws.Uniform() < 0.25 ? 0.0 : allDetunes[1 + draws.Below(12)];
            }
        }
        const int faultAt = static_cast<int>(draws.Below(static_cast<int>(c.fault == 2 ? n - 1 : n)));
        if (c.fault != 0) {
            // Next to a skipped or extra note the notes stay near their pitch, so
            // that what was sung can be told apart from what was left out.
            for (int k = faultAt - 1; k <= faultAt + 2; ++k) {
                if (k >= 0 && k < static_cast<int>(n) && std::fabs(detunes[static_cast<std::size_t>(k)]) > 50.0) {
                    detunes[static_cast<std::size_t>(k)] = 0.0;
                }
            }
        }
        const int keyStart = draws.Below(12);
        std::optional<int32_t> key;
        for (int k = 0; k < 12 && !key; ++k) {
            const int32_t offset = (keyStart + k) % 12 - 2;
            bool fits = true;
            for (std::size_t j = 0; j < n && fits; ++j) {
                const double sung = WrittenMidi(table, cell.notes[j], offset) + shift + detunes[j] / 100.0;
                fits = sung >= lowest && sung <= highest;
            }
            if (fits) {
                key = offset;
            }
        }
        if (!key) {
            continue;
        }
        std::vector<double> written(n);
        for (std::size_t j = 0; j < n; ++j) {
            written[j] = WrittenMidi(table, cell.notes[j], *key);
        }
        if (c.fault == 1) {
            // A skipped note must differ from the notes around it.
            const std::size_t k = static_cast<std::size_t>(faultAt);
            if ((k > 0 && std::fabs(written[k] - written[k - 1]) < 1.0) ||
                (k + 1 < n && std::fabs(written[k] - written[k + 1]) < 1.0) ||
                (k > 0 && k + 1 < n && std::fabs(written[k - 1] - written[k + 1]) < 1.0)) {
                continue;
            }
        }
        std::optional<double> extraPitch;
        if (c.fault == 2) {
            // An extra note well away from the notes before and after it.
            const std::size_t k = static_cast<std::size_t>(faultAt);
            for (int tries = 0; tries < 50 && !extraPitch; ++tries) {
                const double pitch = std::round(draws.Uniform(lowest, highest));
                if (std::fabs(pitch - (written[k] + shift)) >= 3.0 && std::fabs(pitch - (written[k + 1] + shift)) >= 3.0) {
                    extraPitch = pitch;
                }
            }
            if (!extraPitch) {
                continue;
            }
        }

        // Notes sung one after another lie at least a semitone apart: a singer
        // would re-attack a repeated pitch, and these voices cannot.
        std::vector<double> sequence;
        for (std::size_t j = 0; j < n; ++j) {
            if (!(c.fault == 1 && static_cast<int>(j) == faultAt)) {
                sequence.push_back(written[j] + shift + detunes[j] / 100.0);
            }
            if (c.fault == 2 && static_cast<int>(j) == faultAt) {
                sequence.push_back(*extraPitch);
            }
        }
        bool apart = true;
        for (std::size_t j = 1; j < sequence.size(); ++j) {
            apart = apart && std::fabs(sequence[j] - sequence[j - 1]) >= 1.0;
        }
        if (!apart) {
            continue;
        }

        EvalTake result;
        TakeDescription& take = result.take;
        Truth& truth = result.truth;
        take.program = c.program;
        take.snrDb = c.snrDb;
        take.noiseSeed = static_cast<uint32_t>(draws.Next());
        truth.cellFile = file.name;
        truth.cell = cellIndex + 1;
        truth.written = cell;
        truth.keyOffset = *key;
        truth.key = KeyName(*key);
        truth.anyOctave = !c.exactOctave;
        truth.voice = ProgramName(c.program);
        truth.range = c.low ? "low" : "high";
        truth.octaveBelow = c.octaveBelow;
        truth.fault = c.fault == 0 ? "none" : c.fault == 1 ? "skipped" : "extra";
        truth.noise = c.snrDb ? std::to_string(static_cast<int>(*c.snrDb)) + " dB" : "clean";
        truth.glides = c.glides;
        truth.vibratoCents = c.vibratoCents ? *c.vibratoCents : std::round(draws.Uniform(0.0, 60.0));
        const double vibratoHz = draws.Uniform(4.5, 6.5);

        double t = draws.Uniform(0.3, 0.6);
        double previous = 0.0;
        auto sing = [&](double pitch) {
            TakeNote note;
            note.midi = pitch;
            note.seconds = draws.Uniform(0.45, 0.9);
            note.vibratoCents = truth.vibratoCents;
            note.vibratoHz = vibratoHz;
            note.velocity = 90 + draws.Below(27);
            const bool legato = c.glides && !take.notes.empty() && std::fabs(pitch - previous) >= 1.0;
            if (legato) {
                note.start = t;
                note.glideSeconds = draws.Uniform(0.04, 0.1);
            } else {
                note.start = t + (take.notes.empty() ? 0.0 : draws.Uniform(0.12, 0.3));
            }
            t = note.start + note.seconds;
            previous = pitch;
            take.notes.push_back(note);
            return note.start;
        };
        for (std::size_t j = 0; j < n; ++j) {
            TruthNote tn;
            tn.syllable = table[NoteIndex(cell.notes[j].degree, cell.notes[j].accidental)].syllable;
            tn.writtenMidi = written[j];
            if (c.fault == 1 && static_cast<int>(j) == faultAt) {
                tn.verdict = Verdict::Missed;
            } else {
                const double sung = written[j] + shift + detunes[j] / 100.0;
                tn.sungMidi = sung;
                tn.onset = sing(sung);
                const double heard = truth.anyOctave ? FoldToOctaveOf(sung, written[j]) : sung;
                tn.cents = (heard - written[j]) * 100.0;
                tn.verdict = ExpectedVerdict(*tn.cents);
            }
            truth.notes.push_back(tn);
            if (c.fault == 2 && static_cast<int>(j) == faultAt) {
                truth.extraOnsets.push_back(sing(*extraPitch));
            }
        }
        take.seconds = t + draws.Uniform(0.5, 0.8);

        // Some takes cannot be graded as meant even from perfectly heard pitches
        // (a note sung 200 cents off next to a skipped one can pass for its
        // neighbour): those are drawn again.
        std::vector<SungNote> perfect;
        for (const TakeNote& note : take.notes) {
            perfect.push_back({note.start, note.start + note.seconds, note.midi});
        }
        const CellGrade ideal = GradeSungNotes(perfect, cell, table, *key, truth.anyOctave);
        bool gradable = ideal.notes.size() == truth.notes.size();
        for (std::size_t j = 0; gradable && j < truth.notes.size(); ++j) {
            gradable = ideal.notes[j].verdict == truth.notes[j].verdict;
        }
        if (!gradable) {
            continue;
        }
        return result;
    }
    return std::nullopt;
}

const char* ScenarioName(Scenario scenario)
{
    switch (scenario) {
    case Scenario::Plain:
        return "plain";
    case Scenario::RepeatDetached:
        return "repeated, detached";
    case Scenario::RepeatLegato:
        return "repeated, legato";
    case Scenario::OntoNeighbour:
        return "wrong onto neighbour";
    case Scenario::MeetingDetunes:
        return "detunes meet";
    case Scenario::ShortNotes:
        return "short notes";
    case Scenario::Syllables:
        return "syllables";
    case Scenario::OctaveBelow:
        return "octave below";
    case Scenario::Drift:
        return "drift";
    case Scenario::OwnPlayback:
        return "own playback";
    case Scenario::OverTail:
        return "singer over tail";
    case Scenario::Count:
        break;
    }
    return "?";
}

namespace {

// A voice of the widened set: a General MIDI voice or the model voice as a woman or a man.
struct WideVoice {
    int program = ChoirAahs;
    bool male = false;
};

Timbre DrawTimbre(Draws& draws, bool male)
{
    Timbre t;
    t.formantScale = male ? draws.Uniform(0.94, 1.04) : draws.Uniform(1.1, 1.2);
    t.tiltDbPerOctave = draws.Uniform(-15.0, -9.0);
    t.jitter = draws.Uniform(0.002, 0.008);
    t.shimmer = draws.Uniform(0.02, 0.06);
    t.breathDb = draws.Uniform(-36.0, -20.0);
    t.driftCents = draws.Uniform(1.0, 4.0);
    t.consonantPace = draws.Uniform(0.8, 1.3);
    t.seed = static_cast<uint32_t>(draws.Next());
    return t;
}

// A melody of our own: `n` notes of the major scale, steps and leaps, within
// a tenth, with the repeats and semitones a scenario asks for put in.
Cell ComposeCell(Draws& draws, int n)
{
    static const int32_t degreeSemitone[] = {0, 2, 4, 5, 7, 9, 11};
    (void)degreeSemitone;
    Cell cell;
    cell.count = n;
    int degree = 3 + draws.Below(5);  // fa .. ti of the lowest octave, up to the next
    for (int j = 0; j < n; ++j) {
        cell.notes[static_cast<std::size_t>(j)] = {degree, 1};
        const int move = draws.Uniform() < 0.7 ? (draws.Below(2) ? 1 : -1) : (draws.Below(2) ? 2 : -2) * (1 + draws.Below(2));
        degree = std::clamp(degree + move, 0, 12);
    }
    return cell;
}

}  // namespace

namespace {

struct FeedbackChoice {
    bool externalPort = false;
    double feedbackDb = -6.0;
};

std::optional<EvalTake> WideTake(uint64_t seed, int index, const std::string& cellsDir, Scenario scenario, int round,
                                 std::optional<FeedbackChoice> feedback);

}  // namespace

std::optional<EvalTake> MakeWideTake(uint64_t seed, int index, const std::string& cellsDir)
{
    const int families = static_cast<int>(Scenario::Count);
    return WideTake(seed, index, cellsDir, static_cast<Scenario>(index % families), index / families, std::nullopt);
}

std::optional<EvalTake> MakeFeedbackTake(uint64_t seed, int index, const std::string& cellsDir, bool singer,
                                         bool externalPort, double feedbackDb)
{
    // Numbered apart from the widened set's takes, so the two never share draws.
    return WideTake(seed ^ 0x5DEECE66Dull, index, cellsDir, singer ? Scenario::OverTail : Scenario::OwnPlayback,
                    index, FeedbackChoice{externalPort, feedbackDb});
}

namespace {

std::optional<EvalTake> WideTake(uint64_t seed, int index, const std::string& cellsDir, Scenario scenario, int round,
                                 std::optional<FeedbackChoice> feedback)
{
    if (scenario == Scenario::Plain) {
        std::optional<EvalTake> take = MakeEvalTake(seed, round, SetConditions(round), cellsDir);
        if (take) {
            take->truth.scenario = ScenarioName(scenario);
        }
        return take;
    }
    const std::vector<BookFile>& books = Books(cellsDir);
    if (books.empty()) {
        return std::nullopt;
    }
    Draws draws(seed * 0xA24BAED4963EE407ull ^ (static_cast<uint64_t>(index) * 0x9FB21C651E98DF25ull + 7));
    NoteTableArray table;
    BuildNoteTable(table);
    static const std::optional<double> noises[] = {std::nullopt, 40.0, 25.0, 15.0};
    static const WideVoice voices[] = {{ChoirAahs, false}, {ModelVoice, false}, {VoiceOohs, false},
                                       {ModelVoice, true},  {SynthVoice, false}};
    const std::optional<double> snr = noises[round % 4];
    WideVoice voice = voices[round % 5];
    if (scenario == Scenario::Syllables || scenario == Scenario::RepeatLegato) {
        // Legato joins and syllables are the model voice's; the other voices
        // re-attack a repeated note, which RepeatDetached covers.
        voice = {ModelVoice, round % 2 == 1};
    }
    const bool octaveBelow = scenario == Scenario::OctaveBelow;
    const bool low = voice.program == ModelVoice ? voice.male : (round / 5) % 2 == 1;
    const bool exactOctave = octaveBelow && round % 5 == 4;
    const double shift = octaveBelow ? -12.0 : 0.0;
    const double lowest = low ? 45.0 : 60.0;
    const double highest = low ? 64.0 : 79.0;
    const bool playback = scenario == Scenario::OwnPlayback || scenario == Scenario::OverTail;
    static const double feedbacks[] = {-6.0, -12.0, -18.0, -24.0, -30.0};
    static const double smallDetunes[] = {0, 0, 10, -10, 15, -15, 35, -35, 50, -50};
    static const double allDetunes[] = {0, 0, 15, -15, 35, -35, 50, -50, 80, -80, 100, -100, 200, -200};

    for (int attempt = 0; attempt < 500; ++attempt) {
        Cell cell;
        std::string cellFile = "composed";
        int cellNumber = 0;
        const bool compose = scenario == Scenario::RepeatDetached || scenario == Scenario::RepeatLegato ||
                             scenario == Scenario::MeetingDetunes ||
                             (scenario == Scenario::Syllables && draws.Uniform() < 0.4);
        if (compose) {
            cell = ComposeCell(draws, 4 + draws.Below(4));
        } else {
            const BookFile& file = books[static_cast<std::size_t>(draws.Below(static_cast<int>(books.size())))];
            cellNumber = draws.Below(file.book.count);
            cell = file.book.cells[static_cast<std::size_t>(cellNumber)];
            cellFile = file.name;
            ++cellNumber;
        }
        if (cell.count < 2) {
            continue;
        }
        const std::size_t n = static_cast<std::size_t>(cell.count);
        // Repeats: one or two notes sung again on the same pitch.
        if (scenario == Scenario::RepeatDetached || scenario == Scenario::RepeatLegato ||
            (scenario == Scenario::Syllables && compose)) {
            const int repeats = 1 + draws.Below(2);
            for (int r = 0; r < repeats; ++r) {
                const std::size_t at = 1 + static_cast<std::size_t>(draws.Below(static_cast<int>(n) - 1));
                cell.notes[at] = cell.notes[at - 1];
            }
        }
        // Semitone neighbours: one step made a semitone (mi-fa, ti-do, or a chromatic step).
        std::size_t meetAt = 0;
        if (scenario == Scenario::MeetingDetunes) {
            meetAt = static_cast<std::size_t>(draws.Below(static_cast<int>(n) - 1));
            const NoteRef from = cell.notes[meetAt];
            const int semitone = table[NoteIndex(from.degree, from.accidental)].semitone;
            const bool up = draws.Below(2) == 1;
            // The note a semitone away: the natural degree above or below when it is
            // a semitone off, else that degree raised or lowered.
            const int32_t degree = std::clamp(from.degree + (up ? 1 : -1), 0, DegreeCount - 1);
            NoteRef to{degree, 1};
            for (int32_t a = 0; a < AccidentalCount; ++a) {
                if (table[NoteIndex(degree, a)].semitone - semitone == (up ? 1 : -1)) {
                    to.accidental = a;
                }
            }
            if (std::abs(table[NoteIndex(to.degree, to.accidental)].semitone - semitone) != 1) {
                continue;
            }
            cell.notes[meetAt + 1] = to;
        }

        // Detunes per scenario.
        std::vector<double> detunes(n, 0.0);
        std::optional<double> drift;
        std::size_t ontoAt = n;
        for (double& d : detunes) {
            d = scenario == Scenario::ShortNotes || scenario == Scenario::Syllables || scenario == Scenario::OctaveBelow
                    ? allDetunes[draws.Below(14)]
                    : smallDetunes[draws.Below(10)];
        }
        if (scenario == Scenario::Drift) {
            drift = (draws.Below(2) ? 1.0 : -1.0) * draws.Uniform(20.0, 45.0);
            for (double& d : detunes) {
                d = *drift + draws.Uniform(-6.0, 6.0);
            }
        }
        std::vector<double> written(n);
        const int keyStart = draws.Below(12);

        // The key comes after the detunes, so that every sung pitch lies in the range.
        auto fitKey = [&]() -> std::optional<int32_t> {
            for (int k = 0; k < 12; ++k) {
                const int32_t offset = (keyStart + k) % 12 - 2;
                bool fits = true;
                for (std::size_t j = 0; j < n && fits; ++j) {
                    const double sung = WrittenMidi(table, cell.notes[j], offset) + shift + detunes[j] / 100.0;
                    fits = sung >= lowest && sung <= highest;
                }
                if (fits) {
                    return offset;
                }
            }
            return std::nullopt;
        };
        if (scenario == Scenario::MeetingDetunes) {
            const double written0 = table[NoteIndex(cell.notes[meetAt].degree, cell.notes[meetAt].accidental)].semitone;
            const double written1 = table[NoteIndex(cell.notes[meetAt + 1].degree, cell.notes[meetAt + 1].accidental)].semitone;
            const double toward = written1 > written0 ? 1.0 : -1.0;
            detunes[meetAt] = toward * draws.Uniform(30.0, 48.0);
            detunes[meetAt + 1] = -toward * draws.Uniform(30.0, 48.0);
        }
        if (scenario == Scenario::OntoNeighbour) {
            // A note sung onto (or most of the way to) the pitch of the note after or before it.
            ontoAt = static_cast<std::size_t>(draws.Below(static_cast<int>(n)));
            const std::size_t other = ontoAt + 1 < n && (ontoAt == 0 || draws.Below(2)) ? ontoAt + 1 : ontoAt - 1;
            const double apart = (table[NoteIndex(cell.notes[other].degree, cell.notes[other].accidental)].semitone -
                                  table[NoteIndex(cell.notes[ontoAt].degree, cell.notes[ontoAt].accidental)].semitone) * 100.0;
            if (std::fabs(apart) < 100.0 || std::fabs(apart) > 400.0) {
                continue;
            }
            const double sign = apart > 0 ? 1.0 : -1.0;
            detunes[ontoAt] = std::fabs(apart) <= 100.0 ? sign * draws.Uniform(75.0, 90.0)
                                                        : apart + draws.Uniform(-15.0, 15.0);
            detunes[other] = smallDetunes[draws.Below(6)];
        }
        const std::optional<int32_t> key = fitKey();
        if (!key) {
            continue;
        }
        for (std::size_t j = 0; j < n; ++j) {
            written[j] = WrittenMidi(table, cell.notes[j], *key);
        }

        EvalTake result;
        TakeDescription& take = result.take;
        Truth& truth = result.truth;
        take.program = voice.program;
        take.snrDb = snr;
        take.noiseSeed = static_cast<uint32_t>(draws.Next());
        take.timbre = DrawTimbre(draws, voice.male);
        take.peak = draws.Uniform(0.15, 0.6);
        truth.cellFile = cellFile;
        truth.cell = cellNumber;
        truth.written = cell;
        truth.keyOffset = *key;
        truth.key = KeyName(*key);
        truth.anyOctave = !exactOctave;
        truth.voice = voice.program == ModelVoice ? (voice.male ? "model voice, man" : "model voice, woman")
                                                  : ProgramName(voice.program);
        truth.range = low ? "low" : "high";
        truth.octaveBelow = octaveBelow;
        truth.fault = "none";
        truth.noise = snr ? std::to_string(static_cast<int>(*snr)) + " dB" : "clean";
        truth.scenario = ScenarioName(scenario);
        truth.driftCents = drift;
        const bool shortNotes = scenario == Scenario::ShortNotes;
        truth.vibratoCents = std::round(draws.Uniform(0.0, shortNotes ? 60.0 : 70.0));
        const double vibratoHz = draws.Uniform(4.5, 7.0);

        double t = draws.Uniform(0.3, 0.6);
        if (playback) {
            // The program plays the cell (after the tonic, in some takes): legato
            // notes of equal length, the last one and the tonic never released.
            take.feedbackDb = feedback ? feedback->feedbackDb : feedbacks[round % 5];
            // Through an external port: an electric piano, a harpsichord, a
            // vibraphone or a bright piano, heard 30 to 120 ms after it is told.
            static const int externals[] = {1, 4, 6, 11};
            const bool external = feedback ? feedback->externalPort : (round / 5) % 2 == 1;
            const double late = external ? draws.Uniform(0.03, 0.12) : 0.0;
            if (external) {
                take.playbackProgram = externals[draws.Below(4)];
                truth.sound = "external port";
            }
            // The way from the speakers to the microphone, drawn apart so that
            // the rest of the take is drawn as before: the built-in synthesizer's
            // sound reaches the microphone 10 to 120 ms after the program renders
            // it (output and input buffers, the air); an external port's sound
            // is late already, the air and the input add a little.
            {
                Draws path(take.noiseSeed ^ 0xD1B54A32D192ED03ull);
                take.echoDelay = external ? path.Uniform(0.005, 0.03) : path.Uniform(0.01, 0.12);
                take.roomSeed = static_cast<uint32_t>(path.Next() | 1u);
            }
            const double length = draws.Uniform(0.35, 0.9);
            if (draws.Below(2)) {
                take.playback.push_back({static_cast<int>(TonicKey(*key)), t, std::nullopt, late});
                t += draws.Uniform(1.0, 2.0);
            }
            for (std::size_t j = 0; j < n; ++j) {
                PlayedNote p{static_cast<int>(written[j]), t, std::nullopt, late};
                if (j + 1 < n) {
                    p.off = t + length;
                }
                take.playback.push_back(p);
                t += length;
            }
            // The singer begins once the playback has ended (if at all).
            t += draws.Uniform(0.1, 0.6);
        }
        const bool singer = scenario != Scenario::OwnPlayback;
        double previous = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            TruthNote tn;
            tn.syllable = table[NoteIndex(cell.notes[j].degree, cell.notes[j].accidental)].syllable;
            tn.writtenMidi = written[j];
            if (!singer) {
                truth.notes.push_back(tn);
                continue;
            }
            const double sung = written[j] + shift + detunes[j] / 100.0;
            TakeNote note;
            note.midi = sung;
            note.syllable = tn.syllable;
            note.seconds = shortNotes ? draws.Uniform(0.15, 0.3) : draws.Uniform(0.35, 0.9);
            note.vibratoCents = truth.vibratoCents;
            note.vibratoHz = vibratoHz;
            note.velocity = 80 + draws.Below(40);
            note.level = draws.Uniform(0.7, 1.0);
            bool joined = false;
            if (j > 0) {
                const bool repeat = std::fabs(written[j] - written[j - 1]) < 0.5;
                switch (scenario) {
                case Scenario::RepeatLegato:
                    joined = repeat || draws.Uniform() < 0.5;
                    break;
                case Scenario::RepeatDetached:
                    // Half re-attacked at once (a new note with no break), half after a breath.
                    joined = repeat && voice.program != ModelVoice && draws.Below(2) == 1;
                    break;
                case Scenario::Syllables:
                case Scenario::OntoNeighbour:
                case Scenario::MeetingDetunes:
                    joined = draws.Uniform() < 0.5;
                    break;
                default:
                    joined = draws.Uniform() < 0.2;
                    break;
                }
            }
            if (joined) {
                note.start = t;
                note.joined = true;
                if (std::fabs(sung - previous) >= 0.3) {
                    note.glideSeconds = draws.Uniform(0.03, 0.08);
                }
            } else {
                note.start = t + (j == 0 ? 0.0 : draws.Uniform(0.06, 0.3));
            }
            if (shortNotes || draws.Uniform() < 0.25) {
                // A scoop into the note, mostly from below.
                note.scoopCents = (draws.Uniform() < 0.75 ? -1.0 : 1.0) * draws.Uniform(30.0, 150.0);
                note.scoopSeconds = draws.Uniform(0.03, 0.08);
            }
            t = note.start + note.seconds;
            previous = sung;
            // What was sung is what the note's truth grades: the model voice's
            // pitch wanders slowly, a few cents either way over a note, past
            // its glide or scoop.
            double heldMidi = sung;
            if (take.program == ModelVoice) {
                const double held = note.start + std::max(note.glideSeconds, note.scoopSeconds);
                heldMidi += MeanWanderCents(take.timbre, held, note.start + note.seconds) / 100.0;
            }
            tn.sungMidi = heldMidi;
            tn.onset = note.start;
            const double heard = truth.anyOctave ? FoldToOctaveOf(heldMidi, written[j]) : heldMidi;
            tn.cents = (heard - written[j]) * 100.0;
            tn.verdict = ExpectedVerdict(*tn.cents);
            take.notes.push_back(note);
            truth.notes.push_back(tn);
        }
        take.seconds = t + (playback ? draws.Uniform(1.8, 2.5) : draws.Uniform(0.5, 0.8));
        if (singer) {
            // Perfectly heard pitches must be gradable as meant.
            std::vector<SungNote> perfect;
            for (std::size_t j = 0; j < take.notes.size(); ++j) {
                const TakeNote& note = take.notes[j];
                perfect.push_back({note.start, note.start + note.seconds, *truth.notes[j].sungMidi});
            }
            const CellGrade ideal = GradeSungNotes(perfect, cell, table, *key, truth.anyOctave);
            bool gradable = true;
            for (std::size_t j = 0; gradable && j < truth.notes.size(); ++j) {
                gradable = ideal.notes[j].verdict == truth.notes[j].verdict;
            }
            if (!gradable) {
                continue;
            }
        }
        return result;
    }
    return std::nullopt;
}

}  // namespace

namespace {

std::string Number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", v);
    return text;
}

std::string Quoted(const std::string& s)
{
    std::string out = "\"";
    for (char ch : s) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
        }
        out += ch;
    }
    return out + "\"";
}

}  // namespace

std::string TruthJson(const Truth& truth)
{
    std::ostringstream out;
    out << "{\n  \"cellFile\": " << Quoted(truth.cellFile) << ",\n  \"cell\": " << truth.cell
        << ",\n  \"key\": " << Quoted(truth.key) << ",\n  \"anyOctave\": " << (truth.anyOctave ? "true" : "false")
        << ",\n  \"voice\": " << Quoted(truth.voice) << ",\n  \"range\": " << Quoted(truth.range)
        << ",\n  \"octaveBelow\": " << (truth.octaveBelow ? "true" : "false") << ",\n  \"fault\": "
        << Quoted(truth.fault) << ",\n  \"noise\": " << Quoted(truth.noise) << ",\n  \"vibratoCents\": "
        << Number(truth.vibratoCents) << ",\n  \"glides\": " << (truth.glides ? "true" : "false")
        << ",\n  \"scenario\": " << Quoted(truth.scenario) << ",\n  \"sound\": " << Quoted(truth.sound)
        << ",\n  \"notes\": [";
    for (std::size_t i = 0; i < truth.notes.size(); ++i) {
        const TruthNote& n = truth.notes[i];
        out << (i ? "," : "") << "\n    {\"syllable\": " << Quoted(n.syllable) << ", \"written\": "
            << Number(n.writtenMidi) << ", \"verdict\": " << Quoted(VerdictName(n.verdict))
            << ", \"cents\": " << (n.cents ? Number(*n.cents) : "null")
            << ", \"sung\": " << (n.sungMidi ? Number(*n.sungMidi) : "null")
            << ", \"onset\": " << (n.onset ? Number(*n.onset) : "null") << "}";
    }
    out << "\n  ],\n  \"extraOnsets\": [";
    for (std::size_t i = 0; i < truth.extraOnsets.size(); ++i) {
        out << (i ? ", " : "") << Number(truth.extraOnsets[i]);
    }
    out << "]\n}\n";
    return out.str();
}

}  // namespace vocarine::takes
