// The Vesk receiver operations: exact commands on the wire, retries and waits, and reply parsing.
#include <cstring>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "LinkFixture.h"
#include "periphery/link/VeskCommonFunc.h"

using ::testing::ElementsAre;
using CStringA = qiv_text::CQivStringT<char>;

namespace {

// Against the simulated receiver: controller on port "a".
class VeskTest : public LinkFixture {
protected:
    // Port c starts at 38400, which the rate test reads back. The reference can be bound here
    // because bench belongs to the base class, which is built before this class's members.
    sim::VeskReceiver& rx = bench.AddVeskReceiver({"vesk", 115200, {{"c", 38400}}, 3});
    CVeskCommonFunc cmd;
    HANDLE h = INVALID_HANDLE_VALUE;
    // The cable must be in place before Open, since h is the handle through which the tests talk
    // to port "a". Until then h holds INVALID_HANDLE_VALUE.
    void SetUp() override {
        bench.ConnectController(1, rx.Port("a"));
        h = Open(cmd);
    }
    void TearDown() override { cmd.ClosePort(h); }
    // The lines come without their line ends, and the empty line in front of "dm" is not listed:
    // StopMessaging sends "\r\ndm\r\n", yet the tests expect just "dm".
    std::vector<std::string> Lines() { return rx.ReceivedLines("a"); }
};

// TestReceiver begins with one StopMessaging, so "dm" goes out before the question. The exact list
// also proves that a prompt answer causes no second "%TEST%".
TEST_F(VeskTest, TestReceiverStopsMessagesThenAsksForTest) {
    EXPECT_TRUE(cmd.TestReceiver(h));
    EXPECT_THAT(Lines(), ElementsAre("dm", "%TEST%"));
    EXPECT_TRUE(Warnings().empty());
}

// The attempts are counted separately for each command text. If the ignored "dm" counted too, the
// second "%TEST%" would be the third arrival and the list would be one line shorter.
TEST_F(VeskTest, TestReceiverRetriesEveryTwoSeconds) {
    auto k = rx.GetKnobs();
    k.answerOnAttempt = 3;  // "%TEST%" is taken on its third arrival
    rx.SetKnobs(k);
    std::uint64_t t0 = Now();
    EXPECT_TRUE(cmd.TestReceiver(h));
    // "dm" is ignored too, but no messages come, so one stop attempt is enough.
    EXPECT_THAT(Lines(), ElementsAre("dm", "%TEST%", "%TEST%", "%TEST%"));
    // 200 ms of silence after "dm"; two unanswered tests of 600 ms, each followed by 2 s; the answered
    // test reads 400 ms, then 400 ms more until the reply has been quiet for 300 ms.
    EXPECT_NEAR(ElapsedMs(t0), 200 + 2 * (600 + 2000) + 800, 5.0);
}

// The transcript is the same as when the third test is answered; only the return value and the log
// line tell the two outcomes apart. No wait or further command follows that adds a line.
TEST_F(VeskTest, SilentReceiverFailsAfterThreeTests) {
    auto k = rx.GetKnobs();
    k.silent = true;
    rx.SetKnobs(k);
    EXPECT_FALSE(cmd.TestReceiver(h));
    EXPECT_THAT(Lines(), ElementsAre("dm", "%TEST%", "%TEST%", "%TEST%"));
    EXPECT_TRUE(log.Contains("CVeskCommonFunc::TestReceiver: get TEST failed"));
    EXPECT_TRUE(Warnings().empty());  // TestReceiver asks without the warn flag
}

TEST_F(VeskTest, StopMessagingRetriesWhileMessagesKeepComing) {
    rx.StartPeriodicMessage("a", "$GPGGA,123519,4807.038,N\r\n", 100);
    auto k = rx.GetKnobs();
    k.answerOnAttempt = 3;  // the receiver only obeys the third "dm"
    rx.SetKnobs(k);
    std::uint64_t t0 = Now();
    cmd.StopMessaging(h);
    // Two ignored stops, the obeyed one, and perhaps one more for a message already on its way.
    const auto dms = static_cast<int>(Lines().size());
    // The number of stops depends on where a message falls relative to the third "dm", so the test
    // accepts a range and derives the later expectations from the count it saw.
    EXPECT_GE(dms, 3);
    EXPECT_LE(dms, 4);
    // An attempt that still reads data logs one failure and the last one finds silence, hence one
    // less than the stops: 3 stops give 2 failures, 4 stops give 3.
    EXPECT_EQ(log.Count("empty buffer is failed"), dms - 1);
    EXPECT_TRUE(log.Contains("CVeskCommonFunc::StopMessaging: 'abResponseBuffer = $GPGGA"));
    // Two seconds pass between one stop and the next, so 3 stops take at least 4000 ms and 4 stops
    // at least 6000 ms.
    EXPECT_GE(ElapsedMs(t0), 2000.0 * (dms - 1));
    EXPECT_FALSE(rx.IsMessaging("a"));
}

// Here no attempt ends in silence, so the failure count equals the number of attempts, 5, and not
// one less as in the test before. StopMessaging's outcome is visible only in the log.
TEST_F(VeskTest, StopMessagingGivesUpAfterFiveAttempts) {
    rx.StartPeriodicMessage("a", "$GPGGA\r\n", 50);
    auto k = rx.GetKnobs();
    k.stopAfterCommands = 0;  // hears nothing
    rx.SetKnobs(k);
    cmd.StopMessaging(h);
    EXPECT_EQ(log.Count("empty buffer is failed"), 5);
}

// The receiver answers with a device path such as "/dev/ser/a", and GetMasterPort hands back just
// the final letter, which other commands take as their port name.
TEST_F(VeskTest, MasterPortIsTheCurrentPortLetter) {
    CStringA name;
    EXPECT_TRUE(cmd.GetMasterPort(h, name));
    EXPECT_EQ(std::string(name), "a");
    EXPECT_THAT(Lines(), ElementsAre("%%print,/cur/term"));
}

// Port c is not the port the controller sits on, so changing its rate leaves the conversation
// itself intact. After each setter the receiver's own parameter is checked first, then the getter,
// so a fault can be placed on one side.
TEST_F(VeskTest, PortRateAndInputModeRoundTrip) {
    unsigned long rate = 0;
    EXPECT_TRUE(cmd.GetPortRate(h, "c", rate));
    EXPECT_EQ(rate, 38400u);
    EXPECT_TRUE(cmd.SetPortRate(h, "c", 9600));
    EXPECT_EQ(rx.Parameter("/par/dev/ser/c/rate").value_or(""), "9600");
    EXPECT_TRUE(cmd.GetPortRate(h, "c", rate));
    EXPECT_EQ(rate, 9600u);

    // The mode must differ from "cmd" before the getter runs, or the -1 below could not appear; a
    // failed preparation therefore ends the test.
    ASSERT_TRUE(rx.SetParameter("/par/dev/ser/c/imode", "rtcm"));
    int mode = 0;
    EXPECT_TRUE(cmd.GetPortInputMode(h, "c", mode));
    // Input modes are reduced to two values: 0 for "cmd" and -1 for another mode such as "rtcm".
    // The variable started at 0, so the -1 was written by the call.
    EXPECT_EQ(mode, -1);
    EXPECT_TRUE(cmd.SetPortInputMode(h, "c", 0));
    EXPECT_EQ(rx.Parameter("/par/dev/ser/c/imode").value_or(""), "cmd");
    EXPECT_TRUE(cmd.GetPortInputMode(h, "c", mode));
    EXPECT_EQ(mode, 0);
    // The two setters differ on the wire: the rate goes out with an empty identifier, "%%set", the
    // input mode with "%setcmd%set", whose identifier SetPortInputMode looks for in the reply.
    EXPECT_THAT(Lines(), ElementsAre("%%print,/par/dev/ser/c/rate", "%%set,/par/dev/ser/c/rate,9600",
                                     "%%print,/par/dev/ser/c/rate", "%%print,/par/dev/ser/c/imode",
                                     "%setcmd%set,/par/dev/ser/c/imode,cmd", "%%print,/par/dev/ser/c/imode"));
}

// The command and its answer both travel at 115200, so the setter succeeds. Only the receiver
// changes to 9600; SetPortRate leaves the host's side alone, and the next query on this port gets
// no usable answer.
TEST_F(VeskTest, ReRatingTheMasterPortIsAnsweredAtTheOldRate) {
    EXPECT_TRUE(cmd.SetPortRate(h, "a", 9600));
    EXPECT_EQ(rx.Parameter("/par/dev/ser/a/rate").value_or(""), "9600");
    unsigned long rate = 0;
    EXPECT_FALSE(cmd.GetPortRate(h, "a", rate));  // the controller is still at 115200
}

// The number after the handle says how many of the three flags enter the list: 2 with false, true,
// false gives {n,y}. In these cases the slots go on when the list holds a "y" and off when it
// holds none.
TEST_F(VeskTest, PowerStateSendsTheSwitchListThenTheSlots) {
    EXPECT_TRUE(cmd.SetPowerState(h, 2, false, true, false));
    EXPECT_TRUE(cmd.SetPowerState(h, 3, false, false, false));
    EXPECT_TRUE(cmd.SetPowerState(h, 1, true, false, false));
    EXPECT_THAT(Lines(), ElementsAre("%%set,/par/pwr/switch,{n,y}", "%%set,/par/pwr/slots,on",
                                     "%%set,/par/pwr/switch,{n,n,n}", "%%set,/par/pwr/slots,off",
                                     "%%set,/par/pwr/switch,{y}", "%%set,/par/pwr/slots,on"));
    // With the transcript emptied, the check below sees only the call with a count of 0, which
    // succeeds and sends nothing although its three flags are set.
    rx.ClearTranscript();
    EXPECT_TRUE(cmd.SetPowerState(h, 0, true, true, true));
    EXPECT_TRUE(Lines().empty());
}

TEST_F(VeskTest, NtripAndModemAreBothSwitchedOff) {
    EXPECT_TRUE(cmd.TurnNtripGsmOff(h, "d"));
    EXPECT_THAT(Lines(), ElementsAre("%%set,/par/ntrip/mode,off", "%%set,/par/modem/d/mode,off"));
}

// -1 is what GetPortInputMode reports for a mode other than "cmd", so a value that was read cannot
// simply be written back; only command mode can be set.
TEST_F(VeskTest, InputModeOtherThanCommandIsRefusedWithoutTraffic) {
    EXPECT_FALSE(cmd.SetPortInputMode(h, "c", -1));
    // Time has to move on before the transcript is read, or a line still on its way would be
    // missed and the test would pass wrongly.
    bench.Advance(100000);
    EXPECT_TRUE(Lines().empty());
}

// ConvertPorts needs no open port, so this test does without the bench and captures the log
// itself.
TEST(VeskConvertPorts, CodesAndOutOfRange) {
    qiv_logging::CaptureSink log;
    CVeskCommonFunc cmd;
    CStringA name;
    // Codes 1 to 4 map to the letters a to d; code 3, for example, gives 'a' + 3 - 1 = 'c'.
    for (int code = 1; code <= 4; ++code) {
        cmd.ConvertPorts(code, name);
        EXPECT_EQ(std::string(name), std::string(1, static_cast<char>('a' + code - 1)));
    }
    // The counter is not reset for this test, so only its growth means anything.
    unsigned before = qiv_logging::ConsistencyCheckCount();
    cmd.ConvertPorts(7, name);
    // The loop left "d" in the string, so "c" is really the fallback written for an unknown code
    // and no leftover.
    EXPECT_EQ(std::string(name), "c");
    EXPECT_TRUE(log.Contains("CVeskCommonFunc::ConvertPorts: Unknown VESK port."));
    EXPECT_EQ(qiv_logging::ConsistencyCheckCount(), before + 1);
}

// Reply parsing, against a peer that answers exactly as told.
class VeskReplyTest : public LinkFixture {
protected:
    sim::ScriptedPeer& peer = bench.AddScriptedPeer("peer");
    CVeskCommonFunc cmd;
    HANDLE h = INVALID_HANDLE_VALUE;
    void SetUp() override {
        bench.ConnectController(1, peer);
        h = Open(cmd);
    }
    void TearDown() override { cmd.ClosePort(h); }
};

// The expected rate counts only for accepted replies, the log text only for refused ones; the
// other field is a filler.
struct RateCase {
    const char* reply;
    bool ok;
    unsigned long rate;
    const char* logLine;
};

class VeskRateReplies : public VeskReplyTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(VeskRateReplies, ParsesOrRefuses) {
    const RateCase& c = GetParam();
    peer.On("%%print,/par/dev/ser/c/rate", c.reply, 2);
    // 7 occurs as a rate in none of the replies, so finding it afterwards proves that a refused
    // reply leaves the caller's variable untouched.
    unsigned long rate = 7;
    EXPECT_EQ(cmd.GetPortRate(h, "c", rate), c.ok);
    EXPECT_EQ(rate, c.ok ? c.rate : 7u);
    if (!c.ok) {
        EXPECT_TRUE(log.Contains(c.logLine)) << c.reply;
        EXPECT_THAT(Warnings(), ElementsAre(19623));
    }
}

// A reply is "RE", three hexadecimal digits and a body whose length they give without the line
// end: "%%115200" has 8 characters, hence 008, and 00D stands for 13. Blanks around the number and
// a line end in front are accepted. Zero, negative, non-numeric and too large values are refused
// alike, with the text that was read shown in the log.
INSTANTIATE_TEST_SUITE_P(
    Replies, VeskRateReplies,
    ::testing::Values(RateCase{"RE008%%115200\r\n", true, 115200, ""},
                      RateCase{"RE008%% 38400 \r\n", true, 38400, ""},
                      RateCase{"\r\nRE008%%921600\r\n", true, 921600, ""},
                      RateCase{"RE004%%ab\r\n", false, 0, "CVeskCommonFunc::GetPortRate:::atol(ab)==0"},
                      RateCase{"RE003%%0\r\n", false, 0, "CVeskCommonFunc::GetPortRate:::atol(0)==0"},
                      RateCase{"RE004%%-5\r\n", false, 0, "CVeskCommonFunc::GetPortRate:::atol(-5)==0"},
                      RateCase{"RE00D%%99999999999\r\n", false, 0, "atol(99999999999)==0"},
                      RateCase{"RE0", false, 0, "CVeskCommonFunc::GetPortRate:::atol()==0"},
                      RateCase{"garbage\r\n", false, 0, "CVeskCommonFunc::GetPortRate: no RE in responce:[garbage\r\n]"}));

struct MasterCase {
    const char* reply;
    const char* name;  // nullptr: refused
};

class VeskMasterReplies : public VeskReplyTest, public ::testing::WithParamInterface<MasterCase> {};

TEST_P(VeskMasterReplies, TakesOnlyARealPortLetter) {
    const MasterCase& c = GetParam();
    peer.On("%%print,/cur/term", c.reply, 2);
    // The preset text must survive a refusal; an empty or half-parsed name would otherwise reach
    // later commands as a port letter.
    CStringA name("unchanged");
    EXPECT_EQ(cmd.GetMasterPort(h, name), c.name != nullptr) << c.reply;
    EXPECT_EQ(std::string(name), c.name ? c.name : "unchanged");
}

// The path must end in one of the letters a to d, followed by nothing but a line end, which may be
// a bare "\n". So "e" fails, and so does "b;" although its count, 00D, fits the longer body.
INSTANTIATE_TEST_SUITE_P(Replies, VeskMasterReplies,
                         ::testing::Values(MasterCase{"RE00C%%/dev/ser/b\r\n", "b"}, MasterCase{"RE00C%%/dev/ser/d\n", "d"},
                                           MasterCase{"RE00C%%/dev/ser/e\r\n", nullptr},
                                           MasterCase{"RE004%%junk\r\n", nullptr},
                                           MasterCase{"RE00D%%/dev/ser/b;\r\n", nullptr},
                                           MasterCase{"\xff\xfe\xfd", nullptr}));

// A stall inside a reply: the first piece ends one read, the rest comes too late for the exchange.
struct StallCase {
    const char* name;
    const char* reply;
    std::size_t firstPiece;  // bytes before the stall; 0: no stall
    bool rate;               // the rate query (else the input-mode query)
    bool ok;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the struct's
// namespace. Without it a failure would print the raw bytes of the struct.
void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class VeskStalledReplies : public VeskReplyTest, public ::testing::WithParamInterface<StallCase> {};

TEST_P(VeskStalledReplies, AReplyShorterThanItsCountIsUnreadable) {
    const StallCase& c = GetParam();
    sim::ScriptedPeer::Rule r;
    // The prefix stops before the last path element, so one rule answers both the rate and the
    // input-mode query.
    r.match = sim::ScriptedPeer::Match::Prefix;
    r.pattern = "%%print,/par/dev/ser/c/";
    r.reply = c.reply;
    r.delayMs = 2;
    r.fragmentBytes = c.firstPiece;
    r.fragmentGapMs = 850;
    peer.AddRule(r);
    unsigned long rate = 7;
    int mode = 7;
    // One of the two getters runs per case. The other variable keeps its 7 in any event, which is
    // why both can be checked after a refusal without asking which was used.
    EXPECT_EQ(c.rate ? cmd.GetPortRate(h, "c", rate) : cmd.GetPortInputMode(h, "c", mode), c.ok);
    if (c.ok) {
        EXPECT_TRUE(Warnings().empty());
        return;
    }
    EXPECT_EQ(rate, 7u);
    EXPECT_EQ(mode, 7);
    EXPECT_THAT(Warnings(), ElementsAre(19623));
    EXPECT_TRUE(log.Contains(c.rate ? "CVeskCommonFunc::GetPortRate:::atol(" : "CVeskCommonFunc::GetPortInputMode: "));
}

// A cut after 10 bytes leaves "RE008%%115", which would pass for a rate of 115 if the count were
// not compared; 9 bytes of the mode reply leave "cm", which would pass for another mode. After 13
// bytes the 8 counted characters are complete and only the line end is missing, so that reply is
// good. A body longer than its count is accepted too.
INSTANTIATE_TEST_SUITE_P(
    Replies, VeskStalledReplies,
    ::testing::Values(StallCase{"rate_cut_in_the_value", "RE008%%115200\r\n", 10, true, false},
                      StallCase{"rate_cut_in_the_identifier", "RE008%%115200\r\n", 6, true, false},
                      StallCase{"rate_cut_in_the_count", "RE008%%115200\r\n", 4, true, false},
                      StallCase{"rate_whole_before_the_line_end", "RE008%%115200\r\n", 13, true, true},
                      StallCase{"rate_longer_than_its_count", "RE006%%115200\r\n", 0, true, true},
                      StallCase{"mode_cut_in_the_value", "RE005%%cmd\r\n", 9, false, false},
                      StallCase{"mode_whole", "RE005%%cmd\r\n", 0, false, true},
                      StallCase{"mode_longer_than_its_count", "RE002%%rtcm\r\n", 0, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VeskReplyTest, ALateReplyToAFailedCommandIsNotTheNextCommandsReply) {
    // The master port's rate comes back long after its exchange gave up; by the time the next
    // command goes out it sits in the controller's input.
    peer.On("%%print,/par/dev/ser/a/rate", "RE008%%115200\r\n", 900);
    peer.On("%%print,/par/dev/ser/c/rate", "RE007%%38400\r\n", 2);
    unsigned long rate = 0;
    EXPECT_FALSE(cmd.GetPortRate(h, "a", rate));
    // This pause lets the late reply arrive before the second query is sent. Unless old input is
    // dropped first, GetPortRate would take 115200 for the rate of port c.
    bench.Advance(500 * 1000);
    EXPECT_TRUE(cmd.GetPortRate(h, "c", rate));
    EXPECT_EQ(rate, 38400u);
    EXPECT_EQ(peer.ReceivedText(), "%%print,/par/dev/ser/a/rate\n%%print,/par/dev/ser/c/rate\n");
}

struct TestReplyCase {
    const char* reply;
    bool receiver;  // the reply comes from a receiver
};

void PrintTo(const TestReplyCase& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.reply)); }

class VeskTestReplies : public VeskReplyTest, public ::testing::WithParamInterface<TestReplyCase> {};

TEST_P(VeskTestReplies, OnlyAReceiversReplyPassesTheTest) {
    peer.On("%TEST%", GetParam().reply, 2);
    EXPECT_EQ(cmd.TestReceiver(h), GetParam().receiver) << GetParam().reply;
    EXPECT_EQ(log.Contains("CVeskCommonFunc::TestReceiver: get TEST failed"), !GetParam().receiver);
}

// The test text alone proves nothing, because an echo returns it as well. What counts is "RE" with
// its three digits directly before "%TEST%"; an echo in front of a proper reply does no harm.
INSTANTIATE_TEST_SUITE_P(Replies, VeskTestReplies,
                         ::testing::Values(TestReplyCase{"RE006%TEST%\r\n", true},
                                           TestReplyCase{"\r\nRE006%TEST%\r\n", true},
                                           TestReplyCase{"%TEST%\r\nRE006%TEST%\r\n", true},  // echo on
                                           TestReplyCase{"%TEST%\r\n", false},                  // a loopback plug
                                           TestReplyCase{"TEST\r\n", false},
                                           TestReplyCase{"ER006%TEST%\r\n", false},
                                           TestReplyCase{"RE%TEST%\r\n", false}));

TEST_F(VeskReplyTest, ALoopbackPlugIsNoReceiver) {
    // Everything comes straight back: the stop command, and the test command.
    peer.On("dm", "\r\ndm\r\n", 1);
    peer.On("%TEST%", "%TEST%\r\n", 1);
    EXPECT_FALSE(cmd.TestReceiver(h));
    // The returned "dm" looks like traffic and may cause further stops, so the test searches for
    // the three questions in a row and does not compare the whole text.
    EXPECT_NE(peer.ReceivedText().find("%TEST%\r\n%TEST%\r\n%TEST%\r\n"), std::string::npos) << "three tries";
    EXPECT_TRUE(log.Contains("CVeskCommonFunc::TestReceiver: get TEST failed"));
}

TEST_F(VeskReplyTest, InputModeReplies) {
    peer.On("%%print,/par/dev/ser/b/imode", "RE005%%cmd\r\n", 2);
    peer.On("%%print,/par/dev/ser/c/imode", "RE006%%rtcm\r\n", 2);
    // The count says 5, which would cut the body to "%%cmd". The expected -1 shows that the text
    // is compared beyond its count, so "cmdx" is not taken for "cmd".
    peer.On("%%print,/par/dev/ser/d/imode", "RE005%%cmdx\r\n", 2);
    int mode = 5;
    EXPECT_TRUE(cmd.GetPortInputMode(h, "b", mode));
    EXPECT_EQ(mode, 0);
    EXPECT_TRUE(cmd.GetPortInputMode(h, "c", mode));
    EXPECT_EQ(mode, -1);
    EXPECT_TRUE(cmd.GetPortInputMode(h, "d", mode));
    EXPECT_EQ(mode, -1);
}

// A well-formed reply is not enough here: "RE002%%" lacks the setcmd identifier, so it counts as
// no answer. The single warning comes after the third try, not after each one.
TEST_F(VeskReplyTest, SettingCommandModeTriesThreeTimesThenWarns) {
    peer.On("%setcmd%set,/par/dev/ser/c/imode,cmd", "RE002%%\r\n", 2);  // not the setcmd echo
    EXPECT_FALSE(cmd.SetPortInputMode(h, "c", 0));
    std::string one = "%setcmd%set,/par/dev/ser/c/imode,cmd\r\n";
    EXPECT_EQ(peer.ReceivedText(), one + one + one);
    EXPECT_THAT(Warnings(), ElementsAre(19627));
}

TEST_F(VeskReplyTest, ExactBytesOfEachCommand) {
    struct Case {
        std::function<void()> run;
        const char* bytes;
    };
    // Setters get an immediate acknowledgement, so none of them repeats its command. The queries
    // have no rule here; their results are ignored, since only the bytes sent matter.
    peer.AddRule({sim::ScriptedPeer::Match::Prefix, "%%set", "RE002%%\r\n", 2, 0, 0, -1});
    CStringA name;
    unsigned long rate = 0;
    int mode = 0;
    // Line ends differ by command and are part of what is fixed here: most end in "\n", the
    // input-mode query in "\r\n", and the stop command also starts with "\r\n" to close a
    // half-typed line. The lambdas hold references, so the variables above must outlive the loop.
    const Case cases[] = {
        {[&] { cmd.GetMasterPort(h, name); }, "%%print,/cur/term\n"},
        {[&] { cmd.GetPortRate(h, "b", rate); }, "%%print,/par/dev/ser/b/rate\n"},
        {[&] { cmd.SetPortRate(h, "b", 460800); }, "%%set,/par/dev/ser/b/rate,460800\n"},
        {[&] { cmd.GetPortInputMode(h, "d", mode); }, "%%print,/par/dev/ser/d/imode\r\n"},
        {[&] { cmd.StopMessaging(h); }, "\r\ndm\r\n"},
        {[&] { cmd.TurnNtripGsmOff(h, "c"); }, "%%set,/par/ntrip/mode,off\n%%set,/par/modem/c/mode,off\n"},
        {[&] { cmd.SetPowerState(h, 2, true, false, false); }, "%%set,/par/pwr/switch,{y,n}\n%%set,/par/pwr/slots,on\n"},
    };
    for (const auto& c : cases) {
        // The record is emptied before the call so that the comparison covers the bytes of this
        // one command and nothing from the case before.
        peer.ClearRecord();
        c.run();
        EXPECT_EQ(peer.ReceivedText(), c.bytes);
    }
}

}  // namespace
