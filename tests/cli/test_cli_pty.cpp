// The host on a real tty: the library opens a pty by path with the real clock, and a simulated
// receiver serves the other side in real time. Checks the commands arrive exactly, in order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/CliRunner.h"
#include "sim/Bench.h"
#include "platform/Registry.h"
#include "platform/TtyPipe.h"
#include "sim/AtModem.h"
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

TEST(CliOnPty, ALineInUseIsBusyAndFreeAgainWhenTheOtherJobEnds) {
    sim::Bench bench;
    auto& rx = bench.AddVeskReceiver();
    sim::PtyBridge pty(bench, rx.Port("a"));
    {
        // Another program holds the line (as another periphery job does while it runs).
        qiv_platform::DWORD error = 0;
        auto other = qiv_platform::TtyPipe::Open(pty.SlavePath(), error);
        ASSERT_TRUE(other) << error;
        std::string out, err;
        EXPECT_EQ(RunCli({"--device", pty.SlavePath(), "receiver"}, out, err), 1);
        EXPECT_EQ(err, "periphery: " + pty.SlavePath() + ": device busy (another program holds it; close that program first)\n");
        EXPECT_TRUE(rx.ReceivedLines("a").empty()) << "nothing reached the line";
        // The library's own open refuses a second user of the line too.
        EXPECT_EQ(qiv_platform::TtyPipe::Open(pty.SlavePath(), error), nullptr);
        EXPECT_EQ(error, qiv_platform::ERROR_SHARING_VIOLATION);
    }
    std::string out, err;
    EXPECT_EQ(RunCli({"--device", pty.SlavePath(), "receiver"}, out, err), 0) << err;
}

TEST(CliOnPty, DaisyCloseUsesTheRatesNotedWhenTheChainOpened) {
    const std::string registry = "/tmp/periphery-pty-registry-" + std::to_string(::getpid());
    qiv_platform::Registry::Instance().Reset();
    qiv_platform::Registry::Instance().SetBackingFile(registry);
    sim::Bench bench;
    auto& rx = bench.AddVeskReceiver({"vesk", 115200, {{"c", 19200}}, 3});
    sim::AtModemOptions o;
    o.config.baudRate = 38400;
    bench.ConnectPeers(rx.Port("c"), bench.AddDevice<sim::AtModem>(o).Port());
    sim::PtyBridge pty(bench, rx.Port("a"));
    std::string out, err;
    ASSERT_EQ(RunCli({"--device", pty.SlavePath(), "daisy", "c", "--rate", "38400", "--leave-open"}, out, err), 0) << err;
    // No rate given: the escape goes out at the chain's 38400, and the ports get back 115200 and 19200.
    ASSERT_EQ(RunCli({"--device", pty.SlavePath(), "daisy", "c", "--close"}, out, err), 0) << err << out;
    EXPECT_THAT(out, HasSubstr("Sending the escape at 38400 (the rates noted when the chain opened)\n"));
    EXPECT_THAT(out, HasSubstr("a     115200    command  (controller)\nc     19200     command\n"));
    EXPECT_FALSE(qiv_platform::Registry::Instance().KeyExists(qiv_platform::RegRoot::CurrentUser,
                                                               "Software\\QIV\\Periphery\\OpenChains\\COM1"))
        << "the note goes with the chain";
    qiv_platform::Registry::Instance().Reset();
    ::unlink(registry.c_str());
}

}  // namespace
