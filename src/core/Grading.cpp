#include "core/Grading.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <queue>
#include <set>

namespace vocarine {

namespace {

// Do of the table's lowest octave sounds as MIDI key 48 in C (as in Keys.cpp).
constexpr int32_t LowestDoKey = 48;

// A stretch must be voiced this long to count as a note.
constexpr double MinNoteSeconds = 0.080;
// Unvoiced gaps up to this long inside a stretch are bridged (a dropout of the tracker).
constexpr double BridgedGapSeconds = 0.030;
// ... and up to this long after a piece too short for a note, where the
// level holds within LoudGapDb of the quieter side all through: the voice
// sounds on, and the tracker lost it for a moment (a low choir's chorus,
// where it slips an octave and drops out, can leave a short note in pieces
// none of which is long enough for a note). After a piece long enough for a
// note, the gap may be a breath the note's own release rings across.
constexpr double LoudGapSeconds = 0.060;
constexpr double LoudGapDb = 6.0;
// The pitch must move this far from the note so far, and stay there, to start a new note.
constexpr double SplitSemitones = 0.70;
// ... for this long: shorter excursions are scoops, vibrato peaks or tracker slips.
constexpr double StaySeconds = 0.060;
// ... and near one pitch there, this close to the middle of where it went.
constexpr double StayTogetherSemitones = 3.0;
// A note's steady part reaches this far beyond its swing (the tracker's own wobble).
constexpr double SteadyMarginSemitones = 0.15;
// About one period of vibrato, over which the steady middle is averaged
// where its own rate cannot be read.
constexpr double VibratoWindowSeconds = 0.19;
// The rate of a note's vibrato is looked for between these (Hz), to
// VibratoRateStepHz, over a steady part of at least VibratoRateShortestSeconds
// and at most VibratoRateLongestSeconds (beyond it, so many periods are
// averaged that the rest of a part-period no longer moves the figure). It is
// taken where a swing of that rate of at least VibratoLeastSemitones holds
// VibratoShare of the steady part's variance.
constexpr double VibratoSlowestHz = 4.0;
constexpr double VibratoFastestHz = 8.0;
constexpr double VibratoRateStepHz = 0.05;
constexpr double VibratoCoarseStepHz = 0.25;
constexpr double VibratoRateShortestSeconds = 0.3;
constexpr double VibratoRateLongestSeconds = 2.0;
constexpr double VibratoLeastSemitones = 0.08;
constexpr double VibratoShare = 0.5;
// A rate is read only from this many of its periods or more.
constexpr double VibratoLeastPeriods = 1.5;
// Frames this far from the middle of a note are slips of the tracker.
constexpr double SlipSemitones = 1.0;
// Two pieces of a stretch both shorter than this (half a period of a 4 Hz
// vibrato), this close in pitch, are a wide vibrato's swings.
constexpr double SwingPieceSeconds = 0.125;
constexpr double SwingSemitones = 1.3;
// A note this short, this close to one of the same pitch, is a fragment of it.
constexpr double FragmentSeconds = 0.2;
constexpr double FragmentGapSeconds = 0.15;
// Pieces of a stretch shorter than this, an octave (or two, or an octave and a
// fifth) from their neighbour, are the tracker slipping to an overtone.
constexpr double OctaveSlipSeconds = 0.25;

// An onset flag comes this late after the note's start (the detector's lag) ...
constexpr double OnsetLagSeconds = 0.02;
// ... and the level's dip before a new note lies at most this far before the flag.
constexpr double OnsetLookBackSeconds = 0.07;

// An onset flag starts a note only where the level dips at least this far
// below the note on both sides: the one before weighed over its last
// OnsetSideSeconds (the median), the one after over its first
// OnsetRiseSeconds (the upper quarter: a vowel takes a moment to come in).
constexpr double OnsetDipDb = 3.0;
constexpr double OnsetSideSeconds = 0.06;
constexpr double OnsetRiseSeconds = 0.1;
constexpr double OnsetRiseShare = 0.75;

// A dip in level this deep, with both sides rising out of it within the
// reach, starts a new note: a consonant (m, l, r, d) or a re-attack. Vibrato's
// swell and a held note's shimmer stay well within it.
constexpr double DipDb = 7.0;
constexpr double DipReachSeconds = 0.08;
constexpr double DipSmoothSeconds = 0.015;
constexpr double FlutterTimes = 3.5;
constexpr double DipShallowShare = 0.6;
// Between two notes, a level this far below them is a break the singer made.
constexpr double BreakDropDb = 15.0;

// A written note missed beside a sung note long enough to hold two (this many
// times the others' median length, or JoinedAloneSeconds with no other
// to compare with) was most likely sung joined to it: a repeat, or a wrong
// note landing on its neighbour's pitch, with too slight a break to cut on its
// own. The sung note is cut in two at its deepest dip in level, if that dips
// JoinedDipDb below both sides (weighed over JoinedSideSeconds), each part at
// least JoinedPartSeconds long; a dropout of the tracker, an onset flag, a
// step up in level by JoinedRiseDb or the pitch stepping by JoinedStepSemitones
// there counts as much again.
constexpr double JoinedTimes = 1.6;
constexpr double JoinedAloneSeconds = 0.8;
constexpr double JoinedPartSeconds = 0.15;
constexpr double JoinedDipDb = 2.0;
constexpr double JoinedSideSeconds = 0.1;
constexpr double JoinedRiseDb = 6.0;
constexpr double JoinedStepSemitones = 0.3;
// Where the two parts' pitches lie this far apart, the note may have been two
// pitches sung legato, and a cut within this of where the pitch steps is
// weighed against the cut at the deepest dip of level: a voice beating
// against a ringing note swells and fades all through, and a cut at one of
// its dips would leave part of each pitch in the other's figure. Two notes
// that clearly apart are looked for in a note of any length that holds two
// parts: two short notes run together are no longer than one long one.
constexpr double JoinedClearStepSemitones = 0.5;
constexpr double JoinedStepReachSeconds = 0.1;
// A written note repeated, its repeat missed beside a sung note no longer
// than the others, was sung re-attacked with a clear break the cuts above
// passed over (a re-attack whose level sinks too slowly for a dip, a glottal
// stop the tracker bridges): the sung note is cut where the signs add up to
// this much.
constexpr double RepeatCutDb = 2.5 * JoinedDipDb;
// The other written notes keep their matches, each within this many cents.
constexpr double KeptMatchCents = 50.0;
// A note held longer than this is one note, however the cell goes on.
constexpr double JoinedLongestSeconds = 10.0;
// Two sung notes run straight into each other this close in pitch may be one
// the tracker or the level cut in two (a singer beating against a ringing
// note of the same pitch swells and fades like a new start): where it stands
// as an extra note and the whole fits the written ones better, it is one.
// It is one as well where the whole fits them better by this many semitones
// with no extra note gone: a note missed further on made room for the cut,
// and the notes between were each matched with a neighbour a tone away.
// Where one of them is shorter than a glide, they may be one across a break
// as long as a consonant's: the voice lost for a moment, most often as it stops.
constexpr double RejoinedSemitones = 0.3;
constexpr double RejoinedGain = 1.5;
// A cut moved from between two notes on one pitch into a long note elsewhere
// must fit the written notes better by this many semitones.
constexpr double MovedCutGain = 1.0;
// A sung note this short, run into straight from the note before and on
// into the next, its pitch between theirs, may be the glide between them
// (a singer's portamento, a voice's slide through a consonant): where it
// stands as an extra note, it is left out. So may one run into from only one
// side, with a break no longer than a consonant's on the other, where its
// pitch moves on its way (a slide cut off by the next note's consonant, or
// begun after the last one's): a note sung that short holds its pitch.
// The same goes for a short piece run on from the last note and falling
// below it (a voice dropping or creaking as it stops).
constexpr double GlideSeconds = 0.16;
constexpr double GlideBreakSeconds = 0.1;
constexpr double GlideMovesSemitones = 0.5;
// Leaving out glides and looking inside long notes are for a take of about
// the cell's length: one of many more notes than written (the cell sung over
// and over) is graded as it was heard.
constexpr std::size_t RepairedNotesPerWritten = 2;

// All notes off together by at least this much, each within the spread of
// the others' mean, are a do sung off with the intervals right.
constexpr double CommonOffsetCents = 15.0;
constexpr double CommonSpreadCents = 15.0;
// ... and by less than a semitone (beyond it the take is in another key or octave).
constexpr double CommonOffsetLimitCents = 100.0;

// Verdict limits in cents.
constexpr double InTuneCents = 25.0;
constexpr double OffCents = 60.0;

// Alignment costs, in semitones of distance: a sung note is matched with a
// written note at a cost of its distance (capped, so a far wrong note still
// matches rather than counting as one extra plus one missed), or left over as
// an extra note, or a written note is left missed.
constexpr double MatchCap = 4.0;
constexpr double MissCost = 2.5;
constexpr double ExtraCost = 2.5;

double MatchCost(double distance)
{
    // The small slope past the cap still prefers the nearer of two far matches.
    return std::min(distance, MatchCap) + 0.01 * distance;
}

double Median(std::vector<double> values)
{
    if (values.empty()) {
        return 0.0;
    }
    const std::size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
    const double upper = values[mid];
    if (values.size() % 2 == 1) {
        return upper;
    }
    const double lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid));
    return (lower + upper) / 2.0;
}

// Frame duration of a track: the median step between frame times.
double FrameSeconds(const PitchTrack& track)
{
    std::vector<double> steps;
    steps.reserve(track.size());
    for (std::size_t i = 1; i < track.size(); ++i) {
        const double step = track[i].time - track[i - 1].time;
        if (step > 0.0) {
            steps.push_back(step);
        }
    }
    return steps.empty() ? 0.01 : Median(std::move(steps));
}

struct Segment {
    std::size_t first = 0;  // frame indices, inclusive
    std::size_t last = 0;
};

double Quantile(std::vector<double> values, double q)
{
    std::sort(values.begin(), values.end());
    const double at = q * static_cast<double>(values.size() - 1);
    const std::size_t lo = static_cast<std::size_t>(std::floor(at));
    const std::size_t hi = std::min(values.size() - 1, lo + 1);
    return values[lo] + (values[hi] - values[lo]) * (at - static_cast<double>(lo));
}

// The period of the vibrato of `pitches` (at `times`, a steady part), or
// nothing where no swing of a singer's vibrato rate holds most of their
// variance: the rate whose sine, fitted by least squares, explains most.
std::optional<double> VibratoPeriod(const std::vector<double>& pitches, const std::vector<double>& times)
{
    const std::size_t n = pitches.size();
    if (n < 8) {
        return std::nullopt;
    }
    const double span = times.back() - times.front();
    if (span < VibratoRateShortestSeconds || span > VibratoRateLongestSeconds) {
        return std::nullopt;
    }
    double mean = 0.0;
    for (double p : pitches) {
        mean += p;
    }
    mean /= static_cast<double>(n);
    double variance = 0.0;
    for (double p : pitches) {
        variance += (p - mean) * (p - mean);
    }
    if (variance <= 0.0) {
        return std::nullopt;
    }
    // How much of the variance a sine of `hz` explains, and its amplitude.
    struct Fit {
        double explained = 0.0;
        double amplitude = 0.0;
    };
    std::vector<double> c(n);
    std::vector<double> s(n);
    auto fit = [&](double hz) {
        double meanC = 0.0;
        double meanS = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double phase = 2.0 * M_PI * hz * (times[i] - times.front());
            c[i] = std::cos(phase);
            s[i] = std::sin(phase);
            meanC += c[i];
            meanS += s[i];
        }
        meanC /= static_cast<double>(n);
        meanS /= static_cast<double>(n);
        double cc = 0.0, ss = 0.0, cs = 0.0, cy = 0.0, sy = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double ci = c[i] - meanC;
            const double si = s[i] - meanS;
            const double y = pitches[i] - mean;
            cc += ci * ci;
            ss += si * si;
            cs += ci * si;
            cy += ci * y;
            sy += si * y;
        }
        const double det = cc * ss - cs * cs;
        if (det <= 1e-12) {
            return Fit{};
        }
        const double a = (cy * ss - sy * cs) / det;
        const double b = (sy * cc - cy * cs) / det;
        return Fit{a * cy + b * sy, std::hypot(a, b)};
    };
    // Coarsely first, then finely around the best: over at most two seconds
    // a rate's fit is no sharper than half a hertz.
    double bestExplained = 0.0;
    double bestHz = 0.0;
    double bestAmplitude = 0.0;
    auto search = [&](double from, double to, double step) {
        for (double hz = from; hz <= to + 1e-9; hz += step) {
            const Fit f = fit(hz);
            if (f.explained > bestExplained) {
                bestExplained = f.explained;
                bestHz = hz;
                bestAmplitude = f.amplitude;
            }
        }
    };
    search(VibratoSlowestHz, VibratoFastestHz, VibratoCoarseStepHz);
    if (bestHz > 0.0) {
        search(std::max(VibratoSlowestHz, bestHz - VibratoCoarseStepHz),
               std::min(VibratoFastestHz, bestHz + VibratoCoarseStepHz), VibratoRateStepHz);
    }
    if (bestHz <= 0.0 || bestExplained < VibratoShare * variance || bestAmplitude < VibratoLeastSemitones ||
        span * bestHz < VibratoLeastPeriods) {
        return std::nullopt;
    }
    return 1.0 / bestHz;
}

// The figure of a stretch, read from the part where its pitch is steady. That
// part is found from the pitch itself: the scoop into the note ends where the
// pitch first comes within the note's own swing (vibrato, wobble) of its
// median, the release begins where it last leaves it, and frames beyond the
// swing in between are strays of the tracker (on /i/ it wanders for a while).
// Vibrato swings evenly around the note, but a median over a part of a period
// leans to one side: a steady part of a period or more is averaged over one
// period first (of its own vibrato where its rate can be read, else about one
// of a singer's); a shorter one with a swing gives the middle of its swing.
double SteadyMedian(const PitchTrack& track, const Segment& s, double frame)
{
    std::vector<double> pitches;
    for (std::size_t i = s.first; i <= s.last; ++i) {
        if (track[i].midi > 0.0) {
            pitches.push_back(track[i].midi);
        }
    }
    if (pitches.size() < 3) {
        return Median(std::move(pitches));
    }
    // How far each frame near `middle` lies from it.
    auto deviationsFrom = [&pitches](double middle) {
        std::vector<double> deviations;
        for (double p : pitches) {
            if (std::fabs(p - middle) <= SlipSemitones) {
                deviations.push_back(std::fabs(p - middle));
            }
        }
        return deviations;
    };
    const double rough = Median(pitches);
    if (deviationsFrom(rough).size() * 2 < pitches.size()) {
        // No pitch holds most of the stretch: nothing steady to read.
        return rough;
    }
    // What follows is read over time, not over the frames the tracker happened
    // to keep: where it lost the voice for a moment between two frames near
    // the note, the pitch is drawn straight across from one to the other. On
    // a low choir it loses most of each vibrato trough, and the frames it
    // keeps lean to the crests.
    pitches.clear();
    std::vector<double> times;
    std::size_t before = s.last + 1;  // the last voiced frame
    for (std::size_t i = s.first; i <= s.last; ++i) {
        const double p = track[i].midi;
        if (p <= 0.0) {
            continue;
        }
        if (before <= s.last && i > before + 1 && std::fabs(p - rough) <= SlipSemitones &&
            std::fabs(track[before].midi - rough) <= SlipSemitones) {
            const double from = track[before].midi;
            const double span = track[i].time - track[before].time;
            for (std::size_t j = before + 1; j < i; ++j) {
                pitches.push_back(from + (p - from) * (track[j].time - track[before].time) / span);
                times.push_back(track[j].time);
            }
        }
        pitches.push_back(p);
        times.push_back(track[i].time);
        before = i;
    }
    const double centre = Median(pitches);
    // The swing: the spread of the frames near the note, as a vibrato's amplitude.
    const double swing = std::sqrt(2.0) * Median(deviationsFrom(centre));
    const double reach = std::min(SlipSemitones, 1.5 * swing + SteadyMarginSemitones);
    std::size_t first = 0;
    while (first < pitches.size() && std::fabs(pitches[first] - centre) > reach) {
        ++first;
    }
    std::size_t last = pitches.size() - 1;
    while (last > first && std::fabs(pitches[last] - centre) > reach) {
        --last;
    }
    std::vector<double> steady;
    std::vector<double> steadyTimes;
    for (std::size_t i = first; i <= last; ++i) {
        if (std::fabs(pitches[i] - centre) <= std::max(reach, 2.0 * swing)) {
            steady.push_back(pitches[i]);
            steadyTimes.push_back(times[i]);
        }
    }
    if (steady.size() < 3) {
        return centre;
    }
    const double from = steadyTimes.front();
    const double to = steadyTimes.back() + frame;
    const double window = VibratoPeriod(steady, steadyTimes).value_or(VibratoWindowSeconds);
    if (to - from >= window) {
        // The median of averages over one period, over windows wholly inside
        // the steady part. Each is an average over time, the pitch drawn
        // straight across frames the tracker lost or strayed on: where it loses
        // the same phase of every cycle (a low choir's troughs), an average of
        // the frames it kept would lean to the other side.
        const std::size_t n = steady.size();
        std::vector<double> area(n, 0.0);  // from the first steady frame to each
        for (std::size_t k = 1; k < n; ++k) {
            area[k] = area[k - 1] + 0.5 * (steady[k] + steady[k - 1]) * (steadyTimes[k] - steadyTimes[k - 1]);
        }
        // The area up to `t`, with `k` the frame at or before it (moved on as `t` grows).
        auto areaTo = [&](double t, std::size_t& k) {
            while (k + 1 < n && steadyTimes[k + 1] <= t) {
                ++k;
            }
            if (k + 1 >= n) {
                return area[n - 1];
            }
            const double into = t - steadyTimes[k];
            const double at = steady[k] + (steady[k + 1] - steady[k]) * into / (steadyTimes[k + 1] - steadyTimes[k]);
            return area[k] + 0.5 * (steady[k] + at) * into;
        };
        std::vector<double> smoothed;
        std::size_t lo = 0;
        std::size_t hi = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double begin = steadyTimes[i] - window / 2;
            const double end = steadyTimes[i] + window / 2;
            if (begin >= from - 1e-9 && end + frame <= to + 1e-9) {
                const double a = areaTo(begin, lo);
                smoothed.push_back((areaTo(end, hi) - a) / window);
            }
        }
        if (!smoothed.empty()) {
            return Median(std::move(smoothed));
        }
    }
    const double low = Quantile(steady, 0.1);
    const double high = Quantile(steady, 0.9);
    if (high - low > 2.0 * SteadyMarginSemitones) {
        return (low + high) / 2.0;
    }
    return Median(std::move(steady));
}

double SegmentSeconds(const PitchTrack& track, const Segment& s, double frame)
{
    return track[s.last].time + frame - track[s.first].time;
}

// Whether a stretch of `seconds` is too short for a note. Stretches are whole
// hops long, so the shortest note is the whole number of hops nearest to it (a
// hop of 220 samples at 44.1 kHz falls a fraction of a millisecond short of
// five: sixteen of them make a note, as they do at 48 kHz).
bool ShorterThanANote(double seconds, double frame)
{
    return seconds < MinNoteSeconds - frame / 2;
}

// The median of values added one at a time, in constant time per value
// (a held note of minutes would otherwise sort its frames at every frame).
// Gives exactly what Median gives for the same values.
class RunningMedian {
public:
    void Add(double value)
    {
        if (lower_.empty() || value <= lower_.top()) {
            lower_.push(value);
        } else {
            upper_.push(value);
        }
        if (lower_.size() > upper_.size() + 1) {
            upper_.push(lower_.top());
            lower_.pop();
        } else if (upper_.size() > lower_.size()) {
            lower_.push(upper_.top());
            upper_.pop();
        }
    }
    bool Empty() const { return lower_.empty(); }
    void Clear()
    {
        lower_ = {};
        upper_ = {};
    }
    double Value() const
    {
        return lower_.size() > upper_.size() ? lower_.top() : (lower_.top() + upper_.top()) / 2.0;
    }

private:
    std::priority_queue<double> lower_;                                             // the smaller half
    std::priority_queue<double, std::vector<double>, std::greater<double>> upper_;  // the larger half
};

// How far the tracker slipped, where `apart` (either way) lies an octave, an
// octave and a fifth or two octaves off: locked onto an overtone or an
// undertone of the pitch, most often in a note's attack or a low choir's
// vibrato.
std::optional<double> SlipInterval(double apart)
{
    for (const double interval : {12.0, 19.02, 24.0}) {
        if (std::fabs(std::fabs(apart) - interval) <= SlipSemitones) {
            return interval;
        }
    }
    return std::nullopt;
}

// The pitch a frame of `midi` stands for near `reference`: a slip to an
// overtone or undertone of a pitch close to it is taken back.
double Unslipped(double midi, double reference)
{
    const std::optional<double> interval = SlipInterval(midi - reference);
    return interval ? midi - std::copysign(*interval, midi - reference) : midi;
}

// Splits one voiced stretch where its pitch moves away and stays away.
std::vector<Segment> SplitByPitch(const PitchTrack& track, Segment run, double frame)
{
    std::vector<Segment> parts;
    const std::size_t stayFrames = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(StaySeconds / frame)));
    std::size_t start = run.first;
    // The note so far: over its first vibrato period the middle of its range
    // (vibrato swings evenly around it), then the median of its frames (which a
    // glide cannot drag along). Frames of excursions that did not stay are not
    // part of the note.
    RunningMedian sofar;
    double low = 0.0;
    double high = 0.0;
    double sofarStart = 0.0;
    for (std::size_t i = run.first; i <= run.last; ++i) {
        const double midi = track[i].midi;
        if (midi <= 0.0) {
            continue;
        }
        if (!sofar.Empty()) {
            const bool settled = track[i].time - sofarStart >= VibratoWindowSeconds;
            const double reference = settled ? sofar.Value() : (low + high) / 2.0;
            if (std::fabs(midi - reference) > SplitSemitones) {
                // Does it stay there? Most of the frames from here on, for the stay
                // time, must lie that far away on the same side, and either near
                // one pitch (a new note and the glide into it, or the tracker held
                // on an overtone), or away still with the tracker's slips to an
                // overtone or undertone taken back (a new note it slips in). A
                // vibrato's crest among slips of the note it belongs to is neither.
                const double side = midi > reference ? 1.0 : -1.0;
                std::size_t seen = 0;
                std::vector<double> away;
                std::size_t awayUnslipped = 0;
                for (std::size_t k = i; k <= run.last && seen < stayFrames; ++k) {
                    const double p = track[k].midi;
                    if (p > 0.0) {
                        ++seen;
                        if ((p - reference) * side > SplitSemitones) {
                            away.push_back(p);
                        }
                        if ((Unslipped(p, reference) - reference) * side > SplitSemitones) {
                            ++awayUnslipped;
                        }
                    }
                }
                const double there = away.empty() ? 0.0 : Median(away);
                const auto near = [there](double p) { return std::fabs(p - there) <= StayTogetherSemitones; };
                const auto together = static_cast<std::size_t>(std::count_if(away.begin(), away.end(), near));
                if (seen >= stayFrames && (together * 5 >= seen * 4 || awayUnslipped * 5 >= seen * 4)) {
                    parts.push_back({start, i - 1});
                    start = i;
                    sofar.Clear();
                } else {
                    continue;
                }
            }
        }
        if (sofar.Empty()) {
            low = high = midi;
            sofarStart = track[i].time;
        }
        low = std::min(low, midi);
        high = std::max(high, midi);
        sofar.Add(midi);
    }
    parts.push_back({start, run.last});
    return parts;
}

// Where within [from, to] the level is lowest: the dip of a consonant or of
// a breath before a re-attack. Without levels, `fallback`.
std::size_t Dip(const PitchTrack& track, std::size_t from, std::size_t to, std::size_t fallback)
{
    std::size_t best = fallback;
    float lowest = 1e9f;
    for (std::size_t i = from; i <= to; ++i) {
        if (track[i].levelDb < 0.0f && track[i].levelDb < lowest) {
            lowest = track[i].levelDb;
            best = i;
        }
    }
    return best;
}

// Frames at the bottom of a dip in level that both sides rise well above
// within a short while: a consonant between two notes, or the breath before
// a re-attack. The level is smoothed over a few hops first (a hop can be
// shorter than a period of a low voice).
// How many hops on either side of a frame its level is smoothed over.
std::size_t SmoothReach(double frame)
{
    return std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(DipSmoothSeconds / frame))) / 2;
}

// The level of every frame smoothed over DipSmoothSeconds (a hop can be
// shorter than a period of a low voice); empty where levels are not known.
std::vector<double> SmoothedLevels(const PitchTrack& track, double frame)
{
    const std::size_t reach = SmoothReach(frame);
    std::vector<double> level(track.size(), 0.0);
    for (std::size_t i = 0; i < track.size(); ++i) {
        if (track[i].levelDb >= 0.0f) {
            return {};
        }
        double energy = 0.0;
        std::size_t n = 0;
        for (std::size_t k = i >= reach ? i - reach : 0; k < track.size() && k <= i + reach; ++k, ++n) {
            energy += std::pow(10.0, track[k].levelDb / 10.0);
        }
        level[i] = 10.0 * std::log10(energy / static_cast<double>(n));
    }
    return level;
}

std::vector<bool> LevelDips(const PitchTrack& track, double frame)
{
    std::vector<bool> dips(track.size(), false);
    const std::size_t reach = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(DipReachSeconds / frame)));
    const std::vector<double> level = SmoothedLevels(track, frame);
    if (level.empty()) {
        return dips;  // levels not known
    }
    for (std::size_t i = reach; i + reach < track.size(); ++i) {
        double before = -1e9;
        double after = -1e9;
        bool lowest = true;
        for (std::size_t k = i - reach; k <= i + reach && lowest; ++k) {
            lowest = level[k] >= level[i] || k == i;
            if (k < i) {
                before = std::max(before, level[k]);
            } else if (k > i) {
                after = std::max(after, level[k]);
            }
        }
        // One side may rise less: a re-attacked note can come in softer than the last one ended.
        const double deep = std::max(before, after) - level[i];
        const double shallow = std::min(before, after) - level[i];
        if (!lowest || deep < DipDb || shallow < DipShallowShare * DipDb) {
            continue;
        }
        // Deeper than the sound's own flutter on either side (a choir's level
        // wavers by several dB, and now and then sinks three times as far as
        // its middle half spreads): the spread of its level on each side, the
        // dip aside.
        const std::size_t around = reach * 3;
        std::vector<double> left;
        std::vector<double> right;
        for (std::size_t k = i >= around ? i - around : 0; k + reach < i; ++k) {
            left.push_back(level[k]);
        }
        for (std::size_t k = i + reach + 1; k < track.size() && k <= i + around; ++k) {
            right.push_back(level[k]);
        }
        double spread = 0.0;
        for (const std::vector<double>* side : {&left, &right}) {
            if (side->size() >= 4) {
                spread = std::max(spread, Quantile(*side, 0.75) - Quantile(*side, 0.25));
            }
        }
        if (std::min(before, after) - level[i] < FlutterTimes * spread) {
            continue;
        }
        dips[i] = true;
    }
    return dips;
}

// The pieces of one voiced stretch while they are joined: a list in time
// order that keeps each piece's figure until the piece changes (a stretch of
// an hour, sung legato, has thousands of pieces).
class Pieces {
public:
    static constexpr std::size_t None = static_cast<std::size_t>(-1);

    Pieces(const PitchTrack& track, std::vector<Segment> parts, double frame)
        : track_(track), frame_(frame), parts_(std::move(parts)), pitch_(parts_.size(), 0.0),
          pitchKnown_(parts_.size(), false), next_(parts_.size()), prev_(parts_.size()), count_(parts_.size())
    {
        for (std::size_t i = 0; i < parts_.size(); ++i) {
            next_[i] = i + 1 < parts_.size() ? i + 1 : None;
            prev_[i] = i > 0 ? i - 1 : None;
        }
    }
    std::size_t First() const { return parts_.empty() ? None : 0; }  // the first piece is never taken in
    std::size_t Next(std::size_t i) const { return next_[i]; }
    std::size_t Prev(std::size_t i) const { return prev_[i]; }
    std::size_t Count() const { return count_; }
    double Seconds(std::size_t i) const { return SegmentSeconds(track_, parts_[i], frame_); }
    double Pitch(std::size_t i)
    {
        if (!pitchKnown_[i]) {
            pitch_[i] = SteadyMedian(track_, parts_[i], frame_);
            pitchKnown_[i] = true;
        }
        return pitch_[i];
    }
    // Piece `i` takes in the piece after it.
    void JoinNext(std::size_t i)
    {
        const std::size_t gone = next_[i];
        parts_[i].last = parts_[gone].last;
        pitchKnown_[i] = false;
        next_[i] = next_[gone];
        if (next_[gone] != None) {
            prev_[next_[gone]] = i;
        }
        --count_;
    }
    std::vector<Segment> Left() const
    {
        std::vector<Segment> left;
        for (std::size_t i = First(); i != None; i = next_[i]) {
            left.push_back(parts_[i]);
        }
        return left;
    }

private:
    const PitchTrack& track_;
    double frame_;
    std::vector<Segment> parts_;
    std::vector<double> pitch_;
    std::vector<bool> pitchKnown_;
    std::vector<std::size_t> next_;
    std::vector<std::size_t> prev_;
    std::size_t count_;
};

// Joins the pieces of a stretch that are not notes of their own: scoops and
// glides too short to be notes, the tracker's slips to an overtone, and
// neighbours that ended up on the same pitch.
std::vector<Segment> JoinPieces(const PitchTrack& track, std::vector<Segment> parts, double frame)
{
    Pieces pieces(track, std::move(parts), frame);

    // Pieces too short to be notes (the scoop into a note, a glide) join the
    // neighbour nearest in pitch, the shortest first (the earliest of equals).
    auto order = [&](std::size_t i) { return std::make_pair(std::llround(pieces.Seconds(i) * 1e6), i); };
    std::set<std::pair<long long, std::size_t>> tooShort;
    for (std::size_t i = pieces.First(); i != Pieces::None; i = pieces.Next(i)) {
        if (ShorterThanANote(pieces.Seconds(i), frame)) {
            tooShort.insert(order(i));
        }
    }
    while (pieces.Count() > 1 && !tooShort.empty()) {
        const std::size_t shortest = tooShort.begin()->second;
        const std::size_t before = pieces.Prev(shortest);
        const std::size_t after = pieces.Next(shortest);
        std::size_t into;
        if (before == Pieces::None) {
            into = after;
        } else if (after == Pieces::None) {
            into = before;
        } else {
            const double pitch = pieces.Pitch(shortest);
            into = std::fabs(pieces.Pitch(before) - pitch) <= std::fabs(pieces.Pitch(after) - pitch) ? before : after;
        }
        const std::size_t lo = into == before ? before : shortest;
        tooShort.erase(order(lo));
        tooShort.erase(order(pieces.Next(lo)));
        pieces.JoinNext(lo);
        if (ShorterThanANote(pieces.Seconds(lo), frame)) {
            tooShort.insert(order(lo));
        }
    }

    // A short piece an octave, an octave and a fifth or two octaves from a
    // longer neighbour it touches is the tracker locking onto an overtone or
    // an undertone (most often in the attack of a note), not a sung note.
    for (std::size_t p = pieces.First(); p != Pieces::None;) {
        const double seconds = pieces.Seconds(p);
        std::size_t joined = Pieces::None;
        if (seconds < OctaveSlipSeconds) {
            for (const std::size_t q : {pieces.Prev(p), pieces.Next(p)}) {
                if (q == Pieces::None || pieces.Seconds(q) <= seconds) {
                    continue;
                }
                if (SlipInterval(pieces.Pitch(p) - pieces.Pitch(q))) {
                    joined = q == pieces.Prev(p) ? q : p;
                    pieces.JoinNext(joined);
                    break;
                }
            }
        }
        if (joined == Pieces::None) {
            p = pieces.Next(p);
        } else {
            // Only the joined piece and the one before it have a new neighbour.
            p = pieces.Prev(joined) != Pieces::None ? pieces.Prev(joined) : joined;
        }
    }

    // Neighbours that ended up on the same pitch are one note; so are two
    // shorter than half a period of a slow vibrato, within its swing of each
    // other: a wide vibrato cut at its crests and troughs.
    for (std::size_t p = pieces.First(); p != Pieces::None && pieces.Next(p) != Pieces::None;) {
        const std::size_t q = pieces.Next(p);
        const double apart = std::fabs(pieces.Pitch(p) - pieces.Pitch(q));
        const bool swing = pieces.Seconds(p) < SwingPieceSeconds && pieces.Seconds(q) < SwingPieceSeconds &&
                           apart <= SwingSemitones;
        if (apart <= SplitSemitones || swing) {
            pieces.JoinNext(p);
        } else {
            p = pieces.Next(p);
        }
    }
    return pieces.Left();
}

// The levels of frames [first, end) that have one (a frame without a level has 0 dB).
std::vector<double> KnownLevels(const PitchTrack& track, std::size_t first, std::size_t end)
{
    std::vector<double> levels;
    for (std::size_t k = first; k < end && k < track.size(); ++k) {
        if (track[k].levelDb < 0.0f) {
            levels.push_back(track[k].levelDb);
        }
    }
    return levels;
}

// Whether the level at `cut` lies clearly below the note on both sides of
// [from, to] (the stretch an onset flag looks back over): a re-attack, a
// consonant or a breath. A step up in level within a vowel (a diphthong's
// second vowel, a swell) also raises an onset flag, and starts no note.
bool DipsBelowBothSides(const PitchTrack& track, const Segment& part, std::size_t cut, std::size_t from,
                        std::size_t to, double frame)
{
    if (track[cut].levelDb >= 0.0f) {
        return true;  // levels not known
    }
    const std::size_t side = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(OnsetSideSeconds / frame)));
    auto level = [&](std::size_t first, std::size_t last, double q) {
        std::vector<double> levels = KnownLevels(track, first, last + 1);
        return levels.empty() ? std::optional<double>() : std::optional<double>(Quantile(std::move(levels), q));
    };
    // (The dip at `cut` lies within [from, to].)
    const std::optional<double> before =
        from > part.first ? level(from > part.first + side ? from - side : part.first, from - 1, 0.5) : std::nullopt;
    // The new note's level, once its vowel has come in.
    const std::size_t rise = static_cast<std::size_t>(std::lround(OnsetRiseSeconds / frame));
    const std::optional<double> after =
        to < part.last ? level(to + 1, std::min(part.last, to + rise), OnsetRiseShare) : std::nullopt;
    const double dip = std::min(before.value_or(0.0), after.value_or(0.0)) - track[cut].levelDb;
    return dip >= OnsetDipDb;
}

// Cuts parts where the tracker heard a note start: at the dip in level just
// before the onset flag (the flag comes a little late), or at a dip of the
// level (`dips`, from LevelDips), when both sides are long enough to be notes.
std::vector<Segment> SplitAtOnsets(const PitchTrack& track, const std::vector<Segment>& parts,
                                   const std::vector<bool>& dips, double frame)
{
    const std::size_t lookBack = static_cast<std::size_t>(std::lround(OnsetLookBackSeconds / frame));
    const std::size_t lag = static_cast<std::size_t>(std::lround(OnsetLagSeconds / frame));
    std::vector<Segment> out;
    for (const Segment& part : parts) {
        Segment rest = part;
        for (std::size_t i = part.first; i <= part.last; ++i) {
            std::size_t cut = 0;
            if (dips[i]) {
                cut = i;
            } else if (track[i].onset) {
                const std::size_t from = i > rest.first + lookBack ? i - lookBack : rest.first;
                const std::size_t guess = i > rest.first + lag ? i - lag : rest.first;
                cut = Dip(track, from, i, guess);
                if (!DipsBelowBothSides(track, rest, cut, from, i, frame)) {
                    continue;
                }
            } else {
                continue;
            }
            if (cut <= rest.first || cut > rest.last) {
                continue;
            }
            const Segment before{rest.first, cut - 1};
            const Segment after{cut, rest.last};
            if (ShorterThanANote(SegmentSeconds(track, before, frame), frame) ||
                ShorterThanANote(SegmentSeconds(track, after, frame), frame)) {
                continue;
            }
            out.push_back(before);
            rest = after;
        }
        out.push_back(rest);
    }
    return out;
}

// The first frame at or after `time` (the track's size if none is).
std::size_t FrameAt(const PitchTrack& track, double time)
{
    return static_cast<std::size_t>(std::lower_bound(track.begin(), track.end(), time,
                                                     [](const PitchFrame& f, double t) { return f.time < t; }) -
                                    track.begin());
}

// Whether the singer started `after` anew rather than the tracker losing
// the note for a moment: the level fell well below both notes between them,
// or a note was heard starting there.
bool Rearticulated(const PitchTrack& track, const SungNote& before, const SungNote& after)
{
    auto level = [&](double from, double to) {
        std::vector<double> levels = KnownLevels(track, FrameAt(track, from), FrameAt(track, to));
        return levels.empty() ? 0.0 : Median(std::move(levels));
    };
    const double held = std::min(level(before.start, before.end), level(after.start, after.end));
    if (held >= 0.0) {
        return false;  // levels not known
    }
    for (std::size_t i = FrameAt(track, before.end);
         i < track.size() && track[i].time < after.start + OnsetLookBackSeconds; ++i) {
        if (track[i].onset || (track[i].levelDb < 0.0f && track[i].levelDb < held - BreakDropDb)) {
            return true;
        }
    }
    return false;
}

// Whether the level between voiced frames `from` and `to` holds within
// LoudGapDb of the quieter of them all through (a level not known says nothing).
bool LoudAcross(const PitchTrack& track, std::size_t from, std::size_t to)
{
    const double floor = std::min(track[from].levelDb, track[to].levelDb) - LoudGapDb;
    for (std::size_t i = from; i <= to; ++i) {
        if (track[i].levelDb >= 0.0f || (i > from && i < to && track[i].levelDb < floor)) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::vector<SungNote> FindSungNotes(const PitchTrack& track)
{
    std::vector<SungNote> notes;
    if (track.empty()) {
        return notes;
    }
    const double frame = FrameSeconds(track);

    // Voiced stretches, with short dropouts bridged.
    std::vector<Segment> runs;
    std::size_t i = 0;
    while (i < track.size()) {
        if (track[i].midi <= 0.0) {
            ++i;
            continue;
        }
        Segment run{i, i};
        std::size_t k = i + 1;
        while (k < track.size()) {
            if (track[k].midi > 0.0) {
                run.last = k++;
                continue;
            }
            std::size_t next = k;
            while (next < track.size() && track[next].midi <= 0.0) {
                ++next;
            }
            if (next < track.size()) {
                const double gap = track[next].time - track[run.last].time - frame;
                if (gap <= BridgedGapSeconds + 1e-9 ||
                    (gap <= LoudGapSeconds + 1e-9 && ShorterThanANote(SegmentSeconds(track, run, frame), frame) &&
                     LoudAcross(track, run.last, next))) {
                    k = next;
                    continue;
                }
            }
            break;
        }
        runs.push_back(run);
        i = run.last + 1;
    }

    const std::vector<bool> dips = LevelDips(track, frame);
    for (const Segment& run : runs) {
        if (ShorterThanANote(SegmentSeconds(track, run, frame), frame)) {
            continue;
        }
        std::vector<Segment> parts = SplitByPitch(track, run, frame);

        parts = JoinPieces(track, std::move(parts), frame);
        // A note also starts where the singer starts one on the same pitch or
        // close to it: a re-attack, a consonant, a new vowel.
        parts = SplitAtOnsets(track, parts, dips, frame);

        for (const Segment& part : parts) {
            // Voiced that long, or spanning it fully with dropouts in it (a
            // quiet voice in noise), and voiced for most of it: the tracker
            // catching a ringing note now and then, through a consonant's
            // noise or as it fades, is no note.
            const auto voiced = std::count_if(track.begin() + static_cast<std::ptrdiff_t>(part.first),
                                              track.begin() + static_cast<std::ptrdiff_t>(part.last) + 1,
                                              [](const PitchFrame& f) { return f.midi > 0.0; });
            if ((ShorterThanANote(static_cast<double>(voiced) * frame, frame) &&
                 SegmentSeconds(track, part, frame) < MinNoteSeconds - 1e-9) ||
                2 * static_cast<std::size_t>(voiced) < part.last - part.first + 1) {
                continue;
            }
            SungNote note;
            note.start = track[part.first].time;
            note.end = track[part.last].time + frame;
            note.midi = SteadyMedian(track, part, frame);
            notes.push_back(note);
        }
    }

    // A fragment of a note cut off from it by a dropout of the tracker (a
    // wavering attack) joins it: same pitch, a short gap, and one of the two
    // too short to be a sung note of its own. A repeated note, sung again after
    // a breath, is longer on both sides.
    std::vector<SungNote> joined;
    for (const SungNote& after : notes) {
        if (joined.empty()) {
            joined.push_back(after);
            continue;
        }
        SungNote& before = joined.back();
        const bool fragment = std::min(before.end - before.start, after.end - after.start) < FragmentSeconds;
        if (fragment && after.start - before.end <= FragmentGapSeconds &&
            std::fabs(after.midi - before.midi) <= SplitSemitones && !Rearticulated(track, before, after)) {
            before.midi = (before.end - before.start) >= (after.end - after.start) ? before.midi : after.midi;
            before.end = after.end;
        } else {
            joined.push_back(after);
        }
    }
    return joined;
}

const char* VerdictName(Verdict verdict)
{
    switch (verdict) {
    case Verdict::InTune:
        return "in tune";
    case Verdict::Flat:
        return "flat";
    case Verdict::Sharp:
        return "sharp";
    case Verdict::Wrong:
        return "wrong";
    case Verdict::Missed:
        return "missed";
    }
    return "missed";
}

double WrittenMidi(const NoteTableArray& table, const NoteRef& note, int32_t keyOffset)
{
    return static_cast<double>(table[NoteIndex(note.degree, note.accidental)].semitone + keyOffset + LowestDoKey);
}

double FoldToOctaveOf(double midi, double target)
{
    return midi + 12.0 * std::round((target - midi) / 12.0);
}

namespace {

Verdict VerdictOf(double cents)
{
    // A hair of slack, so that 60.0 cents made of sums of fractions stays 60.
    const double size = std::fabs(cents) - 1e-6;
    if (size <= InTuneCents) {
        return Verdict::InTune;
    }
    if (size <= OffCents) {
        return cents < 0 ? Verdict::Flat : Verdict::Sharp;
    }
    return Verdict::Wrong;
}

std::string Describe(const NoteGrade& g)
{
    const long cents = g.cents ? std::lround(std::fabs(*g.cents)) : 0;
    const char* side = g.cents && *g.cents < 0 ? "flat" : "sharp";
    switch (g.verdict) {
    case Verdict::Flat:
    case Verdict::Sharp:
        return g.syllable + " " + std::to_string(cents) + " cents " + side;
    case Verdict::Wrong:
        return g.syllable + " wrong note (" + std::to_string(cents) + " cents " + side + ")";
    case Verdict::Missed:
        return g.syllable + " missed";
    case Verdict::InTune:
        break;
    }
    return g.syllable + " in tune";
}

}  // namespace

std::optional<double> CommonOffset(const std::vector<NoteGrade>& notes)
{
    std::vector<double> cents;
    for (const NoteGrade& g : notes) {
        if (g.cents) {
            cents.push_back(*g.cents);
        }
    }
    if (cents.size() < 2 || cents.size() * 2 < notes.size()) {
        return std::nullopt;
    }
    double sum = 0.0;
    for (double c : cents) {
        sum += c;
    }
    const double mean = sum / static_cast<double>(cents.size());
    if (std::fabs(mean) < CommonOffsetCents || std::fabs(mean) >= CommonOffsetLimitCents) {
        return std::nullopt;
    }
    for (double c : cents) {
        if (c * mean <= 0.0 || std::fabs(c - mean) > CommonSpreadCents) {
            return std::nullopt;
        }
    }
    return mean;
}

namespace {

// "4 of 5 notes in tune - re 38 cents flat"; at most three faults are named.
std::string Summarize(const std::vector<NoteGrade>& notes, std::size_t extras, bool heardAnything)
{
    const std::size_t total = notes.size();
    if (!heardAnything) {
        return "Nothing heard";
    }
    std::size_t inTune = 0;
    std::vector<std::string> faults;
    for (const NoteGrade& g : notes) {
        if (g.verdict == Verdict::InTune) {
            ++inTune;
        } else {
            faults.push_back(Describe(g));
        }
    }
    std::string text;
    if (total > 1 && inTune == total) {
        text = "All " + std::to_string(total) + " notes in tune";
    } else {
        text = std::to_string(inTune) + " of " + std::to_string(total) + (total == 1 ? " note" : " notes") +
               " in tune";
    }
    constexpr std::size_t Named = 3;
    std::string list;
    for (std::size_t f = 0; f < faults.size() && f < Named; ++f) {
        list += (f ? ", " : "") + faults[f];
    }
    if (faults.size() > Named) {
        list += " and " + std::to_string(faults.size() - Named) + " more";
    }
    if (extras > 0) {
        list += (list.empty() ? "" : ", ") + std::to_string(extras) + (extras == 1 ? " extra note" : " extra notes");
    }
    if (!list.empty()) {
        text += " - " + list;
    }
    if (const std::optional<double> offset = CommonOffset(notes)) {
        const long rounded = std::lround(std::fabs(*offset) / 5.0) * 5;
        text += "; all notes about " + std::to_string(rounded) + " cents " + (*offset < 0 ? "flat" : "sharp") +
                ": the intervals were in tune";
    }
    return text;
}

}  // namespace

CellGrade GradeSungNotes(const std::vector<SungNote>& heard, const Cell& cell, const NoteTableArray& table,
                         int32_t keyOffset, bool anyOctave)
{
    // Notes without a pitch (none can come from FindSungNotes) are not notes.
    std::vector<SungNote> sung;
    for (const SungNote& note : heard) {
        if (std::isfinite(note.midi) && note.midi > 0.0) {
            sung.push_back(note);
        }
    }
    const std::size_t n = static_cast<std::size_t>(std::clamp<int32_t>(cell.count, 0, MaxNotes));
    const std::size_t m = sung.size();
    std::vector<double> written(n);
    for (std::size_t j = 0; j < n; ++j) {
        written[j] = WrittenMidi(table, cell.notes[j], keyOffset);
    }
    auto heardAs = [&](std::size_t i, std::size_t j) {
        return anyOctave ? FoldToOctaveOf(sung[i].midi, written[j]) : sung[i].midi;
    };
    auto matchCost = [&](std::size_t i, std::size_t j) { return MatchCost(std::fabs(heardAs(i, j) - written[j])); };

    // cost[i][j]: best cost of the first i sung notes against the first j written ones.
    std::vector<std::vector<double>> cost(m + 1, std::vector<double>(n + 1, 0.0));
    enum Step : unsigned char { Match, Extra, Miss };
    std::vector<std::vector<Step>> step(m + 1, std::vector<Step>(n + 1, Match));
    for (std::size_t i = 1; i <= m; ++i) {
        cost[i][0] = cost[i - 1][0] + ExtraCost;
        step[i][0] = Extra;
    }
    for (std::size_t j = 1; j <= n; ++j) {
        cost[0][j] = cost[0][j - 1] + MissCost;
        step[0][j] = Miss;
    }
    for (std::size_t i = 1; i <= m; ++i) {
        for (std::size_t j = 1; j <= n; ++j) {
            // Ties go to a match, then to a missed written note.
            double best = cost[i - 1][j - 1] + matchCost(i - 1, j - 1);
            Step how = Match;
            const double miss = cost[i][j - 1] + MissCost;
            if (miss < best - 1e-9) {
                best = miss;
                how = Miss;
            }
            const double extra = cost[i - 1][j] + ExtraCost;
            if (extra < best - 1e-9) {
                best = extra;
                how = Extra;
            }
            cost[i][j] = best;
            step[i][j] = how;
        }
    }

    CellGrade grade;
    grade.notes.resize(n);
    for (std::size_t j = 0; j < n; ++j) {
        grade.notes[j].syllable = table[NoteIndex(cell.notes[j].degree, cell.notes[j].accidental)].syllable;
    }
    std::size_t extras = 0;
    std::size_t i = m;
    std::size_t j = n;
    while (i > 0 || j > 0) {
        switch (step[i][j]) {
        case Match: {
            const double cents = (heardAs(i - 1, j - 1) - written[j - 1]) * 100.0;
            grade.notes[j - 1].cents = cents;
            grade.notes[j - 1].verdict = VerdictOf(cents);
            --i;
            --j;
            break;
        }
        case Extra:
            ++extras;
            --i;
            break;
        case Miss:
            --j;
            break;
        }
    }
    grade.summary = Summarize(grade.notes, extras, m > 0);
    return grade;
}

namespace {

std::size_t MissedNotes(const CellGrade& grade)
{
    return static_cast<std::size_t>(std::count_if(grade.notes.begin(), grade.notes.end(),
                                                  [](const NoteGrade& g) { return g.verdict == Verdict::Missed; }));
}

// Sung notes left over by the grade as extra.
std::size_t ExtraNotes(const CellGrade& grade, std::size_t sung)
{
    return sung - (grade.notes.size() - MissedNotes(grade));
}

// What the alignment behind `grade` cost, from `sung` notes.
double AlignmentCost(const CellGrade& grade, std::size_t sung)
{
    double cost = static_cast<double>(ExtraNotes(grade, sung)) * ExtraCost;
    for (const NoteGrade& note : grade.notes) {
        cost += note.cents ? MatchCost(std::fabs(*note.cents) / 100.0) : MissCost;
    }
    return cost;
}

// Whether every written note matched in `grade` is matched in `regraded` to
// about the same pitch.
bool KeepsMatches(const CellGrade& grade, const CellGrade& regraded)
{
    for (std::size_t j = 0; j < grade.notes.size(); ++j) {
        const std::optional<double>& was = grade.notes[j].cents;
        const std::optional<double>& now = regraded.notes[j].cents;
        if (was && (!now || std::fabs(*now - *was) > KeptMatchCents)) {
            return false;
        }
    }
    return true;
}

// Whether `regraded` finds a written note that `grade` missed, the same as
// the note before or after it, and not a wrong note.
bool FindsRepeat(const Cell& cell, const CellGrade& grade, const CellGrade& regraded)
{
    for (std::size_t j = 0; j < grade.notes.size() && j < regraded.notes.size(); ++j) {
        const bool repeated = (j > 0 && cell.notes[j - 1] == cell.notes[j]) ||
                              (j + 1 < grade.notes.size() && cell.notes[j] == cell.notes[j + 1]);
        if (repeated && !grade.notes[j].cents && regraded.notes[j].cents &&
            regraded.notes[j].verdict != Verdict::Wrong) {
            return true;
        }
    }
    return false;
}

// Whether `notes[k]` may be the glide between its neighbours.
bool Glide(const std::vector<SungNote>& notes, std::size_t k, double frame)
{
    if (k == 0 || k + 1 >= notes.size() || notes[k].end - notes[k].start >= GlideSeconds) {
        return false;
    }
    const SungNote& before = notes[k - 1];
    const SungNote& after = notes[k + 1];
    const bool run = notes[k].start - before.end < 1.5 * frame && after.start - notes[k].end < 1.5 * frame;
    return run && notes[k].midi > std::min(before.midi, after.midi) && notes[k].midi < std::max(before.midi, after.midi);
}

// The frames of a sung note from `start` to `end`, if it spans more than one.
std::optional<Segment> FramesOf(const PitchTrack& track, double start, double end, double frame)
{
    const Segment whole{FrameAt(track, start - frame / 2), FrameAt(track, end - frame / 2) - 1};
    if (whole.last >= track.size() || whole.last <= whole.first) {
        return std::nullopt;
    }
    return whole;
}

// Whether the pitch moves inside `note` as a glide's does: a note sung
// that short holds its pitch.
bool PitchMoves(const PitchTrack& track, const SungNote& note, double frame)
{
    const std::optional<Segment> frames = FramesOf(track, note.start, note.end, frame);
    if (!frames) {
        return false;
    }
    double lowest = 1e9;
    double highest = -1e9;
    for (std::size_t i = frames->first; i <= frames->last; ++i) {
        if (track[i].midi > 0.0) {
            lowest = std::min(lowest, track[i].midi);
            highest = std::max(highest, track[i].midi);
        }
    }
    return highest - lowest >= GlideMovesSemitones;
}

// Whether `notes[k]` may be a glide run into from one side only, with a
// consonant's break on the other, or the fall of the last note as the voice
// stops.
bool CutOffGlide(const PitchTrack& track, const std::vector<SungNote>& notes, std::size_t k, double frame)
{
    const SungNote& note = notes[k];
    if (k == 0 || note.end - note.start >= GlideSeconds) {
        return false;
    }
    const SungNote& before = notes[k - 1];
    const bool fromBefore = note.start - before.end < 1.5 * frame;
    if (k + 1 >= notes.size()) {
        return fromBefore && note.midi < before.midi - GlideMovesSemitones;
    }
    const SungNote& after = notes[k + 1];
    if (note.midi <= std::min(before.midi, after.midi) || note.midi >= std::max(before.midi, after.midi)) {
        return false;
    }
    const bool intoAfter = after.start - note.end < 1.5 * frame;
    if (!(fromBefore && after.start - note.end < GlideBreakSeconds) &&
        !(intoAfter && note.start - before.end < GlideBreakSeconds)) {
        return false;
    }
    return PitchMoves(track, note, frame);
}

// `notes` with `notes[k]` and the note after it as one, where they run
// straight into each other on about the same pitch.
std::optional<std::vector<SungNote>> Rejoined(const PitchTrack& track, const std::vector<SungNote>& notes,
                                              std::size_t k, double frame)
{
    if (k + 1 >= notes.size()) {
        return std::nullopt;
    }
    const SungNote& a = notes[k];
    const SungNote& b = notes[k + 1];
    const bool shortPiece = std::min(a.end - a.start, b.end - b.start) < GlideSeconds;
    if (b.start - a.end >= (shortPiece ? GlideBreakSeconds : 1.5 * frame) ||
        std::fabs(b.midi - a.midi) > RejoinedSemitones) {
        return std::nullopt;
    }
    const std::optional<Segment> whole = FramesOf(track, a.start, b.end, frame);
    if (!whole) {
        return std::nullopt;
    }
    std::vector<SungNote> rejoined = notes;
    rejoined[k] = SungNote{a.start, b.end, SteadyMedian(track, *whole, frame)};
    rejoined.erase(rejoined.begin() + static_cast<std::ptrdiff_t>(k) + 1);
    return rejoined;
}

// `notes` with `notes[k]` cut in two where it most looks started anew, if it
// is long enough beside the others to hold two notes and the sign is clear
// enough; with `repeat`, whatever its length, where the sign is strong; with
// `nearStep`, whatever its length, only close to where its pitch clearly
// steps, if it does.
std::optional<std::vector<SungNote>> CutJoined(const PitchTrack& track, const std::vector<double>& smoothed,
                                               const std::vector<SungNote>& notes, std::size_t k, double frame,
                                               bool repeat = false, bool nearStep = false)
{
    const SungNote& note = notes[k];
    const double length = note.end - note.start;
    std::vector<double> others;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        if (i != k) {
            others.push_back(notes[i].end - notes[i].start);
        }
    }
    const double needed =
        repeat || nearStep ? 0.0 : !others.empty() ? JoinedTimes * Median(others) : JoinedAloneSeconds;
    if (length < std::max(needed, 2.0 * JoinedPartSeconds) || length > JoinedLongestSeconds || smoothed.empty()) {
        return std::nullopt;
    }
    const std::optional<Segment> frames = FramesOf(track, note.start, note.end, frame);
    if (!frames) {
        return std::nullopt;
    }
    const Segment whole = *frames;
    const std::size_t clear = SmoothReach(frame);
    const std::size_t part = static_cast<std::size_t>(std::ceil(JoinedPartSeconds / frame));
    const std::size_t side = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(JoinedSideSeconds / frame)));
    const std::size_t flagReach = static_cast<std::size_t>(std::lround(OnsetLookBackSeconds / frame)) + 1;
    // Where the pitch steps: the cut that leaves the two parts' mean pitches
    // furthest apart (over the frames near the note's pitch: no slips, no
    // glides), if that is far enough apart for two notes.
    std::vector<double> sum(1, 0.0);
    std::vector<std::size_t> counted(1, 0);
    for (std::size_t f = whole.first; f <= whole.last; ++f) {
        const bool near = track[f].midi > 0.0 && std::fabs(track[f].midi - note.midi) <= SlipSemitones;
        sum.push_back(sum.back() + (near ? track[f].midi : 0.0));
        counted.push_back(counted.back() + (near ? 1 : 0));
    }
    std::optional<std::size_t> step;
    double widest = JoinedStepSemitones;
    for (std::size_t c = whole.first + part; c + part <= whole.last + 1; ++c) {
        const std::size_t at = c - whole.first;
        const std::size_t before = counted[at];
        const std::size_t after = counted.back() - counted[at];
        if (before == 0 || after == 0) {
            continue;
        }
        const double apart = std::fabs(sum[at] / static_cast<double>(before) -
                                       (sum.back() - sum[at]) / static_cast<double>(after));
        if (apart >= widest) {
            widest = apart;
            step = c;
        }
    }
    std::optional<std::size_t> cut;
    double deepest = repeat ? RepeatCutDb : JoinedDipDb;
    if (nearStep && !(step && widest >= JoinedClearStepSemitones)) {
        return std::nullopt;
    }
    const std::size_t stepReach = static_cast<std::size_t>(std::lround(JoinedStepReachSeconds / frame));
    for (std::size_t c = whole.first + part; c + part <= whole.last + 1; ++c) {
        if (nearStep && (c + stepReach < *step || c > *step + stepReach)) {
            continue;
        }
        // The sides, clear of the hops the level at `c` is smoothed over.
        std::vector<double> before =
            KnownLevels(track, c > whole.first + side ? c - side : whole.first, c > clear ? c - clear : 0);
        std::vector<double> after = KnownLevels(track, c + clear + 1, std::min(whole.last + 1, c + clear + 1 + side));
        if (before.empty() || after.empty()) {
            continue;
        }
        const double levelBefore = Median(std::move(before));
        const double levelAfter = Median(std::move(after));
        double dip = std::min(levelBefore, levelAfter) - smoothed[c];
        // Other signs of a new start count as much as a slight dip: the
        // tracker losing the voice for a moment, a flag of the onset
        // detector soon after, the level stepping up at once (a new
        // note's attack over the fading last one), or the pitch stepping.
        if (levelAfter - levelBefore >= JoinedRiseDb || step == c) {
            dip = std::max(dip, 0.0) + JoinedDipDb;  // the level need not dip there
        }
        if (track[c].midi <= 0.0) {
            dip += JoinedDipDb;
        }
        for (std::size_t f = c; f < std::min(whole.last + 1, c + flagReach); ++f) {
            if (track[f].onset) {
                dip += JoinedDipDb;
                break;
            }
        }
        if (dip >= deepest) {
            deepest = dip;
            cut = c;
        }
    }
    if (!cut) {
        return std::nullopt;
    }
    const Segment first{whole.first, *cut - 1};
    const Segment second{*cut, whole.last};
    const SungNote a{note.start, track[*cut].time, SteadyMedian(track, first, frame)};
    const SungNote b{track[*cut].time, note.end, SteadyMedian(track, second, frame)};
    std::vector<SungNote> cutNotes = notes;
    cutNotes[k] = a;
    cutNotes.insert(cutNotes.begin() + static_cast<std::ptrdiff_t>(k) + 1, b);
    return cutNotes;
}

}  // namespace

CellGrade GradeCell(const PitchTrack& track, const Cell& cell, const NoteTableArray& table, int32_t keyOffset,
                    bool anyOctave)
{
    std::vector<SungNote> sung = FindSungNotes(track);
    CellGrade grade = GradeSungNotes(sung, cell, table, keyOffset, anyOctave);
    const double frame = FrameSeconds(track);
    if (sung.size() > RepairedNotesPerWritten * grade.notes.size() + 2) {
        return grade;
    }
    const std::vector<double> smoothed = SmoothedLevels(track, frame);
    // Tries a change of the sung notes at each one in turn, keeps the first
    // that grades better, and goes on until none does.
    auto improve = [&](auto changed, auto better) {
        for (bool found = true; found;) {
            found = false;
            for (std::size_t k = 0; k < sung.size() && !found; ++k) {
                std::optional<std::vector<SungNote>> tried = changed(k);
                if (!tried) {
                    continue;
                }
                CellGrade regraded = GradeSungNotes(*tried, cell, table, keyOffset, anyOctave);
                if (better(regraded, tried->size())) {
                    sung = std::move(*tried);
                    grade = std::move(regraded);
                    found = true;
                }
            }
        }
    };
    // The sung notes without `notes[k]`, where `glide` says it may be left out.
    auto leftOut = [&](std::size_t k, bool glide) -> std::optional<std::vector<SungNote>> {
        if (!glide) {
            return std::nullopt;
        }
        std::vector<SungNote> tried = sung;
        tried.erase(tried.begin() + static_cast<std::ptrdiff_t>(k));
        return tried;
    };
    auto fewerExtras = [&](const CellGrade& regraded, std::size_t count) {
        return ExtraNotes(regraded, count) < ExtraNotes(grade, sung.size()) &&
               MissedNotes(regraded) <= MissedNotes(grade);
    };
    // A glide whose pitch moves on its way, standing as an extra note, is
    // left out first: made one, the pieces of a note the tracker cut in two
    // and a repeat after them would leave it to stand for the repeat, a
    // wrong note (in a room that rings, the slide between two notes is heard
    // as a piece of its own). A short note that holds its pitch waits until
    // notes on one pitch are made one, as it may be a wrong note sung short.
    improve([&](std::size_t k) { return leftOut(k, Glide(sung, k, frame) && PitchMoves(track, sung[k], frame)); },
            fewerExtras);
    // Two notes run into each other on the same pitch are one, where that
    // leaves an extra note fewer and the written notes fit it better, or
    // where they fit it clearly better.
    improve([&](std::size_t k) { return Rejoined(track, sung, k, frame); },
        [&](const CellGrade& regraded, std::size_t count) {
            // A written note the whole one leaves missed costs no less than
            // its match did: a wrong note sung far off, onto its neighbour's
            // pitch, is not made a missed one by it.
            double cost = AlignmentCost(regraded, count);
            for (std::size_t j = 0; j < grade.notes.size(); ++j) {
                if (grade.notes[j].cents && !regraded.notes[j].cents) {
                    cost += std::max(0.0, MatchCost(std::fabs(*grade.notes[j].cents) / 100.0) - MissCost);
                }
            }
            const double was = AlignmentCost(grade, sung.size());
            return (ExtraNotes(regraded, count) < ExtraNotes(grade, sung.size()) && cost < was - 1e-9) ||
                   cost < was - RejoinedGain;
        });
    // A glide standing as an extra note is left out, where that misses no note more.
    improve([&](std::size_t k) { return leftOut(k, Glide(sung, k, frame)); }, fewerExtras);
    // So, after those, is one cut off by a consonant or a fall as the voice
    // stops: a piece cut off on one side may be a wrong note sung short, and
    // where a glide run through stands extra beside it, the glide goes.
    improve([&](std::size_t k) { return leftOut(k, CutOffGlide(track, sung, k, frame)); }, fewerExtras);
    // A sung note long enough for two is taken as two joined ones, where that
    // finds a written note missed, and either leaves the others' matches as
    // they were or makes the notes fit the written ones better (a note missed
    // at the start, and one cut elsewhere to fill its place, moves every
    // verdict before the cut a note along and fits worse).
    // Of the cut at the deepest dip and the one where the pitch clearly steps,
    // the one whose parts fit the written notes better.
    auto cutJoined = [&](std::size_t k) {
        std::optional<std::vector<SungNote>> atDip = CutJoined(track, smoothed, sung, k, frame);
        std::optional<std::vector<SungNote>> atStep = CutJoined(track, smoothed, sung, k, frame, false, true);
        if (atDip && atStep &&
            AlignmentCost(GradeSungNotes(*atStep, cell, table, keyOffset, anyOctave), atStep->size()) <
                AlignmentCost(GradeSungNotes(*atDip, cell, table, keyOffset, anyOctave), atDip->size()) - 1e-9) {
            return atStep;
        }
        return atDip ? atDip : atStep;
    };
    improve(cutJoined,
        [&](const CellGrade& regraded, std::size_t count) {
            return MissedNotes(regraded) < MissedNotes(grade) &&
                   (KeepsMatches(grade, regraded) ||
                    AlignmentCost(regraded, count) < AlignmentCost(grade, sung.size()) - 1e-9);
        });
    // A repeat sung re-attacked with a clear break that neither the level's
    // dips nor the note's length gave away is cut there, where that finds the
    // repeat (not a wrong note) and keeps every other match.
    improve([&](std::size_t k) { return CutJoined(track, smoothed, sung, k, frame, true); },
        [&](const CellGrade& regraded, std::size_t) {
            return FindsRepeat(cell, grade, regraded) && MissedNotes(regraded) < MissedNotes(grade) &&
                   KeepsMatches(grade, regraded);
        });
    // A cut in the wrong place: two notes run into each other on one pitch
    // are one, and a long note elsewhere is two, where that fits the written
    // notes clearly better with no note more missed or extra (a choir's
    // flutter cut its last note in two, the halves filling the place of a
    // note sung joined to its neighbour).
    improve(
        [&](std::size_t k) -> std::optional<std::vector<SungNote>> {
            const std::optional<std::vector<SungNote>> rejoined = Rejoined(track, sung, k, frame);
            if (!rejoined) {
                return std::nullopt;
            }
            std::optional<std::vector<SungNote>> best;
            double bestCost = AlignmentCost(grade, sung.size()) - MovedCutGain;
            for (std::size_t j = 0; j < rejoined->size(); ++j) {
                std::optional<std::vector<SungNote>> tried = j != k ? CutJoined(track, smoothed, *rejoined, j, frame)
                                                                    : std::nullopt;
                if (!tried) {
                    continue;
                }
                const CellGrade regraded = GradeSungNotes(*tried, cell, table, keyOffset, anyOctave);
                const double cost = AlignmentCost(regraded, tried->size());
                if (cost < bestCost && MissedNotes(regraded) <= MissedNotes(grade) &&
                    ExtraNotes(regraded, tried->size()) <= ExtraNotes(grade, sung.size())) {
                    best = std::move(tried);
                    bestCost = cost;
                }
            }
            return best;
        },
        [&](const CellGrade& regraded, std::size_t count) {
            return AlignmentCost(regraded, count) < AlignmentCost(grade, sung.size()) - MovedCutGain;
        });
    return grade;
}

}  // namespace vocarine
