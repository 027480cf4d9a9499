// The statements that touch the port, the device and the user: writing and reading with their
// time-outs, checked formats, dialling, PINs and addresses, message boxes, reset and power, and
// re-rating the device's receiver port through the daisy chain.
#include <memory>
#include <mutex>
#include <sstream>

#include "ScriptFixture.h"
#include "periphery/daisy/DaisyMode.h"
#include "platform/Serial.h"
#include "platform/Settings.h"
#include "platform/Trace.h"

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
namespace plat = qiv_platform;

namespace {

// Runs scripts whose statements send, read, wait, dial and reset, and checks them on the simulated
// clock, at the attached device and in the failure log. The AT modem on COM1 answers commands,
// while the peer on COM2 keeps the exact bytes for tests of what is sent. The last suite puts a
// receiver between the port and a second modem and re-rates the link between those two. An engine
// keeps host values and changed time-outs from one run to the next, so the order of runs within a
// test matters.
class IoTest : public ScriptFixture {
protected:
    void SetUp() override {
        ScriptFixture::SetUp();
        Open(1);
    }
    void TearDown() override {
        // A test may have changed the default PIN, and a setting left behind would reach the next
        // test in the same process.
        plat::ClearSettings();
        ScriptFixture::TearDown();
    }
    // Asks the port itself rather than the engine, so the tests see what really took effect. The
    // check is an EXPECT because a fatal assertion cannot be used in a function that returns a
    // value.
    plat::CommTimeouts Timeouts() {
        plat::CommTimeouts t;
        EXPECT_TRUE(plat::GetCommTimeouts(port, &t));
        return t;
    }
    // Searches records of every level, unlike Failures(). That makes it fit to prove that a PIN
    // appears nowhere in the log.
    bool LogMentions(const std::string& text) const {
        for (const auto& r : log.Records())
            if (r.text.find(text) != std::string::npos) return true;
        return false;
    }
};

/// The text part of every chunk the library writes to a port while it is alive, as the serial trace
/// shows it (line ends escaped).
class WrittenText {
public:
    WrittenText() {
        // The sink is one for the whole process and captures this object, so only one WrittenText
        // can collect at a time.
        plat::SetSerialTraceSink([this](const std::string& line) {
            // "<ms>.<us> <port> <direction> <count>: <hex> | <text>"
            std::istringstream in(line);
            // Only the direction matters here; the time and the port name are read to get past
            // them.
            std::string time, name;
            char direction = 0;
            in >> time >> name >> direction;
            const std::size_t bar = line.find("| ");
            std::lock_guard<std::mutex> lock(m_mutex);
            // Received chunks are skipped. Written ones are joined without a separator, so the
            // result does not depend on how the library splits its writes.
            if (direction == '>' && bar != std::string::npos) m_text += line.substr(bar + 2);
        });
    }
    // The sink must go before the members do, or a later trace line would write into a destroyed
    // string.
    ~WrittenText() { plat::SetSerialTraceSink(nullptr); }
    std::string Text() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_text;
    }

private:
    // Mutable so that the const Text() can lock it; the lock allows the sink to be called on
    // another thread than the reader's.
    mutable std::mutex m_mutex;
    std::string m_text;
};

/// The recording peer on COM2: every byte the script sends, exactly.
class BytesTest : public ScriptFixture {
protected:
    void SetUp() override {
        ScriptFixture::SetUp();
        Open(2);
    }
    // Time has to move on first, as written bytes may still be on the wire. The text covers
    // everything since the test began, not just the last run.
    std::string Sent() {
        bench.Advance(100000);
        return peer.ReceivedText();
    }
};

// ---- writing and reading ----

TEST_F(IoTest, WritesCommandsAndReadsTheFirstLineOfEachReply) {
    ASSERT_TRUE(Run({"string r = \"\"", "add_cr(true)", "write(\"ATE0\")", "read(r)", "if (r = \"OK\") goto 1;",
                     "goto exit_false;", "label 1", "write(\"AT+CSQ\")", "read(SigQuality)", "startcut(SigQuality, 6)"}));
    EXPECT_THAT(modem.ReceivedLines(), ElementsAre("ATE0", "AT+CSQ"));
    // The modem's answer starts with an empty line, which read passes over to return "+CSQ: 20,0".
    // The startcut then removes the six characters of "+CSQ: ".
    EXPECT_EQ(engine->GetSigQuality(), CStringA("20,0"));
    EXPECT_TRUE(LogMentions(" reading result: +CSQ: 20,0 "));
}

struct AddCrCase {
    std::vector<std::string> lines;
    const char* bytes;
};

class AddCrTest : public BytesTest, public ::testing::WithParamInterface<AddCrCase> {};

TEST_P(AddCrTest, LineEndsAreAddedOnlyWhereAsked) {
    engine->SetRegPhone("A\nB");
    std::string bytes;
    for (const auto& l : GetParam().lines) bytes += l + "\r\n";
    ASSERT_TRUE(RunBytes(bytes));
    EXPECT_EQ(Sent(), GetParam().bytes);
}

// Only the word true switches line ends on: add_cr(yes) leaves them off. An unquoted argument
// loses all its blanks, so " AT + X " goes out as AT+X, while a quoted one keeps every blank.
INSTANTIATE_TEST_SUITE_P(Cases, AddCrTest,
                         ::testing::Values(AddCrCase{{"write(\"AT\")"}, "AT"},
                                           AddCrCase{{"add_cr(true)", "write(\"AT\")"}, "AT\r\n"},
                                           AddCrCase{{"add_cr(true)", "write(RegPhone)"}, "A\nB"},  // has a LF
                                           AddCrCase{{"add_cr(true)", "add_cr(false)", "write(\"AT\")"}, "AT"},
                                           AddCrCase{{"add_cr(yes)", "write(\"AT\")"}, "AT"},
                                           AddCrCase{{"add_cr( true )", "write( AT + X )"}, "AT+X\r\n"},
                                           AddCrCase{{"write(\" spaced  \")"}, " spaced  "}));

TEST_F(IoTest, AReadThatTimesOutFailsOutsideLoopsOnly) {
    modem.SetSilent(true);
    const std::uint64_t t0 = NowMs();
    EXPECT_FALSE(Run({"string r = \"x\"", "add_cr(true)", "write(\"AT\")", "read(r)", "set linkrate = 1;"}));
    // The port's own time-outs: 1 ms for each of the 259 bytes asked for, plus 300 ms.
    EXPECT_NEAR(static_cast<double>(NowMs() - t0), 559.0, 2.0);
    // One failure is reported at three levels, from the port read up to the script line, and in
    // this order.
    EXPECT_THAT(Failures(), ElementsAre("CCommonFunc::ReceiveCmd 2: ReadFile failed",
                                        "CCommands::ReceiveFromPort: receive-from-port operation is failed",
                                        "CCommands::ParseStringFromFile: not executed ('read(r)')"));
    // The assignment after the failed read was not reached.
    EXPECT_EQ(engine->GetLinkrate(), 0);
    log.Clear();
    // An old value, to show that a timed-out read empties its variable instead of leaving it
    // alone.
    engine->SetSigQuality("old");
    // The same time-out inside a loop lets the script go on, so a script can poll a device that is
    // not ready yet.
    ASSERT_TRUE(Run({"int i = 1;", "begin_for(i, 2)", "read(SigQuality)", "end_for", "set linkrate = 2;"}));
    EXPECT_EQ(engine->GetSigQuality(), CStringA(""));
    EXPECT_EQ(engine->GetLinkrate(), 2);
}

TEST_F(IoTest, AWriteThatFailsInsideALoopDoesNotStopTheScript) {
    // An engine without a port, so every send in the script fails.
    CCommandsEx detached(eLanguageVesk, INVALID_HANDLE_VALUE, nullptr);
    engine.reset();
    const std::string path = WriteFile(Crlf({"int i = 1;", "begin_for(i, 1)", "write(\"AT\")", "end_for",
                                             "set linkrate = 5;", "write(\"AT\")", "set linkrate = 6;"}));
    EXPECT_FALSE(detached.LoadMapFile(path.c_str()));
    // The failed write inside the loop is passed over and linkrate becomes 5. The same write after
    // end_for stops the run, so 6 is not assigned.
    EXPECT_EQ(detached.GetLinkrate(), 5);
    EXPECT_EQ(log.Count("CCommands::SendToPort: handle is invalid"), 2);
    // Each failed send tells the user the handle is invalid.
    EXPECT_EQ(dialogs.Messages().size(), 2u);
}

TEST_F(IoTest, NoDelimiterReadKeepsLineEndsNeverFailsAndRestoresTheTerminator) {
    ASSERT_TRUE(Run({"add_cr(true)", "write(\"AT+CSQ\")", "NoDlimRead(SigQuality)"}));
    // The whole answer arrives, with its empty lines and the closing OK, where read would have
    // stopped at the first line.
    EXPECT_EQ(engine->GetSigQuality(), CStringA("\r\n+CSQ: 20,0\r\n\r\nOK\r\n"));
    // The statement switches the terminator off while it reads and has to put it back, or the next
    // plain read would no longer stop at a line end.
    EXPECT_TRUE(engine->GetCommonFunc()->IsTerminatorMode());
    EXPECT_EQ(engine->GetCommonFunc()->GetReplyTerminator(), 13);

    engine->ClearReplyTerminator();
    modem.SetSilent(true);
    ASSERT_TRUE(Run({"NoDlimRead(SigQuality)", "set linkrate = 1;"}));  // a silent device is no failure
    EXPECT_EQ(engine->GetLinkrate(), 1);
    EXPECT_FALSE(engine->GetCommonFunc()->IsTerminatorMode());  // it was off before, so it stays off
}

TEST_F(IoTest, ReadLengthBoundsEveryRead) {
    ASSERT_TRUE(Run({"add_cr(true)", "set_read_length(5)", "write(\"AT\")", "NoDlimRead(SigQuality)"}));
    EXPECT_EQ(engine->GetSigQuality(), CStringA("\r\nOK"));  // room for four bytes and the terminating zero
    // The length set by the script stays in the engine after the run.
    EXPECT_EQ(engine->GetReadLength(), 5);
}

TEST_F(IoTest, PreReadDelayWaitsBeforeEveryRead) {
    engine->SetPreReadDelay(200);
    const std::uint64_t t0 = NowMs();
    ASSERT_TRUE(Run({"add_cr(true)", "write(\"AT\")", "read(SigQuality)"}));
    // Only a lower bound, since the transfer and the modem's answer add time of their own.
    EXPECT_GE(NowMs() - t0, 200u);
    EXPECT_EQ(engine->GetSigQuality(), CStringA("OK"));
}

// ---- time-outs ----

TEST_F(IoTest, SetTimeoutAndDefTimeout) {
    const plat::CommTimeouts original = Timeouts();
    ASSERT_EQ(original, (plat::CommTimeouts{50, 1, 300, 1, 100}));
    // The read constant is the argument less 255, which gives 1000 here and 2000 for 2255. The
    // other four values stay as they were.
    ASSERT_TRUE(Run({"set_timeout(1255)"}));
    EXPECT_EQ(Timeouts(), (plat::CommTimeouts{50, 1, 1000, 1, 100}));
    ASSERT_TRUE(Run({"def_timeout"}));
    EXPECT_EQ(Timeouts(), original);
    // The argument may also be an integer variable.
    ASSERT_TRUE(Run({"int t = 2255;", "set_timeout(t)"}));
    EXPECT_EQ(Timeouts().ReadTotalTimeoutConstant, 2000u);
    // Below 255 the total constant is 0, never a huge unsigned wait.
    ASSERT_TRUE(Run({"set_timeout(100)"}));
    EXPECT_EQ(Timeouts(), (plat::CommTimeouts{50, 1, 0, 1, 100}));
    ASSERT_TRUE(Run({"set_timeout(-40)"}));
    EXPECT_EQ(Timeouts().ReadTotalTimeoutConstant, 0u);
    EXPECT_FALSE(Run({"set_timeout 9"}));
    EXPECT_THAT(Failures(), Contains("CCommands::OperatorSETTIMEOUT: parameter is not integer type in 'set_timeout 9' line"));
}

TEST_F(IoTest, NestedTimeoutsComeBackStepByStepAndTheEngineRestoresTheOriginal) {
    const plat::CommTimeouts original = Timeouts();
    // Each set_timeout saves the values it replaces: the constant goes from 300 to 1000, then to
    // 3000, and def_timeout takes it back one step to 1000.
    ASSERT_TRUE(Run({"set_timeout(1255)", "set_timeout(3255)", "def_timeout"}));
    EXPECT_EQ(Timeouts().ReadTotalTimeoutConstant, 1000u);  // the values before the latest set_timeout
    // Destroying the engine undoes the set_timeout that is still open, so the port's owner gets
    // back the constant of 300.
    engine.reset();
    EXPECT_EQ(Timeouts(), original);  // the ones the port came with
}

TEST_F(IoTest, DefTimeoutWithoutSetTimeoutLeavesThePortAlone) {
    const plat::CommTimeouts original = Timeouts();
    // Nothing has been saved yet, so there is nothing to put back.
    ASSERT_TRUE(Run({"def_timeout"}));
    EXPECT_EQ(Timeouts(), original);
}

TEST_F(IoTest, ClearBufDropsWhatTheDeviceSent) {
    // The pause lets the answer arrive before clear_buf runs. Without it the buffer might still be
    // empty, and the read could pick up the answer after all.
    EXPECT_FALSE(Run({"add_cr(true)", "write(\"AT\")", "pause(100)", "clear_buf", "read(SigQuality)"}));
    // The same script without clear_buf succeeds, which shows that clear_buf made the first one
    // fail.
    EXPECT_TRUE(Run({"add_cr(true)", "write(\"AT\")", "pause(100)", "read(SigQuality)"}));
}

TEST_F(IoTest, PauseWaitsOnTheClockAndRefusesNegativeTimes) {
    std::uint64_t t0 = NowMs();
    ASSERT_TRUE(Run({"int p = 7;", "pause(100)", "pause(p)", "pause()"}));
    // 100 from the literal, 7 from the variable and nothing for the empty parentheses.
    EXPECT_EQ(NowMs() - t0, 107u);
    EXPECT_FALSE(Run({"pause(-5)"}));
    EXPECT_THAT(Failures(), Contains("CCommands::OperatorPAUSE: parameter is not integer type in 'pause(-5)' line"));
    log.Clear();
    EXPECT_FALSE(Run({"pause 5"}));
    EXPECT_THAT(Failures(), ElementsAre("CCommands::MakePause: no parenthesis in 'pause 5' line",
                                        "CCommands::OperatorPAUSE: parameter is not integer type in 'pause 5' line",
                                        "CCommands::ParseStringFromFile: not executed ('pause 5')"));
}

// ---- numbers ----

struct RangeCase {
    std::vector<std::string> lines;
    const char* message;
};

class NumberRangeTest : public BytesTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(NumberRangeTest, ANumberBeyondTheIntegerRangeFailsItsStatementInsteadOfBeingCutDown) {
    // change_baud needs a port name before anything else; with one set, its row fails on the
    // number, which is what is tested here.
    engine->SetDevicePortName("c");
    std::vector<std::string> lines = GetParam().lines;
    // Added after the row's lines, so linkrate stays 0 only if the bad statement really stopped
    // the run.
    lines.push_back("set linkrate = 1;");
    std::string bytes;
    for (const auto& l : lines) bytes += l + "\r\n";
    const std::uint64_t t0 = NowMs();
    EXPECT_FALSE(RunBytes(bytes));
    EXPECT_LT(NowMs() - t0, 1000u);  // no wait of the largest integer's length either
    // The loop row has a write in its body, so this also shows that a loop with a bad limit is not
    // entered at all.
    EXPECT_EQ(Sent(), "");
    EXPECT_EQ(engine->GetLinkrate(), 0);
    EXPECT_THAT(Failures(), Contains(GetParam().message));
}

// The largest 32-bit integer is 2147483647, so 2147483648 is the first value beyond it. 2147483903
// stays out of range even after set_timeout takes off 255, which leaves 2147483648. The statements
// that take one number in parentheses share a parser, which is why their messages name MakePause
// whichever statement failed.
INSTANTIATE_TEST_SUITE_P(
    Statements, NumberRangeTest,
    ::testing::Values(
        RangeCase{{"pause(99999999999)"},
                  "CCommands::MakePause: 99999999999 is out of the 32-bit integer range in 'pause(99999999999)' line"},
        RangeCase{{"set_timeout(2147483903)"},
                  "CCommands::MakePause: 2147483903 is out of the 32-bit integer range in 'set_timeout(2147483903)' line"},
        RangeCase{{"change_baud(99999999999)"},
                  "CCommands::MakePause: 99999999999 is out of the 32-bit integer range in 'change_baud(99999999999)' line"},
        RangeCase{{"set_read_length(-99999999999)"},
                  "CCommands::MakePause: -99999999999 is out of the 32-bit integer range in 'set_read_length(-99999999999)' line"},
        RangeCase{{"int n = 0;", "set n = 2147483648;"},
                  "CCommands::OperatorSET: 2147483648 is out of the 32-bit integer range in 'set n = 2147483648;' line"},
        RangeCase{{"int n = 0;", "if (n < 99999999999) goto exit_true;"},
                  "CCommands::OperatorIF: 99999999999 is out of the 32-bit integer range in 'if (n < 99999999999) goto "
                  "exit_true;' line"},
        RangeCase{{"int i = 1;", "begin_for(i, 99999999999)", "write(\"AT\")", "end_for"},
                  "CCommands::OperatorBeginFOR: 99999999999 is out of the 32-bit integer range in 'begin_for(i, "
                  "99999999999)' line"},
        RangeCase{{"startcut(SigQuality, 99999999999)"},
                  "CCommands::OperatorSTARTCUT: 99999999999 is out of the 32-bit integer range in 'startcut(SigQuality, "
                  "99999999999)' line"}));

// ---- formats ----

struct FormatCase {
    std::vector<std::string> lines;
    const char* bytes;
};

class FormatTest : public BytesTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(FormatTest, OneConversionOfTheArgumentsType) {
    // These declarations come before each row's own lines, so the rows can use n, d and s as
    // arguments of the three types.
    std::vector<std::string> lines = {"int n = 9600;", "double d = 2.5;", "string s = \"x y\""};
    lines.insert(lines.end(), GetParam().lines.begin(), GetParam().lines.end());
    std::string bytes;
    for (const auto& l : lines) bytes += l + "\r\n";
    ASSERT_TRUE(RunBytes(bytes));
    EXPECT_EQ(Sent(), GetParam().bytes);
}

// 9600 is 2580 in hexadecimal, and %05d pads it to 09600. %-4s fills the three characters of "x y"
// with one blank on the right. %s without a variable yields nothing, even when a literal such as 5
// is given. A doubled percent sign is no conversion, so "%%d" comes out as %d and its argument is
// not used.
INSTANTIATE_TEST_SUITE_P(Accepted, FormatTest,
                         ::testing::Values(FormatCase{{"Format_Write(\"AT+IPR=%d\", n)"}, "AT+IPR=9600"},
                                           FormatCase{{"Format_Write(\"%05d|%%\", n)"}, "09600|%"},
                                           FormatCase{{"Format_Write(\"%x\",n)"}, "2580"},
                                           FormatCase{{"Format_Write(\"%.2f\", d)"}, "2.50"},
                                           FormatCase{{"Format_Write(\"[%-4s]\", s)"}, "[x y ]"},
                                           FormatCase{{"Format_Write(\"AT%s\")"}, "AT"},         // no argument
                                           FormatCase{{"Format_Write(\"A%sB\", 5)"}, "AB"},      // a literal
                                           FormatCase{{"Format_Write(\"%s\",  s  )"}, "x y"},
                                           // No conversion: the literal text, whatever the argument.
                                           FormatCase{{"Format_Write(\"ATZ\")"}, "ATZ"},
                                           FormatCase{{"Format_Write(\"AT\", n)"}, "AT"},
                                           FormatCase{{"Format_Write(\"%%d\", d)"}, "%d"},
                                           FormatCase{{"write_def_baud(\"ATZ\")"}, "ATZ"},
                                           FormatCase{{"write_def_baud(\"AT+IPR=%d\")"}, "AT+IPR=38400"},
                                           FormatCase{{"add_cr(true)", "write_def_baud(\"%u\")"}, "38400\r\n"}));

class RefusedFormatTest : public BytesTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RefusedFormatTest, NeverReachesTheFormatterOrThePort) {
    const std::string line = GetParam();
    // The variables exist, so a refusal is due to the format and not to an unknown name.
    EXPECT_FALSE(Run({"int n = 9600;", "string s = \"x\"", line}));
    EXPECT_EQ(Sent(), "");
    // rfind with position 0 tests whether the line starts with the word. The two statements word
    // their own failure differently.
    const std::string existing = line.rfind("write_def_baud", 0) == 0
                                     ? "CCommands::OperatorWRITE_DEF_BAUD: Error in line " + line
                                     : "CCommands::OperatorFORMATWRITE: no parenthesis in '" + line + "' line";
    EXPECT_THAT(Failures(), Contains(existing));
    // A format without quotes fails before its conversions are looked at, so the record that names
    // the refusal is expected only for quoted ones.
    if (line.find('"') != std::string::npos) {
        EXPECT_THAT(Failures(), Contains(HasSubstr("refused")));
    }
}

// A format passes only if it consumes exactly the one argument given, with its type. %n would
// store through the argument, a * in the width or precision would take another integer, and %ld
// expects a different size. Two conversions, a missing argument, a lone percent sign and a width
// of 5000 are refused as well. write_def_baud supplies an integer, so %s does not fit there.
INSTANTIATE_TEST_SUITE_P(Refused, RefusedFormatTest,
                         ::testing::Values("Format_Write(\"%n\", n)", "Format_Write(\"%d%d\", n)",
                                           "Format_Write(\"%s\", n)", "Format_Write(\"%d\")",
                                           "Format_Write(\"%d\", s)", "Format_Write(\"%*d\", n)",
                                           "Format_Write(\"%ld\", n)",
                                           "Format_Write(\"AT%\", n)", "Format_Write(\"%5000d\", n)",
                                           "Format_Write(\"%.*f\", n)", "Format_Write(AT%d, n)",
                                           "write_def_baud(\"%s\")", "write_def_baud(\"%d %d\")",
                                           "write_def_baud(\"%n\")"));

// ---- dialling, addresses, PIN ----

TEST_F(IoTest, DialWithoutANumberStopsQuietly) {
    // The run returns true although it ended at the dialup line. The caller can tell only from
    // linkrate, still 0, and from the logged record.
    ASSERT_TRUE(Run({"add_cr(true)", "dialup(\"ATD\")", "set linkrate = 1;"}));
    EXPECT_EQ(engine->GetLinkrate(), 0);
    EXPECT_THAT(Failures(), ElementsAre("CCommands::MakeNumOrPin: Number is empty - Either 'base' setup or you forgot "
                                        "to write number"));
    bench.Advance(100000);
    EXPECT_THAT(modem.ReceivedLines(), IsEmpty());
}

TEST_F(IoTest, DialExtensionSetsTheBearerFirst) {
    // Everything from the percent sign on is an extension and is not dialled. P=D selects bearer
    // 71, sent as AT+CBST=71 before the number.
    engine->SetDialNumber("0123456%P=D");
    // The longer time-out, 3000 ms, gives the modem time to connect before the read gives up.
    ASSERT_TRUE(Run({"add_cr(true)", "set_timeout(3255)", "dialup(\"ATD\")", "read(SigQuality)"}));
    EXPECT_EQ(engine->GetSigQuality(), CStringA("CONNECT"));  // the bearer's OK was cleared away
    EXPECT_EQ(modem.Bearer(), "71,0,1");
    const auto lines = modem.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "AT+CBST=71");
    EXPECT_EQ(lines[1].text, "ATD0123456");
    // The engine leaves at least 300 ms after the bearer command before it dials.
    EXPECT_GE(lines[1].atUs - lines[0].atUs, 300000u);
    EXPECT_THAT(statusTexts, ElementsAre("Processing P=D", "Dialing Number 0123456"));
    EXPECT_TRUE(modem.InCall());
}

TEST_F(IoTest, DialExtensionsOtherThanABearerSendNothingExtra) {
    // X=1 is cut off the number like a bearer extension, but no command is sent for it, so ATD555
    // is the only line.
    engine->SetDialNumber("555%X=1");
    ASSERT_TRUE(Run({"add_cr(true)", "dialup(\"ATD\")"}));
    bench.Advance(100000);
    EXPECT_THAT(modem.ReceivedLines(), ElementsAre("ATD555"));
    engine->SetDialNumber("555%P=A");
    ASSERT_TRUE(Run({"add_cr(true)", "dialup(\"ATD\")"}));
    bench.Advance(3000000);
    EXPECT_EQ(modem.Bearer(), "7,0,1");
}

TEST_F(IoTest, ExplicitDialFormIgnoresTheNumber) {
    // This number must not turn up among the dialled ones: with two arguments the statement takes
    // the number from the script.
    engine->SetDialNumber("111");
    // Busy ends the first attempt, so no call is up when the script dials again three seconds
    // later.
    modem.SetDialResult("999", sim::AtModem::DialResult::Busy, 100);
    ASSERT_TRUE(Run({"string num = \"222\"", "string pre = \"ATDT\"", "add_cr(true)", "dialup(\"ATD\", \"999\")",
                     "pause(3000)", "dialup(pre, num)"}));
    bench.Advance(3000000);
    EXPECT_THAT(modem.DialledNumbers(), ElementsAre("999", "222"));
    // Only the form that uses the host's number announces the dialling.
    EXPECT_THAT(statusTexts, IsEmpty());
}

TEST_F(IoTest, DialNumOrPinErrors) {
    // The digit in the message tells the place: 1 and 2 are the first and second argument of the
    // form with a comma, 3 is the single argument of the form without one.
    EXPECT_FALSE(Run({"dialup(x, y)"}));
    EXPECT_THAT(Failures(), Contains("CCommands::MakeNumOrPin: 1: no quotes in 'dialup(x, y)' line"));
    log.Clear();
    EXPECT_FALSE(Run({"dialup(\"ATD\", y)"}));
    EXPECT_THAT(Failures(), Contains("CCommands::MakeNumOrPin: 2: no quotes in 'dialup(\"ATD\", y)' line"));
    log.Clear();
    EXPECT_FALSE(Run({"dialup(\"ATD\", \"1\""}));
    EXPECT_THAT(Failures(), Contains("CCommands::MakeNumOrPin: (COMMA) no parenthesis in 'dialup(\"ATD\", \"1\"' line"));
    log.Clear();
    EXPECT_FALSE(Run({"dialup(ATD)"}));
    EXPECT_THAT(Failures(), Contains("CCommands::MakeNumOrPin: 3: no quotes in 'dialup(ATD)' line"));
    log.Clear();
    EXPECT_FALSE(Run({"dialup(\"ATD\""}));
    EXPECT_THAT(Failures(), Contains("CCommands::MakeNumOrPin: (NO COMMA) no parenthesis in 'dialup(\"ATD\"' line"));
}

TEST_F(IoTest, AddressAndIpList) {
    engine->SetIpAddress("10.1.2.3");
    engine->AddIpListEntry("10.0.0.1");
    engine->AddIpListEntry("10.0.0.2");
    // dialup_ip appends the address straight to its text. iplist_setup adds the entry's number,
    // counted from 1, and an equals sign, so AT+IPLIST becomes AT+IPLIST1=10.0.0.1.
    ASSERT_TRUE(Run({"add_cr(true)", "dialup_ip(\"AT+IPADDR=\")", "iplist_setup(\"AT+IPLIST\")", "pause(100)",
                     "get_ip(SigQuality)"}));
    EXPECT_EQ(engine->GetSigQuality(), CStringA("10.1.2.3"));
    const auto lines = modem.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "AT+IPADDR=10.1.2.3");
    EXPECT_EQ(lines[1].text, "AT+IPLIST1=10.0.0.1");
    EXPECT_EQ(lines[2].text, "AT+IPLIST2=10.0.0.2");
    // 100 ms between the sends; the first entry queued behind the address line on the wire.
    EXPECT_GE(lines[2].atUs - lines[1].atUs, 100000u - 21 * 87u);
    EXPECT_EQ(modem.IpList(), (std::map<int, std::string>{{1, "10.0.0.1"}, {2, "10.0.0.2"}}));
    EXPECT_THAT(statusTexts, ElementsAre("Dialing Address 10.1.2.3"));
}

TEST_F(IoTest, EmptyAddressesStopQuietlyAndGetIpChecksItsTarget) {
    ASSERT_TRUE(Run({"dialup_ip(\"AT+IPADDR=\")", "set linkrate = 1;"}));
    // As with a missing dial number, the run ends early yet returns true.
    EXPECT_EQ(engine->GetLinkrate(), 0);
    engine->AddIpListEntry("10.0.0.1");
    // The list is sent entry by entry, so the valid first one goes out before the empty second one
    // ends the run.
    engine->AddIpListEntry("");
    ASSERT_TRUE(Run({"add_cr(true)", "iplist_setup(\"AT+IPLIST\")", "set linkrate = 1;"}));
    EXPECT_EQ(engine->GetLinkrate(), 0);
    bench.Advance(100000);
    EXPECT_THAT(modem.ReceivedLines(), ElementsAre("AT+IPLIST1=10.0.0.1"));
    // An empty address is a real failure here, unlike in dialup_ip.
    EXPECT_FALSE(Run({"get_ip(SigQuality)"}));
    EXPECT_THAT(Failures(), Contains("CCommands::OperatorGETIP: IP address is empty"));
    engine->SetIpAddress("1.2.3.4");
    // The variable exists but holds a number, which gives a different message from an unknown
    // name.
    EXPECT_FALSE(Run({"get_ip(power)"}));
    EXPECT_THAT(Failures(), Contains("CCommands::OperatorGETIP: 'power' is not STRING type in 'get_ip(power)' line"));
    EXPECT_FALSE(Run({"get_ip(nosuch)"}));
    EXPECT_THAT(Failures(), Contains("CCommands::OperatorGETIP: 'nosuch' undeclared identifire in 'get_ip(nosuch)' line"));
}

TEST_F(IoTest, PinIsSentAndNeverLogged) {
    modem.SetPin("4321");
    engine->SetPinCode("4321");
    ASSERT_TRUE(Run({"add_cr(true)", "set_pin(\"AT+CPIN=\")", "read(SigQuality)"}));
    EXPECT_EQ(engine->GetSigQuality(), CStringA("OK"));
    EXPECT_EQ(modem.PinState(), "READY");
    // The PIN is part of a written command, so the log has to mask it there too, not just leave it
    // out of messages.
    EXPECT_FALSE(LogMentions("4321"));
}

TEST_F(IoTest, TheDefaultPinIsASettingAndIsNeverLogged) {
    modem.SetPin("0000");
    // No PIN has been set on the engine, so the statement falls back to the default.
    ASSERT_TRUE(Run({"add_cr(true)", "set_pin(\"AT+CPIN=\")", "read(SigQuality)"}));
    EXPECT_EQ(modem.PinState(), "READY");
    // Using the default is recorded at failure level although the run succeeds. The text names the
    // setting, not its value.
    EXPECT_THAT(Failures(), ElementsAre("CCommands::MakeNumOrPin: Number or PIN code is empty",
                                        "CCommands::MakeNumOrPin: the default PIN (setting 'script.default_pin') is sent"));
    EXPECT_FALSE(LogMentions("0000"));

    // The changed setting takes effect on the next run of the same engine.
    plat::SetSetting("script.default_pin", "86421357");
    modem.SetPin("86421357");
    ASSERT_TRUE(Run({"add_cr(true)", "set_pin(\"AT+CPIN=\")"}));
    bench.Advance(100000);
    EXPECT_EQ(modem.PinState(), "READY");

    log.Clear();
    // A default with a line end in it would add a second command to the line. It fails the same
    // check of 4 to 8 digits, and the refused value is kept out of the log as well.
    plat::SetSetting("script.default_pin", "12\r\nATD1");
    EXPECT_FALSE(Run({"add_cr(true)", "set_pin(\"AT+CPIN=\")"}));
    EXPECT_THAT(Failures(), Contains("CCommands::MakeNumOrPin: the setting 'script.default_pin' is no PIN of 4 to 8 digits"));
    EXPECT_FALSE(LogMentions("ATD1"));
}

TEST_F(IoTest, ALoopOfPinEntriesHoldsThePinOnce) {
    engine->SetPinCode("4321");
    // The PIN is marked as secret each time it is sent, 500 times here. The list of secrets must
    // not grow with equal values.
    ASSERT_TRUE(Run({"int i = 1;", "add_cr(true)", "begin_for(i, 500)", "set_pin(\"AT+CPIN=\")", "pause(2)", "end_for"}));
    EXPECT_EQ(qiv_logging::SecretValueCount(), 1u);
    EXPECT_FALSE(LogMentions("4321"));
}

// ---- the host's values go into command lines only as what they are ----

struct HostValueCase {
    const char* field;  // the parameter, "ipList" for one entry of the list
    const char* value;
    bool accepted;
};

class HostValueTest : public BytesTest, public ::testing::WithParamInterface<HostValueCase> {};

TEST_P(HostValueTest, ValuesThatWouldAddCommandsAreRefusedBeforeAnyTraffic) {
    const std::string field = GetParam().field;
    const CStringA value(GetParam().value);
    std::string statement;
    // Each field is paired with the statement that would put its value into a command line.
    if (field == "dialNumber") {
        engine->SetDialNumber(value);
        statement = "dialup(\"ATD\")";
    } else if (field == "pinCode") {
        engine->SetPinCode(value);
        statement = "set_pin(\"AT+CPIN=\")";
    } else if (field == "ipAddress") {
        engine->SetIpAddress(value);
        statement = "dialup_ip(\"AT+IPADDR=\")";
    } else {
        engine->AddIpListEntry(value);
        statement = "iplist_setup(\"AT+IPLIST\")";
    }
    // The harmless write comes first on purpose: if it is not sent either, the value was checked
    // before the script started and not only when it was used.
    const bool ran = Run({"add_cr(true)", "write(\"AT\")", statement});
    EXPECT_EQ(ran, GetParam().accepted);
    if (GetParam().accepted) {
        // The start is enough: it shows that the script ran, while the commands themselves are
        // checked in other tests.
        EXPECT_THAT(Sent(), ::testing::StartsWith("AT\r\n"));
        EXPECT_THAT(Failures(), IsEmpty());
    } else {
        EXPECT_EQ(Sent(), "");
        // Exactly one record, which names the field at fault.
        EXPECT_THAT(Failures(), ElementsAre(::testing::AllOf(HasSubstr("CCommands::LoadMapFile: " + field),
                                                             HasSubstr("; the script is not run"))));
    }
}

// A dial number may hold dialling characters and one extension with a value, but no semicolon,
// quote or line end; "555%P=" fails for its missing value. A PIN is 4 to 8 digits, so 3 and 9
// digits mark both edges. An address is a full IPv4 or IPv6 address or a host name: 256 is too
// large for one part, 1.2.3 has a part too few, and a name may end in a dot but not start with a
// hyphen.
INSTANTIATE_TEST_SUITE_P(
    Values, HostValueTest,
    ::testing::Values(
        HostValueCase{"dialNumber", "555;\r\nAT&F0;", false}, HostValueCase{"dialNumber", "555\r", false},
        HostValueCase{"dialNumber", "555;", false}, HostValueCase{"dialNumber", "555\"", false},
        HostValueCase{"dialNumber", "555%P=7\r\nAT&F", false}, HostValueCase{"dialNumber", "555%P=", false},
        HostValueCase{"dialNumber", "555%X=\r", false},
        HostValueCase{"dialNumber", "+49 (171) 555-1234", true}, HostValueCase{"dialNumber", "*99#", true},
        HostValueCase{"dialNumber", "0,,W123T", true}, HostValueCase{"dialNumber", "555%P=71,0,1", true},
        HostValueCase{"dialNumber", "555%P=D", true}, HostValueCase{"dialNumber", "555%X=1", true},
        HostValueCase{"pinCode", "12\r\nATD1", false}, HostValueCase{"pinCode", "123", false},
        HostValueCase{"pinCode", "123456789", false}, HostValueCase{"pinCode", "12a4", false},
        HostValueCase{"pinCode", "1234;", false}, HostValueCase{"pinCode", "1234", true},
        HostValueCase{"pinCode", "12345678", true},
        HostValueCase{"ipAddress", "10.1.2.3\r\nAT&F", false}, HostValueCase{"ipAddress", "10.1.2.3;ATH", false},
        HostValueCase{"ipAddress", "10.0.0.256", false}, HostValueCase{"ipAddress", "host_name", false},
        HostValueCase{"ipAddress", "-bad.example", false}, HostValueCase{"ipAddress", "a..b", false},
        HostValueCase{"ipAddress", "1.2.3", false}, HostValueCase{"ipAddress", "10.1.2.3", true},
        HostValueCase{"ipAddress", "caster.example.com", true}, HostValueCase{"ipAddress", "fe80::1", true},
        HostValueCase{"ipAddress", "example.com.", true},
        HostValueCase{"ipList", "10.0.0.1\rATD", false}, HostValueCase{"ipList", "gw-2.example", true}));

TEST_F(IoTest, SurroundPinWrapsThePinInTheWholeArgument) {
    modem.SetPin("4321");
    engine->SetPinCode("4321");
    // The argument is the single character between the parentheses, here a quote, and it goes on
    // both sides of the PIN.
    ASSERT_TRUE(Run({"add_cr(true)", "surround_pin(\")", "set_pin(\"AT+CPIN=\")"}));
    bench.Advance(100000);
    EXPECT_THAT(modem.ReceivedLines(), ElementsAre("AT+CPIN=\"4321\""));
    EXPECT_EQ(modem.PinState(), "READY");
    // A fresh PIN, since the run before left the wrapped text in the engine.
    engine->SetPinCode("5678");
    ASSERT_TRUE(Run({"surround_pin(ab)"}));
    // Two characters are repeated as they stand on both sides, not split into an opening and a
    // closing one.
    EXPECT_EQ(engine->GetPinCode(), CStringA("ab5678ab"));
    engine->SetPinCode("");
    EXPECT_FALSE(Run({"surround_pin(\")"}));
    EXPECT_THAT(Failures(), Contains("CCommands::OperatorSURROUNDPIN: pin code is empty"));
}

// ---- the user ----

TEST_F(IoTest, MessageBoxShowsAStatusTextAndAPopup) {
    ASSERT_TRUE(Run({"string t = \"From a variable\"", "message_box(\"Signal is low\")", "message_box(t)"}));
    const auto shown = dialogs.Messages();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, "Signal is low");
    EXPECT_EQ(shown[0].caption, "Message");
    EXPECT_EQ(shown[0].flags, 0x40040u);
    // The popup belongs to the window that was given to the engine.
    EXPECT_EQ(shown[0].owner, &window);
    EXPECT_EQ(shown[1].text, "From a variable");
    // Each message also reaches the window as a status text, in the same order.
    EXPECT_THAT(statusTexts, ElementsAre("Signal is low", "From a variable"));
    EXPECT_FALSE(Run({"message_box"}));
    EXPECT_THAT(Failures(), Contains("CCommands::OperatorMESSAGE_BOX: no parenthesis in 'message_box' line"));
}

// ---- reset and power ----

struct FakeControl final : CDeviceControl {
    int syncResets = 0, powerOns = 0, powerOffs = 0;
    bool ok = true;
    // The comma expression counts the call first and then returns ok as 1 or 0, so a call that is
    // made to fail is still counted.
    int SyncronousReset() override { return ++syncResets, ok; }
    int PowerOn() override { return ++powerOns, ok; }
    int PowerOff() override { return ++powerOffs, ok; }
};

TEST_F(IoTest, ResetAndPowerGoThroughTheDeviceControl) {
    FakeControl control;
    engine->SetDeviceControl(&control);
    ASSERT_TRUE(Run({"poweroff", "poweron", "reset(false)"}));
    EXPECT_EQ(control.powerOffs, 1);
    EXPECT_EQ(control.powerOns, 1);
    EXPECT_EQ(control.syncResets, 1);
    EXPECT_THAT(statusTexts, ElementsAre("Modem is being turned off...", "Modem is being turned on...",
                                         "Modem is being reset..."));
    // FakeControl does not override the asynchronous reset, so this run meets the behaviour of the
    // base class, which reports failure.
    EXPECT_FALSE(Run({"reset(true)"}));
    EXPECT_THAT(Failures(), Contains("CCommands::OperatorRESET: AsyncronousReset failed."));
    // From here on the control is called but reports failure, which must fail the statement.
    control.ok = false;
    EXPECT_FALSE(Run({"poweron"}));
    EXPECT_THAT(Failures(), Contains("CCommands::OperatorPOWERON: power on failed."));
    EXPECT_FALSE(Run({"reset(false)"}));
    EXPECT_THAT(Failures(), Contains("CCommands::OperatorRESET: SyncronousReset failed."));
    EXPECT_FALSE(Run({"reset"}));
    EXPECT_THAT(Failures(), Contains("CCommands::OperatorRESET: GetSingleBoolParam failed ('reset')."));
    // Tests the engine without a control, and also drops the pointer to the local object, which is
    // gone before TearDown destroys the engine.
    engine->SetDeviceControl(nullptr);
    EXPECT_FALSE(Run({"poweron"}));
    EXPECT_THAT(Failures(), Contains("CCommands::OperatorPOWERON: DeviceControl not implemented."));
}

TEST_F(IoTest, NeedHandshakeIsReadAfterTheRun) {
    // The flag starts off, so the script alone accounts for the later value.
    EXPECT_FALSE(engine->GetNeedHandshake());
    ASSERT_TRUE(Run({"need_handshake"}));
    EXPECT_TRUE(engine->GetNeedHandshake());
}

TEST_F(IoTest, AnInvalidPortFailsEveryPortStatement) {
    engine->SetPort(INVALID_HANDLE_VALUE);
    EXPECT_FALSE(Run({"read(SigQuality)"}));
    EXPECT_THAT(Failures(), Contains("CCommands::ReceiveFromPort: handle is invalid"));
    EXPECT_FALSE(Run({"clear_buf"}));
    EXPECT_THAT(Failures(), Contains("CCommands::OperatorCLEARBUFF: handle is invalid"));
    EXPECT_FALSE(Run({"set_timeout(1000)"}));
    // One error dialog for each of the three runs, set_timeout included.
    EXPECT_EQ(dialogs.Messages().size(), 3u);
    for (const auto& m : dialogs.Messages()) EXPECT_EQ(m.caption, "Error");
    // The real handle goes back in before TearDown destroys the engine and closes the port.
    engine->SetPort(port);
}

// ---- re-rating the device's receiver port ----

TEST_F(IoTest, ChangeBaudNeedsThePortNameAndAPassThrough) {
    // No device port name is set yet, and that is checked first. The number is part of the message
    // text and is compared with it.
    EXPECT_FALSE(Run({"change_baud(9600)"}));
    EXPECT_THAT(Failures(), Contains("CCommands::ChangeSlaveBaud: Error from source code line 1355"));
    log.Clear();
    // A second engine on the same port with the other receiver language. It cannot re-rate on its
    // own and needs an open chain.
    CCommandsEx novatel(eLanguageNovatel, port, nullptr);
    novatel.SetDevicePortName("COM2");
    EXPECT_FALSE(novatel.LoadMapFile(WriteFile(Crlf({"default_baud"})).c_str()));
    EXPECT_THAT(Failures(), Contains(HasSubstr("CCommands::ChangeSlaveBaud: no open daisy chain to re-rate port 'COM2'")));
    log.Clear();
    // With a name set, the statement gets as far as the rate and refuses the negative one.
    engine->SetDevicePortName("c");
    EXPECT_FALSE(Run({"change_baud(-3)"}));
    EXPECT_THAT(Failures(), Contains("CCommands::ChangeSlaveBaud: -3 is no baud rate"));
}

TEST_F(BytesTest, WithoutADaisyChainTheVeskSequenceGoesOutAsStored) {
    engine->SetDevicePortName("c");
    engine->SetDefaultBaud(19200);
    // change_baud sends the rate it is given, and default_baud the one set on the engine, 19200.
    ASSERT_TRUE(Run({"change_baud(9600)", "default_baud"}));
    // The lines end in LF alone and are sent that way whatever add_cr says.
    EXPECT_EQ(Sent(), "#OFF#\n%%set,/par/dev/ser/c/rate,9600\n%%set,cur/term/echo,/dev/ser/c\n"
                      "#OFF#\n%%set,/par/dev/ser/c/rate,19200\n%%set,cur/term/echo,/dev/ser/c\n");
    // Nothing answered: each read is logged and the statement goes on.
    EXPECT_EQ(log.Count("CCommands::ChangeSlaveBaud: Error from source code line 1374"), 2);
    // Three reads per statement and two statements, so each of the three messages appears twice.
    EXPECT_EQ(log.Count("CCommands::ChangeSlaveBaud: Error from source code line 1387"), 2);
    EXPECT_EQ(log.Count("CCommands::ChangeSlaveBaud: Error from source code line 1400"), 2);
}

struct ChainCase {
    EReceiverLanguage language;
    const char* master;
    const char* slave;
    bool lendDaisy;  // false: the engine re-rates the Vesk pass-through on its own
    const char* name;
    const char* reRate;  // what "change_baud(9600)" writes to the receiver, escaped
};

class ChangeBaudTest : public ScriptFixture, public ::testing::WithParamInterface<ChainCase> {
protected:
    // The modem sits behind the receiver and starts at 38400, the rate the receiver's slave port
    // gets in SetUp. If the two differed, nothing would get through.
    sim::AtModem& chained = bench.AddDevice<sim::AtModem>([] {
        sim::AtModemOptions o;
        o.name = "chained";
        o.config.baudRate = 38400;
        return o;
    }());
    std::unique_ptr<CCommonFunc> receiverLink;
    std::unique_ptr<CDaisyMode> daisy;

    // Wires controller port COM3 to the receiver's master port and its slave port to the modem.
    // The port must be open before the chain is, and the chain must be open before the engine
    // sends anything through it.
    void SetUp() override {
        ScriptFixture::SetUp();
        sim::PeerPort* master = nullptr;
        sim::PeerPort* slave = nullptr;
        if (GetParam().language == eLanguageVesk) {
            sim::VeskReceiverOptions o;
            o.portRates[GetParam().slave] = 38400;
            auto& r = bench.AddVeskReceiver(o);
            master = &r.Port(GetParam().master);
            slave = &r.Port(GetParam().slave);
        } else {
            sim::NovatelReceiverOptions o;
            o.portRates[GetParam().slave] = 38400;
            auto& r = bench.AddNovatelReceiver(o);
            master = &r.Port(GetParam().master);
            slave = &r.Port(GetParam().slave);
        }
        bench.ConnectPeers(*slave, chained.Port());
        bench.ConnectController(3, *master);
        // The link has to speak the receiver's language, so the base fixture's own link is not
        // used to open this port.
        receiverLink.reset(CreateCommonFunc(GetParam().language, nullptr));
        CommSettings s;
        s.ComPort = 3;
        port = receiverLink->InitPort(&s, 3);
        ASSERT_NE(port, INVALID_HANDLE_VALUE);
        daisy.reset(CDaisyMode::CreateNew(GetParam().language, port, 1));
        ASSERT_TRUE(daisy->OpenDaisyMode(GetParam().master, 1, GetParam().slave, 38400, 0));
        engine = std::make_unique<CCommandsEx>(GetParam().language, port, &window);
        // The chain is lent as a plain pointer; the fixture still owns it.
        if (GetParam().lendDaisy) engine->SetDaisyMode(daisy.get());
        engine->SetDevicePortName(GetParam().slave);
    }
    void TearDown() override {
        // The engine goes first because it may hold the pointer to the chain. The chain is then
        // closed while the port is still open to carry its commands.
        engine.reset();
        if (daisy) daisy->CloseDaisyMode(1, 0);
        daisy.reset();
        if (port != INVALID_HANDLE_VALUE) receiverLink->ClosePort(port);
        // Marks the port as closed, or the base TearDown would close it again through its own
        // link.
        port = INVALID_HANDLE_VALUE;
        ScriptFixture::TearDown();
    }
};

TEST_P(ChangeBaudTest, ReRatesTheDevicePortThroughThePassThrough) {
    // The modem is told its new rate first, over the old one, and its reply is read before the
    // receiver's port follows. In the other order the command would arrive at a rate the modem
    // does not use yet. clear_buf then drops what the change left in the buffer. The second half
    // goes back to 38400 the same way.
    ASSERT_TRUE(Run({"string r = \"\"", "add_cr(true)", "write(\"AT+IPR=9600\")", "read(r)", "change_baud(9600)",
                     "clear_buf", "write(\"AT+CSQ\")", "read(SigQuality)", "write(\"AT+IPR=38400\")", "read(r)",
                     "default_baud", "clear_buf", "write(\"ATI\")", "read(ModemType)"}));
    // This answer was exchanged at 9600, so both sides had changed rate.
    EXPECT_EQ(engine->GetSigQuality(), CStringA("+CSQ: 20,0"));
    EXPECT_EQ(engine->GetModemType(), CStringA("PERIPHERY GSM MODEM REV 1.0"));
    EXPECT_EQ(chained.Config().baudRate, 38400u);
    if (GetParam().language == eLanguageNovatel) {
        EXPECT_THAT(Failures(), IsEmpty());
    } else {
        // The breaking sequence gets no answer of its own; the run goes on.
        EXPECT_THAT(Failures(), Contains("CCommands::ChangeSlaveBaud: Error from source code line 1374"));
    }
}

TEST_P(ChangeBaudTest, WritesTheReceiverCommandsOfItsLanguage) {
    // Made after SetUp has opened the chain, so the text holds only what this run writes.
    WrittenText written;
    ASSERT_TRUE(Run({"change_baud(9600)"}));
    EXPECT_EQ(written.Text(), GetParam().reRate);
}

TEST_P(ChangeBaudTest, WithoutParenthesesTheDefaultBaudIsUsed) {
    // Differs from the starting rate of 38400, so the answer below proves that change_baud took
    // this value and not the old rate.
    engine->SetDefaultBaud(19200);
    ASSERT_TRUE(Run({"add_cr(true)", "write(\"AT+IPR=19200\")", "read(SigQuality)", "change_baud", "clear_buf",
                     "write(\"AT\")", "read(SigQuality)"}));
    EXPECT_EQ(engine->GetSigQuality(), CStringA("OK"));
    EXPECT_EQ(chained.Config().baudRate, 19200u);
}

// Behind a Vesk receiver the breaking sequence, the rate and the echo, lent the chain or not; behind a
// Novatel receiver the chain's own way out of the pass-through, the rate, and the chain again.
constexpr char kVeskReRate[] = "#OFF#\\n%%set,/par/dev/ser/c/rate,9600\\n%%set,cur/term/echo,/dev/ser/c\\n";
// The backslashes are doubled because the trace shows a line end as the visible characters \r\n.
// The receiver's port gets its new rate between leaving the pass-through and setting it up again
// in both directions.
constexpr char kNovatelReRate[] =
    "@STOP@\\r\\nINTERFACEMODE THISPORT NOVATEL NOVATEL ON\\r\\nCOM COM2 9600\\r\\n"
    "INTERFACEMODE COM2 TCOM1 NONE ON\\r\\nINTERFACEMODE COM1 TCOM2 NONE ON\\r\\n";

// The row's name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Languages, ChangeBaudTest,
                         ::testing::Values(ChainCase{eLanguageVesk, "a", "c", true, "VeskDaisy", kVeskReRate},
                                           ChainCase{eLanguageNovatel, "COM1", "COM2", true, "NovatelDaisy", kNovatelReRate},
                                           ChainCase{eLanguageVesk, "a", "c", false, "VeskOnItsOwn", kVeskReRate}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
