// Feeds arbitrary device lines to the Vantor reply parsers (docs/VANTOR_FRAMING.md), against the
// body of every command the setup classes send, and arbitrary bodies to the framing. Checks that an
// answer or a command error only ever comes from a line with this device's start and a check that
// matches (worked out here on its own), that a calibration text fits its buffer with its NUL, and that
// a framed command is one printable line ending in CR LF.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qivutils/VantorParams.h"

namespace {

using namespace VantorParams;

std::uint16_t Crc(const std::string& text) {
    std::uint16_t crc = 0;
    for (unsigned char c : text) {
        crc = static_cast<std::uint16_t>(crc ^ (c << 8));
        for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
    }
    return crc;
}

/// True when line (its line end taken off) starts as a reply of device and ends in its own check.
bool Checked(std::string line, char device) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.size() < 15 || line.compare(0, 6, std::string("$VNT") + device + ":") != 0) return false;
    const std::size_t star = line.size() - 5;
    if (line[star] != '*') return false;
    const unsigned long check = std::strtoul(line.substr(star + 1).c_str(), nullptr, 16);
    return check == Crc(line.substr(0, star));
}

const char* const kBodies[] = {"P,", "C,", "B,", "z,5,", "a,1,", "a,F,", "Y,1,2,K=1", "Y,4,4,", "Z,1,", "Z,4,", "J,+12,0,", "J,0,0,"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string line(bytes.c_str());  // the parsers take a C string, as the reads hand it over
    for (const char* body : kBodies) {
        for (const char* b : {body, static_cast<const char*>(nullptr)}) {
            const int sensor = ParseSensorData(line.c_str(), b);
            if (sensor < 0 || sensor > kBadData) std::abort();
            if ((sensor == kReplyOk || sensor == kCommandError) && !Checked(line, 'S')) std::abort();
            int index = -12345;
            char text[kTextBytes];
            std::memset(text, 'x', sizeof text);
            const int tx = ParseTransmitterData(line.c_str(), b, &index, text, sizeof text);
            if ((tx == kReplyOk || tx == kCommandError) && !Checked(line, 'T')) std::abort();
            if (tx == kReplyOk && std::memchr(text, 0, sizeof text) == nullptr) std::abort();
            if (tx != kReplyOk && (index != -12345 || text[0] != 'x')) std::abort();
        }
    }
    qiv_text::CQivStringW version(u"unchanged");
    if (ParseSensorVersion(line.c_str(), version) != kReplyOk && version.ToUtf8() != "unchanged") std::abort();
    if (ParseTransmitterVersion(line.c_str(), version) == kReplyOk && !Checked(line, 'T')) std::abort();

    // The input as a body: framed into one printable line, or refused.
    const qiv_text::CQivStringT<char> command = MakeSensorCommand(line.c_str());
    const std::string framed(static_cast<const char*>(command), static_cast<std::size_t>(command.GetLength()));
    if (!framed.empty()) {
        if (framed.size() < 2 || framed.compare(framed.size() - 2, 2, "\r\n") != 0) std::abort();
        for (std::size_t i = 0; i + 2 < framed.size(); ++i)
            if (framed[i] < 0x20 || framed[i] > 0x7E) std::abort();
        if (ParseSensorData(framed.c_str(), line.c_str()) != kNotReply) std::abort();  // a command is no reply
    }
    return 0;
}
