// The bench peers of the script-driven setups, driven straight through a bench line: the
// channel-list radio, the QD4 bridge and the VT3 handle (replies, errors, pieces, frames).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/ChannelRadio.h"
#include "sim/Qd4Radio.h"
#include "sim/Vt3Handle.h"
#include "tests/sim/SimTestUtil.h"

using ::testing::ElementsAre;
using simtest::Controller;

namespace {

// Each test gets a fresh bench, so a device's channel, options and received lines start from their
// defaults, and the tests can run in any order.
class Peers : public ::testing::Test {
protected:
    sim::Bench bench;
};

// CR alone ends a command just as CR LF does. A refused command still counts as a received line
// but changes nothing: after "CH 9602" and "PWR x" the radio keeps channel 401 and power 3.
TEST_F(Peers, TheChannelRadioSetsItsChannelAndPowerAndListsItsChannels) {
    auto& radio = bench.AddDevice<sim::ChannelRadio>();
    Controller c(bench, radio.Port());
    EXPECT_EQ(c.Exchange("CH 401\r\n"), "OK\r\n");
    EXPECT_EQ(c.Exchange("PWR 3\r"), "OK\r\n");
    EXPECT_EQ(c.Exchange("CH 9602\r"), "ERROR\r\n");
    EXPECT_EQ(c.Exchange("PWR x\r"), "ERROR\r\n");
    EXPECT_EQ(c.Exchange("WHAT\r"), "ERROR\r\n");
    EXPECT_EQ(radio.Channel(), 401);
    EXPECT_EQ(radio.Power(), 3);
    const std::string list = c.Exchange("CHLIST\r", 500000);
    EXPECT_GT(list.size(), 259u);  // longer than one read of the script engine
    EXPECT_EQ(list.substr(0, 16), "1,410.00000 MHz\n");
    EXPECT_EQ(list.substr(list.size() - 5), "@END\n");
    EXPECT_THAT(radio.ReceivedLines(), ElementsAre("CH 401", "PWR 3", "CH 9602", "PWR x", "WHAT", "CHLIST"));
}

// Times passed to the controller are in microseconds, the radio's own options in milliseconds. The
// reply is due at 1000 ms, so the 900 ms exchange sees nothing. The next 150 ms reach 1050 ms and
// catch "OK", and the last 150 ms catch the line end, due at 1100 ms.
TEST_F(Peers, TheChannelRadioCanBeSlowAndAnswerInPieces) {
    sim::ChannelRadioOptions o;
    o.replyDelayMs = 1000;
    o.fragmentBytes = 2;
    o.fragmentGapMs = 100;
    auto& radio = bench.AddDevice<sim::ChannelRadio>(o);
    Controller c(bench, radio.Port());
    EXPECT_EQ(c.Exchange("CH 2\r", 900000), "");
    EXPECT_EQ(c.ReadFor(150000), "OK");
    EXPECT_EQ(c.ReadFor(150000), "\r\n");
}

// The three hex digits after RE or ER count the characters from "%qd4%" up to, but not including,
// the line end: "%qd4%869.5" is 10, so 00A, and "%qd4%invalid value" is 18, so 012.
TEST_F(Peers, TheQd4BridgeAnswersInTheReceiversReplyGrammar) {
    auto& qd4 = bench.AddDevice<sim::Qd4Radio>();
    Controller c(bench, qd4.Port());
    EXPECT_EQ(c.Exchange("%qd4%print,/par/rf/freq\r\n"), "RE00A%qd4%869.5\r\n");
    EXPECT_EQ(c.Exchange("%qd4%print,/par/rf/level\r\n"), "RE008%qd4%100\r\n");
    EXPECT_EQ(c.Exchange("%qd4%print,/par/version\r\n"), "RE02E%qd4%QD4 radio bridge, Firmware Version: 2.1.0\r\n");
    EXPECT_EQ(c.Exchange("%qd4%set,/par/rf/freq,433.92\r\n"), "RE005%qd4%\r\n");
    EXPECT_EQ(c.Exchange("%qd4%set,/par/rf/freq,4x3\r\n"), "ER012%qd4%invalid value\r\n");
    EXPECT_EQ(c.Exchange("%qd4%set,/par/net/key,secret-1\r\n"), "RE005%qd4%\r\n");
    EXPECT_EQ(c.Exchange("%qd4%set,/par/net/key,\r\n"), "ER012%qd4%invalid value\r\n");
    EXPECT_EQ(c.Exchange("%qd4%print,/par/nothing\r\n"), "ER016%qd4%unknown parameter\r\n");
    EXPECT_EQ(c.Exchange("%qd4%reboot\r\n"), "ER014%qd4%unknown command\r\n");
    EXPECT_EQ(c.Exchange("AT\r\n"), "");  // not for the bridge
    // The refused "4x3" and the empty key left the earlier accepted values in place.
    EXPECT_EQ(qd4.GetOptions().frequency, "433.92");
    EXPECT_EQ(qd4.GetOptions().key, "secret-1");
}

TEST_F(Peers, TheVt3HandleSendsAFrameEveryPeriodUntilStopped) {
    sim::Vt3HandleOptions o;
    o.periodMs = 50;
    auto& handle = bench.AddDevice<sim::Vt3Handle>(o);
    Controller c(bench, handle.Port());
    // Frames fall due at 50 and 100 ms, so 120 ms hold two; the third would come at 150 ms.
    EXPECT_EQ(c.ReadFor(120000), sim::Vt3Handle::Frame(1, "KEY,0") + sim::Vt3Handle::Frame(2, "KEY,0"));
    EXPECT_EQ(sim::Vt3Handle::Frame(1, "KEY,0"), "$VT3,1,KEY,0*4B\r\n");  // 0x4B: the XOR of "VT3,1,KEY,0"
    handle.SetSending(false);
    // At a 50 ms period these 200 ms would have held four more frames.
    EXPECT_EQ(c.ReadFor(200000), "");
    EXPECT_EQ(handle.FramesSent(), 2u);
    c.Write("hello\r");
    c.ReadFor(10000);
    EXPECT_THAT(handle.ReceivedLines(), ElementsAre("hello"));
}

}  // namespace
