/*
 * Builds WAV files byte by byte in memory, has the reader decode them, and compares samples, rates
 * and error messages with values worked out by hand. The Put functions write integers into a
 * string, Int16s and Floats turn samples into data bytes with them, and MakeWav wraps those bytes
 * in a header that may state a false data size. The bytes then reach ReadWavFile through a scratch
 * file or a named pipe, directly or by way of ReadAll. The reader answers with a variant, so a
 * test checks which alternative it holds before taking the value out.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ListenTestSupport.h"
#include "audio/WavFile.h"

namespace vocarine {
namespace {

using testing::PipeWriter;
using testing::Scratch;

// Appends the low byte first, as WAV files store integers, whatever the byte order of the machine:
// 0x1234 becomes 34 12.
void Put16(std::string& s, uint16_t v)
{
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
}
// The 32-bit counterpart, shifting by 0, 8, 16 and 24 bits: 44100, or 0x0000AC44, becomes 44 AC 00
// 00.
void Put32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
}

// A WAV file made byte by byte: format code, channels, rate, bits, the sample
// bytes, and optionally a chunk the reader must skip before the data.
std::string MakeWav(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits, const std::string& data,
                    bool extraChunk = false, int64_t statedDataSize = -1)
{
    std::string body = "WAVE";
    body += "fmt ";
    Put32(body, 16);
    Put16(body, format);
    Put16(body, channels);
    Put32(body, rate);
    // Bytes per second, multiplied out before the division so that sample sizes under a byte still
    // count: 44100 Hz mono at 4 bits gives 22050. The bytes per frame on the next line round down
    // instead, to 0 for that same format.
    Put32(body, rate * channels * bits / 8);
    Put16(body, static_cast<uint16_t>(channels * bits / 8));
    Put16(body, bits);
    if (extraChunk) {
        body += "LIST";
        Put32(body, 5);  // odd: padded to 6
        body += "INFOx";
        // The pad byte is not counted in the chunk's stated 5. A reader that skips 5 bytes rather
        // than 6 lands on it and misses the data chunk's name.
        body.push_back('\0');
    }
    body += "data";
    // Any negative size means the true one. Zero has to pass through as stated, since it marks an
    // unfinished take, and the 64-bit parameter leaves room for 0xFFFFFFFF as well.
    Put32(body, statedDataSize >= 0 ? static_cast<uint32_t>(statedDataSize) : static_cast<uint32_t>(data.size()));
    body += data;
    std::string file = "RIFF";
    // The RIFF size counts what follows it, "WAVE" included. It comes from the bytes really
    // present, even where the data size is misstated.
    Put32(file, static_cast<uint32_t>(body.size()));
    return file + body;
}

std::string Int16s(const std::vector<int16_t>& v)
{
    std::string s;
    for (int16_t x : v) {
        // The cast keeps the two's complement bits: -32768 becomes 0x8000, stored as 00 80.
        Put16(s, static_cast<uint16_t>(x));
    }
    return s;
}

std::string Floats(const std::vector<float>& v)
{
    std::string s;
    for (float x : v) {
        uint32_t raw;
        // Copies the bit pattern, where a cast would convert the value: 0.5f is 0x3F000000, but
        // cast to an integer it would be 0.
        std::memcpy(&raw, &x, 4);
        Put32(s, raw);
    }
    return s;
}

// Sixteen-bit samples are divided by 32768, so -32768 gives exactly -1 and 32767 falls just short
// of 1. Stereo frames become the mean of their two channels: 16384 and 0 give 8192 / 32768 = 0.25,
// and the floats 0.5 and 0.25 give 0.375.
TEST(WavFile, ReadsSixteenBitAndFloatMonoAndStereo)
{
    Scratch scratch;
    const struct {
        const char* name;
        std::string bytes;
        uint32_t rate;
        std::vector<float> samples;
    } cases[] = {
        {"int16 mono", MakeWav(1, 1, 44100, 16, Int16s({0, 16384, -32768, 32767})), 44100,
         {0.0f, 0.5f, -1.0f, 32767.0f / 32768.0f}},
        {"int16 stereo mixed down", MakeWav(1, 2, 48000, 16, Int16s({16384, 0, -16384, -16384})), 48000,
         {0.25f, -0.5f}},
        {"float mono with a chunk before the data", MakeWav(3, 1, 22050, 32, Floats({0.25f, -0.75f}), true), 22050,
         {0.25f, -0.75f}},
        {"float stereo", MakeWav(3, 2, 96000, 32, Floats({0.5f, 0.25f, -1.0f, 1.0f})), 96000, {0.375f, 0.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = ReadWavFile(scratch.Write("take.wav", c.bytes));
        // The streamed std::get runs only when the assertion fails, so it does not throw on a good
        // result.
        ASSERT_TRUE(std::holds_alternative<WavAudio>(result)) << std::get<WavError>(result).message;
        const WavAudio& audio = std::get<WavAudio>(result);
        EXPECT_EQ(audio.sampleRate, c.rate);
        ASSERT_EQ(audio.samples.size(), c.samples.size());
        for (std::size_t i = 0; i < c.samples.size(); ++i) {
            EXPECT_FLOAT_EQ(audio.samples[i], c.samples[i]) << "sample " << i;
        }
    }
}

TEST(WavFile, WrittenFloatFilesReadBackExactly)
{
    Scratch scratch;
    WavAudio audio;
    audio.sampleRate = 44100;
    for (int i = 0; i < 1000; ++i) {
        // A ramp from -1.0 to 0.99 in steps of 0.01, repeated five times. Most of these values are
        // no multiple of 1/32768, so a pass through 16-bit samples would break the exact
        // comparison below.
        audio.samples.push_back(static_cast<float>(i % 200) / 100.0f - 1.0f);
    }
    const std::string path = scratch.PathOf("out.wav");
    ASSERT_TRUE(WriteWavFile(path, audio));
    const auto result = ReadWavFile(path);
    ASSERT_TRUE(std::holds_alternative<WavAudio>(result)) << std::get<WavError>(result).message;
    EXPECT_EQ(std::get<WavAudio>(result).sampleRate, 44100u);
    EXPECT_EQ(std::get<WavAudio>(result).samples, audio.samples);
    EXPECT_FALSE(WriteWavFile(scratch.PathOf("no-such-folder/out.wav"), audio));
}

TEST(WavFile, RefusesWhatItCannotReadNamingTheFileAndTheFault)
{
    Scratch scratch;
    // 44 header bytes and 8 of data, 52 in all. The cuts below depend on this layout: 30 bytes end
    // inside the format chunk, 36 end right after it with no data chunk, and 49 leave 5 of the 8
    // data bytes.
    const std::string good = MakeWav(1, 1, 44100, 16, Int16s({1, 2, 3, 4}));
    const struct {
        const char* name;
        std::string bytes;
        const char* says;
    } cases[] = {
        {"text.wav", "this is not a sound file at all", "no RIFF header"},
        {"empty.wav", "", "no RIFF header"},
        {"aiff.wav", "FORM\x10\0\0\0AIFF", "no RIFF header"},
        {"cut-header.wav", good.substr(0, 30), "truncated"},
        {"cut-data.wav", good.substr(0, good.size() - 3), "truncated"},
        {"no-data.wav", good.substr(0, 36), "no sound data"},
        {"24bit.wav", MakeWav(1, 1, 44100, 24, std::string(6, '\0')), "unsupported sample format"},
        {"8bit.wav", MakeWav(1, 1, 8000, 8, std::string(4, '\0')), "unsupported sample format"},
        {"adpcm.wav", MakeWav(2, 1, 44100, 4, std::string(4, '\0')), "unsupported sample format"},
        {"float64.wav", MakeWav(3, 1, 44100, 64, std::string(16, '\0')), "unsupported sample format"},
        {"surround.wav", MakeWav(1, 6, 44100, 16, std::string(24, '\0')), "channel count 6"},
        {"rate.wav", MakeWav(1, 1, 0, 16, std::string(4, '\0')), "sample rate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch.Write(c.name, c.bytes);
        const auto result = ReadWavFile(path);
        ASSERT_TRUE(std::holds_alternative<WavError>(result));
        const std::string& message = std::get<WavError>(result).message;
        // rfind from position 0 can match only at the very start, so this checks that the message
        // begins with the path.
        EXPECT_EQ(message.rfind(path + ": ", 0), 0u) << message;
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
    }
    // A folder exists under its name but holds no bytes to read, so it must be refused with the
    // same words as a missing file.
    std::filesystem::create_directories(scratch.PathOf("folder.wav"));
    for (const std::string& path : {scratch.PathOf("missing.wav"), scratch.PathOf("folder.wav")}) {
        const auto result = ReadWavFile(path);
        ASSERT_TRUE(std::holds_alternative<WavError>(result)) << path;
        EXPECT_NE(std::get<WavError>(result).message.find(path + ": cannot open"), std::string::npos)
            << std::get<WavError>(result).message;
    }
}

// Samples of the reader's whole take, or its error.
std::variant<std::vector<float>, std::string> ReadAll(const std::string& path, const WavReadOptions& options = {})
{
    const auto result = ReadWavFile(path, options);
    // get_if gives null when the result holds audio. The sample rate is dropped here, so tests
    // that check it call ReadWavFile themselves.
    if (const WavError* error = std::get_if<WavError>(&result)) {
        return error->message;
    }
    return std::get<WavAudio>(result).samples;
}

TEST(WavFile, UnfinishedAndStreamedTakesAreReadToTheEndInWholeFrames)
{
    // A recorder killed mid-take leaves a data size of 0; one writing to a pipe
    // leaves a placeholder it never fills in. The samples are all there, with
    // half a frame at the end where the recorder stopped.
    Scratch scratch;
    const std::vector<int16_t> mono = {100, -200, 300, -400, 500};
    const std::vector<int16_t> stereo = {1000, 3000, -2000, -4000};
    // Each size contradicts the bytes present. The stray bytes added to each case fall short of a
    // frame (1 of 2, 3 of 4, 2 of 4) and must yield no sample. Stereo is still averaged: 1000 and
    // 3000 give 2000.
    for (const uint32_t stated : {0u, 0x7ffff000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(stated);
        const struct {
            const char* name;
            std::string bytes;
            std::vector<float> samples;
        } cases[] = {
            {"mono", MakeWav(1, 1, 48000, 16, Int16s(mono) + "\x01", false, stated),
             {100 / 32768.0f, -200 / 32768.0f, 300 / 32768.0f, -400 / 32768.0f, 500 / 32768.0f}},
            {"stereo", MakeWav(1, 2, 44100, 16, Int16s(stereo) + "\x01\x02\x03", false, stated),
             {2000 / 32768.0f, -3000 / 32768.0f}},
            {"float", MakeWav(3, 1, 44100, 32, Floats({0.5f, -0.25f}) + "\x01\x02", false, stated), {0.5f, -0.25f}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string path = scratch.Write("take.wav", c.bytes);
            const auto read = ReadAll(path);
            ASSERT_TRUE(std::holds_alternative<std::vector<float>>(read)) << std::get<std::string>(read);
            EXPECT_EQ(std::get<std::vector<float>>(read), c.samples);
            // The same bytes through a pipe.
            const std::string pipe = scratch.PathOf("take.pipe");
            // Every case uses the same pipe path, so the one left by the case before has to go
            // first. Removing a path that is not there is no error.
            std::filesystem::remove(pipe);
            {
                // The inner block ends the writer's life before the next case removes the pipe.
                PipeWriter writer(pipe, c.bytes);
                ASSERT_TRUE(writer.Made());
                const auto piped = ReadAll(pipe);
                ASSERT_TRUE(std::holds_alternative<std::vector<float>>(piped)) << std::get<std::string>(piped);
                EXPECT_EQ(std::get<std::vector<float>>(piped), c.samples);
            }
        }
    }
    // An empty take stated as unfinished is an empty take, not an error.
    const auto empty = ReadAll(scratch.Write("empty.wav", MakeWav(1, 1, 48000, 16, "", false, 0)));
    ASSERT_TRUE(std::holds_alternative<std::vector<float>>(empty)) << std::get<std::string>(empty);
    EXPECT_TRUE(std::get<std::vector<float>>(empty).empty());
    // A stated size the file really holds is kept: what follows the data is not sound.
    const std::string tail = MakeWav(1, 1, 48000, 16, Int16s({7, 8}), false, 4) + "LIST" + std::string(4, '\0');
    // The stated 4 bytes are two samples. Reading on to the end of the file would take in the 8
    // bytes after them and give six.
    const auto kept = ReadAll(scratch.Write("tail.wav", tail));
    ASSERT_TRUE(std::holds_alternative<std::vector<float>>(kept)) << std::get<std::string>(kept);
    EXPECT_EQ(std::get<std::vector<float>>(kept).size(), 2u);
}

TEST(WavFile, RefusesDevicesPipesWithoutWritersAndTakesTooLong)
{
    Scratch scratch;
    // 24000 samples at 8000 Hz last 3.0 seconds, the length the messages below must state, and one
    // second over the limit set by twoSeconds.
    const std::string good = MakeWav(1, 1, 8000, 16, Int16s(std::vector<int16_t>(8000 * 3, 1000)));
    // A pipe whose writer stops before the stated length is as truncated as a file.
    const std::string cut = good.substr(0, good.size() / 2);
    const std::string cutPipe = scratch.PathOf("cut.pipe");
    // Both writers are declared outside the loop, so they live until the cases that read their
    // pipes have run.
    PipeWriter cutWriter(cutPipe, cut);
    ASSERT_TRUE(cutWriter.Made());
    const std::string silentPipe = scratch.PathOf("silent.pipe");
    // Made directly, with no PipeWriter, so that nothing ever opens it for writing and the
    // reader's wait has to run out.
    ASSERT_EQ(::mkfifo(silentPipe.c_str(), 0600), 0);
    const std::string longPipe = scratch.PathOf("long.pipe");
    PipeWriter longWriter(longPipe, MakeWav(1, 1, 8000, 16, Int16s(std::vector<int16_t>(8000 * 3, 1000)), false,
                                            0xFFFFFFFF));
    ASSERT_TRUE(longWriter.Made());

    WavReadOptions shortWait;
    shortWait.pipeWaitSeconds = 0.2;
    WavReadOptions twoSeconds;
    // For a file the message gives the full 3.0 seconds, even when its stated size is 0. For the
    // pipe with a placeholder size it can say only that the take runs past the limit.
    twoSeconds.longestSeconds = 2.0;
    const struct {
        const char* name;
        std::string path;
        WavReadOptions options;
        const char* says;
    } cases[] = {
        {"endless device", "/dev/zero", {}, "cannot read a character device; a take is a WAV file or a named pipe"},
        {"empty device", "/dev/null", {}, "cannot read a character device"},
        {"pipe cut short", cutPipe, {}, "truncated"},
        {"pipe nobody writes to", silentPipe, shortWait, "nothing was written to the pipe within 0.2 seconds"},
        {"file too long", scratch.Write("long.wav", good), twoSeconds,
         "too long (3.0 seconds): takes of up to 2.0 seconds are read"},
        {"file stated unfinished too long",
         scratch.Write("long0.wav", MakeWav(1, 1, 8000, 16, Int16s(std::vector<int16_t>(8000 * 3, 1000)), false, 0)),
         twoSeconds, "too long (3.0 seconds)"},
        {"pipe too long", longPipe, twoSeconds, "too long (more than 2.0 seconds): takes of up to 2.0 seconds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = ReadAll(c.path, c.options);
        ASSERT_TRUE(std::holds_alternative<std::string>(read));
        const std::string& message = std::get<std::string>(read);
        EXPECT_EQ(message.rfind(c.path + ": ", 0), 0u) << message;
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
    }
}

TEST(WavFile, LengthsInMessagesReadAsWords)
{
    // Parts that are zero are left out, and a count of one takes the singular: 10801 is 3 hours,
    // no minutes and 1 second, while 12000 is 3 hours and 1200 seconds, or 20 minutes. A fraction
    // of a second is kept, as in 2.5.
    const struct {
        double seconds;
        const char* says;
    } cases[] = {
        {10800, "3 hours"}, {10801, "3 hours 1 second"}, {12000, "3 hours 20 minutes"},
        {3660, "1 hour 1 minute"}, {90, "1 minute 30 seconds"}, {2.5, "2.5 seconds"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DescribeSeconds(c.seconds), c.says);
    }
}

}  // namespace
}  // namespace vocarine
