/*
 * Builds pitch tracks by hand, as frames about 5 ms apart, and checks how they are cut into sung
 * notes and graded against a written cell. Tables describe a take in pieces of steady, swinging or
 * sliding pitch, and helpers turn these into frames. FindSungNotes gives the notes heard;
 * GradeCell matches them to the written notes and gives verdicts, cents and a summary. Where a
 * case rests on what GradeCell does with the pieces, the number heard is often asserted first.
 * Three longer tracks are written out frame by frame, and the closing tests take the pitch and
 * wording helpers by themselves.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/Grading.h"
#include "core/Keys.h"

namespace vocarine {
namespace {

constexpr double Hop = 0.005;

// A piece of a made-up pitch track: `seconds` of `midi` (0: silence), with
// vibrato of `vibratoCents` at `vibratoHz`, then a glide of `glide` seconds
// to the next piece's pitch (no gap).
struct Piece {
    // The glide comes after the piece's own seconds and adds to the length. It needs a pitched
    // piece after it, since it heads for that piece's midi and a silence has 0 there.
    double seconds;
    double midi;
    double vibratoCents = 0.0;
    double vibratoHz = 5.5;
    double glide = 0.0;
};

PitchTrack MakeTrack(const std::vector<Piece>& pieces)
{
    PitchTrack track;
    double t = 0.0;
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        const Piece& piece = pieces[p];
        const double start = t;
        // Time is a running sum of hops and may land a hair before the end; the 1e-9 keeps that
        // from adding a frame. A piece of 0.35 s gives 70 frames.
        for (; t < start + piece.seconds - 1e-9; t += Hop) {
            double midi = piece.midi;
            if (midi > 0.0) {
                // Cents over 100 are semitones, so 60 cents swing the pitch 0.6 either way. The
                // phase counts from the start of the piece: a note begins on its own pitch and
                // rises first.
                midi += piece.vibratoCents / 100.0 * std::sin(2 * M_PI * piece.vibratoHz * (t - start));
            }
            track.push_back({t, midi});
        }
        // The last piece has nothing to glide to, and a glide given there is left out. Otherwise
        // the pitch moves in a straight line: from 60 to 62 in 0.06 s it is at 61 after 0.03 s.
        if (piece.glide > 0.0 && p + 1 < pieces.size()) {
            const double from = piece.midi;
            const double to = pieces[p + 1].midi;
            const double glideStart = t;
            for (; t < glideStart + piece.glide - 1e-9; t += Hop) {
                track.push_back({t, from + (to - from) * (t - glideStart) / piece.glide});
            }
        }
    }
    return track;
}

// do re mi fa sol in the middle octave: MIDI 60 62 64 65 67 in C.
Cell FiveNotes()
{
    Cell cell;
    cell.count = 5;
    for (int i = 0; i < 5; ++i) {
        cell.notes[i] = {7 + i, 1};
    }
    return cell;
}

// A cell of these (degree, accidental) notes: degree 7 is do, accidental 1 natural.
Cell CellOf(std::initializer_list<NoteRef> notes)
{
    Cell cell;
    for (const NoteRef& note : notes) {
        cell.notes[static_cast<std::size_t>(cell.count++)] = note;
    }
    return cell;
}

// do re me re do, in C.
Cell DoReMeReDo() { return CellOf({{7, 1}, {8, 1}, {9, 0}, {8, 1}, {7, 1}}); }

// Sung notes of `midis`, `seconds` each, 0.08 s apart.
std::vector<Piece> Sung(const std::vector<double>& midis, double vibratoCents = 0.0, double vibratoHz = 5.5,
                        double seconds = 0.35)
{
    std::vector<Piece> pieces;
    for (double midi : midis) {
        pieces.push_back({seconds, midi, vibratoCents, vibratoHz});
        pieces.push_back({0.08, 0.0});
    }
    return pieces;
}

using V = Verdict;

// The number of sung notes is what the finder gives before any matching, so it may differ from
// five. The cents list may be shorter than the verdicts, and a missing or nullopt entry leaves
// that note's figure unchecked.
struct GradingCase {
    const char* name;
    std::vector<Piece> pieces;
    int32_t keyOffset;
    bool anyOctave;
    std::size_t sungNotes;
    std::vector<Verdict> verdicts;
    std::vector<std::optional<double>> cents;  // expected within 5 cents; empty: not checked
    const char* summary;                       // nullptr: not checked
};

std::vector<GradingCase> Cases()
{
    const std::vector<V> allInTune(5, V::InTune);
    std::vector<GradingCase> cases;
    cases.push_back({"all in tune", Sung({60, 62, 64, 65, 67}), 0, true, 5, allInTune, {0.0, 0.0, 0.0, 0.0, 0.0},
                     "All 5 notes in tune"});
    cases.push_back({"re flat", Sung({60, 61.62, 64, 65, 67}), 0, true, 5,
                     {V::InTune, V::Flat, V::InTune, V::InTune, V::InTune}, {0.0, -38.0, 0.0, 0.0, 0.0},
                     "4 of 5 notes in tune - re 38 cents flat"});
    // Key offset 5 puts do on 65, so the written notes are 65, 67, 69, 70 and 72, and the take is
    // off by 20, -15, 0, 10 and 0 cents, within the 25 that still count as in tune.
    cases.push_back({"in another key, small errors stay in tune", Sung({65.2, 66.85, 69, 70.1, 72}), 5, true, 5,
                     allInTune, {20.0, -15.0, 0.0, 10.0, 0.0}, nullptr});
    // Both limits belong to the milder verdict: 60.25 over 60 is 25 cents and in tune, 62.6 over
    // 62 is 60 cents and sharp, and 64.61 over 64, one cent more, is wrong.
    cases.push_back({"limits: 25 in tune, 60 sharp, 61 wrong", Sung({60.25, 62.6, 64.61, 65, 67}), 0, true, 5,
                     {V::InTune, V::Sharp, V::Wrong, V::InTune, V::InTune}, {25.0, 60.0, 61.0, 0.0, 0.0},
                     "3 of 5 notes in tune - re 60 cents sharp, mi wrong note (61 cents sharp)"});
    // 65.4 lies 140 cents over mi but 40 over fa. Taking it for fa costs one missed note and keeps
    // sol right; pairing the notes in plain order would make mi wrong and shift what follows.
    cases.push_back({"skipped note keeps the later verdicts", Sung({60, 62, 65.4, 67}), 0, true, 4,
                     {V::InTune, V::InTune, V::Missed, V::Sharp, V::InTune}, {0.0, 0.0, std::nullopt, 40.0, 0.0},
                     "3 of 5 notes in tune - mi missed, fa 40 cents sharp"});
    cases.push_back({"first note skipped", Sung({62, 64, 65, 67}), 0, true, 4,
                     {V::Missed, V::InTune, V::InTune, V::InTune, V::InTune}, {}, "4 of 5 notes in tune - do missed"});
    cases.push_back({"extra note keeps the later verdicts", Sung({60, 62, 71, 64, 65.45, 67}), 0, true, 6,
                     {V::InTune, V::InTune, V::InTune, V::Sharp, V::InTune}, {0.0, 0.0, 0.0, 45.0, 0.0},
                     "4 of 5 notes in tune - fa 45 cents sharp, 1 extra note"});
    // With any octave allowed, 52.3 counts as 64.3, 30 cents over mi. The next case asks for the
    // exact octave, and the same distance becomes 1200 cents flat; its summary names three notes
    // and gives the rest as a number.
    cases.push_back({"octave below, any octave", Sung({48, 50, 52.3, 53, 55}), 0, true, 5,
                     {V::InTune, V::InTune, V::Sharp, V::InTune, V::InTune}, {0.0, 0.0, 30.0, 0.0, 0.0}, nullptr});
    cases.push_back({"octave below, exact octave", Sung({48, 50, 52, 53, 55}), 0, false, 5,
                     std::vector<V>(5, V::Wrong), {-1200.0, -1200.0, -1200.0, -1200.0, -1200.0},
                     "0 of 5 notes in tune - do wrong note (1200 cents flat), re wrong note (1200 cents flat), "
                     "mi wrong note (1200 cents flat) and 2 more"});
    cases.push_back({"octave below with a skipped note, any octave", Sung({48, 50, 53, 55}), 0, true, 4,
                     {V::InTune, V::InTune, V::Missed, V::InTune, V::InTune}, {}, nullptr});
    cases.push_back({"two octaves above, any octave", Sung({84, 86, 88, 89, 91}), 0, true, 5, allInTune, {}, nullptr});
    // A swing of 60 cents goes far past the 25 cent limit, so the figure has to be the middle of
    // the swing. At 4.5 Hz a note of 0.6 s holds 2.7 periods, and the part of a period left over
    // must not pull the figure to one side.
    cases.push_back({"wide slow vibrato", Sung({60, 62, 64, 65, 67}, 60.0, 4.5, 0.6), 0, true, 5, allInTune,
                     {0.0, 0.0, 0.0, 0.0, 0.0}, nullptr});
    cases.push_back({"wide fast vibrato, one note flat", Sung({60, 62, 63.6, 65, 67}, 60.0, 6.5, 0.6), 0, true, 5,
                     {V::InTune, V::InTune, V::Flat, V::InTune, V::InTune}, {0.0, 0.0, -40.0, 0.0, 0.0}, nullptr});
    // At 0.35 s and 4.5 Hz there is little more than a period and a half to average over, so the
    // verdicts are asserted and the cents are left open.
    cases.push_back({"short notes with vibrato keep their verdicts", Sung({60, 62, 63.6, 65.4, 67}, 60.0, 4.5), 0,
                     true, 5, {V::InTune, V::InTune, V::Flat, V::Sharp, V::InTune}, {}, nullptr});
    // No silence parts these notes. The pitch moves on within 0.06 to 0.1 s, and the frames of the
    // glide may not become a note or shift a figure by more than 5 cents.
    cases.push_back({"legato glides between notes",
                     {{0.35, 60, 0, 5.5, 0.06}, {0.35, 62, 0, 5.5, 0.06}, {0.35, 64, 0, 5.5, 0.1},
                      {0.35, 65, 0, 5.5, 0.06}, {0.35, 67}},
                     0, true, 5, allInTune, {0.0, 0.0, 0.0, 0.0, 0.0}, nullptr});
    // Scoop and glide together last 0.07 s, from 58.5 up to 60 and from 60.5 up to 62, and belong
    // to the note they lead into.
    cases.push_back({"scoop from below into each note",
                     {{0.04, 58.5, 0, 5.5, 0.03}, {0.35, 60}, {0.08, 0.0}, {0.04, 60.5, 0, 5.5, 0.03},
                      {0.35, 62}, {0.08, 0.0}, {0.35, 64}, {0.08, 0.0}, {0.35, 65}, {0.08, 0.0}, {0.35, 67}},
                     0, true, 5, allInTune, {0.0, 0.0, 0.0, 0.0, 0.0}, nullptr});
    cases.push_back({"blips shorter than 80 ms are not notes",
                     {{0.35, 60}, {0.08, 0}, {0.05, 70}, {0.08, 0}, {0.35, 62}, {0.08, 0}, {0.35, 64},
                      {0.08, 0}, {0.35, 65}, {0.08, 0}, {0.35, 67}},
                     0, true, 5, allInTune, {}, "All 5 notes in tune"});
    {
        // The tracker catching a ringing sol below now and then through the
        // noise of the consonant before re: a third of the frames voiced.
        std::vector<Piece> pieces = {{0.35, 60}, {0.08, 0}};
        // Seven rounds of one voiced frame and two silent ones last 105 ms, longer than the
        // shortest note, but hold just 35 ms of pitch. The time from first to last voiced frame is
        // therefore not enough to make a note.
        for (int i = 0; i < 7; ++i) {
            pieces.push_back({0.005, 55});
            pieces.push_back({0.01, 0});
        }
        for (const double midi : {62.0, 0.0, 64.0, 0.0, 65.0, 0.0, 67.0}) {
            pieces.push_back({midi > 0.0 ? 0.35 : 0.08, midi});
        }
        cases.push_back({"a ringing note caught now and then through a consonant is no note", pieces, 0, true, 5,
                         allInTune, {}, "All 5 notes in tune"});
    }
    cases.push_back({"a tracker octave slip inside a note does not split it",
                     {{0.15, 60}, {0.03, 72}, {0.17, 60}, {0.08, 0}, {0.35, 62}, {0.08, 0}, {0.35, 64},
                      {0.08, 0}, {0.35, 65}, {0.08, 0}, {0.35, 67}},
                     0, true, 5, allInTune, {}, nullptr});
    cases.push_back({"a short dropout inside a note is bridged",
                     {{0.15, 60}, {0.02, 0}, {0.17, 60}, {0.08, 0}, {0.35, 62}, {0.08, 0}, {0.35, 64},
                      {0.08, 0}, {0.35, 65}, {0.08, 0}, {0.35, 67}},
                     0, true, 5, allInTune, {}, nullptr});
    // These slips last 0.15 and 0.2 s, long enough to be notes by length. 72 is an octave over 60,
    // twice its frequency, and 81.02 is 19.02 semitones over 62, three times its frequency, so
    // both are overtones of the note that follows.
    cases.push_back({"the tracker slipping an octave up in an attack does not make a note",
                     {{0.15, 72}, {0.35, 60}, {0.08, 0}, {0.2, 81.02}, {0.35, 62}, {0.08, 0}, {0.35, 64},
                      {0.08, 0}, {0.35, 65}, {0.08, 0}, {0.35, 67}},
                     0, true, 5, allInTune, {0.0, 0.0, 0.0, 0.0, 0.0}, "All 5 notes in tune"});
    // These tracks give no levels. Pieces of 0.12 and 0.15 s before gaps of 0.1 and 0.14 s join
    // the note after them; in the next case a first piece of 0.35 s before a gap of 0.1 s stands
    // as a note of its own, and the repeat is an extra.
    cases.push_back({"a wavering attack cut off by a dropout joins its note",
                     {{0.12, 60}, {0.1, 0}, {0.35, 60}, {0.08, 0}, {0.35, 62}, {0.08, 0}, {0.15, 64.1},
                      {0.14, 0}, {0.35, 64}, {0.08, 0}, {0.35, 65}, {0.08, 0}, {0.35, 67}},
                     0, true, 5, allInTune, {}, "All 5 notes in tune"});
    cases.push_back({"a repeated note sung again is two notes",
                     {{0.35, 60}, {0.1, 0}, {0.35, 60}, {0.08, 0}, {0.35, 62}, {0.08, 0}, {0.35, 64}, {0.08, 0},
                      {0.35, 65}, {0.08, 0}, {0.35, 67}},
                     0, true, 6, allInTune, {}, "All 5 notes in tune - 1 extra note"});
    // The five errors lie between 28 and 34 cents on the same side, close enough together for the
    // summary to add its remark on the intervals. In the next case the notes are again off on one
    // side, but by 10 to 45 cents, and the remark stays away.
    cases.push_back({"every note about 30 cents flat: the intervals were in tune",
                     Sung({59.72, 61.68, 63.7, 64.66, 66.7}), 0, true, 5,
                     {V::Flat, V::Flat, V::Flat, V::Flat, V::Flat}, {-28.0, -32.0, -30.0, -34.0, -30.0},
                     "0 of 5 notes in tune - do 28 cents flat, re 32 cents flat, mi 30 cents flat and 2 more; "
                     "all notes about 30 cents flat: the intervals were in tune"});
    cases.push_back({"off the same way but by different amounts is no drift", Sung({60.2, 62.45, 64.1, 65.35, 67.3}),
                     0, true, 5, {V::InTune, V::Sharp, V::InTune, V::Sharp, V::Sharp}, {}, 
                     "2 of 5 notes in tune - re 45 cents sharp, fa 35 cents sharp, sol 30 cents sharp"});
    cases.push_back({"nothing heard", {{2.0, 0.0}}, 0, true, 0, std::vector<V>(5, V::Missed), {}, "Nothing heard"});
    cases.push_back({"only the first two notes", Sung({60, 62}), 0, true, 2,
                     {V::InTune, V::InTune, V::Missed, V::Missed, V::Missed}, {},
                     "2 of 5 notes in tune - mi missed, fa missed, sol missed"});
    return cases;
}

TEST(Grading, TableOfPitchTracks)
{
    NoteTableArray table;
    BuildNoteTable(table);
    const Cell cell = FiveNotes();
    for (const GradingCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const PitchTrack track = MakeTrack(c.pieces);
        // Checked apart from the grade, so a failure tells whether the cutting or the matching
        // went wrong.
        EXPECT_EQ(FindSungNotes(track).size(), c.sungNotes);
        const CellGrade grade = GradeCell(track, cell, table, c.keyOffset, c.anyOctave);
        // The grade has an entry for each written note, missed ones included, and the loop below
        // indexes on that.
        ASSERT_EQ(grade.notes.size(), 5u);
        const char* syllables[] = {"do", "re", "mi", "fa", "sol"};
        for (std::size_t i = 0; i < 5; ++i) {
            SCOPED_TRACE(syllables[i]);
            EXPECT_EQ(grade.notes[i].syllable, syllables[i]);
            EXPECT_STREQ(VerdictName(grade.notes[i].verdict), VerdictName(c.verdicts[i]));
            // Cents go with a note that was matched, a wrong one included; a missed note has none.
            EXPECT_EQ(grade.notes[i].cents.has_value(), c.verdicts[i] != Verdict::Missed);
            if (i < c.cents.size() && c.cents[i] && grade.notes[i].cents) {
                EXPECT_NEAR(*grade.notes[i].cents, *c.cents[i], 5.0);
            }
        }
        if (c.summary) {
            EXPECT_EQ(grade.summary, c.summary);
        }
    }
}

// A track as the tracker gives it, with levels: pieces of `seconds` at
// `midi` (0: unvoiced) and `levelDb`, the pitch swinging by `vibratoCents` at
// 5.5 Hz and the level fluttering by `flutterDb` (a choir's wavering).
struct Sound {
    // A midi of 0 stands for frames without a pitch, and a level of 0 dB for a level that is not
    // known, as one of the rows below uses it.
    double seconds;
    double midi;
    double levelDb = -20.0;
    double vibratoCents = 0.0;
    // The swings below add up to at most 2 and are halved, so a value of 5 lets the level move up
    // to 5 dB either way. They run on the track's time and not the sound's, so they carry on
    // unbroken from one sound to the next.
    double flutterDb = 0.0;
    // The flag falls on a single frame 20 ms into the sound, so a sound must last longer than that
    // to carry one; one of 25 ms carries it on its last frame.
    bool onsetAtStart = false;
    double slideTo = 0.0;  // the pitch moves steadily from `midi` to this over the sound
};

PitchTrack MakeHeardTrack(const std::vector<Sound>& sounds)
{
    PitchTrack track;
    double t = 0.0;
    for (const Sound& s : sounds) {
        const double start = t;
        for (; t < start + s.seconds - 1e-9; t += Hop) {
            PitchFrame f;
            f.time = t;
            f.midi = s.midi > 0.0 ? s.midi + s.vibratoCents / 100.0 * std::sin(2 * M_PI * 5.5 * (t - start)) : 0.0;
            // A slide overwrites the pitch set above, vibrato included. From 63.7 to 64.9 in 0.09
            // s it stands at 64.3 half-way.
            if (s.slideTo > 0.0) {
                f.midi = s.midi + (s.slideTo - s.midi) * (t - start) / s.seconds;
            }
            // A flutter of three incommensurate swings, as a chorus of voices beats.
            f.levelDb = static_cast<float>(s.levelDb + s.flutterDb / 2.0 *
                                                           (std::sin(2 * M_PI * 9.0 * t) + std::sin(2 * M_PI * 23.0 * t + 1.0)));
            // The flag comes a few hops after the note starts.
            f.onset = s.onsetAtStart && t >= start + 0.02 - 1e-9 && t < start + 0.025 - 1e-9;
            track.push_back(f);
        }
    }
    return track;
}

TEST(Grading, NotesStartWhereTheSingerStartsThemAsWellAsWhereThePitchMoves)
{
    // A deep dip in level, or a slighter one with a flag, starts a new note, while a plain step up
    // or a wavering of a few dB does not. Gaps are judged by level as well: 45 ms without a pitch
    // at -22 dB between notes at -20 is the voice sounding on, and the pieces of 65 and 70 ms join
    // into one note, but 45 ms at -45 dB is a breath and keeps two notes apart.
    const struct {
        const char* what;
        std::vector<Sound> sounds;
        // An empty list expects no note at all: with the level unknown the gap is not bridged, and
        // 65 and 70 ms are each too short for a note.
        std::vector<double> pitches;  // of the sung notes found
    } cases[] = {
        {"a repeat joined by m: the level dips 15 dB for 60 ms",
         {{0.4, 64.0}, {0.06, 64.0, -35.0}, {0.4, 64.0}}, {64.0, 64.0}},
        {"a repeat re-attacked with no break: the detector's flag at a dip of a few dB",
         {{0.4, 62.0}, {0.025, 62.0, -25.0, 0, 0, true}, {0.375, 62.0}},
         {62.0, 62.0}},
        {"a repeat joined by l, the new vowel coming in softer and swelling",
         {{0.4, 63.0, -13.0}, {0.03, 63.0, -23.0}, {0.06, 63.0, -21.0, 0, 0, true}, {0.35, 63.0, -19.5}},
         {63.0, 63.0}},
        {"a step up in level within a vowel, flagged by the detector, stays one note",
         {{0.4, 62.0, -27.0}, {0.4, 62.0, -20.0, 0, 0, true}},
         {62.0}},
        {"semitone neighbours whose detunes meet, joined by l: cut at the dip",
         {{0.4, 64.4}, {0.05, 64.5, -29.0}, {0.4, 64.6}}, {64.4, 64.6}},
        {"a held note with vibrato and a wavering level stays one", {{0.9, 67.0, -20.0, 50.0, 5.0}}, {67.0}},
        {"a slow glide stays one note", {{0.3, 60.0}, {0.3, 60.3}, {0.3, 60.6}}, {60.3}},
        {"a dip that would leave a piece too short for a note cuts nothing",
         {{0.03, 60.0}, {0.03, 60.0, -40.0}, {0.5, 60.0}}, {60.0}},
        {"a breath between repeats keeps them apart even when one is short",
         {{0.15, 65.0}, {0.1, 0.0, -60.0}, {0.4, 65.0}}, {65.0, 65.0}},
        {"a short note the tracker loses for 45 ms while the voice sounds on is one note",
         {{0.065, 62.0}, {0.045, 0.0, -22.0}, {0.07, 62.0}}, {62.0}},
        {"... but where the level is not known, such a gap may be a breath, and is not bridged",
         {{0.065, 62.0, 0.0}, {0.045, 0.0, 0.0}, {0.07, 62.0, 0.0}}, {}},
        {"a breath of 45 ms between repeats keeps them apart", {{0.2, 62.0}, {0.045, 0.0, -45.0}, {0.2, 62.0}},
         {62.0, 62.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<SungNote> notes = FindSungNotes(MakeHeardTrack(c.sounds));
        ASSERT_EQ(notes.size(), c.pitches.size());
        for (std::size_t i = 0; i < notes.size(); ++i) {
            EXPECT_NEAR(notes[i].midi, c.pitches[i], 0.12);
        }
    }
}

void ExpectVerdicts(const CellGrade& grade, const std::vector<Verdict>& verdicts)
{
    // The ASSERT ends this helper and not the test that called it, but it does keep the loop from
    // reading past a grade of another length.
    ASSERT_EQ(grade.notes.size(), verdicts.size());
    for (std::size_t i = 0; i < verdicts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(VerdictName(grade.notes[i].verdict), VerdictName(verdicts[i]));
    }
}

TEST(Grading, AWrittenNoteMissedBesideALongSungOneIsLookedForInsideIt)
{
    // do re re mi, and do re mi fa sol, in C.
    const Cell repeat = CellOf({{7, 1}, {8, 1}, {8, 1}, {9, 1}});
    NoteTableArray table;
    BuildNoteTable(table);
    const Sound gap{0.08, 0.0, -60.0};
    const struct {
        const char* what;
        Cell cell;
        std::vector<Sound> sounds;
        // In one row this equals the five written notes, because a swell cuts fa in two while the
        // wrong re and mi are still joined: the total alone does not tell that a note is missing.
        std::size_t notesHeard;  // before looking inside a long one
        // Rows that expect a cut stand beside rows that refuse one. Two notes of 0.45 s joined by
        // a 4 dB dip are cut among neighbours of 0.4 s; 0.95 s held without a dip is not, nor is
        // 0.47 s with a 5 dB dip, being about as long as the others. A step in pitch can do
        // without a dip: 62.2 to 61.7 splits into a re 20 cents over, in tune, and a re 30 cents
        // under, flat.
        std::vector<Verdict> verdicts;
    } cases[] = {
        {"a repeat joined with a slight dip of level",
         repeat,
         {{0.4, 60.0}, gap, {0.45, 62.0, -20.0, 30.0}, {0.02, 62.0, -24.0}, {0.45, 62.0, -20.0, 30.0}, gap,
          {0.4, 64.0}},
         3,
         {V::InTune, V::InTune, V::InTune, V::InTune}},
        {"a repeat joined where the tracker loses the voice for a moment, the level steady",
         repeat,
         {{0.4, 60.0}, gap, {0.45, 62.0}, {0.015, 0.0}, {0.45, 62.0}, gap, {0.4, 64.0}},
         3,
         {V::InTune, V::InTune, V::InTune, V::InTune}},
        {"a wrong note sung on the next one's pitch and joined to it",
         FiveNotes(),
         {{0.4, 60.0}, gap, {0.45, 64.0}, {0.03, 64.0, -23.0}, {0.45, 64.0}, gap, {0.4, 65.0}, gap, {0.4, 67.0}},
         4,
         {V::InTune, V::Wrong, V::InTune, V::InTune, V::InTune}},
        {"a wrong note joined to the next, and a later note cut in two by a swell filling its place",
         FiveNotes(),
         {{0.4, 60.0}, gap, {0.45, 64.0}, {0.03, 64.0, -23.0}, {0.45, 64.0}, gap, {0.4, 65.5},
          {0.025, 65.5, -25.0, 0.0, 0.0, true}, {0.375, 65.5}, gap, {0.4, 67.0}},
         5,
         {V::InTune, V::Wrong, V::InTune, V::Sharp, V::InTune}},
        {"a wrong note sung on the next one's pitch, joined to it with no dip, the level stepping up at once",
         FiveNotes(),
         {{0.4, 60.0}, gap, {0.45, 64.0, -27.0}, {0.45, 64.0, -17.0}, gap, {0.4, 65.0}, gap, {0.4, 67.0}},
         4,
         {V::InTune, V::Wrong, V::InTune, V::InTune, V::InTune}},
        {"two notes a semitone apart run together legato, the second 35 cents flat, the level dipping inside it",
         FiveNotes(),
         {{0.4, 60.0}, gap, {0.4, 62.0}, gap, {0.3, 64.0}, {0.35, 64.65}, {0.03, 64.65, -24.0}, {0.25, 64.65}, gap,
          {0.4, 67.0}},
         4,
         {V::InTune, V::InTune, V::InTune, V::Flat, V::InTune}},
        {"two short notes a semitone apart run together legato, the second 35 cents flat, no longer than one other",
         FiveNotes(),
         {{0.75, 60.0}, gap, {0.75, 62.0}, gap, {0.45, 64.0}, {0.5, 64.65}, gap, {0.75, 67.0}},
         4,
         {V::InTune, V::InTune, V::InTune, V::Flat, V::InTune}},
        {"a wrong note joined to the next by a dip, the start of the note after run on into them: cut at the dip",
         FiveNotes(),
         {{0.4, 60.0}, gap, {0.4, 63.9}, {0.03, 63.9, -23.0}, {0.4, 64.0}, {0.17, 64.6}, {0.03, 64.6, -40.0},
          {0.3, 64.6}, gap, {0.4, 67.0}},
         4,
         {V::InTune, V::Wrong, V::InTune, V::Flat, V::InTune}},
        {"a repeat sung legato with no dip, the second 50 cents lower than the first",
         repeat,
         {{0.4, 60.0}, gap, {0.45, 62.2, -20.0, 30.0}, {0.45, 61.7, -20.0, 30.0}, gap, {0.4, 64.0}},
         3,
         {V::InTune, V::InTune, V::Flat, V::InTune}},
        {"a skipped note beside a long one held without a dip is missed",
         FiveNotes(),
         {{0.4, 60.0}, gap, {0.95, 64.0, -20.0, 30.0}, gap, {0.4, 65.0}, gap, {0.4, 67.0}},
         4,
         {V::InTune, V::Missed, V::InTune, V::InTune, V::InTune}},
        {"the first note never heard beside a later one long enough for two: missed, no verdict moved a note along",
         DoReMeReDo(),
         {{0.4, 0.0, -60.0}, {0.4, 62.0}, gap, {0.4, 63.0}, gap, {0.45, 62.0, -20.0, 30.0}, {0.02, 62.0, -24.0},
          {0.45, 62.0, -20.0, 30.0}, gap, {0.4, 60.0}},
         4,
         {V::Missed, V::InTune, V::InTune, V::InTune, V::InTune}},
        {"a skipped note beside one no longer than the others is missed, dip or not",
         FiveNotes(),
         {{0.4, 60.0}, gap, {0.22, 64.0}, {0.03, 64.0, -25.0}, {0.22, 64.0}, gap, {0.4, 65.0}, gap, {0.4, 67.0}},
         4,
         {V::InTune, V::Missed, V::InTune, V::InTune, V::InTune}},
        {"a repeat re-attacked with a stop the tracker bridges, no longer than the others, the level hardly dipping",
         repeat,
         {{0.8, 60.0}, gap, {0.4, 61.9, -17.0, 27.0, 3.0}, {0.005, 61.9, -21.0}, {0.015, 0.0, -20.0},
          {0.4, 62.35, -17.0, 27.0, 3.0}, gap, {0.8, 64.0}},
         3,
         {V::InTune, V::InTune, V::Sharp, V::InTune}},
        {"a repeat held as one note no longer than the others, its level wavering, is missed",
         repeat,
         {{0.8, 60.0}, gap, {0.7, 62.0, -20.0, 40.0, 4.0}, gap, {0.8, 64.0}},
         3,
         {V::InTune, V::Missed, V::InTune, V::InTune}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PitchTrack track = MakeHeardTrack(c.sounds);
        // Had the finder cut the joined notes by itself, the verdicts would not show that
        // GradeCell looks inside a long one, so the count before grading is fixed first.
        ASSERT_EQ(FindSungNotes(track).size(), c.notesHeard);
        const CellGrade grade = GradeCell(track, c.cell, table, 0, false);
        ExpectVerdicts(grade, c.verdicts);
    }
}

TEST(Grading, TwoNotesRunIntoEachOtherOnOnePitchAreOneWhereTheWrittenNotesFitThatBetter)
{
    NoteTableArray table;
    BuildNoteTable(table);
    const Sound gap{0.08, 0.0, -60.0};
    const Cell repeat = CellOf({{7, 1}, {8, 1}, {8, 1}, {9, 0}});  // do re re me
    const Cell doMiSol = CellOf({{7, 1}, {9, 1}, {11, 1}});
    const Sound swell{0.025, 62.0, -25.0, 0.0, 0.0, true};  // a dip and a flag, as a ringing note beats
    const struct {
        const char* what;
        Cell cell;
        std::vector<Sound> sounds;
        // What decides is how many written notes want the pitch. Re cut by the swell is one note
        // where one re is written there and stays two where re is written twice. Ti in two pieces
        // could also fill la's place, but that would put la and sol each a tone sharp; one ti and
        // a missed sol is the better reading.
        std::vector<Verdict> verdicts;
    } cases[] = {
        {"a note cut in two by a swell (a voice beating against a ringing note) is one note, not an extra",
         DoReMeReDo(),
         {{0.4, 60.0}, gap, {0.4, 62.0}, gap, {0.4, 63.0}, gap, {0.4, 62.0}, swell, {0.375, 62.0}, gap, {0.4, 60.0}},
         {V::InTune, V::InTune, V::InTune, V::InTune, V::InTune}},
        {"a repeat re-attacked stays two",
         repeat,
         {{0.4, 60.0}, gap, {0.4, 62.0}, swell, {0.375, 62.0}, gap, {0.4, 63.0}},
         {V::InTune, V::InTune, V::InTune, V::InTune}},
        {"mi sung three semitones high, on sol's pitch and run into it, stays a wrong note",
         doMiSol,
         {{0.5, 60.0}, gap, {0.25, 67.0}, {0.025, 67.0, -25.0, 0.0, 0.0, true}, {0.3, 67.0}},
         {V::InTune, V::Wrong, V::InTune}},
        {"ti cut in two with sol skipped is one ti, not la and sol each sung a tone off",
         CellOf({{13, 1}, {12, 1}, {11, 1}, {7, 1}}),  // ti la sol do
         {{0.25, 71.0}, {0.025, 71.0, -25.0, 0.0, 0.0, true}, {0.25, 71.0}, gap, {0.4, 69.0}, gap, {0.4, 60.0}},
         {V::InTune, V::InTune, V::Missed, V::InTune}},
        {"the last do comes back for a moment after the voice is lost for 50 ms: one note, not an extra",
         DoReMeReDo(),
         {{0.4, 60.0}, gap, {0.4, 62.0}, gap, {0.4, 63.0}, gap, {0.4, 62.0}, gap, {0.4, 60.0}, {0.05, 0.0, -45.0},
          {0.1, 60.1}},
         {V::InTune, V::InTune, V::InTune, V::InTune, V::InTune}},
        {"a repeat sung short after as brief a break stays two",
         repeat,
         {{0.4, 60.0}, gap, {0.4, 62.0}, {0.05, 0.0, -45.0}, {0.12, 62.0}, gap, {0.4, 63.0}},
         {V::InTune, V::InTune, V::InTune, V::InTune}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PitchTrack track = MakeHeardTrack(c.sounds);
        const std::size_t heard = FindSungNotes(track).size();
        // Were fewer pieces heard than notes are written, a missed note could come from the
        // cutting and not from the matching.
        ASSERT_GE(heard, c.verdicts.size());
        const CellGrade grade = GradeCell(track, c.cell, table, 0, false);
        ExpectVerdicts(grade, c.verdicts);
        EXPECT_EQ(grade.summary.find("extra"), std::string::npos) << grade.summary;
    }
}

TEST(Grading, AShortPieceGlidedThroughBetweenTwoNotesIsNoNoteWhereItStandsExtra)
{
    NoteTableArray table;
    BuildNoteTable(table);
    const Sound gap{0.08, 0.0, -60.0};
    const struct {
        const char* what;
        // The first row has six pieces for five written notes: 60, 62, 63.8, 64, 65 and 67. The
        // 0.1 s at 62 fits re exactly, yet the voice just passes through it, so re is the 63.8
        // that follows, 180 cents sharp. The second row has five pieces for five notes, and its
        // 0.12 s at 62 stays re; dropping it would leave re missed.
        std::vector<Sound> sounds;
        std::vector<Verdict> verdicts;
    } cases[] = {
        {"re sung 180 cents sharp, slid into through re's own pitch",
         {{0.4, 60.0}, {0.1, 62.0}, {0.4, 63.8}, gap, {0.4, 64.0}, gap, {0.4, 65.0}, gap, {0.4, 67.0}},
         {V::InTune, V::Wrong, V::InTune, V::InTune, V::InTune}},
        {"a short re run straight through is still sung",
         {{0.4, 60.0}, {0.12, 62.0}, {0.4, 64.0}, gap, {0.4, 65.0}, gap, {0.4, 67.0}},
         {V::InTune, V::InTune, V::InTune, V::InTune, V::InTune}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PitchTrack track = MakeHeardTrack(c.sounds);
        const CellGrade grade = GradeCell(track, FiveNotes(), table, 0, false);
        ExpectVerdicts(grade, c.verdicts);
    }
}

TEST(Grading, ASlideIntoTheNextNoteIsLeftOutBeforeNotesOnOnePitchAreMadeOne)
{
    // In a room that rings, the slide from a repeat to the next note is heard
    // as a piece of its own, and the first of the repeat may be cut in two.
    // Made one, the three pieces on re's pitch would leave the slide to
    // stand for the second re, a wrong note.
    NoteTableArray table;
    BuildNoteTable(table);
    const Sound gap{0.08, 0.0, -60.0};
    const Sound swell{0.025, 62.0, -25.0, 0.0, 0.0, true};
    // At 90 ms the slide is long enough for a note by length. With it the track has up to six
    // pieces for four written notes; what has to go is the slide and one of the three pieces on
    // 62, and the slide goes first.
    const Sound slide{0.09, 63.7, -20.0, 0.0, 0.0, false, 64.9};
    const CellGrade grade =
        GradeCell(MakeHeardTrack({{0.4, 60.0}, gap, {0.25, 62.0}, swell, {0.25, 62.0}, swell, {0.4, 62.0}, slide,
                                  {0.4, 67.0}}),
                  CellOf({{7, 1}, {8, 1}, {8, 1}, {11, 1}}), table, 0, false);  // do re re sol
    ExpectVerdicts(grade, {V::InTune, V::InTune, V::InTune, V::InTune});
    EXPECT_EQ(grade.summary.find("extra"), std::string::npos) << grade.summary;
}

TEST(Grading, ASlideCutOffByAConsonantOrAFallAsTheVoiceStopsIsNoNote)
{
    NoteTableArray table;
    BuildNoteTable(table);
    const Sound gap{0.08, 0.0, -60.0};
    const Sound consonant{0.05, 0.0, -45.0};
    // A steady slide at -20 dB without flutter or flag. Its usual 0.1 s is longer than the
    // shortest note, so length alone would not leave it out.
    auto slide = [](double from, double to, double seconds = 0.1) {
        return Sound{seconds, from, -20.0, 0.0, 0.0, false, to};
    };
    const std::vector<Sound> head{{0.4, 60.0}, gap};
    const std::vector<Sound> tail{gap, {0.4, 65.0}, gap, {0.4, 67.0}};
    // Joins do, the middle given, fa and sol, then whatever is to follow sol. The middle has to
    // hold re and mi, since the check below expects five notes in tune from each row.
    auto take = [&](std::vector<Sound> middle, std::vector<Sound> end = {}) {
        std::vector<Sound> sounds = head;
        sounds.insert(sounds.end(), middle.begin(), middle.end());
        sounds.insert(sounds.end(), tail.begin(), tail.end());
        sounds.insert(sounds.end(), end.begin(), end.end());
        return sounds;
    };
    const struct {
        const char* what;
        std::vector<Sound> sounds;
        // The last row's piece lasts 0.1 s like two of those above it but holds 63 steadily, a
        // semitone from re and from mi, so it is kept and reported as an extra note.
        bool extra;
    } cases[] = {
        {"re slides on toward mi until mi's consonant",
         take({{0.4, 62.0}, slide(62.0, 63.8, 0.15), consonant, {0.4, 64.0}}), false},
        {"mi is slid into from below after its consonant",
         take({{0.4, 62.0}, consonant, slide(62.4, 63.9), {0.4, 64.0}}), false},
        {"the voice falls an octave and more as it stops after sol", take({{0.4, 62.0}, gap, {0.4, 64.0}}, {{0.1, 50.0}}),
         false},
        {"a note held 0.1 s between re and mi, then a consonant, is sung",
         take({{0.4, 62.0}, {0.1, 63.0}, consonant, {0.4, 64.0}}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CellGrade grade = GradeCell(MakeHeardTrack(c.sounds), FiveNotes(), table, 0, false);
        ExpectVerdicts(grade, {V::InTune, V::InTune, V::InTune, V::InTune, V::InTune});
        EXPECT_EQ(grade.summary.find("1 extra note") != std::string::npos, c.extra) << grade.summary;
    }
}

TEST(Grading, ANotesFigureComesFromItsSteadyPartWhateverItsLength)
{
    // Pitch shapes of one note sung at 62.3: a scoop from a semitone below,
    // vibrato over less than two periods, the tracker straying on /i/ for
    // 100 ms, and a release that falls away.
    const double sung = 62.3;
    // With `troughsLost`, the tracker keeps only one frame in four while the
    // vibrato is below the note (as it does on a low choir).
    auto note = [&](double seconds, double scoopSeconds, double vibratoCents, double strayFrom, double fallSeconds,
                    bool troughsLost = false) {
        PitchTrack track;
        int frame = 0;
        for (double t = 0.0; t < seconds - 1e-9; t += Hop, ++frame) {
            const double swing = std::sin(2 * M_PI * 5.5 * t);
            double midi = sung + vibratoCents / 100.0 * swing;
            // A plain mean over what is left would lean sharp: with 55 cents of vibrato, full
            // crests against a quarter of the troughs put it about 20 cents high, where the test
            // allows 6.
            if (troughsLost && swing < 0.0 && frame % 4 != 0) {
                midi = 0.0;
            }
            // The scoop starts a semitone low and closes in a straight line: with 0.07 s it is
            // half a semitone low after 0.035 s. A length of 0 skips the branch and with it the
            // division.
            if (t < scoopSeconds) {
                midi -= 1.0 * (1.0 - t / scoopSeconds);
            }
            // Rows that want no stray pass 1.0, which is later than the end of the longest note,
            // 0.8 s.
            if (t >= strayFrom && t < strayFrom + 0.1 && midi > 0.0) {
                midi += 0.5;
            }
            // With a fall of 0 the time does not pass the end of the note, so the division by 0 is
            // not reached. Otherwise the pitch sinks toward 1.5 semitones low at the end.
            if (t > seconds - fallSeconds && midi > 0.0) {
                midi -= 1.5 * (t - (seconds - fallSeconds)) / fallSeconds;
            }
            PitchFrame f;
            f.time = t;
            f.midi = midi;
            f.levelDb = -20.0f;
            track.push_back(f);
        }
        return track;
    };
    const struct {
        const char* what;
        PitchTrack track;
    } cases[] = {
        {"short note, scoop", note(0.25, 0.07, 0.0, 1.0, 0.0)},
        {"short note, scoop and vibrato", note(0.3, 0.06, 40.0, 1.0, 0.0)},
        {"short note, vibrato and a falling release", note(0.28, 0.0, 40.0, 1.0, 0.05)},
        {"long note, scoop, stray and release", note(0.8, 0.08, 30.0, 0.35, 0.06)},
        {"long note, stray at its start", note(0.6, 0.0, 0.0, 0.0, 0.0)},
        {"long note, wide vibrato, troughs mostly lost", note(0.6, 0.0, 55.0, 1.0, 0.0, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<SungNote> notes = FindSungNotes(c.track);
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_NEAR(notes[0].midi, sung, 0.06);
    }
}

TEST(Grading, AHeldNotesVibratoAveragesOutAtAnySingersRate)
{
    // A wide vibrato, from slow to fast, caught at any phase: the note's figure
    // is its middle, whatever part of a period is left over at either end.
    const double sung = 62.3;
    // In 0.6 s these rates give about 2.8, 3.5 and 4.1 periods, so a different part of a period is
    // left over each time; the three phases, in radians, move where it falls.
    for (const double hz : {4.6, 5.9, 6.9}) {
        for (const double phase : {0.0, 2.0, 4.2}) {
            SCOPED_TRACE(testing::Message() << hz << " Hz from phase " << phase);
            PitchTrack track;
            for (double t = 0.0; t < 0.6; t += Hop) {
                PitchFrame f;
                f.time = t;
                f.midi = sung + 0.6 * std::sin(2 * M_PI * hz * t + phase);
                f.levelDb = -20.0f;
                track.push_back(f);
            }
            const std::vector<SungNote> notes = FindSungNotes(track);
            ASSERT_EQ(notes.size(), 1u);
            // The limit is one cent. At 5.9 Hz from phase 0 a plain mean over the track would come
            // out about 5 cents high, because the half period left over is a crest.
            EXPECT_NEAR(notes[0].midi, sung, 0.01);
        }
    }
}

// A track taken from a take, frame by frame (`midi`, `levels`), after 0.1 s
// with no pitch at `silenceDb`.
PitchTrack AfterSilence(std::span<const double> midi, std::span<const float> levels, float silenceDb)
{
    PitchTrack track;
    // Twenty hops of 5 ms make the 0.1 s of silence, and the frames of the take carry the clock on
    // from index 20.
    for (std::size_t i = 0; i < 20; ++i) {
        track.push_back({static_cast<double>(i) * Hop, 0.0, silenceDb});
    }
    for (std::size_t i = 0; i < midi.size(); ++i) {
        // The index runs over the pitches and reads the levels beside them, so both must have the
        // same length; the static_asserts in the tests see to it.
        track.push_back({static_cast<double>(20 + i) * Hop, midi[i], levels[i]});
    }
    return track;
}

TEST(Grading, AWideVibratoCutAtItsCrestsAndTroughsIsOneNote)
{
    // A choir singer on 69 with a vibrato of 0.65 semitones either way at
    // about 5 Hz, heard over an external port's ringing notes at 25 dB: the
    // level dips between each crest and trough, the halves are cut apart,
    // and each reads 0.7 to 0.95 semitones from the next. They are one note.
    const double midi[] = {
        0.00, 0.00, 69.82, 69.47, 69.26, 69.26, 69.26, 69.34, 69.23, 69.52, 69.57, 69.89, 69.69, 69.28, 69.48,
        69.63, 69.42, 69.32, 69.10, 69.01, 69.04, 68.83, 68.70, 68.70, 68.62, 68.43, 68.21, 68.09, 68.20, 68.20,
        68.23, 68.26, 68.36, 68.44, 68.45, 68.45, 68.49, 68.54, 68.66, 68.77, 68.86, 68.98, 68.88, 69.05, 69.40,
        69.42, 69.45, 69.50, 69.58, 69.62, 69.61, 69.60, 69.66, 69.74, 69.82, 70.08, 70.05, 69.41, 69.28, 69.13,
        69.00, 68.93, 68.88, 68.81, 68.70, 68.58, 68.48, 68.40, 68.35, 68.32, 68.28, 68.29, 68.39, 68.45, 68.42,
        68.35, 68.32, 68.36, 68.24, 68.39, 68.62, 68.85, 68.99, 69.10, 69.42, 69.51, 69.53, 69.49, 69.45, 69.52,
        69.59, 69.62, 69.63, 69.61, 69.60, 69.59, 69.55, 69.51, 69.45, 69.38, 69.27, 69.36, 69.22, 69.09, 69.05,
        68.93, 68.72, 68.45, 68.41, 68.41, 68.42, 68.40, 68.36, 68.34, 68.35, 68.39, 68.46, 68.59, 68.72, 68.86,
        68.96, 69.04, 69.10, 69.65, 69.22, 69.29, 69.36, 69.43, 69.54, 69.57, 69.60, 69.48, 69.42, 69.39, 69.44,
        69.53, 0.00, 69.42, 0.00, 0.00, 0.00, 0.00, 69.14, 0.00, 0.00, 57.16, 0.00, 0.00, 0.00, 0.00,
    };
    const float levels[] = {
        -44, -41, -38, -37, -37, -35, -34, -33, -33, -37, -34, -36, -31, -30, -34, -33, -30, -28, -29, -30,
        -33, -39, -35, -31, -32, -35, -35, -29, -27, -30, -32, -29, -29, -29, -30, -31, -30, -29, -29, -31,
        -28, -24, -25, -26, -26, -27, -27, -28, -31, -31, -32, -32, -33, -38, -31, -27, -25, -25, -26, -28,
        -27, -26, -25, -24, -22, -21, -22, -23, -24, -25, -27, -28, -27, -27, -27, -29, -30, -28, -26, -26,
        -27, -27, -26, -24, -24, -25, -27, -26, -24, -24, -24, -23, -24, -25, -24, -24, -25, -26, -27, -29,
        -30, -30, -30, -28, -25, -23, -23, -24, -25, -25, -24, -23, -23, -23, -24, -26, -27, -26, -25, -24,
        -23, -22, -22, -22, -22, -23, -24, -26, -29, -32, -33, -34, -35, -38, -44, -49, -50, -50, -50, -50,
        -49, -50, -49, -50, -50, -50, -50, -50, -50, -50,
    };
    static_assert(std::size(midi) == std::size(levels));
    // The frames without a pitch at the end, and the lone 57.16 among them, have to fall away, and
    // the dips in level at the turns of the vibrato must not cut the note.
    const std::vector<SungNote> notes = FindSungNotes(AfterSilence(midi, levels, -60.0f));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NEAR(notes[0].midi, 69.0, 0.05);
}

TEST(Grading, AChoirsTroughInAHeldNoteIsNoNewNote)
{
    // A choir singer holding 66.65 at 25 dB: the chorus' level sinks 9 dB
    // over 60 ms and comes back within 20 ms, once, half-way through, where
    // it otherwise wavers by about 3 dB. No singer starts a note there; it
    // was cut in two, and the half, read 94 cents over the written note the
    // singer had left out, was graded a wrong note.
    const double midi[] = {
        0.00, 0.00, 0.00, 0.00, 0.00, 0.00, 0.00, 0.00, 67.50, 67.13, 66.89, 66.87, 66.85, 66.83, 66.77,
        66.72, 66.73, 66.63, 66.60, 66.39, 66.54, 66.35, 66.82, 66.91, 66.83, 66.74, 66.61, 66.59, 66.52, 66.45,
        66.39, 66.32, 66.25, 65.90, 66.24, 66.19, 66.12, 65.82, 65.86, 66.18, 66.53, 66.66, 66.77, 67.06, 66.80,
        66.76, 66.71, 66.71, 66.55, 66.87, 66.92, 66.95, 66.93, 66.88, 66.86, 66.86, 66.89, 66.88, 66.85, 66.77,
        66.69, 66.64, 66.59, 66.54, 66.53, 66.62, 66.65, 66.65, 66.58, 66.73, 66.60, 66.29, 66.27, 66.27, 66.32,
        66.41, 66.55, 66.64, 66.73, 66.63, 66.83, 66.81, 66.78, 66.74, 66.73, 66.74, 66.77, 66.83, 66.89, 66.94,
        66.92, 66.90, 66.87, 66.87, 66.86, 66.79, 66.77, 66.75, 66.69, 66.65, 66.58, 66.55, 66.53, 66.50, 66.44,
        66.34, 66.26, 66.31, 66.40, 66.45, 66.47, 66.46, 66.46, 66.49, 66.57, 66.68, 66.74, 66.75, 66.73, 66.71,
        66.72, 66.77, 66.84, 66.87, 66.89, 66.89, 66.91, 66.90, 66.86, 66.82, 66.77, 66.74, 66.73, 66.72, 66.67,
        66.59, 66.54, 66.51, 66.51, 66.50, 66.49, 66.48, 66.46, 66.47, 66.44, 66.43, 78.48, 78.51, 78.51, 78.53,
        66.53, 66.56, 66.59, 66.62, 66.66, 66.71, 66.76, 66.75, 66.57, 66.83, 66.86, 66.88, 66.90, 66.92, 66.93,
        66.91, 66.89, 66.86, 66.98, 67.06, 66.93, 66.90, 66.65, 66.60, 66.58, 66.55, 66.73, 66.78, 66.67, 66.54,
        66.46, 0.00, 0.00, 0.00, 0.00, 0.00, 0.00, 0.00, 0.00,
    };
    const float levels[] = {
        -44.1, -43.2, -43.3, -44.2, -43.1, -39.3, -36.0, -33.9, -31.1, -29.4, -29.0, -28.5, -27.3, -26.2,
        -24.6, -24.2, -26.4, -28.3, -26.4, -26.9, -21.9, -21.7, -25.1, -24.9, -24.4, -20.8, -20.2, -20.6,
        -22.0, -23.9, -30.0, -28.8, -24.7, -22.8, -24.9, -27.0, -26.4, -22.5, -19.0, -20.0, -23.6, -23.3,
        -20.7, -20.5, -20.8, -22.3, -22.4, -21.8, -21.2, -21.2, -22.6, -21.5, -18.1, -16.5, -16.3, -17.4,
        -18.5, -18.3, -18.5, -19.3, -20.7, -21.8, -23.0, -23.5, -23.5, -24.0, -25.6, -29.0, -24.0, -19.1,
        -18.3, -16.9, -16.6, -17.4, -19.4, -19.7, -17.8, -17.2, -16.7, -15.4, -13.7, -12.7, -13.1, -14.3,
        -15.4, -16.6, -18.3, -19.4, -19.7, -19.3, -18.5, -18.9, -21.6, -22.6, -19.1, -17.3, -18.0, -19.1,
        -18.9, -18.5, -17.0, -15.8, -15.4, -16.3, -17.9, -18.0, -17.5, -16.4, -15.4, -15.8, -15.7, -15.4,
        -16.0, -16.0, -16.1, -16.0, -16.1, -16.7, -18.0, -19.4, -20.8, -22.1, -22.3, -21.3, -20.1, -17.6,
        -15.4, -14.7, -15.1, -16.4, -16.7, -16.4, -15.9, -15.3, -14.5, -14.6, -15.5, -17.2, -18.0, -18.3,
        -18.2, -18.1, -15.9, -15.1, -14.2, -13.7, -13.7, -13.4, -14.1, -14.4, -14.9, -16.6, -18.1, -20.6,
        -22.4, -23.0, -22.5, -20.6, -18.5, -17.9, -18.6, -19.4, -20.2, -20.7, -21.7, -24.1, -26.6, -26.7,
        -25.8, -23.5, -22.7, -22.8, -23.6, -25.9, -29.2, -31.5, -33.4, -37.6, -42.1, -43.6, -43.0, -43.2,
        -43.3, -43.5, -43.4, -43.7, -44.1, -43.2, -43.7,
    };
    static_assert(std::size(midi) == std::size(levels));
    // The track also holds four frames at about 78.5, an octave over those around them; they may
    // neither cut the note nor pull its figure. The silence in front is put at -44 dB, about where
    // the take's own levels begin and end.
    const std::vector<SungNote> notes = FindSungNotes(AfterSilence(midi, levels, -44.0f));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NEAR(notes[0].midi, 66.65, 0.05);
}

TEST(Grading, AChoirsVibratoCrestAmongItsOctaveSlipsIsNoNewNote)
{
    // A low choir on 47.65, scooping in from below, with a vibrato of 0.54
    // semitones either way, at 40 dB. Through its crest the tracker slips an
    // octave and two octaves up as often as it holds the note: together the
    // crest and the slips lay more than 0.7 semitones over the note so far
    // for 60 ms, and it was cut in two, read 47.64 and 48.36, one of them an
    // extra note. The slips and the crest are no pitch the singer moved to.
    const double midi[] = {
        0.00, 0.00, 0.00, 0.00, 0.00, 0.00, 0.00, 0.00, 0.00, 0.00, 47.40, 47.59, 47.82, 47.82, 47.72,
        47.72, 0.00, 47.92, 0.00, 0.00, 47.65, 71.70, 71.60, 0.00, 47.35, 0.00, 0.00, 70.17, 0.00, 0.00,
        47.16, 47.16, 47.20, 0.00, 0.00, 0.00, 47.55, 0.00, 0.00, 0.00, 0.00, 47.86, 48.00, 48.00, 59.91,
        59.99, 60.14, 48.29, 48.30, 48.36, 48.26, 60.13, 59.92, 47.87, 59.78, 59.75, 72.01, 71.56, 0.00, 0.00,
        0.00, 47.07, 46.90, 46.97, 47.13, 0.00, 0.00, 47.55, 0.00, 47.49, 47.37, 47.38, 59.39, 59.40, 71.52,
        59.57, 47.79, 48.20, 44.60, 48.37, 72.56, 0.00, 0.00,
    };
    const float levels[] = {
        -46.7, -42.1, -35.6, -37.5, -44.7, -33.7, -38.6, -32.0, -32.4, -33.4, -30.8, -32.7, -31.4, -31.7,
        -35.0, -32.4, -31.9, -33.7, -28.6, -29.9, -31.2, -31.1, -31.8, -34.5, -30.0, -35.3, -35.2, -33.2,
        -32.3, -28.6, -30.0, -28.7, -34.3, -30.7, -31.9, -30.7, -36.8, -34.7, -30.9, -27.3, -27.0, -25.3,
        -25.4, -25.8, -28.4, -26.8, -28.4, -29.5, -29.8, -28.9, -28.5, -27.2, -26.1, -27.0, -26.8, -30.0,
        -30.6, -33.6, -32.8, -34.7, -31.8, -35.3, -31.2, -34.0, -31.9, -35.5, -31.5, -30.7, -30.2, -26.0,
        -27.3, -25.8, -26.2, -25.5, -28.1, -28.1, -32.2, -31.2, -31.2, -36.0, -41.3, -52.4, -69.3,
    };
    static_assert(std::size(midi) == std::size(levels));
    // Frames near 60 and 72 are slips of 12 and 24 semitones on a note near 48, and many others
    // have no pitch. What is left to read the note from is sparse, and the tolerance is 0.1 where
    // the two tests before allow 0.05.
    const std::vector<SungNote> notes = FindSungNotes(AfterSilence(midi, levels, -70.0f));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NEAR(notes[0].midi, 47.65, 0.1);
}

TEST(Grading, ANoteSungLegatoIsCutWhereItStartsThoughTheTrackerSlipsAnOctaveInIt)
{
    // 64.5, then 63.3 run straight on from it; in the new note's first 60 ms
    // the tracker slips an octave down in five frames of twelve, as it does
    // in a choir's attack.
    PitchTrack track;
    double t = 0.0;
    auto add = [&](double midi, float levelDb) {
        track.push_back({t, midi, levelDb});
        t += Hop;
    };
    for (int i = 0; i < 20; ++i) {
        add(0.0, -60.0f);
    }
    for (int i = 0; i < 80; ++i) {
        add(64.5, -20.0f);
    }
    // Taken before the first frame of the new note is added, this is that frame's time.
    const double second = t;
    for (int i = 0; i < 80; ++i) {
        // Slipped frames read 51.3, 12 semitones under 63.3. Before frame 10 the new pitch is not
        // seen for more than three frames at a stretch, and the cut has to fall at the start all
        // the same.
        const bool slip = i == 2 || i == 3 || i == 4 || i == 8 || i == 9;
        add(slip ? 51.3 : 63.3, -20.0f);
    }
    for (int i = 0; i < 20; ++i) {
        add(0.0, -60.0f);
    }
    const std::vector<SungNote> notes = FindSungNotes(track);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_NEAR(notes[0].midi, 64.5, 0.05);
    EXPECT_NEAR(notes[1].midi, 63.3, 0.05);
    // One hop either way: a cut placed after the last slip would come 50 ms late.
    EXPECT_NEAR(notes[1].start, second, Hop + 1e-9);
}

TEST(Grading, TheShortestNoteIsSixteenHopsAt44100AsAt48000)
{
    // Hops of 220 and 240 samples: sixteen of the first fall 0.2 ms short of 80 ms.
    for (const double hop : {220.0 / 44100.0, 240.0 / 48000.0}) {
        SCOPED_TRACE(hop);
        // Sixteen hops of 220 samples last 79.82 ms and fifteen of 240 last 75 ms, so a limit that
        // tells 15 from 16 at both rates has to lie between these two.
        for (const std::size_t hops : {std::size_t{15}, std::size_t{16}}) {
            PitchTrack track;
            auto add = [&](std::size_t frames, double midi) {
                for (std::size_t i = 0; i < frames; ++i) {
                    // Time is frame number times hop and not a running sum, so rounding does not
                    // build up near a limit this narrow.
                    track.push_back({static_cast<double>(track.size()) * hop, midi});
                }
            };
            add(80, 60.0);
            add(16, 0.0);
            add(hops, 62.0);
            add(16, 0.0);
            add(80, 64.0);
            // With 15 hops the middle piece drops out and the two notes around it remain.
            EXPECT_EQ(FindSungNotes(track).size(), hops == 16 ? 3u : 2u) << hops << " hops";
        }
    }
}

TEST(Grading, SungNotesHaveTheirTimesAndPitches)
{
    const PitchTrack track = MakeTrack({{0.2, 0.0}, {0.4, 60.3}, {0.1, 0.0}, {0.3, 55.0}});
    const std::vector<SungNote> notes = FindSungNotes(track);
    ASSERT_EQ(notes.size(), 2u);
    // Start and end may be off by a hop, as notes are cut at whole frames; the pitch of a steady
    // note has to come out exactly but for rounding.
    EXPECT_NEAR(notes[0].start, 0.2, Hop + 1e-9);
    EXPECT_NEAR(notes[0].end, 0.6, Hop + 1e-9);
    EXPECT_NEAR(notes[0].midi, 60.3, 1e-9);
    EXPECT_NEAR(notes[1].start, 0.7, Hop + 1e-9);
    EXPECT_NEAR(notes[1].end, 1.0, Hop + 1e-9);
    EXPECT_NEAR(notes[1].midi, 55.0, 1e-9);
    EXPECT_TRUE(FindSungNotes({}).empty());
}

TEST(Grading, WrittenPitchIsTheKeyPlaybackSends)
{
    TrainerState state;
    BuildNoteTable(state.NoteTable);
    // Keys -2 to 9 are twelve in a row, one for each semitone of an octave.
    for (int32_t key = -2; key <= 9; ++key) {
        // CellNoteKey reads the key from the state and WrittenMidi takes it as an argument, so
        // both must be given the same value before they are compared.
        state.KeyOffset = key;
        for (int32_t degree = 0; degree < DegreeCount; ++degree) {
            for (int32_t accidental = 0; accidental < AccidentalCount; ++accidental) {
                const NoteRef note{degree, accidental};
                EXPECT_EQ(WrittenMidi(state.NoteTable, note, key), CellNoteKey(state, note))
                    << "key " << key << " degree " << degree << " accidental " << accidental;
            }
        }
    }
}

TEST(Grading, FoldingMovesByWholeOctavesToTheNearest)
{
    // The half octave is where the choice turns: 53.9 is 6.1 under 60 and goes up to 65.9, 5.9
    // over it, while 54.1 is 5.9 under and stays. A move may take several octaves: 30 goes up
    // three, to 66, a semitone under 67.
    const struct {
        double midi, target, folded;
    } cases[] = {{48.0, 60.0, 60.0}, {47.6, 60.0, 59.6}, {84.2, 60.0, 60.2}, {53.9, 60.0, 65.9},
                 {54.1, 60.0, 54.1}, {60.0, 60.0, 60.0}, {30.0, 67.0, 66.0}};
    for (const auto& c : cases) {
        EXPECT_NEAR(FoldToOctaveOf(c.midi, c.target), c.folded, 1e-9) << c.midi << " toward " << c.target;
    }
}

TEST(Grading, OneNoteCellsAndFlatWording)
{
    NoteTableArray table;
    BuildNoteTable(table);
    Cell cell;
    cell.count = 1;
    cell.notes[0] = {9, 0};  // me: MIDI 63 in C
    // GradeSungNotes takes notes already cut, given as start, end and pitch. 62.5 is 50 cents
    // under 63, between the limits of 25 and 60, so the note is flat and not wrong.
    const CellGrade flat = GradeSungNotes({{0.0, 0.5, 62.5}}, cell, table, 0, true);
    EXPECT_EQ(flat.summary, "0 of 1 note in tune - me 50 cents flat");
    const CellGrade inTune = GradeSungNotes({{0.0, 0.5, 63.1}}, cell, table, 0, true);
    // A single note in tune keeps the counted form in the singular, where five of five are worded
    // as "All 5 notes".
    EXPECT_EQ(inTune.summary, "1 of 1 note in tune");
}

}  // namespace
}  // namespace vocarine
