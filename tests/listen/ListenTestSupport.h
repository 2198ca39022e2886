// Shared helpers of the listening tests: a scratch folder, rendered takes of a
// cell, and running vocarine-listen.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../core/CoreTestSupport.h"
#include "Takes.h"
#include "core/Grading.h"
#include "core/NoteTable.h"

namespace vocarine::testing {

// A folder of its own under the system's temporary folder, removed afterwards.
using Scratch = ScratchFolder;

// One renderer for the whole test program: loading the soundfont takes a while.
inline takes::TakeRenderer& Renderer()
{
    static takes::TakeRenderer renderer;
    return renderer;
}

// A take of sung pitches: each note `seconds` long, 0.2 s apart, after 0.3 s of silence.
inline takes::TakeDescription SungTake(const std::vector<double>& midis, int program = takes::VoiceOohs,
                                       double seconds = 0.5)
{
    return takes::PitchesTake(midis, program, seconds);
}

// Output and exit status of a command line.
struct Run {
    std::string output;
    int status = -1;
};

inline Run RunCommand(const std::string& command)
{
    Run run;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
        return run;
    }
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        run.output.append(buffer, got);
    }
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

inline std::string Quote(const std::string& s)
{
    std::string out = "'";
    for (char c : s) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// A named pipe that a thread of its own writes into once a reader opens it:
// `bytes`, or the contents of the file `fromFile` when it is given. It gives up
// when no reader comes within `readerWait`, so a test whose reader failed ends
// instead of hanging.
class PipeWriter {
public:
    PipeWriter(const std::string& path, std::string bytes, std::string fromFile = {},
               std::chrono::seconds readerWait = std::chrono::seconds(30))
    {
        // A reader that stops early must not end the test program.
        std::signal(SIGPIPE, SIG_IGN);
        made_ = ::mkfifo(path.c_str(), 0600) == 0;
        if (!made_) {
            return;
        }
        writer_ = std::thread([path, bytes = std::move(bytes), fromFile, readerWait] {
            const auto deadline = std::chrono::steady_clock::now() + readerWait;
            int fd = -1;
            while ((fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (fd < 0) {
                return;
            }
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            auto put = [fd](const char* data, std::size_t size) {
                for (std::size_t at = 0; at < size;) {
                    const ssize_t n = ::write(fd, data + at, size - at);
                    if (n <= 0) {
                        return false;  // the reader left
                    }
                    at += static_cast<std::size_t>(n);
                }
                return true;
            };
            if (fromFile.empty()) {
                put(bytes.data(), bytes.size());
            } else {
                std::ifstream in(fromFile, std::ios::binary);
                std::vector<char> block(1 << 16);
                while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
                    if (!put(block.data(), static_cast<std::size_t>(in.gcount()))) {
                        break;
                    }
                }
            }
            ::close(fd);
        });
    }
    ~PipeWriter()
    {
        if (writer_.joinable()) {
            writer_.join();
        }
    }
    PipeWriter(const PipeWriter&) = delete;
    PipeWriter& operator=(const PipeWriter&) = delete;
    bool Made() const { return made_; }

private:
    bool made_ = false;
    std::thread writer_;
};

// Writes a 16-bit mono take of `seconds` of silence followed by `sung`, a block
// at a time, stating `statedDataSize` as the data size (none: the true size).
inline bool WriteLongTake(const std::string& path, uint32_t rate, double seconds, const std::vector<float>& sung,
                          std::optional<uint32_t> statedDataSize = std::nullopt)
{
    const uint64_t silent = static_cast<uint64_t>(seconds * rate);
    const uint64_t dataBytes = (silent + sung.size()) * 2;
    std::string header = "RIFF";
    auto put = [&header](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            header.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        }
    };
    put(36 + dataBytes, 4);
    header += "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(rate, 4);
    put(rate * 2, 4);
    put(2, 2);
    put(16, 2);
    header += "data";
    put(statedDataSize ? *statedDataSize : dataBytes, 4);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    const std::vector<char> quiet(1 << 16, 0);
    for (uint64_t left = silent * 2; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(left, quiet.size()));
        out.write(quiet.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    for (const float v : sung) {
        const auto s = static_cast<int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
        const char bytes[2] = {static_cast<char>(s & 0xFF), static_cast<char>((s >> 8) & 0xFF)};
        out.write(bytes, 2);
    }
    out.flush();
    return static_cast<bool>(out);
}

}  // namespace vocarine::testing
