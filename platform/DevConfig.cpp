// The modem device configuration blob: made, read and changed field by field.
#include "platform/DevConfig.h"

namespace qiv_platform::devcfg {

namespace {

// Shifting puts the lowest byte first whatever the host's byte order: 115200 (0x0001C200) is
// stored as 00 C2 01 00. The caller must have checked that four bytes exist from at on.
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Each byte is widened before its shift, since a top byte of 0x80 or more shifted as an int would
// reach the sign bit.
std::uint32_t Get32(const std::uint8_t* b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

bool TextByte(std::uint8_t c) { return (c >= 0x20 && c < 0x7F) || c == '\n' || c == '\r'; }

}  // namespace

std::vector<std::uint8_t> Default(std::uint32_t speed) {
    // The zero fill already stands for no parity, one stop bit and an empty extra text, so only
    // the other fields are written below.
    std::vector<std::uint8_t> blob(kSize, 0);
    Put32(blob, 0, static_cast<std::uint32_t>(kSize));
    blob[4] = static_cast<std::uint8_t>(kVersion & 0xFF);
    blob[5] = static_cast<std::uint8_t>(kVersion >> 8);
    Put32(blob, kSpeedOffset, speed);
    blob[kDataBitsOffset] = 8;
    return blob;
}

Settings Read(const std::uint8_t* data, std::size_t size) {
    Settings s;
    if (!data || size < kSpeedOffset + 4) return s;
    s.speed = Get32(data, kSpeedOffset);
    // The stop bits come last of the three framing bytes, so this one check covers them all.
    if (size > kStopBitsOffset) {
        const std::uint8_t bits = data[kDataBitsOffset], parity = data[kParityOffset], stop = data[kStopBitsOffset];
        // The three are taken together or not at all: one value out of range leaves 8N1 in full.
        if (bits >= 5 && bits <= 8 && parity <= 4 && stop <= 2) {
            s.dataBits = bits;
            s.parity = parity;
            s.stopBits = stop;
        }
    }
    // From here on a return keeps the speed and framing already read and leaves only the extra
    // text empty.
    if (size < kExtraOffset) return s;
    const std::size_t length = static_cast<std::size_t>(data[kExtraLengthOffset] | (data[kExtraLengthOffset + 1] << 8));
    // The blob may be shorter than kSize: one of 30 bytes can carry up to 6 bytes of text.
    if (length > kExtraCapacity || kExtraOffset + length > size) return s;
    std::string extra(reinterpret_cast<const char*>(data + kExtraOffset), length);
    for (char c : extra)
        if (!TextByte(static_cast<std::uint8_t>(c))) return s;
    s.extra = std::move(extra);
    return s;
}

bool SetSpeed(std::vector<std::uint8_t>& blob, std::uint32_t speed) {
    if (blob.size() < kSpeedOffset + 4) return false;
    Put32(blob, kSpeedOffset, speed);
    return true;
}

bool SetExtra(std::vector<std::uint8_t>& blob, std::string_view text) {
    // Both refusals come before the first write, so a failed call cannot leave a half-changed
    // blob.
    if (blob.size() < kSize || text.size() > kExtraCapacity) return false;
    for (char c : text)
        if (!TextByte(static_cast<std::uint8_t>(c))) return false;
    blob[kExtraLengthOffset] = static_cast<std::uint8_t>(text.size() & 0xFF);
    blob[kExtraLengthOffset + 1] = static_cast<std::uint8_t>(text.size() >> 8);
    // Runs over the whole capacity so that nothing of a longer earlier text remains: 4 bytes over
    // 10 zero the other 6.
    for (std::size_t i = 0; i < kExtraCapacity; ++i)
        blob[kExtraOffset + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0;
    return true;
}

std::vector<std::string> ExtraLines(std::string_view extra) {
    std::vector<std::string> lines;
    std::string line;
    // Ends the current line, trimming spaces at both ends. A CR LF pair calls it twice, and the
    // second, empty line is dropped: " ATX3 \r\nATM0" gives "ATX3" and "ATM0".
    auto flush = [&] {
        std::size_t b = 0, e = line.size();
        while (b < e && line[b] == ' ') ++b;
        while (e > b && line[e - 1] == ' ') --e;
        if (e > b) lines.push_back(line.substr(b, e - b));
        line.clear();
    };
    for (char c : extra) {
        if (c == '\n' || c == '\r')
            flush();
        else
            line += c;
    }
    // The last line need not have a line end; without this call it would be lost.
    flush();
    return lines;
}

}  // namespace qiv_platform::devcfg
