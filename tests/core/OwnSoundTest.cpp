// The gate that keeps the program's own notes, heard back through the
// microphone, out of the grade while a singer over them is still heard.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/OwnSound.h"

namespace vocarine {
namespace {

constexpr double Hop = 0.005;

// What reaches the input: the program's note `key` struck at `on`, rising to
// `peakDb` and dying away at `fadeDbPerSecond` over a floor of noise at
// `floorDb`, and a singer at `singerMidi` and `singerDb` from `singerFrom` on.
struct Scene {
    int key = 67;
    double on = 0.5;
    double peakDb = -14.0;
    double fadeDbPerSecond = 12.0;
    double floorDb = -70.0;
    double singerFrom = 99.0;
    double singerUntil = 99.0;
    double singerMidi = 60.0;
    double singerDb = -20.0;
    double beatDb = 1.5;  // the ringing note's level swings this far either way
};

PitchTrack Input(const Scene& s, double seconds)
{
    PitchTrack track;
    for (double t = 0.0; t < seconds; t += Hop) {
        PitchFrame f;
        f.time = t;
        double program = -200.0;
        if (t >= s.on) {
            // Struck: up within 20 ms, then fading; piano strings beat by a few dB.
            const double since = t - s.on;
            program = s.peakDb - s.fadeDbPerSecond * since + s.beatDb * std::sin(2 * M_PI * 1.3 * since) -
                      (since < 0.02 ? 30.0 * (1.0 - since / 0.02) : 0.0);
        }
        const bool singing = t >= s.singerFrom && t < s.singerUntil;
        const double singer = singing ? s.singerDb : -200.0;
        const double power = std::pow(10.0, program / 10.0) + std::pow(10.0, singer / 10.0) +
                             std::pow(10.0, s.floorDb / 10.0);
        f.levelDb = static_cast<float>(10.0 * std::log10(power));
        // The tracker follows the louder sound, when either is loud enough to be heard.
        if (singing && singer >= program) {
            f.midi = s.singerMidi;
        } else if (program > -50.0) {
            f.midi = s.key;
        }
        track.push_back(f);
    }
    return track;
}

// The same input with the ringing key's harmonics notched out: the note
// `notchedDb` quieter, and a singer on another pitch as before (on the key
// itself, as far down as the note).
PitchTrack Notched(const Scene& s, double seconds, double notchedDb = 30.0)
{
    Scene notched = s;
    notched.peakDb -= notchedDb;
    if (std::fabs(s.singerMidi - s.key) < 0.5) {
        notched.singerDb -= notchedDb;
    }
    return Input(notched, seconds);
}

// Seconds of voiced frames that pass the gate, from `from` on.
double HeardSeconds(const PitchTrack& frames, double from)
{
    double heard = 0.0;
    for (const PitchFrame& f : frames) {
        heard += f.time >= from && f.midi > 0.0 ? Hop : 0.0;
    }
    return heard;
}

TEST(OwnSoundGate, TheProgramsRingingNoteIsNeverHeardWhateverItsLevel)
{
    for (const double peak : {-8.0, -14.0, -26.0, -40.0}) {
        SCOPED_TRACE(peak);
        Scene scene;
        scene.peakDb = peak;
        PitchTrack frames = Input(scene, 6.0);
        OwnSoundGate gate;
        gate.NoteOn(scene.on, scene.key);
        gate.Filter(frames);
        EXPECT_EQ(HeardSeconds(frames, 0.0), 0.0);
    }
}

// Seconds heard of the program's `keys`, all struck at once and ringing on at
// the last one's level, swelling and fading by 5 dB, where the tracker reads
// them at `readAt` from a second after the strike.
double HeardWhereReadAt(const std::vector<int>& keys, double readAt)
{
    Scene scene;
    scene.key = keys.back();
    scene.fadeDbPerSecond = 3.0;
    scene.beatDb = 2.5;
    PitchTrack frames = Input(scene, 6.0);
    for (PitchFrame& f : frames) {
        if (f.midi > 0.0 && f.time > scene.on + 1.0) {
            f.midi = readAt;
        }
    }
    OwnSoundGate gate;
    for (const int key : keys) {
        gate.NoteOn(scene.on, key);
    }
    gate.Filter(frames);
    return HeardSeconds(frames, 0.0);
}

TEST(OwnSoundGate, TheRingingNoteReadAtAPeriodOfSeveralOfItsCyclesIsNeverHeard)
{
    // A ringing note near a pure tone dips as deep at two, three, four or five
    // of its periods as at one: the tracker may read it that far below its
    // key, a pitch no partial gives.
    for (const double below : {12.0, 19.02, 24.0, 27.86}) {
        SCOPED_TRACE(below);
        EXPECT_EQ(HeardWhereReadAt({74}, 74 - below + 0.2), 0.0);
    }
}

// Two ringing keys a whole tone apart beat together as one tone midway
// between them: what is left of them may be read there, or at a period of
// three of its cycles, a semitone off either key's. Never a voice.
TEST(OwnSoundGate, TwoRingingKeysAWholeToneApartReadMidwayAreNeverHeard)
{
    for (const double below : {0.0, 19.02}) {
        SCOPED_TRACE(below);
        EXPECT_EQ(HeardWhereReadAt({63, 65}, 64 - below + 0.1), 0.0);
    }
}

// A released note is still heard a second after the program let it go, and
// later still through an external port, whose synthesizer answers late: its
// beating, up and down by 5 dB, is never a voice.
TEST(OwnSoundGate, AReleasedNoteHeardLateIsNeverHeardAsAVoice)
{
    Scene scene;
    scene.fadeDbPerSecond = 2.0;
    scene.beatDb = 2.5;
    const double off = scene.on + 0.5;
    PitchTrack frames = Input(scene, off + 1.15);
    OwnSoundGate gate;
    gate.NoteOn(scene.on, scene.key);
    gate.NoteOff(off, scene.key);
    gate.Filter(frames);
    EXPECT_EQ(HeardSeconds(frames, 0.0), 0.0);
}

TEST(OwnSoundGate, ASingerOverTheTailIsHeardSoonAfterStarting)
{
    const struct {
        const char* what;
        double singerMidi;
        double singerDb;
    } cases[] = {
        {"another pitch, well above the tail", 60.0, -20.0},
        {"the very key the program rings, well above it", 67.0, -20.0},
        {"another pitch, a little above the tail", 62.0, -28.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        scene.singerFrom = 2.0;  // the tail is near -32 dB by then
        scene.singerMidi = c.singerMidi;
        scene.singerDb = c.singerDb;
        PitchTrack frames = Input(scene, 4.0);
        OwnSoundGate gate;
        gate.NoteOn(scene.on, scene.key);
        gate.Filter(frames);
        EXPECT_EQ(HeardSeconds(frames, 0.0), HeardSeconds(frames, scene.singerFrom)) << "tail heard";
        // All but the first 30 ms of the singer's two seconds.
        EXPECT_GE(HeardSeconds(frames, scene.singerFrom), 2.0 - 0.03);
    }
}

TEST(OwnSoundGate, TheRingingNoteIsTheProgramsAgainAsSoonAsALoudSingerStops)
{
    // A singer some 25 dB over the ringing note stops: the note, read on its
    // key again, is not heard as theirs while the singer's level dies out of
    // the smoothing (it once was, for about 0.1 s, and was graded as a note
    // of its own).
    Scene scene;
    scene.key = 63;
    scene.peakDb = -30.0;
    scene.fadeDbPerSecond = 3.0;
    scene.singerFrom = 2.0;
    scene.singerUntil = 2.5;
    scene.singerMidi = 57.9;
    scene.singerDb = -10.0;
    for (const bool notched : {false, true}) {
        SCOPED_TRACE(notched ? "with the notched track" : "the input alone");
        PitchTrack frames = Input(scene, 4.0);
        OwnSoundGate gate;
        gate.NoteOn(scene.on, scene.key);
        if (notched) {
            gate.Filter(frames, Notched(scene, 4.0, 10.0));
        } else {
            gate.Filter(frames);
        }
        EXPECT_GE(HeardSeconds(frames, scene.singerFrom), 0.5 - 0.03) << "singer lost";
        EXPECT_LE(HeardSeconds(frames, scene.singerUntil), 0.025) << "the note heard after the singer";
    }
}

TEST(OwnSoundGate, BeforeTheProgramSoundsEverythingIsTheSingers)
{
    Scene scene;
    scene.singerFrom = 0.0;
    scene.singerDb = -24.0;
    scene.on = 3.0;
    PitchTrack frames = Input(scene, 2.0);
    OwnSoundGate gate;
    EXPECT_FALSE(gate.Sounded());
    gate.Filter(frames);
    EXPECT_NEAR(HeardSeconds(frames, 0.0), 2.0, Hop);

    // A frame without a level (a track made by hand) is never taken for the program's.
    OwnSoundGate told;
    told.NoteOn(0.0, 60);
    EXPECT_TRUE(told.Sounded());
    EXPECT_FALSE(told.Own({0.5, 60.0}));
}

double AddDb(double a, double b)
{
    return 10.0 * std::log10(std::pow(10.0, a / 10.0) + std::pow(10.0, b / 10.0));
}

// What the canceller heard and left of one stretch, the pitch the tracker
// read in what it left (0: none), and whether the synthesizer had put out
// nothing for longer than the way back.
struct Cancelled {
    double heardDb;
    double leftDb;
    double midi;
    bool nothingPlayed = false;
};

// Feeds the gate, told of `key` struck at 0.5 s, the canceller's word and the
// tracker's frame for every hop up to `end`; returns the frames it let pass.
template <typename Scene>
PitchTrack ThroughTheCanceller(int key, double end, Scene scene)
{
    OwnSoundGate gate;
    gate.NoteOn(0.5, key);
    PitchTrack frames;
    for (double t = 0.0; t < end; t += Hop) {
        const Cancelled c = scene(t);
        gate.Cancelled(t, static_cast<float>(c.heardDb), static_cast<float>(c.leftDb), c.nothingPlayed);
        PitchFrame f;
        f.time = t;
        f.levelDb = static_cast<float>(c.leftDb);
        f.midi = c.midi;
        frames.push_back(f);
    }
    gate.Filter(frames);
    return frames;
}

// With the built-in synthesizer an echo canceller takes the program's sound
// out first and tells the gate how much it took. What it leaves of the ringing
// note wanders as its filter adapts, up by 15 dB for a while here on the key,
// and by 8 dB on a stray pitch; and where the ringing note dips (its beating),
// the filter loses its hold for a moment and leaves it only 7 dB down: never
// heard. A singer whom the canceller leaves whole is heard from the start: as
// loud as the ringing note at the microphone, right on its pitch or 10 cents
// off it; a little under it, 10 cents off; or on another pitch and 18 dB
// under it (coming in softly). When a loud singer stops and the filter,
// shaken by them, still leaves the ringing note only 8 dB down, the singer's
// memory must not hold the gate open.
TEST(OwnSoundGate, WhatTheCancellerTakesOutIsTheProgramsAndWhatItLeavesASingers)
{
    constexpr int Key = 60;
    constexpr double SingerFrom = 3.0;
    constexpr double End = 4.5;
    const struct {
        const char* what;
        double singerDb;  // at the microphone; none: -200
        double singerMidi;
        double singerUntil;
    } cases[] = {
        {"the tail alone", -200.0, 0.0, End},
        {"a singer right on the key, as loud as the tail", -20.0, Key, End},
        {"a singer 10 cents off the key, as loud as the tail", -20.0, Key + 0.1, End},
        {"a singer 10 cents off the key, 5 dB under the tail", -25.0, Key + 0.1, End},
        {"a singer on another pitch, 18 dB under the tail", -38.0, Key + 2.0, End},
        {"a singer on the key, 10 dB over the tail, who stops", -10.0, Key + 0.1, 3.6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool singer = c.singerDb > -100.0;
        const PitchTrack frames = ThroughTheCanceller(Key, End, [&](double t) {
            const bool program = t >= 0.5;
            const bool singing = singer && t >= SingerFrom && t < c.singerUntil;
            const bool stray = t >= 1.2 && t < 1.4;
            const bool dip = t >= 2.5 && t < 2.7;
            // Before the canceller has learned the note, it leaves most of it.
            const double leftDb = !program                  ? -70.0
                                  : t < 0.7                 ? -22.0
                                  : (t >= 2.0 && t < 2.3)   ? -45.0
                                  : stray                   ? -52.0
                                  : dip                     ? -33.0
                                  : t >= c.singerUntil      ? -28.0
                                                            : -60.0;
            const double heardDb = !program ? -70.0 : dip ? -26.0 : -20.0;
            return Cancelled{singing ? AddDb(heardDb, c.singerDb) : heardDb,
                             singing ? AddDb(leftDb, c.singerDb) : leftDb,
                             singing ? c.singerMidi : stray ? Key - 5.0 : (leftDb > -55.0 ? Key : 0.0)};
        });
        EXPECT_EQ(HeardSeconds(frames, 0.0), HeardSeconds(frames, SingerFrom)) << "the program's sound heard";
        if (singer) {
            EXPECT_GE(HeardSeconds(frames, SingerFrom) - HeardSeconds(frames, c.singerUntil),
                      c.singerUntil - SingerFrom - 0.03);
            EXPECT_LE(HeardSeconds(frames, c.singerUntil), 0.04) << "the program's sound heard after the singer";
        }
    }
}

// A choir's slow attack, coming in 20 dB under the ringing note: the
// canceller leaves the singer and takes out the note, and for a long while
// still takes out more than a singer would let it. The singer, read at their
// own pitch once louder than what it leaves of the note, must not lift the
// level they are to rise over; what it leaves of the note itself, rising as
// it loses its hold, still does.
TEST(OwnSoundGate, ASingerComingInUnderTheRingingNoteDoesNotLiftTheCeiling)
{
    constexpr int Key = 60;
    constexpr double From = 3.0;
    constexpr double End = 4.2;
    constexpr double RingDb = -20.0;
    for (const bool singer : {true, false}) {
        SCOPED_TRACE(singer ? "a singer a minor third up rising to 8 dB under the note"
                            : "the canceller losing its hold on the note as slowly");
        // From 50 dB down to 28 dB down over 0.6 s, then held.
        auto rising = [&](double t) { return t < From ? -200.0 : -50.0 + 22.0 * std::min(1.0, (t - From) / 0.6); };
        const PitchTrack frames = ThroughTheCanceller(Key, End, [&](double t) {
            if (t < 0.5) {
                return Cancelled{-70.0, -70.0, 0.0};
            }
            const double leftDb = t < 0.8 ? -22.0 : -40.0;  // learned within 0.3 s
            if (!singer) {
                const double left = std::max(leftDb, rising(t));
                return Cancelled{RingDb, left, static_cast<double>(Key)};
            }
            const double voice = rising(t);
            // The tracker reads the louder of the two, and nothing while they are close.
            const double midi = voice > leftDb + 3.0 ? Key + 3.0 : voice < leftDb - 3.0 ? Key : 0.0;
            return Cancelled{AddDb(RingDb, voice), AddDb(leftDb, voice), midi};
        });
        if (singer) {
            // Over what is left of the note from -30.4 dB on (t = 3.53 s).
            EXPECT_GE(HeardSeconds(frames, From), End - 3.53 - 0.03);
            EXPECT_EQ(HeardSeconds(frames, 0.0), HeardSeconds(frames, From));
        } else {
            EXPECT_EQ(HeardSeconds(frames, 0.0), 0.0);
        }
    }
}

// What the canceller leaves of a faint ringing note can rise fast while the
// tracker still reads nothing in it (too quiet for a pitch), as the canceller
// loses its hold; once the note is read, at its octave, and the canceller
// takes out little of it any more, it is no louder than it rose to: the note.
TEST(OwnSoundGate, LeftoversRisingTooQuietToReadLiftTheCeiling)
{
    constexpr int Key = 58;
    constexpr double From = 3.0;
    constexpr double End = 3.8;
    const PitchTrack frames = ThroughTheCanceller(Key, End, [&](double t) {
        if (t < 0.5) {
            return Cancelled{-70.0, -70.0, 0.0};
        }
        // Learned within 0.3 s; from `From`, what it leaves rises 13 dB in 0.15 s.
        const double left = t < 0.8 ? -40.0 : t < From ? -63.0 : -63.0 + 13.0 * std::min(1.0, (t - From) / 0.15);
        const double heard = t < From + 0.15 ? -45.0 : -47.0;
        return Cancelled{heard, left, left >= QuietestVoicedDb ? Key + 12.0 : 0.0};
    });
    EXPECT_EQ(HeardSeconds(frames, 0.0), 0.0);
}

// Once the ringing note has died away, and the synthesizer has put out
// nothing for longer than the way back, a singer rising out of the noise
// after a moment with no pitch is heard as soon as a voice on another pitch
// would be, even right beside the ringing key. The note itself, while the
// canceller has lost its hold on it and takes out nothing, is not, even
// where its beating hides its pitch for a moment before it swells.
TEST(OwnSoundGate, AVoiceRisingOutOfTheNoiseOnceTheNoteDiedAwayIsHeardAtOnce)
{
    constexpr int Key = 60;
    constexpr double From = 5.0;
    constexpr double End = 5.6;
    constexpr double FloorDb = -60.0;
    {
        SCOPED_TRACE("a singer 10 cents over the faded key, from 75 dB down to 45 dB down in 0.4 s");
        const PitchTrack frames = ThroughTheCanceller(Key, End, [&](double t) {
            if (t < 0.5) {
                return Cancelled{FloorDb, FloorDb, 0.0};
            }
            // Gone into the noise by 4 s, and put out no more from 4 s on.
            const double ring = t < 4.0 ? -20.0 - 12.0 * (t - 0.5) : -200.0;
            const bool nothingPlayed = t >= 4.0 + 0.3;
            const double heard = AddDb(ring, FloorDb);
            const double left = nothingPlayed ? heard : AddDb(ring - 15.0, FloorDb);
            if (t < From) {
                return Cancelled{heard, left, ring - 15.0 > FloorDb + 3.0 ? Key : 0.0, nothingPlayed};
            }
            const double voice = -75.0 + 30.0 * std::min(1.0, (t - From) / 0.4);
            // Voiced from -63 dB on (5.16 s).
            return Cancelled{AddDb(heard, voice), AddDb(left, voice), voice > FloorDb - 3.0 ? Key + 0.1 : 0.0,
                             nothingPlayed};
        });
        EXPECT_EQ(HeardSeconds(frames, 0.0), HeardSeconds(frames, From)) << "the ringing note heard";
        // 3 dB over the noise at 5.2 s; 6 dB over it, a rise the note itself could make, at 5.26 s.
        EXPECT_GE(HeardSeconds(frames, From), End - 5.2 - 0.015);
    }
    {
        SCOPED_TRACE("the ringing note, which the canceller no longer takes out, unread for 0.15 s, then 4.5 dB louder");
        const PitchTrack frames = ThroughTheCanceller(Key, End, [&](double t) {
            if (t < 0.5) {
                return Cancelled{FloorDb, FloorDb, 0.0};
            }
            const double ring = -35.0 + (t >= From ? 4.5 * std::min(1.0, (t - From) / 0.1) : 0.0);
            const bool unread = t >= From - 0.15 && t < From;
            return Cancelled{ring + 0.5, ring, unread ? 0.0 : Key};
        });
        EXPECT_EQ(HeardSeconds(frames, 0.0), 0.0);
    }
}

// Through an external port the input is also tracked with the ringing key's
// harmonics notched out. A singer on another pitch under the ringing note,
// which the input alone cannot tell apart from it, is heard there at once;
// a long note's beating, up and down by 4 dB, is never heard, nor is it when
// the note is faint, near the microphone's noise, and the notches leave only
// that noise; and with no sound coming back (headphones) a singer on the very
// key is heard on the input, though the notches take them out.
TEST(OwnSoundGate, TheNotchedTrackHearsASingerUnderTheRingingNoteAndNotItsBeating)
{
    const struct {
        const char* what;
        double peakDb;
        double fadeDbPerSecond;
        double beatDb;
        double singerMidi;
        double singerDb;  // none: -200
        double heardAtLeast;  // seconds of the singer's two
        double floorDb = -70.0;
    } cases[] = {
        {"a singer 8 dB under the ringing note", -14.0, 12.0, 1.5, 62.0, -34.0, 2.0 - 0.03},
        {"a long ringing note beating by 4 dB", -14.0, 3.0, 4.0, 62.0, -200.0, 0.0},
        {"a faint ringing note beating by 4 dB, 12 dB over the noise", -44.0, 1.0, 4.0, 62.0, -200.0, 0.0, -56.0},
        {"no sound back, a singer on the key", -200.0, 12.0, 1.5, 67.0, -30.0, 2.0 - 0.03},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        scene.peakDb = c.peakDb;
        scene.fadeDbPerSecond = c.fadeDbPerSecond;
        scene.beatDb = c.beatDb;
        scene.floorDb = c.floorDb;
        scene.singerFrom = 1.5;
        scene.singerMidi = c.singerMidi;
        scene.singerDb = c.singerDb;
        PitchTrack frames = Input(scene, 3.5);
        const PitchTrack notched = Notched(scene, 3.5);
        PitchTrack alone = frames;
        OwnSoundGate gate;
        gate.NoteOn(scene.on, scene.key);
        gate.Filter(frames, notched);
        EXPECT_EQ(HeardSeconds(frames, 0.0), HeardSeconds(frames, scene.singerFrom)) << "the ringing note heard";
        EXPECT_GE(HeardSeconds(frames, scene.singerFrom), c.heardAtLeast);
        for (const PitchFrame& f : frames) {
            if (f.midi > 0.0) {
                EXPECT_EQ(f.midi, c.singerMidi) << f.time;
            }
        }
        // The input alone does worse: the singer under the note is missed,
        // or the beating is heard.
        OwnSoundGate inputAlone;
        inputAlone.NoteOn(scene.on, scene.key);
        inputAlone.Filter(alone);
        if (c.singerDb > -200.0 && c.peakDb > -200.0) {
            EXPECT_LT(HeardSeconds(alone, scene.singerFrom), 1.0);
        } else if (c.singerDb == -200.0) {
            EXPECT_GT(HeardSeconds(alone, 0.0), 0.0);
        }
    }
}

// A singer well above the ringing note, a fourth higher, is heard on the
// input together with it, and the tracker may read the two as one note an
// octave under the singer; the notched track holds nearly all of the input
// and has the singer's own pitch. When the singer stops, the notches ring on
// at the key for a moment, louder than what is left of the input: that is no
// singer.
TEST(OwnSoundGate, TheNotchedTrackGivesTheSingersPitchAndNotTheNotchesRingingOn)
{
    Scene scene;
    scene.key = 58;
    scene.singerFrom = 99.0;
    PitchTrack frames = Input(scene, 3.0);
    PitchTrack notched = Notched(scene, 3.0);
    ASSERT_EQ(frames.size(), notched.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const double t = frames[i].time;
        const double ringing = frames[i].levelDb;
        if (t >= 1.5 && t < 2.5) {
            // The singer on 63, 12 dB over the ringing note: every other
            // frame of the input is read as their common undertone.
            const double singerDb = -14.0;
            frames[i].levelDb = static_cast<float>(
                10.0 * std::log10(std::pow(10.0, ringing / 10.0) + std::pow(10.0, singerDb / 10.0)));
            frames[i].midi = i % 2 == 0 ? 51.0 : 63.0;
            notched[i].levelDb = static_cast<float>(singerDb - 0.2);
            notched[i].midi = 63.0;
        } else if (t >= 2.5 && t < 2.65) {
            // The singer gone: the notches ring on at the key, over the input.
            notched[i].levelDb = static_cast<float>(ringing + 8.0);
            notched[i].midi = 58.1;
        }
    }
    OwnSoundGate gate;
    gate.NoteOn(scene.on, scene.key);
    gate.Filter(frames, notched);
    double heard = 0.0;
    for (const PitchFrame& f : frames) {
        if (f.time >= 1.5 && f.time < 2.5) {
            EXPECT_EQ(f.midi, 63.0) << f.time;
            heard += f.midi > 0.0 ? Hop : 0.0;
        } else if (f.time >= 2.5 + 0.03) {
            // (The input's level, smoothed, falls within 30 ms.)
            EXPECT_EQ(f.midi, 0.0) << f.time;
        }
    }
    EXPECT_GE(heard, 1.0 - 0.03);
}

// A ringing note whose level trembles (a vibraphone's motor, two strings
// beating) as it fades: the input swells by 1.5 dB three times a second, but
// the sidebands the tremolo puts beside each partial slip past the notches,
// and what the notches leave swells by 8.5 dB, to within 11 dB of the input
// at each crest. Where they are fainter still, the tracker may read them
// beside the key, a semitone or so off. A singer holding the key, whose
// voice the notches take 9 dB off, is heard; so is a singer a semitone under
// it, coming in 8 dB under the note.
TEST(OwnSoundGate, TheRingingNotesTrembleThroughTheNotchesIsNeverAVoice)
{
    const struct {
        const char* what;
        double leftoversDb;      // what the notches leave, against the input, between crest and trough
        double leftoversOffKey;  // semitones the leftovers read from the key
        double singerFrom;       // for a second
        double singerOffKey;     // semitones
    } cases[] = {
        {"the ringing note alone", -14.5, 0.02, 99.0, 0.0},
        {"the ringing note alone, read beside its key", -17.0, -1.2, 99.0, 0.0},
        {"a singer on the key", -14.5, 0.02, 2.0, 0.1},
        {"a soft singer a semitone under the key, a little flat", -17.0, -1.2, 2.0, -1.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        scene.key = 51;
        scene.beatDb = 0.0;
        PitchTrack frames = Input(scene, 3.5);
        PitchTrack notched = Notched(scene, 3.5);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const double t = frames[i].time;
            if (t < scene.on) {
                continue;
            }
            const double swell = std::sin(2 * M_PI * 3.3 * t);
            frames[i].levelDb += static_cast<float>(0.75 * swell);
            notched[i].levelDb = static_cast<float>(frames[i].levelDb + c.leftoversDb + 3.5 * swell);
            // The leftovers' pitch wanders by a third of a semitone from frame to frame.
            notched[i].midi = scene.key + c.leftoversOffKey + 0.3 * std::sin(2 * M_PI * 47.0 * t);
            if (t >= c.singerFrom && t < c.singerFrom + 1.0) {
                // The notches take 9 dB off a voice on the key, and nothing
                // off one a semitone away.
                const bool onKey = std::fabs(c.singerOffKey) < 0.5;
                const double singerDb = onKey ? -20.0 : -40.0;
                frames[i].levelDb = static_cast<float>(
                    10.0 * std::log10(std::pow(10.0, frames[i].levelDb / 10.0) + std::pow(10.0, singerDb / 10.0)));
                notched[i].levelDb = static_cast<float>(onKey ? singerDb - 9.0 : singerDb);
                notched[i].midi = scene.key + c.singerOffKey + 0.3 * std::sin(2 * M_PI * 5.5 * t);
            }
        }
        OwnSoundGate gate;
        gate.NoteOn(scene.on, scene.key);
        gate.Filter(frames, notched);
        EXPECT_EQ(HeardSeconds(frames, 0.0), HeardSeconds(frames, c.singerFrom)) << "the tremolo heard";
        if (c.singerFrom < 99.0) {
            EXPECT_GE(HeardSeconds(frames, c.singerFrom), 1.0 - 0.05);
        }
    }
}

// A ringing note swelling slowly by 12 dB, right at its key, while the
// notches leave nothing of it: no singer was ever that exactly on the key.
// A singer who swells as much there, and whose voice the notches leave a
// little of, is heard.
TEST(OwnSoundGate, ARingingNoteSwellingWhereTheNotchesLeaveNothingIsNeverAVoice)
{
    const struct {
        const char* what;
        double notchedShareDb;  // what the notches leave, against the input
        bool voiced;            // whether the notched track has a pitch
        bool heard;
    } cases[] = {
        {"the ringing note alone", -30.0, false, false},
        {"a singer on the key", -20.0, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        scene.key = 75;
        scene.peakDb = -30.0;
        scene.fadeDbPerSecond = 2.0;
        scene.beatDb = 0.0;
        PitchTrack frames = Input(scene, 4.0);
        PitchTrack notched = Notched(scene, 4.0);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const double t = frames[i].time;
            if (t >= 2.0 && t < 3.0) {
                // Up by 13 dB over 0.4 s (12 dB over the fading note), held, and back.
                const double swell = 13.0 * std::min({1.0, (t - 2.0) / 0.4, (3.0 - t) / 0.2});
                frames[i].levelDb += static_cast<float>(swell);
                notched[i].levelDb = static_cast<float>(frames[i].levelDb + c.notchedShareDb);
                notched[i].midi = c.voiced ? scene.key + 0.05 : 0.0;
            }
        }
        OwnSoundGate gate;
        gate.NoteOn(scene.on, scene.key);
        gate.Filter(frames, notched);
        gate.FillNotchedGaps(frames);
        if (c.heard) {
            EXPECT_GE(HeardSeconds(frames, 2.0), 0.3);
        } else {
            EXPECT_EQ(HeardSeconds(frames, 0.0), 0.0);
        }
    }
}

// A ringing note whose vibrato comes in late moves its partials out of the
// notches, as a singer's does: what the notches leave of it swells by 9 dB
// within a tenth of a second, louder than it was over the moments before,
// held right on the key, while the input rises by a decibel. A singer held
// as steadily on the key, a little softer than the ringing note, is heard:
// their voice lifts the notched track much further over what was left of
// the note.
TEST(OwnSoundGate, ARingingNotesLateVibratoThroughTheNotchesIsNeverAVoice)
{
    const struct {
        const char* what;
        bool singer;  // from 2 s on, for a second; else the swell, for 0.3 s
    } cases[] = {
        {"the ringing note alone", false},
        {"a singer held on the key", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        scene.key = 63;
        scene.beatDb = 0.0;
        PitchTrack frames = Input(scene, 3.5);
        PitchTrack notched = Notched(scene, 3.5, 20.0);  // the leftovers, 20 dB under the input
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const double t = frames[i].time;
            if (t < 2.0 || t >= (c.singer ? 3.0 : 2.3)) {
                continue;
            }
            if (c.singer) {
                // At -33 dB, the note at -32 dB and fading; the notches take 3 dB off.
                frames[i].levelDb = static_cast<float>(
                    10.0 * std::log10(std::pow(10.0, frames[i].levelDb / 10.0) + std::pow(10.0, -33.0 / 10.0)));
                notched[i].levelDb = -36.0f;
            } else {
                frames[i].levelDb += 1.0f;
                notched[i].levelDb = frames[i].levelDb - 11.0f;
            }
            notched[i].midi = scene.key + 0.03 * std::sin(2 * M_PI * 31.0 * t);
        }
        OwnSoundGate gate;
        gate.NoteOn(scene.on, scene.key);
        gate.Filter(frames, notched);
        if (c.singer) {
            EXPECT_GE(HeardSeconds(frames, 2.0), 1.0 - 0.02);
        } else {
            // Only the swell's first frames, before it has held on the key,
            // may pass: far shorter than a note.
            EXPECT_LE(HeardSeconds(frames, 0.0), 3 * Hop + 1e-9);
        }
    }
}

// A singer 15 cents above the ringing key, with a vibrato of 30 cents either
// way, 8 dB under the note: each time the vibrato swings through the key the
// notches take the singer out, and what is left reads the note sharper than
// it was sung. Filled from the input alone (which hears the key and the
// singer on it as one), the note reads in tune, as it was sung; a pause in
// the singing, and the ringing note after it, stay unheard, even where what
// the notches leave of the ringing note passes for a singer now and then.
TEST(OwnSoundGate, ASingersSwingThroughTheRingingKeysNotchesIsFilledFromTheInput)
{
    Scene scene;
    scene.peakDb = -14.0;
    scene.fadeDbPerSecond = 3.0;
    scene.beatDb = 0.0;
    const PitchTrack ringing = Input(scene, 2.5);
    PitchTrack frames = ringing;
    PitchTrack notched = Notched(scene, 2.5);
    auto singing = [](double t) { return t >= 1.0 && t < 2.0 && !(t >= 1.4 && t < 1.7); };
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const double t = frames[i].time;
        if ((t >= 2.2 && t < 2.212) || (t >= 2.29 && t < 2.295)) {
            // What the notches leave of the ringing note alone, now and then
            // heard as a singer for a frame or three.
            notched[i].levelDb = static_cast<float>(ringing[i].levelDb - 11.0);
            notched[i].midi = 67.05;
        }
        if (!singing(t)) {
            continue;
        }
        const double singerDb = ringing[i].levelDb - 8.0;
        const double pitch = 67.15 + 0.30 * std::sin(2 * M_PI * 5.5 * t);
        frames[i].levelDb = static_cast<float>(ringing[i].levelDb + 0.6);
        frames[i].midi = 67.02;
        if (std::fabs(pitch - 67.0) > 0.12) {
            notched[i].levelDb = static_cast<float>(singerDb - 0.5);
            notched[i].midi = pitch;
        }
    }
    OwnSoundGate gate;
    gate.NoteOn(scene.on, scene.key);
    gate.Filter(frames, notched);
    auto median = [](const PitchTrack& track) {  // of the singer's note
        std::vector<double> heard;
        for (const PitchFrame& f : track) {
            if (f.midi > 0.0 && f.time < 2.0) {
                heard.push_back(f.midi);
            }
        }
        std::sort(heard.begin(), heard.end());
        return heard.empty() ? 0.0 : heard[heard.size() / 2];
    };
    // 25 cents off the key is no longer in tune.
    EXPECT_GT(median(frames), 67.25) << "the notches push the note off the key";
    gate.FillNotchedGaps(frames);
    EXPECT_GT(median(frames), 67.0);
    EXPECT_LT(median(frames), 67.25);
    for (const PitchFrame& f : frames) {
        if (singing(f.time) && singing(f.time - 0.05) && singing(f.time + 0.05)) {
            EXPECT_GT(f.midi, 0.0) << f.time;
        } else if ((!singing(f.time) && f.time > 1.0 + 0.05 && f.time < 2.2) || (f.time >= 2.215 && f.time < 2.285)) {
            EXPECT_EQ(f.midi, 0.0) << f.time;
        }
    }
}

}  // namespace
}  // namespace vocarine
