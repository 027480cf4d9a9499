// Reading scripts: line ends, declarations and labels of pass 0, the failures that stop a script
// before it runs, keyword recognition, and the device variables bound before and read back after.
#include "ScriptFixture.h"

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// Runs small scripts on the script engine against a simulated modem and checks what they send,
// report and leave behind. Run takes script lines, while RunBytes takes the raw bytes, so that a
// test can choose the line ends itself. A script is first scanned as a whole for line ends,
// declarations and labels, and its statements run only if that pass succeeds. Results are read
// from three places: the lines the modem received, the failure records in the log, and the
// engine's getters. Device variables set on the engine before a run are visible to the script, and
// the getters show their values after it.
class ParserTest : public ScriptFixture {
protected:
    // This override replaces the base set-up, so that one has to be called explicitly.
    void SetUp() override {
        ScriptFixture::SetUp();
        Open(1);
    }
};

// ---- line ends ----

TEST_F(ParserTest, CrLfLinesLoseBothEndBytesAndEmptyLinesAreSkipped) {
    ASSERT_TRUE(RunBytes("write(\"AT\")\r\n\r\n\nadd_cr(true)\r\nwrite(\"ATI\")\r\n"));
    // The bench runs on simulated time, which has to move on before the modem's received lines are
    // read.
    bench.Advance(100000);
    // "AT" went out without any line end (add_cr was still off), then "ATI" with CR LF.
    EXPECT_THAT(modem.ReceivedLines(), ElementsAre("ATATI"));
}

TEST_F(ParserTest, BareLineFeedsAreReadUpToTheLineFeedAndSaidSo) {
    ASSERT_TRUE(RunBytes("add_cr(true)\nwrite(\"AT\")\nwrite(\"ATI\")\r\n"));
    bench.Advance(100000);
    EXPECT_THAT(modem.ReceivedLines(), ElementsAre("AT", "ATI"));  // nothing of the text is lost
    // Two lines end in a bare LF here but the notice is expected once, so it is given per script
    // and not per line.
    EXPECT_EQ(log.Count("ends in a bare LF"), 1);
}

// The first two lines are well formed and would send "AT" by themselves. An empty modem transcript
// therefore shows that the whole text is read before the first statement runs.
TEST_F(ParserTest, ALastLineWithoutLineFeedStopsTheScriptBeforeAnythingRuns) {
    EXPECT_FALSE(RunBytes("add_cr(true)\r\nwrite(\"AT\")\r\nwrite(\"ATI\")"));
    bench.Advance(100000);
    EXPECT_THAT(modem.ReceivedLines(), IsEmpty());
    EXPECT_THAT(Failures(), ElementsAre("CCommands::ParseStringFromFile: no LF in the end of string"));
}

TEST_F(ParserTest, AZeroByteEndsTheReadableText) {
    // The explicit length carries the zero byte into the string. Built from the literal alone, the
    // string would end after write("A, at 22 bytes.
    EXPECT_FALSE(RunBytes(std::string("add_cr(true)\r\nwrite(\"A\0T\")\r\n", 27)));
    EXPECT_THAT(Failures(), ElementsAre("CCommands::ParseStringFromFile: no LF in the end of string"));
    EXPECT_FALSE(RunBytes(""));  // an empty file has no line either
}

// ---- declarations ----

struct DeclarationCase {
    const char* declaration;
    int expected;
};

// Each case declares n, copies it to linkrate and reads that back. Linkrate serves because it
// keeps the full integer, whereas channel, power and baud come back modulo 256.
class DeclarationTest : public ParserTest, public ::testing::WithParamInterface<DeclarationCase> {};

TEST_P(DeclarationTest, IntegerValuesFollowTheCRules) {
    ASSERT_TRUE(Run({GetParam().declaration, "set linkrate = n;"}));
    EXPECT_EQ(engine->GetLinkrate(), GetParam().expected);
}

// The text between the equal sign and the semicolon loses its spaces first, so "1 2" becomes "12"
// and then 12. Conversion stops at the first character that is not part of a number: "42abc" gives
// 42 and "abc" gives 0. The last two cases are the ends of the 32-bit range, which are still
// accepted.
INSTANTIATE_TEST_SUITE_P(Values, DeclarationTest,
                         ::testing::Values(DeclarationCase{"int n = 1 2;", 12},       // spaces go before conversion
                                           DeclarationCase{"int n = abc;", 0},        // no number: 0
                                           DeclarationCase{"int n = 42abc;", 42},     // leading digits
                                           DeclarationCase{"int n = -7;", -7},
                                           DeclarationCase{"integer n = 5;", 5},      // "int" by prefix
                                           DeclarationCase{"  int n = 3;", 3},        // leading white space
                                           DeclarationCase{"int n = 2147483647;", 2147483647},
                                           DeclarationCase{"int n = -2147483648;", -2147483647 - 1}));

TEST_F(ParserTest, DoubleAndTextDeclarations) {
    engine->SetRegPhone("unchanged");
    // The script can succeed only if d equals 2.5: otherwise it falls through to exit_false and
    // the run returns false. RegPhone is not assigned by the script, so it has to keep the value
    // it had before.
    ASSERT_TRUE(Run({"double d = 2.5;", "string s = \"a b  c\"", "if (d = 2.5) goto 1;", "goto exit_false;",
                     "label 1", "set SigQuality = s;"}));
    EXPECT_EQ(engine->GetSigQuality(), CStringA("a b  c"));  // spaces inside quotes kept, no ';' needed
    EXPECT_EQ(engine->GetRegPhone(), CStringA("unchanged"));
}

// The lines are appended to a valid script, and the message is the complete text of the one
// failure record expected.
struct FailureCase {
    std::vector<std::string> lines;
    const char* message;
};

class Pass0FailureTest : public ParserTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Pass0FailureTest, StopsTheScriptBeforeAnyStatementRuns) {
    // The faulty lines come last, after statements that would send "AT". If statements ran while
    // the text was still being scanned, the modem would have received that line.
    std::string bytes = "add_cr(true)\r\nwrite(\"AT\")\r\n";
    for (const auto& l : GetParam().lines) bytes += l + "\r\n";
    EXPECT_FALSE(RunBytes(bytes));
    bench.Advance(100000);
    EXPECT_THAT(modem.ReceivedLines(), IsEmpty());
    EXPECT_THAT(Failures(), ElementsAre(GetParam().message));
}

// The device variables are in the store before the declarations are read, which makes "int baud" a
// redefinition. Labels are compared by number and not by text: "label x" counts as 0 and so
// clashes with "label 0", while "label y" does not clash with 3. The message quotes everything
// after the word "label", including the spaces, hence ' 0' and '  3'.
INSTANTIATE_TEST_SUITE_P(
    Messages, Pass0FailureTest,
    ::testing::Values(
        FailureCase{{"int n 5;"}, "CCommands::ParseType: FindEqual: no initial value in 'int n 5;' line"},
        FailureCase{{"int"}, "CCommands::ParseType: FindEqual: no initial value in 'int' line"},
        FailureCase{{"int n = 5"}, "CCommands::ParseType: FindSemicolon: no semicolon in 'int n = 5' line"},
        FailureCase{{"double d = 1"}, "CCommands::ParseType: FindSemicolon: no semicolon in 'double d = 1' line"},
        FailureCase{{"int n = 99999999999;"},  // never cut down to fit
                    "CCommands::ParseType: 99999999999 is out of the 32-bit integer range in 'int n = 99999999999;' line"},
        FailureCase{{"string s = abc"}, "CCommands::ParseType: FindQuotes: no quotes for 's' variable"},
        FailureCase{{"int n = 1;", "int n = 2;"}, "CCommands::ParseType: 'n' : redefinition"},
        FailureCase{{"int baud = 3;"}, "CCommands::ParseType: 'baud' : redefinition"},
        FailureCase{{"string SigQuality = \"x\""}, "CCommands::ParseType: 'SigQuality' : redefinition"},
        FailureCase{{"label"}, "CCommands::FillLabelsArray: no space in 'label' line"},
        FailureCase{{"label x", "label 0"}, "CCommands::FillLabelsArray: ' 0' : redefinition"},
        FailureCase{{"label 3", "label y", "label  3"}, "CCommands::FillLabelsArray: '  3' : redefinition"}));

TEST_F(ParserTest, CommentsAndUnknownWordsDoNothing) {
    // Keywords are case-sensitive, so "Write" is as unknown as "hello world". Such lines are
    // passed over and the run still succeeds.
    ASSERT_TRUE(Run({"   // int n = 1;", "int n = 2;", "hello world", "Write(\"x\")", "set linkrate = n;"}));
    EXPECT_EQ(engine->GetLinkrate(), 2);  // the comment declared nothing, so "n" was no redefinition
    EXPECT_THAT(Failures(), IsEmpty());
}

TEST_F(ParserTest, LabelsAndVariablesBelowTheirUseWork) {
    // The goto jumps over the assignment, so linkrate stays 0. Both label 7 and the variable late
    // are known before execution begins, because the first pass collects them from the whole text.
    ASSERT_TRUE(Run({"goto 7;", "set linkrate = 1;", "label 7", "set power = late;", "int late = 9;"}));
    EXPECT_EQ(engine->GetLinkrate(), 0);
    EXPECT_EQ(engine->GetPower(), 9);
}

// ---- keywords ----

struct KeywordCase {
    const char* line;
    bool result;
    const char* message;  // a level-1 line expected, or "" for none
};

class KeywordTest : public ParserTest, public ::testing::WithParamInterface<KeywordCase> {};

// A keyword is recognized by the beginning of the line, so "readout" is taken as read and
// "resetting" as reset. The function named in the message tells which keyword won: "set_timeout"
// has to be reported by MakePause and not by OperatorSET.
TEST_P(KeywordTest, LongerKeywordsWinOverTheShorterOnesTheyBeginWith) {
    // The variable n is declared so that "set n" fails for its lacking equal sign and not for an
    // unknown name.
    EXPECT_EQ(Run({"int n = 0;", GetParam().line}), GetParam().result);
    if (*GetParam().message)
        EXPECT_THAT(Failures(), Contains(HasSubstr(GetParam().message)));
    else
        EXPECT_THAT(Failures(), IsEmpty());
}

// The read length is accepted from 2 to 260 inclusive, so both limits and their outer neighbours 1
// and 261 are tried. A failing statement also logs a "not executed" record, which is why the
// expected text is only looked for among the failures.
INSTANTIATE_TEST_SUITE_P(
    Order, KeywordTest,
    ::testing::Values(
        KeywordCase{"set_read_length(260)", true, ""},
        KeywordCase{"set_read_length(261)", false, "CCommands::OperatorSETREADLENGTH: parameter exceeds desigh length"},
        KeywordCase{"set_read_length(1)", false, "CCommands::OperatorSETREADLENGTH: parameter is below the least length"},
        KeywordCase{"set_read_length(2)", true, ""},
        KeywordCase{"set_timeout", false, "CCommands::MakePause: no parenthesis in 'set_timeout' line"},
        KeywordCase{"set_pin", false, "CCommands::MakeNumOrPin: no parenthesis in 'set_pin' line"},
        KeywordCase{"set n", false, "CCommands::OperatorSET: no equal in 'set n' line"},
        KeywordCase{"write_def_baud", false, "CCommands::OperatorWRITE_DEF_BAUD: Error in line write_def_baud"},
        KeywordCase{"write", false, "CCommands::OperatorWRITE: no parenthesis in 'write' line"},
        KeywordCase{"dialup_ip", false, "CCommands::MakeNumOrPin: no parenthesis in 'dialup_ip' line"},
        KeywordCase{"exit_true", true, ""},
        KeywordCase{"end_forever", false, "CCommands::OperatorEndFOR: no open loop"},
        KeywordCase{"NoDlimRead", false, "CCommands::OperatorReadNoDelim: no parenthesis in 'NoDlimRead' line"},
        KeywordCase{"readout", false, "CCommands::OperatorREAD: no parenthesis in 'readout' line"},
        KeywordCase{"resetting", false, "CCommands::OperatorRESET: DeviceControl not implemented."},
        KeywordCase{"find(n, x)", true, ""},  // case matters: no keyword
        KeywordCase{"poweroffline", false, "CCommands::OperatorPOWEROFF: DeviceControl not implemented."}));

TEST_F(ParserTest, AFailingStatementEndsTheRunAndIsNamed) {
    EXPECT_FALSE(Run({"set linkrate = 4;", "goto 99;", "set linkrate = 5;"}));
    EXPECT_EQ(engine->GetLinkrate(), 4);  // read back after the failure too
    // The order matters here: the operator first reports its own reason, then the reader names the
    // line that was not executed.
    EXPECT_THAT(Failures(), ElementsAre("CCommands::OperatorGOTO: incorrect label in 'goto 99;' line",
                                        "CCommands::ParseStringFromFile: not executed ('goto 99;')"));
}

// ---- device variables ----

TEST_F(ParserTest, DeviceVariablesAreBoundAndReadBackModulo256) {
    engine->SetChannel(5);
    engine->SetRtscts(1);
    engine->SetLinkrate(-70000);
    engine->SetNetID("net-1");
    engine->SetOperator("before");
    // The first jumps test the values bound before the run, as a mismatch in channel or NetID ends
    // in exit_false. The one-byte variables wrap on the way back: 300 - 256 = 44, -1 becomes 255
    // and 256 becomes 0. Linkrate is not reduced and returns 70000. Assigning rtscts to itself has
    // to leave it at 1.
    ASSERT_TRUE(Run({"if (channel = 5) goto 1;", "goto exit_false;", "label 1", "set channel = 300;",
                     "set power = -1;", "set baud = 256;", "set rtscts = rtscts;", "set linkrate = 70000;",
                     "if (NetID = \"net-1\") goto 2;", "goto exit_false;", "label 2", "set Operator = \"after\"",
                     "set ModemType = NetID;", "set password = \"pw\"", "set RegStatus = \"1\"",
                     "set RegPhone = \"+CSQ: 17,99\"", "set SigQuality = \"17\""}));
    EXPECT_EQ(engine->GetChannel(), 44);
    EXPECT_EQ(engine->GetPower(), 255);
    EXPECT_EQ(engine->GetBaud(), 0);
    EXPECT_EQ(engine->GetRtscts(), 1);
    EXPECT_EQ(engine->GetLinkrate(), 70000);
    EXPECT_EQ(engine->GetOperator(), CStringA("after"));
    EXPECT_EQ(engine->GetModemType(), CStringA("net-1"));
    EXPECT_EQ(engine->GetPassword(), CStringA("pw"));
    EXPECT_EQ(engine->GetRegStatus(), CStringA("1"));
    EXPECT_EQ(engine->GetRegPhone(), CStringA("+CSQ: 17,99"));
    EXPECT_EQ(engine->GetSigQuality(), CStringA("17"));
}

TEST_F(ParserTest, EveryRunStartsFromTheDeviceVariablesAlone) {
    ASSERT_TRUE(Run({"int n = 1;", "set linkrate = n;"}));
    ASSERT_TRUE(Run({"int n = 2;", "set linkrate = n;"}));  // no redefinition: the store was emptied
    EXPECT_EQ(engine->GetLinkrate(), 2);
}

TEST_F(ParserTest, AMissingFileSaysSoAndLeavesThePortAlone) {
    EXPECT_FALSE(engine->LoadMapFile((dir / "none.spt").string().c_str()));
    const auto shown = dialogs.Messages();
    // This check has to stop the test on failure, because the lines below index the first message.
    ASSERT_EQ(shown.size(), 1u);
    // The message carries the file name without its folder, although the full path was passed in.
    EXPECT_EQ(shown[0].text, "Could not load none.spt");
    EXPECT_EQ(shown[0].caption, "Error");
    EXPECT_EQ(shown[0].flags, 0x40010u);
    EXPECT_EQ(shown[0].owner, &window);
    bench.Advance(100000);
    EXPECT_THAT(modem.ReceivedLines(), IsEmpty());
}

TEST_F(ParserTest, AScriptThatNeverEndsIsStopped) {
    // The label and the goto form a loop without an exit, so only the limit can end the run. The
    // count stops at exactly 1000, and reaching the limit makes the run fail.
    engine->SetStatementLimit(1000);
    EXPECT_FALSE(Run({"label 1", "goto 1;"}));
    EXPECT_EQ(engine->StatementsExecuted(), 1000u);
    EXPECT_THAT(Failures(), ElementsAre(HasSubstr("statements executed; the script is stopped as endless")));
}

}  // namespace
