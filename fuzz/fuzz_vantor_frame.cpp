// Feeds arbitrary bytes to the Vantor sensor's frame decoder, and as a sensor's stream to the passes
// of the continuous loop (the loop's own FramePass and DecodeFrame, without a port: the loop reads
// its bytes one at a time and hands them to these, so a port would only add its cost). The stream is
// read twice: back to back, and paced with silent reads between its bytes. Every pass and every
// decoded line is compared with a reading of the frame worked out here on its own: where the passes
// end, what each line decodes to (the rejections in their order), and what a measurement posts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "periphery/laser/VantorFrame.h"

namespace {

using periphery_laser::FramePass;
using periphery_laser::FrameResult;
using periphery_laser::Measurement;

int Hex(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
    return -1;
}

/// The frame as the sensor's documentation reads it: "NB", length digits 013 (either case), a check
/// over bytes 0 to 23 that ends at 0, mode 'R', an angle within +-3240000, CR LF at 24 and 25.
FrameResult Expected(const std::vector<std::uint8_t>& line, Measurement& m) {
    if (line.size() < 2 || line[0] != 'N' || line[1] != 'B') return FrameResult::NotFrame;
    if (line.size() != 26 || line[24] != '\r' || line[25] != '\n') return FrameResult::LengthError;
    const int d0 = Hex(line[2]), d1 = Hex(line[3]), d2 = Hex(line[4]);
    if (d0 < 0 || d1 < 0 || d2 < 0 || d0 * 256 + d1 * 16 + d2 != 19) return FrameResult::LengthError;
    unsigned v = 0;
    for (int i = 0; i < 24; ++i) v = (((v << 2) | (v >> 6)) & 0xFF) ^ line[i];
    if (v != 0) return FrameResult::ChecksumError;
    if (line[5] != 'R') return FrameResult::ModeError;
    const std::int32_t angle = static_cast<std::int32_t>(static_cast<std::uint32_t>(line[6]) | (static_cast<std::uint32_t>(line[7]) << 8) |
                                                         (static_cast<std::uint32_t>(line[8]) << 16) |
                                                         (static_cast<std::uint32_t>(line[9]) << 24));
    if (angle < -3240000 || angle > 3240000) return FrameResult::AngleError;
    m.angle = angle;
    m.channel = line[10];
    m.status = line[22];
    return FrameResult::Measurement;
}

void Same(FrameResult got, const Measurement& gm, FrameResult want, const Measurement& wm) {
    if (got != want) std::abort();
    if (got != FrameResult::Measurement) return;
    if (gm.angle != wm.angle || gm.channel != wm.channel || gm.status != wm.status) std::abort();
    // The message: channel - 1 as 8 bits in the low word, the status in the high word, the angle.
    const std::uintptr_t w = periphery_laser::MeasurementWParam(gm);
    if ((w & 0xFFFF) != static_cast<std::uint8_t>(wm.channel - 1) || (w >> 16) != wm.status) std::abort();
    if (periphery_laser::MeasurementLParam(gm) != wm.angle) std::abort();
}

/// The stream read byte by byte, with silentAfter silent reads after each byte, then silence until
/// the pass under way is over. Each pass is checked against one worked out here: up to 50 reads,
/// over at the first CR LF; only a pass that ended in CR LF is decoded.
void CheckPasses(const std::uint8_t* data, std::size_t size, int silentAfter) {
    FramePass pass;
    pass.Reset();
    std::vector<std::uint8_t> line;
    int reads = 0;
    bool lineEnd = false;
    auto endPass = [&] {
        if (!pass.Over() || lineEnd != pass.LineEnd()) std::abort();
        Measurement got, want;
        const FrameResult g = pass.Decode(got);
        const FrameResult w = lineEnd ? Expected(line, want) : FrameResult::NotFrame;
        Same(g, got, w, want);
        pass.Reset();
        line.clear();
        reads = 0;
        lineEnd = false;
    };
    auto read = [&](const std::uint8_t* byte) {
        ++reads;
        if (byte) {
            line.push_back(*byte);
            lineEnd = line.size() > 1 && line[line.size() - 2] == '\r' && line.back() == '\n';
        }
        const bool over = byte ? pass.Take(*byte) : pass.Miss();
        if (over != (lineEnd || reads == FramePass::kReads)) std::abort();
        if (over) endPass();
    };
    for (std::size_t i = 0; i < size; ++i) {
        read(&data[i]);
        for (int s = 0; s < silentAfter; ++s) read(nullptr);
    }
    while (reads > 0) read(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    // The input as one line.
    Measurement got, want;
    const std::vector<std::uint8_t> whole(data, data + size);
    Same(periphery_laser::DecodeFrame(data, static_cast<int>(size), got), got, Expected(whole, want), want);
    // The input as the sensor's stream.
    CheckPasses(data, size, 0);
    CheckPasses(data, size, 1 + static_cast<int>(size % 7));
    return 0;
}
