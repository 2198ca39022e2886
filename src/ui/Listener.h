// The listener: a take's whole life, from Sing to the grade. It reads the
// microphone, tracks the sung pitch, keeps the program's own sound out (told
// of every note the program puts out, it hears a singer over their ringing;
// the built-in synthesizer's sound, which it gets as it is put out, is taken
// out of the input before the pitch is tracked; with any other output the
// input is also tracked with the sounding keys' harmonics notched out),
// reports each heard point for the trace, ends the take and grades it.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/CellBook.h"
#include "core/Grading.h"
#include "core/Listening.h"
#include "core/NoteTable.h"
#include "core/OwnSound.h"
#include "core/TakeRules.h"

namespace vocarine {
class EchoCanceller;
class HumCanceller;
class KeyNotches;
class PitchTracker;
class PlayedSound;
}
class Microphone;
class QTimer;

// A take that was graded: the notes sung against, where they stood, and the verdicts.
struct GradedTake {
    vocarine::Cell cell;        // the notes graded, whatever the book holds by now
    int32_t cellIndex = 0;      // the cell's place in the book when the take began
    int32_t keyOffset = 0;
    bool byAutoDrive = false;
    vocarine::CellGrade grade;
};

class Listener : public QObject {
    Q_OBJECT

public:
    // The program's notes are remembered this long: the last note of a cell
    // and the tonic are never released, and a take that begins while they
    // ring is told of them.
    static constexpr int RingingMemoryMs = 15000;
    // Listening reads the input this often; a hop of sound reaches the screen
    // within one read and one paint.
    static constexpr int ReadIntervalMs = 10;

    // `table` outlives the listener (the trainer's note table).
    Listener(Microphone& microphone, const vocarine::NoteTableArray& table, QObject* parent = nullptr);
    ~Listener() override;

    // Read at the moment of use: whether a cell sung an octave or two away
    // counts, and, for a take AutoDrive began, whether AutoDrive still runs.
    void SetAnyOctave(std::function<bool()> anyOctave) { anyOctave_ = std::move(anyOctave); }
    void SetAutoDriveRunning(std::function<bool()> running) { autoDriveRunning_ = std::move(running); }
    // Where the program's own sound can be had as it is put out: the open
    // device when it is the built-in synthesizer, nullptr otherwise. Asked at
    // every read, so that a device opened during a take is used from then on.
    void SetPlayedSound(std::function<vocarine::PlayedSound*()> played) { playedSound_ = std::move(played); }

    // Begins a take of `cell` heard in `keyOffset`; a take under way is
    // cancelled first. False when the microphone is not ready or no tracker
    // can be made (Problem() says why).
    bool Start(const vocarine::Cell& cell, int32_t cellIndex, int32_t keyOffset, bool byAutoDrive);
    // Ends the take and grades what was sung.
    void Finish();
    // Ends the take and throws it away.
    void Cancel();

    bool IsListening() const { return take_.has_value(); }
    bool ByAutoDrive() const { return take_.has_value() && byAutoDrive_; }

    // The program put out a note-on (or note-off) of `key` just now.
    void ProgramNote(int key, bool on);

    // What went wrong with the last take, for the status line; empty when nothing did.
    QString Problem() const { return problem_; }

    // How long a take may last and the quiet that ends it (tests).
    static void SetTakeLimitsForTesting(std::optional<vocarine::TakeLimits> limits);

signals:
    void Started();
    // A point of the trace, `time` seconds into the take: staff semitones in
    // the take's key, nullopt where nothing was sung.
    void Heard(double time, std::optional<double> semitone);
    void Graded(const GradedTake& take);
    // The take was thrown away (cancelled, or nothing was heard): its trace goes too.
    void Dropped();
    // Last, however the take ended.
    void Ended();
    void ProblemChanged();

private:
    enum class Outcome { Graded, Cancelled, InputFailed };
    void End(Outcome outcome);
    void Read();
    void Tick();
    bool MakeTracker();
    void FollowPlayedSound();
    void FollowNotches();
    void SetProblem(const QString& text);

    Microphone& microphone_;
    const vocarine::NoteTableArray& table_;
    std::function<bool()> anyOctave_;
    std::function<bool()> autoDriveRunning_;
    std::function<vocarine::PlayedSound*()> playedSound_;
    QTimer* timer_ = nullptr;
    QElapsedTimer clock_;  // runs from construction
    struct SentNote {
        qint64 atMs = 0;  // by clock_
        int key = 0;
        bool on = true;
    };
    std::deque<SentNote> programNotes_;  // the last RingingMemoryMs of them
    std::optional<vocarine::OwnSoundGate> gate_;

    std::optional<vocarine::Take> take_;
    std::unique_ptr<vocarine::PitchTracker> tracker_;
    // Mains hum taken out of the input first, everything after it sees none;
    // made with the tracker, for its input.
    std::unique_ptr<vocarine::HumCanceller> hum_;
    uint32_t trackerRate_ = 0;
    uint64_t trackerInput_ = 0;  // the microphone's generation the tracker reads
    double trackerStart_ = 0.0;  // take time of the tracker's first sample
    double trackedUntil_ = 0.0;  // take time of the last sample tracked
    QElapsedTimer takeClock_;
    vocarine::Cell cell_;
    int32_t cellIndex_ = 0;
    int32_t keyOffset_ = 0;
    bool byAutoDrive_ = false;
    bool clipped_ = false;
    std::optional<double> foldTo_;  // the cell's middle, when any octave counts
    std::vector<float> buffer_;
    vocarine::PitchTrack frames_;
    // The built-in synthesizer's sound taken out of the input; made for the
    // tracker's input and the synthesizer that plays, anew when either changes.
    std::unique_ptr<vocarine::EchoCanceller> canceller_;
    vocarine::PlayedSound* cancelling_ = nullptr;  // whose sound the canceller takes out
    uint32_t cancellingRate_ = 0;
    double cancellerStart_ = 0.0;  // take time of the canceller's first input sample
    std::vector<float> cleaned_;
    std::vector<float> playedBuffer_;
    // Without the played sound (an external port), the input is also tracked
    // with the sounding keys' harmonics notched out, counted with the tracker.
    std::unique_ptr<vocarine::KeyNotches> notches_;
    std::unique_ptr<vocarine::PitchTracker> notchedTracker_;
    double notchesStart_ = 0.0;  // take time of their first sample
    std::vector<float> notched_;
    vocarine::PitchTrack notchedFrames_;
    QString problem_;
};
