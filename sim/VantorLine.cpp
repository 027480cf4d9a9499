/*
 * Builds and reads checked text lines and builds binary measurement frames, all without stored
 * state. Command and reply lines get a CRC over everything before the star, and ReadCommand undoes
 * what CommandLine makes once the CR LF has been taken off. Frames use a one-byte rotate-and-xor
 * check instead, and can be given a wrong one or leading noise on request.
 */
#include "sim/VantorLine.h"

#include <cstdio>

namespace sim::vantor {

namespace {

constexpr char kCommandMark[] = "#VNT";
constexpr char kReplyMark[] = "$VNT";
constexpr char kOkWord[] = "OK";
constexpr char kErrorWord[] = "ER";
constexpr char kFrameStart[] = "NB";

bool Printable(char c) { return c >= 0x20 && c <= 0x7E; }

// The check covers the mark as well as the body, but neither the star nor the line end.
std::string WithCheck(std::string text) {
    char check[8];
    std::snprintf(check, sizeof check, "*%04X", Crc16(text));
    return text + check + "\r\n";
}

// The two top bits come back in at the bottom: 0x81 becomes 0x06.
std::uint8_t RotateLeft2(std::uint8_t v) { return static_cast<std::uint8_t>((v << 2) | (v >> 6)); }

}  // namespace

std::string CommandMark(char device) {
    std::string mark(kCommandMark);
    mark += device;
    mark += ':';
    return mark;
}

// CRC-16 with polynomial 0x1021, start value 0 and the highest bit first, as in XMODEM.
// "123456789" gives 0x31C3, and empty text gives 0.
std::uint16_t Crc16(std::string_view text) {
    std::uint16_t crc = 0;
    for (unsigned char c : text) {
        crc = static_cast<std::uint16_t>(crc ^ (c << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
    }
    return crc;
}

std::string CommandLine(char device, std::string_view body) {
    std::string text = CommandMark(device);
    text.append(body);
    return WithCheck(text);
}

// hasData tells an empty data field from none: the first ends in "OK:", the second in "OK".
std::string ReplyLine(char device, std::string_view name, bool ok, std::string_view data, bool hasData) {
    std::string text(kReplyMark);
    text += device;
    text += ':';
    text.append(name);
    text += ':';
    text += ok ? kOkWord : kErrorWord;
    if (hasData) {
        text += ':';
        text.append(data);
    }
    return WithCheck(text);
}

// Takes a line without its CR LF; body is written only when every test has passed.
bool ReadCommand(char device, std::string_view line, std::string& body) {
    // "#VNTS:" + at least one character + "*" + four hex digits.
    const std::string head = CommandMark(device);
    // With a head of 6 characters the shortest line has 6 + 1 + 5 = 12, which also keeps the
    // subtraction below from wrapping.
    if (line.size() < head.size() + 1 + 5 || line.substr(0, head.size()) != head) return false;
    for (char c : line)
        if (!Printable(c)) return false;
    // The star is found by counting from the end, so the body may itself contain one.
    const std::size_t star = line.size() - 5;
    if (line[star] != '*') return false;
    unsigned check = 0;
    for (char c : line.substr(star + 1)) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else return false;
        check = check * 16 + static_cast<unsigned>(v);
    }
    if (Crc16(line.substr(0, star)) != check) return false;
    body = std::string(line.substr(head.size(), star - head.size()));
    return true;
}

// Cuts before the third comma: "A,1,2,3" gives "A,1,2". With fewer commas only one at the very end
// is removed, so "A,1," gives "A,1".
std::string NameOf(std::string_view body) {
    int commas = 0;
    for (std::size_t i = 0; i < body.size(); ++i)
        if (body[i] == ',' && ++commas == 3) return std::string(body.substr(0, i));
    if (!body.empty() && body.back() == ',') body.remove_suffix(1);
    return std::string(body);
}

std::string FrameBytes(const MeasurementFrame& f) {
    std::string bytes = kFrameStart;
    bytes += f.lengthDigits;
    bytes += f.mode;
    const auto angle = static_cast<std::uint32_t>(f.angle);
    // The lowest byte goes first: 0x01020304 is sent as 04 03 02 01.
    for (int k = 0; k < 4; ++k) bytes += static_cast<char>((angle >> (8 * k)) & 0xFF);
    bytes += static_cast<char>(f.channel);
    for (std::uint8_t b : f.own) bytes += static_cast<char>(b);
    bytes += static_cast<char>(f.status);
    // The check makes the rotate-and-xor over every byte before the line end come out at 0.
    std::uint8_t v = 0;
    for (unsigned char c : bytes) v = static_cast<std::uint8_t>(RotateLeft2(v) ^ c);
    // One more rotation matches the step a receiver makes before it xors in the check. If v is
    // 0x81 the check is 0x06, and 0x06 ^ 0x06 is 0.
    std::uint8_t check = RotateLeft2(v);
    // Xor with a value other than 0 always changes the check, so the frame is sure to fail.
    if (f.badCheck) check = static_cast<std::uint8_t>(check ^ 0x5A);
    bytes += static_cast<char>(check);
    bytes += "\r\n";
    // The noise is put in front after the check was computed, so it does not count in it.
    return f.noise + bytes;
}

}  // namespace sim::vantor
