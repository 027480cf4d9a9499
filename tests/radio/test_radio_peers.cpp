// The bench's radios on their own, driven through a raw controller end: each one's wire format
// (what it takes, when, and what it answers), and the knobs every radio shares.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/Bench.h"
#include "sim/RpcRadio.h"
#include "sim/SatelRadio.h"
#include "sim/SpreadSpectrumModem.h"
#include "sim/TotalStationRadio.h"
#include "tests/sim/SimTestUtil.h"

using simtest::Controller;
using ::testing::ElementsAre;

namespace {

// The bench counts time in microseconds, so this is one millisecond.
constexpr std::uint64_t kMs = 1000;

// SLC, SLS and SL+++ commands act on their fifth character, with no line end; those with &, % or !
// wait for CR. Code B is 11, and 469.775 - 11 * 0.025 = 469.5 MHz.
TEST(SatelRadioPeer, CommandsByLengthAndByLineEnd) {
    sim::Bench bench;
    auto& radio = bench.AddDevice<sim::SatelRadio>();
    Controller ctl(bench, radio.Port());
    EXPECT_EQ(ctl.Exchange("SLC0B"), "OK\r\n");
    EXPECT_EQ(radio.Frequency(), 469.5);
    EXPECT_EQ(ctl.Exchange("SLC0G"), "ERROR\r\n") << "no such code";
    EXPECT_EQ(ctl.Exchange("SLS0S"), "OK\r\n");
    EXPECT_EQ(ctl.Exchange("SL&F=433.12500\r"), "OK\r\n");
    EXPECT_EQ(ctl.Exchange("SL&F=480\r"), "ERROR\r\n") << "outside the band";
    EXPECT_EQ(ctl.Exchange("SL&F?\r"), "433.125000\r\n");
    radio.SetReadBackOffset(0.00002);
    EXPECT_EQ(ctl.Exchange("SL&F?\r"), "433.125020\r\n");
    EXPECT_EQ(ctl.Exchange("SL%V?\r"), "V3.22\r\n");
    EXPECT_EQ(ctl.Exchange("SL!C?\r"), "16\r\n");
    EXPECT_EQ(ctl.Exchange("SL!F?15\r"), "469.400000\r\n");
    // With 16 channels counted from 0, index 15 is the last and 16 has no frequency.
    EXPECT_EQ(ctl.Exchange("SL!F?16\r"), "ERROR\r\n");
    EXPECT_EQ(ctl.Exchange("SL+++"), "OK\r\n");
    // A partial command followed by silence is forgotten.
    ctl.Write("SLC");
    bench.Advance(150 * kMs);
    // Had "SLC" been kept, the radio's five characters would now be "SLCSL", which is no channel
    // command.
    EXPECT_EQ(ctl.Exchange("SLC05"), "OK\r\n");
    EXPECT_EQ(radio.Channel(), '5');
}

// SL%P=1 opens the first menu level and key 7 the second, where 1 and 2 toggle the switches. Esc
// goes up one level, so it takes two to leave, and the toggles outlast the menu.
TEST(SatelRadioPeer, MenuKeysToggleTheSwitchesAndEscLeaves) {
    sim::Bench bench;
    auto& radio = bench.AddDevice<sim::SatelRadio>();
    Controller ctl(bench, radio.Port());
    const std::string menu = ctl.Exchange("SL%P=1\r", 500 * kMs);
    EXPECT_NE(menu.find("Error correction OFF"), std::string::npos);
    EXPECT_NE(menu.find("Error check OFF"), std::string::npos);
    EXPECT_EQ(radio.MenuLevel(), 1);
    EXPECT_NE(ctl.Exchange("7\r", 500 * kMs).find("1 Error correction OFF"), std::string::npos);
    EXPECT_NE(ctl.Exchange("1\r", 500 * kMs).find("1 Error correction ON"), std::string::npos);
    EXPECT_NE(ctl.Exchange("2\r", 500 * kMs).find("2 Error check ON"), std::string::npos);
    ctl.Exchange("\x1B\r", 500 * kMs);
    EXPECT_EQ(radio.MenuLevel(), 1);
    ctl.Exchange("\x1B\r", 500 * kMs);
    EXPECT_EQ(radio.MenuLevel(), 0);
    EXPECT_TRUE(radio.ErrorCorrection() && radio.ErrorCheck());
    radio.SetMenuRefusal("error");
    EXPECT_EQ(ctl.Exchange("SL%P=1\r"), "error\r\n");
    EXPECT_EQ(radio.MenuLevel(), 0);
}

TEST(RpcRadioPeer, EscapeNeedsAQuietSecondAndFramesNeedTheirChecksum) {
    sim::Bench bench;
    auto& radio = bench.AddDevice<sim::RpcRadio>();
    Controller ctl(bench, radio.Port());
    // "+++" with a byte after it within the second is data.
    ctl.Write("+++");
    bench.Advance(500 * kMs);
    // This byte comes 500 ms after "+++", inside the second, and spoils the escape for good: the
    // 1500 ms of quiet that follow do not revive it.
    ctl.Write("x");
    bench.Advance(1500 * kMs);
    EXPECT_FALSE(radio.InCommandMode());
    ctl.Write("+++");
    bench.Advance(1001 * kMs);
    EXPECT_TRUE(radio.InCommandMode());
    // A frame is 01, a command, a value where there is one, and a check that brings the sum of the
    // bytes after 01 to FF: 04 + FB, and in the reply 04 + 00 + FB. The lengths are given because
    // a 00 would otherwise end the string.
    EXPECT_EQ(ctl.Exchange(std::string("\x01\x04\xFB", 3)), std::string("\x01\x04\x00\xFB", 4));
    EXPECT_EQ(ctl.Exchange(std::string("\x01\x04\xFA", 3)), "") << "a wrong checksum is silence";
    EXPECT_EQ(ctl.Exchange(std::string("\x02\x04\xFB", 3)), "") << "no start byte";
    EXPECT_EQ(ctl.Exchange(std::string("\x01\x03\x40\xBC", 4)), std::string("\x01\x03\x01\xFB", 4)) << "channel 64";
    EXPECT_EQ(ctl.Exchange(std::string("\x01\x29\x03\xD3", 4)), std::string("\x01\x29\x00\xD6", 4));
    EXPECT_EQ(ctl.Exchange(std::string("\x01\x29\x04\xD2", 4)), std::string("\x01\x29\x01\xD5", 4));
    // Without a value 0x10 is read and gives 0x40; with one it is written and the new value comes
    // back.
    EXPECT_EQ(ctl.Exchange(std::string("\x01\x10\xEF", 3)), std::string("\x01\x10\x40\xAF", 4));
    EXPECT_EQ(ctl.Exchange(std::string("\x01\x10\x00\xEF", 4)), std::string("\x01\x10\x00\xEF", 4));
    EXPECT_EQ(ctl.Exchange(std::string("\x01\x55\xAA", 3)), "") << "no such parameter";
    radio.SetFrameKnobs({.wrongChecksum = true});
    EXPECT_EQ(ctl.Exchange(std::string("\x01\x04\xFB", 3)), std::string("\x01\x04\x00\xFA", 4));
    // New knobs replace the earlier ones: the reply below has a good check again, 03 + 02 + FA =
    // FF.
    radio.SetFrameKnobs({.channelNotSet = true});
    EXPECT_EQ(ctl.Exchange(std::string("\x01\x03\x05\xF7", 4)), std::string("\x01\x03\x02\xFA", 4));
    // The store answers once it is done, within 5 s; 0x1D goes back to data mode silently.
    ctl.Write(std::string("\x01\x1E\xE1", 3));
    // Silence for 2.9 s and an answer in the next 0.2 s place the end of the store at about 3 s.
    EXPECT_EQ(ctl.ReadFor(2900 * kMs), "");
    EXPECT_EQ(ctl.ReadFor(200 * kMs), std::string("\x01\x1E\x00\xE1", 4));
    EXPECT_EQ(radio.Stores(), 1);
    // The 0 is the value written above, not the 0x40 that 0x10 began with.
    EXPECT_EQ(radio.StoredParameter(0x10), 0);
    EXPECT_EQ(ctl.Exchange(std::string("\x01\x1D\x00\xE2", 4)), "");
    EXPECT_FALSE(radio.InCommandMode());
}

TEST(SpreadSpectrumModemPeer, EscapeLinesZerosAndHandshaking) {
    sim::Bench bench;
    auto& host = bench.AddScriptedPeer("receiver-port");
    auto& modem = bench.AddDevice<sim::SpreadSpectrumModem>();
    Controller ctl(bench, modem.Port());
    bench.Advance(1100 * kMs);
    EXPECT_EQ(ctl.Exchange("+++", 1100 * kMs), "OK\r\n");
    EXPECT_EQ(ctl.Exchange(std::string("ATS101?\r\n\0", 10)), "POWER=1 W\r\n");
    // Zero bytes around a line are ignored, and the list at the end holds the bare commands. The
    // explicit lengths, 10 and 16, keep them in the string.
    EXPECT_EQ(ctl.Exchange(std::string("\0\0ATS103=2\r\n\0\0\0\0", 16)), "OK\r\n");
    EXPECT_EQ(ctl.Exchange("ATS103?\r\n"), "MODE=Transmitter\r\n");
    EXPECT_EQ(ctl.Exchange("ATS103=3\r\n"), "Error in Argument\r\n");
    EXPECT_EQ(ctl.Exchange("ATS999?\r\n"), "Error in Command\r\n");
    EXPECT_EQ(ctl.Exchange("ATI\r\n"), "SS24 INTERNAL SPREAD SPECTRUM MODEM V2.10\r\n");
    // Only while the host port has RTS/CTS on, when the modem needs it.
    modem.RequireRtsCts(&host);
    // The modem does not answer while the host port lacks RTS/CTS, but it still notes the command,
    // hence AT twice in the list below.
    EXPECT_EQ(ctl.Exchange("AT\r\n"), "");
    qiv_platform::LineConfig flow = host.Config();
    flow.rtsCtsFlow = true;
    host.SetConfig(flow);
    EXPECT_EQ(ctl.Exchange("AT\r\n"), "OK\r\n");
    EXPECT_EQ(ctl.Exchange("ATO\r\n"), "OK\r\n");
    EXPECT_FALSE(modem.InCommandMode());
    // This ATI is data, so the list does not hold it a second time.
    EXPECT_EQ(ctl.Exchange("ATI\r\n"), "") << "data in operation mode";
    EXPECT_THAT(modem.Commands(),
                ElementsAre("+++", "ATS101?", "ATS103=2", "ATS103?", "ATS103=3", "ATS999?", "ATI", "AT", "AT", "ATO"));
}

TEST(TotalStationRadioPeer, Registers) {
    sim::Bench bench;
    auto& radio = bench.AddDevice<sim::TotalStationRadio>();
    Controller ctl(bench, radio.Port());
    // Values are two hex digits and H. REG02 takes 14H, which is 20, and refuses 21; REG06 takes
    // 0AH, which is 10, and refuses 11. The reads below show that a refused write leaves the
    // register as it was.
    EXPECT_EQ(ctl.Exchange("@REG02:14H\r\n"), "P0\r\n");
    EXPECT_EQ(ctl.Exchange("@REG02:15H\r\n"), "P1\r\n") << "channel 21";
    EXPECT_EQ(ctl.Exchange("@REG06:0AH\r\n"), "P0\r\n");
    EXPECT_EQ(ctl.Exchange("@REG06:0BH\r\n"), "P1\r\n");
    EXPECT_EQ(ctl.Exchange("@REG02\r\n"), "14H\r\n");
    EXPECT_EQ(ctl.Exchange("@REG06\r\n"), "0AH\r\n");
    EXPECT_EQ(ctl.Exchange("@RST\r\n"), "P0\r\n");
    EXPECT_EQ(ctl.Exchange("@REG2\r\n"), "P1\r\n");
    EXPECT_EQ(radio.Resets(), 1);
}

TEST(RadioKnobs, ShapeEveryReply) {
    struct Case {
        const char* name;
        sim::RadioPeer::Knobs knobs;
        std::string reply;  // to "@REG02" with channel 10: "0AH\r\n"; "*" for noise
    };
    // The plain reply is five bytes: 0, A, H, CR, LF. Dropping every second one leaves 0, H and
    // LF. Noise keeps the count of five but sets the top bit of each byte.
    const Case cases[] = {
        {"plain", {}, "0AH\r\n"},
        {"silent", {.silent = true}, ""},
        {"truncated", {.truncateAfter = 3}, "0AH"},
        {"dropped", {.dropEvery = 2}, "0H\n"},
        {"garbage", {.garbage = true}, "*"},
    };
    for (const Case& c : cases) {
        sim::Bench bench;
        auto& radio = bench.AddDevice<sim::TotalStationRadio>();
        radio.SetKnobs(c.knobs);
        radio.SetRegisters(10, 0);
        Controller ctl(bench, radio.Port());
        const std::string got = ctl.Exchange("@REG02\r\n");
        if (c.reply == "*") {
            ASSERT_EQ(got.size(), 5u) << c.name;
            for (char ch : got) EXPECT_NE(static_cast<unsigned char>(ch) & 0x80, 0) << c.name;
        } else {
            EXPECT_EQ(got, c.reply) << c.name;
        }
        // SentText gives what left the radio after the knobs had worked on it.
        EXPECT_EQ(radio.SentText(), got) << c.name;
    }
    // Late and in pieces: the first byte 250 ms after the line end, three bytes, 90 ms, the rest.
    sim::Bench bench;
    auto& radio = bench.AddDevice<sim::TotalStationRadio>();
    radio.SetKnobs({.replyDelayMs = 250, .fragmentBytes = 3, .fragmentGapMs = 90});
    Controller ctl(bench, radio.Port());
    ctl.Write("@RST\r\n");
    // The reads end at 249, 251, 331 and 351 ms. The first three bytes are due at 250 ms and the
    // LF 90 ms later, at about 340.
    EXPECT_EQ(ctl.ReadFor(249 * kMs), "");
    EXPECT_EQ(ctl.ReadFor(2 * kMs), "P0\r");
    EXPECT_EQ(ctl.ReadFor(80 * kMs), "");
    EXPECT_EQ(ctl.ReadFor(20 * kMs), "\n");
}

}  // namespace
