#include "Voice.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vocarine::takes {

namespace {

// Control values are computed once per block and the harmonics' amplitudes held over it.
constexpr int Block = 32;
// Vowels and consonants blend into each other over this long.
constexpr double BlendSeconds = 0.025;
// A note that is not followed by a joined one dies away over this long.
constexpr double ReleaseSeconds = 0.04;
// The voice's harmonics reach this high.
constexpr double TopHz = 5500.0;

struct Formants {
    std::array<double, 4> f{};  // Hz, a man's
    std::array<double, 4> b{};  // bandwidths, Hz
};

Formants VowelFormants(char vowel)
{
    const std::array<double, 4> b{80.0, 90.0, 120.0, 150.0};
    switch (vowel) {
    case 'i':
        return {{280.0, 2250.0, 2900.0, 3500.0}, b};
    case 'e':
        return {{460.0, 1900.0, 2500.0, 3400.0}, b};
    case 'o':
        return {{500.0, 850.0, 2400.0, 3300.0}, b};
    case 'u':
        return {{320.0, 800.0, 2250.0, 3300.0}, b};
    default:
        return {{730.0, 1090.0, 2440.0, 3400.0}, b};
    }
}

// How a consonant sounds: its length, the voice's level through it (0: voiceless),
// the formants of the voiced part, and its noise.
struct Consonant {
    double seconds = 0.0;
    double voice = 0.0;
    Formants formants;
    double noise = 0.0;      // level of its noise (fricative, burst and aspiration)
    double noiseFrom = 0.0;  // share of its length where the noise starts (a stop's burst comes last)
    int noiseShape = 0;      // 0 flat, 1 hissing (high-passed)
};

Consonant ConsonantOf(char c, double scale)
{
    Consonant k;
    switch (c) {
    case 'm':
        k = {0.07 * scale, 0.16, {{260.0, 1250.0, 2500.0, 3300.0}, {60.0, 350.0, 400.0, 400.0}}, 0.0, 0.0, 0};
        break;
    case 'l':
        k = {0.06 * scale, 0.40, {{360.0, 1050.0, 2800.0, 3400.0}, {80.0, 150.0, 200.0, 250.0}}, 0.0, 0.0, 0};
        break;
    case 'r':
        k = {0.035 * scale, 0.22, {{450.0, 1300.0, 1700.0, 3300.0}, {90.0, 150.0, 150.0, 250.0}}, 0.0, 0.0, 0};
        break;
    case 'd':
        k = {0.05 * scale, 0.07, {{200.0, 1600.0, 2600.0, 3400.0}, {60.0, 600.0, 600.0, 600.0}}, 0.25, 0.82, 0};
        break;
    case 't':
        k = {0.075 * scale, 0.0, VowelFormants('a'), 0.14, 0.6, 0};
        break;
    case 'f':
        k = {0.09 * scale, 0.0, VowelFormants('a'), 0.05, 0.0, 0};
        break;
    case 's':
        k = {0.1 * scale, 0.0, VowelFormants('a'), 0.12, 0.0, 1};
        break;
    default:
        break;
    }
    return k;
}

class Draws {
public:
    explicit Draws(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x1234567ull) {}
    double Uniform()
    {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return static_cast<double>(z >> 11) * (1.0 / 9007199254740992.0);
    }
    double Normal()
    {
        const double u1 = std::max(Uniform(), 1e-300);
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * Uniform());
    }

private:
    uint64_t state_;
};

// The state of the voice at one moment.
struct Control {
    double midi = 0.0;
    double voice = 0.0;  // level of the voiced sound
    Formants formants;
    double noise = 0.0;
    int noiseShape = 0;
};

Formants Blend(const Formants& a, const Formants& b, double share)
{
    Formants out;
    for (std::size_t i = 0; i < 4; ++i) {
        out.f[i] = a.f[i] + (b.f[i] - a.f[i]) * share;
        out.b[i] = a.b[i] + (b.b[i] - a.b[i]) * share;
    }
    return out;
}

double Smooth(double share)
{
    share = std::clamp(share, 0.0, 1.0);
    return 0.5 - 0.5 * std::cos(M_PI * share);
}

}  // namespace

double AudibleOnset(const VoiceNote& note, const Timbre& timbre)
{
    const Consonant k = ConsonantOf(SyllableConsonant(note.syllable), timbre.consonantPace);
    // Within 20 dB of the vowel: a voiced consonant at once, else where the vowel comes in.
    return note.start + (k.voice >= 0.1 ? 0.0 : std::max(0.0, k.seconds - BlendSeconds / 2));
}

char SyllableConsonant(const std::string& syllable)
{
    if (syllable.empty()) {
        return '\0';
    }
    const char c = syllable[0];
    return std::string("aeiou").find(c) == std::string::npos ? c : '\0';
}

char SyllableVowel(const std::string& syllable)
{
    for (char c : syllable) {
        if (std::string("aeiou").find(c) != std::string::npos) {
            return c;
        }
    }
    return 'a';
}

namespace {

// The pitch wanders slowly: two slow waves of random phase and rate, drawn
// first from the voice's own draws.
struct Wander {
    double hz[2] = {};
    double phase[2] = {};
    double amplitude = 0.0;  // cents, of each wave

    double Cents(double t) const
    {
        return amplitude * (std::sin(2.0 * M_PI * hz[0] * t + phase[0]) + std::sin(2.0 * M_PI * hz[1] * t + phase[1]));
    }
    double MeanCents(double from, double to) const
    {
        if (to - from <= 0.0) {
            return Cents(from);
        }
        double sum = 0.0;
        for (int i = 0; i < 2; ++i) {
            const double w = 2.0 * M_PI * hz[i];
            sum += (std::cos(w * from + phase[i]) - std::cos(w * to + phase[i])) / (w * (to - from));
        }
        return amplitude * sum;
    }
};

Wander DrawWander(Draws& draws, double standardDeviationCents)
{
    Wander w;
    w.hz[0] = 0.15 + 0.3 * draws.Uniform();
    w.hz[1] = 0.5 + 0.7 * draws.Uniform();
    w.phase[0] = 2.0 * M_PI * draws.Uniform();
    w.phase[1] = 2.0 * M_PI * draws.Uniform();
    w.amplitude = standardDeviationCents / std::sqrt(2.0);
    return w;
}

}  // namespace

double MeanWanderCents(const Timbre& timbre, double from, double to)
{
    Draws draws(timbre.seed);
    return DrawWander(draws, timbre.driftCents).MeanCents(from, to);
}

std::vector<float> SingVoice(const std::vector<VoiceNote>& notes, const Timbre& timbre, double rate,
                             std::size_t length)
{
    std::vector<float> out(length, 0.0f);
    Draws draws(timbre.seed);
    const double pace = timbre.consonantPace;
    const Wander wander = DrawWander(draws, timbre.driftCents);

    auto control = [&](double t) {
        Control c;
        for (std::size_t i = 0; i < notes.size(); ++i) {
            const VoiceNote& n = notes[i];
            const bool nextJoined = i + 1 < notes.size() && notes[i + 1].joined;
            const double end = nextJoined ? notes[i + 1].start : n.start + n.seconds;
            if (t < n.start || t >= end + (nextJoined ? 0.0 : ReleaseSeconds)) {
                continue;
            }
            const Consonant k = ConsonantOf(SyllableConsonant(n.syllable), pace);
            const Formants vowel = VowelFormants(SyllableVowel(n.syllable));
            const double since = t - n.start;
            const double vowelStart = n.start + k.seconds;
            // The pitch: a glide from the note before, a scoop, vibrato from the vowel on, drift.
            double midi = n.midi;
            if (n.glideSeconds > 0.0 && i > 0 && since < n.glideSeconds) {
                midi = notes[i - 1].midi + (n.midi - notes[i - 1].midi) * Smooth(since / n.glideSeconds);
            }
            if (n.scoopSeconds > 0.0 && since < n.scoopSeconds) {
                midi += n.scoopCents / 100.0 * (1.0 - Smooth(since / n.scoopSeconds));
            }
            if (n.vibratoCents > 0.0 && t > vowelStart) {
                const double grow = std::min(1.0, (t - vowelStart) / 0.15);
                midi += grow * n.vibratoCents / 100.0 * std::sin(2.0 * M_PI * n.vibratoHz * (t - vowelStart) + n.vibratoPhase);
            }
            c.midi = midi;
            // The level and the sound: consonant, then the vowel it blends into.
            double voice = n.level;
            if (t < vowelStart) {
                const double into = Smooth((t - (vowelStart - BlendSeconds)) / BlendSeconds);
                c.formants = Blend(k.formants, vowel, into);
                voice *= k.voice + (1.0 - k.voice) * into;
                // A voiceless consonant cuts the voice off; a voiced one after a
                // break starts it softly.
                if (k.voice == 0.0) {
                    voice = n.level * into;
                } else if (!n.joined) {
                    voice *= Smooth(since / 0.015);
                }
                const double share = since / std::max(k.seconds, 1e-9);
                if (k.noise > 0.0 && share >= k.noiseFrom) {
                    c.noise = n.level * k.noise;
                    c.noiseShape = k.noiseShape;
                }
            } else {
                c.formants = vowel;
                if (k.seconds == 0.0 && !n.joined) {
                    voice *= Smooth(since / 0.03);
                }
            }
            if (t >= end) {
                voice *= 1.0 - Smooth((t - end) / ReleaseSeconds);
            }
            c.voice = voice;
            // A joined note's voice carries the next note's consonant from its start.
            if (nextJoined) {
                const Consonant next = ConsonantOf(SyllableConsonant(notes[i + 1].syllable), pace);
                if (next.voice == 0.0) {
                    // A voiceless consonant between joined notes still breaks the voice.
                    c.voice *= 1.0 - Smooth((t - (end - 0.02)) / 0.02);
                }
            }
            break;
        }
        c.midi += wander.Cents(t) / 100.0;
        for (double& f : c.formants.f) {
            f *= timbre.formantScale;
        }
        return c;
    };

    const double tiltPower = (timbre.tiltDbPerOctave + 6.0) / 6.0206;  // with the lips' radiation
    const double breath = std::pow(10.0, timbre.breathDb / 20.0);
    std::vector<double> amps;
    double phase = 0.0;
    double periodJitter = 1.0;
    double periodShimmer = 1.0;
    double lastVoice = 0.0;
    double lastNoise = 0.0;
    double hiss1 = 0.0;
    double hiss2 = 0.0;
    for (std::size_t at = 0; at < length; at += Block) {
        const Control c = control(static_cast<double>(at) / rate);
        const Control next = control(static_cast<double>(std::min(length, at + Block)) / rate);
        const double f0 = 440.0 * std::pow(2.0, ((c.midi > 0.0 ? c.midi : 60.0) - 69.0) / 12.0);
        const double f0Next = 440.0 * std::pow(2.0, ((next.midi > 0.0 ? next.midi : c.midi > 0.0 ? c.midi : 60.0) - 69.0) / 12.0);
        const std::size_t harmonics = static_cast<std::size_t>(std::max(1.0, std::floor(std::min(TopHz, 0.45 * rate) / f0)));
        amps.assign(harmonics, 0.0);
        double total = 0.0;
        for (std::size_t k = 1; k <= harmonics; ++k) {
            const double f = static_cast<double>(k) * f0;
            double gain = std::pow(static_cast<double>(k), tiltPower);
            for (std::size_t i = 0; i < 4; ++i) {
                const double F = c.formants.f[i];
                const double B = c.formants.b[i];
                gain *= F * F / std::sqrt((F * F - f * f) * (F * F - f * f) + B * B * f * f);
            }
            amps[k - 1] = gain;
            total += gain * gain;
        }
        // The voice's level is its loudness whatever the vowel: the harmonics are scaled to a fixed power.
        const double norm = total > 0.0 ? 1.0 / std::sqrt(total) : 0.0;
        for (double& a : amps) {
            a *= norm;
        }
        const std::size_t stop = std::min(length, at + Block);
        for (std::size_t s = at; s < stop; ++s) {
            const double share = static_cast<double>(s - at) / Block;
            const double voice = lastVoice + (c.voice - lastVoice) * std::min(1.0, share * 4.0);
            const double noise = lastNoise + (c.noise - lastNoise) * std::min(1.0, share * 4.0);
            const double f = (f0 + (f0Next - f0) * share) * periodJitter;
            phase += 2.0 * M_PI * f / rate;
            if (phase >= 2.0 * M_PI) {
                phase -= 2.0 * M_PI;
                periodJitter = 1.0 + timbre.jitter * std::clamp(draws.Normal(), -3.0, 3.0);
                periodShimmer = 1.0 + timbre.shimmer * std::clamp(draws.Normal(), -3.0, 3.0);
            }
            double sample = 0.0;
            if (voice > 1e-6) {
                // sin(k phase) by the recurrence of Chebyshev.
                const double c1 = 2.0 * std::cos(phase);
                double before = 0.0;
                double now = std::sin(phase);
                for (std::size_t k = 0; k < amps.size(); ++k) {
                    sample += amps[k] * now;
                    const double following = c1 * now - before;
                    before = now;
                    now = following;
                }
                sample *= voice * periodShimmer;
            }
            const double white = draws.Normal();
            // Breath rides on the voice; the consonants' noise is flat or hissing.
            double hiss = white - hiss1;
            hiss1 = white;
            const double hissed = hiss - hiss2;
            hiss2 = hiss;
            sample += voice * breath * hiss;
            if (noise > 0.0) {
                sample += noise * (c.noiseShape == 1 ? 0.5 * hissed : white) * 0.5;
            }
            out[s] = static_cast<float>(sample);
        }
        lastVoice = c.voice;
        lastNoise = c.noise;
    }
    return out;
}

}  // namespace vocarine::takes
