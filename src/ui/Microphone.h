// The microphone: the audio inputs, the one input listening reads from, the
// search for them once the window is on the screen, and why nothing is heard.
// The main window and Microphone Setup both talk to it; it needs no window.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>

#include "audio/AudioInput.h"

class Microphone : public QObject {
    Q_OBJECT

public:
    explicit Microphone(QObject* parent = nullptr);
    // Waits a little for a search still under way; one stuck in a sound
    // server is left to end by itself, so closing never hangs on it.
    ~Microphone() override;

    // Lists the inputs and opens the desktop's default one on a thread of its
    // own (once): asking the sound servers may take a while. Found() tells
    // when the inputs are in place.
    void StartSearch();
    bool Searched() const { return searched_; }

    // Empty until the search has ended.
    const vocarine::AudioInputs& Inputs() const { return *inputs_; }
    vocarine::AudioInputPort& Port() { return *port_; }
    const vocarine::AudioInputPort& Port() const { return *port_; }

    // Puts inputs of the caller's own in place of the search's (tools, tests).
    void UseInputs(vocarine::AudioDeviceList devices);

    // The user chose input `index`, or None. Both tell Changed().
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
    // told through Changed(). Called on every tick of the main window.
    void Check();

signals:
    void Found();
    // Opened, closed, switched or failed: Problem() may read otherwise now.
    void Changed();

private:
    struct Search;

    std::unique_ptr<vocarine::AudioInputs> inputs_;
    std::unique_ptr<vocarine::AudioInputPort> port_;
    std::shared_ptr<Search> search_;
    bool searched_ = false;
    bool closedByChoice_ = false;
    uint64_t generation_ = 0;
    QString toldProblem_;  // what Check() last saw
};
