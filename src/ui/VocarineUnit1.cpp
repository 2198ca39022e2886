#include "ui/VocarineUnit1.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QPushButton>
#include <QPaintEvent>
#include <QShowEvent>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>
#include <exception>
#include <utility>

#include "core/AutoDrive.h"
#include "core/Random.h"
#include "core/Rotation.h"
#include "history/History.h"
#include "history/TakeRecord.h"
#include "midi/Backends.h"
#include "midi/PlayedSound.h"
#include "ui/Application.h"
#include "ui/AutoUnit3.h"
#include "ui/Design.h"
#include "ui/DeviceListBox.h"
#include "ui/GradeView.h"
#include "ui/Listener.h"
#include "ui/LiveWait.h"
#include "ui/MicUnit4.h"
#include "ui/Microphone.h"
#include "ui/MidiUnit2.h"
#include "ui/OpenDialog.h"
#include "ui/PitchTrace.h"
#include "ui/Playback.h"
#include "ui/ProgressWindow.h"
#include "ui/Shape.h"
#include "ui/StatusLine.h"
#include "ui/TonicUnit3.h"

TForm1* Form1 = nullptr;

// Geometry is in the design's pixels, used one to one as logical pixels, so
// the window keeps its proportions on any screen (Qt scales logical pixels on
// high-density screens). Control positions are relative to the client area
// under the menu bar, as in the designer the window was laid out with.
namespace {

const QString StartupCellFile = QStringLiteral("majortonic.txt");

constexpr int WindowLeft = 206;
constexpr int WindowTop = 123;
constexpr int WindowWidth = 734;
constexpr int WindowHeight = 628;

// The system's active-border grey, the staff panel's fill.
const QColor ActiveBorder(180, 180, 180);

// Note-label columns: 50 pixels apart, the first 40 pixels into the panel;
// a semitone is 10 pixels of height.
constexpr int NoteColumnWidth = 50;
constexpr int NoteColumnIndent = 40;
constexpr int SemitoneHeight = 10;
constexpr int NoteLabelTop = 200;
constexpr int NoteLabelWidth = 15;
constexpr int NoteLabelPixels = DesignPixels(16);

// When the audio inputs are searched if the window has not been painted by then.
constexpr int AudioSearchFallbackMs = 1000;

std::optional<QStringList>& FallbackOverride()
{
    static std::optional<QStringList> folders;
    return folders;
}

// Runs a handler so that an exception from it ends at the error box and never
// unwinds through Qt's own code.
template <typename Handler>
auto Guarded(Handler handler)
{
    return [handler = std::move(handler)]() {
        try {
            handler();
        } catch (const std::exception& error) {
            ShowErrorBox(QString::fromUtf8(error.what()));
        } catch (...) {
            ShowErrorBox(QString());
        }
    };
}

QString WithFullStop(const QString& text)
{
    return ErrorBoxText(text);
}

}  // namespace

TForm1::TForm1(QWidget* owner)
    : QMainWindow(owner)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Vocarine"));
    // The designed place and size are those of the outer frame. Until the
    // window is shown the frame is not known, so the size is fitted again then.
    move(WindowLeft, WindowTop);
    resize(WindowWidth, WindowHeight);
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);
    setFont(DesignFont(14));

    // First, so that the system's MIDI ports are listed on the MIDI layer's
    // worker while the window is built.
    CreateMidi();
    CreateControls();
    Mic = new Microphone(this);
    CreateMenu();
    OpenDialog1 = new TOpenDialog(this);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    OpenDialog1->Filter = QStringLiteral("*.txt|*.txt");
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    connect(Timer1, &QTimer::timeout, this, Guarded([this] { Timer1Timer(Timer1); }));
    Timer1->start(1000);
    liveWait_ = new LiveWait(this, Timer1);

    BuildNoteTable();
    CreateNoteLabels();
    State.CellCount = 0;
    State.CurrentCell = 0;
    MaxMidiOut->OpenMidiOut(0, vocarine::OpenFlags);
    ReportMidiOpenFailure();
    LoadStartupCells();
    ShowCellCounter();
    State.KeyOffset = 0;
    State.PoolLimit = 3;
    vocarine::SeedRandomFromClock();
    State.CellDone.fill(0);
    State.CellRepeats.fill(0);
    CreateListening();
    CreateHistory();
    // The devices are made ready once the window is first painted (see
    // paintEvent); a window that is never painted does it a little later.
    QTimer::singleShot(AudioSearchFallbackMs, this, [this] { StartDeviceWork(); });
}

TForm1::~TForm1()
{
    // Workers still held would never end, and their owners wait for them.
    vocarine::ReleaseStartupWork();
    // The takes handed over are written before the history goes.
    delete ProgressForm;
    ProgressForm = nullptr;
    delete TakeHistory;
    TakeHistory = nullptr;
    // Nothing reads the input once the window goes.
    delete Listening;
    Listening = nullptr;
    delete Mic;
    Mic = nullptr;
    // The port is reset and closed while the MIDI layer is still there.
    MaxMidiOut.reset();
    MaxMidi.reset();
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::paintEvent(QPaintEvent* event)
{
    QMainWindow::paintEvent(event);
    // Opening the synthesizer, listing the ports and searching the inputs ask
    // the sound servers and take a processor each: they wait until the window
    // is on the screen, that is after this paint has been handed to it.
    if (!onScreen_)
        QTimer::singleShot(0, this, [this] { StartDeviceWork(); });
}

void TForm1::StartDeviceWork()
{
    if (onScreen_)
        return;
    onScreen_ = true;
    emit OnScreen();
    vocarine::ReleaseStartupWork();
    Mic->StartSearch();
    TakeHistory->Open();
}

void TForm1::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (event->spontaneous())
        return;
    // The designed size is the outer one, frame included.
    resize(ClientSizeFor(this, {WindowWidth, WindowHeight}).expandedTo(SmallestWholeSize()));
    FitStatusLine();
}

// The smallest window that still shows every designed control whole, under
// the menu bar and above the status line while it has something to say.
QSize TForm1::SmallestWholeSize() const
{
    QRect controls;
    for (const QWidget* control : centralWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const bool cents =
            Grades && std::find(Grades->CentsLabels.begin(), Grades->CentsLabels.end(), control) != Grades->CentsLabels.end();
        if (std::find(NoteLabels.begin(), NoteLabels.end(), control) == NoteLabels.end() && !cents)
            controls |= control->geometry();
    }
    int height = controls.bottom() + 1 + menuBar()->sizeHint().height();
    if (!statusBar()->isHidden())
        height += statusBar()->sizeHint().height();
    return {controls.right() + 1, height};
}

void TForm1::CreateMidi()
{
    MaxMidi = std::make_unique<vocarine::TMaxMidi>();
    MaxMidiOut = std::make_unique<vocarine::TMaxMidiOut>(*MaxMidi);
    // Both are called on a worker of the MIDI layer; the window hears of them
    // through its event queue. The MIDI layer is gone before this window is.
    MaxMidi->WhenListed([this] {
        QMetaObject::invokeMethod(this, [] { if (Form2) Form2->ListDevices(); }, Qt::QueuedConnection);
    });
    // The synthesizer's sound comes back with its sound server.
    MaxMidiOut->SetRecoveryHandler([this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                ReportMidiOpenFailure();
                if (Form2 && MaxMidiOut->IsOpen())
                    Form2->ListBox1->SetEntryProblem(MaxMidiOut->OpenDevice(), {});
            },
            Qt::QueuedConnection);
    });
    MaxMidiOut->SetFailureHandler([this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                ReportMidiOpenFailure();
                // The entry of the device that failed says why, as after a failed open.
                if (Form2 && !MaxMidiOut->IsOpen())
                    Form2->ListBox1->SetEntryProblem(MaxMidiOut->OpenDevice(),
                                                     QString::fromStdString(MaxMidiOut->LastOpenError()));
            },
            Qt::QueuedConnection);
    });
}

void TForm1::CreateControls()
{
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    setCentralWidget(client);

    auto button = [this](QWidget* parent, const char* name, const QString& caption, QRect geometry) {
        auto* b = new QPushButton(caption, parent);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(geometry);
        return b;
    };
    // Static texts size themselves to their text, so a font a little wider
    // than the design's never cuts a caption short.
    auto staticText = [](QWidget* parent, const char* name, const QString& caption, QRect geometry) {
        auto* t = new QLabel(caption, parent);
        t->setObjectName(QString::fromLatin1(name));
        t->setGeometry(geometry);
        t->adjustSize();
        return t;
    };

    Label1 = new QLabel(QStringLiteral("Label1"), client);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFont(DesignFont(20));
    Label1->setGeometry(225, 30, 59, 25);

    Shape2 = new TShape(client);
    Shape2->setObjectName(QStringLiteral("Shape2"));
    Shape2->setGeometry(213, 69, 479, 369);
    Shape2->SetBrush(ActiveBorder);

    DisplayButton = button(client, "DisplayButton", QStringLiteral("Display"), {59, 297, 123, 37});
    DisplayButton->setFont(DesignFont(20));
    PlayButton = button(client, "PlayButton", QStringLiteral("Play"), {59, 247, 123, 37});
    PlayButton->setFont(DesignFont(20));
    // Below Display, as far from it as Play is above it.
    SingButton = button(client, "SingButton", QStringLiteral("Sing"), {59, 347, 123, 37});
    SingButton->setFont(DesignFont(20));

    // The sung pitch is drawn over the panel and under the note labels.
    PitchTrace = new TPitchTrace(client);
    PitchTrace->setObjectName(QStringLiteral("PitchTrace"));
    PitchTrace->setGeometry(Shape2->geometry());

    TrackBar1 = new QSlider(Qt::Horizontal, client);
    TrackBar1->setObjectName(QStringLiteral("TrackBar1"));
    TrackBar1->setGeometry(457, 500, 184, 55);
    TrackBar1->setRange(50, 2000);
    TrackBar1->setValue(1200);
    TrackBar1->setTickPosition(QSlider::NoTicks);

    GroupBox1 = new QGroupBox(QStringLiteral("KEY"), client);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(27, 71, 164, 132);
    TonicButton = button(GroupBox1, "TonicButton", QStringLiteral("Where's Do?"), {22, 31, 121, 31});
    NewKeyButton = button(GroupBox1, "NewKeyButton", QStringLiteral("Select New Key"), {23, 78, 120, 30});

    GroupBox2 = new QGroupBox(QStringLiteral("GET ANOTHER CELL"), client);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    GroupBox2->setGeometry(59, 460, 355, 106);
    KeepButton = button(GroupBox2, "KeepButton", QStringLiteral("Keep"), {20, 27, 80, 31});
    DiscardButton = button(GroupBox2, "DiscardButton", QStringLiteral("Move On"), {20, 59, 80, 31});
    StaticText1 = staticText(GroupBox2, "StaticText1", QStringLiteral("Come back to this one again"),
                             {111, 33, 173, 20});
    StaticText2 = staticText(GroupBox2, "StaticText2", QStringLiteral("Done with this cell"), {111, 64, 109, 20});
    StaticText3 = staticText(client, "StaticText3", QStringLiteral("Tempo"), {521, 474, 48, 20});

    setTabOrder(DisplayButton, SingButton);
    setTabOrder(SingButton, PlayButton);
    setTabOrder(PlayButton, TrackBar1);
    setTabOrder(TrackBar1, TonicButton);
    setTabOrder(TonicButton, NewKeyButton);
    setTabOrder(NewKeyButton, KeepButton);
    setTabOrder(KeepButton, DiscardButton);

    connect(DisplayButton, &QPushButton::clicked, this, Guarded([this] { DisplayButtonClick(DisplayButton); }));
    connect(PlayButton, &QPushButton::clicked, this, Guarded([this] { PlayButtonClick(PlayButton); }));
    connect(SingButton, &QPushButton::clicked, this, Guarded([this] { SingButtonClick(SingButton); }));
    connect(TonicButton, &QPushButton::clicked, this, Guarded([this] { TonicButtonClick(TonicButton); }));
    connect(NewKeyButton, &QPushButton::clicked, this, Guarded([this] { NewKeyButtonClick(NewKeyButton); }));
    connect(KeepButton, &QPushButton::clicked, this, Guarded([this] { KeepButtonClick(KeepButton); }));
    connect(DiscardButton, &QPushButton::clicked, this, Guarded([this] { DiscardButtonClick(DiscardButton); }));

    // The status line shows only while something is wrong.
    StatusLine = new TStatusLine(this);
    statusBar()->addWidget(StatusLine, 1);
    statusBar()->setVisible(false);
    connect(StatusLine, &TStatusLine::Changed, this, &TForm1::FitStatusLine);
}

void TForm1::CreateMenu()
{
    MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));

    File1 = MainMenu1->addMenu(QStringLiteral("File"));
    File1->setObjectName(QStringLiteral("File1"));
    OpenFile1 = File1->addAction(QStringLiteral("Open"));
    OpenFile1->setObjectName(QStringLiteral("OpenFile1"));

    MIDISetup1 = MainMenu1->addMenu(QStringLiteral("Setup"));
    MIDISetup1->setObjectName(QStringLiteral("MIDISetup1"));
    MIDISetup2 = MIDISetup1->addAction(QStringLiteral("MIDI Setup"));
    MIDISetup2->setObjectName(QStringLiteral("MIDISetup2"));
    MicrophoneSetup1 = MIDISetup1->addAction(QStringLiteral("Microphone Setup"));
    MicrophoneSetup1->setObjectName(QStringLiteral("MicrophoneSetup1"));

    Au1 = MainMenu1->addMenu(QStringLiteral("AutoDrive"));
    Au1->setObjectName(QStringLiteral("Au1"));
    AutoDrive1 = Au1->addAction(QStringLiteral("AutoDrive"));
    AutoDrive1->setObjectName(QStringLiteral("AutoDrive1"));

    connect(OpenFile1, &QAction::triggered, this, Guarded([this] { OpenFile1Click(OpenFile1); }));
    connect(MIDISetup2, &QAction::triggered, this, Guarded([this] { MIDISetup2Click(MIDISetup2); }));
    connect(MicrophoneSetup1, &QAction::triggered, this,
            Guarded([this] { MicrophoneSetup1Click(MicrophoneSetup1); }));
    connect(AutoDrive1, &QAction::triggered, this, Guarded([this] { AutoDrive1Click(AutoDrive1); }));

    Progress1 = MainMenu1->addAction(QStringLiteral("Progress"));
    Progress1->setObjectName(QStringLiteral("Progress1"));
    connect(Progress1, &QAction::triggered, this, Guarded([this] { Progress1Click(Progress1); }));
}

void TForm1::BuildNoteTable()
{
    vocarine::BuildNoteTable(State.NoteTable);
}

void TForm1::CreateNoteLabels()
{
    // The labels lie on the window, not in the panel, and stack above it.
    QFont noteFont = font();
    noteFont.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
    noteFont.setPixelSize(NoteLabelPixels);
    for (int j = 0; j < vocarine::MaxNotes; ++j) {
        auto* label = new QLabel(centralWidget());
        label->setObjectName(QStringLiteral("NoteLabel%1").arg(j));
        label->move(Shape2->x() + NoteColumnWidth * j + NoteColumnIndent, NoteLabelTop);
        label->hide();
        label->setFont(noteFont);
        label->resize(NoteLabelWidth, label->fontMetrics().height());
        label->setAlignment(Qt::AlignCenter);
        QPalette fill = label->palette();
        fill.setColor(QPalette::Window, Shape2->Brush());
        label->setPalette(fill);
        label->setAutoFillBackground(true);
        label->raise();
        NoteLabels[j] = label;
    }
}

void TForm1::ShowCell(int32_t cell)
{
    // A place past the book may hold a cell of an earlier book: it is not shown.
    int n = 0;
    if (vocarine::IsInBook(State, cell))
        n = std::clamp<int>(State.Cells[cell].count, 0, vocarine::MaxNotes);
    // Read afresh: the panel's place decides where the pitches stand.
    const int bottom = Shape2->y() + Shape2->height();
    for (int j = 0; j < n; ++j) {
        const vocarine::NoteRef& note = State.Cells[cell].notes[j];
        QLabel* label = NoteLabels[j];
        if (note.degree < 0 || note.degree > vocarine::MaxDegree || note.accidental < 0 ||
            note.accidental > vocarine::MaxAccidental) {
            label->hide();  // not a note of the table: its column stays empty
            continue;
        }
        const vocarine::NoteEntry& entry = State.NoteTable[vocarine::NoteIndex(note.degree, note.accidental)];
        label->setText(QString::fromStdString(entry.syllable));
        label->adjustSize();
        label->move(label->x(), bottom - SemitoneHeight * entry.semitone);
        label->show();
    }
    for (int j = n; j < vocarine::MaxNotes; ++j)
        NoteLabels[j]->hide();
    Grades->CellShown(vocarine::IsInBook(State, cell) ? std::optional(State.Cells[cell]) : std::nullopt);

    // AutoDrive listens in Singing Mode from the moment the cell is shown, and
    // in Dictation Mode until it is shown.
    if (inAutoDriveTick_ && AutoForm) {
        if (AutoForm->IsSingingMode())
            StartTake(true);
        else if (Listening->ByAutoDrive())
            Listening->Finish();
    }
}

void TForm1::HideCell()
{
    for (QLabel* label : NoteLabels)
        label->hide();
    Grades->CellShown(std::nullopt);
    // A new AutoDrive cycle hides the cell before it moves on: what was being
    // listened to is no longer the cell.
    if (inAutoDriveTick_ && Listening->ByAutoDrive())
        Listening->Cancel();
}

void TForm1::ShowCellCounter()
{
    Label1->setText(QString::fromStdString(vocarine::CellCounterText(State)));
    Label1->adjustSize();
}

void TForm1::PlayCurrentCell()
{
    // Singing Mode listens until the Play step; Dictation Mode from the end
    // of the playback on.
    const bool autoDrive = inAutoDriveTick_ && AutoForm;
    if (autoDrive && Listening->ByAutoDrive())
        Listening->Finish();
    PlayButtonClick(this);
    if (autoDrive && !AutoForm->IsSingingMode())
        StartTake(true);
}

void TForm1::RepaintNow()
{
    repaint();
}

int32_t TForm1::PickRandom(int32_t n)
{
    return vocarine::PickRandom(n);
}

QString TForm1::LoadCellFile(const QString& fileName)
{
    const std::string path = QFile::encodeName(fileName).toStdString();
    if (const auto error = vocarine::LoadCellFile(State, path))
        return QString::fromStdString(error->Text());
    cellFile_ = QFileInfo(fileName).absoluteFilePath();
    ShowCellCounter();
    // An empty book leaves nothing to sing.
    if (Listening)
        UpdateSingButton();
    return {};
}

void TForm1::LoadStartupCells()
{
    // A start-up file in the working folder is the user's own: when it is
    // refused, that is reported, and the installed copy does not stand in for it.
    if (QFileInfo::exists(StartupCellFile)) {
        const QString error = LoadCellFile(StartupCellFile);
        StatusLine->Set(TStatusLine::Part::Cells, error.isEmpty() ? QString() : QStringLiteral("No cells loaded: ") + WithFullStop(error));
        return;
    }

    QStringList looked{QDir::toNativeSeparators(QDir::currentPath())};
    QString refused;
    for (const QString& folder : StartupFallbackFolders()) {
        const QString path = QDir(folder).filePath(StartupCellFile);
        looked << QDir::toNativeSeparators(QDir::cleanPath(folder));
        if (!QFileInfo::exists(path))
            continue;
        const QString error = LoadCellFile(path);
        if (error.isEmpty()) {
            StatusLine->Set(TStatusLine::Part::Cells, {});
            return;
        }
        if (refused.isEmpty())
            refused = error;
    }
    if (!refused.isEmpty()) {
        StatusLine->Set(TStatusLine::Part::Cells, QStringLiteral("No cells loaded: ") + WithFullStop(refused));
        return;
    }
    StatusLine->Set(TStatusLine::Part::Cells, QStringLiteral("No cells loaded: %1 was not found in %2. Use File > Open to load a cell file.")
                                .arg(StartupCellFile, looked.join(QStringLiteral(", "))));
}

void TForm1::SetStartupFallbackForTesting(std::optional<QStringList> folders)
{
    FallbackOverride() = std::move(folders);
}

QStringList TForm1::StartupFallbackFolders()
{
    if (FallbackOverride())
        return *FallbackOverride();
    QStringList folders{QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/vocarine"))};
    const QString installed = QDir::cleanPath(QStringLiteral(VOCARINE_INSTALL_DATADIR));
    if (!folders.contains(installed))
        folders << installed;
    return folders;
}

void TForm1::ReportMidiOpenFailure()
{
    if (MaxMidiOut && MaxMidiOut->IsOpen()) {
        StatusLine->Set(TStatusLine::Part::Midi, {});
        return;
    }
    QString why = MaxMidiOut ? QString::fromStdString(MaxMidiOut->LastOpenError()) : QString();
    if (why.isEmpty())
        why = QStringLiteral("the MIDI output could not be opened");
    StatusLine->Set(TStatusLine::Part::Midi, QStringLiteral("No sound: ") + WithFullStop(why) +
                               QStringLiteral(" Choose an output under Setup > MIDI Setup."));
}

// The status line takes its room from the window, never from the controls.
void TForm1::FitStatusLine()
{
    statusBar()->setVisible(!StatusLine->Text().isEmpty());
    // Until the window is shown the line has no width of its own to wrap at.
    if (!isVisible())
        return;
    if (!statusBar()->isHidden()) {
        layout()->activate();
        statusBar()->layout()->activate();
        StatusLine->Fit();
        // The bar's height follows its new lines now, not at the next layout.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    resize(size().expandedTo(SmallestWholeSize()));
}

QString TForm1::StatusText() const
{
    return StatusLine->Text();
}

void TForm1::DisplayButtonClick(QObject*)
{
    ShowCell(State.CurrentCell);
}

void TForm1::PlayButtonClick(QObject*)
{
    // The window stays alive while the cell plays, but what the user does
    // meanwhile waits until it has played, and ticks that fall due meanwhile
    // are not made up. Listening is told of every note, to keep it out.
    LiveWait::Playing playing(*liveWait_);
    PlayCellNotes(
        *MaxMidiOut, State, [this] { return 2000 - TrackBar1->value(); },
        [this](vocarine::SteadyClock::time_point deadline) { return liveWait_->WaitUntil(deadline); },
        [this](uint8_t status, uint8_t key) { Listening->ProgramNote(key, status == vocarine::NoteOnStatus); });
}

void TForm1::TonicButtonClick(QObject*)
{
    PlayTonic(*MaxMidiOut, State.KeyOffset,
              [this](uint8_t status, uint8_t key) { Listening->ProgramNote(key, status == vocarine::NoteOnStatus); });
}

void TForm1::NewKeyButtonClick(QObject*)
{
    if (TonicForm)
        TonicForm->exec();
}

void TForm1::KeepButtonClick(QObject*)
{
    Listening->Cancel();
    ClearGrade();
    vocarine::KeepCell(State, *this);
}

void TForm1::DiscardButtonClick(QObject*)
{
    Listening->Cancel();
    ClearGrade();
    vocarine::MoveOn(State, *this);
}

void TForm1::OpenFile1Click(QObject*)
{
    OpenDialog1->InitialDir = QDir::currentPath();
    OpenDialog1->Filter = QStringLiteral("*.txt");
    // Cancel changes nothing: the file chosen last time is not read again,
    // which would throw away the done flags and the pool.
    if (!OpenDialog1->Execute() || OpenDialog1->FileName.isEmpty())
        return;
    const QString error = LoadCellFile(OpenDialog1->FileName);
    if (!error.isEmpty()) {
        ShowWarningBox(this, QStringLiteral("Open"),
                       QStringLiteral("The cells were not loaded; the ones in use stay as they were.\n\n") +
                           WithFullStop(error));
        return;
    }
    // The cells graded may have changed under the grade.
    Listening->Cancel();
    ClearGrade();
    StatusLine->Set(TStatusLine::Part::Cells, {});
}

void TForm1::MIDISetup2Click(QObject*)
{
    if (!Form2)
        return;
    Form2->show();
    Form2->raise();
    Form2->activateWindow();
}

void TForm1::MicrophoneSetup1Click(QObject*)
{
    if (!MicForm)
        return;
    MicForm->show();
    MicForm->raise();
    MicForm->activateWindow();
}

void TForm1::Progress1Click(QObject*)
{
    if (!ProgressForm) {
        ProgressForm = new TProgressWindow(*TakeHistory);
        ProgressForm->setAttribute(Qt::WA_QuitOnClose, false);
    }
    ProgressForm->show();
    ProgressForm->raise();
    ProgressForm->activateWindow();
}

void TForm1::AutoDrive1Click(QObject*)
{
    if (!AutoForm)
        return;
    // The counter's place inside this window is used as a screen position.
    AutoForm->move(Label1->x() + Label1->width() + 20, frameGeometry().top());
    AutoForm->show();
    AutoForm->raise();
    AutoForm->activateWindow();
}

void TForm1::Timer1Timer(QObject*)
{
    if (!AutoForm)
        return;
    inAutoDriveTick_ = true;
    try {
        vocarine::AutoDriveTick(State, *AutoForm, *this);
    } catch (...) {
        inAutoDriveTick_ = false;
        throw;
    }
    inAutoDriveTick_ = false;
}

// ---------------------------------------------------------------- Listening

// The microphone hands its sound to the listener; the listener hands each
// heard point to the trace and each graded take to the grade view.
void TForm1::CreateHistory()
{
    TakeHistory = new vocarine::History(this);
    connect(TakeHistory, &vocarine::History::Unavailable, this,
            [this](const QString& message) { StatusLine->Set(TStatusLine::Part::History, message); });
}

void TForm1::CreateListening()
{
    Grades = new GradeView(centralWidget(), Shape2->geometry(), NoteLabels, Shape2->Brush());
    // Under the controls that follow it, as when it was laid out with them.
    Grades->GradeLine->stackUnder(TrackBar1);

    Listening = new Listener(*Mic, State.NoteTable, this);
    Listening->SetAnyOctave([this] { return AnyOctave(); });
    Listening->SetAutoDriveRunning([] { return AutoForm && AutoForm->IsRunning(); });
    // The built-in synthesizer gives what it plays, to be taken out of the input.
    Listening->SetPlayedSound([this]() -> vocarine::PlayedSound* {
        return dynamic_cast<vocarine::PlayedSound*>(MaxMidi->Device(MaxMidiOut->OpenDevice()));
    });
    connect(Listening, &Listener::Started, this, [this] {
        PitchTrace->Clear();
        PitchTrace->raise();
        for (QLabel* label : NoteLabels)
            label->raise();
        ShowListeningState();
    });
    connect(Listening, &Listener::Heard, PitchTrace, &TPitchTrace::Add);
    connect(Listening, &Listener::Graded, Grades, [this](const GradedTake& take) { Grades->Show(take.cell, take.grade); });
    connect(Listening, &Listener::Graded, this, &TForm1::KeepTake);
    connect(Listening, &Listener::Dropped, PitchTrace, &TPitchTrace::Clear);
    connect(Listening, &Listener::Ended, this, &TForm1::ShowListeningState);
    connect(Listening, &Listener::ProblemChanged, this, &TForm1::ShowListeningState);

    connect(Mic, &Microphone::Changed, this, &TForm1::ShowListeningState);
    // An input that stops is told within a tick, also while nobody listens.
    connect(Timer1, &QTimer::timeout, Mic, &Microphone::Check);
    ShowListeningState();
}

bool TForm1::IsListening() const
{
    return Listening && Listening->IsListening();
}

bool TForm1::AnyOctave() const
{
    return !MicForm || MicForm->AnyOctave();
}

void TForm1::SetAnyOctave(bool on)
{
    if (MicForm)
        MicForm->CheckBox1->setChecked(on);
}

void TForm1::ShowListeningState()
{
    StatusLine->Set(TStatusLine::Part::Audio, Mic->Problem());
    StatusLine->Set(TStatusLine::Part::Listen, Listening->Problem());
    UpdateSingButton();
}

// Sing says why it cannot be pressed, from what holds at this moment.
void TForm1::UpdateSingButton()
{
    if (Listening->IsListening()) {
        SingButton->setText(QStringLiteral("Stop"));
        SingButton->setEnabled(true);
        SingButton->setToolTip(QStringLiteral("Stop listening and grade what was sung"));
        return;
    }
    SingButton->setText(QStringLiteral("Sing"));
    QString why;
    if (!vocarine::IsInBook(State, State.CurrentCell))
        why = QStringLiteral("No cells are loaded: open a cell file with File > Open.");
    else if (!Mic->Ready())
        why = Mic->NotReadyReason();
    SingButton->setEnabled(why.isEmpty());
    SingButton->setToolTip(
        PlainToolTip(why.isEmpty() ? QStringLiteral("Sing the cell; the trainer listens and grades every note") : why));
}

void TForm1::KeyChanged()
{
    Listening->Cancel();
    ClearGrade();
}

void TForm1::SingButtonClick(QObject*)
{
    if (Listening->IsListening())
        Listening->Finish();
    else
        StartTake(false);
}

void TForm1::StartTake(bool byAutoDrive)
{
    Listening->Cancel();
    if (!Mic->Ready() || !vocarine::IsInBook(State, State.CurrentCell)) {
        ShowListeningState();
        return;
    }
    ClearGrade();
    Listening->Start(State.Cells[State.CurrentCell], State.CurrentCell, State.KeyOffset, byAutoDrive);
}

// Kept as it was sung: the tempo and the AutoDrive's mode are read as the take ends.
void TForm1::KeepTake(const GradedTake& take)
{
    const bool dictation = take.byAutoDrive && AutoForm && !AutoForm->IsSingingMode();
    TakeHistory->Record(vocarine::MakeTakeRecord(
        take.grade, take.cell, take.cellIndex, State.NoteTable, take.keyOffset, 2000 - TrackBar1->value(),
        take.byAutoDrive ? vocarine::TakeStart::AutoDrive : vocarine::TakeStart::ByHand,
        dictation ? vocarine::TakeMode::Dictation : vocarine::TakeMode::Singing, cellFile_.toStdString(),
        vocarine::NowUtcMs()));
}

void TForm1::ClearGrade()
{
    Grades->Clear();
    PitchTrace->Clear();
}
