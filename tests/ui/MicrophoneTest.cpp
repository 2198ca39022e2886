// The microphone without a window: the search, why nothing is heard, and a
// close that never waits long on a sound server.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ListenTestSupport.h"
#include "WindowsTest.h"
#include "audio/WavFileDevice.h"
#include "ui/Microphone.h"

namespace {

using listen_testing::PushInput;

class MicrophoneTest : public ::testing::Test {
protected:
    void TearDown() override { vocarine::AudioInputs::SetDeviceProvider({}); }
};

TEST_F(MicrophoneTest, TheSearchOpensTheDefaultInputAndTellsWhyWhenNoneIsHeard)
{
    vocarine::AudioInputs::SetDeviceProvider([] {
        vocarine::AudioDeviceList inputs;
        inputs.push_back(std::make_unique<PushInput>("Desk microphone"));
        return inputs;
    });
    Microphone mic;
    QSignalSpy found(&mic, &Microphone::Found);
    EXPECT_EQ(mic.NotReadyReason(), "The audio inputs are still being looked for.");
    EXPECT_EQ(mic.Problem(), QString());
    mic.StartSearch();
    ASSERT_TRUE(WaitFor([&mic] { return mic.Searched(); }, 5000));
    EXPECT_EQ(found.count(), 1);
    EXPECT_TRUE(mic.Ready());
    EXPECT_EQ(mic.Problem(), QString());

    const uint64_t generation = mic.Generation();
    mic.Close();
    EXPECT_TRUE(mic.ClosedByChoice());
    EXPECT_GT(mic.Generation(), generation);
    EXPECT_EQ(mic.Problem(), "No microphone: none is chosen. Choose one under Setup > Microphone Setup.");
    EXPECT_EQ(mic.NotReadyReason(), mic.Problem());

    ASSERT_TRUE(mic.Open(0));
    EXPECT_FALSE(mic.ClosedByChoice());
    EXPECT_EQ(mic.Problem(), QString());
}

TEST_F(MicrophoneTest, AFailureIsToldOnceWhenLookedAt)
{
    auto* input = new PushInput("Desk microphone");
    vocarine::AudioDeviceList inputs;
    inputs.emplace_back(input);
    Microphone mic;
    mic.UseInputs(std::move(inputs));
    ASSERT_TRUE(mic.Open(0));
    QSignalSpy changed(&mic, &Microphone::Changed);
    mic.Check();
    EXPECT_EQ(changed.count(), 0);
    input->Fail();
    // Nothing is told until the input is looked at, and then once.
    EXPECT_FALSE(mic.Ready());
    mic.Check();
    mic.Check();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(mic.Problem().contains("Desk microphone")) << mic.Problem().toStdString();
    EXPECT_FALSE(mic.ClosedByChoice());
}

// What the desktop lists changes between searches, as inputs come and go.
class ChangingInputs {
public:
    void Set(std::vector<std::string> names, std::vector<bool> failed = {})
    {
        std::lock_guard lock(mutex_);
        names_ = std::move(names);
        failed_ = std::move(failed);
    }
    vocarine::AudioInputs::DeviceProvider Provider()
    {
        return [this] {
            std::lock_guard lock(mutex_);
            vocarine::AudioDeviceList inputs;
            for (std::size_t i = 0; i < names_.size(); ++i) {
                auto input = std::make_unique<PushInput>(names_[i]);
                if (i < failed_.size() && failed_[i])
                    input->Fail();
                inputs.push_back(std::move(input));
            }
            return inputs;
        };
    }

private:
    std::mutex mutex_;
    std::vector<std::string> names_;
    std::vector<bool> failed_;
};

std::vector<std::string> Listed(const Microphone& mic)
{
    std::vector<std::string> names;
    for (int i = 0; i < mic.Inputs().DeviceCount(); ++i)
        names.push_back(mic.Inputs().Device(i)->Name());
    return names;
}

// A microphone that has searched a desktop with one input.
class ChangingMicrophoneTest : public MicrophoneTest {
protected:
    void SetUp() override
    {
        desktop.Set({"Desk microphone"});
        vocarine::AudioInputs::SetDeviceProvider(desktop.Provider());
        mic.StartSearch();
        ASSERT_TRUE(WaitFor([this] { return mic.Searched(); }, 5000));
    }

    ChangingInputs desktop;
    Microphone mic;
};

TEST_F(ChangingMicrophoneTest, ListingAgainKeepsTheInputInUseOpenAndFindsItByName)
{
    ASSERT_TRUE(mic.Ready());
    const uint64_t generation = mic.Generation();

    // A headset is plugged in: it is listed before the desk microphone.
    desktop.Set({"USB headset", "Desk microphone"});
    QSignalSpy found(&mic, &Microphone::Found);
    mic.LookAgain();
    ASSERT_TRUE(WaitFor([&found] { return found.count() > 0; }, 5000));
    EXPECT_EQ(Listed(mic), (std::vector<std::string>{"USB headset", "Desk microphone"}));
    // The same input goes on delivering: nothing was opened again.
    EXPECT_TRUE(mic.Ready());
    EXPECT_EQ(mic.Generation(), generation);
    EXPECT_EQ(mic.InUse(), 1);

    // Chosen from the new list, the headset is the one kept by its name.
    ASSERT_TRUE(mic.Open(0));
    desktop.Set({"Desk microphone", "USB headset"});
    mic.LookAgain();
    ASSERT_TRUE(WaitFor([&found] { return found.count() > 1; }, 5000));
    EXPECT_EQ(mic.InUse(), 1);
}

TEST_F(ChangingMicrophoneTest, AnInputThatFailedComesBackByItselfWhenItIsThereAgain)
{
    ASSERT_TRUE(mic.Open(0));  // chosen in Microphone Setup
    auto* input = dynamic_cast<PushInput*>(mic.Inputs().Device(0));
    ASSERT_NE(input, nullptr);

    // Unplugged: told, and looked for at every tick while it is away.
    desktop.Set({});
    input->Fail();
    mic.Check();
    EXPECT_FALSE(mic.Problem().isEmpty());
    QTest::qWait(400);
    mic.Check();
    QTest::qWait(400);
    EXPECT_FALSE(mic.Ready());
    EXPECT_FALSE(mic.Problem().isEmpty());

    // Plugged in again: the next look opens it, by its name.
    desktop.Set({"Line in", "Desk microphone"});
    ASSERT_TRUE(WaitFor(
        [this] {
            mic.Check();
            return mic.Ready();
        },
        5000));
    EXPECT_EQ(Listed(mic)[static_cast<std::size_t>(mic.InUse())], "Desk microphone");
    EXPECT_EQ(mic.Problem(), QString());
}

// A search held in a sound server that does not answer.
TEST_F(MicrophoneTest, GoingAwayDoesNotWaitForASearchThatHangs)
{
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        std::atomic<bool> searching{false};
        std::atomic<bool> ended{false};
    };
    auto gate = std::make_shared<Gate>();
    vocarine::AudioInputs::SetDeviceProvider([gate] {
        gate->searching = true;
        std::unique_lock lock(gate->mutex);
        gate->opened.wait(lock, [&gate] { return gate->open; });
        gate->ended = true;
        return vocarine::AudioDeviceList{};
    });
    {
        auto mic = std::make_unique<Microphone>();
        mic->StartSearch();
        ASSERT_TRUE(WaitFor([&gate] { return gate->searching.load(); }, 5000));
        mic.reset();
        EXPECT_FALSE(gate->ended);
    }
    // The search ends later by itself and hands its result to nobody.
    {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->opened.notify_all();
    EXPECT_TRUE(WaitFor([&gate] { return gate->ended.load(); }, 5000));
    QTest::qWait(20);
}

}  // namespace
