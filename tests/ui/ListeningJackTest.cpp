// Listening end to end through JACK: a test client plays a sung take into the
// private dummy JACK server, the main window listens to that client through
// its input port, and the grade shows on the note labels.
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QElapsedTimer>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include "../midi/JackTestClients.h"
#include "ListenTestSupport.h"
#include "WindowsTest.h"
#include "audio/SystemInputs.h"
#include "ui/PitchTrace.h"
#include "ui/GradeView.h"
#include "ui/Listener.h"
#include "ui/Microphone.h"
#include "ui/VocarineUnit1.h"

namespace {

using namespace listen_testing;
using vocarine::Verdict;
using vocarine::testing::JackAudioPlayer;
using vocarine::testing::TestServerName;

const std::string Scale = "1\n5 7 1 8 1 9 1 10 1 11 1\n";
const std::vector<int> ScaleKeys{60, 62, 64, 65, 67};  // do re mi fa sol in C
// SungCell drops a note whose detuning is NaN.
constexpr double Skip = std::numeric_limits<double>::quiet_NaN();

// The name ends up in both the JACK client's name and the test's name, so it must be unique and
// made of letters, digits or underscores.
struct JackTake {
    const char* name;
    std::vector<double> cents;
    // One for each of the five notes, including a skipped one.
    std::vector<Verdict> verdicts;
};

class ListeningJackTest : public WindowsTest, public ::testing::WithParamInterface<JackTake> {
protected:
    void SetUp() override
    {
        if (TestServerName().empty())
            GTEST_SKIP() << "run through CTest: it starts the private JACK server";
        WindowsTest::SetUp();
    }
};

TEST_P(ListeningJackTest, ATakePlayedIntoTheInputIsGradedOnTheLabels)
{
    const JackTake& c = GetParam();
    const std::string singerName = std::string("singer-") + c.name;
    // The name is captured by value, so the list can be built again whenever it is asked for.
    UseInputs([singerName] {
        vocarine::AudioDeviceList inputs;
        inputs.push_back(vocarine::MakeJackInput(singerName));
        return inputs;
    });
    StartProgram(Scale);
    QTest::mouseClick(Form1->DisplayButton, Qt::LeftButton);

    // The take is rendered at the server's rate; a second of silence before
    // it leaves time to connect.
    uint32_t rate = 0;
    {
        // Plays 16 silent samples only to learn the server's rate, and is gone before the singer
        // starts.
        JackAudioPlayer probe("rate-probe", std::vector<float>(16, 0.0f));
        ASSERT_TRUE(probe.Ok());
        rate = probe.SampleRate();
    }
    // With the 0.3 s that SungCell puts first, this makes the full second.
    std::vector<Stretch> stretches{{0.0, 0.7}};
    for (const Stretch& s : SungCell(ScaleKeys, c.cents))
        stretches.push_back(s);
    // A take rendered at 44100 Hz but played at 48000 Hz would sound about 147 cents sharp, hence
    // the server's rate. It plays once, so the silence after it can end the listening.
    JackAudioPlayer singer(singerName, RenderTake(stretches, 0.3f, rate), 1, /*loop=*/false);
    ASSERT_TRUE(singer.Ok());
    // JACK may rename a client whose name is taken, and the input looks for this exact name.
    ASSERT_EQ(singer.ClientName(), singerName);
    // Opened only now, when the client it listens to exists.
    ASSERT_TRUE(Form1->Mic->Open(0)) << Form1->Mic->Port().LastError();
    QTest::mouseClick(Form1->SingButton, Qt::LeftButton);
    ASSERT_TRUE(Form1->IsListening());

    QElapsedTimer clock;
    clock.start();
    // Listening has to end by itself; the take lasts 3.5 s at most, so 20 s is only a limit for a
    // hang.
    while (Form1->IsListening() && clock.elapsed() < 20000)
        QTest::qWait(10);
    ASSERT_FALSE(Form1->IsListening());
    ASSERT_NE(Form1->Grades->ShownGrade(), nullptr) << Form1->StatusText().toStdString();
    for (int j = 0; j < 5; ++j) {
        SCOPED_TRACE(j);
        // Checks the verdict the view holds, then the colour the label really has.
        EXPECT_EQ(Form1->Grades->LabelVerdict(j), c.verdicts[static_cast<std::size_t>(j)]);
        EXPECT_EQ(Form1->NoteLabels[j]->palette().color(QPalette::Window),
                  GradeView::VerdictColour(c.verdicts[static_cast<std::size_t>(j)]));
    }
    EXPECT_FALSE(Form1->Grades->GradeLine->isHidden());
    EXPECT_FALSE(Form1->PitchTrace->IsEmpty());
}

// Eighty cents above key 65 is 65.8, nearer to 66, so the note counts as wrong rather than sharp.
// With the third note left out, fa directly follows re, yet fa and sol must still be matched to
// their own labels.
INSTANTIATE_TEST_SUITE_P(
    Takes, ListeningJackTest,
    ::testing::Values(
        JackTake{"InTune", {}, {Verdict::InTune, Verdict::InTune, Verdict::InTune, Verdict::InTune, Verdict::InTune}},
        JackTake{"FourthNoteEightyCentsSharp",
                 {0, 0, 0, 80, 0},
                 {Verdict::InTune, Verdict::InTune, Verdict::InTune, Verdict::Wrong, Verdict::InTune}},
        JackTake{"ThirdNoteSkipped",
                 {0, 0, Skip, 0, 0},
                 {Verdict::InTune, Verdict::InTune, Verdict::Missed, Verdict::InTune, Verdict::InTune}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
