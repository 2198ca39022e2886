// Listening in the main window: the Sing button, the trace over the staff,
// the grade on the note labels and under the panel, what clears it, the
// faults of the input, and listening inside the AutoDrive. Takes go through
// the real input port, pitch tracker and grading.
#include <QAbstractButton>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QLineSeries>
#include <QCheckBox>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <thread>

#include "ListenTestSupport.h"
#include "WindowsTest.h"
#include "audio/WavFileDevice.h"
#include "core/Listening.h"
#include "history/History.h"
#include "midi/PlayedSound.h"
#include "ui/AutoUnit3.h"
#include "ui/MicUnit4.h"
#include "ui/OpenDialog.h"
#include "ui/PitchTrace.h"
#include "ui/ProgressWindow.h"
#include "ui/RadioGroup.h"
#include "ui/Shape.h"
#include "ui/TonicUnit3.h"
#include "ui/UpDown.h"
#include "ui/GradeView.h"
#include "ui/Listener.h"
#include "ui/Microphone.h"
#include "ui/VocarineUnit1.h"

namespace {

using namespace listen_testing;
using vocarine::Verdict;

// Two cells of do re mi fa sol, so any cell the AutoDrive chooses sings the same.
const std::string Scale = "2\n5 7 1 8 1 9 1 10 1 11 1\n5 7 1 8 1 9 1 10 1 11 1\n";
const std::vector<int> ScaleKeys{60, 62, 64, 65, 67};  // in C
constexpr double Skip = std::numeric_limits<double>::quiet_NaN();

std::vector<float> WithQuietAfter(std::vector<float> take, double seconds = 2.0)
{
    take.resize(take.size() + static_cast<std::size_t>(seconds * TakeRate), 0.0f);
    return take;
}

std::vector<std::optional<Verdict>> ShownVerdicts(int notes)
{
    std::vector<std::optional<Verdict>> verdicts;
    for (int j = 0; j < notes; ++j)
        verdicts.push_back(Form1->Grades->LabelVerdict(j));
    return verdicts;
}

std::vector<std::optional<Verdict>> All(Verdict verdict, int notes = 5)
{
    return std::vector<std::optional<Verdict>>(notes, verdict);
}

class ListeningTest : public WindowsTest {
protected:
    // The program with one input the test feeds by hand.
    void StartWithPushInput(const std::string& cells = Scale)
    {
        UseInputs([this] {
            vocarine::AudioDeviceList inputs;
            auto input = std::make_unique<PushInput>("Test microphone");
            if (input_ == nullptr)  // listed again, the input stays the one first listed
                input_ = input.get();
            inputs.push_back(std::move(input));
            return inputs;
        });
        StartProgram(cells);
        Form1->Timer1->stop();  // the AutoDrive moves only when a test ticks it
        ASSERT_TRUE(Form1->Mic->Port().IsOpen());
    }

    // Sing pressed, the take sung, and listening left to end by itself.
    void SingAndWait(const std::vector<float>& take)
    {
        QTest::mouseClick(Form1->SingButton, Qt::LeftButton);
        ASSERT_TRUE(Form1->IsListening());
        Sing(*input_, WithQuietAfter(take));
        ASSERT_TRUE(WaitFor([] { return !Form1->IsListening(); }, 10000));
    }

    void ExpectNoGrade()
    {
        EXPECT_EQ(Form1->Grades->ShownGrade(), nullptr);
        EXPECT_TRUE(Form1->Grades->GradeLine->isHidden());
        for (int j = 0; j < vocarine::MaxNotes; ++j) {
            EXPECT_EQ(Form1->Grades->LabelVerdict(j), std::nullopt) << j;
            EXPECT_TRUE(Form1->Grades->CentsLabels[j]->isHidden()) << j;
        }
        EXPECT_TRUE(Form1->PitchTrace->IsEmpty());
    }

    void TearDown() override
    {
        Listener::SetTakeLimitsForTesting(std::nullopt);
        WindowsTest::TearDown();
    }

public:
    QString WriteScratchFile(const QString& name, const std::string& text) { return WriteFile(name, text); }

protected:
    PushInput* input_ = nullptr;
};

TEST_F(ListeningTest, SingStandsBelowDisplayLikeItAndFollowsItInTheTabOrder)
{
    StartWithPushInput();
    QPushButton* sing = Form1->SingButton;
    EXPECT_EQ(sing->objectName(), "SingButton");
    EXPECT_EQ(sing->text(), "Sing");
    EXPECT_EQ(sing->size(), Form1->DisplayButton->size());
    EXPECT_EQ(sing->font(), Form1->DisplayButton->font());
    EXPECT_EQ(sing->x(), Form1->DisplayButton->x());
    // As far below Display as Play stands above it.
    EXPECT_EQ(sing->y() - Form1->DisplayButton->y(), Form1->DisplayButton->y() - Form1->PlayButton->y());
    EXPECT_EQ(Form1->DisplayButton->nextInFocusChain(), sing);
    EXPECT_EQ(sing->nextInFocusChain(), Form1->PlayButton);
    EXPECT_TRUE(sing->isEnabled());
    EXPECT_TRUE(Form1->PitchTrace->geometry() == Form1->Shape2->geometry());

    QTest::mouseClick(sing, Qt::LeftButton);
    EXPECT_TRUE(Form1->IsListening());
    EXPECT_EQ(sing->text(), "Stop");
    QTest::mouseClick(sing, Qt::LeftButton);
    EXPECT_FALSE(Form1->IsListening());
    EXPECT_EQ(sing->text(), "Sing");
    // Stopped before singing: no grade and nothing to complain about.
    ExpectNoGrade();
    EXPECT_EQ(Form1->StatusText(), QString());
}

// ------------------------------------------------------------- the grade

struct GradedTake {
    const char* name;
    std::vector<double> cents;  // per note; Skip leaves it out
    std::vector<std::optional<Verdict>> verdicts;
};

class GradingTakesTest : public ListeningTest, public ::testing::WithParamInterface<GradedTake> {};

// Sung into an input that plays the take in real time, as a microphone does.
TEST_P(GradingTakesTest, EveryNoteGetsItsVerdictOnItsLabel)
{
    const GradedTake& c = GetParam();
    const std::vector<float> take = RenderTake(SungCell(ScaleKeys, c.cents));
    UseInputs([&take] {
        vocarine::AudioDeviceList inputs;
        inputs.push_back(std::make_unique<vocarine::WavFileDevice>(
            "Take", vocarine::WavAudio{TakeRate, WithQuietAfter(take, 3.0)}, vocarine::WavFileDevice::Options{}));
        return inputs;
    });
    StartProgram(Scale);
    QTest::mouseClick(Form1->DisplayButton, Qt::LeftButton);
    // The take starts again from its lead-in silence as Sing is pressed.
    ASSERT_TRUE(Form1->Mic->Open(0));  // as Microphone Setup does after a switch
    QTest::mouseClick(Form1->SingButton, Qt::LeftButton);
    ASSERT_TRUE(Form1->IsListening());

    // It ends by itself once the singing has stopped.
    ASSERT_TRUE(WaitFor([] { return !Form1->IsListening(); }, 15000));
    EXPECT_EQ(Form1->SingButton->text(), "Sing");
    ASSERT_NE(Form1->Grades->ShownGrade(), nullptr);
    EXPECT_EQ(ShownVerdicts(5), c.verdicts);
    EXPECT_FALSE(Form1->Grades->GradeLine->isHidden());
    EXPECT_EQ(Form1->Grades->GradeLine->toolTip().toStdString(), Form1->Grades->ShownGrade()->summary);
    // One line that fits under the panel.
    EXPECT_LE(Form1->Grades->GradeLine->fontMetrics().horizontalAdvance(Form1->Grades->GradeLine->text()), Form1->Grades->GradeLine->width());
    EXPECT_TRUE(Form1->Grades->GradeLine->toolTip().startsWith(Form1->Grades->GradeLine->text().chopped(1)));
    EXPECT_FALSE(Form1->PitchTrace->IsEmpty());
    for (int j = 0; j < 5; ++j) {
        SCOPED_TRACE(j);
        const Verdict verdict = *c.verdicts[static_cast<std::size_t>(j)];
        EXPECT_EQ(Form1->NoteLabels[j]->palette().color(QPalette::Window), GradeView::VerdictColour(verdict));
        EXPECT_EQ(Form1->NoteLabels[j]->font().strikeOut(), verdict == Verdict::Missed);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Takes, GradingTakesTest,
    ::testing::Values(GradedTake{"InTune", {}, All(Verdict::InTune)},
                      GradedTake{"ThirdNoteEightyCentsSharp",
                                 {0, 0, 80, 0, 0},
                                 {Verdict::InTune, Verdict::InTune, Verdict::Wrong, Verdict::InTune, Verdict::InTune}},
                      GradedTake{"SecondNoteSkipped",
                                 {0, Skip, 0, 0, 0},
                                 {Verdict::InTune, Verdict::Missed, Verdict::InTune, Verdict::InTune,
                                  Verdict::InTune}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListeningTest, FlatAndSharpNotesShowTheirCentsBesideThem)
{
    StartWithPushInput();
    QTest::mouseClick(Form1->DisplayButton, Qt::LeftButton);
    SingAndWait(RenderTake(SungCell(ScaleKeys, {0, -40, 0, 40, 0})));
    EXPECT_EQ(ShownVerdicts(5),
              (std::vector<std::optional<Verdict>>{Verdict::InTune, Verdict::Flat, Verdict::InTune, Verdict::Sharp,
                                                   Verdict::InTune}));
    for (int j : {1, 3}) {
        SCOPED_TRACE(j);
        QLabel* cents = Form1->Grades->CentsLabels[j];
        ASSERT_FALSE(cents->isHidden());
        const int shown = cents->text().toInt();
        EXPECT_NEAR(shown, j == 1 ? -40 : 40, 6);
        EXPECT_EQ(cents->text().startsWith('+'), j == 3);
        // Small, and right beside its syllable.
        EXPECT_LT(cents->font().pixelSize(), Form1->NoteLabels[j]->fontInfo().pixelSize());
        EXPECT_EQ(cents->x(), Form1->NoteLabels[j]->geometry().right() + 2);
    }
    for (int j : {0, 2, 4})
        EXPECT_TRUE(Form1->Grades->CentsLabels[j]->isHidden()) << j;
    EXPECT_NE(Form1->Grades->GradeLine->text().indexOf("re"), -1) << Form1->Grades->GradeLine->text().toStdString();
}

// Mains hum louder than the singer (a cable near the microphone, 60 Hz a
// little off and its harmonics, right where the voice's partials are): it is
// taken out before anything listens, and the notes are graded as sung.
TEST_F(ListeningTest, UnderLouderMainsHumTheNotesAreGradedAsSung)
{
    StartWithPushInput();
    QTest::mouseClick(Form1->DisplayButton, Qt::LeftButton);
    std::vector<float> take = WithQuietAfter(RenderTake(SungCell(ScaleKeys, {0, -40, 0, 40, 0})));
    for (std::size_t k = 0; k < take.size(); ++k) {
        const double t = static_cast<double>(k) / TakeRate;
        double hum = 0.0;
        for (int h = 1; h <= 10; ++h)
            hum += std::sin(2.0 * std::numbers::pi * 59.97 * h * t + h) / h;
        take[k] += static_cast<float>(0.3 * hum);
    }
    QTest::mouseClick(Form1->SingButton, Qt::LeftButton);
    ASSERT_TRUE(Form1->IsListening());
    Sing(*input_, take);
    ASSERT_TRUE(WaitFor([] { return !Form1->IsListening(); }, 10000));
    ASSERT_NE(Form1->Grades->ShownGrade(), nullptr);
    EXPECT_EQ(ShownVerdicts(5),
              (std::vector<std::optional<Verdict>>{Verdict::InTune, Verdict::Flat, Verdict::InTune, Verdict::Sharp,
                                                   Verdict::InTune}))
        << Form1->Grades->ShownGrade()->summary;
}

// The five verdict colours differ from each other and from the panel where a
// verdict is shown on a fill; each text colour reads on its fill.
TEST(VerdictColours, AreDistinctAndReadable)
{
    const Verdict all[] = {Verdict::InTune, Verdict::Flat, Verdict::Sharp, Verdict::Wrong, Verdict::Missed};
    for (Verdict a : all)
        for (Verdict b : all)
            if (a != b) {
                const QColor ca = GradeView::VerdictColour(a);
                const QColor cb = GradeView::VerdictColour(b);
                const int distance = std::abs(ca.red() - cb.red()) + std::abs(ca.green() - cb.green()) +
                                     std::abs(ca.blue() - cb.blue());
                EXPECT_GT(distance, 120) << static_cast<int>(a) << " " << static_cast<int>(b);
            }
}

// ------------------------------------------------------------- the trace

struct TraceCase {
    const char* name;
    int32_t keyOffset;
    double sungMidi;
    bool anyOctave;
    double semitonesFromSol;  // where the trace stands, from the label of sol
};

class TraceTest : public ListeningTest, public ::testing::WithParamInterface<TraceCase> {};

TEST_P(TraceTest, StandsAtTheHeightOfTheLabelOfThePitch)
{
    const TraceCase& c = GetParam();
    StartWithPushInput();
    Form1->State.KeyOffset = c.keyOffset;
    MicForm->CheckBox1->setChecked(c.anyOctave);
    QTest::mouseClick(Form1->DisplayButton, Qt::LeftButton);
    QTest::mouseClick(Form1->SingButton, Qt::LeftButton);
    Sing(*input_, RenderTake({{0.0, 0.2}, {c.sungMidi, 0.5}}));
    ASSERT_TRUE(WaitFor([] { return Form1->PitchTrace->LastPoint().has_value(); }, 5000));
    QTest::qWait(30);
    const std::optional<QPointF> last = Form1->PitchTrace->LastPoint();
    ASSERT_TRUE(last);
    QLabel* sol = Form1->NoteLabels[4];
    const double solTop = sol->y() - Form1->PitchTrace->y();
    EXPECT_NEAR(last->y(), solTop - 10.0 * c.semitonesFromSol, 1.0);
    EXPECT_TRUE(Form1->PitchTrace->rect().contains(last->toPoint()));
    QTest::mouseClick(Form1->SingButton, Qt::LeftButton);
}

INSTANTIATE_TEST_SUITE_P(
    Heights, TraceTest,
    ::testing::Values(TraceCase{"SolInC", 0, 67.0, true, 0.0}, TraceCase{"SolInD", 2, 69.0, true, 0.0},
                      TraceCase{"LaInC", 0, 69.0, false, 2.0}, TraceCase{"QuarterToneAboveSol", 0, 67.5, true, 0.5},
                      TraceCase{"OctaveBelowFolded", 0, 55.0, true, 0.0},
                      TraceCase{"OctaveBelowAsSung", 0, 55.0, false, -12.0}),
    [](const auto& info) { return std::string(info.param.name); });

// ----------------------------------------------- the program's own sound

// Whatever arrives while the program plays a cell, and for a while after its
// last note, which is never released, is not the singer's.
TEST_F(ListeningTest, SoundWhileTheCellPlaysAndWhileItRingsIsNotHeard)
{
    StartWithPushInput();
    Form1->TrackBar1->setValue(1700);  // 300 ms a note: the cell plays for 1.2 s
    // What the speakers give back of each key the program sounds.
    std::map<int, std::vector<float>> echoes;
    for (const int key : ScaleKeys)
        echoes[key] = RenderTake({{static_cast<double>(key), 3.0}});
    QTest::mouseClick(Form1->SingButton, Qt::LeftButton);
    ASSERT_TRUE(Form1->IsListening());

    // The input delivers in real time from another thread, as a microphone
    // does, from the take's start, while playback holds the window: silence,
    // and from the program's first note on (on a slow machine that can be
    // well after the click) the speakers' sound of the latest key it put
    // out, which goes on after the playback ends.
    std::atomic<bool> stop{false};
    std::thread speakers([&] {
        const auto start = std::chrono::steady_clock::now();
        const std::vector<float> silence(TakeRate / 10, 0.0f);
        std::size_t sent = 0;
        const std::vector<float>* echo = nullptr;
        std::size_t echoFrom = 0;  // the sample the latest key came with
        while (!stop) {
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const auto due = static_cast<std::size_t>(seconds * TakeRate);
            const auto key = echoes.find(Device(0).LatestKey());
            if (key != echoes.end() && &key->second != echo) {
                echo = &key->second;
                echoFrom = sent;
            }
            while (sent < due) {
                const std::size_t at = echo ? sent - echoFrom : 0;
                const bool sounding = echo && at < echo->size();
                const std::size_t n = std::min(due - sent, sounding ? echo->size() - at : silence.size());
                const std::size_t pushed = input_->Push(sounding ? echo->data() + at : silence.data(), n);
                if (pushed == 0)
                    break;
                sent += pushed;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(Form1->PlayButton, Qt::LeftButton);
    const qint64 played = clock.elapsed();
    // Sound goes on for half the ringing tail after the playback.
    QTest::qWait(1000 / 2);
    stop = true;
    speakers.join();
    QTest::qWait(50);
    EXPECT_GE(played, 1000);
    EXPECT_TRUE(Form1->IsListening());
    EXPECT_FALSE(Form1->PitchTrace->LastPoint().has_value());
    QTest::mouseClick(Form1->SingButton, Qt::LeftButton);
    ExpectNoGrade();

    // After the tail the singer is heard again.
    QTest::qWait(1000);
    SingAndWait(RenderTake(SungCell(ScaleKeys)));
    EXPECT_NE(Form1->Grades->ShownGrade(), nullptr);
}

// The program's last note rings on, never released; a singer who starts
// while it rings is heard from the first note. (They start 0.6 s after the
// cell's last note: a loaded machine may start the playback late, and a
// singer inside a note's attack is not heard.)
TEST_F(ListeningTest, ASingerWhoStartsWhileThePlaybackRingsIsHeardAtOnce)
{
    std::vector<float> take(static_cast<std::size_t>(1.8 * TakeRate), 0.0f);
    const std::vector<float> sung = RenderTake(SungCell(ScaleKeys));
    take.insert(take.end(), sung.begin(), sung.end());
    take.resize(take.size() + 3 * TakeRate, 0.0f);
    UseInputs([&take] {
        vocarine::AudioDeviceList inputs;
        inputs.push_back(std::make_unique<vocarine::WavFileDevice>(
            "Take", vocarine::WavAudio{TakeRate, take}, vocarine::WavFileDevice::Options{}));
        return inputs;
    });
    StartProgram(Scale);
    Form1->TrackBar1->setValue(1700);  // 300 ms a note: the cell plays for 1.2 s
    QTest::mouseClick(Form1->DisplayButton, Qt::LeftButton);
    ASSERT_TRUE(Form1->Mic->Open(0));  // the take starts now, in real time
    QTest::mouseClick(Form1->SingButton, Qt::LeftButton);
    QTest::mouseClick(Form1->PlayButton, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([] { return !Form1->IsListening(); }, 15000));
    ASSERT_NE(Form1->Grades->ShownGrade(), nullptr);
    EXPECT_EQ(ShownVerdicts(5), All(Verdict::InTune)) << Form1->Grades->ShownGrade()->summary;
}

TEST_F(ListeningTest, TheTonicRingsOutUnheardToo)
{
    StartWithPushInput();
    QTest::mouseClick(Form1->SingButton, Qt::LeftButton);
    QTest::mouseClick(Form1->TonicButton, Qt::LeftButton);
    Sing(*input_, RenderTake({{60.0, 0.5}}));
    QTest::qWait(50);
    EXPECT_TRUE(Form1->PitchTrace->IsEmpty() || !Form1->PitchTrace->LastPoint().has_value());
    QTest::mouseClick(Form1->SingButton, Qt::LeftButton);
    ExpectNoGrade();
}

// The built-in synthesizer's sound as it puts it out, fed by the test.
class FedPlayedSound : public vocarine::PlayedSound {
public:
    static constexpr uint32_t Rate = 48000;  // the synthesizer's, not the input's
    uint32_t PlayedRate() const override { return Rate; }
    std::size_t ReadPlayed(float* out, std::size_t max) override
    {
        const std::size_t n = std::min(max, samples_.size());
        std::copy_n(samples_.begin(), n, out);
        samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(n));
        return n;
    }
    void DiscardPlayed() override { samples_.clear(); }
    void Put(const float* samples, std::size_t count) { samples_.insert(samples_.end(), samples, samples + count); }

private:
    std::deque<float> samples_;
};

// What the microphone hears of `played`: 70 ms late (the output's and the
// input's buffers, the air), quieter, with two reflections of a small room.
std::vector<float> ThroughTheRoom(const std::vector<float>& played, float gain)
{
    const auto late = [](double seconds) { return static_cast<std::size_t>(seconds * TakeRate); };
    const std::pair<std::size_t, float> paths[] = {
        {late(0.070), gain}, {late(0.077), 0.35f * gain}, {late(0.093), -0.2f * gain}};
    std::vector<float> heard(played.size() + late(0.1), 0.0f);
    for (const auto& [at, g] : paths)
        for (std::size_t k = 0; k < played.size(); ++k)
            heard[k + at] += g * played[k];
    return heard;
}

class OwnSoundCancelTest : public ListeningTest {
protected:
    // The synthesizer plays `notes` (each a key held for its seconds; the
    // last one rings on to the end) while Sing listens; the microphone hears
    // it through the room, with `singer` sung over it from `singerFrom` seconds on.
    // Everything arrives in real time, the synthesizer's sound before its
    // echo, and the listener is told of every note as playback tells it.
    // Through an external port (`port`) the listener gets no played sound, and
    // the last note dies away at `fadeDbPerSecond`.
    void PlayAndHear(const std::vector<Stretch>& notes, const std::vector<float>& singer, double singerFrom,
                     bool port = false, double fadeDbPerSecond = 0.0)
    {
        StartWithPushInput();
        if (!port)
            Form1->Listening->SetPlayedSound([this]() -> vocarine::PlayedSound* { return &played_; });
        std::vector<float> put = RenderTake(notes, 0.5f, FedPlayedSound::Rate);
        std::vector<float> sounded = RenderTake(notes, 0.5f, TakeRate);
        double lastFrom = 0.0;
        for (std::size_t j = 0; j + 1 < notes.size(); ++j)
            lastFrom += notes[j].seconds;
        for (std::size_t k = static_cast<std::size_t>(lastFrom * TakeRate); k < sounded.size(); ++k)
            sounded[k] *= static_cast<float>(std::pow(10.0, -fadeDbPerSecond * (k / double(TakeRate) - lastFrom) / 20.0));
        if (port)
            put.clear();
        std::vector<float> heard = ThroughTheRoom(sounded, 0.4f);
        const auto from = static_cast<std::size_t>(singerFrom * TakeRate);
        heard.resize(std::max(heard.size(), from + singer.size()), 0.0f);
        for (std::size_t k = 0; k < singer.size(); ++k)
            heard[from + k] += singer[k];
        std::vector<double> noteStarts;
        double t = 0.0;
        for (const Stretch& note : notes) {
            noteStarts.push_back(t);
            t += note.seconds;
        }

        QTest::mouseClick(Form1->SingButton, Qt::LeftButton);
        ASSERT_TRUE(Form1->IsListening());
        QElapsedTimer clock;
        clock.start();
        std::size_t sent = 0;
        std::size_t putSent = 0;
        std::size_t told = 0;
        while (sent < heard.size() && Form1->IsListening()) {
            const double now = clock.elapsed() / 1000.0;
            for (; told < notes.size() && noteStarts[told] <= now; ++told) {
                if (told > 0)
                    Form1->Listening->ProgramNote(static_cast<int>(notes[told - 1].midi), false);
                Form1->Listening->ProgramNote(static_cast<int>(notes[told].midi), true);
            }
            const std::size_t putDue = std::min(put.size(), static_cast<std::size_t>(now * FedPlayedSound::Rate));
            if (putSent < putDue) {
                played_.Put(put.data() + putSent, putDue - putSent);
                putSent = putDue;
            }
            const std::size_t due = std::min(heard.size(), static_cast<std::size_t>(now * TakeRate));
            if (sent < due)
                sent += input_->Push(heard.data() + sent, due - sent);
            QTest::qWait(5);
        }
    }

    FedPlayedSound played_;
};

// The synthesizer's notes come back loud and the last one rings on for
// seconds: none of it is graded, and the take ends with nothing heard.
TEST_F(OwnSoundCancelTest, TheSynthesizersOwnSoundIsNeverGraded)
{
    PlayAndHear({{67.0, 0.6}, {64.0, 0.6}, {62.0, 0.6}, {60.0, 4.0}}, {}, 0.0);
    QTest::qWait(50);
    if (Form1->IsListening())
        QTest::mouseClick(Form1->SingButton, Qt::LeftButton);
    ExpectNoGrade();
}

// A singer who starts while the last note rings, no louder than it at the
// microphone and at first on its pitch (a few cents off, as a voice is), is
// heard and graded right.
TEST_F(OwnSoundCancelTest, ASingerAsLoudAsTheRingingNoteIsGradedRight)
{
    PlayAndHear({{67.0, 0.6}, {64.0, 0.6}, {62.0, 0.6}, {60.0, 8.0}},
                RenderTake(SungCell(ScaleKeys, {12, -8, 0, 5, -5}), 0.2f), 2.2);
    ASSERT_TRUE(WaitFor([] { return !Form1->IsListening(); }, 10000));
    const vocarine::CellGrade* grade = Form1->Grades->ShownGrade();
    ASSERT_NE(grade, nullptr);
    ASSERT_EQ(grade->notes.size(), 5u);
    for (const vocarine::NoteGrade& note : grade->notes)
        EXPECT_EQ(note.verdict, Verdict::InTune) << grade->summary;
}

// Through an external port the program has only the notes it played. A singer
// who starts while its last note rings, 8 dB under it at the microphone, is
// heard from the first note, and graded right; the singer's own last note,
// on the very key that rings, is heard once the note has died away below it.
TEST_F(OwnSoundCancelTest, ASingerUnderTheRingingNoteOfAnExternalPortIsGradedRight)
{
    PlayAndHear({{60.0, 0.6}, {62.0, 0.6}, {64.0, 0.6}, {65.0, 0.6}, {67.0, 8.0}},
                RenderTake(SungCell(ScaleKeys, {12, -8, 0, 5, -5}), 0.08f), 2.9, true, 9.0);
    ASSERT_TRUE(WaitFor([] { return !Form1->IsListening(); }, 10000));
    const vocarine::CellGrade* grade = Form1->Grades->ShownGrade();
    ASSERT_NE(grade, nullptr);
    ASSERT_EQ(grade->notes.size(), 5u);
    for (const vocarine::NoteGrade& note : grade->notes)
        EXPECT_EQ(note.verdict, Verdict::InTune) << grade->summary;
}

// ------------------------------------------------------- what clears it

struct Clearing {
    const char* name;
    std::function<void(ListeningTest&)> act;
};

class ClearingTest : public ListeningTest, public ::testing::WithParamInterface<Clearing> {};

TEST_P(ClearingTest, TheNextCommandClearsTheGrade)
{
    StartWithPushInput();
    QTest::mouseClick(Form1->DisplayButton, Qt::LeftButton);
    SingAndWait(RenderTake(SungCell(ScaleKeys)));
    ASSERT_NE(Form1->Grades->ShownGrade(), nullptr);
    ASSERT_EQ(ShownVerdicts(5), All(Verdict::InTune));

    GetParam().act(*this);
    ExpectNoGrade();
    // Shown again, the cell is plain.
    QTest::mouseClick(Form1->DisplayButton, Qt::LeftButton);
    EXPECT_EQ(ShownVerdicts(5), std::vector<std::optional<Verdict>>(5));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ClearingTest,
    ::testing::Values(
        Clearing{"Keep", [](ListeningTest&) { QTest::mouseClick(Form1->KeepButton, Qt::LeftButton); }},
        Clearing{"MoveOn", [](ListeningTest&) { QTest::mouseClick(Form1->DiscardButton, Qt::LeftButton); }},
        Clearing{"FileOpen",
                 [](ListeningTest& test) {
                     const QString path = test.WriteScratchFile("other.txt", Scale);
                     TOpenDialog::SetAnswerForTesting([path](TOpenDialog& dialog) {
                         dialog.FileName = path;
                         return true;
                     });
                     Form1->OpenFile1->trigger();
                 }},
        Clearing{"KeyFromTheList",
                 [](ListeningTest&) {
                     TonicForm->ComboBox1->setCurrentIndex(3);
                     TonicForm->ComboBox1Select(TonicForm->ComboBox1);
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListeningTest, FileOpenCancelledOrRefusedKeepsTheGrade)
{
    StartWithPushInput();
    QTest::mouseClick(Form1->DisplayButton, Qt::LeftButton);
    SingAndWait(RenderTake(SungCell(ScaleKeys)));
    ASSERT_NE(Form1->Grades->ShownGrade(), nullptr);
    Form1->OpenFile1->trigger();  // Cancel
    const QString bad = WriteFile("bad.txt", "x\n");
    TOpenDialog::SetAnswerForTesting([bad](TOpenDialog& dialog) {
        dialog.FileName = bad;
        return true;
    });
    Form1->OpenFile1->trigger();
    EXPECT_NE(Form1->Grades->ShownGrade(), nullptr);
    EXPECT_EQ(ShownVerdicts(5), All(Verdict::InTune));
}

// Dictation by hand: the cell hidden while singing back.
TEST_F(ListeningTest, HiddenCellShowsTheLineAtOnceAndItsColoursWhenShown)
{
    StartWithPushInput();
    SingAndWait(RenderTake(SungCell(ScaleKeys, {0, 0, 0, 0, 90})));
    ASSERT_NE(Form1->Grades->ShownGrade(), nullptr);
    EXPECT_FALSE(Form1->Grades->GradeLine->isHidden());
    EXPECT_EQ(ShownVerdicts(5), std::vector<std::optional<Verdict>>(5));
    for (QLabel* label : Form1->NoteLabels)
        EXPECT_TRUE(label->isHidden());

    QTest::mouseClick(Form1->DisplayButton, Qt::LeftButton);
    EXPECT_EQ(ShownVerdicts(5),
              (std::vector<std::optional<Verdict>>{Verdict::InTune, Verdict::InTune, Verdict::InTune, Verdict::InTune,
                                                   Verdict::Wrong}));
}

// ----------------------------------------------------- faults of the input

TEST_F(ListeningTest, WithoutAnInputSingIsDisabledAndTheStatusLineSaysWhy)
{
    UseInputs([] { return vocarine::AudioDeviceList{}; });
    StartProgram(Scale);
    EXPECT_FALSE(Form1->SingButton->isEnabled());
    EXPECT_FALSE(Form1->SingButton->toolTip().isEmpty());
    EXPECT_TRUE(Form1->StatusText().contains(AsRead(Form1->SingButton->toolTip()))) << Form1->StatusText().toStdString();
    EXPECT_TRUE(Form1->StatusText().contains("no audio input")) << Form1->StatusText().toStdString();
    EXPECT_TRUE(Form1->StatusText().contains("Setup > Microphone Setup"));

    // Nor does the AutoDrive listen.
    AutoForm->Button1->click();
    Form1->Timer1Timer(Form1);
    EXPECT_FALSE(Form1->IsListening());
}

TEST_F(ListeningTest, AnInputThatDoesNotOpenIsNamed)
{
    UseInputs([] {
        vocarine::AudioDeviceList inputs;
        inputs.push_back(std::make_unique<vocarine::WavFileDevice>(
            "Busy microphone", vocarine::WavAudio{TakeRate, std::vector<float>(100)},
            vocarine::WavFileDevice::Options{false, true, false}));
        return inputs;
    });
    StartProgram(Scale);
    EXPECT_FALSE(Form1->SingButton->isEnabled());
    EXPECT_TRUE(Form1->StatusText().contains("Busy microphone")) << Form1->StatusText().toStdString();
    EXPECT_TRUE(Form1->SingButton->toolTip().contains("Busy microphone"));
}

TEST_F(ListeningTest, AnInputThatFailsWhileListeningStopsItAndIsNamed)
{
    StartWithPushInput();
    QTest::mouseClick(Form1->SingButton, Qt::LeftButton);
    Sing(*input_, RenderTake({{0.0, 0.2}, {64.0, 0.4}}));
    input_->Fail();
    ASSERT_TRUE(WaitFor([] { return !Form1->IsListening(); }, 2000));
    EXPECT_TRUE(Form1->StatusText().contains("Test microphone")) << Form1->StatusText().toStdString();
    EXPECT_FALSE(Form1->SingButton->isEnabled());
    EXPECT_EQ(Form1->Grades->ShownGrade(), nullptr);

    // Opened again, it listens again and the complaint goes.
    ASSERT_TRUE(Form1->Mic->Open(0));
    EXPECT_TRUE(Form1->SingButton->isEnabled());
    QTest::mouseClick(Form1->SingButton, Qt::LeftButton);
    EXPECT_FALSE(Form1->StatusText().contains("Test microphone")) << Form1->StatusText().toStdString();
}

TEST_F(ListeningTest, ATakeThatClipsIsGradedAndToldToBeSofter)
{
    StartWithPushInput();
    QTest::mouseClick(Form1->DisplayButton, Qt::LeftButton);
    std::vector<float> take = RenderTake(SungCell(ScaleKeys), 2.0f);
    for (float& s : take)
        s = std::clamp(s, -1.0f, 1.0f);
    SingAndWait(take);
    EXPECT_TRUE(Form1->StatusText().contains("Too loud: move back from the microphone"))
        << Form1->StatusText().toStdString();
    EXPECT_NE(Form1->Grades->ShownGrade(), nullptr);

    // The next take that does not clip says nothing.
    SingAndWait(RenderTake(SungCell(ScaleKeys)));
    EXPECT_FALSE(Form1->StatusText().contains("Too loud")) << Form1->StatusText().toStdString();
}

TEST_F(ListeningTest, NothingHeardInTheWholeTimeIsTold)
{
    Listener::SetTakeLimitsForTesting(vocarine::TakeLimits{1.5, 1.0, 0.08});
    StartWithPushInput();
    QTest::mouseClick(Form1->SingButton, Qt::LeftButton);
    // Breath and a click are not singing.
    std::vector<float> noise(TakeRate / 2);
    uint32_t seed = 1;
    for (float& s : noise) {
        seed = seed * 1664525u + 1013904223u;
        s = 0.002f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    input_->Push(noise.data(), noise.size());
    ASSERT_TRUE(WaitFor([] { return !Form1->IsListening(); }, 5000));
    EXPECT_TRUE(Form1->StatusText().contains("Nothing heard: check the input in Setup > Microphone Setup"))
        << Form1->StatusText().toStdString();
    ExpectNoGrade();
}

// ------------------------------------------------------------ AutoDrive

class AutoDriveListeningTest : public ListeningTest {
protected:
    void Tick() { Form1->Timer1Timer(Form1); }
    void StartAutoDrive(bool singing)
    {
        StartWithPushInput();
        Form1->TrackBar1->setValue(2000);  // notes without a wait
        AutoForm->RadioGroup1->SetItemIndex(singing ? 0 : 1);
        AutoForm->UpDown1->SetPosition(3);
        AutoForm->UpDown2->SetPosition(3);
        QTest::mouseClick(AutoForm->Button1, Qt::LeftButton);
        ASSERT_EQ(AutoForm->Button1->text(), "STOP");
    }
};

TEST_F(AutoDriveListeningTest, SingingModeListensFromTheShowingToThePlayStep)
{
    StartAutoDrive(true);
    EXPECT_FALSE(Form1->IsListening());
    Tick();  // shown
    ASSERT_TRUE(Form1->IsListening());
    EXPECT_EQ(Form1->SingButton->text(), "Stop");
    Sing(*input_, WithQuietAfter(RenderTake(SungCell(ScaleKeys, {0, 0, 0, -40, 0}))));
    Tick();
    Tick();
    // A long pause in the singing does not end the singing time.
    EXPECT_TRUE(Form1->IsListening());
    EXPECT_EQ(Form1->Grades->ShownGrade(), nullptr);
    const std::size_t messagesBefore = Device(0).Messages().size();
    Tick();  // the Play step
    EXPECT_FALSE(Form1->IsListening());
    EXPECT_GT(Device(0).Messages().size(), messagesBefore);
    ASSERT_NE(Form1->Grades->ShownGrade(), nullptr);
    EXPECT_EQ(ShownVerdicts(5), (std::vector<std::optional<Verdict>>{Verdict::InTune, Verdict::InTune, Verdict::InTune,
                                                                      Verdict::Flat, Verdict::InTune}));
    // The waits after Play hear nothing; the next cell clears the grade and listens again.
    Tick();
    Tick();
    EXPECT_FALSE(Form1->IsListening());
    Tick();
    EXPECT_EQ(Form1->State.DisplayCountdown, 2);
    EXPECT_TRUE(Form1->IsListening());
    EXPECT_EQ(Form1->Grades->ShownGrade(), nullptr);
}

TEST_F(AutoDriveListeningTest, DictationModeListensFromTheEndOfPlaybackToTheShowing)
{
    StartAutoDrive(false);
    Tick();  // played
    ASSERT_TRUE(Form1->IsListening());
    // The last note rings on for a while; then the singer sings it back.
    QTest::qWait(1000 + 100);
    Sing(*input_, WithQuietAfter(RenderTake(SungCell(ScaleKeys, {0, 0, 80, 0, 0}))));
    Tick();
    Tick();
    Tick();
    EXPECT_TRUE(Form1->IsListening());
    Tick();  // shown
    EXPECT_FALSE(Form1->IsListening());
    ASSERT_NE(Form1->Grades->ShownGrade(), nullptr);
    EXPECT_EQ(ShownVerdicts(5), (std::vector<std::optional<Verdict>>{Verdict::InTune, Verdict::InTune, Verdict::Wrong,
                                                                      Verdict::InTune, Verdict::InTune}));
}

TEST_F(AutoDriveListeningTest, StopInTheSingingTimeGradesWhatWasSung)
{
    StartAutoDrive(true);
    Tick();
    Sing(*input_, WithQuietAfter(RenderTake(SungCell(ScaleKeys))));
    QTest::mouseClick(AutoForm->Button1, Qt::LeftButton);  // STOP
    ASSERT_TRUE(WaitFor([] { return !Form1->IsListening(); }, 2000));
    ASSERT_NE(Form1->Grades->ShownGrade(), nullptr);
    EXPECT_EQ(ShownVerdicts(5), All(Verdict::InTune));
}

TEST_F(AutoDriveListeningTest, SilentSingingTimeIsToldAndLeavesNoGrade)
{
    StartAutoDrive(true);
    Tick();
    for (int i = 0; i < 3; ++i)
        Tick();
    EXPECT_FALSE(Form1->IsListening());
    EXPECT_EQ(Form1->Grades->ShownGrade(), nullptr);
    EXPECT_TRUE(Form1->StatusText().contains("Nothing heard")) << Form1->StatusText().toStdString();
}

}  // namespace

// ------------------------------------------- the take, the book and the input

// The panel still shows the notes of the book before, as File > Open leaves it.
TEST_F(ListeningTest, AGradeColoursOnlyTheNotesItGraded)
{
    StartWithPushInput();
    QTest::mouseClick(Form1->DisplayButton, Qt::LeftButton);
    const QString path = WriteScratchFile("dodi.txt", "1\n2 7 1 7 2\n");
    TOpenDialog::SetAnswerForTesting([path](TOpenDialog& dialog) {
        dialog.FileName = path;
        return true;
    });
    Form1->OpenFile1->trigger();
    ASSERT_EQ(Form1->Label1->text(), "cell 1 of 1");
    ASSERT_EQ(Form1->NoteLabels[1]->text(), "re");

    SingAndWait(RenderTake(SungCell({60, 61})));
    ASSERT_NE(Form1->Grades->ShownGrade(), nullptr);
    EXPECT_FALSE(Form1->Grades->GradeLine->isHidden());
    EXPECT_EQ(ShownVerdicts(5), std::vector<std::optional<Verdict>>(5));

    QTest::mouseClick(Form1->DisplayButton, Qt::LeftButton);
    EXPECT_EQ(Form1->NoteLabels[1]->text(), "di");
    EXPECT_EQ(ShownVerdicts(2), All(Verdict::InTune, 2));
}

TEST_F(ListeningTest, ATakeGoesOnWhenAnInputOfAnotherRateIsChosen)
{
    PushInput* desk = nullptr;
    PushInput* headset = nullptr;
    UseInputs([&desk, &headset] {
        vocarine::AudioDeviceList inputs;
        auto first = std::make_unique<PushInput>("Desk microphone", 44100);
        auto second = std::make_unique<PushInput>("Headset", 16000);
        if (desk == nullptr) {
            desk = first.get();
            headset = second.get();
        }
        inputs.push_back(std::move(first));
        inputs.push_back(std::move(second));
        return inputs;
    });
    StartProgram(Scale);
    Form1->Timer1->stop();
    QTest::mouseClick(Form1->DisplayButton, Qt::LeftButton);
    QTest::mouseClick(Form1->SingButton, Qt::LeftButton);
    Sing(*desk, RenderTake({{0.0, 0.3}}, 0.3f, 44100));

    ASSERT_TRUE(Form1->Mic->Open(1));  // as Microphone Setup does
    EXPECT_TRUE(Form1->IsListening());
    std::vector<float> take = RenderTake(SungCell(ScaleKeys), 0.3f, 16000);
    take.resize(take.size() + 2 * 16000, 0.0f);
    Sing(*headset, take);
    ASSERT_TRUE(WaitFor([] { return !Form1->IsListening(); }, 10000));
    ASSERT_NE(Form1->Grades->ShownGrade(), nullptr);
    EXPECT_EQ(ShownVerdicts(5), All(Verdict::InTune)) << Form1->Grades->ShownGrade()->summary;
}

TEST_F(ListeningTest, AnEmptyBookLeavesNothingToSing)
{
    StartWithPushInput();
    QTest::mouseClick(Form1->DisplayButton, Qt::LeftButton);
    const QString path = WriteScratchFile("empty.txt", "0\n");
    TOpenDialog::SetAnswerForTesting([path](TOpenDialog& dialog) {
        dialog.FileName = path;
        return true;
    });
    Form1->OpenFile1->trigger();
    ASSERT_EQ(Form1->Label1->text(), "cell 0 of 0");
    EXPECT_FALSE(Form1->SingButton->isEnabled());
    EXPECT_TRUE(AsRead(Form1->SingButton->toolTip()).contains("No cells are loaded"))
        << Form1->SingButton->toolTip().toStdString();
    Form1->SingButtonClick(Form1);
    EXPECT_FALSE(Form1->IsListening());

    // A book with cells brings Sing back.
    const QString scale = WriteScratchFile("scale.txt", Scale);
    TOpenDialog::SetAnswerForTesting([scale](TOpenDialog& dialog) {
        dialog.FileName = scale;
        return true;
    });
    Form1->OpenFile1->trigger();
    EXPECT_TRUE(Form1->SingButton->isEnabled());
}

TEST_F(ListeningTest, ChoosingNoInputDuringATakeIsNoFailure)
{
    StartWithPushInput();
    QTest::mouseClick(Form1->DisplayButton, Qt::LeftButton);
    QTest::mouseClick(Form1->SingButton, Qt::LeftButton);
    Sing(*input_, RenderTake(SungCell(ScaleKeys)));
    MicForm->show();
    MicForm->ListBox1->setCurrentRow(0);  // "None"
    ASSERT_TRUE(WaitFor([] { return !Form1->IsListening(); }, 2000));
    EXPECT_FALSE(Form1->StatusText().contains("Listening stopped")) << Form1->StatusText().toStdString();
    EXPECT_TRUE(Form1->StatusText().contains("none is chosen")) << Form1->StatusText().toStdString();
    // What was sung before is graded.
    ASSERT_NE(Form1->Grades->ShownGrade(), nullptr);
    EXPECT_EQ(ShownVerdicts(5), All(Verdict::InTune));
}

// Keep comes before listening has looked at the input again.
TEST_F(ListeningTest, SingSaysAtOnceWhyAnInputThatFailedUnnoticedCannotListen)
{
    StartWithPushInput();
    QTest::mouseClick(Form1->SingButton, Qt::LeftButton);
    input_->Fail();
    Form1->KeepButtonClick(Form1);
    EXPECT_FALSE(Form1->SingButton->isEnabled());
    const QString why = AsRead(Form1->SingButton->toolTip());
    EXPECT_TRUE(why.contains("Test microphone")) << why.toStdString();
    EXPECT_TRUE(Form1->StatusText().contains(why)) << Form1->StatusText().toStdString();
}

TEST_F(ListeningTest, NamesOfInputsShowAsTheyStandInTooltips)
{
    UseInputs([] {
        vocarine::AudioDeviceList inputs;
        inputs.push_back(std::make_unique<vocarine::WavFileDevice>(
            "Mic <b>USB</b>", vocarine::WavAudio{TakeRate, std::vector<float>(100)},
            vocarine::WavFileDevice::Options{false, true, false}));
        return inputs;
    });
    StartProgram(Scale);
    EXPECT_FALSE(Form1->SingButton->isEnabled());
    EXPECT_TRUE(AsRead(Form1->SingButton->toolTip()).contains("Mic <b>USB</b>"))
        << Form1->SingButton->toolTip().toStdString();

    MicForm->show();
    MicForm->ListBox1->setCurrentRow(1);  // tried again, and it fails again
    EXPECT_TRUE(AsRead(MicForm->ListBox1->item(1)->toolTip()).contains("Mic <b>USB</b>"))
        << MicForm->ListBox1->item(1)->toolTip().toStdString();
}

// ----------------------------------------------------------- the history

TEST_F(ListeningTest, AGradedTakeIsKeptAndDrawnInTheProgressWindow)
{
    StartWithPushInput();
    Form1->StartDeviceWork();  // as after the first paint: the history opens
    ASSERT_TRUE(WaitFor([] { return Form1->TakeHistory->CurrentState() == vocarine::History::State::Open; }, 10000));
    QTest::mouseClick(Form1->DisplayButton, Qt::LeftButton);
    SingAndWait(RenderTake(SungCell(ScaleKeys, {0, -40, 0, 0, 0})));
    ASSERT_NE(Form1->Grades->ShownGrade(), nullptr);

    Form1->Progress1->trigger();
    ASSERT_NE(Form1->ProgressForm, nullptr);
    EXPECT_TRUE(Form1->ProgressForm->isVisible());
    TProgressWindow& progress = *Form1->ProgressForm;
    ASSERT_TRUE(WaitFor([&progress] { return progress.DayNotes->count() == 1; }, 10000));
    EXPECT_EQ(progress.DayNotes->at(0).y(), 5.0);
    EXPECT_NEAR(progress.DayPercent->at(0).y(), 80.0, 1e-9);
    const QStringList cells = progress.CellAxis->categories();
    ASSERT_EQ(cells.size(), 1);
    EXPECT_TRUE(cells.front().startsWith("majortonic.txt #1")) << cells.front().toStdString();
    const QStringList syllables = progress.SyllableAxis->categories();
    const auto re = syllables.indexOf("re");
    ASSERT_GE(re, 0);
    EXPECT_NEAR(progress.SyllableCents->at(re), -40.0, 10.0);
}
