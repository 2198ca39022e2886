#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "ListenTestSupport.h"
#include "audio/PitchTracker.h"

namespace vocarine {
namespace {

using testing::Renderer;
using testing::SungTake;

// Median of the voiced frames between `from` and `to` seconds, and the share of them voiced.
std::pair<double, double> MedianBetween(const PitchTrack& track, double from, double to)
{
    std::vector<double> voiced;
    int frames = 0;
    for (const PitchFrame& f : track) {
        if (f.time >= from && f.time <= to) {
            ++frames;
            if (f.midi > 0.0) {
                voiced.push_back(f.midi);
            }
        }
    }
    if (voiced.empty()) {
        return {0.0, 0.0};
    }
    std::nth_element(voiced.begin(), voiced.begin() + voiced.size() / 2, voiced.end());
    return {voiced[voiced.size() / 2], static_cast<double>(voiced.size()) / frames};
}

TEST(PitchTracker, FollowsRenderedVoicesOverTheSungRange)
{
    ASSERT_TRUE(Renderer().Ok()) << Renderer().Error();
    const std::vector<double> pitches = {47.0, 52.3, 59.0, 66.6, 74.0, 81.0};
    for (int program : {takes::ChoirAahs, takes::VoiceOohs, takes::SynthVoice}) {
        SCOPED_TRACE(takes::ProgramName(program));
        const takes::TakeDescription take = SungTake(pitches, program, 0.8);
        const WavAudio audio = Renderer().Render(take);
        for (PitchMethod method : {PitchMethod::Yin, PitchMethod::YinFast}) {
            SCOPED_TRACE(PitchMethodName(method));
            const PitchTrack track = TrackSamples(audio.samples, audio.sampleRate, method, 256);
            for (const takes::TakeNote& note : take.notes) {
                SCOPED_TRACE(note.midi);
                // The held part: the choir's attack wavers by octaves for its first 300 ms.
                const auto [median, voiced] =
                    MedianBetween(track, note.start + 0.3, note.start + note.seconds - 0.05);
                EXPECT_NEAR(median, note.midi, 0.15);
                EXPECT_GT(voiced, 0.7);
            }
            // Silence before the first note and after the last is unvoiced.
            EXPECT_EQ(MedianBetween(track, 0.0, 0.28).second, 0.0);
            EXPECT_EQ(MedianBetween(track, take.seconds - 0.2, take.seconds).second, 0.0);
        }
    }
}

TEST(PitchTracker, ReadsAHeldToneToAFractionOfACentOverTheWholeRange)
{
    // A tone of exact period, six partials falling in level, each at its own
    // phase. Grading a note sung 24 or 26 cents off hangs on a cent or two, so
    // no frame may lean: the period is read between samples of the whole sound.
    const uint32_t rate = 44100;
    for (const double midi : {45.3, 52.0, 58.7, 64.1, 69.5, 75.2, 80.9}) {
        SCOPED_TRACE(midi);
        const double hz = 440.0 * std::pow(2.0, (midi - 69.0) / 12.0);
        std::vector<float> samples(rate / 2);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            double s = 0.0;
            for (int k = 1; k <= 6; ++k) {
                s += std::sin(2.0 * M_PI * k * hz * static_cast<double>(i) / rate + 0.7 * k) / k;
            }
            samples[i] = static_cast<float>(0.2 * s);
        }
        const PitchTrack track = TrackSamples(samples, rate);
        int read = 0;
        for (const PitchFrame& f : track) {
            if (f.time > 0.05) {
                ASSERT_GT(f.midi, 0.0) << "at " << f.time;
                EXPECT_NEAR(f.midi, midi, 0.004) << "at " << f.time;
                ++read;
            }
        }
        EXPECT_GT(read, 80);
    }
}

TEST(PitchTracker, ALowVoiceIsTracedFromItsStartOverHumAndRumbleAsLoudAsItIs)
{
    // Below the lowest pitch the tracker looks for, a room's rumble and mains
    // hum tell it nothing of a voice's: as loud as a low voice, they must not
    // keep it from being traced from its first moments.
    const uint32_t rate = 44100;
    struct Case {
        const char* name;
        double humHz;  // 0: rumble
    };
    for (const Case& c : {Case{"50 Hz hum", 50.0}, Case{"60 Hz hum", 60.0}, Case{"rumble", 0.0}}) {
        for (const double midi : {45.3, 50.0, 57.0}) {
            SCOPED_TRACE(std::string(c.name) + " under midi " + std::to_string(midi));
            const double hz = 440.0 * std::pow(2.0, (midi - 69.0) / 12.0);
            std::vector<float> samples(rate);
            uint32_t state = 777;
            double rumble = 0.0;
            double rumbled = 0.0;
            for (std::size_t i = 0; i < samples.size(); ++i) {
                const double t = static_cast<double>(i) / rate;
                double voice = 0.0;
                for (int k = 1; k <= 6; ++k) {
                    voice += std::sin(2.0 * M_PI * k * hz * t + 0.7 * k) / k;
                }
                // The voice starts at 0.5 s, full at once: its first frames show the lag.
                voice *= t >= 0.5 ? 0.05 : 0.0;
                double under = 0.0;
                if (c.humHz > 0.0) {
                    under = 0.06 * std::sin(2.0 * M_PI * c.humHz * t);
                } else {
                    // White noise through two one-pole low-passes at 40 Hz.
                    state = state * 1664525u + 1013904223u;
                    const double white = static_cast<double>(state >> 8) / (1u << 24) - 0.5;
                    rumble += (white - rumble) * (2.0 * M_PI * 40.0 / rate);
                    rumbled += (rumble - rumbled) * (2.0 * M_PI * 40.0 / rate);
                    under = 5.0 * rumbled;
                }
                samples[i] = static_cast<float>(voice + under);
            }
            const PitchTrack track = TrackSamples(samples, rate);
            // Next to nothing before the voice; from 30 ms into it, the voice and only it.
            EXPECT_LT(MedianBetween(track, 0.0, 0.5).second, 0.05);
            const auto [median, voiced] = MedianBetween(track, 0.53, 1.0);
            EXPECT_NEAR(median, midi, 0.05);
            EXPECT_GT(voiced, 0.95);
        }
    }
}

TEST(PitchTracker, ShortNotesOfTheRenderedVoicesAreReadAtThePitchTheyWereSungAt)
{
    // A note of 0.2 s is mostly attack, and the soundfont's samples start off
    // their held pitch (the choir's by up to a quarter of a semitone): the
    // renderer bends them onto the pitch asked for from the first moment, so
    // the evaluation takes' truth is what sounds, and the tracker reads it.
    ASSERT_TRUE(Renderer().Ok()) << Renderer().Error();
    for (int program : {takes::ChoirAahs, takes::VoiceOohs, takes::SynthVoice}) {
        SCOPED_TRACE(takes::ProgramName(program));
        for (const double sung : {49.65, 57.35, 64.35, 70.65}) {
            SCOPED_TRACE(sung);
            const takes::TakeDescription take = SungTake({sung}, program, 0.2);
            const WavAudio audio = Renderer().Render(take);
            const std::vector<SungNote> heard = FindSungNotes(TrackSamples(audio.samples, audio.sampleRate));
            ASSERT_EQ(heard.size(), 1u);
            EXPECT_NEAR(heard[0].midi, sung, 0.06);
        }
    }
}

TEST(PitchTracker, SyllablesOfTheModelVoiceAreReadOnPitchAndTheirJoinsStartNotes)
{
    // Solfege with the bright /i/ among the vowels, by a woman and a man, the
    // repeated notes joined legato through their consonant (m, l, r) or after a
    // breath: every note is found, each read within 10 cents.
    ASSERT_TRUE(Renderer().Ok()) << Renderer().Error();
    const struct {
        const char* syllable;
        double midi;
        bool joined;
    } sung[] = {{"mi", 64.0, false}, {"mi", 64.0, true}, {"ti", 71.2, false}, {"la", 69.0, false},
                {"la", 69.0, true},  {"re", 62.0, false}, {"re", 62.0, true}, {"di", 61.0, false}};
    for (const bool man : {false, true}) {
        SCOPED_TRACE(man ? "man" : "woman");
        takes::TakeDescription take;
        take.program = takes::ModelVoice;
        take.timbre.formantScale = man ? 1.0 : 1.15;
        double t = 0.3;
        for (const auto& s : sung) {
            takes::TakeNote note;
            note.syllable = s.syllable;
            note.midi = s.midi - (man ? 12.0 : 0.0);
            note.joined = s.joined;
            note.start = s.joined ? t : t + 0.15;
            note.seconds = 0.45;
            note.vibratoCents = 25.0;
            take.notes.push_back(note);
            t = note.start + note.seconds;
        }
        take.seconds = t + 0.4;
        std::vector<double> audible;  // where each note's consonant or vowel can be heard
        const WavAudio audio = Renderer().Render(take, &audible);
        const std::vector<SungNote> heard = FindSungNotes(TrackSamples(audio.samples, audio.sampleRate));
        ASSERT_EQ(heard.size(), take.notes.size());
        for (std::size_t i = 0; i < heard.size(); ++i) {
            SCOPED_TRACE(take.notes[i].syllable);
            EXPECT_NEAR(heard[i].midi, take.notes[i].midi, 0.1);
            EXPECT_NEAR(heard[i].start, audible[i], 0.05);
        }
    }
}

TEST(PitchTracker, ItsOwnOnsetDetectorFlagsWhatAubiosOnsetObjectFlags)
{
    // The tracker finds hfc onsets without aubio's phase vocoder: on takes
    // with re-attacks, consonants and breaths, at both common rates, its
    // frames (onset flags among them) are those aubio's onset object gives,
    // and stay so after a restart.
    ASSERT_TRUE(Renderer().Ok()) << Renderer().Error();
    for (const uint32_t rate : {44100u, 48000u}) {
        SCOPED_TRACE(rate);
        takes::TakeDescription take;
        take.program = takes::ModelVoice;
        take.sampleRate = rate;
        double t = 0.2;
        for (const auto& [syllable, midi, joined] : {std::tuple{"do", 60.0, false}, {"mi", 64.0, true},
                                                      {"mi", 64.0, false}, {"la", 69.0, true}, {"re", 62.0, false}}) {
            takes::TakeNote note;
            note.syllable = syllable;
            note.midi = midi;
            note.joined = joined;
            note.start = joined ? t : t + 0.12;
            note.seconds = 0.4;
            note.vibratoCents = 20.0;
            take.notes.push_back(note);
            t = note.start + note.seconds;
        }
        take.seconds = t + 0.3;
        WavAudio audio = Renderer().Render(take);
        // Hiss, so that the detector's function has many small peaks near its threshold.
        uint32_t seed = 12345;
        for (float& sample : audio.samples) {
            seed = seed * 1664525u + 1013904223u;
            sample += 0.03f * (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f);
        }
        PitchTracker own(rate);
        PitchTracker aubios(rate, kDefaultPitchMethod, kDefaultOnsetMethod, true);
        EXPECT_FLOAT_EQ(own.OnsetDelaySeconds(), aubios.OnsetDelaySeconds());
        for (int round = 0; round < 2; ++round) {
            PitchTrack a;
            PitchTrack b;
            own.Feed(audio.samples.data(), audio.samples.size(), a);
            aubios.Feed(audio.samples.data(), audio.samples.size(), b);
            ASSERT_EQ(a.size(), b.size());
            std::size_t onsets = 0;
            for (std::size_t i = 0; i < a.size(); ++i) {
                ASSERT_EQ(a[i].onset, b[i].onset) << "frame " << i << " at " << a[i].time << " s";
                ASSERT_EQ(a[i].midi, b[i].midi);
                onsets += a[i].onset ? 1 : 0;
            }
            EXPECT_GE(onsets, 3u);  // the detached notes at least
            own.Restart();
            aubios.Restart();
        }
    }
}

TEST(PitchTracker, FramesComeEveryHopWhateverTheChunksAndRestartCountsFromZero)
{
    const uint32_t rate = 48000;
    std::vector<float> tone(rate);  // one second of A4
    for (std::size_t i = 0; i < tone.size(); ++i) {
        tone[i] = 0.3f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / rate));
    }
    PitchTracker tracker(rate);
    EXPECT_LE(tracker.HopSeconds(), 0.010);
    EXPECT_LE(tracker.WindowSeconds(), 0.025);
    PitchTrack track;
    std::size_t at = 0;
    for (std::size_t chunk : {1u, 7u, 480u, 1000u, 3u}) {
        for (int i = 0; i < 20 && at < tone.size(); ++i) {
            const std::size_t n = std::min(chunk, tone.size() - at);
            tracker.Feed(tone.data() + at, n, track);
            at += n;
        }
    }
    tracker.Feed(tone.data() + at, tone.size() - at, track);
    ASSERT_EQ(track.size(), static_cast<std::size_t>(std::floor(1.0 / tracker.HopSeconds() + 1e-9)));
    for (std::size_t i = 0; i < track.size(); ++i) {
        EXPECT_NEAR(track[i].time, (i + 1) * tracker.HopSeconds(), 1e-9);
    }
    EXPECT_NEAR(MedianBetween(track, 0.1, 1.0).first, 69.0, 0.05);
    EXPECT_NEAR(tracker.Peak(), 0.3f, 1e-3);

    tracker.Restart();
    EXPECT_EQ(tracker.Peak(), 0.0f);
    PitchTrack again;
    tracker.Feed(tone.data(), 4800, again);
    ASSERT_FALSE(again.empty());
    EXPECT_NEAR(again.front().time, tracker.HopSeconds(), 1e-9);
}

TEST(PitchTracker, BreathAndHissAreNotNotesAndClippingShowsInThePeak)
{
    const uint32_t rate = 44100;
    // Breath: noise swelling and fading, at a level a voice would have.
    std::vector<float> breath(rate);
    uint32_t state = 12345;
    for (std::size_t i = 0; i < breath.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const double white = static_cast<double>(state >> 8) / (1u << 24) - 0.5;
        const double swell = std::sin(M_PI * static_cast<double>(i) / breath.size());
        breath[i] = static_cast<float>(0.4 * swell * white);
    }
    const PitchTrack track = TrackSamples(breath, rate);
    EXPECT_LT(MedianBetween(track, 0.0, 1.0).second, 0.05);
    EXPECT_TRUE(FindSungNotes(track).empty());

    std::vector<float> loud(rate / 4);
    for (std::size_t i = 0; i < loud.size(); ++i) {
        loud[i] = static_cast<float>(std::clamp(1.5 * std::sin(2.0 * M_PI * 220.0 * i / rate), -1.0, 1.0));
    }
    float peak = 0.0f;
    TrackSamples(loud, rate, kDefaultPitchMethod, 512, &peak);
    EXPECT_GE(peak, 1.0f);
}

}  // namespace
}  // namespace vocarine
