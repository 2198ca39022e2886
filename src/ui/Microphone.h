// The microphone: the audio inputs, the one input listening reads from, the
// search for them once the window is on the screen, and why nothing is heard.
// The main window and Microphone Setup both talk to it; it needs no window.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>

#include "audio/AudioInput.h"

class QTimer;

class Microphone : public QObject {
    Q_OBJECT

public:
    explicit Microphone(QObject* parent = nullptr);
    // Never waits on a sound server: a search under way is left to end by
    // itself, and its result goes with it.
    ~Microphone() override;

    // Lists the inputs and opens the desktop's default one, aside, since
    // asking the sound servers may take a while; afterwards the list follows
    // what the desktop says appears and leaves. Found() tells when the inputs
    // are in place, each time they are listed.
    void StartSearch();
    bool Searched() const { return searched_; }
    // Lists the inputs afresh, soon: the one in use stays open, and one that
    // failed is opened again by its name (its server or device may be back).
    void LookAgain();

    // The inputs as last listed; empty until the search has ended.
    const vocarine::AudioInputs& Inputs() const { return *inputs_; }
    vocarine::AudioInputPort& Port() { return *port_; }
    const vocarine::AudioInputPort& Port() const { return *port_; }
    // The entry of Inputs() that is in use, -1 when none is.
    int InUse() const;

    // Puts inputs of the caller's own in place of the search's (tools, tests).
    void UseInputs(vocarine::AudioDeviceList devices);

    // The user chose input `index` of Inputs(), or None. Both tell Changed();
    // the choice is kept by the input's name across listings.
    bool Open(int index);
    void Close();

    // An input is open and delivering.
    bool Ready() const;
    // Grows whenever another input is opened or the input is closed, so a
    // reader can tell that what it reads now comes from elsewhere.
    uint64_t Generation() const { return generation_; }
    // The input was closed by the user's choice, not by a failure.
    bool ClosedByChoice() const { return closedByChoice_; }

    // Why nothing is heard, for the status line: empty while an input is ready
    // and before the search has ended. Worked out afresh at every call.
    QString Problem() const;
    // Why Sing cannot listen now (the inputs still being looked for, or Problem()).
    QString NotReadyReason() const;

    // Looks at the open input: a failure, or more known of why it failed, is
    // told through Changed(), and the input is looked for again until it is
    // back. Called on every tick of the main window.
    void Check();

signals:
    void Found();
    // Opened, closed, switched or failed: Problem() may read otherwise now.
    void Changed();

private:
    void Search();
    void Adopt(vocarine::FoundInputs found, bool opened);
    void TellChanged();

    std::unique_ptr<vocarine::AudioInputs> inputs_;
    std::unique_ptr<vocarine::AudioInputPort> port_;
    vocarine::InputSearch search_;
    std::unique_ptr<vocarine::InputWatch> watch_;
    QTimer* lookAgain_ = nullptr;  // gathers the desktop's bursts of news into one search
    std::string chosen_;           // the input's name; empty: the desktop's default
    bool searchStarted_ = false;
    bool searched_ = false;
    bool closedByChoice_ = false;
    bool reopening_ = false;       // the input in use failed and is looked for
    uint64_t generation_ = 0;
    QString toldProblem_;  // what Changed() last told
};
