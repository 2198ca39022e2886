// How well listening grades sung takes, before and after in one run, per
// condition. Renders the widened evaluation set in memory (Takes.h's
// MakeWideTake: the plain set, repeated notes, wrong notes on a neighbour's
// pitch, semitone neighbours whose detunes meet, short notes, the model voice's
// syllables, takes an octave below, drift, and the program's own playback
// fed back from the speakers with and without a singer over its ringing tail),
// listens to every take as the program did before (bench/baseline: the old
// tracker and grader, input muted from the first note the program plays until
// 1 s after its last) and as it does now (the tracker, the own-sound gate fed
// the notes the program played, the take, the grader), and compares both with
// the take's truth:
//   - verdicts right: written notes whose verdict matches the truth
//   - extra notes: sung notes the grader found beyond the written ones
//   - error in cents of every sung note graded (graded minus true), p95
//   - own sound graded: takes of the program's playback alone in which any
//     note was graded from it
//   - drift line: takes sung all off together whose summary says so, and
//     other takes whose summary wrongly does
//   - latency: from a note's audible onset (after silence) to its first trace
//     point, a voiced frame within a semitone and a half of the note, as the
//     trace showed it while the take went on
//   - processor use: process CPU time of listening / duration of the audio
//   listen_bench [--seed N] [--count N] [--chunk N] [--rate HZ] [--cells DIR] [--onset METHOD] [--feedback N]
//                [--dump TAKE] [--only TAKE] [--verbose] [--no-canceller] [--notes-canceller] [--no-notches]
//                [--headphones] [--room SECONDS [--direct DB]] [--vibrato-phase random] [--scenario NAME]
//                [--notes] [--noise-colour white|pink|hum]
// --feedback: takes of each kind of the program's own playback at -6 dB
// (alone, with a singer over its tail; built-in synthesizer, external port);
// the playback reaches the microphone 10 to 120 ms late through a small room,
// and with the built-in synthesizer listening has what it put out and takes
// it out with the echo canceller (--no-canceller: the gate alone, to compare;
// --notes-canceller: through an external port, the told notes' partials stand
// in for the played sound, to measure that idea; --no-notches: through an
// external port, the gate on the input alone, without the track of it with
// the sounding keys' harmonics notched out; --headphones: nothing of the
// playback comes back, as through headphones, while the program still
// knows what it plays and takes it out where it comes back);
// --verbose writes every wrong verdict and odd summary to stderr, and every
// note first traced more than 50 ms after its onset;
// --dump writes a take's notes (and those the program played) and its track
// to stderr (a negative TAKE: a feedback take, every frame with what passed
// the gate, and the notes cut from what passed); --only does the same and
// makes no other take, to look at one quickly.
// --room sings every take in a room that rings that long (its RT60), the
// direct sound DB over all its reflections (--direct, 0 by default): the
// slide between two notes comes through as a piece of its own, a note's
// tail runs under the next one and fills a repeat's gap.
// --vibrato-phase random starts each sung note's vibrato anywhere in its
// cycle (drawn from the seed), where it otherwise always starts rising: a
// short note then holds any part of a cycle, above its pitch or below.
// --scenario makes only the main set's takes of one scenario ("short notes",
// "drift" ...), to look at one quickly; --notes writes every graded note of
// the sung takes to stderr: the take, its voice, the note's length, vibrato
// and scoop, its true figure and the graded one.
// --noise-colour makes the noise of every noisy take pink (falling 3 dB an
// octave, as a fan or a room's air) or mains hum (50 or 60 Hz and its
// harmonics over a faint hiss) instead of a microphone's white hiss, at the
// same level.
// --onset names aubio's onset detector listening uses now (specflux, hfc,
// complex, phase, energy, kl, mkl, wphase), to compare them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Takes.h"
#include "audio/EchoCanceller.h"
#include "audio/HumCanceller.h"
#include "audio/KeyNotches.h"
#include "audio/NotesReference.h"
#include "audio/PitchTracker.h"
#include "baseline/BaselineListening.h"
#include "core/Grading.h"
#include "core/Listening.h"
#include "core/OwnSound.h"

using namespace vocarine;
using namespace vocarine::takes;

namespace {

double CpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

double Percentile(std::vector<double> v, double p)
{
    if (v.empty()) {
        return NAN;
    }
    std::sort(v.begin(), v.end());
    const double at = p * static_cast<double>(v.size() - 1);
    const std::size_t lo = static_cast<std::size_t>(std::floor(at));
    const std::size_t hi = std::min(v.size() - 1, lo + 1);
    return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}

// What one way of listening made of takes.
// A note sung this close to a verdict's limit is on it as far as any reading
// can tell (the truth itself is a median over vibrato): the wrong verdicts of
// such notes are counted apart, and still counted wrong.
constexpr double NearLimitCents = 3.0;

struct Tally {
    int takes = 0;
    int notes = 0;
    int right = 0;
    int extras = 0;
    int ownTakes = 0;         // takes of the program's sound alone
    int ownGraded = 0;        // ... in which a note was graded
    int driftTakes = 0;
    int driftSaid = 0;
    int otherTakes = 0;
    int driftWronglySaid = 0;
    std::vector<double> errors;
    std::vector<double> latencies;
    double audioSeconds = 0.0;
    double cpuSeconds = 0.0;
    std::map<std::string, int> confusions;
    int nearLimit = 0;  // wrong verdicts of notes sung within NearLimitCents of a verdict's limit

    void Add(const Tally& t)
    {
        takes += t.takes;
        notes += t.notes;
        right += t.right;
        extras += t.extras;
        ownTakes += t.ownTakes;
        ownGraded += t.ownGraded;
        driftTakes += t.driftTakes;
        driftSaid += t.driftSaid;
        otherTakes += t.otherTakes;
        driftWronglySaid += t.driftWronglySaid;
        errors.insert(errors.end(), t.errors.begin(), t.errors.end());
        latencies.insert(latencies.end(), t.latencies.begin(), t.latencies.end());
        audioSeconds += t.audioSeconds;
        cpuSeconds += t.cpuSeconds;
        nearLimit += t.nearLimit;
        for (const auto& [k, v] : t.confusions) {
            confusions[k] += v;
        }
    }
};

struct Heard {
    PitchTrack track;   // what grading sees (own sound taken out)
    PitchTrack live;    // what the trace showed as it came (the take is mended once it ends)
    CellGrade grade;
    double cpuSeconds = 0.0;
};

// Before: the old tracker and grader; the input muted from the first note the
// program plays until 1 s after the last one it put out.
Heard ListenBefore(const EvalTake& take, const WavAudio& audio, std::size_t chunk)
{
    Heard h;
    const double cpuStart = CpuSeconds();
    baseline::PitchTracker tracker(audio.sampleRate);
    PitchTrack track;
    for (std::size_t at = 0; at < audio.samples.size(); at += chunk) {
        tracker.Feed(audio.samples.data() + at, std::min(chunk, audio.samples.size() - at), track);
    }
    if (!take.take.playback.empty()) {
        const double from = take.take.playback.front().on;
        const double to = take.take.playback.back().on + 1.0;
        for (PitchFrame& f : track) {
            if (f.time >= from && f.time < to) {
                f.midi = 0.0;
            }
        }
    }
    NoteTableArray table;
    BuildNoteTable(table);
    h.grade = baseline::GradeCell(track, take.truth.written, table, take.truth.keyOffset, take.truth.anyOctave);
    h.cpuSeconds = CpuSeconds() - cpuStart;
    h.live = track;
    h.track = std::move(track);
    return h;
}

// Every note's vibrato starts at a phase drawn from the seed and the take.
void DrawVibratoPhases(TakeDescription& take, uint64_t seed, int number)
{
    std::mt19937_64 draws(seed * 1000003u + static_cast<uint64_t>(number + 100000));
    std::uniform_real_distribution<double> phase(0.0, 2.0 * M_PI);
    for (TakeNote& note : take.notes) {
        note.vibratoPhase = phase(draws);
    }
}

// Now: the tracker, fed as a device delivers, its frames into a take, graded.
const char* onsetMethod = kDefaultOnsetMethod;
bool useCanceller = true;
bool useNotesCanceller = false;
bool useNotches = true;

// `played`: what the built-in synthesizer put out, when it is what plays.
Heard ListenNow(const EvalTake& take, const WavAudio& audio, std::size_t chunk, const std::vector<float>* played)
{
    Heard h;
    const double cpuStart = CpuSeconds();
    PitchTracker tracker(audio.sampleRate, kDefaultPitchMethod, onsetMethod);
    // The synthesizer's sound is taken out of the input before the tracker
    // sees it; the played sound comes in step with the input, as the listener
    // reads it from the synthesizer's tap just before each read of the input.
    std::optional<EchoCanceller> canceller;
    if (played && useCanceller) {
        canceller.emplace(audio.sampleRate, audio.sampleRate);
    }
    // Through an external port only the notes are known: with --notes-canceller
    // their partials stand in for the played sound (not what listening does:
    // a singer on the very key that rings is taken out with it).
    std::optional<NotesReference> notes;
    std::vector<float> stand;
    if (!played && !take.take.playback.empty() && useNotesCanceller) {
        canceller.emplace(audio.sampleRate, audio.sampleRate);
        notes.emplace(audio.sampleRate);
    }
    std::vector<float> cleaned;
    std::vector<EchoCanceller::Frame> cancelled;
    Take listened(false);
    PitchTrack frames;
    OwnSoundGate gate;
    // Through an external port the input is also tracked with the sounding
    // keys' harmonics notched out, as listening does.
    std::optional<KeyNotches> notches;
    std::optional<PitchTracker> notchedTracker;
    if (!played && !take.take.playback.empty() && useNotches && !notes) {
        notches.emplace(audio.sampleRate);
        notchedTracker.emplace(audio.sampleRate, kDefaultPitchMethod, nullptr);
    }
    std::vector<float> notched;
    PitchTrack notchedFrames;
    // The listener tells the gate of every note as the program puts it out.
    struct Told {
        double at;
        int key;
        bool on;
    };
    std::vector<Told> told;
    for (const PlayedNote& p : take.take.playback) {
        told.push_back({p.on, p.key, true});
        if (p.off) {
            told.push_back({*p.off, p.key, false});
        }
    }
    std::stable_sort(told.begin(), told.end(), [](const Told& x, const Told& y) { return x.at < y.at; });
    std::size_t next = 0;
    // Mains hum is taken out of the input before anything else hears it.
    HumCanceller hum(audio.sampleRate);
    std::vector<float> heard;
    for (std::size_t at = 0; at < audio.samples.size(); at += chunk) {
        const double now = static_cast<double>(at) / audio.sampleRate;
        for (; next < told.size() && told[next].at <= now; ++next) {
            if (told[next].on) {
                gate.NoteOn(told[next].at, told[next].key);
                if (notes) {
                    notes->NoteOn(told[next].at, told[next].key);
                }
                if (notches) {
                    notches->NoteOn(told[next].at, told[next].key);
                }
            } else {
                gate.NoteOff(told[next].at, told[next].key);
                if (notes) {
                    notes->NoteOff(told[next].at, told[next].key);
                }
                if (notches) {
                    notches->NoteOff(told[next].at, told[next].key);
                }
            }
        }
        frames.clear();
        const std::size_t n = std::min(chunk, audio.samples.size() - at);
        heard.assign(audio.samples.begin() + static_cast<std::ptrdiff_t>(at),
                     audio.samples.begin() + static_cast<std::ptrdiff_t>(at + n));
        hum.Filter(heard.data(), n);
        const float* input = heard.data();
        if (canceller) {
            if (notes) {
                stand.resize(n);
                notes->Render(now, n, stand.data());
                canceller->Played(stand.data(), n);
            } else {
                canceller->Played(played->data() + at, n);
            }
            cleaned.clear();
            cancelled.clear();
            canceller->Cancel(input, n, cleaned, &cancelled);
            // What a stand-in for the played sound leaves says less: the gate
            // hears only of what the synthesizer's own sound leaves.
            for (const EchoCanceller::Frame& c : cancelled) {
                if (!notes) {
                    gate.Cancelled(static_cast<double>(c.end) / audio.sampleRate, c.heardDb, c.leftDb, c.nothingPlayed);
                }
            }
            tracker.Feed(cleaned.data(), cleaned.size(), frames);
        } else {
            tracker.Feed(input, n, frames);
        }
        if (notches) {
            notched.clear();
            notchedFrames.clear();
            notches->Filter(input, n, notched);
            notchedTracker->Feed(notched.data(), notched.size(), notchedFrames);
            gate.Filter(frames, notchedFrames);
        } else {
            gate.Filter(frames);
        }
        listened.Add(frames);
    }
    NoteTableArray table;
    BuildNoteTable(table);
    PitchTrack graded = listened.Track();
    h.live = graded;
    gate.FillNotchedGaps(graded);
    h.grade = GradeCell(graded, take.truth.written, table, take.truth.keyOffset, take.truth.anyOctave);
    h.cpuSeconds = CpuSeconds() - cpuStart;
    h.track = std::move(graded);
    return h;
}

// Whether the program's notes sound through its built-in synthesizer, whose
// output the listener has.
bool BuiltIn(const EvalTake& take)
{
    return !take.take.playback.empty() && take.truth.sound == "built-in";
}

bool SaysDrift(const std::string& summary)
{
    return summary.find("intervals were in tune") != std::string::npos;
}

Tally Judge(const EvalTake& take, const WavAudio& audio, const std::vector<double>& audibleOnsets,
            const Heard& heard, bool verbose, const char* how, int number, bool notes = false)
{
    Tally t;
    t.takes = 1;
    t.cpuSeconds = heard.cpuSeconds;
    t.audioSeconds = static_cast<double>(audio.samples.size()) / audio.sampleRate;
    const CellGrade& grade = heard.grade;
    const bool ownOnly = take.take.notes.empty();
    int graded = 0;
    for (std::size_t j = 0; j < take.truth.notes.size(); ++j) {
        const TruthNote& truth = take.truth.notes[j];
        const NoteGrade& got = grade.notes[j];
        ++t.notes;
        graded += got.verdict != Verdict::Missed ? 1 : 0;
        if (got.verdict == truth.verdict) {
            ++t.right;
        } else {
            ++t.confusions[std::string(VerdictName(truth.verdict)) + " as " + VerdictName(got.verdict)];
            if (truth.cents && got.verdict != Verdict::Missed) {
                const double size = std::fabs(*truth.cents);
                t.nearLimit += std::fabs(size - 25.0) <= NearLimitCents || std::fabs(size - 60.0) <= NearLimitCents;
            }
        }
        if (truth.cents && got.cents) {
            t.errors.push_back(std::fabs(*got.cents - *truth.cents));
        }
        if (notes && truth.cents && j < take.take.notes.size()) {
            const TakeNote& sung = take.take.notes[j];
            std::fprintf(stderr,
                         "note %s take %d (%s, %s, %s) %zu: %.3f s, vibrato %.0f ct at %.1f Hz, scoop %.0f ct over "
                         "%.0f ms, truth %.1f, got %.1f\n",
                         how, number, take.truth.scenario.c_str(), take.truth.voice.c_str(), take.truth.noise.c_str(),
                         j + 1, sung.seconds, sung.vibratoCents, sung.vibratoHz, sung.scoopCents,
                         sung.scoopSeconds * 1000.0, *truth.cents, got.cents.value_or(NAN));
        }
        if (verbose && (got.verdict != truth.verdict ||
                        (truth.cents && got.cents && std::fabs(*got.cents - *truth.cents) > 15))) {
            std::fprintf(stderr, "%s take %d (%s, %s, %s, %s): note %zu %s: truth %s %.0f, got %s %.1f\n", how,
                         number, take.truth.scenario.c_str(), take.truth.voice.c_str(), take.truth.noise.c_str(),
                         take.truth.range.c_str(), j + 1, truth.syllable.c_str(), VerdictName(truth.verdict),
                         truth.cents.value_or(NAN), VerdictName(got.verdict), got.cents.value_or(NAN));
        }
    }
    // "N extra notes" in the summary.
    const std::size_t extra = grade.summary.find(" extra note");
    if (extra != std::string::npos) {
        std::size_t digits = extra;
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(grade.summary[digits - 1]))) {
            --digits;
        }
        t.extras = std::atoi(grade.summary.substr(digits, extra - digits).c_str());
    }
    if (ownOnly) {
        t.ownTakes = 1;
        t.ownGraded = graded > 0 ? 1 : 0;
    }
    // Whether the summary should tell of drift: what the true figures say.
    std::vector<NoteGrade> truthGrades;
    for (const TruthNote& truth : take.truth.notes) {
        truthGrades.push_back({truth.syllable, truth.verdict, truth.cents});
    }
    if (CommonOffset(truthGrades)) {
        t.driftTakes = 1;
        t.driftSaid = SaysDrift(grade.summary) ? 1 : 0;
    } else if (!ownOnly) {
        t.otherTakes = 1;
        t.driftWronglySaid = SaysDrift(grade.summary) ? 1 : 0;
    }
    if (verbose && (t.extras > 0 || t.ownGraded || (t.driftTakes && !t.driftSaid) || t.driftWronglySaid)) {
        std::fprintf(stderr, "%s take %d (%s, %s, %s): \"%s\"\n", how, number, take.truth.scenario.c_str(),
                     take.truth.voice.c_str(), take.truth.noise.c_str(), grade.summary.c_str());
    }

    // Latency of the notes that start after silence.
    for (std::size_t k = 0; k < take.take.notes.size(); ++k) {
        const TakeNote& note = take.take.notes[k];
        const double onset = k < audibleOnsets.size() ? audibleOnsets[k] : NAN;
        if (note.glideSeconds > 0.0 || note.joined || !std::isfinite(onset)) {
            continue;
        }
        const double reach = 1.5 + note.vibratoCents / 100.0 + std::fabs(note.scoopCents) / 100.0;
        for (const PitchFrame& f : heard.live) {
            if (f.time >= onset && f.time <= onset + 0.5 && f.midi > 0.0 && std::fabs(f.midi - note.midi) <= reach) {
                t.latencies.push_back((f.time - onset) * 1000.0);
                if (verbose && f.time - onset > 0.05) {
                    std::fprintf(stderr, "%s take %d (%s, %s): note %zu at midi %.2f first traced %.0f ms late\n", how,
                                 number, take.truth.scenario.c_str(), take.truth.voice.c_str(), k + 1, note.midi,
                                 (f.time - onset) * 1000.0);
                }
                break;
            }
        }
    }
    return t;
}

std::string Share(int part, int whole)
{
    if (whole == 0) {
        return "-";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", 100.0 * part / whole);
    return text;
}

std::string Count(int part, int whole)
{
    if (whole == 0) {
        return "-";
    }
    return std::to_string(part) + "/" + std::to_string(whole);
}

std::string Ms(double v)
{
    if (!std::isfinite(v)) {
        return "-";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", v);
    return text;
}

void PrintRows(const std::vector<std::string>& order, std::map<std::string, Tally>& before,
               std::map<std::string, Tally>& after)
{
    std::printf("| %-28s | %5s | %5s | %8s | %8s | %6s | %6s | %8s | %7s | %7s | %7s | %7s | %7s |\n", "condition",
                "takes", "notes", "right bf", "right now", "extra bf", "extra", "err p95", "lat bf", "lat now",
                "own bf", "own now", "drift");
    std::printf("|------------------------------|-------|-------|----------|-----------|----------|--------|----------|"
                "---------|---------|---------|---------|---------|\n");
    for (const std::string& name : order) {
        const Tally& b = before[name];
        const Tally& a = after[name];
        char err[32];
        std::snprintf(err, sizeof err, "%.1f ct", Percentile(a.errors, 0.95));
        std::printf("| %-28s | %5d | %5d | %8s | %9s | %8d | %6d | %8s | %7s | %7s | %7s | %7s | %7s |\n",
                    name.c_str(), a.takes, a.notes, Share(b.right, b.notes).c_str(), Share(a.right, a.notes).c_str(),
                    b.extras, a.extras, a.errors.empty() ? "-" : err, Ms(Percentile(b.latencies, 0.95)).c_str(),
                    Ms(Percentile(a.latencies, 0.95)).c_str(), Count(b.ownGraded, b.ownTakes).c_str(),
                    Count(a.ownGraded, a.ownTakes).c_str(), Count(a.driftSaid, a.driftTakes).c_str());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    uint64_t seed = 1;
    int count = 660;
    std::size_t chunk = 256;
    bool verbose = false;
    int dump = 0;  // a take whose track is written out
    NoiseColour noiseColour = NoiseColour::White;  // of every noisy take
    double roomSeconds = 0.0;   // the singer in a room that rings this long (RT60)
    double roomDirectDb = 0.0;  // ... the direct sound this far above the reflections
    bool only = false;  // ... and no other take is made
    int feedbackTakes = 100;
    bool headphones = false;  // nothing of the playback comes back
    uint32_t rate = 44100;  // of every take
    std::string cells = VOCARINE_CELLS_SOURCE_DIR;
    bool randomVibratoPhase = false;
    std::string scenario;  // only the main set's takes of this one
    bool notes = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--verbose") {
            verbose = true;
        } else if (arg == "--seed" && i + 1 < argc) {
            seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--count" && i + 1 < argc) {
            count = std::atoi(argv[++i]);
        } else if (arg == "--chunk" && i + 1 < argc) {
            chunk = static_cast<std::size_t>(std::max(1, std::atoi(argv[++i])));
        } else if (arg == "--noise-colour" && i + 1 < argc) {
            const std::string colour = argv[++i];
            if (colour == "pink") {
                noiseColour = NoiseColour::Pink;
            } else if (colour == "hum") {
                noiseColour = NoiseColour::Hum;
            } else if (colour != "white") {
                std::fprintf(stderr, "listen_bench: --noise-colour takes white, pink or hum, not %s\n", colour.c_str());
                return 2;
            }
        } else if (arg == "--room" && i + 1 < argc) {
            roomSeconds = std::max(0.0, std::atof(argv[++i]));
        } else if (arg == "--direct" && i + 1 < argc) {
            roomDirectDb = std::atof(argv[++i]);
        } else if (arg == "--rate" && i + 1 < argc) {
            rate = static_cast<uint32_t>(std::max(8000, std::atoi(argv[++i])));
        } else if (arg == "--feedback" && i + 1 < argc) {
            feedbackTakes = std::atoi(argv[++i]);
        } else if ((arg == "--dump" || arg == "--only") && i + 1 < argc) {
            dump = std::atoi(argv[++i]);
            only = arg == "--only";
        } else if (arg == "--no-canceller") {
            useCanceller = false;
            useNotesCanceller = false;
        } else if (arg == "--no-notches") {
            useNotches = false;
        } else if (arg == "--headphones") {
            headphones = true;
        } else if (arg == "--notes-canceller") {
            useNotesCanceller = true;
        } else if (arg == "--onset" && i + 1 < argc) {
            onsetMethod = argv[++i];
        } else if (arg == "--cells" && i + 1 < argc) {
            cells = argv[++i];
        } else if (arg == "--vibrato-phase" && i + 1 < argc && std::string(argv[i + 1]) == "random") {
            randomVibratoPhase = true;
            ++i;
        } else if (arg == "--scenario" && i + 1 < argc) {
            scenario = argv[++i];
        } else if (arg == "--notes") {
            notes = true;
        } else {
            std::fprintf(stderr, "usage: listen_bench [--seed N] [--count N] [--chunk N] [--rate HZ] [--cells DIR] [--onset METHOD]\n"
                         "                    [--feedback N] [--dump TAKE] [--only TAKE] [--verbose] [--no-canceller] [--notes-canceller]\n"
                         "                    [--no-notches] [--headphones] [--room SECONDS [--direct DB]]\n"
                         "                    [--vibrato-phase random] [--scenario NAME] [--notes]\n"
                         "                    [--noise-colour white|pink|hum]\n");
            return 2;
        }
    }
    TakeRenderer renderer;
    if (!renderer.Ok()) {
        std::fprintf(stderr, "listen_bench: %s\n", renderer.Error().c_str());
        return 1;
    }
    std::map<std::string, Tally> before;
    std::map<std::string, Tally> after;
    std::vector<std::string> order;
    auto add = [&](const std::string& name, const Tally& b, const Tally& a) {
        if (after.find(name) == after.end()) {
            order.push_back(name);
        }
        before[name].Add(b);
        after[name].Add(a);
    };
    // Every take, of the main set (numbered from 1) and of the playback's
    // (from -1), is sung at the rate, in the room and over the noise asked for.
    auto stage = [&](TakeDescription& take, int number) {
        take.sampleRate = rate;
        take.singerRoomSeconds = roomSeconds;
        take.noiseColour = noiseColour;
        take.singerRoomDirectDb = roomDirectDb;
        if (randomVibratoPhase) {
            DrawVibratoPhases(take, seed, number);
        }
    };
    std::vector<double> tailLevels;  // dBFS of the ringing last note at -6 dB, 1 to 3 s after it began
    for (int i = 0; i < count; ++i) {
        if (only && dump != i + 1) {
            continue;
        }
        std::optional<EvalTake> take = MakeWideTake(seed, i, cells);
        if (!take) {
            std::fprintf(stderr, "listen_bench: no cell fits take %d\n", i + 1);
            return 1;
        }
        if (!scenario.empty() && take->truth.scenario != scenario) {
            continue;
        }
        stage(take->take, i + 1);
        std::vector<double> onsets;
        std::vector<float> synthOut;
        const WavAudio audio = renderer.Render(take->take, &onsets, &synthOut);
        const Heard then = ListenBefore(*take, audio, chunk);
        const Heard now = ListenNow(*take, audio, chunk, BuiltIn(*take) ? &synthOut : nullptr);
        if (dump == i + 1) {
            for (const PlayedNote& p : take->take.playback) {
                char off[32] = "(rings on)";
                if (p.off) {
                    std::snprintf(off, sizeof off, "%.3f", *p.off);
                }
                std::fprintf(stderr, "played %.3f..%s key %d (%s at %.0f dB, heard %.0f ms late)\n", p.on, off, p.key,
                             take->truth.sound.c_str(), take->take.feedbackDb,
                             (p.heardLate + take->take.echoDelay) * 1000.0);
            }
            for (const TakeNote& n : take->take.notes) {
                std::fprintf(stderr, "sung %.3f..%.3f midi %.2f %s%s (vibrato %.0f ct at %.1f Hz, scoop %.0f ct over %.0f ms)\n",
                             n.start, n.start + n.seconds, n.midi, n.syllable.c_str(), n.joined ? " joined" : "",
                             n.vibratoCents, n.vibratoHz, n.scoopCents, n.scoopSeconds * 1000.0);
            }
            for (const SungNote& n : FindSungNotes(now.track)) {
                std::fprintf(stderr, "heard %.3f..%.3f midi %.2f\n", n.start, n.end, n.midi);
            }
            for (const PitchFrame& f : now.track) {
                std::fprintf(stderr, "%.3f %.2f %.1f%s\n", f.time, f.midi, f.levelDb, f.onset ? " onset" : "");
            }
        }
        const Tally b = Judge(*take, audio, onsets, then, verbose, "before", i + 1);
        const Tally a = Judge(*take, audio, onsets, now, verbose, "now", i + 1, notes);
        const Truth& truth = take->truth;
        const bool played = !take->take.playback.empty();
        add("all takes", b, a);
        if (!played) {
            add(std::string("sung, ") + (truth.noise == "15 dB" ? "15 dB" : ">= 25 dB"), b, a);
        }
        add("scenario: " + truth.scenario, b, a);
        add("noise: " + truth.noise, b, a);
        add("voice: " + truth.voice, b, a);
        add(std::string("range: ") + (truth.range == "low" ? "low (45-64)" : "high (60-81)"), b, a);
        if (played) {
            char name[64];
            std::snprintf(name, sizeof name, "%s at %.0f dB", truth.scenario.c_str(), take->take.feedbackDb);
            add(name, b, a);
            add(truth.scenario + ", " + truth.sound, b, a);
            if (take->take.feedbackDb == -6.0 && take->take.notes.empty()) {
                // The last note rings from its note-on on; its level 1 to 3 s later.
                const double from = take->take.playback.back().on + 1.0;
                const std::size_t lo = static_cast<std::size_t>(from * audio.sampleRate);
                const std::size_t hi = std::min(audio.samples.size(), lo + 2 * audio.sampleRate);
                double e = 0.0;
                for (std::size_t k = lo; k < hi; ++k) {
                    e += static_cast<double>(audio.samples[k]) * audio.samples[k];
                }
                if (hi > lo) {
                    tailLevels.push_back(10.0 * std::log10(e / static_cast<double>(hi - lo) + 1e-20));
                }
            }
        }
    }
    std::printf("Listening benchmark: %d takes from seed %llu, fed in chunks of %zu samples at %u Hz, onsets: %s\n",
                count, static_cast<unsigned long long>(seed), chunk, rate, onsetMethod);
    if (noiseColour != NoiseColour::White) {
        std::printf("The noise of every noisy take is %s.\n", noiseColour == NoiseColour::Pink ? "pink" : "mains hum");
    }
    if (roomSeconds > 0.0) {
        std::printf("The singer in a room ringing %.2f s, the direct sound %+.0f dB over its reflections.\n",
                    roomSeconds, roomDirectDb);
    }
    std::printf("bf: before (old tracker and grader, muted until 1 s after the playback); now: as listening is now.\n");
    std::printf("right: verdicts right; extra: sung notes graded as extra; err p95: |graded - true| cents;\n"
                "lat: latency p95 (ms) to the first trace point; own: takes of the program's sound alone with a\n"
                "note graded; drift: takes sung all off together whose summary says so.\n\n");
    auto rankOf = [&](const std::string& name) {
        static const char* const rank[] = {"all", "sung", "scenario", "noise", "voice", "range", "own playback,",
                                           "singer over tail,", "own", "singer"};
        for (std::size_t r = 0; r < std::size(rank); ++r) {
            if (name.rfind(rank[r], 0) == 0) {
                return r;
            }
        }
        return std::size(rank);
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](const std::string& x, const std::string& y) { return rankOf(x) < rankOf(y); });
    PrintRows(order, before, after);

    // The program's own playback at -6 dB (a laptop without headphones), or
    // with nothing of it coming back (headphones), alone and with a singer
    // over its ringing tail, through the built-in synthesizer and through an
    // external port.
    const double feedbackDb = headphones ? -300.0 : -6.0;
    std::map<std::string, Tally> feedbackBefore;
    std::map<std::string, Tally> feedbackAfter;
    std::vector<std::string> feedbackOrder;
    for (const bool external : {false, true}) {
        for (const bool singer : {false, true}) {
            const std::string name = std::string(singer ? "singer over tail" : "own playback alone") + ", " +
                                     (external ? "external port" : "built-in");
            feedbackOrder.push_back(name);
            for (int i = 0; i < feedbackTakes; ++i) {
                if (only && dump != -(i + 1)) {
                    continue;
                }
                std::optional<EvalTake> take = MakeFeedbackTake(seed, i, cells, singer, external, feedbackDb);
                if (!take) {
                    std::fprintf(stderr, "listen_bench: no cell fits feedback take %d\n", i + 1);
                    return 1;
                }
                stage(take->take, -(i + 1));
                std::vector<double> onsets;
                std::vector<float> played;
                const WavAudio audio = renderer.Render(take->take, &onsets, &played);
                feedbackBefore[name].Add(Judge(*take, audio, onsets, ListenBefore(*take, audio, chunk), verbose,
                                               "before", -(i + 1)));
                const Heard now = ListenNow(*take, audio, chunk, BuiltIn(*take) ? &played : nullptr);
                if (dump == -(i + 1)) {
                    // What passed the gate.
                    for (const PlayedNote& p : take->take.playback) {
                        std::fprintf(stderr, "%s: played %d at %.3f\n", name.c_str(), p.key, p.on + p.heardLate);
                    }
                    for (const TakeNote& n : take->take.notes) {
                        std::fprintf(stderr, "%s: sung %.3f..%.3f midi %.2f\n", name.c_str(), n.start,
                                     n.start + n.seconds, n.midi);
                    }
                    for (const SungNote& n : FindSungNotes(now.track)) {
                        std::fprintf(stderr, "%s: heard %.3f..%.3f midi %.2f\n", name.c_str(), n.start, n.end, n.midi);
                    }
                    // What passed the gate (midi 0: taken for the program's, or unvoiced).
                    for (const PitchFrame& f : now.track) {
                        std::fprintf(stderr, "%.3f %.2f %.1f\n", f.time, f.midi, f.levelDb);
                    }
                }
                feedbackAfter[name].Add(Judge(*take, audio, onsets, now, verbose, "now", -(i + 1)));
            }
        }
    }
    if (feedbackTakes > 0) {
        std::printf("\nThe program's own playback %s, %d takes each:\n\n",
                    headphones ? "with nothing of it coming back (headphones)" : "fed back at -6 dB", feedbackTakes);
        PrintRows(feedbackOrder, feedbackBefore, feedbackAfter);
        std::printf("\nProcessor while listening to them (the echo canceller's work included):\n");
        for (const std::string& name : feedbackOrder) {
            const Tally& fb = feedbackBefore[name];
            const Tally& fa = feedbackAfter[name];
            std::printf("  %-34s before %.2f%%, now %.2f%% of a core\n", name.c_str(),
                        100.0 * fb.cpuSeconds / std::max(1e-9, fb.audioSeconds),
                        100.0 * fa.cpuSeconds / std::max(1e-9, fa.audioSeconds));
        }
    }
    const Tally& b = before["all takes"];
    const Tally& a = after["all takes"];
    std::printf("\nDrift line said wrongly (takes not sung off together): before %s, now %s\n",
                Count(b.driftWronglySaid, b.otherTakes).c_str(), Count(a.driftWronglySaid, a.otherTakes).c_str());
    std::printf("Processor while listening: before %.2f%%, now %.2f%% of a core\n",
                100.0 * b.cpuSeconds / std::max(1e-9, b.audioSeconds),
                100.0 * a.cpuSeconds / std::max(1e-9, a.audioSeconds));
    if (!tailLevels.empty()) {
        std::printf("Ringing last note at -6 dB, 1-3 s after its note-on: %.1f to %.1f dBFS (median %.1f)\n",
                    Percentile(tailLevels, 0.0), Percentile(tailLevels, 1.0), Percentile(tailLevels, 0.5));
    }
    for (const auto& [name, tally] : {std::pair<const char*, const Tally*>{"before", &b}, {"now", &a}}) {
        std::printf("\nWrong verdicts %s (truth as graded):\n", name);
        for (const auto& [what, n] : tally->confusions) {
            std::printf("  %-22s %d\n", what.c_str(), n);
        }
        std::printf("  of them, notes sung within %.0f cents of a verdict's limit (25 or 60 cents): %d\n",
                    NearLimitCents, tally->nearLimit);
    }
    return 0;
}
