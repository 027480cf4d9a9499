// The bench receiver's session branch on its own: its checksum against the receiver's published
// examples, the exact reply to every kind of session line, what it keeps, and checksummed lines
// outside the branch.
#include <gtest/gtest.h>

#include <string>

#include "sim/Bench.h"
#include "tests/sim/SimTestUtil.h"

namespace {

// Checks how a simulated receiver handles session settings, first its checksum function alone,
// then whole lines sent over a bench serial line. A table of line and reply pairs runs through one
// parameterised test; each row gets a fresh bench, receiver and controller, so printed values are
// the starting ones and no row depends on another. The last test sends several lines to one
// receiver and reads its stored tree, which shows state that replies alone cannot.
struct SumCase {
    const char* command;
    const char* sum;
};

TEST(VeskSessionsChecksum, MatchesTheReceiversExamples) {
    // Slots 0-9 of the clear job line share a sum: a digit changed in both of its places is not
    // seen, so the bench and the tests compare whole lines.
    const SumCase cases[] = {
        {"abc", "CE"},
        {"%ACT_SESS%set,/par/sess/mode,off", "AE"},
        {"%CLEAR_SESS_ACT%set,/par/sess/active,n", "71"},
        {"%CLEAR_SESS_JOB0%set,/par/sess/job/0,{_d_h_m_s,0,0,/dev/null}", "F5"},
        {"%CLEAR_SESS_JOB9%set,/par/sess/job/9,{_d_h_m_s,0,0,/dev/null}", "F5"},
        {"%CLEAR_SESS_JOB10%set,/par/sess/job/10,{_d_h_m_s,0,0,/dev/null}", "A0"},
        {"%CLEAR_SESS_CMD0%set,/par/sess/cmds/0,\"\"", "EB"},
        {"%SET_SESS_ACT%set,/par/sess/active,{n,n,n,n,n,n,n,n,n,n,n,n,n,n,n,n}", "9A"},
        {"%ACT_SESS%set,/par/sess/mode,on", "F3"},
        {"%SET_SESS_JOB0%set,/par/sess/job/0,{1d2h3m4s,5,1,/dev/null}", "39"},
        {"%SET_SESS_CMD0%set,/par/sess/cmds/0,\"em,/dev/ser/a,/msg/nmea/GGA\"", "B0"},
        {"%SET_SESS_ACT%set,/par/sess/active,{y,n,n,n,n,n,n,n,n,n,n,n,n,n,n,y}", "03"},
    };
    // The text goes in without the '@' and sum that follow it on the wire: mode,off gives AE here
    // and is sent as off@AE in the line table.
    for (const SumCase& c : cases) EXPECT_EQ(sim::VeskSessions::Checksum(c.command), c.sum) << c.command;
}

struct LineCase {
    const char* name;
    const char* line;  // as the controller writes it
    const char* reply;
};
// GoogleTest finds this by argument-dependent lookup; without it a failing row would be shown as
// the raw bytes of its pointers.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class SessionBranch : public ::testing::TestWithParam<LineCase> {
protected:
    // Must stay the first member: rx and ctl are initialised from it, and ctl's pipe is closed
    // before it is destroyed.
    sim::Bench bench;
    sim::VeskReceiver& rx = bench.AddVeskReceiver();
    simtest::Controller ctl{bench, rx.Port("a")};
};

// Exchange returns all that arrives in 200 ms, so equality also rules out a second frame in that
// time.
TEST_P(SessionBranch, AnswersWithExactlyOneFrame) { EXPECT_EQ(ctl.Exchange(GetParam().line), GetParam().reply); }

// The three hex digits after RE or ER count the characters from the first '%' up to the line end,
// which is left out: %ACT_SESS% is 10, so 00A, and with "checksum error" it is 10 + 14 = 24, so
// 018. Row names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Lines, SessionBranch,
    ::testing::Values(
        LineCase{"mode_checksummed", "%ACT_SESS%set,/par/sess/mode,off@AE\r\n", "RE00A%ACT_SESS%\r\n"},
        LineCase{"wrong_checksum", "%ACT_SESS%set,/par/sess/mode,off@AF\r\n", "ER018%ACT_SESS%checksum error\r\n"},
        LineCase{"slot_digit_changed_in_both_places", "%CLEAR_SESS_JOB3%set,/par/sess/job/3,{_d_h_m_s,0,0,/dev/null}@F5\r\n",
                 "RE011%CLEAR_SESS_JOB3%\r\n"},
        LineCase{"lower_case_sum_is_no_sum", "%ACT_SESS%set,/par/sess/mode,off@ae\r\n", "ER017%ACT_SESS%invalid value\r\n"},
        LineCase{"without_checksum", "%%set,/par/sess/mode,on\n", "RE002%%\r\n"},
        LineCase{"print_mode", "%%print,/par/sess/mode\n", "RE005%%off\r\n"},
        LineCase{"print_cleared_job_checksummed", "%%print,/par/sess/job/3@1B\r\n", "RE01A%%{_d_h_m_s,0,0,/dev/null}\r\n"},
        LineCase{"print_active", "%%print,/par/sess/active\n", "RE023%%{n,n,n,n,n,n,n,n,n,n,n,n,n,n,n,n}\r\n"},
        LineCase{"print_unknown", "%%print,/par/sess/jobs\n", "ER013%%unknown parameter\r\n"},
        LineCase{"quoted_value_holding_commas", "%X%set,/par/sess/cmds/2,\"em,/dev/ser/b,/msg/nmea/RMC\"@E9\r\n", "RE003%X%\r\n"},
        LineCase{"command_unquoted", "%%set,/par/sess/cmds/2,em\n", "ER00F%%invalid value\r\n"},
        LineCase{"command_quote_inside", "%%set,/par/sess/cmds/2,\"a\"b\"\n", "ER00F%%invalid value\r\n"},
        LineCase{"job_negative_numbers", "%%set,/par/sess/job/15,{-1d0h0m0s,-7,1,/dev/null}\n", "RE002%%\r\n"},
        LineCase{"job_three_fields", "%%set,/par/sess/job/1,{1d2h3m4s,5,1}\n", "ER00F%%invalid value\r\n"},
        LineCase{"job_bad_time", "%%set,/par/sess/job/1,{1d2h3m,5,1,/dev/null}\n", "ER00F%%invalid value\r\n"},
        LineCase{"job_bad_flag", "%%set,/par/sess/job/1,{1d2h3m4s,5,2,/dev/null}\n", "ER00F%%invalid value\r\n"},
        LineCase{"job_slot_16", "%%set,/par/sess/job/16,{1d2h3m4s,5,1,/dev/null}\n", "ER013%%unknown parameter\r\n"},
        LineCase{"job_slot_leading_zero", "%%print,/par/sess/job/03\n", "ER013%%unknown parameter\r\n"},
        LineCase{"active_fifteen_flags", "%%set,/par/sess/active,{y,n,n,n,n,n,n,n,n,n,n,n,n,n,n}\n", "ER00F%%invalid value\r\n"},
        LineCase{"active_bad_flag", "%%set,/par/sess/active,{y,n,n,n,n,n,n,n,n,n,n,n,n,n,n,x}\n", "ER00F%%invalid value\r\n"},
        LineCase{"mode_maybe", "%%set,/par/sess/mode,maybe\n", "ER00F%%invalid value\r\n"},
        LineCase{"branch_itself", "%%set,/par/sess,on\n", "ER013%%unknown parameter\r\n"},
        LineCase{"set_without_value", "%%set,/par/sess/mode\n", "ER00E%%syntax error\r\n"},
        LineCase{"outside_the_branch_checksummed", "%%print,/par/dev/ser/a/rate@F9\r\n", "RE008%%115200\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VeskSessionsTree, KeepsWhatItWasSetIncludingLinesWithoutIdentifier) {
    sim::Bench bench;
    sim::VeskReceiver& rx = bench.AddVeskReceiver();
    simtest::Controller ctl{bench, rx.Port("a")};
    // Silence cannot tell a line carried out from one dropped; the "on" in tree[0] below does.
    EXPECT_EQ(ctl.Exchange("set,/par/sess/mode,on@6B\r\n"), "");  // no identifier: carried out silently
    EXPECT_EQ(ctl.Exchange("%%set,/par/sess/active,y\n"), "RE002%%\r\n");
    EXPECT_EQ(ctl.Exchange("%%set,/par/sess/job/4,{0d1h0m0s,30,1,/dev/null}\n"), "RE002%%\r\n");
    EXPECT_EQ(ctl.Exchange("%%set,/par/sess/cmds/7,\"dm,/dev/ser/a\"\n"), "RE002%%\r\n");
    const auto tree = rx.Sessions().Tree();
    // Mode and active, then 16 job slots and 8 command slots. A wrong size stops the test before
    // the fixed indexes below could run past the end.
    ASSERT_EQ(tree.size(), 2u + 16 + 8);
    EXPECT_EQ(tree[0], (std::pair<std::string, std::string>{"/par/sess/mode", "on"}));
    EXPECT_EQ(tree[1].second, "{y,y,y,y,y,y,y,y,y,y,y,y,y,y,y,y}");
    EXPECT_EQ(tree[2 + 4], (std::pair<std::string, std::string>{"/par/sess/job/4", "{0d1h0m0s,30,1,/dev/null}"}));
    // Index 25, the last of the 26 entries; the quotes are stored as part of the value.
    EXPECT_EQ(tree[2 + 16 + 7], (std::pair<std::string, std::string>{"/par/sess/cmds/7", "\"dm,/dev/ser/a\""}));
    EXPECT_EQ(rx.Sessions().ChecksumErrors(), 0u);
}

}  // namespace
