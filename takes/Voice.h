// A singing voice of our own, built as a source and a filter: a glottal source
// (harmonics falling off with frequency, with jitter, shimmer and breath) shaped
// by the formants of the vowel sung, and the consonants that start syllables:
// nasal murmurs (m), liquids (l, r), voiced and voiceless stops (d, t) and
// fricatives (f, s). It sings solfege as singers do, the consonant of each
// syllable opening its note, and can join notes legato through a voiced
// consonant with no silence between them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vocarine::takes {

// What makes one singer sound unlike another.
struct Timbre {
    double formantScale = 1.0;   // 1.0 a man's vocal tract, about 1.15 a woman's
    double tiltDbPerOctave = -12.0;  // the glottal source's fall-off
    double jitter = 0.004;       // cycle-to-cycle wobble of the period, share
    double shimmer = 0.04;       // cycle-to-cycle wobble of the level, share
    double breathDb = -30.0;     // aspiration noise under the voice
    double driftCents = 5.0;     // slow wander of the pitch, standard deviation
    double consonantPace = 1.0;  // length of the consonants against a plain speaker's
    uint32_t seed = 1;
};

// One note of the voice; times in seconds from the start of the take.
struct VoiceNote {
    std::string syllable = "a";  // "mi", "sol", ...; a bare vowel is sung as it is
    double midi = 60.0;
    double start = 0.0;          // where its consonant starts (its vowel for a bare vowel)
    double seconds = 0.5;        // consonant and vowel together
    bool joined = false;         // legato from the note before: its voice runs on into this consonant
    double vibratoCents = 0.0;
    double vibratoHz = 5.5;
    double vibratoPhase = 0.0;   // radians into its cycle at the start (0: rising)
    double glideSeconds = 0.0;   // bends from the previous note's pitch
    double scoopCents = 0.0;     // starts this far off its pitch and bends in
    double scoopSeconds = 0.0;
    double level = 1.0;          // relative loudness
};

// Renders the notes at `sampleRate` into `length` samples (peak not normalised).
std::vector<float> SingVoice(const std::vector<VoiceNote>& notes, const Timbre& timbre, double sampleRate,
                             std::size_t length);

// How far the voice's slow wander takes its pitch on average from `from` to
// `to` seconds, in cents: a note held over that time is sung this far off the
// pitch it was meant at.
double MeanWanderCents(const Timbre& timbre, double from, double to);

// When the note becomes audible: within 20 dB of its vowel's level.
double AudibleOnset(const VoiceNote& note, const Timbre& timbre);

// The consonant that opens a syllable ('\0' for none) and its vowel.
char SyllableConsonant(const std::string& syllable);
char SyllableVowel(const std::string& syllable);

}  // namespace vocarine::takes
