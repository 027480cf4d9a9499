// The host on a real tty: the library opens a pty by path with the real clock, and a simulated
// receiver serves the other side in real time. Checks the commands arrive exactly, in order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/CliRunner.h"
#include "sim/Bench.h"
#include "sim/PtyBridge.h"

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace {

TEST(CliOnPty, VeskReceiverJobSendsTheCommandsInOrder) {
    sim::Bench bench;  // its clock follows real time through the bridge; the library uses the real clock
    auto& rx = bench.AddVeskReceiver({"vesk", 115200, {{"c", 38400}}, 3});
    sim::PtyBridge pty(bench, rx.Port("b"));
    std::string out, err;
    ASSERT_EQ(RunCli({"--device", pty.SlavePath(), "receiver"}, out, err), 0) << err;
    EXPECT_THAT(out, HasSubstr("Master port: b"));
    EXPECT_THAT(out, HasSubstr("c     38400     command"));
    const std::vector<std::string> expected = {
        "dm", "%TEST%", "%%print,/cur/term",
        "%%print,/par/dev/ser/a/rate", "%%print,/par/dev/ser/a/imode",
        "%%print,/par/dev/ser/b/rate", "%%print,/par/dev/ser/b/imode",
        "%%print,/par/dev/ser/c/rate", "%%print,/par/dev/ser/c/imode",
        "%%print,/par/dev/ser/d/rate", "%%print,/par/dev/ser/d/imode"};
    EXPECT_THAT(rx.ReceivedLines("b"), ElementsAreArray(expected));
}

TEST(CliOnPty, NovatelReceiverJob) {
    sim::Bench bench;
    auto& rx = bench.AddNovatelReceiver({"novatel", 115200, {{"AUX", 9600}}});
    sim::PtyBridge pty(bench, rx.Port("COM2"));
    std::string out, err;
    ASSERT_EQ(RunCli({"--device", pty.SlavePath(), "--language", "novatel", "receiver"}, out, err), 0) << err;
    EXPECT_THAT(out, HasSubstr("Master port: COM2"));
    EXPECT_THAT(out, HasSubstr("AUX   9600      command"));
    auto lines = rx.ReceivedLines("COM2");
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "UNLOGALL THISPORT");
    EXPECT_EQ(lines[3], "SEND THISPORT TEST");
    EXPECT_EQ(lines[4], "LOG COMCONFIGA ONCE");
    EXPECT_EQ(lines.size(), 5u + 8u);  // then two lookups per port
}

}  // namespace
