/*
 * Turns one line of sensor bytes into a measurement or the reason for its rejection, and packs a
 * measurement into message parameters. FramePass hands over its bytes only once they end in CR LF;
 * DecodeFrame then tests them in stages. It keeps no state between lines.
 */
#include "periphery/laser/VantorFrame.h"

namespace periphery_laser {

namespace {

// ---- the frame ----------------------------------------------------------------------------------
constexpr std::uint8_t kStart0 = 'N';
constexpr std::uint8_t kStart1 = 'B';
constexpr int kLengthAt = 2;
constexpr int kLengthDigits = 3;
constexpr int kModeAt = 5;
constexpr std::uint8_t kMode = 'R';
constexpr int kAngleAt = 6;
constexpr int kChannelAt = 10;
constexpr int kStatusAt = 22;
/// The check covers the announced payload and the five bytes in front of it.
constexpr int kCheckedBytes = kFramePayload + 5;

constexpr char kLengthError[] = "***LENGTH ERROR***";
constexpr char kChecksumError[] = "***CHECKSUM ERROR***";
constexpr char kModeError[] = "***MODE ERROR***";
constexpr char kAngleError[] = "***ANGLE ERROR***";

int Hex(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// m is written only after every test has passed, so a rejected line leaves the caller's values
// alone. The exact length test also keeps the fixed offsets used below inside the line.
FrameResult DecodeFrame(const std::uint8_t* line, int length, Measurement& m) {
    if (line == nullptr || length < 2 || line[0] != kStart0 || line[1] != kStart1) return FrameResult::NotFrame;
    // The line end belongs at 24 and 25: any other line is of the wrong length.
    if (length != kFrameBytes || line[kFrameBytes - 2] != '\r' || line[kFrameBytes - 1] != '\n')
        return FrameResult::LengthError;
    int payload = 0;
    for (int i = 0; i < kLengthDigits; ++i) {
        const int digit = Hex(line[kLengthAt + i]);
        if (digit < 0) return FrameResult::LengthError;
        // The digits are hexadecimal: "013" gives 0, then 1, then 1 * 16 + 3 = 19.
        payload = payload * 16 + digit;
    }
    if (payload != kFramePayload) return FrameResult::LengthError;
    std::uint8_t v = 0;
    // Rotates the running byte left by two bits, then XORs in the next, over bytes 0 to 23. The
    // last is the check byte: if the rotated value is 0x5A before it, only 0x5A brings the result
    // to 0.
    for (int i = 0; i < kCheckedBytes; ++i) v = static_cast<std::uint8_t>(((v << 2) | (v >> 6)) ^ line[i]);
    if (v != 0) return FrameResult::ChecksumError;
    if (line[kModeAt] != kMode) return FrameResult::ModeError;
    // Each byte is widened to unsigned before its shift, as a top byte of 0x80 or more would not
    // fit a signed int. Bytes 10 27 00 00 (hex) give 10000; four FF bytes give -1.
    const std::uint32_t raw = static_cast<std::uint32_t>(line[kAngleAt]) | (static_cast<std::uint32_t>(line[kAngleAt + 1]) << 8) |
                              (static_cast<std::uint32_t>(line[kAngleAt + 2]) << 16) |
                              (static_cast<std::uint32_t>(line[kAngleAt + 3]) << 24);
    const auto angle = static_cast<std::int32_t>(raw);
    if (angle < -kMaxAngle || angle > kMaxAngle) return FrameResult::AngleError;
    m.angle = angle;
    m.channel = line[kChannelAt];
    m.status = line[kStatusAt];
    return FrameResult::Measurement;
}

FrameResult FramePass::Decode(Measurement& m) const {
    // A pass that used up its reads without CR LF is dropped here, even if it starts with "NB".
    if (!m_lineEnd) return FrameResult::NotFrame;
    return DecodeFrame(m_bytes, m_length, m);
}

const char* FrameErrorText(FrameResult result) {
    switch (result) {
        case FrameResult::LengthError: return kLengthError;
        case FrameResult::ChecksumError: return kChecksumError;
        case FrameResult::ModeError: return kModeError;
        case FrameResult::AngleError: return kAngleError;
        default: return "";
    }
}

std::uintptr_t MeasurementWParam(const Measurement& m) {
    // Channel 0 wraps to 255 instead of going negative, so it cannot spill into the status bits.
    // Channel 2 with status 5 gives 0x00050001.
    const auto low = static_cast<std::uint8_t>(m.channel - 1);
    return (static_cast<std::uintptr_t>(m.status) << 16) | low;
}

// The conversion keeps the sign, so negative angles stay negative where the parameter is wider
// than 32 bits.
std::intptr_t MeasurementLParam(const Measurement& m) { return static_cast<std::intptr_t>(m.angle); }

}  // namespace periphery_laser
