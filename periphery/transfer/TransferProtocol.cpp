/*
 * Frames payloads into packets and checks them, and turns a file's name and size into the
 * announcement text and back. Nothing here does I/O or keeps state; buffers and the CRC function
 * come from the caller. CheckPacket verifies the framing MakePacket adds, ParseInfoPayload reads
 * what BuildInfoPayload writes, and PlainFileName strips the folders that ParseInfoPayload leaves
 * in the name.
 */
#include "periphery/transfer/TransferProtocol.h"

#include <climits>
#include <cstring>

namespace periphery_transfer {

bool BuildInfoPayload(const qiv_text::CQivStringW& name, long long size, char payload[kPayloadSize]) {
    if (name.IsEmpty() || name.Find(static_cast<unsigned short>(',')) >= 0) return false;
    if (size < 0 || size > INT_MAX) return false;
    qiv_text::CQivStringA text;
    text.Format("%S, %d, ", name.GetString(), static_cast<int>(size));
    // Exactly 512 bytes is allowed, leaving no zero behind the text; ParseInfoPayload then stops
    // at the payload's end.
    if (text.GetLength() > kPayloadSize) return false;
    std::memset(payload, 0, kPayloadSize);
    std::memcpy(payload, text.GetString(), static_cast<std::size_t>(text.GetLength()));
    return true;
}

int MakePacket(const CrcFunction& crc, const char* payload, int n, char* out) {
    if (n < 1 || n > kPayloadSize || !payload || !out) return 0;
    std::memcpy(out, payload, static_cast<std::size_t>(n));
    const unsigned short c = crc(payload, n);
    out[n] = static_cast<char>(c & 0xFF);
    out[n + 1] = static_cast<char>((c >> 8) & 0xFF);
    out[n + 2] = 0;
    return n + kTrailerSize;
}

EPacketCheck CheckPacket(const CrcFunction& crc, const char* data, int count, int expected) {
    if (expected < kTrailerSize + 1 || expected > kPacketSize || count != expected || !data)
        return EPacketCheck::WrongLength;
    if (data[count - 1] != 0) return EPacketCheck::BadTerminator;
    const int n = count - kTrailerSize;
    const unsigned short c = crc(data, n);
    // Going through unsigned char matters where char is signed: a CRC byte such as 0x9A would
    // otherwise sign-extend and never match.
    const unsigned lo = static_cast<unsigned char>(data[n]);
    const unsigned hi = static_cast<unsigned char>(data[n + 1]);
    if ((c & 0xFF) != lo || ((c >> 8) & 0xFF) != hi) return EPacketCheck::BadCrc;
    return EPacketCheck::Ok;
}

bool ParseInfoPayload(const char* payload, int n, std::string& nameUtf8, int& size) {
    if (!payload || n <= 0) return false;
    if (n > kPayloadSize) n = kPayloadSize;
    int end = 0;
    while (end < n && payload[end] != 0) ++end;
    int comma = 0;
    while (comma < end && payload[comma] != ',') ++comma;
    if (comma >= end) return false;
    int i = comma + 1;
    while (i < end && (payload[i] == ' ' || payload[i] == '\t')) ++i;
    if (i >= end || payload[i] < '0' || payload[i] > '9') return false;
    long long value = 0;
    while (i < end && payload[i] >= '0' && payload[i] <= '9') {
        value = value * 10 + (payload[i] - '0');
        // Testing after each digit keeps value far from overflowing long long, however many digits
        // arrive. "a.txt, 1200, " gives 1, 12, 120, 1200 and stops at the comma.
        if (value > INT_MAX) return false;
        ++i;
    }
    if (i < end && payload[i] != ',' && payload[i] != ' ' && payload[i] != '\t') return false;
    nameUtf8.assign(payload, static_cast<std::size_t>(comma));
    size = static_cast<int>(value);
    return true;
}

bool PlainFileName(const std::string& announcedUtf8, std::string& plainUtf8) {
    std::size_t cut = announcedUtf8.find_last_of("/\\");
    std::string plain = cut == std::string::npos ? announcedUtf8 : announcedUtf8.substr(cut + 1);
    if (plain.empty() || plain == "." || plain == "..") return false;
    // Unsigned bytes let UTF-8 sequences (0x80 and up) pass the control-character test.
    for (unsigned char c : plain)
        if (c < 0x20 || c == 0x7F) return false;
    plainUtf8 = plain;
    return true;
}

}  // namespace periphery_transfer
