// The serial link: opening and adopting ports, the timed reads, the command-reply exchange, warnings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "LinkFixture.h"
#include "periphery/link/NovatelCommonFunc.h"
#include "periphery/link/VeskCommonFunc.h"
#include "platform/Serial.h"
#include "platform/Window.h"
#include "qivutils/DebugSettings.h"

#include <functional>

using ::testing::ElementsAre;
using CStringA = qiv_text::CQivStringT<char>;
namespace plat = qiv_platform;

namespace {

// Runs the command object against a scripted peer wired to controller port 1 and checks its
// results by the reply text, the captured log, the warnings shown and the simulated time. Most
// tests open the port, tell the peer what to answer with a rule or Emit, call SendReceive or one
// of the reads, and close the port again. The peer must be connected before the port is opened,
// which SetUp sees to. Time comes from the bench clock, so the expected durations are exact sums
// of waits and line time. Settings made on cmd, such as the reply terminator, carry over to later
// calls in the same test.
class CommonFuncTest : public LinkFixture {
protected:
    // The bench belongs to the base class and is built before this initialiser runs, so the peer
    // can be added to it here.
    sim::ScriptedPeer& peer = bench.AddScriptedPeer("peer");
    CVeskCommonFunc cmd;
    void SetUp() override { bench.ConnectController(1, peer); }
};

// ---- ports ----

TEST_F(CommonFuncTest, InitPortAppliesSettingsAndTheLibraryTimeouts) {
    // The values differ from the 115200 8N1 used by the other tests, so a field that was not
    // carried over to the port shows in the state read back.
    CommSettings s;
    s.ComPort = 1;
    s.BaudRate = 9600;
    s.Parity = 2;
    s.DataBits = 7;
    s.StopBits = 2;
    HANDLE h = cmd.InitPort(&s, 0);  // 0: the settings' port
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    plat::CommState st;
    ASSERT_TRUE(plat::GetCommState(h, &st));
    EXPECT_EQ(st.BaudRate, 9600u);
    EXPECT_EQ(st.Parity, 2);
    EXPECT_EQ(st.ByteSize, 7);
    EXPECT_EQ(st.StopBits, 2);
    EXPECT_TRUE(st.fBinary);
    EXPECT_TRUE(st.fParity);
    EXPECT_EQ(st.fDtrControl, plat::DTR_CONTROL_ENABLE);
    EXPECT_EQ(st.fRtsControl, plat::RTS_CONTROL_ENABLE);
    EXPECT_EQ(st.XonLim, 2048);
    EXPECT_EQ(st.XoffLim, 3072);
    // The settings are checked on the simulated line as well as through the handle: parity code 2
    // has to arrive there as Even.
    auto line = bench.ControllerLine(1)->ControllerConfig();
    EXPECT_EQ(line.baudRate, 9600u);
    EXPECT_EQ(line.parity, plat::Parity::Even);
    plat::CommTimeouts t;
    ASSERT_TRUE(plat::GetCommTimeouts(h, &t));
    EXPECT_EQ(t, (plat::CommTimeouts{50, 1, 300, 1, 100}));
    cmd.ClosePort(h);
}

TEST_F(CommonFuncTest, InitPortAboveNineIsRecordedAndStillOpened) {
    bench.ConnectController(10, bench.AddScriptedPeer("ten"));
    // The fixture does not reset this counter, so the test compares it with its value just before
    // the call.
    unsigned before = qiv_logging::ConsistencyCheckCount();
    // Without a settings object the port number comes from the second argument. A number above
    // nine adds one recorded check but does not stop the opening.
    HANDLE h = cmd.InitPort(nullptr, 10);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(qiv_logging::ConsistencyCheckCount(), before + 1);
    cmd.ClosePort(h);
}

TEST_F(CommonFuncTest, InitPortOnAMissingPortWarnsAndFails) {
    // Nothing is connected to port 7, so the opening fails. The caller gets INVALID_HANDLE_VALUE
    // and the user sees one warning.
    HANDLE h = cmd.InitPort(nullptr, 7);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(log.Contains("CCommonFunc::InitPort: CreateFile failed - error=2"));
    EXPECT_THAT(Warnings(), ElementsAre(19643));
}

// The break that ends the session is held for two characters at the line's settings, 1 ms at
// least, then cleared before the port closes.
struct BreakCase {
    std::uint32_t baud;
    // A character has one start bit, the data bits, a parity bit when parity is not 0, and the
    // stop bits, where code 0 means one and code 2 means two. 7 data bits with parity 2 and stop
    // code 2 make 1 + 7 + 1 + 2 = 11 bits.
    std::uint8_t dataBits, parity, stopBits;
    // Expected hold in microseconds, rounded up to a whole one: 20 bits at 9600 baud take 2083.3
    // us, so 2084 is expected.
    std::uint64_t holdUs;
};

// GoogleTest finds this function by the argument's type and uses it to name the parameter in
// failure messages; without it the struct would be printed as raw bytes.
void PrintTo(const BreakCase& c, std::ostream* os) { *os << c.baud << " baud"; }

class ClosingBreak : public CommonFuncTest, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(ClosingBreak, IsHeldTwoCharacterTimesThenClearedThenThePortCloses) {
    const BreakCase& c = GetParam();
    std::vector<std::string> events;
    // Keeps only the break and close lines of the bench's trace. The callback writes to the local
    // vector by reference, so it has to be taken off before the vector goes away.
    bench.SetTrace([&](const std::string& line) {
        if (line.find("break") != std::string::npos || line.find("close") != std::string::npos) events.push_back(line);
    });
    CommSettings s;
    s.BaudRate = c.baud;
    s.DataBits = c.dataBits;
    s.Parity = c.parity;
    s.StopBits = c.stopBits;
    HANDLE h = cmd.InitPort(&s, 1);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Fetched before the port is closed, so that the break count and the open state can be read
    // from the line afterwards.
    auto line = bench.ControllerLine(1);
    cmd.ClosePort(h);
    bench.SetTrace({});
    EXPECT_EQ(line->BreakCount(), 1u);
    EXPECT_FALSE(line->ControllerBreak());
    EXPECT_FALSE(line->ControllerOpen());
    EXPECT_FALSE(plat::IsCommHandle(h));
    // "[     0.001234] COM1 break on": the times of the break going on and off.
    auto timeOf = [&](const char* what) -> std::int64_t {
        for (const std::string& e : events) {
            if (e.find(what) == std::string::npos) continue;
            unsigned long long sec = 0, us = 0;
            // %llu skips the leading blanks, and the six-digit fraction is read as whole
            // microseconds: "0.001234" gives sec 0 and us 1234, so 1234 is returned. The sum is
            // right only while the trace prints six digits after the point.
            if (std::sscanf(e.c_str(), "[%llu.%llu]", &sec, &us) == 2) return static_cast<std::int64_t>(sec * 1000000 + us);
        }
        // No such event was traced. The -1 stops the test at the checks below instead of giving a
        // meaningless difference.
        return -1;
    };
    const std::int64_t on = timeOf("break on"), off = timeOf("break off");
    ASSERT_GE(on, 0);
    ASSERT_GE(off, 0);
    EXPECT_EQ(off - on, static_cast<std::int64_t>(c.holdUs));
}

// The baud rate alone names each case, and GoogleTest needs unique names, so a further case must
// have a rate not yet in the list. Only the 115200 case falls under the 1 ms minimum; the others
// check the computed length.
INSTANTIATE_TEST_SUITE_P(Lines, ClosingBreak,
                         ::testing::Values(BreakCase{115200, 8, 0, 0, 1000},    // two characters: 174 us
                                           BreakCase{9600, 8, 0, 0, 2084},      // 20 bits
                                           BreakCase{1200, 7, 2, 2, 18334},     // 2 x 11 bits
                                           BreakCase{300, 8, 1, 2, 80000}),     // 2 x 12 bits
                         [](const auto& info) { return std::to_string(info.param.baud); });

TEST_F(CommonFuncTest, AnAdoptedPortGetsItsSettingsBackAndStaysOpen) {
    HANDLE h = plat::OpenComm("COM1:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    plat::CommState hostState;
    plat::GetCommState(h, &hostState);
    hostState.BaudRate = 4800;
    ASSERT_TRUE(plat::SetCommState(h, &hostState));
    // These differ from the library's own time-outs, so it shows whether the host's values or the
    // library's are in force after closing.
    const plat::CommTimeouts hostTimeouts{1, 2, 3, 4, 5};
    ASSERT_TRUE(plat::SetCommTimeouts(h, &hostTimeouts));

    // Never initialised: closing changes nothing.
    cmd.SetOwnsPort(false);
    cmd.ClosePort(h);
    plat::CommTimeouts t;
    plat::GetCommTimeouts(h, &t);
    EXPECT_EQ(t, hostTimeouts);

    CommSettings s;
    s.BaudRate = 115200;
    // Adopting the port saves the host's state and time-outs and then applies s. The later
    // ClosePort uses that saved copy to put 4800 baud and the host's time-outs back.
    ASSERT_TRUE(cmd.InitOpenPort(h, &s));
    plat::CommState st;
    plat::GetCommState(h, &st);
    EXPECT_EQ(st.BaudRate, 115200u);
    cmd.ClosePort(h);
    // An adopted handle has to stay open after ClosePort; the reads below need it.
    ASSERT_TRUE(plat::IsCommHandle(h));
    plat::GetCommState(h, &st);
    plat::GetCommTimeouts(h, &t);
    EXPECT_EQ(st.BaudRate, 4800u);
    EXPECT_EQ(t, hostTimeouts);
    // The closing break is for ports the command object opened itself. An adopted port is handed
    // back without one.
    EXPECT_EQ(bench.ControllerLine(1)->BreakCount(), 0u);
    // The test opened this handle itself, so it has to close it too.
    plat::CloseHandle(h);
}

TEST_F(CommonFuncTest, AnAdoptedPortIsSavedOnceAndGetsTheHostsSettingsBack) {
    HANDLE h = plat::OpenComm("COM1:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Reads the present state first so that only the baud rate changes. A failing ASSERT leaves
    // just this lambda, so the test is marked as failed but its body goes on.
    auto hostSets = [&](std::uint32_t baud, const plat::CommTimeouts& timeouts) {
        plat::CommState st;
        plat::GetCommState(h, &st);
        st.BaudRate = baud;
        ASSERT_TRUE(plat::SetCommState(h, &st));
        ASSERT_TRUE(plat::SetCommTimeouts(h, &timeouts));
    };
    auto expectHostSettings = [&](std::uint32_t baud, const plat::CommTimeouts& timeouts) {
        plat::CommState st;
        plat::CommTimeouts t;
        plat::GetCommState(h, &st);
        plat::GetCommTimeouts(h, &t);
        EXPECT_EQ(st.BaudRate, baud);
        EXPECT_EQ(t, timeouts);
    };
    cmd.SetOwnsPort(false);
    CommSettings s;
    s.BaudRate = 115200;

    // Adopted twice before it is given back: the second adoption must not save the library's own
    // settings over the host's.
    const plat::CommTimeouts first{1, 2, 3, 4, 5};
    hostSets(4800, first);
    ASSERT_TRUE(cmd.InitOpenPort(h, &s));
    // If this call saved the settings again, it would save 115200, and the ClosePort below would
    // leave the host with that instead of 4800.
    ASSERT_TRUE(cmd.InitOpenPort(h, &s));
    cmd.ClosePort(h);
    expectHostSettings(4800, first);

    // Given back, the host changes its settings; the next adoption saves those.
    const plat::CommTimeouts second{6, 7, 8, 9, 10};
    hostSets(2400, second);
    // ClosePort has to drop the earlier saved copy. If it were kept, this round would end with
    // 4800 baud instead of 2400.
    ASSERT_TRUE(cmd.InitOpenPort(h, &s));
    cmd.ClosePort(h);
    expectHostSettings(2400, second);
    plat::CloseHandle(h);
}

TEST_F(CommonFuncTest, InitOpenPortRefusesAnInvalidHandle) {
    EXPECT_FALSE(cmd.InitOpenPort(INVALID_HANDLE_VALUE, nullptr));
    EXPECT_TRUE(log.Contains("CCommonFunc::InitOpenPort: CreateFile failed"));
    // Warning 19643 is also the one InitPort shows when a port cannot be opened, so the user sees
    // the same text in both cases.
    EXPECT_THAT(Warnings(), ElementsAre(19643));
}

// ---- the exchange ----

TEST_F(CommonFuncTest, SilentReceiverWithoutReportOrExpectedTextSucceedsEmpty) {
    HANDLE h = Open(cmd);
    peer.SetSilent(true);
    // The reply starts with old text, so the test shows that an exchange without an answer empties
    // it.
    CStringA command("%%print,/cur/term\n"), reply("stale");
    // The sum behind the 600 ms: the first read waits 200 ms. One further read brings the time
    // after it to 200 ms, still under the 300 ms limit, so another follows and ends at 400 ms: 200
    // + 400 = 600.
    std::uint64_t t0 = Now();
    // The fifth argument makes silence a failure, the sixth allows a warning. With the fifth
    // false, silence counts as success, so nothing is shown although the sixth is true.
    EXPECT_TRUE(cmd.SendReceive(h, command, reply, "Test", false, true));
    EXPECT_TRUE(reply.IsEmpty());
    // one 200 ms wait in the first read, then further reads until 300 ms have passed after it
    EXPECT_NEAR(ElapsedMs(t0), 600.0, 2.0);
    EXPECT_TRUE(Warnings().empty());
    cmd.ClosePort(h);
}

TEST_F(CommonFuncTest, SilentReceiverIsReportedWhenTheCallerAsks) {
    HANDLE h = Open(cmd);
    peer.SetSilent(true);
    CStringA command("%%set,/par/dev/ser/c/rate,9600\n"), reply;
    EXPECT_FALSE(cmd.SendReceive(h, command, reply, "CVeskDaisyMode::SetPortRate", true, true));
    // The log line is the caller's name with "ReceiveCmd failed." put directly behind it, without
    // a space.
    EXPECT_TRUE(log.Contains("CVeskDaisyMode::SetPortRateReceiveCmd failed."));
    EXPECT_THAT(Warnings(), ElementsAre(19627));
    cmd.ClosePort(h);
}

TEST_F(CommonFuncTest, NoReplyInTerminatorModeIsReportedAndWarned) {
    HANDLE h = Open(cmd);
    peer.SetSilent(true);
    // 13 is the code of CR. With it set, a reply is read as a line and returned without its line
    // end; the setting stays in force for later calls on cmd.
    cmd.SetReplyTerminator(13);
    CStringA command("%%print,/cur/term\n"), reply;
    EXPECT_FALSE(cmd.SendReceive(h, command, reply, "CVeskCommonFunc::GetMasterPort", true, true));
    EXPECT_TRUE(log.Contains("CVeskCommonFunc::GetMasterPortReceiveCmd failed."));
    EXPECT_TRUE(log.Contains("CCommonFunc::SendReceive: first-time reading failed."));
    EXPECT_THAT(Warnings(), ElementsAre(19627));
    cmd.ClosePort(h);
}

TEST_F(CommonFuncTest, MissingExpectedTextFailsWithoutALogLineOfItsOwn) {
    HANDLE h = Open(cmd);
    peer.On("%TEST%", "RE002%%\r\n", 2);
    CStringA command("%TEST%\r\n"), reply;
    // Drops what was logged up to here, so that the empty log checked below speaks for the
    // exchange alone.
    log.Clear();
    // The last argument is text the reply must contain. "RE002%%" has no "TEST" in it, so the call
    // fails, yet the reply that did come is still handed to the caller.
    EXPECT_FALSE(cmd.SendReceive(h, command, reply, "Test", true, false, "TEST"));
    EXPECT_EQ(std::string(reply), "RE002%%\r\n");
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_TRUE(Warnings().empty());
    // The same exchange with the sixth argument true: the failure is the same, but now it brings a
    // warning.
    EXPECT_FALSE(cmd.SendReceive(h, command, reply, "Test", true, true, "TEST"));
    EXPECT_THAT(Warnings(), ElementsAre(19627));
    cmd.ClosePort(h);
}

TEST_F(CommonFuncTest, AReplyInPiecesIsCollectedWhole) {
    HANDLE h = Open(cmd);
    sim::ScriptedPeer::Rule r;
    r.pattern = "%%print,/cur/term";
    r.reply = "RE00C%%/dev/ser/b\r\n";
    r.delayMs = 5;
    // The reply has 19 bytes, so pieces of 3 make seven pieces with six gaps: 6 x 150 = 900 ms
    // from the first piece to the last.
    r.fragmentBytes = 3;
    r.fragmentGapMs = 150;  // each gap shorter than a 200 ms wait, the whole reply over 0.9 s
    peer.AddRule(r);
    CStringA command("%%print,/cur/term\n"), reply;
    EXPECT_TRUE(cmd.SendReceive(h, command, reply, "Test", true, true));
    EXPECT_EQ(std::string(reply), "RE00C%%/dev/ser/b\r\n");
    cmd.ClosePort(h);
}

TEST_F(CommonFuncTest, TheReadThatEndsCollectionKeepsItsData) {
    HANDLE h = Open(cmd);
    // Two pieces far apart: the second arrives in the read that passes the 300 ms limit.
    peer.AddRule({sim::ScriptedPeer::Match::Exact, "go", "first", 1, 0, 0, -1});
    CStringA command("go\n"), reply;
    std::uint64_t sent = Now();
    // The second argument of Emit is an absolute bench time in microseconds, so this text is due
    // 650 ms after the moment stored in sent.
    peer.Emit("second", sent + 650 * 1000);
    EXPECT_TRUE(cmd.SendReceive(h, command, reply, "Test", false, false));
    EXPECT_EQ(std::string(reply), "firstsecond");
    cmd.ClosePort(h);
}

TEST_F(CommonFuncTest, ALateReplyIsAnAnswer) {
    // Slow receivers (Bluetooth links, loaded USB adapters): the reply starts after the first read's
    // 200 ms wait, in the read that also ends the collection. It must count as an answer.
    for (std::uint32_t lateMs : {250u, 550u}) {
        SCOPED_TRACE(lateMs);
        HANDLE h = Open(cmd);
        // Removes the rule of the previous round, which would match the same command with the
        // other delay.
        peer.ClearRules();
        peer.On("%%print,/cur/term", "RE00C%%/dev/ser/a\r\n", lateMs);
        CStringA command("%%print,/cur/term\n"), reply;
        EXPECT_TRUE(cmd.SendReceive(h, command, reply, "Test", true, true));
        EXPECT_EQ(std::string(reply), "RE00C%%/dev/ser/a\r\n");
        EXPECT_TRUE(Warnings().empty());
        cmd.ClosePort(h);
    }
}

TEST_F(CommonFuncTest, ALateOrSplitLineIsAnAnswerInTerminatorMode) {
    // Setup classes read receiver replies as lines. A reply that starts after the first read's wait,
    // or whose line end comes in a later read than its text, is still the command's answer.
    struct Case {
        const char* name;
        std::uint32_t delayMs;
        std::size_t fragmentBytes;
        std::uint32_t fragmentGapMs;
    };
    // In the last case the text before the line end is 17 bytes long, so pieces of 17 leave
    // exactly CR and LF for the second piece, 250 ms later.
    for (const Case& c : {Case{"250 ms late", 250, 0, 0}, Case{"550 ms late", 550, 0, 0},
                          Case{"line end 250 ms after its text", 5, 17, 250}}) {
        SCOPED_TRACE(c.name);
        HANDLE h = Open(cmd);
        cmd.SetReplyTerminator(13);
        peer.ClearRules();
        sim::ScriptedPeer::Rule r;
        r.pattern = "%%print,/cur/term";
        r.reply = "RE00C%%/dev/ser/b\r\n";
        r.delayMs = c.delayMs;
        r.fragmentBytes = c.fragmentBytes;
        r.fragmentGapMs = c.fragmentGapMs;
        peer.AddRule(r);
        CStringA command("%%print,/cur/term\n"), reply;
        EXPECT_TRUE(cmd.SendReceive(h, command, reply, "Test", true, true, "/dev/ser/"));
        // The line end is missing here on purpose: in terminator mode it is taken off, while the
        // same reply read without a terminator keeps its CR and LF.
        EXPECT_EQ(std::string(reply), "RE00C%%/dev/ser/b");
        EXPECT_TRUE(Warnings().empty());
        cmd.ClosePort(h);
    }
}

TEST_F(CommonFuncTest, ALineEndLeftFromTheLastReplyDoesNotEndATimedRead) {
    // The last reply's CR ended its read; its LF is still waiting when the next command's reply
    // comes. The timed read of that reply skips the lone LF and returns the new line.
    HANDLE h = Open(cmd);
    cmd.SetReplyTerminator(13);
    peer.Emit("\n");
    // 250 ms is longer than the first 200 ms wait, so the read meets nothing but the lone LF at
    // first and has to go on waiting.
    peer.Emit("RE002%%\r\n", Now() + 250 * 1000);
    char buffer[64];
    int count = 0;
    EXPECT_TRUE(cmd.ReceiveCmdTimed(h, buffer, sizeof buffer, count));
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(count)), "RE002%%");
    cmd.ClosePort(h);
}

TEST_F(CommonFuncTest, APromptLineInTerminatorModeTakesOneQuietReadAfterIt) {
    // The answered exchange keeps its timing: the read of the line (it ends 200 ms after the line's
    // last byte), then one read that brings no further line ends it.
    HANDLE h = Open(cmd);
    cmd.SetReplyTerminator(13);
    peer.On("%%print,/cur/term", "RE00C%%/dev/ser/b\r\n", 5);
    CStringA command("%%print,/cur/term\n"), reply;
    // The 407 ms expected below add up from a 5 ms delay, about 1.7 ms for 19 characters of 10
    // bits at 115200 baud, 200 ms of quiet after the last byte and one more empty read of 200 ms.
    std::uint64_t t0 = Now();
    EXPECT_TRUE(cmd.SendReceive(h, command, reply, "Test", true, true));
    EXPECT_EQ(std::string(reply), "RE00C%%/dev/ser/b");
    EXPECT_NEAR(ElapsedMs(t0), 407.0, 10.0);
    cmd.ClosePort(h);
}

TEST_F(CommonFuncTest, AnOverlongReplyIsReadWithoutOverrun) {
    HANDLE h = Open(cmd);
    // 12000 characters of 10 bits take about 1.04 s at 115200 baud. The whole length has to come
    // back, neither cut nor written past a buffer.
    peer.On("%%print,/par/big", std::string(12000, 'x'), 1);
    CStringA command("%%print,/par/big\n"), reply;
    EXPECT_TRUE(cmd.SendReceive(h, command, reply, "Test", true, true));
    EXPECT_EQ(reply.GetLength(), 12000);
    EXPECT_EQ(reply.Find('y'), -1);
    cmd.ClosePort(h);
}

TEST_F(CommonFuncTest, TerminatorModeSkipsLeadingEmptyLinesAndKeepsTheFirstLine) {
    HANDLE h = Open(cmd);
    cmd.SetReplyTerminator(13);
    // An empty line, then the same line twice. The reply must hold that line once, without the
    // empty one and without a joined second copy.
    peer.On("%%set,x", "\r\nRE002%%\r\nRE002%%\r\n", 2);
    CStringA command("%%set,x\n"), reply;
    EXPECT_TRUE(cmd.SendReceive(h, command, reply, "Test", true, true));
    EXPECT_EQ(std::string(reply), "RE002%%");
    char buf[64];
    // Mixes CR LF with a lone LF, since both count as empty lines to skip. The read must also not
    // return the second RE002%% line, so the exchange above has to have taken it off the port.
    peer.Emit("\r\n\nOK\r\n");
    EXPECT_TRUE(cmd.ReceiveCmdTimed(h, buf, sizeof buf));
    EXPECT_STREQ(buf, "OK");
    cmd.ClosePort(h);
}

// A modem's answer starts with a line end; when that line end arrives on its own (a reply in
// pieces), the read must wait for the line behind it instead of ending with nothing.
TEST_F(CommonFuncTest, TerminatorModeWaitsForTheLineBehindALeadingLineEndThatCameAlone) {
    HANDLE h = Open(cmd);
    cmd.SetReplyTerminator(13);
    sim::ScriptedPeer::Rule pieces;
    pieces.pattern = "AT+CSQ";
    pieces.reply = "\r\n+CSQ: 20,0\r\n\r\nOK\r\n";
    // Pieces of two bytes make the leading CR and LF a piece of their own, which is the case under
    // test.
    pieces.fragmentBytes = 2;
    pieces.fragmentGapMs = 120;  // longer than the port's 50 ms read interval
    peer.AddRule(pieces);
    // The CR that ends the wanted line is in the seventh piece, 6 x 120 = 720 ms after the first.
    // The library's usual 300 ms would end the plain read too early, so the third value is raised
    // to 3000.
    plat::CommTimeouts slow{50, 1, 3000, 1, 100};
    ASSERT_TRUE(plat::SetCommTimeouts(h, &slow));
    struct Read {
        const char* how;
        std::function<bool(char*, int)> read;
    };
    const Read reads[] = {
        {"plain", [&](char* b, int n) { return cmd.ReceiveCmd(h, b, n); }},
        {"timed", [&](char* b, int n) { return cmd.ReceiveCmdTimed(h, b, n); }},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(r.how);
        ASSERT_TRUE(cmd.SendCmd(h, "AT+CSQ\r", 7));
        char buf[64];
        EXPECT_TRUE(r.read(buf, sizeof buf));
        EXPECT_STREQ(buf, "+CSQ: 20,0");
        // Three seconds let the rest of the answer, with its OK line, arrive. It is then purged so
        // that the second kind of read does not start on leftovers.
        bench.Advance(3000000);
        plat::PurgeComm(h, plat::PURGE_RXCLEAR);
    }
    cmd.ClosePort(h);
}

TEST_F(CommonFuncTest, TimedReadStopsAtTheOverallWindow) {
    HANDLE h = Open(cmd);
    // A byte every 100 ms keeps every 200 ms wait busy; the window ends the read.
    for (int i = 0; i < 40; ++i) peer.Emit("z", Now() + static_cast<std::uint64_t>(i) * 100000);
    char buf[128];
    int count = 0;
    std::uint64_t t0 = Now();
    // The window is 1200 ms, and a wait already begun may carry the read up to 200 ms past it,
    // hence the limit of 1400. With a byte every 100 ms that makes roughly 12 to 15 bytes.
    EXPECT_TRUE(cmd.ReceiveCmdTimed(h, buf, sizeof buf, count));
    EXPECT_GE(ElapsedMs(t0), 1200.0);
    EXPECT_LE(ElapsedMs(t0), 1400.0);
    EXPECT_GE(count, 12);
    EXPECT_LE(count, 15);
    EXPECT_EQ(static_cast<int>(std::string(buf).size()), count);
    count = -1;  // the short window
    t0 = Now();
    // count is an input as well as an output: -1 asks for the shorter window. The peer's 40 bytes
    // span about 4 s, so the line is still busy and the window has to end this read too.
    cmd.ReceiveCmdTimed(h, buf, sizeof buf, count);
    EXPECT_LE(ElapsedMs(t0), 1200.0);
    cmd.ClosePort(h);
}

TEST_F(CommonFuncTest, TimedReadKeepsTheBufferTerminated) {
    HANDLE h = Open(cmd);
    peer.Emit(std::string(64, 'q'));
    char buf[17];
    // Filled with a visible character so that a missing terminator at the end would be noticed.
    std::memset(buf, 'X', sizeof buf);
    int count = 0;
    EXPECT_TRUE(cmd.ReceiveCmdTimed(h, buf, sizeof buf, count));
    // 64 bytes are waiting, but a buffer of 17 takes 16 of them and keeps its last place for the
    // terminating zero.
    EXPECT_EQ(count, 16);
    EXPECT_EQ(buf[16], 0);
    cmd.ClosePort(h);
}

TEST_F(CommonFuncTest, ReadInTransferThatStallsReturnsAShortCount) {
    HANDLE h = Open(cmd);
    peer.Emit("0123456789");
    char buf[20];
    int count = 0;
    // A stalled transfer still returns true; only the count, 10 of the 20 bytes asked for, and the
    // log line tell the caller that data is missing.
    EXPECT_TRUE(cmd.ReceiveCmdInTransfer(h, buf, sizeof buf, count));
    EXPECT_EQ(count, 10);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    EXPECT_TRUE(log.Contains("CCommonFunc::ReceiveCmdInTransfer can not receive all data. check that szCmd parameter is correct"));
    cmd.ClosePort(h);
}

TEST_F(CommonFuncTest, PlainReadReportsAFirstEmptyReadUnlessQuiet) {
    HANDLE h = Open(cmd);
    char buf[32];
    EXPECT_FALSE(cmd.ReceiveCmd(h, buf, sizeof buf));
    EXPECT_TRUE(log.Contains("CCommonFunc::ReceiveCmd 2: ReadFile failed"));
    // From here on an empty read is no error, so the same call on the same silent line returns
    // true.
    cmd.SetQuietEmptyRead(true);
    EXPECT_TRUE(cmd.ReceiveCmd(h, buf, sizeof buf));
    peer.Emit("hello\r\n");
    EXPECT_TRUE(cmd.ReceiveCmd(h, buf, sizeof buf));
    EXPECT_STREQ(buf, "hello\r\n");
    cmd.ClosePort(h);
}

TEST_F(CommonFuncTest, AReadWithoutTimeOutsOnASilentLineFailsInsteadOfEndingTime) {
    // Every time-out 0 means "wait for ever". On the bench nothing will ever come: the read must
    // fail and say so, not return empty with the clock moved to its very end.
    struct Case {
        const char* name;
        std::function<bool(HANDLE)> read;
        const char* logLine;
        // Whether a warning is shown besides the log line. ReceiveBytes only logs, the other two
        // do both.
        bool warns;
    };
    const Case cases[] = {
        {"plain", [&](HANDLE h) { char b[16]; return cmd.ReceiveCmd(h, b, sizeof b); },
         "ReceiveCmd: ReadFile failed - error=1460", true},
        {"in_transfer", [&](HANDLE h) { char b[16]; int n = 0; return cmd.ReceiveCmdInTransfer(h, b, sizeof b, n); },
         "ReceiveCmdInTransfer: ReadFile failed - error=1460", true},
        {"bytes", [&](HANDLE h) { unsigned char b[4]; return cmd.ReceiveBytes(h, b, 1); },
         "CCommonFunc::ReceiveCmd 3: ReadFile failed - error=1460", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE h = Open(cmd);
        const plat::CommTimeouts forever{0, 0, 0, 0, 0};
        ASSERT_TRUE(plat::SetCommTimeouts(h, &forever));
        // Log and dialogs collect over the whole test, so they are emptied to check each case on
        // its own.
        log.Clear();
        dialogs.Clear();
        std::uint64_t t0 = Now();
        EXPECT_FALSE(c.read(h));
        EXPECT_LT(ElapsedMs(t0), 1.0);
        EXPECT_TRUE(log.Contains(c.logLine));
        EXPECT_TRUE(log.Contains("a read without time-outs met a silent line and would never end"));
        EXPECT_EQ(Warnings().size(), c.warns ? 1u : 0u);
        // Time goes on as before: an exchange with the library's own time limits still works.
        peer.On("ping", "pong\r\n", 2);
        CStringA command("ping\n"), reply;
        t0 = Now();
        // The test does not put the port's zero time-outs back, so the limits that end this
        // exchange have to come from SendReceive itself.
        EXPECT_TRUE(cmd.SendReceive(h, command, reply, "Test", true, false));
        EXPECT_EQ(std::string(reply), "pong\r\n");
        EXPECT_LT(ElapsedMs(t0), 2000.0);
        cmd.ClosePort(h);
    }
}

TEST_F(CommonFuncTest, ByteSendAndByteReceive) {
    HANDLE h = Open(cmd);
    // The cast picks the overload that takes a single character instead of a pointer to text.
    EXPECT_TRUE(cmd.SendCmd(h, static_cast<char>(0x06), 1));
    // 1000 us is plenty for one character, which takes about 87 us at 115200 baud, so the peer has
    // it by the next line.
    bench.Advance(1000);
    EXPECT_EQ(peer.ReceivedText(), std::string(1, '\x06'));
    peer.Emit(std::string(1, '\x15'));
    unsigned char b = 0;
    EXPECT_TRUE(cmd.ReceiveBytes(h, &b, 1));
    EXPECT_EQ(b, 0x15);
    cmd.ClosePort(h);
}

TEST_F(CommonFuncTest, InvalidHandlesAreRefusedWithoutTraffic) {
    CStringA command("x"), reply;
    char buf[8];
    int count = 0;
    // Reporting and warnings are both asked for here, yet a bad handle only returns false. The
    // null handle in the next call is treated the same way.
    EXPECT_FALSE(cmd.SendReceive(INVALID_HANDLE_VALUE, command, reply, "T", true, true));
    EXPECT_FALSE(cmd.SendReceive(nullptr, command, reply, "T", true, true));
    EXPECT_FALSE(cmd.SendCmd(INVALID_HANDLE_VALUE, "x", 1));
    EXPECT_FALSE(cmd.ReceiveCmd(INVALID_HANDLE_VALUE, buf, 8));
    EXPECT_FALSE(cmd.ReceiveCmdTimed(INVALID_HANDLE_VALUE, buf, 8, count));
    EXPECT_FALSE(cmd.ReceiveCmdInTransfer(INVALID_HANDLE_VALUE, buf, 8, count));
    EXPECT_FALSE(cmd.ReceiveBytes(INVALID_HANDLE_VALUE, reinterpret_cast<unsigned char*>(buf), 1));
    EXPECT_TRUE(Warnings().empty());
}

// ---- logging and tracing ----

TEST_F(CommonFuncTest, DebugLogShowsExactlyTheCountedBytesAndHidesPins) {
    // The setting is not part of the fixture, so the test has to switch it off again at its end or
    // later tests would log their traffic too.
    qiv_settings::SetDebugComms(true);
    HANDLE h = Open(cmd);
    const char frame[] = {'a', 0, 'b', 'c'};
    // The count of 2 decides what is sent and logged: 'a' and the zero byte, shown as \x00. The
    // 'b' behind them must not appear.
    EXPECT_TRUE(cmd.SendCmd(h, frame, 2));
    EXPECT_TRUE(log.Contains("send: a\\x00"));
    EXPECT_FALSE(log.Contains("send: a\\x00b"));
    const char pin[] = "AT+CPIN=\"4711\"\r";
    // sizeof counts the terminating zero of the literal, so 1 is taken off to keep it off the
    // line.
    EXPECT_TRUE(cmd.SendCmd(h, pin, static_cast<int>(sizeof pin - 1)));
    EXPECT_TRUE(log.Contains("AT+CPIN=***"));
    EXPECT_FALSE(log.Contains("4711"));
    bench.Advance(10000);
    EXPECT_NE(peer.ReceivedText().find("AT+CPIN=\"4711\""), std::string::npos);  // the wire is unchanged
    qiv_settings::SetDebugComms(false);
    cmd.ClosePort(h);
}

// ---- warnings, errors, objects ----

TEST_F(CommonFuncTest, WarningsGoToTheNotifyWindowWithTheCatalogueText) {
    plat::HostWindow wnd([](std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t { return 0; });
    CVeskCommonFunc withWindow(&wnd);
    withWindow.ShowWarning(19623);
    auto shown = dialogs.Messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Receiver is not responding");
    EXPECT_EQ(shown[0].caption, "Warning");
    EXPECT_EQ(shown[0].flags, 0x40030u);
    EXPECT_EQ(shown[0].owner, &wnd);
}

TEST_F(CommonFuncTest, ErrorsShowTheSystemTextWithOrWithoutAWindow) {
    plat::HostWindow wnd([](std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t { return 0; });
    CVeskCommonFunc withWindow(&wnd);
    std::uint64_t t0 = Now();
    withWindow.ShowError(plat::ERROR_INVALID_HANDLE);
    // With a window the call takes one second of simulated time; the call without a window below
    // takes none.
    EXPECT_NEAR(ElapsedMs(t0), 1000.0, 0.5);
    t0 = Now();
    cmd.ShowError(plat::ERROR_INVALID_HANDLE);
    EXPECT_NEAR(ElapsedMs(t0), 0.0, 0.5);
    auto shown = dialogs.Messages();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, plat::ErrorText(plat::ERROR_INVALID_HANDLE));
    EXPECT_EQ(shown[0].caption, "Error");
    // The flags depend on the window: 0x40010 with one, 0x40030 without, and the latter is the
    // value ShowWarning uses as well.
    EXPECT_EQ(shown[0].flags, 0x40010u);
    EXPECT_EQ(shown[1].owner, nullptr);
    EXPECT_EQ(shown[1].flags, 0x40030u);
}

TEST_F(CommonFuncTest, FactoryMakesEachLanguageAndNothingElse) {
    // The factory hands out a raw pointer that the caller has to free, here through unique_ptr.
    // Code 0 gives Vesk and 1 gives Novatel; other codes give a null pointer and a log line, so
    // callers must check.
    std::unique_ptr<CCommonFunc> v(CreateCommonFunc(0, nullptr)), n(CreateCommonFunc(1, nullptr));
    ASSERT_TRUE(v && n);
    EXPECT_EQ(v->GetReceiverLanguage(), eLanguageVesk);
    EXPECT_EQ(n->GetReceiverLanguage(), eLanguageNovatel);
    EXPECT_EQ(CreateCommonFunc(2, nullptr), nullptr);
    EXPECT_EQ(CreateCommonFunc(-1, nullptr), nullptr);
    EXPECT_TRUE(log.Contains("CreateCommonFunc: unknown receiver language 2"));
}

TEST_F(CommonFuncTest, CopiesOwnTheirCrcObjectAndErrorSink) {
    // InitCRC and ShowError run before the copies are made, so that there is something to copy.
    cmd.InitCRC();
    cmd.ShowError(plat::ERROR_TIMEOUT);
    auto copy = std::make_unique<CVeskCommonFunc>(cmd);
    CVeskCommonFunc assigned;
    assigned = cmd;
    // 0x31C3 is the well-known check value of "123456789" for the CRC-16 with polynomial 0x1021
    // and start value 0.
    EXPECT_EQ(copy->ComputeCRC(0, "123456789", 9), 0x31C3);
    copy.reset();  // must not free what cmd owns
    EXPECT_EQ(cmd.ComputeCRC(0, "123456789", 9), 0x31C3);
    EXPECT_EQ(assigned.ComputeCRC(0, "123456789", 9), 0x31C3);
}

TEST(VeskChecksum, MatchesTheReceiversRule) {
    struct Case {
        const char* command;
        const char* expected;
    };
    // The digits can be worked out by hand: from 0, rotate the byte left by two bits and XOR in
    // the next character, '@' included, then rotate once more at the end. For the empty command
    // 0x40 rotates to 0x01; for "abc" the steps give 0x61, 0xE7, 0xFC, 0xB3 and last 0xCE.
    for (const Case& c : {Case{"abc", "abc@CE\r\n"}, Case{"", "@01\r\n"}}) {
        // The checksum is added in place, so the buffer needs room for five more characters and
        // the zero: '@', two hex digits, CR and LF.
        char buf[64] = {};
        std::strcpy(buf, c.command);
        CCommonFunc::AppendVeskChecksum(buf, static_cast<int>(std::strlen(c.command)));
        EXPECT_STREQ(buf, c.expected) << c.command;
    }
}

TEST(TickTimer, WorksAcrossTheTickWrap) {
    plat::VirtualClock vc;
    vc.tickBase = 0xFFFFFF00u;  // 256 ms before the wrap
    // The virtual clock has to be in force before the timer starts, as the timer takes its start
    // from the tick count.
    plat::ScopedClock scope(vc);
    CTickTimer t;
    t.Start(1000);
    EXPECT_EQ(t.Remaining(), 1000u);
    // The tick count goes 256 ms up to the wrap and 244 ms beyond, so it now reads 0xF4. Only the
    // unsigned difference from the start still gives the 500 ms passed; comparing the two counts
    // directly would not.
    vc.SleepUs(500 * 1000);  // past the wrap
    EXPECT_LT(plat::GetTickCount(), 0x1000u);
    EXPECT_FALSE(t.Expired());
    EXPECT_EQ(t.Remaining(), 500u);
    vc.SleepUs(500 * 1000);
    EXPECT_TRUE(t.Expired());
    EXPECT_EQ(t.Remaining(), 0u);
    // Restart begins a new period with the length last given to Start, here 1000 ms.
    t.Restart();
    EXPECT_EQ(t.Remaining(), 1000u);
    // A negative length counts as already run out, not as a huge unsigned one.
    t.Start(-5);
    EXPECT_TRUE(t.Expired());
}

}  // namespace
