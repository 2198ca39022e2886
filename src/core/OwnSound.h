// Telling the program's own sound from the singer's. When the speakers reach
// the microphone, the notes the program plays come back through the input; the
// last note and the tonic are never released and ring on for seconds. The gate
// is told which keys the program sounds and when, on the take's clock, and
// judges every pitch frame: the program's own sound is what stays at or below
// the level its notes reached when they began and have decayed to since; a
// singer is heard as a sound rising clearly above that ringing level. It needs
// no knowledge of the instrument, so it serves the built-in synthesizer and an
// external MIDI port alike.
//
// With the built-in synthesizer an echo canceller takes the program's sound
// out of the input before the pitch is tracked, and tells the gate how much
// it took out: where what is left lies far below what was heard, the input
// was the program's own sound (a singer adds to it, and is left), unless a
// voice on a pitch none of the sounding notes gives rises well above what the
// canceller leaves of them: a singer coming in far softer than the ringing.
// Where what is left lies only somewhat below, a pitch right on a sounding
// note is still that note: the canceller lost its hold on it for a moment.
// Once the synthesizer has put out nothing for longer than the way back, a
// voice rising out of the noise after a moment with no pitch needs no more
// rise, even on a sounding key, than one on a pitch the notes cannot give.
//
// Through an external port the program has only the keys it sounds. The
// input is then also tracked with those keys' harmonics notched out
// (KeyNotches): a singer on another pitch is left there, well clear of a
// ringing note that may be louder than they are, and the gate weighs both
// tracks together.
#pragma once

#include <deque>
#include <optional>
#include <vector>

#include "core/Grading.h"

namespace vocarine {

class OwnSoundGate {
public:
    // The program put out a note-on of `key` at `time` (seconds on the take's clock:
    // the time of the frame that holds the sample the note reached the speakers with).
    void NoteOn(double time, int key);
    // ... and its note-off; a note that is never released rings on.
    void NoteOff(double time, int key);

    // The echo canceller heard `heardDb` over the stretch of input that ends at
    // `time` and left `leftDb` of it (dB of full scale); `nothingPlayed`: the
    // synthesizer had put out nothing for longer than the way back to the
    // input. Told in time order, before the pitch frames of the same stretch.
    void Cancelled(double time, float heardDb, float leftDb, bool nothingPlayed = false);

    // Whether `frame` is the program's own sound. Frames must come in time order.
    bool Own(const PitchFrame& frame);

    // Own() for every frame; the program's own frames become unvoiced (midi 0),
    // so neither the trace nor the grade sees them.
    void Filter(PitchTrack& frames);

    // Filter() for an input also tracked with the sounding keys' harmonics
    // notched out: `notched` holds that track's frames, on the same clock.
    // Where the input alone is the program's, a voiced notched frame that
    // rises above what the notches leave of the program's notes is a
    // singer's, and gives the frame its pitch; where the input rose, but only
    // at the sounding keys' own harmonics and not by much, it was their
    // beating; where it rose and the notched frame holds most of it, the
    // notched frame's pitch is the singer's (the input's own may be a common
    // undertone of the singer and a ringing note). A notched frame louder
    // than the input is the notches ringing on, and counts for nothing. At a
    // sounding key, a notched frame holding only a little of the input is a
    // singer's only once it is louder than what the notches left of the
    // program's notes a moment before: those leftovers swell and fade with
    // a ringing note's tremolo. Where they are faintest the tracker may
    // read them up to a semitone and a half beside the key: there a frame
    // no louder than those leftovers, and more than 12 dB under the input,
    // is the note's. A ringing note's vibrato, coming in late, lifts the
    // leftovers past what they were, right on the key: a notched frame read
    // there for a few frames running, holding less of the input than a
    // singer's voice would, while the input hardly rose and the notched
    // track rose less than a voice lifts it, is the note's too.
    void Filter(PitchTrack& frames, const PitchTrack& notched);

    // Mends a whole take's track, filtered by Filter(frames, notched): a
    // singer whose vibrato swings through a ringing key is lost to the
    // notches for a moment each time, and only the swing's far side is left,
    // which reads the note off the key by more than it was sung. A short gap
    // inside a note near a sounding key is filled with what the input alone
    // heard there, the ringing key and the singer on it as one.
    void FillNotchedGaps(PitchTrack& track) const;

    // Whether a voiced pitch at `time` could be one of the program's sounding
    // notes: its key, an octave or a twelfth or two octaves above it (the
    // tracker may take a partial), or two to five of its periods below it
    // (the tracker may take a multiple of a near-pure tone's period); or the
    // same of the pitch midway between two sounding keys a whole tone apart,
    // which beat together as one tone there.
    bool OwnPitch(double time, double midi) const;

    // Whether the program has sounded at all (until then every frame is the singer's).
    bool Sounded() const { return !notes_.empty(); }

private:
    struct Note {
        int key = 0;
        double on = 0.0;
        std::optional<double> off;
    };
    std::vector<Note> notes_;
    // Frames the notched track could not give to a singer, with the input's
    // own pitch there right at a sounding key: what FillNotchedGaps fills with.
    struct AtKey {
        double time;
        double midi;
    };
    std::vector<AtKey> atKey_;
    // The loudest of the values added over the last while: a deque kept
    // falling, the loudest first, each value dropped once a louder one
    // comes after it or it grows too old.
    class RecentLoudest {
    public:
        void Forget(double before)
        {
            while (!kept_.empty() && kept_.front().time < before) {
                kept_.pop_front();
            }
        }
        void Add(double time, double value)
        {
            while (!kept_.empty() && kept_.back().value <= value) {
                kept_.pop_back();
            }
            kept_.push_back({time, value});
        }
        std::optional<double> Loudest() const
        {
            return kept_.empty() ? std::nullopt : std::optional<double>(kept_.front().value);
        }

    private:
        struct Kept {
            double time;
            double value;
        };
        std::deque<Kept> kept_;
    };
    // The notched track's level at the frames it gave to the program's notes
    // over the last while.
    RecentLoudest leftovers_;
    static bool Sounding(const Note& note, double time);  // still heard at `time`
    bool OnKey(double time, double midi, double reach) const;
    // Within `reach` of a sounding key (not of its partials).
    bool NearKey(double time, double midi, double reach) const;
    int heldOnKeyFor_ = 0;  // notched frames running that read right at a sounding key
    double attackUntil_ = -1.0;  // the latest note is still coming in until then

    // The level of one track of the input, weighed against what the
    // program's notes give it.
    struct Level {
        explicit Level(double fade) : fadeDbPerSecond(fade) {}
        double smoothedEnergy = 0.0;     // smoothed over a few hops
        // The frames' energies over the last LevelSeconds: once a sound
        // stops, its level is gone as soon as its frames are, not smoothed
        // away over a tenth of a second.
        RecentLoudest recent;
        double lastTime = -1.0;
        std::optional<double> ceilingDb; // the level the program's sound reaches now, at most
        double fadeDbPerSecond;          // how fast the ceiling may fall
        // The frames weighed by level: when the running stretch without a
        // pitch began (none while voiced), and whether the running voiced
        // stretch began after long enough without one.
        std::optional<double> unvoicedSince;
        bool voicedAfterQuiet = false;
        // The smoothed level, and how far it lies above the ceiling.
        double Db() const;
        double RiseDb() const;
    };
    Level input_{40.0};  // the program's notes fade no faster
    // What the notches leave of a ringing note is mostly its strike, gone
    // far sooner than the note fades.
    Level notched_{80.0};

    struct Cancelling {
        double time = 0.0;
        float heardDb = 0.0f;
        float leftDb = 0.0f;
        bool nothingPlayed = false;
    };
    std::deque<Cancelling> cancelling_;  // told, not yet weighed against a frame
    double heardEnergy_ = 0.0;           // the canceller's input, smoothed like the level
    double leftEnergy_ = 0.0;            // ... and what it left
    double lastTakenOutDb_ = 0.0;        // how far under the input the last stretch was left
    double cancelledUntil_ = -1.0;       // time of the last stretch weighed
    bool nothingPlayed_ = false;         // the last stretch weighed: nothing played long enough
    // The canceller took the frame's sound out: most of the input, or a good
    // part of it right on a sounding note's pitch.
    bool TakenOut(const PitchFrame& frame);
    bool CancellerAt(double time) const;  // the canceller works on the input at `time`
    bool OwnByLevel(Level& track, const PitchFrame& frame, bool takenOut);
};

}  // namespace vocarine
