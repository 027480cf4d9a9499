// Pass-through between receiver ports, both languages: where the escape text leaves a port, and
// bytes carried between ports that run at different rates (each port sends at its own rate; a
// device set to another rate hears garbage, and so does the controller from it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimTestUtil.h"
#include "sim/Bench.h"

namespace {

using simtest::Controller;

qiv_platform::LineConfig At(std::uint32_t baud) {
    qiv_platform::LineConfig c;
    c.baudRate = baud;
    return c;
}

bool AllPlain(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

bool AllGarbled(const std::vector<sim::ScriptedPeer::ReceivedByte>& bytes) {
    for (const auto& b : bytes)
        if (!b.garbled) return false;
    return !bytes.empty();
}

class VeskPassThrough : public ::testing::TestWithParam<std::uint32_t> {
protected:
    sim::Bench bench;
    sim::VeskReceiver& rx = bench.AddVeskReceiver({"vesk", 115200, {{"c", 38400}}, 3});
    Controller ctl{bench, rx.Port("a")};
    std::string Param(const std::string& p) { return rx.Parameter(p).value_or("?"); }

    /// Joins a and c as the library does (the replies are not looked at here).
    void Chain() {
        for (const char* command :
             {"%%set,cur/term/eoff,\"#OFF#\"\n", "%2%set,/par/dev/ser/c/echo,/dev/null\n", "%3%set,/par/dev/ser/c/imode,echo\n",
              "%4%set,/par/dev/ser/c/echo,/cur/term\n", "%5%set,/par/cur/term/imode,echo\n",
              "%6%set,/par/cur/term/echo,/dev/ser/c\n"})
            ctl.Exchange(command);
    }
};

TEST_F(VeskPassThrough, TheEoffTextSendsTheEchoToDevNullAndLeavesTheInputMode) {
    auto& device = bench.AddScriptedPeer("device", At(38400));
    bench.ConnectPeers(rx.Port("c"), device);
    Chain();
    EXPECT_EQ(Param("/par/dev/ser/a/imode"), "echo");
    EXPECT_EQ(Param("/par/dev/ser/a/echo"), "/dev/ser/c");

    EXPECT_EQ(ctl.Exchange("%%#OFF#\n"), "");
    EXPECT_EQ(Param("/par/dev/ser/a/imode"), "echo") << "the input mode stays";
    EXPECT_EQ(Param("/par/dev/ser/a/echo"), "/dev/null");
    // With nowhere to pass its input to, the port parses commands again.
    EXPECT_EQ(ctl.Exchange("%%print,/par/dev/ser/a/imode\n"), "RE006%%echo\r\n");
    EXPECT_EQ(device.ReceivedText(), "%%#OFF#");
    // The slave port still passes its device's output until it is set back.
    device.Emit("RING\r\n");
    EXPECT_EQ(ctl.ReadFor(100000), "RING\r\n");
    // The same text on the slave port's own stream ends nothing there.
    EXPECT_EQ(Param("/par/dev/ser/c/echo"), "/dev/ser/a");
}

TEST_P(VeskPassThrough, BytesCrossAtEachPortsRateAndGarbleWhereTheDeviceDisagrees) {
    const std::uint32_t deviceRate = GetParam();
    auto& device = bench.AddScriptedPeer("device", At(deviceRate));
    device.On("AT", "OK\r\n");
    bench.ConnectPeers(rx.Port("c"), device);
    Chain();

    const std::uint64_t start = bench.Clock().NowUs();
    const std::string answer = ctl.Exchange("AT\r", 300000);
    if (deviceRate == 38400) {
        EXPECT_EQ(answer, "OK\r\n");
        ASSERT_EQ(device.Bytes().size(), 3u);
        // The first byte reaches port a after one character at 115200; from there port c is the
        // bottleneck and sends the three back to back at 38400 (261 us a character).
        EXPECT_EQ(device.Bytes().back().atUs, start + 87 + 3 * 261);
    } else {
        // The device hears noise and answers nothing it understood; what it sends of its own
        // reaches the controller garbled too.
        EXPECT_TRUE(AllGarbled(device.Bytes()));
        EXPECT_EQ(answer, "");
        device.Emit("HELLO\r\n");
        const std::string noise = ctl.ReadFor(100000);
        EXPECT_FALSE(noise.empty());
        EXPECT_FALSE(AllPlain(noise)) << noise;
    }
}

INSTANTIATE_TEST_SUITE_P(DeviceRates, VeskPassThrough, ::testing::Values(38400u, 9600u));

TEST(NovatelPassThrough, TheEscapeReturnsOnlyThePortThatSawItAndRatesGarbleAsOnVesk) {
    sim::Bench bench;
    auto& rx = bench.AddNovatelReceiver({"novatel", 115200, {{"COM2", 38400}}});
    Controller ctl{bench, rx.Port("COM1")};
    auto& device = bench.AddScriptedPeer("device", At(9600));
    // The noise stays in front of the next line the device reads.
    device.AddRule({sim::ScriptedPeer::Match::Substring, "AT", "OK\r\n"});
    bench.ConnectPeers(rx.Port("COM2"), device);
    for (const char* command : {"TUNNELESCAPE ENABLE 6 4053544F5040\r\n", "INTERFACEMODE COM2 TCOM1 NONE ON\r\n",
                                "INTERFACEMODE COM1 TCOM2 NONE ON\r\n"})
        ASSERT_EQ(ctl.Exchange(command), "<OK\r\n");

    EXPECT_EQ(ctl.Exchange("AT\r"), "");
    EXPECT_TRUE(AllGarbled(device.Bytes())) << "COM2 sends at 38400 to a device at 9600";

    // Device and port agree once the port is re-rated through a second controller line.
    Controller other(bench, rx.Port("COM3"));
    ASSERT_EQ(other.Exchange("COM COM2 9600\r\n"), "<OK\r\n");
    EXPECT_EQ(ctl.Exchange("AT\r"), "OK\r\n");

    EXPECT_EQ(ctl.Exchange("@STOP@\r\n"), "");
    EXPECT_EQ(rx.Settings("COM1").rxType, "NOVATEL");
    EXPECT_EQ(rx.Settings("COM2").rxType, "TCOM1") << "the device's port still tunnels";
    device.Emit("RING\r\n");
    EXPECT_EQ(ctl.ReadFor(100000), "RING\r\n");
}

}  // namespace
