// The main window: owns the trainer's state and receives every command.
#pragma once

#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <optional>

#include "core/TrainerState.h"
#include "core/TrainerView.h"
#include "midi/MaxMidi.h"

class GradeView;
class Listener;
class Microphone;
class TProgressWindow;
struct GradedTake;
namespace vocarine {
class History;
}
class QAction;
class QGroupBox;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QSlider;
class QTimer;
class TShape;
class TStatusLine;
class TOpenDialog;
class TPitchTrace;
class LiveWait;

class TForm1 : public QMainWindow, public vocarine::TrainerView {
    Q_OBJECT

public:
    explicit TForm1(QWidget* owner = nullptr);
    ~TForm1() override;

    // Designed components.
    QPushButton* DisplayButton = nullptr;
    std::unique_ptr<vocarine::TMaxMidi> MaxMidi;
    std::unique_ptr<vocarine::TMaxMidiOut> MaxMidiOut;
    QPushButton* PlayButton = nullptr;
    QSlider* TrackBar1 = nullptr;
    QLabel* Label1 = nullptr;
    QPushButton* TonicButton = nullptr;
    QPushButton* NewKeyButton = nullptr;
    TShape* Shape2 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QPushButton* KeepButton = nullptr;
    QPushButton* DiscardButton = nullptr;
    QLabel* StaticText1 = nullptr;
    QLabel* StaticText2 = nullptr;
    QLabel* StaticText3 = nullptr;
    QMenuBar* MainMenu1 = nullptr;
    QMenu* MIDISetup1 = nullptr;
    QAction* MIDISetup2 = nullptr;
    TOpenDialog* OpenDialog1 = nullptr;
    QMenu* File1 = nullptr;
    QAction* OpenFile1 = nullptr;
    QTimer* Timer1 = nullptr;
    QMenu* Au1 = nullptr;
    QAction* AutoDrive1 = nullptr;

    // Every graded take is kept, and the Progress window draws where the
    // singer stands; it is made when first opened.
    vocarine::History* TakeHistory = nullptr;
    QAction* Progress1 = nullptr;
    TProgressWindow* ProgressForm = nullptr;

    // Listening's collaborators: the microphone (its inputs are searched for
    // once the window is first painted, so that it shows at once), the
    // listener that lives a take through, and the grade as the panel shows it.
    Microphone* Mic = nullptr;
    Listener* Listening = nullptr;
    GradeView* Grades = nullptr;
    QAction* MicrophoneSetup1 = nullptr;
    // Makes the devices ready now if the window has not been painted yet (a
    // window never shown, in tests).
    void StartDeviceWork();
    // Whether a cell sung an octave or two from where it is written counts:
    // the Microphone Setup window's "Any octave", read at the moment of use.
    bool AnyOctave() const;
    void SetAnyOctave(bool on);

    // The trainer's state: note table, cell book, key, rotation, AutoDrive counters.
    vocarine::TrainerState State;
    std::array<QLabel*, 10> NoteLabels{};

    // View operations the trainer's logic calls.
    void ShowCellCounter() override;
    void ShowCell(int32_t cell) override;
    void HideCell() override;
    void PlayCurrentCell() override;
    void RepaintNow() override;

    int32_t PickRandom(int32_t n);

    // Loads a cell file; a refused file leaves everything as it was and the
    // returned text says why (empty on success).
    QString LoadCellFile(const QString& fileName);

    // Tells the user, without a modal box, that the MIDI output could not be opened.
    void ReportMidiOpenFailure();
    // The last message shown in the status line (for tests and the window).
    QString StatusText() const;

    // The status line at the bottom of the window; hidden while it has nothing to say.
    TStatusLine* StatusLine = nullptr;

    // Listening: the Sing button and the sung pitch over the panel.
    QPushButton* SingButton = nullptr;
    TPitchTrace* PitchTrace = nullptr;
    bool IsListening() const;

    // The key changed: a grade in the old key no longer holds.
    void KeyChanged();

    // When the working folder holds no majortonic.txt, the copy installed with
    // the program is loaded: from <program folder>/../share/vocarine, then from
    // the folder the build installs to. Tests pass an empty list (no fallback)
    // or folders of their own; nullopt brings back those two.
    static void SetStartupFallbackForTesting(std::optional<QStringList> folders);
    static QStringList StartupFallbackFolders();

public slots:
    void DisplayButtonClick(QObject* Sender);
    void PlayButtonClick(QObject* Sender);
    void TonicButtonClick(QObject* Sender);
    void NewKeyButtonClick(QObject* Sender);
    void KeepButtonClick(QObject* Sender);
    void DiscardButtonClick(QObject* Sender);
    void OpenFile1Click(QObject* Sender);
    void MIDISetup2Click(QObject* Sender);
    void AutoDrive1Click(QObject* Sender);
    void Timer1Timer(QObject* Sender);
    void SingButtonClick(QObject* Sender);
    void MicrophoneSetup1Click(QObject* Sender);
    void Progress1Click(QObject* Sender);

signals:
    // Once, when the window is first on the screen (or a second after it was
    // shown, should it never be painted), before the devices are made ready.
    void OnScreen();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void BuildNoteTable();
    void CreateNoteLabels();

    void CreateMidi();
    void CreateControls();
    void CreateMenu();
    void LoadStartupCells();
    void FitStatusLine();
    QSize SmallestWholeSize() const;

    // Listening.
    void CreateListening();
    void CreateHistory();
    void StartTake(bool byAutoDrive);
    void ClearGrade();
    void KeepTake(const GradedTake& take);
    // The status line and the Sing button follow the microphone and the listener.
    void ShowListeningState();
    void UpdateSingButton();

    bool inAutoDriveTick_ = false;
    LiveWait* liveWait_ = nullptr;  // keeps the window alive while a cell plays
    bool onScreen_ = false;
    QString cellFile_;     // the book's file, as a full path
};

extern TForm1* Form1;
