// The Novatel receiver operations: commands on the wire, the COMCONFIGA lookups and their failures.
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "LinkFixture.h"
#include "periphery/link/NovatelCommonFunc.h"

using ::testing::ElementsAre;
using CStringA = qiv_text::CQivStringT<char>;

namespace {

// Checks the Novatel operations from both ends: which commands go out on the wire, and what is
// made of the replies. One fixture talks to a simulated receiver that carries out the commands, so
// its settings can be read back afterwards. The other talks to a scripted peer that sends
// hand-written COMCONFIGA replies, complete or damaged, to try the port lookups. Both connect the
// far end before they open the port in SetUp, and close it in TearDown. A failed lookup has to
// leave the caller's variable as it was and show a warning.
class NovatelTest : public LinkFixture {
protected:
    sim::NovatelReceiver& rx = bench.AddNovatelReceiver({"novatel", 115200, {{"COM2", 9600}}});
    CNovatelCommonFunc cmd;
    HANDLE h = INVALID_HANDLE_VALUE;
    void SetUp() override {
        bench.ConnectController(1, rx.Port("COM1"));
        h = Open(cmd);
    }
    void TearDown() override { cmd.ClosePort(h); }
    std::vector<std::string> Lines() { return rx.ReceivedLines("COM1"); }
};

TEST_F(NovatelTest, TestReceiverUnlogsThreeTimesThenAsksForTest) {
    // The lines compared below come without the empty line sent ahead of each command;
    // ExactBytesOfEachCommand checks those bytes.
    EXPECT_TRUE(cmd.TestReceiver(h));
    EXPECT_THAT(Lines(), ElementsAre("UNLOGALL THISPORT", "UNLOGALL THISPORT", "UNLOGALL THISPORT", "SEND THISPORT TEST"));
}

TEST_F(NovatelTest, SilentReceiverFailsTheTest) {
    auto k = rx.GetKnobs();
    k.silent = true;
    rx.SetKnobs(k);
    EXPECT_FALSE(cmd.TestReceiver(h));
    EXPECT_TRUE(log.Contains("CNovatelCommonFunc::TestReceiver: get TEST failed"));
}

TEST_F(NovatelTest, MasterPortIsReadOnceThenCached) {
    CStringA name;
    EXPECT_TRUE(cmd.GetMasterPort(h, name));
    EXPECT_EQ(std::string(name), "COM1");
    // Empties the record of the first query, so that no lines at the end prove the second call
    // sent nothing and took the name from the cache.
    rx.ClearTranscript();
    CStringA again;
    EXPECT_TRUE(cmd.GetMasterPort(h, again));
    EXPECT_EQ(std::string(again), "COM1");
    EXPECT_TRUE(Lines().empty());
}

TEST_F(NovatelTest, PortRateWithAndWithoutTheXPrefix) {
    unsigned long rate = 0;
    EXPECT_TRUE(cmd.GetPortRate(h, "COM2", rate));
    EXPECT_EQ(rate, 9600u);
    // Set back to 0 so that the second lookup cannot pass on the value left by the first.
    rate = 0;
    EXPECT_TRUE(cmd.GetPortRate(h, "XCOM2", rate));
    EXPECT_EQ(rate, 9600u);
    // The X is dropped before the command is built: the receiver has to see COM2, as the last line
    // sent shows.
    EXPECT_TRUE(cmd.SetPortRate(h, "XCOM2", 57600));
    EXPECT_EQ(rx.Settings("COM2").baud, 57600u);
    EXPECT_EQ(Lines().back(), "COM COM2 57600");
}

TEST_F(NovatelTest, InputModeFollowsTheReceiveType) {
    auto s = rx.Settings("COM3");
    // A receive type other than NOVATEL is reported as mode -1, and NOVATEL as mode 0.
    s.rxType = "RTCMV3";
    rx.SetSettings("COM3", s);
    int mode = 0;
    EXPECT_TRUE(cmd.GetPortInputMode(h, "COM3", mode));
    EXPECT_EQ(mode, -1);
    EXPECT_TRUE(cmd.SetPortInputMode(h, "COM3", 0));
    EXPECT_EQ(Lines().back(), "INTERFACEMODE COM3 NOVATEL NOVATEL ON");
    EXPECT_EQ(rx.Settings("COM3").rxType, "NOVATEL");
    EXPECT_TRUE(cmd.GetPortInputMode(h, "COM3", mode));
    EXPECT_EQ(mode, 0);
    // -1 is an answer of GetPortInputMode but not a mode that can be set, so a caller cannot
    // simply write back what it read.
    EXPECT_FALSE(cmd.SetPortInputMode(h, "COM3", -1));
}

TEST_F(NovatelTest, PowerStateIgnoresCountAndFlags) {
    EXPECT_TRUE(cmd.SetPowerState(h, 1, false, false, false));
    // The other count and the flags all turned on must give the same three commands as the call
    // before.
    EXPECT_TRUE(cmd.SetPowerState(h, 3, true, true, true));
    EXPECT_THAT(Lines(), ElementsAre("COMVOUT AUX ON", "GROUPUSE STOP POWERUP FILE", "APPCONTROL USERGPIO 1 1",
                                     "COMVOUT AUX ON", "GROUPUSE STOP POWERUP FILE", "APPCONTROL USERGPIO 1 1"));
    EXPECT_EQ(rx.State("COMVOUT AUX"), "ON");
}

TEST(NovatelConvertPorts, KnownCodesOnly) {
    qiv_logging::CaptureSink log;
    CNovatelCommonFunc cmd;
    CStringA name;
    const std::pair<int, const char*> known[] = {{20001, "COM1"}, {20002, "COM2"}, {20003, "COM3"}, {20010, "AUX"}};
    for (auto& [code, text] : known) {
        cmd.ConvertPorts(code, name);
        EXPECT_EQ(std::string(name), text);
    }
    // An unknown code leaves the caller's text alone and only logs, so the caller has to set a
    // default beforehand.
    name = "keep";
    cmd.ConvertPorts(1, name);
    EXPECT_EQ(std::string(name), "keep");
    EXPECT_TRUE(log.Contains("CNovatelCommonFunc::ConvertPorts: Unknown Novatel port."));
}

// COMCONFIGA replies as told.
class NovatelReplyTest : public LinkFixture {
protected:
    sim::ScriptedPeer& peer = bench.AddScriptedPeer("peer");
    CNovatelCommonFunc cmd;
    HANDLE h = INVALID_HANDLE_VALUE;
    void SetUp() override {
        bench.ConnectController(1, peer);
        h = Open(cmd);
    }
    void TearDown() override { cmd.ClosePort(h); }
    // Must be called before the lookup that needs the reply. The parameter hides the fixture's log
    // member inside this function.
    void Answer(const std::string& log) { peer.On("LOG COMCONFIGA ONCE", log, 3); }
};

// Each port entry has eleven fields, with the rate second and the receive type ninth. The entries
// differ on purpose: lower case in COM2, another receive type in COM3, blanks in AUX and a
// checksum right behind its last field.
const char kLog[] =
    "#COMCONFIGA,COM1,0,55.0,FINESTEERING,2000,1.000,02000000,85b5,12345;4,"
    "COM1,115200,N,8,1,N,OFF,ON,NOVATEL,NOVATEL,ON,"
    "COM2,9600,N,8,1,N,OFF,ON,novatel,NOVATEL,ON,"
    "COM3,38400,N,8,1,N,OFF,ON,RTCMV3,NONE,ON,"
    "AUX,19200, N, 8, 1, N, OFF, ON, NOVATEL, NOVATEL, ON*1234abcd\r\n";

// The same ports without the count of ports after ";": the first entry follows it directly.
const char kLogWithoutCount[] =
    "#COMCONFIGA,COM1,0,55.0,FINESTEERING,2000,1.000,02000000,85b5,12345;"
    "COM1,115200,N,8,1,N,OFF,ON,NOVATEL,NOVATEL,ON,"
    "COM2,9600,N,8,1,N,OFF,ON,novatel,NOVATEL,ON,"
    "COM3,38400,N,8,1,N,OFF,ON,RTCMV3,NONE,ON,"
    "AUX,19200, N, 8, 1, N, OFF, ON, NOVATEL, NOVATEL, ON*1234abcd\r\n";

class NovatelLogShapes : public NovatelReplyTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(NovatelLogShapes, EntriesAreFoundByWholeName) {
    Answer(GetParam());
    unsigned long rate = 0;
    // Starts at a value that is neither 0 nor -1, so a lookup that never set it would show.
    int mode = 5;
    EXPECT_TRUE(cmd.GetPortRate(h, "COM1", rate));  // the first entry, after the count of ports or not
    EXPECT_EQ(rate, 115200u);
    EXPECT_TRUE(cmd.GetPortRate(h, "AUX", rate));  // spaces inside the entry are removed
    EXPECT_EQ(rate, 19200u);
    EXPECT_TRUE(cmd.GetPortInputMode(h, "COM2", mode));  // compared after conversion to upper case
    EXPECT_EQ(mode, 0);
    EXPECT_TRUE(cmd.GetPortInputMode(h, "AUX", mode));  // the checksum does not stick to the entry
    EXPECT_EQ(mode, 0);
    EXPECT_TRUE(cmd.GetPortInputMode(h, "COM3", mode));
    EXPECT_EQ(mode, -1);
    EXPECT_TRUE(cmd.GetPortInputMode(h, "COM1", mode));
    EXPECT_EQ(mode, 0);
    EXPECT_TRUE(Warnings().empty());
}

INSTANTIATE_TEST_SUITE_P(Replies, NovatelLogShapes, ::testing::Values(kLog, kLogWithoutCount),
                         [](const auto& info) { return info.index == 0 ? "with_count" : "without_count"; });

struct MissingCase {
    const char* log;
    const char* port;
};

class NovatelMissingPort : public NovatelReplyTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(NovatelMissingPort, FailsWithNotFound) {
    Answer(GetParam().log);
    // An arbitrary value that has to survive the failed lookup.
    unsigned long rate = 77;
    EXPECT_FALSE(cmd.GetPortRate(h, GetParam().port, rate));
    EXPECT_EQ(rate, 77u);
    EXPECT_TRUE(log.Contains(std::string("CNovatelDaisyMode::GetPortRate: port ") + GetParam().port + " not found."));
    // The user sees the same warning as for a receiver that is not responding, although a reply
    // did come; only the log line names the port.
    EXPECT_THAT(Warnings(), ElementsAre(19623));
}

// COM10 and ICOM1 both contain COM1, so a plain text search would wrongly find it. These replies
// also name COM1 in the header, so only entries behind the ';' may count.
INSTANTIATE_TEST_SUITE_P(
    Replies, NovatelMissingPort,
    ::testing::Values(MissingCase{kLog, "COM4"},
                      MissingCase{"#COMCONFIGA,COM1;1,COM10,9600,N,8,1,N,OFF,ON,NOVATEL,NOVATEL,ON*0\r\n", "COM1"},
                      MissingCase{"#COMCONFIGA,COM1;1,ICOM1,9600,N,8,1,N,OFF,ON,NOVATEL,NOVATEL,ON*0\r\n", "COM1"},
                      MissingCase{"#COMCONFIGA,COM1;1,COM1,9600,N\r\n", "COM1"},  // cut short
                      MissingCase{"COM1,115200,N,8,1,N,OFF,ON,NOVATEL,NOVATEL,ON\r\n", "COM1"},  // no ';'
                      MissingCase{"<OK\r\n", "COM1"}));

struct MasterCase {
    const char* log;
    // The expected name, or null where the lookup has to fail and leave the caller's text
    // unchanged.
    const char* name;
};

class NovatelMasterReplies : public NovatelReplyTest, public ::testing::WithParamInterface<MasterCase> {};

TEST_P(NovatelMasterReplies, TakesOnlyAKnownPortName) {
    Answer(GetParam().log);
    CStringA name("unchanged");
    EXPECT_EQ(cmd.GetMasterPort(h, name), GetParam().name != nullptr);
    EXPECT_EQ(std::string(name), GetParam().name ? GetParam().name : "unchanged");
    if (!GetParam().name) {
        EXPECT_THAT(Warnings(), ElementsAre(19623));
    }
}

// The name is taken from the header and not from the entries: the AUX reply has none and still
// succeeds. The failing replies have a header that stops after the name, a byte that is no letter
// inside it, or text that names no port.
INSTANTIATE_TEST_SUITE_P(Replies, NovatelMasterReplies,
                         ::testing::Values(MasterCase{kLog, "COM1"}, MasterCase{"#COMCONFIGA,AUX,0;0*0\r\n", "AUX"},
                                           MasterCase{"#COMCONFIGA,COM1\r\n", nullptr},
                                           MasterCase{"#COMCONFIGA,C\xffM1,0;0\r\n", nullptr},
                                           MasterCase{"#COMCONFIGA,%%set,0;0\r\n", nullptr}));

// Compares the raw bytes, line ends included. Only TestReceiver sends an empty line ahead of each
// command.
TEST_F(NovatelReplyTest, ExactBytesOfEachCommand) {
    Answer(kLog);
    // TestReceiver needs this answer to its last command. The calls' results are not looked at
    // here, so SetPortRate can do without a scripted one.
    peer.On("SEND THISPORT TEST", "TEST\r\n<OK\r\n", 2);
    struct Case {
        std::function<void()> run;
        const char* bytes;
    };
    unsigned long rate = 0;
    const Case cases[] = {
        {[&] { cmd.SetPortRate(h, "COM2", 230400); }, "COM COM2 230400\r\n"},
        {[&] { cmd.GetPortRate(h, "COM2", rate); }, "LOG COMCONFIGA ONCE\r\n"},
        {[&] { cmd.TestReceiver(h); },
         "\r\nUNLOGALL THISPORT\r\n\r\nUNLOGALL THISPORT\r\n\r\nUNLOGALL THISPORT\r\n\r\nSEND THISPORT TEST\r\n"},
    };
    for (const auto& c : cases) {
        // Each case is compared with the whole record, so the bytes of the case before have to go
        // first.
        peer.ClearRecord();
        c.run();
        EXPECT_EQ(peer.ReceivedText(), c.bytes);
    }
}

}  // namespace
