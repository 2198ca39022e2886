// Reading WAV files: 16-bit integer or 32-bit float PCM, mono or stereo, at
// any common rate. Stereo is mixed down to mono.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vocarine {

struct WavAudio {
    uint32_t sampleRate = 0;
    std::vector<float> samples;  // mono, -1..1
};

// Why a file could not be read, in words for the user:
// "take.wav: not a WAV file (no RIFF header)".
struct WavError {
    std::string message;
};

struct WavReadOptions {
    // Takes longer than this are refused; none: any length.
    std::optional<double> longestSeconds;
    // How long to wait for a writer when the path is a named pipe nobody writes to yet.
    double pipeWaitSeconds = 10.0;
};

// Reads a WAV file a block at a time, so that a take of any length passes
// through a bounded buffer. Regular files and named pipes are read; anything
// else (a device, a folder) is refused. A data size of 0, or one of the
// placeholders written by recorders that cannot seek back (0x7ffff000 and up),
// is read as "to the end of the file", whole frames only.
class WavReader {
public:
    static std::variant<std::unique_ptr<WavReader>, WavError> Open(const std::string& path,
                                                                   const WavReadOptions& options = {});
    ~WavReader();
    WavReader(const WavReader&) = delete;
    WavReader& operator=(const WavReader&) = delete;

    uint32_t SampleRate() const { return rate_; }
    const WavReadOptions& Options() const { return options_; }
    // Frames in the take when known before reading it (a regular file); none for a pipe.
    std::optional<uint64_t> Frames() const { return frames_; }

    // Reads up to `count` mono samples into `out`; returns how many, 0 at the end
    // of the take. After a failure it returns 0 and Error() says why.
    std::size_t Read(float* out, std::size_t count);
    const std::optional<WavError>& Error() const { return error_; }

private:
    WavReader() = default;
    struct Source;
    std::optional<WavError> Fail(const std::string& what);
    std::size_t Fill(std::size_t wanted);

    std::string path_;
    WavReadOptions options_;
    std::unique_ptr<Source> source_;
    uint32_t rate_ = 0;
    uint16_t channels_ = 0;
    bool float32_ = false;
    std::optional<uint64_t> frames_;
    std::optional<uint64_t> dataLeft_;  // bytes of sound data still to come; none: to the end
    uint64_t framesRead_ = 0;
    std::vector<unsigned char> raw_;    // bytes read but not yet converted
    std::size_t rawAt_ = 0;
    std::optional<WavError> error_;
};

// Reads a whole file into memory (a short take; WavReader for any length).
std::variant<WavAudio, WavError> ReadWavFile(const std::string& path, const WavReadOptions& options = {});

// "3 hours", "90 minutes", "12.5 seconds": a length for messages.
std::string DescribeSeconds(double seconds);

// Writes mono 32-bit float PCM; returns false when the file cannot be written.
bool WriteWavFile(const std::string& path, const WavAudio& audio);

}  // namespace vocarine
