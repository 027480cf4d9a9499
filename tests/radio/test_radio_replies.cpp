// Reading the radios' replies: each rule on its own, with the edge cases a garbled or hostile reply
// brings (no number, a sign, a number past the int range, text cut off right after a label).
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "periphery/radio/RadioReplies.h"

namespace radio = periphery::radio;

namespace {

// Feeds literal replies to the parsing functions one rule at a time, with no device, clock or
// fixture. The text parsers must turn unusable input into a fixed result, such as 0, -1, false or
// a null pointer, while the RPC checks work on five raw bytes in which zero is a legal value.
// Larger rule sets are tables whose rows print their input on failure.
TEST(RadioReplies, SatelVersion) {
    EXPECT_GE(radio::SatelFirmwareVersion("V3.22\r\n"), 3.22);
    EXPECT_LT(radio::SatelFirmwareVersion("V3.21\r\n"), 3.22);
    EXPECT_GE(radio::SatelFirmwareVersion("V 4.1"), 3.22);
    // Skipping the first character leaves ".22", which is 0.22.
    EXPECT_LT(radio::SatelFirmwareVersion("3.22"), 3.22) << "the first character is skipped";
    // Reading stops at the x and yields 0; a parser that took hexadecimal would see 5 and pass the
    // threshold. "inf" below would pass it in the same way.
    EXPECT_LT(radio::SatelFirmwareVersion("V0x5"), 3.22) << "a decimal number only";
    EXPECT_LT(radio::SatelFirmwareVersion("Vinf"), 3.22);
    EXPECT_EQ(radio::SatelFirmwareVersion(""), 0.0);
    EXPECT_EQ(radio::SatelFirmwareVersion(nullptr), 0.0);
}

TEST(RadioReplies, SatelFcsStates) {
    struct Case {
        const char* menu;
        bool ok, correction, check;
    };
    // One character is skipped after a label and the next two must be "on" to count as true. With
    // a colon the two are " o", so the state is false though the reply is well formed. Fewer than
    // two characters left after a label is a failure, and a failed row must report neither state,
    // even where the first was readable.
    const Case cases[] = {
        {"error correction on\r\nerror check on", true, true, true},
        {"error correction off error check on", true, false, true},
        {"error correction: on error check: on", true, false, false},
        {"error check on\r\nerror correction on", false, false, false},  // check searched after correction
        {"error correction on", false, false, false},
        {"error correction", false, false, false},
        {"error correction o", false, false, false},
        {"error correction on error check", false, false, false},
        {"error correction on error check o", false, false, false},
        {"", false, false, false},
    };
    for (const Case& c : cases) {
        bool correction = false, check = false;
        EXPECT_EQ(radio::SatelFcsStates(c.menu, correction, check), c.ok) << c.menu;
        EXPECT_EQ(correction, c.correction) << c.menu;
        EXPECT_EQ(check, c.check) << c.menu;
    }
}

TEST(RadioReplies, SatelCountAndFrequency) {
    // Negative or unreadable counts become 0, so they cannot drive a loop over channels, and a
    // number too large for int stops at INT_MAX.
    const std::pair<const char*, int> counts[] = {
        {"16\r\n", 16}, {"  3", 3}, {"+5", 5}, {"-2", 0}, {"x", 0}, {"", 0}, {"99999999999", INT_MAX}};
    for (auto [reply, count] : counts) EXPECT_EQ(radio::SatelChannelCount(reply), count) << reply;
    double mhz = 0;
    EXPECT_TRUE(radio::SatelFrequency("469.775000\r\n", mhz));
    EXPECT_EQ(mhz, 469.775);
    EXPECT_FALSE(radio::SatelFrequency("ERROR\r\n", mhz));
    EXPECT_FALSE(radio::SatelFrequency("", mhz));
}

TEST(RadioReplies, RpcFrames) {
    EXPECT_EQ(radio::RpcChecksum(0x04), 0xFB);
    EXPECT_EQ(radio::RpcChecksum(0x1E), 0xE1);
    const unsigned char probe[5] = {0x01, 0x04, 0x00, 0xFB, 0};
    const unsigned char wrong[5] = {0x01, 0x04, 0x00, 0xFA, 0};
    // 0x10 + 0x40 = 0x50, whose complement is 0xAF. As a signed char that byte is negative, so the
    // comparison has to be made unsigned.
    const unsigned char high[5] = {0x01, 0x10, 0x40, 0xAF, 0};
    const unsigned char zeros[5] = {0, 0, 0, 0, 0};
    // A single nonzero byte in the last place is enough, so the emptiness test has to look at all
    // five bytes.
    const unsigned char late[5] = {0, 0, 0, 0, 0x01};
    EXPECT_TRUE(radio::RpcReplyChecksumOk(probe));
    EXPECT_FALSE(radio::RpcReplyChecksumOk(wrong));
    EXPECT_TRUE(radio::RpcReplyChecksumOk(high));
    EXPECT_FALSE(radio::RpcReplyNotEmpty(zeros));
    EXPECT_TRUE(radio::RpcReplyNotEmpty(late));
}

TEST(RadioReplies, SpreadValues) {
    // Known texts come before plain numbers: "51000" gives 4, not 51000, and "11 W" gives 0, not
    // 11, since it too contains "1 W". Other text is read as an integer, with -1 when there is
    // none.
    const std::pair<const char*, int> values[] = {
        {"250 mW", 1},      {"1 W", 0}, {"11 W", 0}, {"51000", 4}, {"9600", 0}, {"OFF", 0}, {"Receiver", 1},
        {"Transmitter", 2}, {"7", 7},   {" 12", 12}, {"-12", -12}, {"x", -1},   {"", -1},   {"99999999999", INT_MAX}};
    for (auto [value, number] : values) EXPECT_EQ(radio::SpreadValue(value), number) << value;
    EXPECT_STREQ(radio::SpreadReplyValue("POWER=1 W"), "1 W");
    // The split is at the first equals sign; later ones stay in the value.
    EXPECT_STREQ(radio::SpreadReplyValue("A=B=C"), "B=C");
    EXPECT_EQ(radio::SpreadReplyValue("OK"), nullptr);
}

TEST(RadioReplies, TotalStationRegister) {
    struct Case {
        const char* reply;
        bool ok;
        int value;
    };
    // Leading blanks and line ends are skipped, then hexadecimal digits are read up to the first
    // other character; the closing H is not required. Just the low byte is kept, so "1234H" gives
    // 0x34. Without a digit at the start the reply is refused.
    const Case cases[] = {
        {"0FH\r\n", true, 0x0F},      {"14H", true, 0x14}, {" \r\n0aH", true, 0x0A}, {"1234H", true, 0x34},
        {"FFFFFFFFFFFF", true, 0xFF}, {"H", false, 0},     {"P0", false, 0},         {"", false, 0}};
    for (const Case& c : cases) {
        std::uint8_t value = 0;
        EXPECT_EQ(radio::TotalStationRegister(c.reply, value), c.ok) << c.reply;
        EXPECT_EQ(value, c.value) << c.reply;
    }
}

}  // namespace
