// A device script run from the command line against a peer outside the library, through a real
// pty on the real clock: the peer sees exactly the bytes the script asks for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/CliRunner.h"
#include "sim/AtModem.h"
#include "sim/Bench.h"
#include "sim/PtyBridge.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

TEST(ScriptOnPty, ThePeerSeesExactlyTheBytesTheScriptSends) {
    sim::Bench bench;
    auto& peer = bench.AddScriptedPeer("outside");
    sim::ScriptedPeer::Rule ok;
    ok.match = sim::ScriptedPeer::Match::Substring;
    ok.pattern = "AT";
    ok.reply = "\r\nOK\r\n";
    ok.delayMs = 5;
    peer.AddRule(ok);
    sim::PtyBridge pty(bench, peer);
    const auto path = std::filesystem::temp_directory_path() /
                      ("periphery-pty-script-" + std::to_string(::getpid()) + ".spt");
    {
        std::ofstream f(path, std::ios::binary);
        f << "int n = 9600;\r\nstring r = \"\"\r\nwrite(\"+++\")\r\nadd_cr(true)\r\nwrite(\"AT+CSQ\")\r\nread(r)\r\n"
             "Format_Write(\"AT+IPR=%d\", n)\r\nread(r)\r\nsurround_pin(\")\r\nset_pin(\"AT+CPIN=\")\r\nread(r)\r\n"
             "iplist_setup(\"AT+IPLIST\")\r\n";
    }
    std::string out, err;
    ASSERT_EQ(RunCli({"--device", pty.SlavePath(), "script", path.string(), "--param", "pinCode=1234", "--param",
                      "ipList=10.0.0.1"},
                     out, err),
              0)
        << err << out;
    EXPECT_EQ(peer.ReceivedText(), "+++AT+CSQ\r\nAT+IPR=9600\r\nAT+CPIN=\"1234\"\r\nAT+IPLIST1=10.0.0.1\r\n");
    std::filesystem::remove(path);
}

TEST(ScriptOnPty, AFullScriptAgainstTheModemInRealTime) {
    sim::Bench bench;
    sim::AtModemOptions o;
    o.echo = true;  // as a modem fresh from the factory
    auto& modem = bench.AddDevice<sim::AtModem>(o);
    sim::PtyBridge pty(bench, modem.Port());
    std::string out, err;
    ASSERT_EQ(RunCli({"--device", pty.SlavePath(), "script", "check_modem.spt"}, out, err), 0) << err << out;
    EXPECT_THAT(out, HasSubstr("\nSigQuality=20,0\n"));
    EXPECT_THAT(modem.ReceivedLines(), ElementsAre("ATE0", "ATE0", "ATI", "AT+CSQ"));  // the first try got the echo
}

}  // namespace
