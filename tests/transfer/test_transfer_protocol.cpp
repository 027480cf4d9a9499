// The transfer's wire format: packets, their check, the file information and the names taken from
// it, against the bench peer's own implementation where both build the same bytes.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

#include "periphery/link/CommonFunc.h"
#include "periphery/transfer/TransferProtocol.h"
#include "sim/FileTransferPeer.h"
#include "tests/transfer/TransferTestSupport.h"

using namespace periphery_transfer;
using CStringW = qiv_text::CQivStringW;

namespace {

// Checks the packet functions, the information payload and the file name reduction on plain
// memory, with no port and no worker thread. The fixture hands the link's own CRC to both
// MakePacket and CheckPacket, so a packet built by one helper goes straight into the other.
// Comparing with the bench's separate implementation catches a mistake that builder and checker
// would share. The parser and the name reduction run on tables of accepted and refused input,
// where a refusal must also leave the caller's name untouched.
class TransferWire : public ::testing::Test {
protected:
    std::unique_ptr<CCommonFunc> m_link{CreateCommonFunc(eLanguageVesk, nullptr)};
    // Each call starts the CRC from 0, so packets do not depend on each other. The lambda reads
    // m_link through this, which is why the link is declared first and must live as long as the
    // function is used.
    CrcFunction m_crc = [this](const void* d, int n) { return m_link->ComputeCRC(0, d, n); };

    std::string Packet(const std::string& payload) {
        // The 3 extra bytes hold the CRC's low byte, its high byte and the closing zero: "AB"
        // becomes 5 bytes. MakePacket refuses an empty payload, so callers pass 1 to 512 bytes.
        std::string out(payload.size() + 3, '\0');
        EXPECT_EQ(MakePacket(m_crc, payload.data(), static_cast<int>(payload.size()), out.data()),
                  static_cast<int>(payload.size()) + 3);
        return out;
    }
    EPacketCheck Check(const std::string& bytes, int expected) {
        return CheckPacket(m_crc, bytes.data(), static_cast<int>(bytes.size()), expected);
    }
};

TEST_F(TransferWire, LinkCrcAndBenchCrcAgree) {
    const std::string check = "123456789";
    // Holding both implementations to one fixed value ties them to a certain CRC; comparing them
    // with each other alone would miss the same mistake in both.
    EXPECT_EQ(m_link->ComputeCRC(0, check.data(), 9), 0x31C3);
    EXPECT_EQ(sim::TransferCrc16(0, reinterpret_cast<const std::uint8_t*>(check.data()), 9), 0x31C3);
    // The shortest payloads, an odd length and the full 512 bytes; the length doubles as the seed,
    // so a failure can be repeated.
    for (std::size_t n : {1u, 2u, 511u, 512u}) {
        const std::string data = transfer_test::RandomBytes(n, static_cast<std::uint32_t>(n));
        EXPECT_EQ(m_link->ComputeCRC(0, data.data(), static_cast<int>(n)),
                  sim::TransferCrc16(0, reinterpret_cast<const std::uint8_t*>(data.data()), n))
            << n;
        // Both build the same packet, byte for byte.
        EXPECT_EQ(Packet(data), sim::MakeTransferPacket(data)) << n;
    }
}

TEST_F(TransferWire, PacketLayoutIsPayloadCrcLowHighZero) {
    const std::string p = Packet("AB");
    const unsigned short crc = m_link->ComputeCRC(0, "AB", 2);
    ASSERT_EQ(p.size(), 5u);
    EXPECT_EQ(static_cast<unsigned char>(p[2]), crc & 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(p[3]), crc >> 8);
    EXPECT_EQ(p[4], '\0');
    char out[kPacketSize];
    // A return of 0 means that no packet was built: 0 bytes is too little and 513 is one more than
    // a packet carries.
    EXPECT_EQ(MakePacket(m_crc, "x", 0, out), 0);
    EXPECT_EQ(MakePacket(m_crc, std::string(513, 'x').data(), 513, out), 0);
}

TEST_F(TransferWire, CheckAcceptsOnlyTheExactPacket) {
    const std::string good = Packet(transfer_test::RandomBytes(512, 7));
    EXPECT_EQ(Check(good, 515), EPacketCheck::Ok);
    EXPECT_EQ(Check(good.substr(0, 514), 515), EPacketCheck::WrongLength);
    EXPECT_EQ(Check(good + '\0', 515), EPacketCheck::WrongLength);
    // The length is judged against what the caller expects, before the content: intact bytes still
    // fail when a packet of 5 was due. A lone control byte such as kExit likewise comes back as a
    // wrong length, not as a CRC error.
    EXPECT_EQ(Check(good, 5), EPacketCheck::WrongLength);
    EXPECT_EQ(Check(std::string(1, kExit), 515), EPacketCheck::WrongLength);
    EXPECT_EQ(Check(std::string(), 4), EPacketCheck::WrongLength);
    std::string last = good;
    // The CRC still matches here, so the terminator alone has to cause the refusal.
    last.back() = 1;
    EXPECT_EQ(Check(last, 515), EPacketCheck::BadTerminator);
    // Any single changed byte before the terminator is caught.
    for (std::size_t i = 0; i + 1 < good.size(); ++i) {
        std::string bad = good;
        // XOR with 0x10 flips one bit, so the byte differs whatever its value was. The loop covers
        // indexes 0 to 513, the payload and both CRC bytes.
        bad[i] = static_cast<char>(bad[i] ^ 0x10);
        ASSERT_EQ(Check(bad, 515), EPacketCheck::BadCrc) << i;
    }
}

TEST_F(TransferWire, InformationPayloadIsNameSizeTextPadded) {
    // Left uninitialised on purpose of the check: the zeros found behind the text must have been
    // written by BuildInfoPayload.
    char payload[kPayloadSize];
    ASSERT_TRUE(BuildInfoPayload(CStringW("data.txt"), 1234, payload));
    const std::string text = "data.txt, 1234, ";
    EXPECT_EQ(std::string(payload, text.size()), text);
    EXPECT_EQ(std::string(payload + text.size(), kPayloadSize - text.size()), std::string(kPayloadSize - text.size(), '\0'));
    EXPECT_EQ(std::string(payload, kPayloadSize), sim::MakeTransferInfo("data.txt", 1234));
    // The name goes as UTF-8.
    ASSERT_TRUE(BuildInfoPayload(CStringW::FromUtf8("M\xC3\xBCller.txt"), 0, payload));
    EXPECT_EQ(std::string(payload), "M\xC3\xBCller.txt, 0, ");
}

TEST_F(TransferWire, InformationThatCannotBeAnnouncedIsRefused) {
    char payload[kPayloadSize];
    std::memset(payload, 'q', sizeof payload);
    // The text ", 1, " takes 5 bytes, so 507 letters fill the 512 bytes exactly and leave no zero
    // at the end. One more letter, the first case below, no longer fits.
    const std::string fits(512 - std::string(", 1, ").size(), 'n');
    EXPECT_TRUE(BuildInfoPayload(CStringW(fits.c_str()), 1, payload));
    struct Case {
        std::string name;
        long long size;
    } cases[] = {
        {fits + "n", 1}, {"", 1}, {"a,b.txt", 1}, {"x", -1}, {"x", static_cast<long long>(INT_MAX) + 1},
    };
    for (const Case& c : cases) {
        // The accepted build above has overwritten the marker, so it is set again; a refusal must
        // not start writing into the buffer.
        std::memset(payload, 'q', sizeof payload);
        EXPECT_FALSE(BuildInfoPayload(CStringW(c.name.c_str()), c.size, payload)) << c.name << " " << c.size;
        EXPECT_EQ(payload[0], 'q');
    }
}

// For a refused payload the name and size fields are not compared, so the table leaves them empty
// and 0.
struct ParseCase {
    std::string payload;
    bool ok;
    std::string name;
    int size;
};

class InfoParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(InfoParse, ReadsNameAndSizeOrRefuses) {
    const ParseCase& c = GetParam();
    std::string padded = c.payload;
    // Zero padding gives the parser the full block a real packet carries, so the text ends at a
    // zero and not at the end of the buffer.
    padded.resize(kPayloadSize, '\0');
    std::string name = "unchanged";
    int size = -7;
    EXPECT_EQ(ParseInfoPayload(padded.data(), kPayloadSize, name, size), c.ok);
    if (c.ok) {
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(size, c.size);
    } else {
        EXPECT_EQ(name, "unchanged");
    }
}

// The limits sit on both sides of INT_MAX: 2147483647 is a size, 2147483648 is refused instead of
// wrapping. The case with a zero inside gives its length of 7, as the literal would otherwise end
// after "a". The last case shows that blanks and tabs before the size are skipped and that the
// closing comma may be missing.
INSTANTIATE_TEST_SUITE_P(
    Payloads, InfoParse,
    ::testing::Values(ParseCase{"data.txt, 1234, ", true, "data.txt", 1234}, ParseCase{"d,0, ", true, "d", 0},
                      ParseCase{"big, 2147483647, ", true, "big", INT_MAX},
                      // a comma in the name: cut at the first comma, and only a decimal size is a size
                      ParseCase{"a,10, 10, ", true, "a", 10}, ParseCase{"a,b.txt, 10, ", false, "", 0},
                      ParseCase{"no comma here", false, "", 0}, ParseCase{"x, , ", false, "", 0},
                      ParseCase{"x, -5, ", false, "", 0}, ParseCase{"x, +5, ", false, "", 0},
                      ParseCase{"x, 12abc, ", false, "", 0}, ParseCase{"x, 2147483648, ", false, "", 0},
                      ParseCase{"x, 99999999999999999999, ", false, "", 0}, ParseCase{"", false, "", 0},
                      ParseCase{std::string("a\0, 5, ", 7), false, "", 0}, ParseCase{"x,\t 7", true, "x", 7}));

TEST(InfoParseLimits, ReadsAtMost512Bytes) {
    // 600 bytes without a zero: the comma and size beyond byte 512 are not part of the payload.
    std::string text(600, 'n');
    // The comma lands at index 520, past the 512 bytes that count, so the parser must see a name
    // without an end.
    text.replace(520, 6, ", 5, ");
    std::string name;
    int size = 0;
    EXPECT_FALSE(ParseInfoPayload(text.data(), static_cast<int>(text.size()), name, size));
    EXPECT_FALSE(ParseInfoPayload(nullptr, 10, name, size));
    EXPECT_FALSE(ParseInfoPayload(text.data(), 0, name, size));
}

TEST(PlainName, KeepsOnlyAPlainFileName) {
    struct Case {
        std::string announced;
        const char* plain;  // null: refused
    } cases[] = {
        {"data.txt", "data.txt"},  {"../x", "x"},   {"/etc/x", "x"},  {"a/b", "b"},        {"a\\b", "b"},
        {"C:\\dir\\f.bin", "f.bin"}, {"..", nullptr}, {".", nullptr},   {"", nullptr},      {"dir/", nullptr},
        {"../..", nullptr},        {"x/..", nullptr}, {"a\nb", nullptr}, {"bell\x07", nullptr}, {".hidden", ".hidden"},
        {"with space, and more", "with space, and more"},
    };
    // Both slash and backslash separate folders, and the part after the last one counts:
    // "C:\\dir\\f.bin" gives "f.bin". An empty part, "." and ".." are refused, as are control
    // characters; a leading dot, spaces and commas stay.
    for (const Case& c : cases) {
        std::string plain = "unchanged";
        EXPECT_EQ(PlainFileName(c.announced, plain), c.plain != nullptr) << c.announced;
        EXPECT_EQ(plain, c.plain ? c.plain : "unchanged") << c.announced;
    }
}

}  // namespace
