#include "ui/Listener.h"

#include <QTimer>
#include <algorithm>
#include <cmath>
#include <exception>

#include "audio/EchoCanceller.h"
#include "audio/HumCanceller.h"
#include "audio/KeyNotches.h"
#include "audio/PitchTracker.h"
#include "midi/PlayedSound.h"
#include "ui/Application.h"
#include "ui/Microphone.h"

namespace {

// A sample this close to full scale means the take clipped.
constexpr float ClipLevel = 0.999f;

std::optional<vocarine::TakeLimits>& TakeLimitsOverride()
{
    static std::optional<vocarine::TakeLimits> limits;
    return limits;
}

}  // namespace

Listener::Listener(Microphone& microphone, const vocarine::NoteTableArray& table, QObject* parent)
    : QObject(parent),
      microphone_(microphone),
      table_(table)
{
    buffer_.resize(4096);
    clock_.start();
    timer_ = new QTimer(this);
    timer_->setObjectName(QStringLiteral("ListenTimer"));
    timer_->setTimerType(Qt::PreciseTimer);
    timer_->setInterval(ReadIntervalMs);
    connect(timer_, &QTimer::timeout, this, &Listener::Tick);
}

Listener::~Listener() = default;

void Listener::SetTakeLimitsForTesting(std::optional<vocarine::TakeLimits> limits)
{
    TakeLimitsOverride() = limits;
}

void Listener::SetProblem(const QString& text)
{
    if (text == problem_)
        return;
    problem_ = text;
    emit ProblemChanged();
}

bool Listener::MakeTracker()
{
    const uint32_t rate = microphone_.Port().SampleRate();
    try {
        tracker_ = std::make_unique<vocarine::PitchTracker>(rate);
        hum_ = std::make_unique<vocarine::HumCanceller>(rate);
    } catch (const std::exception& error) {
        tracker_.reset();
        hum_.reset();
        SetProblem(QStringLiteral("Cannot listen: ") + ErrorBoxText(QString::fromUtf8(error.what())));
        return false;
    }
    trackerRate_ = rate;
    trackerInput_ = microphone_.Generation();
    // A tracker counts its time from its own first sample; the take's time
    // goes on from where the input changed.
    trackerStart_ = take_ ? std::max(trackedUntil_, takeClock_.elapsed() / 1000.0) : 0.0;
    trackedUntil_ = trackerStart_;
    // The canceller and the notches count their samples with the tracker's.
    canceller_.reset();
    cancelling_ = nullptr;
    notches_.reset();
    notchedTracker_.reset();
    return true;
}

// Makes (or drops) the echo canceller for the synthesizer that plays now.
// Its played sound is counted from the same moment as the input: what was put
// out before is dropped, as the input's backlog was. Both arrive late by a
// few buffers; the canceller learns whatever delay that leaves.
void Listener::FollowPlayedSound()
{
    vocarine::PlayedSound* played = playedSound_ ? playedSound_() : nullptr;
    const uint32_t rate = played ? played->PlayedRate() : 0;
    if (played == cancelling_ && rate == cancellingRate_)
        return;
    canceller_.reset();
    cancelling_ = nullptr;
    cancellingRate_ = 0;
    if (!played || rate == 0)
        return;
    try {
        canceller_ = std::make_unique<vocarine::EchoCanceller>(trackerRate_, rate);
    } catch (const std::exception&) {
        // Without it, the gate alone keeps the program's sound out.
        return;
    }
    played->DiscardPlayed();
    cancelling_ = played;
    cancellingRate_ = rate;
    cancellerStart_ = trackedUntil_;
}

// Without the synthesizer's sound to take out, the input is also tracked with
// the harmonics of the keys the program sounds notched out, from the
// tracker's own sample on; told of the notes that may still ring.
void Listener::FollowNotches()
{
    if (canceller_) {
        notches_.reset();
        notchedTracker_.reset();
        return;
    }
    if (notches_)
        return;
    try {
        notchedTracker_ = std::make_unique<vocarine::PitchTracker>(trackerRate_, vocarine::kDefaultPitchMethod, nullptr);
    } catch (const std::exception&) {
        // Without it, the gate weighs the input alone.
        return;
    }
    notches_ = std::make_unique<vocarine::KeyNotches>(trackerRate_);
    notchesStart_ = trackedUntil_;
    const double now = takeClock_.elapsed() / 1000.0;
    const qint64 nowMs = clock_.elapsed();
    for (const SentNote& note : programNotes_) {
        const double time = now - static_cast<double>(nowMs - note.atMs) / 1000.0 - notchesStart_;
        if (note.on)
            notches_->NoteOn(time, note.key);
        else
            notches_->NoteOff(time, note.key);
    }
}

bool Listener::Start(const vocarine::Cell& cell, int32_t cellIndex, int32_t keyOffset, bool byAutoDrive)
{
    Cancel();
    if (!microphone_.Ready())
        return false;
    SetProblem({});
    if (!MakeTracker())
        return false;
    take_.emplace(!byAutoDrive, TakeLimitsOverride().value_or(vocarine::TakeLimits{}));
    // Notes the program put out before the take may still ring: told with
    // their times before the take's start.
    gate_.emplace();
    const qint64 now = clock_.elapsed();
    for (const SentNote& note : programNotes_) {
        const double time = static_cast<double>(note.atMs - now) / 1000.0;
        if (note.on)
            gate_->NoteOn(time, note.key);
        else
            gate_->NoteOff(time, note.key);
    }
    cell_ = cell;
    cellIndex_ = cellIndex;
    keyOffset_ = keyOffset;
    byAutoDrive_ = byAutoDrive;
    clipped_ = false;
    foldTo_.reset();
    if (anyOctave_ && anyOctave_())
        foldTo_ = vocarine::CellMiddleSemitone(cell_, table_);
    // What arrived before the take is not part of it.
    microphone_.Port().Discard();
    takeClock_.start();
    FollowPlayedSound();
    FollowNotches();
    timer_->start();
    emit Started();
    return true;
}

void Listener::Finish()
{
    End(Outcome::Graded);
}

void Listener::Cancel()
{
    End(Outcome::Cancelled);
}

void Listener::ProgramNote(int key, bool on)
{
    const qint64 now = clock_.elapsed();
    while (!programNotes_.empty() && programNotes_.front().atMs < now - RingingMemoryMs)
        programNotes_.pop_front();
    programNotes_.push_back({now, key, on});
    if (!take_ || !gate_)
        return;
    // What arrived up to now came before the note.
    Read();
    if (!take_)
        return;
    const double time = takeClock_.elapsed() / 1000.0;
    if (on)
        gate_->NoteOn(time, key);
    else
        gate_->NoteOff(time, key);
    if (notches_) {
        if (on)
            notches_->NoteOn(time - notchesStart_, key);
        else
            notches_->NoteOff(time - notchesStart_, key);
    }
}

// Everything that arrived goes to the pitch tracker; what the gate knows for
// the program's own sound is taken out before the take and the trace see it.
void Listener::Read()
{
    if (!take_ || !tracker_ || !microphone_.Ready())
        return;
    // Another input (perhaps at another rate) was chosen during the take: it
    // is read with a tracker of its own, and the take goes on.
    if (microphone_.Generation() != trackerInput_ || microphone_.Port().SampleRate() != trackerRate_) {
        if (!MakeTracker()) {
            End(Outcome::Cancelled);
            return;
        }
    }
    FollowPlayedSound();
    FollowNotches();
    // What the synthesizer put out up to now first: its sound at the input
    // comes later than it does.
    if (canceller_) {
        playedBuffer_.resize(buffer_.size());
        while (const std::size_t n = cancelling_->ReadPlayed(playedBuffer_.data(), playedBuffer_.size()))
            canceller_->Played(playedBuffer_.data(), n);
    }
    frames_.clear();
    notchedFrames_.clear();
    std::vector<vocarine::EchoCanceller::Frame> cancelled;
    for (;;) {
        const std::size_t n = microphone_.Port().Read(buffer_.data(), buffer_.size());
        if (n == 0)
            break;
        if (!clipped_) {
            for (std::size_t i = 0; i < n; ++i) {
                if (std::abs(buffer_[i]) >= ClipLevel) {
                    clipped_ = true;
                    SetProblem(QStringLiteral("Too loud: move back from the microphone"));
                    break;
                }
            }
        }
        hum_->Filter(buffer_.data(), n);
        if (canceller_) {
            cleaned_.clear();
            cancelled.clear();
            canceller_->Cancel(buffer_.data(), n, cleaned_, &cancelled);
            for (const vocarine::EchoCanceller::Frame& c : cancelled)
                gate_->Cancelled(cancellerStart_ + static_cast<double>(c.end) / trackerRate_, c.heardDb, c.leftDb,
                                 c.nothingPlayed);
            tracker_->Feed(cleaned_.data(), cleaned_.size(), frames_);
        } else {
            tracker_->Feed(buffer_.data(), n, frames_);
        }
        if (notches_) {
            notched_.clear();
            notches_->Filter(buffer_.data(), n, notched_);
            notchedTracker_->Feed(notched_.data(), notched_.size(), notchedFrames_);
        }
        trackedUntil_ += static_cast<double>(n) / trackerRate_;
    }
    if (frames_.empty())
        return;
    for (vocarine::PitchFrame& frame : frames_)
        frame.time += trackerStart_;
    if (notches_) {
        for (vocarine::PitchFrame& frame : notchedFrames_)
            frame.time += notchesStart_;
        gate_->Filter(frames_, notchedFrames_);
    } else {
        gate_->Filter(frames_);
    }
    take_->Add(frames_);
    for (const vocarine::PitchFrame& frame : frames_)
        emit Heard(frame.time, vocarine::TraceSemitone(frame, keyOffset_, foldTo_));
}

void Listener::Tick()
{
    if (!take_)
        return;
    if (!microphone_.Ready()) {
        // Closing the input by choice is no failure: what was sung is graded.
        End(microphone_.ClosedByChoice() ? Outcome::Graded : Outcome::InputFailed);
        return;
    }
    // AutoDrive stopped in the middle of its listening: grade what was sung.
    if (byAutoDrive_ && !(autoDriveRunning_ && autoDriveRunning_())) {
        End(Outcome::Graded);
        return;
    }
    Read();
    if (take_ && take_->Due(takeClock_.elapsed() / 1000.0) != vocarine::TakeEnd::Running)
        End(Outcome::Graded);
}

void Listener::End(Outcome outcome)
{
    if (!take_)
        return;
    timer_->stop();
    if (outcome == Outcome::Graded)
        Read();  // the last hops that arrived
    if (!take_)
        return;  // the read ended it
    vocarine::Take take = std::move(*take_);
    take_.reset();
    tracker_.reset();
    hum_.reset();
    vocarine::PitchTrack track = take.Track();
    if (gate_)
        gate_->FillNotchedGaps(track);
    gate_.reset();
    canceller_.reset();
    notches_.reset();
    notchedTracker_.reset();
    cancelling_ = nullptr;
    cancellingRate_ = 0;

    switch (outcome) {
    case Outcome::Cancelled:
        emit Dropped();
        emit Ended();
        return;
    case Outcome::InputFailed: {
        QString why = QString::fromStdString(microphone_.Port().LastError());
        if (why.isEmpty())
            why = QStringLiteral("the input stopped delivering sound");
        SetProblem(QStringLiteral("Listening stopped: ") + ErrorBoxText(why));
        emit Ended();  // the trace of what was heard stays
        return;
    }
    case Outcome::Graded:
        break;
    }
    if (!take.HeardANote()) {
        // Stop before singing is not a take; a take that ran its time without
        // a note is, and so is AutoDrive's listening, unless the user closed
        // the input.
        const bool timeUp = take.Due(takeClock_.elapsed() / 1000.0) == vocarine::TakeEnd::TimeUp;
        if ((byAutoDrive_ || timeUp) && microphone_.Ready())
            SetProblem(QStringLiteral("Nothing heard: check the input in Setup > Microphone Setup"));
        emit Dropped();
        emit Ended();
        return;
    }
    GradedTake graded;
    graded.cell = cell_;
    graded.cellIndex = cellIndex_;
    graded.keyOffset = keyOffset_;
    graded.byAutoDrive = byAutoDrive_;
    graded.grade = vocarine::GradeCell(track, cell_, table_, keyOffset_, anyOctave_ && anyOctave_());
    emit Graded(graded);
    emit Ended();
}
