// The file transfer's packet and file-information parsers on their own, with no link, thread or
// clock: arbitrary bytes as a received packet, as an information payload and as an announced name,
// and information payloads built from arbitrary names and sizes and read back. The packet check is
// held against the bench's own CRC-16 and framing, written apart from the library's. The first
// byte picks the part: even: the parsers of received bytes; odd: the round trip.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "periphery/link/CommonFunc.h"
#include "periphery/transfer/TransferProtocol.h"
#include "sim/FileTransferPeer.h"

namespace {

using namespace periphery_transfer;
using CStringW = qiv_text::CQivStringW;

void Require(bool condition) {
    if (!condition) std::abort();
}

const CrcFunction& Crc() {
    static std::unique_ptr<CCommonFunc> link(CreateCommonFunc(eLanguageVesk, nullptr));
    static const CrcFunction crc = [](const void* d, int n) { return link->ComputeCRC(0, d, n); };
    return crc;
}

/// What the bench says of count bytes as a packet of expected bytes.
bool BenchAccepts(const char* data, int count, int expected) {
    if (count != expected || expected < 4 || expected > kPacketSize || data[count - 1] != 0) return false;
    const std::uint16_t crc = sim::TransferCrc16(0, reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(count - 3));
    return static_cast<std::uint8_t>(data[count - 3]) == (crc & 0xFF) && static_cast<std::uint8_t>(data[count - 2]) == (crc >> 8);
}

void Received(const std::uint8_t* data, std::size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const int n = static_cast<int>(std::min<std::size_t>(size, 4096));
    // The length the receiver expects (two bytes, little-endian): every length a packet can have,
    // and some it cannot; the packet follows.
    const int expected = n >= 2 ? (static_cast<unsigned char>(bytes[0]) | static_cast<unsigned char>(bytes[1]) << 8) % 530 : 0;
    const char* packet = n >= 2 ? bytes + 2 : bytes;
    const int count = n >= 2 ? n - 2 : 0;
    const EPacketCheck check = CheckPacket(Crc(), packet, count, expected);
    Require((check == EPacketCheck::Ok) == BenchAccepts(packet, count, expected));

    std::string name;
    int fileSize = -1;
    if (ParseInfoPayload(bytes, n, name, fileSize)) {
        Require(fileSize >= 0);
        Require(name.size() < static_cast<std::size_t>(kPayloadSize));
        Require(name.find(',') == std::string::npos && name.find('\0') == std::string::npos);
    }
    std::string plain;
    if (PlainFileName(std::string(bytes, static_cast<std::size_t>(n)), plain)) {
        Require(!plain.empty() && plain != "." && plain != "..");
        Require(plain.find_first_of("/\\") == std::string::npos);
        for (unsigned char c : plain) Require(c >= 0x20 && c != 0x7F);
    }
}

void RoundTrip(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return;
    // A data packet of the input (1 to 512 bytes) is accepted at its own length and nowhere else,
    // and is the packet the bench builds.
    const std::size_t n = std::min<std::size_t>(size, kPayloadSize);
    char out[kPacketSize];
    const int length = MakePacket(Crc(), reinterpret_cast<const char*>(data), static_cast<int>(n), out);
    Require(length == static_cast<int>(n) + kTrailerSize);
    Require(CheckPacket(Crc(), out, length, length) == EPacketCheck::Ok);
    Require(CheckPacket(Crc(), out, length - 1, length) != EPacketCheck::Ok);
    Require(std::string(out, static_cast<std::size_t>(length)) == sim::MakeTransferPacket(std::string(reinterpret_cast<const char*>(data), n)));

    // An information payload from a name and a size reads back as both.
    std::int32_t fileSize = 0;
    std::memcpy(&fileSize, data, 4);
    const std::string text(reinterpret_cast<const char*>(data + 4), size - 4);
    if (text.find('\0') != std::string::npos) return;
    const CStringW name = CStringW::FromUtf8(text);
    char payload[kPayloadSize];
    if (!BuildInfoPayload(name, fileSize, payload)) return;
    std::string back;
    int backSize = -1;
    Require(ParseInfoPayload(payload, kPayloadSize, back, backSize));
    Require(backSize == fileSize);
    Require(back == name.ToUtf8());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    if (data[0] % 2) RoundTrip(data + 1, size - 1);
    else Received(data + 1, size - 1);
    return 0;
}
