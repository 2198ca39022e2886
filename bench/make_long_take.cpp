// Writes a long take for timing vocarine-listen: cell 1 of majortonic.txt sung
// in G (with vibrato and a little noise) again and again, 48 kHz 16-bit mono,
// written a block at a time.
//   make_long_take [--minutes N] [--stated exact|unfinished|streamed] FILE
// "unfinished" states a data size of 0, as a recorder killed mid-take leaves;
// "streamed" states 0x7ffff000, as a recorder writing to a pipe leaves.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "Takes.h"
#include "core/CellBook.h"
#include "core/Keys.h"

using namespace vocarine;

namespace {

// Appends the low `bytes` bytes of v, least significant first, the order WAV uses for its numbers:
// Put(s, 48000, 4) adds 80 BB 00 00 in hex. Higher bytes are dropped, so v has to fit.
void Put(std::string& s, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
}

int Usage()
{
    std::fprintf(stderr, "usage: make_long_take [--minutes N] [--stated exact|unfinished|streamed] FILE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    double minutes = 120.0;
    std::string stated = "exact";
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--minutes" && i + 1 < argc) {
            minutes = std::atof(argv[++i]);
        } else if (arg == "--stated" && i + 1 < argc) {
            stated = argv[++i];
        } else if (!arg.empty() && arg[0] != '-' && path.empty()) {
            path = arg;
        } else {
            return Usage();
        }
    }
    // Written as !(minutes > 0.0) so that NaN is refused too, along with the 0 that atof gives for
    // text that is no number.
    if (path.empty() || !(minutes > 0.0) || (stated != "exact" && stated != "unfinished" && stated != "streamed")) {
        return Usage();
    }
    const std::string cells = std::string(VOCARINE_CELLS_SOURCE_DIR) + "/majortonic.txt";
    const CellFileResult book = ReadCellFile(cells);
    if (const CellFileError* error = std::get_if<CellFileError>(&book)) {
        std::fprintf(stderr, "make_long_take: %s\n", error->Text().c_str());
        return 1;
    }
    takes::TakeRenderer renderer;
    if (!renderer.Ok()) {
        std::fprintf(stderr, "make_long_take: %s\n", renderer.Error().c_str());
        return 1;
    }
    const Cell& cell = std::get<ParsedBook>(book).cells[0];
    int32_t keyOffset = 0;
    // The offset stays 0 if no item reads "G".
    for (int item = 0; item < KeyItemCount; ++item) {
        if (std::string(KeyItemText(item)) == "G") {
            keyOffset = ItemToKey(item);
        }
    }
    takes::TakeDescription take = takes::CellTake(cell, keyOffset, {}, {}, takes::ChoirAahs);
    // The length and the header fields below are worked out from this rate as well, so a change
    // here carries through to them.
    take.sampleRate = 48000;
    take.snrDb = 30;
    for (takes::TakeNote& note : take.notes) {
        note.vibratoCents = 25;
    }
    const WavAudio once = renderer.Render(take);
    std::vector<char> pcm(once.samples.size() * 2);
    for (std::size_t i = 0; i < once.samples.size(); ++i) {
        // Clamping comes first because a sample beyond full scale would wrap to the opposite sign
        // in 16 bits. 0.5 becomes 16383.5, rounds to 16384 and is stored as 00 40.
        const auto s = static_cast<int16_t>(std::lround(std::clamp(once.samples[i], -1.0f, 1.0f) * 32767.0f));
        pcm[2 * i] = static_cast<char>(s & 0xFF);
        pcm[2 * i + 1] = static_cast<char>((s >> 8) & 0xFF);
    }

    // The cast cuts to whole samples before doubling, so the byte count is always even. 120
    // minutes give 345,600,000 samples, or 691,200,000 bytes.
    const uint64_t dataBytes = static_cast<uint64_t>(minutes * 60.0 * take.sampleRate) * 2;
    // The RIFF size field has 32 bits and counts 36 header bytes besides the data. At 48 kHz, 745
    // minutes fit and 746 do not.
    if (dataBytes > 0xFFFFFFFFull - 36) {
        std::fprintf(stderr, "make_long_take: %g minutes do not fit in a WAV file\n", minutes);
        return 2;
    }
    std::string header = "RIFF";
    // Holds the real length in all three modes; --stated alters only the data chunk's own size.
    Put(header, 36 + dataBytes, 4);
    header += "WAVEfmt ";
    Put(header, 16, 4);
    Put(header, 1, 2);
    Put(header, 1, 2);
    Put(header, take.sampleRate, 4);
    // Bytes per second: one channel of two-byte samples.
    Put(header, take.sampleRate * 2, 4);
    Put(header, 2, 2);
    Put(header, 16, 2);
    header += "data";
    Put(header, stated == "exact" ? dataBytes : stated == "unfinished" ? 0 : 0x7ffff000u, 4);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    // Repeats the rendered take and cuts the last pass to what is left; a failed write ends the
    // loop early. With a 1,000,000-byte take, 691,200,000 bytes make 691 full passes and one of
    // 200,000.
    for (uint64_t left = dataBytes; left > 0 && out;) {
        const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(left, pcm.size()));
        out.write(pcm.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    // Pushes out buffered bytes so that a late failure, such as a full disk, shows in the check
    // below instead of being lost in the destructor.
    out.flush();
    if (!out) {
        std::fprintf(stderr, "make_long_take: %s cannot be written\n", path.c_str());
        return 1;
    }
    return 0;
}
