// The modem device configuration of our platform: the blob the registry keeps as the Unimodem
// default ("Drivers\Unimodem" "DevConfig") and per phone-book entry ("Comm\RasBook\<name>"
// "DevCfg"), that a TAPI line hands out and changes (options 1 and 9 of the device-specific
// command), and that a provisioning document carries as "DeviceSpecificRAW". The dialler reads the
// port speed and the extra AT text from it.
//
// Layout, little-endian, kSize bytes:
//
//   offset  size  field
//        0     4  total size of the blob in bytes (kSize)
//        4     2  layout version (1)
//        6     6  reserved, zero
//       12     4  port speed in bits per second
//       16     1  data bits (8)
//       17     1  parity (0 none, 1 odd, 2 even, 3 mark, 4 space)
//       18     1  stop bits (0 one, 1 one and a half, 2 two)
//       19     1  reserved, zero
//       20     2  length of the extra AT text in bytes (at most kExtraCapacity)
//       22     2  reserved, zero
//       24   128  extra AT text (ASCII, lines separated by a line feed, zero padded)
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qiv_platform::devcfg {

inline constexpr std::size_t kSize = 152;
inline constexpr std::size_t kSpeedOffset = 12;
inline constexpr std::size_t kDataBitsOffset = 16;
inline constexpr std::size_t kParityOffset = 17;
inline constexpr std::size_t kStopBitsOffset = 18;
inline constexpr std::size_t kExtraLengthOffset = 20;
inline constexpr std::size_t kExtraOffset = 24;
inline constexpr std::size_t kExtraCapacity = 128;
inline constexpr std::uint16_t kVersion = 1;
/// The speed a configuration without one (too short to hold it) stands for.
inline constexpr std::uint32_t kDefaultSpeed = 115200;

/// What a configuration says.
struct Settings {
    std::uint32_t speed = kDefaultSpeed;
    std::uint8_t dataBits = 8;
    std::uint8_t parity = 0;
    std::uint8_t stopBits = 0;
    /// The extra AT text (empty: none).
    std::string extra;
};

/// A configuration of our layout with the speed given, 8N1 and no extra text.
std::vector<std::uint8_t> Default(std::uint32_t speed = kDefaultSpeed);
/// Reads a configuration of any length. A blob shorter than 16 bytes has no speed (kDefaultSpeed);
/// the framing bytes count when present and valid (8N1 otherwise); the extra text counts when its
/// length fits both the capacity and the blob and it is printable ASCII or line ends (else none).
Settings Read(const std::uint8_t* data, std::size_t size);
inline Settings Read(const std::vector<std::uint8_t>& blob) { return Read(blob.data(), blob.size()); }
/// Writes the speed at offset 12; false (blob unchanged) when it is shorter than 16 bytes.
bool SetSpeed(std::vector<std::uint8_t>& blob, std::uint32_t speed);
/// Writes the extra AT text; false (blob unchanged) when the blob is shorter than kSize, or the text
/// is longer than kExtraCapacity or holds anything but printable ASCII and line ends.
bool SetExtra(std::vector<std::uint8_t>& blob, std::string_view text);
/// The extra text's lines as the dialler sends them: split at line ends, blank lines left out.
std::vector<std::string> ExtraLines(std::string_view extra);

}  // namespace qiv_platform::devcfg
