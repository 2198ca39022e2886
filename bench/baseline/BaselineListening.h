// Listening as it was before notes were cut at onsets and the program's own
// sound was gated: frozen copies of that time's tracker and grader, so that
// listen_bench measures before and after in one run. The program never uses them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/PitchTracker.h"
#include "core/Grading.h"

namespace vocarine::baseline {

const char* PitchMethodName(PitchMethod method);

class PitchTracker {
public:
    explicit PitchTracker(uint32_t sampleRate, PitchMethod method = kDefaultPitchMethod);
    ~PitchTracker();
    PitchTracker(const PitchTracker&) = delete;
    PitchTracker& operator=(const PitchTracker&) = delete;
    void Feed(const float* samples, std::size_t count, PitchTrack& out);
    void Restart();
    double HopSeconds() const;
    double WindowSeconds() const;
    float Peak() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

PitchTrack TrackSamples(const std::vector<float>& samples, uint32_t sampleRate,
                        PitchMethod method = kDefaultPitchMethod, std::size_t chunk = 512, float* peak = nullptr);

std::vector<SungNote> FindSungNotes(const PitchTrack& track);
const char* VerdictName(Verdict verdict);
double WrittenMidi(const NoteTableArray& table, const NoteRef& note, int32_t keyOffset);
double FoldToOctaveOf(double midi, double target);
CellGrade GradeSungNotes(const std::vector<SungNote>& sung, const Cell& cell, const NoteTableArray& table,
                         int32_t keyOffset, bool anyOctave);
CellGrade GradeCell(const PitchTrack& track, const Cell& cell, const NoteTableArray& table, int32_t keyOffset,
                    bool anyOctave);

}  // namespace vocarine::baseline
