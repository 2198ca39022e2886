/*
 * Gives each window test a closed world: a scratch working folder, recording MIDI outputs, a
 * silent audio input and message boxes that only store their text. SetUp installs the
 * replacements, StartProgram then adds the cell file and the devices before it creates the
 * windows, and TearDown destroys the windows before it takes the replacements away.
 */
#include "WindowsTest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QTextDocument>
#include <memory>

#include "audio/WavFileDevice.h"
#include "midi/MaxMidi.h"
#include "ui/Application.h"
#include "ui/OpenDialog.h"
#include "ui/GradeView.h"
#include "ui/Listener.h"
#include "ui/Microphone.h"
#include "ui/VocarineUnit1.h"

void WindowsTest::SetUp()
{
    ASSERT_TRUE(dir_.isValid());
    previousDir_ = QDir::currentPath();
    QDir::setCurrent(dir_.path());
    SetErrorBoxForTesting([this](const QString& text) { errorBoxes_.push_back(text); });
    SetWarningBoxForTesting([this](const QString& text) { warnings_.push_back(text); });
    TOpenDialog::SetAnswerForTesting([](TOpenDialog&) { return false; });
    TForm1::SetStartupFallbackForTesting(QStringList{});
    UseInputs([] {
        vocarine::AudioDeviceList inputs;
        // 4410 samples at 44100 Hz make a tenth of a second of silence.
        vocarine::WavAudio silence{44100, std::vector<float>(4410, 0.0f)};
        inputs.push_back(std::make_unique<vocarine::WavFileDevice>(
            "Silent input", std::move(silence), vocarine::WavFileDevice::Options{true, true, true}));
        return inputs;
    });
}

void WindowsTest::TearDown()
{
    // The windows go first, while the replacements they were created with are still in place. The
    // box handlers capture this fixture, so they must not outlive it.
    DestroyWindows();
    vocarine::TMaxMidi::SetDeviceProvider({});
    vocarine::AudioInputs::SetDeviceProvider({});
    SetErrorBoxForTesting({});
    SetWarningBoxForTesting({});
    TOpenDialog::SetAnswerForTesting({});
    TForm1::SetStartupFallbackForTesting(std::nullopt);
    QDir::setCurrent(previousDir_);
}

QString WindowsTest::WriteFile(const QString& name, const std::string& text)
{
    const QString path = dir_.filePath(name);
    QFile file(path);
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The explicit size lets text with zero bytes, such as a damaged soundfont header, be written
    // whole.
    file.write(text.data(), static_cast<qint64>(text.size()));
    return path;
}

void WindowsTest::StartProgram(std::optional<std::string> startupCells, std::vector<bool> openable)
{
    if (startupCells)
        WriteFile("majortonic.txt", *startupCells);
    // The provider must be in place before CreateWindows, which makes the MIDI layer that calls
    // it.
    UseDevices(std::move(openable));
    CreateWindows();
    // The program searches once its window is painted; these windows may never be.
    Form1->Mic->StartSearch();
    ASSERT_TRUE(QTest::qWaitFor([] { return Form1->Mic->Searched(); }, 10000));
}

void WindowsTest::UseDevices(std::vector<bool> openable)
{
    devices_.clear();
    vocarine::TMaxMidi::SetDeviceProvider([this, openable] {
        devices_.clear();  // each new MIDI layer gets devices of its own
        vocarine::MidiDeviceList list;
        for (std::size_t i = 0; i < openable.size(); ++i) {
            auto device = std::make_unique<vocarine::RecordingDevice>(
                "Recorder " + std::to_string(i), openable[i]);
            // The raw pointer is taken before the move hands ownership to the list; Device(i)
            // reads it later.
            devices_.push_back(device.get());
            list.push_back(std::move(device));
        }
        return list;
    });
}

void WindowsTest::UseInputs(vocarine::AudioInputs::DeviceProvider provider)
{
    vocarine::AudioInputs::SetDeviceProvider(std::move(provider));
}

QString AsRead(const QString& text, Qt::TextFormat format)
{
    if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text)))
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        // The condition is tested before the clock, so one that came true during the last wait
        // still counts.
        if (clock.elapsed() > timeoutMs)
            return false;
        // qWait runs the event loop, so timers and queued calls can make the condition true; a
        // plain sleep would hold them up.
        QTest::qWait(10);
    }
    return true;
}
