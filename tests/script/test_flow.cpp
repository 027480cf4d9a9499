// Control flow and text statements: assignment, comparisons, searches, jumps, counted loops, exit,
// and cutting texts.
#include "ScriptFixture.h"

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// Runs short scripts through the engine and reads the outcome from the return value, from
// variables such as linkrate or power that the engine gives back, and from the captured failure
// texts. A jump to exit_false makes a run return false without logging a failure, so many scripts
// use it as the branch that must not be reached. The parameterised suites build on the same
// fixture and feed it rows of script lines. Log records pile up over a test, so tests that provoke
// several failures clear the log between runs.
class FlowTest : public ScriptFixture {
protected:
    void SetUp() override {
        ScriptFixture::SetUp();
        Open(1);
    }
    /// Runs the declarations and then the condition "if COND goto 1;": true when the jump was taken.
    bool ConditionHolds(const std::vector<std::string>& declarations, const std::string& condition) {
        std::string bytes;
        for (const auto& d : declarations) bytes += d + "\r\n";
        // A condition that does not hold falls through to exit_false. A script that breaks also
        // returns false, so a caller has to look at Failures() to tell the two apart.
        bytes += "if " + condition + " goto 1;\r\ngoto exit_false;\r\nlabel 1\r\n";
        return RunBytes(bytes);
    }
};

// ---- comparisons ----

struct ConditionCase {
    // Script lines without their line ends; ConditionHolds adds CR LF to each.
    std::vector<std::string> declarations;
    const char* condition;
    bool holds;
};

class ConditionTest : public FlowTest, public ::testing::WithParamInterface<ConditionCase> {};

TEST_P(ConditionTest, ComparesByTheLeftVariablesType) {
    // Only the first two rows read this variable; its trailing line end is what separates them.
    engine->SetRegPhone("OK\r\n");
    EXPECT_EQ(ConditionHolds(GetParam().declarations, GetParam().condition), GetParam().holds);
    // Without this check a row that expects false would also pass on a script error.
    EXPECT_THAT(Failures(), IsEmpty());
}

// The row with 9.5 against 10 proves a numeric comparison: as texts, "9.5" sorts after "10" and
// the condition would hold. In the last row the sign inside the quotes must not be taken for the
// operator.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConditionTest,
    ::testing::Values(
        // A text against a quoted text loses its line ends first; against a variable it does not.
        ConditionCase{{}, "(RegPhone = \"OK\")", true},
        ConditionCase{{"string ok = \"OK\""}, "(RegPhone = ok)", false},
        ConditionCase{{"string a = \"abc\"", "string b = \"abd\""}, "(a < b)", true},
        ConditionCase{{"string a = \"abc\""}, "(a > \"ABC\")", true},  // by character codes
        ConditionCase{{"int n = 12;"}, "(n > 10)", true},
        ConditionCase{{"int n = 12;"}, "(n < 10)", false},
        ConditionCase{{"int n = 12;"}, "(n = 12)", true},
        ConditionCase{{"double d = 9.5;"}, "(d > 10)", false},
        ConditionCase{{"double d = 9.5;", "double e = 9.25;"}, "(d > e)", true},
        // The right side names a text variable: an integer left side compares its integer field (0).
        ConditionCase{{"int n = 0;", "string s = \"7\""}, "(n = s)", true},
        ConditionCase{{"int n = 7;"}, "( n=7 )", true},
        ConditionCase{{"string r = \"a>b\""}, "(r = \"a>b\")", true}));

// The messages are compared whole, spelling included, so rewording one in the engine breaks these
// checks.
TEST_F(FlowTest, ComparisonErrorsFailTheStatement) {
    EXPECT_FALSE(Run({"if (nosuch = 1) goto 1;", "label 1"}));
    EXPECT_THAT(Failures(), Contains("CCommands::OperatorIF: nosuch : undeclared identifire in 'if (nosuch = 1) goto 1;' line"));
    log.Clear();
    EXPECT_FALSE(Run({"int n = 1;", "if (n = 1 goto 1;", "label 1"}));
    EXPECT_THAT(Failures(), Contains("CCommands::OperatorIF: no parenthesis in 'if (n = 1 goto 1;' line"));
    log.Clear();
    EXPECT_FALSE(Run({"int n = 1;", "if (n) goto 1;", "label 1"}));
    EXPECT_THAT(Failures(),
                Contains("CCommands::OperatorIF: no 'less', 'greater' or 'equal' operator in 'if (n) goto 1;' line"));
}

TEST_F(FlowTest, AMessageBoxAsThenIsShownAndTheScriptGoesOn) {
    ASSERT_TRUE(Run({"int n = 1;", "if (n = 1) message_box(\"Modem ready\")", "set linkrate = 3;"}));
    EXPECT_EQ(engine->GetLinkrate(), 3);
    const auto shown = dialogs.Messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Modem ready");
    // The part after the condition is tried as a goto first. That attempt leaves this record even
    // when the message box is then accepted and the run succeeds.
    EXPECT_EQ(log.Count("CCommands::OperatorGOTO: no GOTO operator"), 1);
    EXPECT_FALSE(Run({"int n = 1;", "if (n = 1) nothing", "set linkrate = 4;"}));
    EXPECT_THAT(Failures(), Contains("CCommands::OperatorIF: no MESSAGE_BOX operator in 'if (n = 1) nothing' line"));
}

// ---- searching ----

TEST_F(FlowTest, FindSearchesTheTextAndNeverResolvesTheNeedle) {
    // The unquoted needle names a variable whose value ",1" does occur in this text. If the engine
    // looked the variable up, the first Find would succeed and jump to exit_false.
    engine->SetRegPhone("+CREG: 0,1");
    ASSERT_TRUE(Run({"string RegPhoneName = \",1\"", "Find(RegPhone, RegPhoneName) goto exit_false;",
                     "Find(RegPhone, \"0,5\") goto exit_false;", "Find(RegPhone, \",1\") goto 2;",
                     "goto exit_false;", "label 2"}));
    // The record shows the needle as it was searched for: the name itself, not the variable's
    // value.
    EXPECT_EQ(log.Count("CCommands::OperatorFINDSTR: RegPhoneName not find"), 1);
    EXPECT_EQ(log.Count("CCommands::OperatorFINDSTR: 0,5 not find"), 1);
}

// The > or = in the needle could pass for a comparison operator, so a Find after "if" has to be
// recognised before any operator is looked for. The first run covers a needle that is found, the
// second one that is not.
TEST_F(FlowTest, IfFindWithAComparisonSignInTheNeedleIsASearch) {
    engine->SetRegPhone("> ");
    ASSERT_TRUE(Run({"if Find(RegPhone, \">\") goto 2;", "goto exit_false;", "label 2"}));
    engine->SetRegPhone("x");
    ASSERT_TRUE(Run({"if Find(RegPhone, \"=\") goto exit_false;", "set linkrate = 1;"}));
    EXPECT_EQ(engine->GetLinkrate(), 1);
}

TEST_F(FlowTest, FindErrors) {
    EXPECT_FALSE(Run({"Find(nosuch, \"x\") goto 1;"}));
    EXPECT_THAT(Failures(), Contains(HasSubstr("CCommands::OperatorFINDSTR: nosuch : undeclared identifier in")));
    log.Clear();
    EXPECT_FALSE(Run({"Find(RegPhone \"x\") goto 1;"}));
    EXPECT_THAT(Failures(), Contains(HasSubstr("CCommands::OperatorFINDSTR: no comma in")));
    log.Clear();
    EXPECT_FALSE(Run({"Find(RegPhone, \"\") nothing"}));  // an empty needle is always found
    EXPECT_THAT(Failures(), Contains(HasSubstr("CCommands::OperatorFINDSTR: no MESSAGE_BOX operator in")));
}

// Each flag is tested both set and clear: the first line of a script must not jump and the second
// must.
TEST_F(FlowTest, IsBaseAndIsRepeaterTestTheFlags) {
    engine->SetBaseAndRepeater(true, false);
    ASSERT_TRUE(Run({"if IsRepeater goto exit_false;", "if IsBase goto 1;", "goto exit_false;", "label 1"}));
    engine->SetBaseAndRepeater(false, true);
    ASSERT_TRUE(Run({"if IsBase goto exit_false;", "if IsRepeater goto 1;", "goto exit_false;", "label 1"}));
}

// ---- jumps and exit ----

TEST_F(FlowTest, ExitFalseEndsTheRunNormallyButReportsFailure) {
    EXPECT_FALSE(Run({"set linkrate = 8;", "goto exit_false;", "set linkrate = 9;"}));
    EXPECT_EQ(engine->GetLinkrate(), 8);  // the run ends normally and reads its variables back
    EXPECT_THAT(Failures(), IsEmpty());
    // Jumps work in both directions: forward to label 1, where linkrate becomes 1, then back to
    // label 2, which ends the run with true. The last line is not reached.
    EXPECT_TRUE(Run({"goto 1;", "label 2", "goto exit_true;", "label 1", "set linkrate = 1;", "goto 2;",
                     "goto exit_false;"}));
    EXPECT_EQ(engine->GetLinkrate(), 1);
    EXPECT_TRUE(Run({"exit", "goto exit_false;"}));
    EXPECT_TRUE(Run({"exit_true", "goto exit_false;"}));  // a line starting with "exit_true" is "exit"
}

struct GotoCase {
    const char* line;
    const char* message;
};

class GotoErrorTest : public FlowTest, public ::testing::WithParamInterface<GotoCase> {};

TEST_P(GotoErrorTest, FailsWithItsMessage) {
    // Label 1 exists, so "goto 2;" fails on the label's number in a script that does have a label.
    EXPECT_FALSE(Run({"label 1", GetParam().line}));
    EXPECT_THAT(Failures(), Contains(std::string(GetParam().message) + " in '" + GetParam().line + "' line"));
}

// The last row shows that the blank after goto is required even before a named exit.
INSTANTIATE_TEST_SUITE_P(Messages, GotoErrorTest,
                         ::testing::Values(GotoCase{"goto 2;", "CCommands::OperatorGOTO: incorrect label"},
                                           GotoCase{"goto;", "CCommands::OperatorGOTO: no space"},
                                           GotoCase{"goto 1", "CCommands::OperatorGOTO: no semicolon"},
                                           GotoCase{"gotoexit_true;", "CCommands::OperatorGOTO: no space"}));

// ---- loops ----

TEST_F(FlowTest, ALoopRunsFromTheVariablesValueToTheLimit) {
    ASSERT_TRUE(Run({"int i = 1;", "add_cr(true)", "begin_for(i, 3)", "set power = i;", "Format_Write(\"L%d\", i)",
                     "end_for", "set channel = i;"}));
    // Moves simulated time on so that bytes still on the wire reach the modem before its lines are
    // read.
    bench.Advance(100000);
    EXPECT_THAT(modem.ReceivedLines(), ElementsAre("L1", "L2", "L3"));
    EXPECT_EQ(engine->GetPower(), 3);
    EXPECT_EQ(engine->GetChannel(), 1);  // back at its start afterwards
    // The limit is tested at end_for, after the body, so a start of 5 with a limit of 3 still runs
    // the body once.
    ASSERT_TRUE(Run({"int i = 5;", "begin_for(i, 3)", "set power = i;", "end_for", "set channel = i;"}));
    EXPECT_EQ(engine->GetPower(), 5);  // the limit below the start: once
    EXPECT_EQ(engine->GetChannel(), 5);
}

TEST_F(FlowTest, NestedLoopsAndAJumpBackToTheLoopHead) {
    ASSERT_TRUE(Run({"int i = 1;", "int j = 1;", "add_cr(true)", "begin_for(i, 2)", "Format_Write(\"i%d\", i)",
                     "begin_for(j, 3)", "Format_Write(\"j%d\", j)", "end_for", "end_for"}));
    bench.Advance(100000);
    // The inner loop puts j back to 1 when it ends, which is why the second outer pass counts j
    // from 1 again without an assignment.
    EXPECT_THAT(modem.ReceivedLines(), ElementsAre("i1", "j1", "j2", "j3", "i2", "j1", "j2", "j3"));
    modem.ClearRecord();
    // A jump back to "begin_for" restarts the open loop's variable from its start; no second loop opens.
    ASSERT_TRUE(Run({"int i = 1;", "int jumped = 0;", "add_cr(true)", "label 1", "begin_for(i, 3)",
                     "Format_Write(\"L%d\", i)", "if (jumped = 1) goto 5;", "if (i = 2) goto 2;", "label 5",
                     "end_for", "goto exit_true;", "label 2", "set jumped = 1;", "goto 1;"}));
    bench.Advance(100000);
    // L1 and L2 come from the first attempt. At i = 2 the script leaves the loop, sets jumped and
    // returns to the head, where i is 1 again; with jumped = 1 it skips the exit and prints L1,
    // L2, L3.
    EXPECT_THAT(modem.ReceivedLines(), ElementsAre("L1", "L2", "L1", "L2", "L3"));
}

TEST_F(FlowTest, EndForWithoutALoopAndLoopErrors) {
    EXPECT_FALSE(Run({"end_for"}));
    EXPECT_THAT(Failures(), Contains("CCommands::OperatorEndFOR: no open loop for 'end_for' line"));
    log.Clear();
    EXPECT_FALSE(Run({"begin_for(nosuch, 3)"}));
    EXPECT_THAT(Failures(), Contains(HasSubstr("CCommands::OperatorBeginFOR: nosuch : undeclared identifier in")));
    log.Clear();
    EXPECT_FALSE(Run({"int i = 0;", "begin_for(i 3)"}));
    EXPECT_THAT(Failures(), Contains(HasSubstr("CCommands::OperatorBeginFOR: no comma in")));
    log.Clear();
    EXPECT_FALSE(Run({"int i = 0;", "begin_for(i, 3"}));
    EXPECT_THAT(Failures(), Contains(HasSubstr("CCommands::OperatorBeginFOR: no parenthesis in")));
}

TEST_F(FlowTest, ALoopWhoseBodyPassesTheLimitEnds) {
    // The body lifts i from 1 to 7, past the limit of 3. The loop has to end on any value at or
    // above the limit, not just on an equal one, and i then returns to its start, so power reads
    // 1.
    ASSERT_TRUE(Run({"int i = 1;", "begin_for(i, 3)", "set i = 7;", "end_for", "set power = i;"}));
    EXPECT_EQ(engine->GetPower(), 1);
}

// ---- assignment ----

struct SetCase {
    std::vector<std::string> lines;
    const char* message;  // "" when the run succeeds
};

class SetTest : public FlowTest, public ::testing::WithParamInterface<SetCase> {};

TEST_P(SetTest, AssignmentRules) {
    std::vector<std::string> lines = GetParam().lines;
    std::string bytes;
    for (const auto& l : lines) bytes += l + "\r\n";
    const bool ok = RunBytes(bytes);
    // The empty message doubles as the flag for success: its first character is then the
    // terminating zero.
    EXPECT_EQ(ok, *GetParam().message == 0);
    if (*GetParam().message) {
        EXPECT_THAT(Failures(), Contains(HasSubstr(GetParam().message)));
    }
}

// A minus sign and a bare decimal point start a number, but +5 is looked up as a name. An integer
// takes no double variable and a text no integer variable. Assigning a number or a variable needs
// the closing semicolon; a quoted text does not, and may contain one.
INSTANTIATE_TEST_SUITE_P(
    Rules, SetTest,
    ::testing::Values(
        SetCase{{"int n = 0;", "set n = -5;", "if (n = -5) goto 1;", "goto exit_false;", "label 1"}, ""},
        SetCase{{"int n = 0;", "set n = +5;"}, "CCommands::OperatorSET: (NO STRING_TYPE) +5 : undeclared identifire in"},
        SetCase{{"double d = 0;", "set d = .5;", "if (d = 0.5) goto 1;", "goto exit_false;", "label 1"}, ""},
        SetCase{{"int n = 0;", "double d = 1;", "set n = d;"},
                "CCommands::OperatorSET: (NO STRING_TYPE) n and d : have different types in"},
        SetCase{{"int n = 0;", "set n = 5"}, "CCommands::OperatorSET: (NO STRING_TYPE) no semicolon in"},
        SetCase{{"int n = 0;", "set SigQuality = n;"},
                "CCommands::OperatorSET: (STRING_TYPE) SigQuality and n : have different types in"},
        SetCase{{"set SigQuality = nosuch;"}, "CCommands::OperatorSET: (STRING_TYPE) 'nosuch' : undeclared identifire in"},
        SetCase{{"set SigQuality = x"}, "CCommands::OperatorSET: (STRING_TYPE) no semicolon in"},
        SetCase{{"set nosuch = 1;"}, "CCommands::OperatorSET: 'nosuch' : undeclared identifire in 'set nosuch = 1;' line"},
        SetCase{{"set SigQuality = \"a;b\"", "if (SigQuality = \"a;b\") goto 1;", "goto exit_false;", "label 1"}, ""}));

// ---- cutting ----

struct CutCase {
    const char* statement;
    const char* result;
};

class CutTest : public FlowTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CutTest, CutsTheTextValue) {
    // Each digit equals its own position, so a result shows directly which characters were kept.
    engine->SetSigQuality("0123456789");
    ASSERT_TRUE(Run({GetParam().statement}));
    EXPECT_EQ(engine->GetSigQuality(), CStringA(GetParam().result));
}

// endof and startof keep that many characters at the end or start; startcut and endcut remove
// them. With 4, endof gives the last four, 6789, while endcut leaves the first six, 012345. A
// count of 40 therefore keeps everything or removes everything, and a negative count acts as 0.
INSTANTIATE_TEST_SUITE_P(Statements, CutTest,
                         ::testing::Values(CutCase{"endof(SigQuality, 4)", "6789"},
                                           CutCase{"startof(SigQuality, 4)", "0123"},
                                           CutCase{"startcut(SigQuality, 4)", "456789"},
                                           CutCase{"endcut(SigQuality, 4)", "012345"},
                                           CutCase{"startcut(SigQuality, 0)", "0123456789"},
                                           CutCase{"startcut(SigQuality, 40)", ""},    // clamped to the text
                                           CutCase{"endof(SigQuality, 40)", "0123456789"},
                                           CutCase{"startof(SigQuality, -3)", ""},     // negative: 0
                                           CutCase{"endcut(SigQuality, -3)", "0123456789"}));

TEST_F(FlowTest, CuttingErrors) {
    EXPECT_FALSE(Run({"startcut(nosuch, 2)"}));
    EXPECT_THAT(Failures(), Contains("CCommands::OperatorSTARTCUT: nosuch : undeclared identifier in 'startcut(nosuch, 2)' line"));
    log.Clear();
    // Without the comma the line cannot be split into variable and count, so it fails in parsing,
    // before the variable is looked up.
    EXPECT_FALSE(Run({"endof(SigQuality 2)"}));
    EXPECT_THAT(Failures(), Contains("CCommands::OperatorENDOF: parsing of 'endof(SigQuality 2)' line failed."));
}

}  // namespace
