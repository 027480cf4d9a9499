// CSetupSessions against the bench's Vesk receiver: the exact bytes of the 28 commands, what the
// receiver holds afterwards, the progress posted, replies that come late, in pieces, refused or
// not at all, the checks made before any traffic, and copies that leave the host's port alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "SessionsFixture.h"

using ::testing::ElementsAreArray;
using sessionstest::SetText;
using Answer = sim::VeskSessions::Answer;

namespace {

/// The 28 commands of a plan with everything disabled, as they must appear on the wire.
const std::vector<std::string> kAllDisabled = {
    "%ACT_SESS%set,/par/sess/mode,off@AE",
    "%CLEAR_SESS_ACT%set,/par/sess/active,n@71",
    "%CLEAR_SESS_JOB0%set,/par/sess/job/0,{_d_h_m_s,0,0,/dev/null}@F5",
    "%CLEAR_SESS_JOB1%set,/par/sess/job/1,{_d_h_m_s,0,0,/dev/null}@F5",
    "%CLEAR_SESS_JOB2%set,/par/sess/job/2,{_d_h_m_s,0,0,/dev/null}@F5",
    "%CLEAR_SESS_JOB3%set,/par/sess/job/3,{_d_h_m_s,0,0,/dev/null}@F5",
    "%CLEAR_SESS_JOB4%set,/par/sess/job/4,{_d_h_m_s,0,0,/dev/null}@F5",
    "%CLEAR_SESS_JOB5%set,/par/sess/job/5,{_d_h_m_s,0,0,/dev/null}@F5",
    "%CLEAR_SESS_JOB6%set,/par/sess/job/6,{_d_h_m_s,0,0,/dev/null}@F5",
    "%CLEAR_SESS_JOB7%set,/par/sess/job/7,{_d_h_m_s,0,0,/dev/null}@F5",
    "%CLEAR_SESS_JOB8%set,/par/sess/job/8,{_d_h_m_s,0,0,/dev/null}@F5",
    "%CLEAR_SESS_JOB9%set,/par/sess/job/9,{_d_h_m_s,0,0,/dev/null}@F5",
    "%CLEAR_SESS_JOB10%set,/par/sess/job/10,{_d_h_m_s,0,0,/dev/null}@A0",
    "%CLEAR_SESS_JOB11%set,/par/sess/job/11,{_d_h_m_s,0,0,/dev/null}@E1",
    "%CLEAR_SESS_JOB12%set,/par/sess/job/12,{_d_h_m_s,0,0,/dev/null}@22",
    "%CLEAR_SESS_JOB13%set,/par/sess/job/13,{_d_h_m_s,0,0,/dev/null}@63",
    "%CLEAR_SESS_JOB14%set,/par/sess/job/14,{_d_h_m_s,0,0,/dev/null}@A5",
    "%CLEAR_SESS_JOB15%set,/par/sess/job/15,{_d_h_m_s,0,0,/dev/null}@E4",
    "%CLEAR_SESS_CMD0%set,/par/sess/cmds/0,\"\"@EB",
    "%CLEAR_SESS_CMD1%set,/par/sess/cmds/1,\"\"@FF",
    "%CLEAR_SESS_CMD2%set,/par/sess/cmds/2,\"\"@C3",
    "%CLEAR_SESS_CMD3%set,/par/sess/cmds/3,\"\"@D7",
    "%CLEAR_SESS_CMD4%set,/par/sess/cmds/4,\"\"@BB",
    "%CLEAR_SESS_CMD5%set,/par/sess/cmds/5,\"\"@AF",
    "%CLEAR_SESS_CMD6%set,/par/sess/cmds/6,\"\"@93",
    "%CLEAR_SESS_CMD7%set,/par/sess/cmds/7,\"\"@87",
    "%SET_SESS_ACT%set,/par/sess/active,{n,n,n,n,n,n,n,n,n,n,n,n,n,n,n,n}@9A",
    "%ACT_SESS%set,/par/sess/mode,on@F3",
};

/// The stop-messaging text, then each command with its line end: every byte the setup writes.
std::string Wire(const std::vector<std::string>& lines) {
    // The result is compared as one string, so an extra, missing or reordered byte anywhere fails
    // the test. With 28 commands the receiver lists 29 lines, "dm" being the first.
    std::string bytes = "\r\ndm\r\n";
    for (const auto& l : lines) bytes += l + "\r\n";
    return bytes;
}

/// A plan with job 0, command 0 and active slots 0 and 15 as in the receiver's manual examples.
CSessions ExamplePlan() {
    CSessions plan;
    // The members go in the order value, days, hours, minutes, seconds, enabled, unlike the plan
    // file, which puts the value last. {5, 1, 2, 3, 4, 1} is therefore sent as
    // {1d2h3m4s,5,1,/dev/null}.
    plan.jobs[0] = {5, 1, 2, 3, 4, 1};
    SetText(plan.commands[0], u"em,/dev/ser/a,/msg/nmea/GGA");
    plan.active[0] = plan.active[15] = 1;
    return plan;
}

using SetupSessions = sessionstest::SessionsBench;

TEST_F(SetupSessions, AllDisabledPlanSendsTheClearFormsAndPostsThirtySteps) {
    // A plan as constructed has nothing enabled, which is why no field is set here.
    CSessions plan;
    EXPECT_EQ(Write(plan), 1);
    EXPECT_EQ(tap->Take(), Wire(kAllDisabled));
    // 28 commands and two further steps; the start message is not counted.
    EXPECT_EQ(progress.Steps(), 30);
    EXPECT_EQ(Sess("/par/sess/mode"), "on");
    EXPECT_EQ(Sess("/par/sess/active"), "{n,n,n,n,n,n,n,n,n,n,n,n,n,n,n,n}");
    // The receiver verifies the two digits after the @ by its own reckoning, which backs up the
    // checksums written out in the expected lines.
    EXPECT_EQ(rx.Sessions().ChecksumErrors(), 0u);
    EXPECT_FALSE(log.Contains("CSetupSessions"));
}

TEST_F(SetupSessions, EnabledItemsAreWrittenAsTheReceiverKeepsThem) {
    CSessions plan = ExamplePlan();
    EXPECT_EQ(Write(plan), 1);
    // Starts from the cleared form and replaces the lines that differ. Job n is at index 2 + n,
    // command n at 18 + n, the active list at 26 and mode on at 27.
    std::vector<std::string> lines = kAllDisabled;
    lines[2] = "%SET_SESS_JOB0%set,/par/sess/job/0,{1d2h3m4s,5,1,/dev/null}@39";
    lines[18] = "%SET_SESS_CMD0%set,/par/sess/cmds/0,\"em,/dev/ser/a,/msg/nmea/GGA\"@B0";
    // The active list is sent under the same identifier whether or not a slot is active; just the
    // flags and the checksum change.
    lines[26] = "%SET_SESS_ACT%set,/par/sess/active,{y,n,n,n,n,n,n,n,n,n,n,n,n,n,n,y}@03";
    EXPECT_EQ(tap->Take(), Wire(lines));
    EXPECT_EQ(Sess("/par/sess/job/0"), "{1d2h3m4s,5,1,/dev/null}");
    EXPECT_EQ(Sess("/par/sess/cmds/0"), "\"em,/dev/ser/a,/msg/nmea/GGA\"");
    EXPECT_EQ(Sess("/par/sess/active"), "{y,n,n,n,n,n,n,n,n,n,n,n,n,n,n,y}");
}

TEST_F(SetupSessions, WidestNumbersAndLongestTextsTheFieldsHold) {
    CSessions plan;
    // INT_MIN takes 11 characters, the longest an int can print as, and 255 is the top of the
    // 8-bit fields. Together they make the longest job line.
    for (auto& job : plan.jobs) job = {INT_MIN, INT_MIN, 255, 255, 255, 1};
    // Slot 7 takes the opposite end of the range, so both extremes go out in one pass.
    plan.jobs[7] = {INT_MAX, INT_MAX, 0, 59, 59, 1};
    const std::u16string text = u"em,/dev/ser/a,{/msg/nmea/GGA,/msg/nmea/RMC,/msg/nmea/GSV}:{1,1,5";
    // Guards the literal above: if it were edited to another length, the test would no longer
    // reach the limit.
    ASSERT_EQ(text.size(), 64u);
    for (auto& command : plan.commands) SetText(command, text);
    for (auto& flag : plan.active) flag = 1;
    EXPECT_EQ(Write(plan), 1);
    // The receiver's list begins with the "dm" line, so indexes are one higher than in
    // kAllDisabled: job 7 is at 1 + 2 + 7 = 10, job 15 at 18, command 7 at 1 + 18 + 7 = 26.
    const std::vector<std::string> lines = rx.ReceivedLines("a");
    ASSERT_EQ(lines.size(), 29u);
    EXPECT_EQ(lines[10], "%SET_SESS_JOB7%set,/par/sess/job/7,{2147483647d0h59m59s,2147483647,1,/dev/null}@6D");
    EXPECT_EQ(lines[18],
              "%SET_SESS_JOB15%set,/par/sess/job/15,{-2147483648d255h255m255s,-2147483648,1,/dev/null}@09");
    EXPECT_EQ(lines[26],
              "%SET_SESS_CMD7%set,/par/sess/cmds/7,\"em,/dev/ser/a,{/msg/nmea/GGA,/msg/nmea/RMC,/msg/nmea/GSV}:{1,1,5\"@C2");
    // Every slot active has the same checksum as none active: only the whole line tells them apart.
    EXPECT_EQ(lines[27], "%SET_SESS_ACT%set,/par/sess/active,{y,y,y,y,y,y,y,y,y,y,y,y,y,y,y,y}@9A");
    EXPECT_EQ(Sess("/par/sess/job/15"), "{-2147483648d255h255m255s,-2147483648,1,/dev/null}");
    EXPECT_EQ(Sess("/par/sess/active"), "{y,y,y,y,y,y,y,y,y,y,y,y,y,y,y,y}");
}

TEST_F(SetupSessions, CommandTextsAreCutAtSixtyFourUnitsAndNarrowedToBytes) {
    struct Case {
        std::u16string text;
        std::string stored;
    };
    const std::u16string sixtyFour(64, u'x');
    // SetText fills up to 65 units. A text of 64 leaves room for its zero at index 64, while 66
    // units fill the field without one, so the setup has to stop by count. A quote at index 64 is
    // stored in the field but lies beyond the cut.
    const std::vector<Case> cases = {
        {u"", "\"\""},
        {std::u16string(63, u'x'), "\"" + std::string(63, 'x') + "\""},
        {sixtyFour, "\"" + std::string(64, 'x') + "\""},
        {sixtyFour + u"yy", "\"" + std::string(64, 'x') + "\""},  // the field holds 65: no NUL at all
        {sixtyFour + u"\"", "\"" + std::string(64, 'x') + "\""},  // what is cut is never looked at
        {u"\u00e9t\u00e9 \u00ff", "\"\xe9t\xe9 \xff\""},         // Latin-1 goes as one byte each
    };
    for (const Case& c : cases) {
        // A fresh plan for each text, sent to the same receiver, so every pass has to overwrite
        // what the one before left in slot 3.
        CSessions plan;
        SetText(plan.commands[3], c.text);
        EXPECT_EQ(Write(plan), 1);
        EXPECT_EQ(Sess("/par/sess/cmds/3"), c.stored) << c.stored;
    }
}

// ---- replies ------------------------------------------------------------------------------------

struct ReplyCase {
    const char* name;
    // Called with the fixture before the plan is written, to set how the receiver will answer.
    std::function<void(sessionstest::SessionsBench&)> arrange;
    // What SetSessionCode is expected to return: 1 after a complete pass, 0 when a reply stopped
    // it.
    int result;
    int failedReads;        // "ReceiveCmd failed" log lines
    const char* refused;    // the reply in the "2 time" log line, or null
    int steps;              // progress steps posted
};
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

// SessionsBench already is a GoogleTest fixture, so the parameter comes in through
// WithParamInterface. TestWithParam would add a second testing::Test base.
class Replies : public sessionstest::SessionsBench, public ::testing::WithParamInterface<ReplyCase> {};

// Lets one command be answered differently while the others keep the default. The line counts from
// 0 and leaves out "dm": 4 is the command for job 2, 27 the final mode on.
sim::VeskSessions::Knobs OnLine(int line, Answer answer) {
    sim::VeskSessions::Knobs k;
    k.lines[line] = answer;
    return k;
}

TEST_P(Replies, EndAsTheReceiverAnswered) {
    const ReplyCase& c = GetParam();
    c.arrange(*this);
    CSessions plan = ExamplePlan();
    EXPECT_EQ(Write(plan), c.result);
    // Logged once per read window that ends without a complete reply, so a command with no reply
    // at all adds two.
    EXPECT_EQ(log.Count("CSetupSessions::SetSessionCode: ReceiveCmd failed"), c.failedReads);
    if (c.refused)
        EXPECT_TRUE(log.Contains(std::string("CSetupSessions::SetSessionCode 2 time: ReceiveCmd ") + c.refused + " failed"));
    else
        EXPECT_FALSE(log.Contains("2 time"));
    EXPECT_EQ(progress.Steps(), c.steps);
    // The first command switched session mode off; only a complete pass switches it on again.
    EXPECT_EQ(Sess("/par/sess/mode"), c.result == 1 ? "on" : "off");
}

// Silence and a wrong answer are treated differently. A line left unanswered through both windows
// is logged twice and passed over, and the result is still 1. A reply with another identifier or
// an error ends the pass at once with 0 and no failed read.
INSTANTIATE_TEST_SUITE_P(
    Receiver, Replies,
    ::testing::Values(
        ReplyCase{"prompt", [](auto&) {}, 1, 0, nullptr, 30},
        ReplyCase{"late_250ms", [](auto& t) { t.SetReceiverKnobs([](auto& k) { k.replyDelayUs = 250000; }); }, 1, 0,
                  nullptr, 30},
        ReplyCase{"late_1s", [](auto& t) { t.SetReceiverKnobs([](auto& k) { k.replyDelayUs = 1000000; }); }, 1, 0,
                  nullptr, 30},
        ReplyCase{"odd_pieces",
                  [](auto& t) {
                      // The 24 bytes of a reply such as RE011%CLEAR_SESS_JOB2% with its line end
                      // come in 8 pieces. Seven pauses of 150 ms make 1050 ms, still inside the
                      // first window of 1.2 s.
                      t.SetReceiverKnobs([](auto& k) {
                          k.fragmentBytes = 3;
                          k.fragmentGapMs = 150;
                      });
                  },
                  1, 0, nullptr, 30},
        ReplyCase{"pieces_with_pauses_longer_than_a_read_waits",
                  [](auto& t) {
                      // The same 24 bytes come in 5 pieces with four pauses of 250 ms, 1000 ms in
                      // all. A single pause exceeds the 200 ms of one read, so a pause that long
                      // must not be taken for the end of the reply.
                      t.SetReceiverKnobs([](auto& k) {
                          k.fragmentBytes = 5;
                          k.fragmentGapMs = 250;
                      });
                  },
                  1, 0, nullptr, 30},
        ReplyCase{"empty_lines_first", [](auto& t) { t.SetReceiverKnobs([](auto& k) { k.leadingEmptyLines = 2; }); },
                  1, 0, nullptr, 30},
        ReplyCase{"second_window", [](auto& t) { t.SetSessionKnobs(OnLine(4, Answer::Slow)); }, 1, 1, nullptr, 30},
        ReplyCase{"split_across_the_windows", [](auto& t) { t.SetSessionKnobs(OnLine(4, Answer::Split)); }, 1, 1,
                  nullptr, 30},
        ReplyCase{"one_line_unanswered", [](auto& t) { t.SetSessionKnobs(OnLine(4, Answer::Silent)); }, 1, 2, nullptr,
                  30},
        ReplyCase{"another_identifier", [](auto& t) { t.SetSessionKnobs(OnLine(4, Answer::OtherIdentifier)); }, 0, 0,
                  "RE007%OTHER%", 2 + 4},
        ReplyCase{"refused", [](auto& t) { t.SetSessionKnobs(OnLine(27, Answer::Refused)); }, 0, 0,
                  "ER017%ACT_SESS%invalid value", 2 + 27}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupSessions, SplitRepliesAreJoinedWherePausesFallBetweenTheirPieces) {
    // The reply "RE011%CLEAR_SESS_JOB2%" CR LF to line 4, cut at every place, its second piece a
    // short pause (inside the first read window) or a long one (in the second window) later.
    for (std::uint32_t gapMs : {250u, 1500u}) {
        // The reply is 22 characters plus CR LF, 24 bytes, so cuts 1 to 23 leave something for
        // both pieces. From cut 22 on, the text is complete in the first piece and just line-end
        // bytes come late, so no failed read is expected even with the long pause.
        for (std::size_t cut = 1; cut < 24; ++cut) {
            sim::VeskSessions::Knobs k = OnLine(4, Answer::Split);
            k.splitAfter = cut;
            k.splitGapMs = gapMs;
            rx.Sessions().SetKnobs(k);
            // The log keeps growing across rounds, and the count below is meant for this round
            // alone.
            log.Clear();
            CSessions plan;
            EXPECT_EQ(Write(plan), 1) << "cut " << cut << ", pause " << gapMs;
            EXPECT_FALSE(log.Contains("2 time")) << "cut " << cut << ", pause " << gapMs;
            // The reply was read and checked: at most the first window ended without it.
            EXPECT_EQ(log.Count("CSetupSessions::SetSessionCode: ReceiveCmd failed"), gapMs < 1200 ? 0 : cut < 22 ? 1 : 0)
                << "cut " << cut << ", pause " << gapMs;
        }
    }
}

TEST_F(SetupSessions, SilentReceiverIsNotSuccessAndCostsTwoReadWindowsPerLine) {
    SetReceiverKnobs([](auto& k) { k.silent = true; });
    CSessions plan = ExamplePlan();
    const std::uint64_t t0 = Now();
    // One unanswered command is tolerated, but a pass without a single reply must return 0, or a
    // dead line would look like a written plan.
    EXPECT_EQ(Write(plan), 0);
    // 200 ms for the quiet answer to the stop, then two 1.2 s windows for each of the 28 commands.
    EXPECT_NEAR(ElapsedMs(t0), 200 + 28 * 2 * 1200, 1.0) << ElapsedMs(t0);
    // Two failed reads for each of the 28 commands.
    EXPECT_EQ(log.Count("CSetupSessions::SetSessionCode: ReceiveCmd failed"), 56);
    EXPECT_TRUE(log.Contains("CSetupSessions::SetSessionCode: the receiver answered none of the 28 commands"));
    // Steps follow the commands gone through, not the replies, so the full 30 are posted although
    // the result is 0.
    EXPECT_EQ(progress.Steps(), 30);
    // The receiver took every command all the same.
    EXPECT_EQ(Sess("/par/sess/mode"), "on");
    EXPECT_EQ(rx.ReceivedLines("a").size(), 29u);
}

TEST_F(SetupSessions, AnUnansweredLineCostsTwoReadWindows) {
    CSessions plan;
    std::uint64_t t0 = Now();
    // The first pass, answered promptly, is the baseline. The second sends the same plan with one
    // command unanswered, so the difference in time belongs to that command.
    ASSERT_EQ(Write(plan), 1);
    const double prompt = ElapsedMs(t0);
    SetSessionKnobs(OnLine(10, Answer::Silent));
    t0 = Now();
    ASSERT_EQ(Write(plan), 1);
    // One answered read of 200 ms gives way to two windows of 1.2 s.
    EXPECT_NEAR(ElapsedMs(t0) - prompt, 2 * 1200 - 200, 1.0) << prompt << " " << ElapsedMs(t0);
}

TEST_F(SetupSessions, FailurePartWayLeavesSessionModeOffWithTheEarlierLinesApplied) {
    CSessions first;
    // Nines in every field make the first plan's jobs easy to tell from the cleared form later.
    for (auto& job : first.jobs) job = {9, 9, 9, 9, 9, 1};
    ASSERT_EQ(Write(first), 1);
    // Steps pumps the window, so the first pass's messages have arrived before they are cleared.
    // Without the clearing, the second start message would sit in the middle of the list and Steps
    // would return -1.
    ASSERT_EQ(progress.Steps(), 30);
    progress.messages.clear();
    // The second plan clears everything, but the receiver answers job 6's command with another
    // identifier: jobs 0-5 are cleared, 7-15 keep the first plan.
    SetSessionKnobs(OnLine(8, Answer::OtherIdentifier));
    CSessions second;
    EXPECT_EQ(Write(second), 0);
    EXPECT_EQ(progress.Steps(), 2 + 8);
    EXPECT_EQ(Sess("/par/sess/mode"), "off");
    EXPECT_EQ(Sess("/par/sess/job/5"), "{_d_h_m_s,0,0,/dev/null}");
    // The pass stopped before reaching job 7, so the value from the first plan is still there.
    EXPECT_EQ(Sess("/par/sess/job/7"), "{9d9h9m9s,9,1,/dev/null}");
    EXPECT_EQ(Sess("/par/sess/job/15"), "{9d9h9m9s,9,1,/dev/null}");
    // The receiver's list runs on over both passes: 29 lines from the first, then "dm" and nine
    // commands, 39 in all.
    EXPECT_EQ(rx.ReceivedLines("a").size(), 29u + 1 + 9);  // the second pass stopped after its ninth command
}

TEST_F(SetupSessions, AFailedWriteStopsAtThatCommand) {
    // The tap fails the write that carries this text. Job 3 has to be enabled below, since a
    // disabled job goes out as %CLEAR_SESS_JOB3% and would not match.
    tap->failWrite = "%SET_SESS_JOB3%";
    CSessions plan;
    plan.jobs[3] = {1, 1, 1, 1, 1, 1};
    EXPECT_EQ(Write(plan), 0);
    // The expected text ends at the @, leaving the checksum out of the comparison.
    EXPECT_TRUE(log.Contains(
        "CSetupSessions::SetSessionCode: SendCmd cmd[m] = %SET_SESS_JOB3%set,/par/sess/job/3,{1d1h1m1s,1,1,/dev/null}@"));
    EXPECT_EQ(progress.Steps(), 2 + 5);
    EXPECT_EQ(Sess("/par/sess/mode"), "off");
}

// ---- before any traffic -------------------------------------------------------------------------

struct RefusalCase {
    const char* name;
    // Gets the fixture and a valid example plan, spoils one thing and returns what SetSessionCode
    // gave.
    std::function<int(sessionstest::SessionsBench&, CSessions&)> run;
    const char* logged;  // the log line, or null for none
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusals : public sessionstest::SessionsBench, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, FailWithoutTraffic) {
    CSessions plan = ExamplePlan();
    EXPECT_EQ(GetParam().run(*this, plan), 0);
    // Not even the "dm" that opens a normal pass may be written, so the checks have to come before
    // it.
    EXPECT_EQ(tap->Take(), "");
    EXPECT_EQ(progress.Steps(), -1);  // not even the start of a progress
    if (GetParam().logged)
        EXPECT_TRUE(log.Contains(GetParam().logged));
    else
        EXPECT_FALSE(log.Contains("CSetupSessions"));
    EXPECT_EQ(Sess("/par/sess/mode"), "off");
}

// Takes language and port from the case but reports to the fixture's window, where a progress
// message posted too early would be seen.
int RunWith(sessionstest::SessionsBench& t, CSessions& plan, EReceiverLanguage language, HANDLE port) {
    CSetupSessions setup(language, port, t.progress.Handle());
    return setup.SetSessionCode(&plan);
}

// Slot 6 is the number that kRefusedText names; the two have to change together.
int RunWithText(sessionstest::SessionsBench& t, CSessions& plan, const std::u16string& text) {
    SetText(plan.commands[6], text);
    return RunWith(t, plan, eLanguageVesk, t.port);
}

// One message covers the different kinds of unusable text, so those cases share it.
const char kRefusedText[] =
    "CSetupSessions::SetSessionCode: command 6 refused: its text holds a double quote, a CR or LF, or a character "
    "above 0xFF";

// U+0100 has a low byte of zero and would cut the text short if narrowed first, so the full 16-bit
// unit has to be checked. The last case puts the quote at index 63, the last unit kept; one place
// further it would be cut off and accepted.
INSTANTIATE_TEST_SUITE_P(
    Checks, Refusals,
    ::testing::Values(
        RefusalCase{"invalid_port", [](auto& t, auto& p) { return RunWith(t, p, eLanguageVesk, INVALID_HANDLE_VALUE); },
                    "CSetupSessions::SetSessionCode: port handle invalid"},
        RefusalCase{"null_port", [](auto& t, auto& p) { return RunWith(t, p, eLanguageVesk, nullptr); },
                    "CSetupSessions::SetSessionCode: port handle invalid"},
        RefusalCase{"null_plan",
                    [](auto& t, auto&) {
                        // Builds its own setup, because RunWith takes the plan by reference and
                        // cannot pass a null pointer.
                        CSetupSessions setup(eLanguageVesk, t.port,
                                             t.progress.Handle());
                        return setup.SetSessionCode(nullptr);
                    },
                    nullptr},
        RefusalCase{"language_without_command_object",
                    [](auto& t, auto& p) {
                        // The cast yields a language value for which no command object exists, so
                        // the setup has none to send with.
                        return RunWith(t, p, static_cast<EReceiverLanguage>(2), t.port);
                    },
                    "CSetupSessions::SetSessionCode: no command object for receiver language 2"},
        RefusalCase{"double_quote", [](auto& t, auto& p) { return RunWithText(t, p, u"em,\"x"); }, kRefusedText},
        RefusalCase{"carriage_return", [](auto& t, auto& p) { return RunWithText(t, p, u"em\r,x"); }, kRefusedText},
        RefusalCase{"line_feed", [](auto& t, auto& p) { return RunWithText(t, p, u"em,x\n"); }, kRefusedText},
        RefusalCase{"unit_0x100_narrows_to_nul", [](auto& t, auto& p) { return RunWithText(t, p, u"em\u0100x"); },
                    kRefusedText},
        RefusalCase{"wide_character", [](auto& t, auto& p) { return RunWithText(t, p, u"\u4e2d"); }, kRefusedText},
        RefusalCase{"in_the_last_unit_kept",
                    [](auto& t, auto& p) { return RunWithText(t, p, std::u16string(63, u'x') + u"\""); }, kRefusedText}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- copies -------------------------------------------------------------------------------------

/// A setup whose command object the test can look at.
struct ExposedSetup : CSetupSessions {
    using CSetupSessions::CSetupSessions;
    // Hands out the pointer so that the test can compare the objects of different setups and ask
    // each whether it owns the port.
    const CCommonFunc* Command() const { return GetCommonFunc(); }
};

TEST_F(SetupSessions, CopiesHaveTheirOwnCommandObjectAndNeverTakeTheHostsPort) {
    CSessions plan = ExamplePlan();
    // Held by pointer so that it can be destroyed while its copies are still in use.
    auto original = std::make_unique<ExposedSetup>(eLanguageVesk, port, nullptr);
    ExposedSetup copy(*original);
    // Starts with another port and another window, so the checks below show that assignment
    // replaces both.
    ExposedSetup assigned(eLanguageVesk, INVALID_HANDLE_VALUE, progress.Handle());
    assigned = *original;
    for (const ExposedSetup* s : {original.get(), &copy, &assigned}) {
        ASSERT_NE(s->Command(), nullptr);
        EXPECT_FALSE(s->Command()->OwnsPort());
    }
    // Separate objects are what lets a copy go on working once the original has deleted its own.
    EXPECT_NE(copy.Command(), original->Command());
    EXPECT_NE(assigned.Command(), original->Command());
    // From here on, a copy still leaning on the original would be using a destroyed object.
    original.reset();
    EXPECT_EQ(copy.SetSessionCode(&plan), 1);
    EXPECT_EQ(assigned.SetSessionCode(&plan), 1);
    EXPECT_EQ(assigned.GetPort(), port);
    EXPECT_EQ(progress.Steps(), -1);  // the assigned copy reports to the original's (no) window
    {
        // A copy of a copy is destroyed at the end of this block, and that must not close the port
        // either.
        ExposedSetup gone(copy);
        (void)gone;
    }
    // Every setup is gone or going; the port is still the host's, open and answering.
    EXPECT_TRUE(qiv_platform::IsCommHandle(port));
    // An open handle alone would not show a working line, so the host's own object exchanges data
    // with the receiver once more.
    EXPECT_TRUE(host.TestReceiver(port));
}

}  // namespace
