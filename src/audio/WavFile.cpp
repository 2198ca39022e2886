/*
 * Reads mono or stereo WAV sound, from a regular file or a named pipe, as mono floats, and writes
 * mono 32-bit float WAV files. Opening a reader walks the chunks up to the sound data, checks the
 * format and leaves the descriptor at the first sample byte. From there each read draws raw bytes
 * through one buffer, which may hold a part of a frame between refills, and averages the channels.
 * Failures while opening come back as the result; later ones are stored in the reader, whose reads
 * then return 0, so a caller must look at the stored error to tell a failure from the end.
 */
#include "audio/WavFile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace vocarine {
namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;

// WAV numbers are little-endian. Building them byte by byte works whatever the host's byte order
// or the pointer's alignment: the bytes 44 AC (hex) give 0xAC44, which is 44100.
uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const unsigned char* p) {
    // Each byte is widened to unsigned before its shift; as a plain int, a high byte of 0x80 or
    // more shifted by 24 would run into the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void PutU16(std::string& s, uint16_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
}
// Low byte first, the reverse of U32: 18 is written as the bytes 12 00 00 00 (hex).
void PutU32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

// The open file or pipe and the byte count read from it.
struct WavReader::Source {
    int fd = -1;
    bool pipe = false;
    uint64_t offset = 0;  // bytes consumed since the start of the file
    int readErrno = 0;    // set when a read failed

    // Closes the descriptor on each early return of WavReader::Open too, as the half-built reader
    // is dropped there; -1 means that nothing was opened.
    ~Source() {
        if (fd >= 0) ::close(fd);
    }

    // Reads until `count` bytes or the end; returns how many came.
    std::size_t ReadUpTo(void* into, std::size_t count) {
        auto* at = static_cast<unsigned char*>(into);
        std::size_t got = 0;
        while (got < count) {
            // A pipe hands over what it holds at the moment, so a short read is not yet the end;
            // only 0 is.
            const ssize_t n = ::read(fd, at + got, count - got);
            if (n > 0) {
                got += static_cast<std::size_t>(n);
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                // Bytes that came before the failure are still counted and returned. A short count
                // alone therefore does not tell the end from a failure; callers check readErrno
                // for that.
                readErrno = errno;
                break;
            }
        }
        offset += got;
        return got;
    }

    // Passes over `count` bytes; returns how many there were.
    uint64_t Skip(uint64_t count) {
        // A seek past the end of a file succeeds, so the size is used to cut the step short and
        // let the caller notice the truncation. With 40 bytes in the file and the offset at 36,
        // skipping 10 moves 4 and returns 4.
        if (!pipe) {
            struct stat st {};
            if (::fstat(fd, &st) != 0) return 0;
            const uint64_t size = static_cast<uint64_t>(st.st_size);
            const uint64_t skipped = offset >= size ? 0 : std::min(count, size - offset);
            if (::lseek(fd, static_cast<off_t>(offset + skipped), SEEK_SET) < 0) return 0;
            offset += skipped;
            return skipped;
        }
        // A pipe cannot seek, so the bytes are read and thrown away, at most 4096 at a time.
        unsigned char scrap[4096];
        uint64_t skipped = 0;
        while (skipped < count) {
            const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(sizeof scrap, count - skipped));
            const std::size_t got = ReadUpTo(scrap, want);
            skipped += got;
            if (got < want) break;
        }
        return skipped;
    }

    // For files only, since lseek fails on a pipe. Keeps offset in step with the descriptor, as
    // Skip computes its target from it.
    bool SeekTo(uint64_t to) {
        if (::lseek(fd, static_cast<off_t>(to), SEEK_SET) < 0) return false;
        offset = to;
        return true;
    }
};

namespace {

// Recorders that cannot seek back to fill in the data size leave one of these.
bool IsPlaceholderSize(uint32_t size) { return size == 0 || size >= 0x7ffff000u; }

std::string ErrnoText(int error) { return std::strerror(error); }

std::string KindOfFile(mode_t mode) {
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

}  // namespace

// Below a minute the text has one decimal; from there on the fraction is dropped and parts that
// are zero are left out. 3725.8 gives "1 hour 2 minutes 5 seconds" and 3600 gives "1 hour". The
// text cannot come out empty, because 60 or more leaves hours or minutes above zero.
std::string DescribeSeconds(double seconds) {
    if (seconds < 60.0) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f seconds", seconds);
        return text;
    }
    const auto whole = static_cast<uint64_t>(seconds);
    const uint64_t hours = whole / 3600;
    const uint64_t minutes = whole / 60 % 60;
    const uint64_t rest = whole % 60;
    auto part = [](uint64_t n, const char* unit) {
        return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
    };
    std::string text;
    if (hours) text = part(hours, "hour");
    if (minutes) text += (text.empty() ? "" : " ") + part(minutes, "minute");
    if (rest) text += (text.empty() ? "" : " ") + part(rest, "second");
    return text;
}

// Defined here, where Source is a complete type, because deleting it through source_ needs its
// destructor.
WavReader::~WavReader() = default;

// Stores the error, which makes later calls of Read return 0 at once.
std::optional<WavError> WavReader::Fail(const std::string& what) {
    error_ = WavError{path_ + ": " + what};
    return error_;
}

std::variant<std::unique_ptr<WavReader>, WavError> WavReader::Open(const std::string& path,
                                                                 const WavReadOptions& options) {
    auto fail = [&](const std::string& what) { return WavError{path + ": " + what}; };
    struct stat st {};
    // The kind of file is checked before opening, because opening a device can itself block or
    // have effects.
    if (::stat(path.c_str(), &st) != 0) return fail("cannot open the file (" + ErrnoText(errno) + ")");
    if (S_ISDIR(st.st_mode)) return fail("cannot open the file (Is a directory)");
    // A device could be read for ever (/dev/zero) or block on open; only files and pipes are takes.
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode))
        return fail("cannot read " + KindOfFile(st.st_mode) + "; a take is a WAV file or a named pipe");

    std::unique_ptr<WavReader> reader(new WavReader);
    reader->path_ = path;
    reader->options_ = options;
    reader->source_ = std::make_unique<Source>();
    Source& source = *reader->source_;
    // Not blocking, so that opening a pipe nobody writes to returns at once.
    source.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (source.fd < 0) return fail("cannot open the file (" + ErrnoText(errno) + ")");
    // Checked again on the descriptor, as the path may have come to name something else since the
    // first check. The size and the pipe flag are taken from this second answer.
    if (::fstat(source.fd, &st) != 0) return fail("cannot open the file (" + ErrnoText(errno) + ")");
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode))
        return fail("cannot read " + KindOfFile(st.st_mode) + "; a take is a WAV file or a named pipe");
    source.pipe = S_ISFIFO(st.st_mode);
    if (source.pipe) {
        // Wait for the first bytes, or for a writer that came and left, within a bound.
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration<double>(std::max(0.0, options.pipeWaitSeconds));
        for (;;) {
            // The time left is worked out anew each round, so a poll interrupted by a signal
            // resumes the same wait and does not start a full one.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd wait{source.fd, POLLIN, 0};
            const int ready = ::poll(&wait, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
            // This also holds when a writer has closed the pipe without writing; the header read
            // below then meets the end and reports that there is no RIFF header.
            if (ready > 0) break;
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return fail("cannot read the pipe (" + ErrnoText(errno) + ")");
            char waited[64];
            std::snprintf(waited, sizeof waited, "%g", options.pipeWaitSeconds);
            return fail(std::string("nothing was written to the pipe within ") + waited +
                        " seconds; start the program that writes the take first");
        }
    }
    // Back to blocking reads for everything after this. Otherwise a pipe whose writer is slow
    // would give EAGAIN, which ReadUpTo records as a failed read.
    const int flags = ::fcntl(source.fd, F_GETFL);
    if (flags < 0 || ::fcntl(source.fd, F_SETFL, flags & ~O_NONBLOCK) < 0)
        return fail("cannot read the file (" + ErrnoText(errno) + ")");
    const uint64_t fileSize = source.pipe ? 0 : static_cast<uint64_t>(st.st_size);

    auto readFailed = [&]() -> std::optional<WavError> {
        if (source.readErrno == 0) return std::nullopt;
        return fail("cannot read the file (" + ErrnoText(source.readErrno) + ")");
    };

    unsigned char riff[12];
    // The RIFF size in bytes 4 to 7 is not looked at; the chunks themselves decide where the data
    // lies.
    if (source.ReadUpTo(riff, sizeof riff) < sizeof riff || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0) {
        if (auto error = readFailed()) return *error;
        return fail("not a WAV file (no RIFF header)");
    }

    bool haveFormat = false;
    uint16_t format = 0, channels = 0, bits = 0, blockAlign = 0;
    uint32_t rate = 0;
    std::optional<uint64_t> dataStart;      // where the sound data begins
    uint32_t dataSize = 0;                  // as the file states it
    // A data chunk met before the format chunk, to come back to (files only).
    std::optional<uint64_t> earlyDataStart;
    uint32_t earlyDataSize = 0;
    for (;;) {
        unsigned char chunk[8];
        if (source.ReadUpTo(chunk, sizeof chunk) < sizeof chunk) break;
        const uint32_t chunkSize = U32(chunk + 4);
        // Chunks are padded to an even length, and the pad byte is not part of the stated size: 41
        // takes 42 bytes. The sum is 64-bit so that 0xFFFFFFFF does not wrap to 0.
        const uint64_t padded = static_cast<uint64_t>(chunkSize) + (chunkSize & 1u);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // 40 bytes are enough for the extensible layout; anything longer is skipped below with
            // the padding. A plain format chunk may have as few as 16.
            unsigned char body[40] = {};
            const std::size_t want = std::min<std::size_t>(chunkSize, sizeof body);
            const std::size_t got = source.ReadUpTo(body, want);
            if (chunkSize < 16 || got < 16) return fail("truncated or malformed format chunk");
            format = U16(body);
            channels = U16(body + 2);
            rate = U32(body + 4);
            blockAlign = U16(body + 12);
            bits = U16(body + 14);
            if (format == kFormatExtensible) {
                if (chunkSize < 40 || got < 40) return fail("truncated or malformed format chunk");
                // The first two bytes of the sub-format GUID carry the plain format code.
                format = U16(body + 24);
            }
            haveFormat = true;
            if (got < want || source.Skip(padded - got) < padded - got) {
                // The file ends in or just after the format chunk.
                if (!earlyDataStart) break;
            }
            if (earlyDataStart) {
                // The format is known now, so go back to the data passed over earlier. After this
                // the descriptor stands at the first sample byte, just as when the chunks come in
                // the usual order.
                if (!source.SeekTo(*earlyDataStart)) return fail("cannot read the file (" + ErrnoText(errno) + ")");
                dataStart = earlyDataStart;
                dataSize = earlyDataSize;
                break;
            }
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (haveFormat) {
                dataStart = source.offset;
                dataSize = chunkSize;
                break;
            }
            if (source.pipe) {
                if (auto error = readFailed()) return *error;
                return fail("the sound data comes before its format chunk, which cannot be read from a pipe");
            }
            earlyDataStart = source.offset;
            earlyDataSize = chunkSize;
            if (source.Skip(padded) < padded) break;
        } else if (source.Skip(padded) < padded) {
            break;
        }
    }
    // A failed read also ends the loop above, so it is reported ahead of the missing chunks that
    // it would look like.
    if (auto error = readFailed()) return *error;
    if (!haveFormat) return fail("no format chunk (truncated or not a WAV file)");
    if (!dataStart) return fail("no sound data (truncated file)");

    const uint64_t available = source.pipe ? 0 : fileSize - std::min(fileSize, *dataStart);
    if (source.pipe) {
        // A pipe's length is known only at its end: a stated size is checked then.
        if (!IsPlaceholderSize(dataSize)) reader->dataLeft_ = dataSize;
    } else if (!IsPlaceholderSize(dataSize) || (dataSize != 0 && dataSize <= available)) {
        // A size in the placeholder range is believed if it is not zero and fits in the file,
        // since a data chunk can really be over 2 GiB. Otherwise dataLeft_ stays empty and the
        // sound runs to the end of the file.
        if (dataSize > available) return fail("truncated: the sound data ends before its stated length");
        reader->dataLeft_ = dataSize;
    }

    const bool int16 = format == kFormatPcm && bits == 16;
    const bool float32 = format == kFormatFloat && bits == 32;
    if (!int16 && !float32) {
        return fail("unsupported sample format (format " + std::to_string(format) + ", " + std::to_string(bits) +
                    " bits); 16-bit integer or 32-bit float PCM is read");
    }
    if (channels != 1 && channels != 2)
        return fail("unsupported channel count " + std::to_string(channels) + "; mono or stereo is read");
    if (rate < 8000 || rate > 192000) return fail("unsupported sample rate " + std::to_string(rate) + " Hz");
    // Only 16 or 32 bits get this far, so the frame is 2, 4 or 8 bytes. Read steps through the
    // data by this size, hence the check against the header's own block size.
    const std::size_t frameBytes = static_cast<std::size_t>(channels) * (bits / 8);
    if (blockAlign != frameBytes) return fail("malformed format chunk (block size does not match)");

    reader->rate_ = rate;
    reader->channels_ = channels;
    reader->float32_ = float32;
    if (!source.pipe) {
        // A part of a frame at the end is not counted. 176400 bytes of 16-bit stereo make 44100
        // frames, one second at 44100 Hz. For a pipe frames_ stays empty and Read enforces the
        // length limit as the sound comes in.
        reader->frames_ = (reader->dataLeft_ ? *reader->dataLeft_ : available) / frameBytes;
        if (options.longestSeconds &&
            static_cast<double>(*reader->frames_) > *options.longestSeconds * static_cast<double>(rate)) {
            // Rounded up, so that a take of 600.2 seconds against a limit of 600 is not reported
            // as "10 minutes" where up to "10 minutes" are read.
            return fail("too long (" + DescribeSeconds(std::ceil(static_cast<double>(*reader->frames_) / rate)) +
                        "): takes of up to " + DescribeSeconds(*options.longestSeconds) + " are read");
        }
    }
    return reader;
}

// Adds up to `wanted` bytes behind the unread ones in raw_ and returns how many came. 0 means the
// end of the sound or a failure, and error_ tells which.
std::size_t WavReader::Fill(std::size_t wanted) {
    // Moves the unread rest to the front. Read calls this when less than one whole frame is left,
    // so few bytes move.
    if (rawAt_ > 0) {
        raw_.erase(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(rawAt_));
        rawAt_ = 0;
    }
    // Stops at the end of the data chunk, so that chunks following it are not decoded as sound.
    if (dataLeft_) wanted = static_cast<std::size_t>(std::min<uint64_t>(wanted, *dataLeft_));
    if (wanted == 0) return 0;
    const std::size_t had = raw_.size();
    raw_.resize(had + wanted);
    const std::size_t got = source_->ReadUpTo(raw_.data() + had, wanted);
    raw_.resize(had + got);
    if (dataLeft_) *dataLeft_ -= got;
    if (source_->readErrno != 0) {
        Fail("cannot read the file (" + ErrnoText(source_->readErrno) + ")");
        return 0;
    }
    if (got < wanted && dataLeft_ && *dataLeft_ > 0) {
        Fail("truncated: the sound data ends before its stated length");
        return 0;
    }
    return got;
}

// Returns fewer than `count` frames only at the end of the sound or after a failure; callers may
// take a short count as the last one.
std::size_t WavReader::Read(float* out, std::size_t count) {
    if (error_ || !source_) return 0;
    const std::size_t frameBytes = static_cast<std::size_t>(channels_) * (float32_ ? 4 : 2);
    // Large reads keep the system calls few; the buffer stays at most this size.
    constexpr std::size_t kReadBytes = 1 << 20;
    std::size_t produced = 0;
    while (produced < count) {
        std::size_t whole = (raw_.size() - rawAt_) / frameBytes;
        if (whole == 0) {
            const std::size_t wanted = std::min(kReadBytes, (count - produced) * frameBytes);
            // At the end raw_ may still hold a part of a frame. Nothing more comes to complete it,
            // Fill returns 0 and those bytes are dropped.
            if (Fill(std::max(wanted, frameBytes)) == 0) break;
            continue;
        }
        const std::size_t n = std::min(whole, count - produced);
        const unsigned char* p = raw_.data() + rawAt_;
        float* to = out + produced;
        for (std::size_t f = 0; f < n; ++f, p += frameBytes) {
            float sum = 0.0f;
            for (uint16_t c = 0; c < channels_; ++c) {
                if (!float32_) {
                    // The cast to int16_t brings back the sign: 0x8000 becomes -32768 and so -1.0,
                    // while 0x7FFF ends just below 1.0.
                    sum += static_cast<float>(static_cast<int16_t>(U16(p + 2 * c))) / 32768.0f;
                } else {
                    const uint32_t raw = U32(p + 4 * c);
                    float v;
                    std::memcpy(&v, &raw, sizeof v);
                    sum += v;
                }
            }
            // The mean of the channels, so stereo samples of 0.5 and -0.1 give 0.2 and two
            // full-scale channels do not exceed full scale.
            to[f] = sum / static_cast<float>(channels_);
        }
        rawAt_ += n * frameBytes;
        produced += n;
    }
    // Frames decoded earlier in this same call are given up too, so a failing call reports 0.
    if (error_) return 0;
    framesRead_ += produced;
    // For a pipe this is where the limit applies. Exactly the limit still passes: at 8000 Hz and 1
    // second, 8000 frames are read and 8001 fail.
    if (options_.longestSeconds &&
        static_cast<double>(framesRead_) > *options_.longestSeconds * static_cast<double>(rate_)) {
        Fail("too long (more than " + DescribeSeconds(*options_.longestSeconds) + "): takes of up to " +
             DescribeSeconds(*options_.longestSeconds) + " are read");
        return 0;
    }
    return produced;
}

std::variant<WavAudio, WavError> ReadWavFile(const std::string& path, const WavReadOptions& options) {
    auto opened = WavReader::Open(path, options);
    if (auto* error = std::get_if<WavError>(&opened)) return *error;
    WavReader& reader = *std::get<std::unique_ptr<WavReader>>(opened);
    WavAudio audio;
    audio.sampleRate = reader.SampleRate();
    if (reader.Frames()) audio.samples.reserve(static_cast<std::size_t>(*reader.Frames()));
    constexpr std::size_t kBlock = 1 << 16;
    for (;;) {
        const std::size_t at = audio.samples.size();
        // Grows by a whole block, then shrinks to what came. A take of exactly 65536 frames needs
        // a second round, which reads 0 and ends the loop.
        audio.samples.resize(at + kBlock);
        const std::size_t got = reader.Read(audio.samples.data() + at, kBlock);
        audio.samples.resize(at + got);
        if (got < kBlock) break;
    }
    if (reader.Error()) return *reader.Error();
    return audio;
}

bool WriteWavFile(const std::string& path, const WavAudio& audio) {
    const uint64_t dataBytes = static_cast<uint64_t>(audio.samples.size()) * 4;
    // The RIFF size below is the data plus 50 bytes of header and must fit in 32 bits. Nothing has
    // been created yet when this refuses.
    if (dataBytes > 0xFFFFFFFFull - 64) return false;
    // A float format chunk carries its extension size (0) and a fact chunk the frame count.
    std::string header;
    header += "RIFF";
    // Counts everything after this field: "WAVE", the format chunk, the fact chunk, the data
    // chunk's header and the data. Three samples give 50 + 12 = 62, in a file of 70 bytes. The
    // data is a multiple of 4 bytes long, so no pad byte is needed.
    PutU32(header, static_cast<uint32_t>(4 + (8 + 18) + (8 + 4) + 8 + dataBytes));
    header += "WAVE";
    header += "fmt ";
    PutU32(header, 18);
    PutU16(header, kFormatFloat);
    PutU16(header, 1);
    PutU32(header, audio.sampleRate);
    PutU32(header, audio.sampleRate * 4);
    PutU16(header, 4);
    PutU16(header, 32);
    PutU16(header, 0);
    header += "fact";
    PutU32(header, 4);
    PutU32(header, static_cast<uint32_t>(audio.samples.size()));
    header += "data";
    PutU32(header, static_cast<uint32_t>(dataBytes));

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    for (float v : audio.samples) {
        uint32_t raw;
        // Copies the float's bits unchanged and writes them low byte first: 1.0 is 0x3F800000 and
        // goes out as 00 00 80 3F.
        std::memcpy(&raw, &v, sizeof raw);
        char b[4] = {static_cast<char>(raw & 0xFF), static_cast<char>((raw >> 8) & 0xFF),
                     static_cast<char>((raw >> 16) & 0xFF), static_cast<char>(raw >> 24)};
        out.write(b, 4);
    }
    // Pushes out what is still buffered, so that a write failing here, as on a full disk, shows in
    // the returned state. On false a partly written file may remain.
    out.flush();
    return static_cast<bool>(out);
}

}  // namespace vocarine
