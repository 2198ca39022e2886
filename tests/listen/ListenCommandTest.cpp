/*
 * Runs the vocarine-listen program through a shell, once per case, and checks its exit status and
 * printed text. A test first writes its input into the fixture's scratch folder: takes rendered
 * from a soundfont, long takes written block by block, or deliberately unusable files and pipes.
 * It then passes a take, a cell file, a cell number and a key on the command line and compares the
 * output with the verdicts that singing should earn. Standard error is merged into the output, so
 * results and error messages are matched the same way. The expected pitches, syllables and
 * messages depend on the cell file every test shares, so changing that text means changing them
 * too.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ListenTestSupport.h"
#include "audio/WavFile.h"

namespace vocarine {
namespace {

using testing::PipeWriter;
using testing::Quote;
using testing::Renderer;
using testing::RunCommand;
using testing::Scratch;
using testing::SungTake;

// Cell 1: do re mi fa sol; cell 2: sol mi do. In G, do is MIDI 67.
constexpr const char* CellFile = "2\n5 7 1 8 1 9 1 10 1 11 1\n3 11 1 9 1 7 1\n";
// Cell 1 as MIDI pitches with do at 67: its degrees 7 8 9 10 11 become 67 69 71 72 74. Cases
// change single entries, so 71.8 is mi 80 cents sharp.
const std::vector<double> WrittenInG = {67, 69, 71, 72, 74};

// Splits at newlines without adding an empty entry for the final one, so six printed lines give
// exactly six entries. Empty output gives none, while a blank line in the middle is kept as an
// empty string.
std::vector<std::string> Lines(const std::string& output)
{
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < output.size()) {
        const std::size_t end = output.find('\n', from);
        // Without a closing newline `end` is npos; the length is then huge and substr cuts it at
        // the end of the text.
        lines.push_back(output.substr(from, end - from));
        from = end == std::string::npos ? output.size() : end + 1;
    }
    return lines;
}

// GoogleTest builds a new fixture for each test, so each has its own scratch folder and cell file;
// the renderer is shared by all of them.
class ListenCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so a renderer that did not load
        // is reported once with its own error, not as wrong verdicts.
        ASSERT_TRUE(Renderer().Ok()) << Renderer().Error();
        cells_ = scratch_.Write("cells.txt", CellFile);
    }
    // Calls that keep the default name return the same path, so a take has to be graded before the
    // next one is made. The check is EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    std::string Take(const std::vector<double>& midis, const std::string& name = "take.wav")
    {
        const std::string path = scratch_.PathOf(name);
        EXPECT_TRUE(WriteWavFile(path, Renderer().Render(SungTake(midis))));
        return path;
    }
    // Only the program's path is quoted here; `args` reaches the shell as it is, so callers quote
    // each path themselves.
    testing::Run Listen(const std::string& args) { return RunCommand(Quote(VOCARINE_LISTEN) + " " + args); }

    Scratch scratch_;
    // Kept unquoted, because error messages are compared with the plain path.
    std::string cells_;
};

// The output has one line per written note and then a summary, however many notes were sung: four
// sung pitches still give five lines, one of them "missed", and a sixth pitch shows up only in the
// summary.
TEST_F(ListenCommand, GradesTakesNoteByNote)
{
    const struct {
        const char* name;
        std::vector<double> sung;
        std::string options;
        std::vector<std::string> verdicts;
        const char* summary;  // how the summary line starts
    } cases[] = {
        {"in tune", WrittenInG, "", {"in tune", "in tune", "in tune", "in tune", "in tune"}, "All 5 notes in tune"},
        {"mi 80 cents sharp", {67, 69, 71.8, 72, 74}, "", {"in tune", "in tune", "wrong", "in tune", "in tune"},
         "4 of 5 notes in tune - mi wrong note ("},
        {"re skipped", {67, 71, 72, 74}, "", {"in tune", "missed", "in tune", "in tune", "in tune"},
         "4 of 5 notes in tune - re missed"},
        {"an extra note", {67, 69, 64, 71, 72, 74}, "", {"in tune", "in tune", "in tune", "in tune", "in tune"},
         "All 5 notes in tune - 1 extra note"},
        {"fa 40 cents flat", {67, 69, 71, 71.6, 74}, "", {"in tune", "in tune", "in tune", "flat", "in tune"},
         "4 of 5 notes in tune - fa 4"},
        {"an octave below", {55, 57, 59, 60, 62}, "", {"in tune", "in tune", "in tune", "in tune", "in tune"},
         "All 5 notes in tune"},
        {"an octave below at the exact octave", {55, 57, 59, 60, 62}, "--exact-octave",
         {"wrong", "wrong", "wrong", "wrong", "wrong"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string take = Take(c.sung);
        const testing::Run run = Listen(c.options + " " + Quote(take) + " " + Quote(cells_) + " 1 G");
        ASSERT_EQ(run.status, 0) << run.output;
        const std::vector<std::string> lines = Lines(run.output);
        ASSERT_EQ(lines.size(), 6u) << run.output;
        const char* syllables[] = {"do", "re", "mi", "fa", "sol"};
        for (std::size_t i = 0; i < 5; ++i) {
            // rfind with position 0 can match only at the start, so this means "starts with"; the
            // added space makes the syllable a whole word.
            EXPECT_EQ(lines[i].rfind(std::string(syllables[i]) + " ", 0), 0u) << lines[i];
            EXPECT_NE(lines[i].find(" " + c.verdicts[i]), std::string::npos) << lines[i];
            // Compares two truths: a line gives cents exactly when its note was not missed.
            EXPECT_EQ(lines[i].find("cents") != std::string::npos, c.verdicts[i] != "missed") << lines[i];
        }
        // The exact-octave case has no expected summary; only its verdicts are checked.
        if (c.summary) {
            EXPECT_EQ(lines[5].rfind(c.summary, 0), 0u) << lines[5];
        }
    }
}

TEST_F(ListenCommand, JsonHasOneEntryPerWrittenNote)
{
    // Cell 2 in C is sol mi do at 67 64 60: sung an octave up, mi 35 cents flat.
    Cell cell;
    // Must stay the same as cell 2 in CellFile: the take is rendered from this copy, but the
    // program grades it against the file.
    cell.count = 3;
    cell.notes[0] = {11, 1};
    cell.notes[1] = {9, 1};
    cell.notes[2] = {7, 1};
    const std::string take = scratch_.PathOf("up.wav");
    ASSERT_TRUE(WriteWavFile(take, Renderer().Render(takes::CellTake(cell, 0, {0, -35, 0}, {}, takes::VoiceOohs, 1))));
    const testing::Run run = Listen("--json " + Quote(take) + " " + Quote(cells_) + " 2 C");
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string expectedStart = "{\"notes\": [{\"syllable\": \"sol\", \"verdict\": \"in tune\", \"cents\": ";
    EXPECT_EQ(run.output.rfind(expectedStart, 0), 0u) << run.output;
    // Ends after the first digit, so a measured -34.8 or -35.2 passes alike; the summary check
    // below stops at "mi 3" for the same reason.
    EXPECT_NE(run.output.find("{\"syllable\": \"mi\", \"verdict\": \"flat\", \"cents\": -3"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("{\"syllable\": \"do\", \"verdict\": \"in tune\""), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("], \"summary\": \"2 of 3 notes in tune - mi 3"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.back(), '\n');

    // One second of pure silence is a valid take, not an error: the status stays 0 and each note
    // is reported missed with null cents. No measured figure appears, so the whole output can be
    // compared exactly.
    const std::string silent = scratch_.PathOf("silent.wav");
    WavAudio nothing;
    nothing.sampleRate = 44100;
    nothing.samples.assign(44100, 0.0f);
    ASSERT_TRUE(WriteWavFile(silent, nothing));
    const testing::Run quiet = Listen("--json " + Quote(silent) + " " + Quote(cells_) + " 2 C");
    ASSERT_EQ(quiet.status, 0) << quiet.output;
    EXPECT_EQ(quiet.output,
              "{\"notes\": [{\"syllable\": \"sol\", \"verdict\": \"missed\", \"cents\": null}, "
              "{\"syllable\": \"mi\", \"verdict\": \"missed\", \"cents\": null}, "
              "{\"syllable\": \"do\", \"verdict\": \"missed\", \"cents\": null}], \"summary\": \"Nothing heard\"}\n");
}

TEST_F(ListenCommand, BadInputIsNamedWithExitStatusTwo)
{
    const std::string take = Take({67});
    const std::string notWav = scratch_.Write("notes.wav", "just some text");
    const std::string badCells = scratch_.Write("bad.txt", "1\n2 7 1 23 1\n");
    const std::string q = Quote(take);
    const std::string folder = scratch_.PathOf("folder.wav");
    std::filesystem::create_directories(folder);
    const std::string c = Quote(cells_);
    // `says` need only occur somewhere in the output, and it holds the plain path where one is
    // named, while `args` holds the quoted one.
    const struct {
        const char* name;
        std::string args;
        std::string says;
    } cases[] = {
        {"not a WAV", Quote(notWav) + " " + c + " 1 G", notWav + ": not a WAV file (no RIFF header)"},
        {"missing WAV", Quote(scratch_.PathOf("gone.wav")) + " " + c + " 1 G", scratch_.PathOf("gone.wav") + ": cannot open"},
        {"bad cell file", q + " " + Quote(badCells) + " 1 G", badCells + ", line 2: "},
        {"missing cell file", q + " " + Quote(scratch_.PathOf("none.txt")) + " 1 G", scratch_.PathOf("none.txt")},
        {"cell 0", q + " " + c + " 0 G", "cell 0 is out of range: " + cells_ + " has 2 cells"},
        {"cell 3", q + " " + c + " 3 G", "cell 3 is out of range"},
        {"cell not a number", q + " " + c + " two G", "cell \"two\" is not a number"},
        {"unknown key", q + " " + c + " 1 H", "unknown key \"H\"; the keys are C, C#, D, Eb, E, F, F#, G, Ab, A, Bb, B"},
        {"too few", q + " " + c + " 1", "too few arguments"},
        {"too many", q + " " + c + " 1 G G", "too many arguments"},
        {"unknown option", "--loud " + q + " " + c + " 1 G", "unknown option --loud"},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        const testing::Run run = Listen(t.args);
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_NE(run.output.find(t.says), std::string::npos) << run.output;
    }
    // Asking for help is no error: it needs no other argument and exits with 0, not 2.
    const testing::Run help = Listen("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("usage: vocarine-listen"), std::string::npos);
}

TEST_F(ListenCommand, LongAndStreamedTakesAreGradedAsTheSungPartAlone)
{
    // The cell sung after minutes of silence, as a finished file, as one a
    // recorder left unfinished or streaming, and through a pipe: all are the
    // same samples and graded alike, with the verdicts of the short take of the
    // same singing (its cents may differ in the last digit: the notes' times
    // are minutes later). Minutes are many times what is read or tracked at once.
    takes::TakeDescription sung = SungTake({67, 69, 71.8, 72, 74});
    // WriteLongTake stores samples as they come, without resampling, so the render rate has to
    // equal the 48000 passed to it.
    sung.sampleRate = 48000;
    const WavAudio voice = Renderer().Render(sung);
    const std::string shortTake = scratch_.PathOf("short.wav");
    // Written by the same function as the long takes, with no silence before it, so the sung
    // samples are rounded to 16 bits identically and only their position differs.
    ASSERT_TRUE(testing::WriteLongTake(shortTake, 48000, 0.0, voice.samples));
    const testing::Run alone = Listen(Quote(shortTake) + " " + Quote(cells_) + " 1 G");
    ASSERT_EQ(alone.status, 0) << alone.output;

    const double seconds = 4 * 60;
    const std::string finished = scratch_.PathOf("finished.wav");
    const std::string unfinished = scratch_.PathOf("unfinished.wav");
    const std::string streamed = scratch_.PathOf("streamed.wav");
    ASSERT_TRUE(testing::WriteLongTake(finished, 48000, seconds, voice.samples));
    // The samples match the finished file; only the stated data size differs. Here it is 0, and in
    // the next file 0x7ffff000, about 2.1 GB against some 23 MB of silence plus the voice.
    ASSERT_TRUE(testing::WriteLongTake(unfinished, 48000, seconds, voice.samples, 0u));
    ASSERT_TRUE(testing::WriteLongTake(streamed, 48000, seconds, voice.samples, 0x7ffff000u));
    const testing::Run expected = Listen(Quote(finished) + " " + Quote(cells_) + " 1 G");
    ASSERT_EQ(expected.status, 0) << expected.output;

    const std::vector<std::string> aloneLines = Lines(alone.output);
    const std::vector<std::string> longLines = Lines(expected.output);
    ASSERT_EQ(aloneLines.size(), 6u) << alone.output;
    ASSERT_EQ(longLines.size(), 6u) << expected.output;
    for (std::size_t i = 0; i < 5; ++i) {
        // "mi   wrong      +79.4 cents": the syllable and verdict, then the cents.
        EXPECT_EQ(longLines[i].substr(0, 13), aloneLines[i].substr(0, 13));
        // The text from column 13 starts with spaces, which stod skips, and it stops at " cents":
        // "   +79.4 cents" reads as 79.4. It would throw on a line without a number, so every note
        // of this take has to be heard.
        EXPECT_NEAR(std::stod(longLines[i].substr(13)), std::stod(aloneLines[i].substr(13)), 0.25);
    }
    // Cut before the bracket, since the figure after it may differ slightly. Without a bracket
    // find gives npos and the whole line is compared.
    EXPECT_EQ(longLines[5].substr(0, longLines[5].find('(')), aloneLines[5].substr(0, aloneLines[5].find('(')));

    for (const std::string& take : {unfinished, streamed}) {
        SCOPED_TRACE(take);
        const testing::Run run = Listen(Quote(take) + " " + Quote(cells_) + " 1 G");
        EXPECT_EQ(run.status, 0);
        // These hold the same samples at the same times as the finished file, so the output must
        // match to the last digit, unlike the short take's.
        EXPECT_EQ(run.output, expected.output);
    }
    for (const std::string& take : {finished, streamed}) {
        SCOPED_TRACE("through a pipe: " + take);
        const std::string pipe = take + ".pipe";
        // Has to exist before the program starts, as it creates the pipe; its thread then waits
        // for the reader. It is joined at the end of each pass, so no writer outlives its pipe.
        PipeWriter writer(pipe, {}, take);
        ASSERT_TRUE(writer.Made());
        const testing::Run run = Listen(Quote(pipe) + " " + Quote(cells_) + " 1 G");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output, expected.output);
    }
}

TEST_F(ListenCommand, RefusesDevicesTakesTooLongAndPipesNobodyWritesTo)
{
    // Two and a half hours and a second at 8 kHz, stated in the header; the file is sparse.
    const std::string tooLong = scratch_.PathOf("too-long.wav");
    const uint32_t rate = 8000;
    // (150 * 60 + 1) s * 8000 * 2 bytes = 144,016,000, which fits the header's 32-bit size field.
    const uint64_t dataBytes = (150 * 60 + 1) * uint64_t{rate} * 2;
    ASSERT_TRUE(testing::WriteLongTake(tooLong, rate, 0.0, {}, static_cast<uint32_t>(dataBytes)));
    // The header takes 44 bytes; growing the file to match the stated size makes the length real
    // without writing any samples.
    std::filesystem::resize_file(tooLong, 44 + dataBytes);
    const std::string nobody = scratch_.PathOf("nobody.pipe");
    ASSERT_EQ(::mkfifo(nobody.c_str(), 0600), 0);
    const std::string folder = scratch_.PathOf("folder.wav");
    std::filesystem::create_directories(folder);
    const std::string c = Quote(cells_);
    const struct {
        const char* name;
        std::string take;
        std::string says;
    } cases[] = {
        {"endless device", "/dev/zero", "vocarine-listen: /dev/zero: cannot read a character device"},
        {"folder", folder, "vocarine-listen: " + folder + ": cannot open the file (Is a directory)"},
        {"too long", tooLong,
         "vocarine-listen: " + tooLong + ": too long (2 hours 30 minutes 1 second): takes of up to 2 hours 30 minutes are read"},
        // Waits its bound, then gives up.
        {"pipe nobody writes to", nobody,
         "vocarine-listen: " + nobody + ": nothing was written to the pipe within 10 seconds"},
    };
    // RunCommand has no time limit of its own, so these cases rely on the program ending by
    // itself; the pipe case alone takes about ten seconds.
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        const testing::Run run = Listen(Quote(t.take) + " " + c + " 1 G");
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_NE(run.output.find(t.says), std::string::npos) << run.output;
    }
}

}  // namespace
}  // namespace vocarine
