// The wire format of the file transfer between the controller and an external device, and the
// messages by which the transfer worker reports to its status thread.
//
// Control bytes travel alone: SOH asks for (and echoes) the connection, ACK accepts a packet, NAK
// refuses it, ETX ends the file, CAN cancels the transfer. A packet of L bytes is a payload of
// L - 3 bytes, the payload's CRC-16 (low byte, high byte) and a zero byte. The first packet is the
// file information: 512 bytes of text "NAME, SIZE, " padded with zeros. Data packets carry 1 to 512
// file bytes; every one but the last carries 512. Each packet waits for ACK before the next goes.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "qivutils/QivString.h"

namespace periphery_transfer {

// Control bytes.
inline constexpr char kBegin = 0x01;   // SOH, "BEGIN"
inline constexpr char kExit = 0x03;    // ETX, "EXIT"
inline constexpr char kAck = 0x06;     // ACK
inline constexpr char kNak = 0x15;     // NAK
inline constexpr char kCancel = 0x18;  // CAN

inline constexpr int kPayloadSize = 512;   // largest payload
inline constexpr int kTrailerSize = 3;     // CRC low, CRC high, 0x00
inline constexpr int kPacketSize = kPayloadSize + kTrailerSize;  // 515, the largest packet
inline constexpr int kInfoPacketSize = kPacketSize;              // the information packet is always full
/// Progress steps of a file: its size divided by this.
inline constexpr int kProgressDivisor = 515;

// Thread messages of the transfer.
inline constexpr std::uint32_t UM_INIT_PROGRESS = 3525;         // status thread: wParam progress code, lParam value
inline constexpr std::uint32_t UM_START_TRANSFER = 3527;        // worker: run the transfer
inline constexpr std::uint32_t UM_SET_STATUS_PARAM = 3528;      // status thread: wParam text code, lParam CStringW*
inline constexpr std::uint32_t UM_CREATE_STATUS_DIALOG = 3530;  // status thread: create the dialog

/// Text codes of UM_SET_STATUS_PARAM.
enum EStatusParam : int {
    eStatusFileName = 0,
    eStatusFileSize = 1,
    eStatusState = 2,
    eStatusCaption = 3,
};
/// Progress codes of UM_INIT_PROGRESS.
enum EProgressParam : int {
    eProgressPosition = 5,  // steps done
    eProgressSteps = 6,     // number of steps
};

/// CRC-16 of length bytes from seed 0, as the link object computes it.
using CrcFunction = std::function<unsigned short(const void* data, int length)>;

/// Writes the 512-byte information payload "NAME, SIZE, " (the name in UTF-8), zero padded. False,
/// with the payload untouched, when the text does not fit 512 bytes, when the size is negative or
/// above the largest int, or when the name is empty or holds a comma (a receiver cuts the name at
/// the first comma, so such a name cannot be announced).
bool BuildInfoPayload(const qiv_text::CQivStringW& name, long long size, char payload[kPayloadSize]);

/// Makes a packet of the n payload bytes (1 to 512) into out (n + 3 bytes). Returns n + 3, or 0
/// for a length out of range.
int MakePacket(const CrcFunction& crc, const char* payload, int n, char* out);

/// Outcome of checking a received packet.
enum class EPacketCheck {
    Ok,
    WrongLength,    // not exactly the expected number of bytes
    BadTerminator,  // the last byte is not 0x00
    BadCrc,         // the CRC does not match the payload
};
/// Checks count received bytes against a packet of expected bytes (4 to 515).
EPacketCheck CheckPacket(const CrcFunction& crc, const char* data, int count, int expected);

/// Reads the information payload (at most 512 bytes of it, up to its first zero byte): the name is
/// the text before the first ',', the size the decimal number after it (leading blanks skipped,
/// followed by ',', a blank or the end). False when there is no ',', no decimal size, or a size
/// above the largest int.
bool ParseInfoPayload(const char* payload, int n, std::string& nameUtf8, int& size);

/// Reduces an announced name to a plain file name: the part after the last '/' or '\'. False when
/// nothing usable remains: an empty name, ".", "..", or a name with control characters.
bool PlainFileName(const std::string& announcedUtf8, std::string& plainUtf8);

}  // namespace periphery_transfer
