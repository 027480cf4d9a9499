// The bench's own reading of the Vantor line format (docs/VANTOR_FRAMING.md), written from that
// document alone: checked command and reply lines, the name a reply carries, and the sensor's 26-byte
// measurement frame. The simulated sensor and transmitter use it; tests use it to say what a
// controller should send.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace sim::vantor {

/// Device letters of the two Vantor devices.
inline constexpr char kSensor = 'S';
inline constexpr char kTransmitter = 'T';

/// CRC-16/XMODEM (polynomial 0x1021, initial 0, not reflected, no final xor) of text.
std::uint16_t Crc16(std::string_view text);
/// The command line a controller sends for body: "#VNT" device ":" body "*" check CR LF.
std::string CommandLine(char device, std::string_view body);
/// A reply line: "$VNT" device ":" name ":" OK|ER [":" data] "*" check CR LF; hasData false
/// leaves out the data field.
std::string ReplyLine(char device, std::string_view name, bool ok, std::string_view data = {}, bool hasData = false);
/// "#VNT" device ":", the start of a command line.
std::string CommandMark(char device);
/// The body of a received line (without its line end) when it is a command line of the device with
/// a good check; false for anything else.
bool ReadCommand(char device, std::string_view line, std::string& body);
/// The name of the reply to body: the body up to its third comma, or without its trailing comma.
std::string NameOf(std::string_view body);

/// One measurement frame as the sensor sends it, with the ways it can be spoiled.
struct MeasurementFrame {
    std::int32_t angle = 0;
    std::uint8_t channel = 1;
    std::uint8_t status = 0;
    /// Bytes 11 to 21, the sensor's own data.
    std::array<std::uint8_t, 11> own{};
    /// The three length digits (must be "013" for a good frame).
    std::string lengthDigits = "013";
    char mode = 'R';
    /// The check byte is sent wrong.
    bool badCheck = false;
    /// Bytes sent right before the frame (noise on the line).
    std::string noise;
};

/// The 26 bytes of a frame: "NB", length digits, mode, angle (least significant byte first),
/// channel, own bytes, status, check, CR LF; its noise in front.
std::string FrameBytes(const MeasurementFrame& frame);

}  // namespace sim::vantor
