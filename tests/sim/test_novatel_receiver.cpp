// The simulated Novatel receiver: exact replies, the COMCONFIGA log as the library parses it,
// re-rating, interface modes and tunnels, periodic logs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "SimTestUtil.h"
#include "sim/Bench.h"

namespace {

using simtest::Controller;

// Google Test builds a fresh fixture for each test, so port rates, interface modes and running
// logs set by one test never reach the next.
class NovatelTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order: the receiver is taken from the bench and the
    // controller needs both, so these three must stay in this order.
    sim::Bench bench;
    sim::NovatelReceiver& receiver = bench.AddNovatelReceiver();
    Controller ctl{bench, receiver.Port("COM1")};
};

struct ReplyCase {
    const char* name;
    const char* command;
    const char* reply;
};

// Each case runs on its own newly built receiver, so a command that changes a port, such as COM or
// INTERFACEMODE, cannot alter the answer of a later case.
class NovatelReplies : public NovatelTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(NovatelReplies, AnswersExactly) {
    EXPECT_EQ(ctl.Exchange(GetParam().command), GetParam().reply);
}

// In the error replies the command word counts as field 1: in "COM COM2 12345" the port is field 2
// and the bad rate field 3. A rejected value is thus reported by its position in the typed line.
// The last argument turns each case's name into the test name suffix, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Commands, NovatelReplies,
    ::testing::Values(
        ReplyCase{"unlogall_thisport", "\r\nUNLOGALL THISPORT\r\n", "<OK\r\n"},
        ReplyCase{"unlogall_all_lone_lf", "UNLOGALL\n", "<OK\r\n"},
        ReplyCase{"unlogall_lower_case", "unlogall com2\r\n", "<OK\r\n"},
        ReplyCase{"send_thisport_test", "\r\nSEND THISPORT TEST\r\n", "TEST\r\n<OK\r\n"},
        ReplyCase{"comvout", "COMVOUT AUX ON\r\n", "<OK\r\n"},
        ReplyCase{"groupuse", "GROUPUSE STOP POWERUP FILE\r\n", "<OK\r\n"},
        ReplyCase{"appcontrol", "APPCONTROL USERGPIO 1 1\r\n", "<OK\r\n"},
        ReplyCase{"interfacemode_command", "INTERFACEMODE COM2 NOVATEL NOVATEL ON\r\n", "<OK\r\n"},
        ReplyCase{"interfacemode_thisport", "INTERFACEMODE THISPORT NOVATEL NOVATEL ON\r\n", "<OK\r\n"},
        ReplyCase{"interfacemode_tunnel", "INTERFACEMODE COM2 TCOM1 NONE ON\r\n", "<OK\r\n"},
        ReplyCase{"com_other_port", "COM COM2 9600\r\n", "<OK\r\n"},
        ReplyCase{"com_all_fields", "COM AUX 38400 N 8 1 N OFF ON\r\n", "<OK\r\n"},
        ReplyCase{"tunnelescape", "TUNNELESCAPE ENABLE 6 4053544F5040\r\n", "<OK\r\n"},
        ReplyCase{"log_ontime", "LOG BESTPOSA ONTIME 1\r\n", "<OK\r\n"},
        ReplyCase{"unknown_command", "FOO BAR\r\n", "<ERROR:Invalid Message ID\r\n"},
        ReplyCase{"bad_baud", "COM COM2 12345\r\n", "<ERROR:Invalid Message. Field = 3\r\n"},
        ReplyCase{"bad_parity", "COM COM2 9600 Q\r\n", "<ERROR:Invalid Message. Field = 4\r\n"},
        ReplyCase{"bad_rx_type", "INTERFACEMODE COM2 BOGUS NOVATEL ON\r\n", "<ERROR:Invalid Message. Field = 3\r\n"},
        ReplyCase{"tunnel_to_itself", "INTERFACEMODE COM2 TCOM2 NONE ON\r\n", "<ERROR:Invalid Message. Field = 3\r\n"},
        ReplyCase{"bad_responses", "INTERFACEMODE COM2 NOVATEL NOVATEL MAYBE\r\n",
                  "<ERROR:Invalid Message. Field = 5\r\n"},
        ReplyCase{"bad_comvout", "COMVOUT AUX MAYBE\r\n", "<ERROR:Invalid Message. Field = 3\r\n"},
        ReplyCase{"bad_escape", "TUNNELESCAPE ENABLE 6 40535\r\n", "<ERROR:Invalid Message. Field = 4\r\n"},
        ReplyCase{"send_unknown_port", "SEND COM9 hello\r\n", "<ERROR:Invalid Message. Field = 2\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NovatelCrc, MatchesTheReferenceValue) {
    EXPECT_EQ(sim::NovatelCrc32(""), 0u);
    // The common CRC-32 gives 0xCBF43926 for this string, so a stock routine cannot replace this
    // function unadjusted.
    EXPECT_EQ(sim::NovatelCrc32("123456789"), 0x2DFD2D88u);  // worked out bit by bit
}

/// The fields of a port's entry in a COMCONFIGA reply, found the way the library finds them.
std::vector<std::string> Entry(std::string reply, const std::string& port) {
    // Whitespace is dropped first, so padding or line breaks inside a reply cannot end up in a
    // field.
    std::string compact;
    for (char c : reply) {
        if (c != ' ' && c != '\r' && c != '\n' && c != '\t') compact.push_back(c);
    }
    const std::size_t semi = compact.find(';');
    // The search starts at the semicolon because the header also holds a port name: in
    // "#COMCONFIGA,COM1,...;4,COM1,115200" only the second COM1 opens an entry.
    const std::size_t at = compact.find("," + port, semi);
    if (semi == std::string::npos || at == std::string::npos) return {};
    std::vector<std::string> fields;
    std::string field;
    // Skips the leading comma, the name and the comma after it. With ",COM1,115200" at position 0,
    // i starts at 0 + 1 + 4 + 1 = 6, the first digit of the rate.
    for (std::size_t i = at + 1 + port.size() + 1; i < compact.size() && compact[i] != '*'; ++i) {
        if (compact[i] == ',') {
            fields.push_back(field);
            field.clear();
        } else {
            field.push_back(compact[i]);
        }
    }
    // No comma follows the last field before '*', so it has to be stored after the loop.
    fields.push_back(field);
    // The loop also collects the entries of later ports, which are cut off here. Taking the
    // minimum keeps a short entry short instead of padding it with empty strings that would hide
    // missing fields.
    fields.resize(std::min<std::size_t>(fields.size(), 10));  // an entry has ten fields after its name
    return fields;
}

TEST_F(NovatelTest, ComConfigLogIsOneChecksummedLineNamingTheArrivalPort) {
    const std::string reply = ctl.Exchange("LOG COMCONFIGA ONCE\r\n");
    ASSERT_GE(reply.size(), 12u);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(reply.rfind("#COMCONFIGA,COM1,", 0), 0u) << reply;
    EXPECT_EQ(reply.find('\n'), reply.size() - 1) << "one line, nothing before or after";
    const std::size_t star = reply.find('*');
    ASSERT_NE(star, std::string::npos);
    // After the star come exactly eight checksum digits and CR LF.
    ASSERT_EQ(reply.size(), star + 1 + 8 + 2);
    char crc[9];
    // The checksum covers the text between '#' and '*', without either mark: for "#AB*" the star
    // is at 3 and substr(1, 2) gives "AB". The digits are compared in lower case.
    std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(sim::NovatelCrc32(reply.substr(1, star - 1))));
    EXPECT_EQ(reply.substr(star + 1, 8), crc);
    EXPECT_NE(reply.find(";4,COM1,"), std::string::npos);
    for (const char* port : {"COM1", "COM2", "COM3", "AUX"}) {
        EXPECT_EQ(Entry(reply, port),
                  (std::vector<std::string>{"115200", "N", "8", "1", "N", "OFF", "ON", "NOVATEL", "NOVATEL", "ON"}))
            << port;
    }

    // COM2 is changed from COM1, so the controller's own line rate stays valid and it can read the
    // next log.
    EXPECT_EQ(ctl.Exchange("COM COM2 9600 E 7 2 CTS ON OFF\r\n"), "<OK\r\n");
    EXPECT_EQ(ctl.Exchange("interfacemode com2 rtcmv3 none off\r\n"), "<OK\r\n");
    const std::string after = ctl.Exchange("LOG COMCONFIGA ONCE\r\n");
    EXPECT_EQ(Entry(after, "COM2"),
              (std::vector<std::string>{"9600", "E", "7", "2", "CTS", "ON", "OFF", "RTCMV3", "NONE", "OFF"}));
    // The new values must reach the port's line configuration too, not just the text of the log.
    EXPECT_EQ(receiver.Port("COM2").Config().baudRate, 9600u);
    EXPECT_EQ(receiver.Port("COM2").Config().parity, qiv_platform::Parity::Even);

    // From another port the header names that port.
    Controller aux(bench, receiver.Port("AUX"));
    EXPECT_EQ(aux.Exchange("LOG COMCONFIGA ONCE\r\n").rfind("#COMCONFIGA,AUX,", 0), 0u);
}

TEST_F(NovatelTest, ReRatingThisPortAnswersAtTheOldRateThenSwitches) {
    EXPECT_EQ(ctl.Exchange("COM THISPORT 9600\r\n"), "<OK\r\n");
    EXPECT_EQ(receiver.Settings("COM1").baud, 9600u);
    // The controller still runs at 115200 while the port is at 9600, so nothing comes back.
    EXPECT_EQ(ctl.Exchange("SEND THISPORT TEST\r\n"), "");
    ctl.SetBaud(9600);
    EXPECT_EQ(ctl.Exchange("SEND THISPORT TEST\r\n"), "TEST\r\n<OK\r\n");
    EXPECT_EQ(ctl.Exchange("COM 115200\r\n"), "<OK\r\n") << "without a port name COM means this port";
    ctl.SetBaud(115200);
    EXPECT_EQ(ctl.Exchange("SEND THISPORT TEST\r\n"), "TEST\r\n<OK\r\n");
}

TEST_F(NovatelTest, APortWhoseReceiveTypeIsNotNovatelParsesNothing) {
    Controller com2(bench, receiver.Port("COM2"));
    EXPECT_EQ(ctl.Exchange("INTERFACEMODE COM2 RTCMV3 NOVATEL ON\r\n"), "<OK\r\n");
    EXPECT_EQ(com2.Exchange("UNLOGALL THISPORT\r\n"), "");
    // The ignored bytes are still counted: "UNLOGALL THISPORT" has 17 characters, plus CR LF makes
    // 19.
    EXPECT_EQ(receiver.DataBytes("COM2"), 19u);
    // Sent from COM1, because COM2 would take the command as data.
    EXPECT_EQ(ctl.Exchange("INTERFACEMODE COM2 NOVATEL NOVATEL ON\r\n"), "<OK\r\n");
    EXPECT_EQ(com2.Exchange("UNLOGALL THISPORT\r\n"), "<OK\r\n");
}

TEST_F(NovatelTest, ResponsesOffSilencesOkButNotOutput) {
    // The new response setting already governs the reply to the command that sets it, unlike a
    // rate change, which is answered at the old rate. Hence OFF gets no answer here and ON below
    // gets one.
    EXPECT_EQ(ctl.Exchange("INTERFACEMODE THISPORT NOVATEL NOVATEL OFF\r\n"), "");
    EXPECT_EQ(ctl.Exchange("UNLOGALL\r\n"), "");
    EXPECT_EQ(ctl.Exchange("SEND THISPORT TEST\r\n"), "TEST\r\n");
    EXPECT_EQ(ctl.Exchange("INTERFACEMODE THISPORT NOVATEL NOVATEL ON\r\n"), "<OK\r\n");
}

TEST_F(NovatelTest, EchoOnSendsEveryCommandByteBackBeforeTheReply) {
    // The rate stays at 115200 so the controller remains in step. Echo starts with the next
    // command, so this reply holds only the OK.
    EXPECT_EQ(ctl.Exchange("COM THISPORT 115200 N 8 1 N ON ON\r\n"), "<OK\r\n");
    EXPECT_TRUE(receiver.Settings("COM1").echo);
    EXPECT_EQ(ctl.Exchange("UNLOGALL\r\n"), "UNLOGALL\r\n<OK\r\n");
}

TEST_F(NovatelTest, StoredSettingsAreRemembered) {
    ctl.Exchange("COMVOUT AUX ON\r\n");
    ctl.Exchange("GROUPUSE STOP POWERUP FILE\r\n");
    ctl.Exchange("APPCONTROL USERGPIO 1 1\r\n");
    ctl.Exchange("TUNNELESCAPE ENABLE 6 4053544F5040\r\n");
    // The lookup key includes the part that selects a target, such as the port or the GPIO number.
    // GROUPUSE and TUNNELESCAPE are stored under the command word alone, with all arguments as the
    // value.
    EXPECT_EQ(receiver.State("COMVOUT AUX"), "ON");
    EXPECT_EQ(receiver.State("GROUPUSE"), "STOP POWERUP FILE");
    EXPECT_EQ(receiver.State("APPCONTROL USERGPIO 1"), "1");
    EXPECT_EQ(receiver.State("TUNNELESCAPE"), "ENABLE 6 4053544F5040");
}

TEST_F(NovatelTest, PeriodicLogsRunUntilUnlogall) {
    EXPECT_EQ(ctl.Exchange("LOG BESTPOSA ONTIME 0.5\r\n"), "<OK\r\n");
    // Reads for 1.1 s, given in microseconds: two 0.5 s periods fit, and the margin stays well
    // short of a third.
    const std::string logs = ctl.ReadFor(1100000);
    std::size_t count = 0;
    for (std::size_t at = logs.find("#BESTPOSA,COM1,"); at != std::string::npos; at = logs.find("#BESTPOSA,COM1,", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 2u) << logs;
    EXPECT_TRUE(receiver.IsMessaging("COM1"));
    EXPECT_EQ(ctl.Exchange("\r\nUNLOGALL THISPORT\r\n"), "<OK\r\n");
    // Two seconds would hold four more logs if the request were still active.
    EXPECT_EQ(ctl.ReadFor(2000000), "");
    EXPECT_FALSE(receiver.IsMessaging("COM1"));
}

TEST_F(NovatelTest, TunnelPassesThroughAndTheEscapeSequenceEndsIt) {
    auto& radio = bench.AddScriptedPeer("radio");
    radio.On("PING", "PONG\r\n");
    bench.ConnectPeers(receiver.Port("COM2"), radio);

    EXPECT_EQ(ctl.Exchange("TUNNELESCAPE ENABLE 6 4053544F5040\r\n"), "<OK\r\n");
    EXPECT_EQ(ctl.Exchange("UNLOGALL COM2\r\n"), "<OK\r\n");
    // COM2 must be switched first: once COM1 is tunnelled as well, whatever this controller sends
    // is data and could no longer configure COM2.
    EXPECT_EQ(ctl.Exchange("INTERFACEMODE COM2 TCOM1 NONE ON\r\n"), "<OK\r\n");
    EXPECT_EQ(ctl.Exchange("INTERFACEMODE COM1 TCOM2 NONE ON\r\n"), "<OK\r\n");
    // The text goes in at COM1 and out at COM2 to the radio, and the answer returns the same way.
    EXPECT_EQ(ctl.Exchange("PING\r\n"), "PONG\r\n");
    EXPECT_EQ(ctl.Exchange("LOG COMCONFIGA ONCE\r\n"), "") << "in the tunnel commands are data";

    // These are the six bytes 40 53 54 4F 50 40 set by TUNNELESCAPE above. They give no reply, but
    // COM1 parses commands again afterwards, as the next exchange shows.
    EXPECT_EQ(ctl.Exchange("@STOP@\r\n"), "");
    EXPECT_EQ(ctl.Exchange("INTERFACEMODE THISPORT NOVATEL NOVATEL ON\r\n"), "<OK\r\n");
    EXPECT_EQ(ctl.Exchange("INTERFACEMODE COM2 NOVATEL NOVATEL ON\r\n"), "<OK\r\n");
    EXPECT_EQ(receiver.Settings("COM2").rxType, "NOVATEL");
    // The radio receives the escape sequence too, directly behind the earlier data, so the tunnel
    // forwards it rather than swallowing it.
    EXPECT_NE(radio.ReceivedText().find("LOG COMCONFIGA ONCE\r\n@STOP@"), std::string::npos);
}

}  // namespace
