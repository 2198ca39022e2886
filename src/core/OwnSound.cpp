#include "core/OwnSound.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace vocarine {

namespace {

// A note comes in over this long after its note-on (the way through the
// output, the air and the input, and the instrument's attack): whatever
// level the input reaches then is the program's.
constexpr double AttackSeconds = 0.3;
// The input's level is smoothed over about this long (a hop can be shorter
// than a period of a low voice), and is never above the loudest frame over
// as long: a loud singer who stops is gone from it at once, and the ringing
// note read on its key again after them is the program's, not a note of theirs.
constexpr double LevelSeconds = 0.02;
// A sound this far above the program's ringing notes is someone else's.
constexpr double RiseDb = 6.0;
// A voiced pitch that none of the sounding notes can give is a singer's as
// soon as it is about as loud as they are (the tracker follows the louder sound).
constexpr double OtherPitchRiseDb = 3.0;
// A released note still sounds this long after the program lets it go: a
// second of its release, heard up to 0.15 s late (an external port's
// synthesizer answers late, and the sound takes its way to the microphone).
constexpr double ReleaseSeconds = 1.15;
// A frame within this of a sounding key (or its octave, ...) may be that key.
constexpr double KeyReachSemitones = 0.75;
// Where the echo canceller left this far less than it heard, the input was the
// program's own sound: a singer adds to it and is left, so a singer is taken
// for it only when this far below the program's sound at the microphone.
constexpr double TakenOutDb = 10.0;
// Where it left only this far or a little further under what it heard, its
// filter may have lost its hold for a moment (as a ringing note dips in its
// beating) and left part of the note: a frame right on a sounding note's
// pitch, within this of its key or a partial, is then that note. A singer
// that close to a ringing key is heard once they are most of what the
// canceller leaves; one further off is weighed by their level.
constexpr double PartlyTakenOutDb = 5.0;
constexpr double ExactSemitones = 0.06;
// The canceller's word holds for a frame this close after it.
constexpr double CancellingReachSeconds = 0.05;
// Where the canceller took most of the input out, a voice on a pitch none of
// the sounding notes can give that rises this far above what it leaves of
// them is a singer coming in, still far below the program's sound.
constexpr double OverLeftoversDb = 10.0;
// A notched frame is paired with the input's frame this close to it.
constexpr double PairedWithinSeconds = 0.0025;
// What the notches leave of a ringing note lies at least this far below the
// input; a notched frame at one of the sounding keys' pitches is a singer's
// only when it holds more of the input than that.
constexpr double NotchedShareDb = 12.0;
// The beating of a ringing note: the input rose, by less than this over the
// program's notes, while the notches left almost nothing of it.
constexpr double BeatingRiseDb = 10.0;
constexpr double BeatingShareDb = 15.0;
// Where the notches leave nothing of the input, even a slow swell past that,
// up to this far over the program's notes, is a ringing note's own: no
// singer keeps every partial that exactly on a key (a voice's wobble moves
// them out of the notches).
constexpr double NothingLeftShareDb = 25.0;
constexpr double NothingLeftRiseDb = 16.0;
// The notches ring on at the keys' harmonics when the input falls away: a
// notched frame louder than the input by more than this holds nothing else.
constexpr double PhantomDb = 3.0;
// A notched frame that holds this much of the input is mostly the singer.
constexpr double SingerShareDb = 6.0;
// What the notches leave of a ringing note can swell and fade with its
// tremolo far more than the note does (the sidebands beside each partial
// slip past the notches), and the notched ceiling sinks into every trough:
// a notched frame at a sounding key that holds less of the input than
// SingerShareDb is a singer's only when it is louder than the note's
// leftovers were at any moment over about a tremolo's period before it.
constexpr double TremoloSeconds = 0.4;
// Where those leftovers are faintest, the tracker may read them beside the
// key rather than on it, up to this far off (it hears the notches' skirts):
// there too, a notched frame holding less of the input than NotchedShareDb,
// and no louder than the leftovers were, is the note's.
constexpr double BesideKeySemitones = 1.5;
// A ringing note's vibrato may come in late, a second or more after the
// strike, and move its partials out of the notches as a singer's does: what
// they leave of it then swells past anything over the tremolo's period
// before, right on the key. Such a frame holds less of the input than a
// singer's voice (SingerShareDb), and differs from a singer on the key in
// three ways more: the notched track reads the key within this for this
// many frames running (no voice is held that exactly, but a voice from a
// synthesizer may be, so that alone says little), the input rises by less
// than this over the ringing note, and the notched track by less than this
// over where the leftovers had sunk (a voice, even one the notches take much
// of, lifts it further).
constexpr double HeldOnKeySemitones = 0.1;
constexpr int HeldOnKeyFrames = 4;
constexpr double HeldInputRiseDb = 3.0;
constexpr double HeldSwellDb = 12.0;
// A ringing note fades until the synthesizer puts out nothing more, and
// nothing of it reaches the input once that has lasted longer than the way
// back: the canceller then passes the input as it came. A voiced stretch that
// begins there after at least this long with no pitch heard is a singer
// rising out of the noise: even on a sounding key it needs only the rise of
// a pitch the program's notes cannot give. (Where the canceller has merely
// lost its hold on a note, and takes out nothing, the note goes on and is
// read on its key; a pause in that reading, as it beats, is no sign of a
// singer.)
constexpr double QuietBeforeSeconds = 0.1;
// A gap in a note near a sounding key this short (from the voiced frame
// before it to the one after), between stretches of the singer at least this
// long, is a vibrato's swing through the key's notches (what a ringing note
// leaves through them is heard in scattered frames, never bridged); the input
// alone fills it where it reads this close to the key.
constexpr double NotchedGapSeconds = 0.1;
constexpr double NotchedGapSidesSeconds = 0.015;
constexpr double AtKeySemitones = 0.3;

}  // namespace

void OwnSoundGate::NoteOn(double time, int key)
{
    notes_.push_back({key, time, std::nullopt});
    attackUntil_ = std::max(attackUntil_, time + AttackSeconds);
}

void OwnSoundGate::NoteOff(double time, int key)
{
    for (Note& note : notes_) {
        if (note.key == key && !note.off && note.on <= time) {
            note.off = time;
        }
    }
}

void OwnSoundGate::Cancelled(double time, float heardDb, float leftDb, bool nothingPlayed)
{
    cancelling_.push_back({time, heardDb, leftDb, nothingPlayed});
}

bool OwnSoundGate::TakenOut(const PitchFrame& frame)
{
    while (!cancelling_.empty() && cancelling_.front().time <= frame.time + 1e-9) {
        const Cancelling c = cancelling_.front();
        cancelling_.pop_front();
        const double step = cancelledUntil_ >= 0.0 ? std::max(0.0, c.time - cancelledUntil_) : 0.0;
        const double keep = step > 0.0 ? std::exp(-step / LevelSeconds) : 0.0;
        heardEnergy_ = keep * heardEnergy_ + (1.0 - keep) * std::pow(10.0, c.heardDb / 10.0);
        leftEnergy_ = keep * leftEnergy_ + (1.0 - keep) * std::pow(10.0, c.leftDb / 10.0);
        cancelledUntil_ = c.time;
        lastTakenOutDb_ = c.heardDb - c.leftDb;
        nothingPlayed_ = c.nothingPlayed;
    }
    if (!CancellerAt(frame.time)) {
        return false;
    }
    const double takenOutDb = 10.0 * std::log10((heardEnergy_ + 1e-12) / (leftEnergy_ + 1e-12));
    if (takenOutDb > TakenOutDb) {
        return true;
    }
    // Smoothed, a loud singer who just stopped still fills both levels for a
    // while: for a pitch right on a ringing note, what the latest stretch
    // says counts too. (For the rest it would count too much: a soft singer's
    // level swings from stretch to stretch with their voice.)
    return frame.midi > 0.0 && std::max(takenOutDb, lastTakenOutDb_) > PartlyTakenOutDb &&
           OnKey(frame.time, frame.midi, ExactSemitones);
}

bool OwnSoundGate::CancellerAt(double time) const
{
    return cancelledUntil_ >= 0.0 && time - cancelledUntil_ <= CancellingReachSeconds;
}

bool OwnSoundGate::Own(const PitchFrame& frame)
{
    return OwnByLevel(input_, frame, TakenOut(frame));
}

double OwnSoundGate::Level::Db() const
{
    return 10.0 * std::log10(std::min(smoothedEnergy, recent.Loudest().value_or(smoothedEnergy)) + 1e-12);
}

double OwnSoundGate::Level::RiseDb() const
{
    return ceilingDb ? Db() - *ceilingDb : 0.0;
}

bool OwnSoundGate::OwnByLevel(Level& track, const PitchFrame& frame, bool takenOut)
{
    const double hop = track.lastTime >= 0.0 ? std::max(0.0, frame.time - track.lastTime) : 0.0;
    track.lastTime = frame.time;
    const double energy = std::pow(10.0, frame.levelDb / 10.0);
    const double keep = hop > 0.0 ? std::exp(-hop / LevelSeconds) : 0.0;
    track.smoothedEnergy = keep * track.smoothedEnergy + (1.0 - keep) * energy;
    track.recent.Forget(frame.time - LevelSeconds);
    track.recent.Add(frame.time, energy);
    if (frame.levelDb >= 0.0f) {
        return false;  // no level known: nothing to compare
    }
    const double level = track.Db();
    if (takenOut) {
        // A singer coming in on another pitch, heard over the leftovers.
        if (track.ceilingDb && frame.midi > 0.0 && frame.time >= attackUntil_ &&
            level > *track.ceilingDb + OverLeftoversDb && !OwnPitch(frame.time, frame.midi)) {
            return false;
        }
        // What the canceller leaves of the program's sound is what rings now:
        // it falls as the canceller learns, far faster than a note fades, and
        // the ceiling falls with it; it rises no faster than a note fades, and
        // only on the program's own pitch: a singer coming in under the
        // ringing note is left by the canceller and read at their own pitch,
        // or at none while the two are mixed, and must not lift the ceiling
        // they are to rise over. (Held at the fade rate downwards too, the
        // ceiling stays above leftovers that a singer's double talk stirs up
        // less well, and a singer over a steady note is misheard.) A frame
        // too quiet for the tracker to read sets it, however fast it rose:
        // no voice there is heard yet, and what the canceller leaves of a
        // faint note, rising unread as it loses its hold, would otherwise
        // leave the ceiling far under the note once it is read.
        const bool lifts = frame.midi > 0.0 && OwnPitch(frame.time, frame.midi);
        if (!track.ceilingDb || (frame.midi <= 0.0 && frame.levelDb < QuietestVoicedDb)) {
            track.ceilingDb = level;
        } else if (level <= *track.ceilingDb || lifts) {
            track.ceilingDb = std::min(level, *track.ceilingDb + track.fadeDbPerSecond * hop);
        }
        return true;
    }
    bool sounding = false;
    for (const Note& note : notes_) {
        sounding = sounding || note.on <= frame.time;
    }
    if (!sounding) {
        return false;
    }
    if (frame.time < attackUntil_) {
        // A note coming in: the ceiling rises with it.
        track.ceilingDb = track.ceilingDb ? std::max(*track.ceilingDb, level) : level;
        return true;
    }
    if (!track.ceilingDb) {
        track.ceilingDb = level;
    }
    // A pitch none of the sounding notes can give (not the key, nor a partial
    // of one, nor a multiple of its period) needs less of a rise; so does a
    // voice rising out of the noise once the note has died away.
    if (frame.midi <= 0.0) {
        track.unvoicedSince = track.unvoicedSince.value_or(frame.time);
        track.voicedAfterQuiet = false;
    } else if (track.unvoicedSince) {
        track.voicedAfterQuiet = frame.time - *track.unvoicedSince >= QuietBeforeSeconds;
        track.unvoicedSince.reset();
    }
    const bool outOfNoise = track.voicedAfterQuiet && CancellerAt(frame.time) && nothingPlayed_;
    const bool theirs = frame.midi <= 0.0 || (!outOfNoise && OwnPitch(frame.time, frame.midi));
    if (level > *track.ceilingDb + (theirs ? RiseDb : OtherPitchRiseDb)) {
        return false;
    }
    // The program's notes only die away from here on: the ceiling follows
    // them down, as fast as a struck string fades and no faster, so that the
    // beating of a ringing note does not pull it into a trough.
    track.ceilingDb = std::min(*track.ceilingDb, std::max(level, *track.ceilingDb - track.fadeDbPerSecond * hop));
    return true;
}

void OwnSoundGate::Filter(PitchTrack& frames)
{
    for (PitchFrame& frame : frames) {
        if (Own(frame)) {
            frame.midi = 0.0;
        }
    }
}

void OwnSoundGate::Filter(PitchTrack& frames, const PitchTrack& notched)
{
    std::size_t next = 0;
    for (PitchFrame& frame : frames) {
        while (next < notched.size() && notched[next].time < frame.time - PairedWithinSeconds) {
            ++next;
        }
        const bool paired = next < notched.size() && notched[next].time <= frame.time + PairedWithinSeconds;
        if (!paired) {
            if (Own(frame)) {
                frame.midi = 0.0;
            }
            continue;
        }
        PitchFrame n = notched[next++];
        if (n.levelDb - frame.levelDb > PhantomDb) {
            n.midi = 0.0;  // the notches' own ringing after the input fell away
        }
        const std::optional<double> ceiling = input_.ceilingDb;
        const bool own = Own(frame);
        const bool notchedOwn = OwnByLevel(notched_, n, false);
        const double share = n.levelDb - frame.levelDb;  // how much of the input the notches left
        const double notchedDb = notched_.Db();
        leftovers_.Forget(frame.time - TremoloSeconds);
        const double leftoversCrestDb = leftovers_.Loudest().value_or(-std::numeric_limits<double>::infinity());
        if (notchedOwn) {
            leftovers_.Add(frame.time, notchedDb);
        }
        heldOnKeyFor_ = n.midi > 0.0 && NearKey(n.time, n.midi, HeldOnKeySemitones) ? heldOnKeyFor_ + 1 : 0;
        if (!own) {
            // Risen, but only at the ringing keys' harmonics and not by much:
            // their beating. (A singer far above them, on their key, is heard.)
            // Where the notches leave no voice at all, what they leave is the
            // microphone's noise, however much of the input that is: a faint
            // ringing note lies near it.
            const double rise = input_.RiseDb();
            const bool beating = frame.midi > 0.0 && OwnPitch(frame.time, frame.midi) &&
                                 (share < -BeatingShareDb || n.midi <= 0.0) &&
                                 (rise < BeatingRiseDb || (share < -NothingLeftShareDb && rise < NothingLeftRiseDb));
            if (beating) {
                frame.midi = 0.0;
            } else if (n.midi > 0.0 && share >= -SingerShareDb && !OwnPitch(n.time, n.midi)) {
                // The singer's voice is most of the input: heard without the
                // program's notes, whose partials beside the singer's can
                // make the two read as one lower note.
                frame.midi = n.midi;
            }
            continue;
        }
        const bool slight = share < -SingerShareDb && notchedDb <= leftoversCrestDb;
        // Held right on a sounding key, holding less of the input than a
        // singer's voice would, with the input hardly risen, and swollen not
        // far past where the leftovers had sunk: the note's own vibrato.
        const bool heldOnKey = heldOnKeyFor_ >= HeldOnKeyFrames && share < -SingerShareDb &&
                               input_.RiseDb() < HeldInputRiseDb && notched_.RiseDb() < HeldSwellDb;
        const bool faintBesideKey = slight && share < -NotchedShareDb && NearKey(n.time, n.midi, BesideKeySemitones);
        const bool singer = !notchedOwn && n.midi > 0.0 &&
                            ((share >= -NotchedShareDb && !slight) || (!OwnPitch(n.time, n.midi) && !faintBesideKey)) &&
                            !heldOnKey;
        if (!singer && frame.midi > 0.0 && OnKey(frame.time, frame.midi, AtKeySemitones)) {
            atKey_.push_back({frame.time, frame.midi});
        }
        frame.midi = singer ? n.midi : 0.0;
        if (singer) {
            // The input's level held the singer's voice, not the program's notes alone.
            input_.ceilingDb = ceiling;
        }
    }
}

void OwnSoundGate::FillNotchedGaps(PitchTrack& track) const
{
    std::size_t at = 0;  // into atKey_, in time order like the track
    for (std::size_t i = 1; i < track.size(); ++i) {
        if (track[i].midi > 0.0 || track[i - 1].midi <= 0.0) {
            continue;
        }
        std::size_t end = i;
        while (end < track.size() && track[end].midi <= 0.0) {
            ++end;
        }
        if (end == track.size()) {
            return;
        }
        const double before = track[i - 1].midi;
        const bool sameNote = std::fabs(track[end].midi - before) <= 1.0;
        // How long the voice runs on the same note on either side.
        std::size_t first = i - 1;
        while (first > 0 && track[first - 1].midi > 0.0 && std::fabs(track[first - 1].midi - before) <= 1.0) {
            --first;
        }
        std::size_t last = end;
        while (last + 1 < track.size() && track[last + 1].midi > 0.0 &&
               std::fabs(track[last + 1].midi - track[end].midi) <= 1.0) {
            ++last;
        }
        const bool sides = track[i - 1].time - track[first].time >= NotchedGapSidesSeconds &&
                           track[last].time - track[end].time >= NotchedGapSidesSeconds;
        if (sameNote && sides && track[end].time - track[i - 1].time <= NotchedGapSeconds &&
            OwnPitch(track[i].time, before)) {
            for (std::size_t k = i; k < end; ++k) {
                while (at < atKey_.size() && atKey_[at].time < track[k].time - 1e-9) {
                    ++at;
                }
                if (at < atKey_.size() && atKey_[at].time <= track[k].time + 1e-9 &&
                    std::fabs(atKey_[at].midi - before) <= 1.0) {
                    track[k].midi = atKey_[at].midi;
                }
            }
        }
        i = end;
    }
}

bool OwnSoundGate::OwnPitch(double time, double midi) const
{
    return OnKey(time, midi, KeyReachSemitones);
}

bool OwnSoundGate::Sounding(const Note& note, double time)
{
    return note.on <= time && !(note.off && *note.off + ReleaseSeconds < time);
}

bool OwnSoundGate::NearKey(double time, double midi, double reach) const
{
    return std::any_of(notes_.begin(), notes_.end(), [&](const Note& note) {
        return Sounding(note, time) && std::fabs(midi - note.key) <= reach;
    });
}

bool OwnSoundGate::OnKey(double time, double midi, double reach) const
{
    // Its key, a partial the tracker may take, or a period of two to five of
    // its cycles: a ringing note that is nearly a pure tone dips as deep at
    // every multiple of its period, and the tracker may read the deepest of
    // them, far below the key.
    auto on = [&](double key) {
        for (const double partial : {-27.86, -24.0, -19.02, -12.0, 0.0, 12.0, 19.02, 24.0}) {
            if (std::fabs(midi - (key + partial)) <= reach) {
                return true;
            }
        }
        return false;
    };
    for (std::size_t a = 0; a < notes_.size(); ++a) {
        if (!Sounding(notes_[a], time)) {
            continue;
        }
        if (on(notes_[a].key)) {
            return true;
        }
        // Two sounding keys a whole tone apart beat together as one tone
        // midway between them (two close partials add up to a tone at their
        // mean, swelling and fading at their difference): what is left of the
        // pair is read there as a note is.
        for (std::size_t b = a + 1; b < notes_.size(); ++b) {
            if (Sounding(notes_[b], time) && std::abs(notes_[a].key - notes_[b].key) == 2 &&
                on(0.5 * (notes_[a].key + notes_[b].key))) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace vocarine
