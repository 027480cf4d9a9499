// The plan file reader: a plan read into every field, what is cut with a warning, and every way a
// file can be wrong, each reported with the file and line and leaving nothing enabled.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "periphery/sessions/SessionPlan.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

std::u16string Text(const CSessions::Command& c) {
    std::u16string out;
    // The index limit is tested before the unit, because a text that fills the whole field leaves
    // no zero behind it and the loop would otherwise read past the array.
    for (int i = 0; i < CSessions::kCommandFieldUnits && c.text[i] != 0; ++i) out += static_cast<char16_t>(c.text[i]);
    return out;
}

// Looks at the enabled flags and the active list alone. Numbers or units left in a disabled slot
// do not make it false.
bool AllDisabled(const CSessions& p) {
    for (const auto& j : p.jobs)
        if (j.enabled) return false;
    for (const auto& c : p.commands)
        if (c.enabled) return false;
    for (auto a : p.active)
        if (a) return false;
    return true;
}

TEST(SessionPlan, ReadsEveryKindOfItem) {
    CSessions plan;
    // One text mixes a byte order mark, CR LF and bare LF ends, an empty line, an indented
    // comment, tabs, repeated spaces and a last line with no line end, so an empty error list
    // covers them together.
    const auto report = ParseSessionPlan(
        "\xEF\xBB\xBF# survey day\r\n"
        "\n"
        "   # indented comment\n"
        "job 0 1 2 3 4 5\n"
        "job\t15  -2147483648 255 0 59 2147483647\r\n"
        "command 7   em,/dev/ser/a,/msg/nmea/GGA # kept \r\n"
        "command 0 \xC3\xA9t\xC3\xA9\n"
        "active 0 15\n"
        "active 3",
        "day.plan", plan);
    // Stops the test here on failure, since the field checks below mean nothing for a refused
    // plan. The streamed front() is evaluated only when the assertion fails, so an empty error
    // list is not touched on success.
    ASSERT_TRUE(report.Ok()) << report.errors.front();
    EXPECT_THAT(report.warnings, IsEmpty());
    EXPECT_EQ(plan.jobs[0].days, 1);
    EXPECT_EQ(plan.jobs[0].hours, 2);
    EXPECT_EQ(plan.jobs[0].minutes, 3);
    EXPECT_EQ(plan.jobs[0].seconds, 4);
    EXPECT_EQ(plan.jobs[0].value, 5);
    EXPECT_EQ(plan.jobs[0].enabled, 1);
    // The smallest int is written as a subtraction because 2147483648 does not fit an int, which
    // would give a plain -2147483648 a wider type.
    EXPECT_EQ(plan.jobs[15].days, -2147483647 - 1);
    EXPECT_EQ(plan.jobs[15].hours, 255);
    EXPECT_EQ(plan.jobs[15].value, 2147483647);
    // Slot 1 is not mentioned in the text, so it must come out disabled.
    EXPECT_EQ(plan.jobs[1].enabled, 0);
    // The text runs verbatim from its first character to the line end (a CR before the LF is the
    // line end, a '#' inside is text).
    EXPECT_EQ(Text(plan.commands[7]), u"em,/dev/ser/a,/msg/nmea/GGA # kept ");
    // The five UTF-8 bytes become three units: C3 A9 is decoded to the single unit 0x00E9 on both
    // sides of the t.
    EXPECT_EQ(Text(plan.commands[0]), u"\u00e9t\u00e9");
    EXPECT_EQ(plan.commands[1].enabled, 0);
    // The two active lines add up: "0 15" and then "3" give slots 0, 3 and 15. The loop also
    // checks that the other 13 stay off.
    for (int i = 0; i < CSessions::kActiveCount; ++i) EXPECT_EQ(plan.active[i], i == 0 || i == 3 || i == 15) << i;
}

TEST(SessionPlan, EmptyFileIsAPlanWithEverythingDisabled) {
    CSessions plan;
    // Without this leftover flag the test would also pass with a parser that left the plan
    // untouched.
    plan.jobs[2].enabled = 1;  // whatever was there before goes
    EXPECT_TRUE(ParseSessionPlan("# nothing planned\n", "empty.plan", plan).Ok());
    EXPECT_TRUE(AllDisabled(plan));
}

TEST(SessionPlan, LongTextsAreCutToSixtyFourWithAWarning) {
    CSessions plan;
    // Command 1 sits exactly on the limit and must pass without a warning. Command 2 adds y, z and
    // a double quote, 64 + 3 = 67 characters. Its quote lies in the part cut off, so it does not
    // cause the refusal that a quote within the first 64 would.
    const std::string sixtyFour(64, 'x');
    const auto report =
        ParseSessionPlan("command 1 " + sixtyFour + "\ncommand 2 " + sixtyFour + "yz\"\n", "long.plan", plan);
    ASSERT_TRUE(report.Ok());
    EXPECT_THAT(report.warnings,
                ElementsAre("long.plan:2: command 2 text of 67 characters cut to 64 (the receiver's field holds no more)"));
    EXPECT_EQ(Text(plan.commands[1]), std::u16string(64, u'x'));
    EXPECT_EQ(Text(plan.commands[2]), std::u16string(64, u'x'));
}

// One refused text and the single message expected for it. The text is a std::string and not a
// char pointer because one case contains a NUL byte.
struct BadPlan {
    const char* name;
    std::string text;
    const char* error;
};
// GoogleTest finds this by argument lookup and prints the case name in failure messages in place
// of the struct's raw bytes.
void PrintTo(const BadPlan& c, std::ostream* os) { *os << c.name; }

class BadPlans : public ::testing::TestWithParam<BadPlan> {};

TEST_P(BadPlans, AreReportedWithFileAndLineAndLeaveNothingEnabled) {
    CSessions plan;
    // A good line before the bad one must not survive either.
    const auto report = ParseSessionPlan("job 1 1 1 1 1 1\n" + GetParam().text + "\n", "bad.plan", plan);
    EXPECT_THAT(report.errors, ElementsAre(GetParam().error));
    EXPECT_TRUE(AllDisabled(plan));
}

// Several cases sit one step past a limit: slot 16 for jobs and active, slot 8 for commands, 256
// for hours, 2147483648 for days. The NUL case passes the length 14 explicitly, since a string
// built from the bare literal would end at the NUL. Names may hold only letters, digits and
// underscores, because they become part of the test names.
INSTANTIATE_TEST_SUITE_P(
    Errors, BadPlans,
    ::testing::Values(
        BadPlan{"unknown_keyword", "jobs 1 1 1 1 1 1", "bad.plan:2: unknown keyword 'jobs' (job, command or active)"},
        BadPlan{"keyword_case", "Job 2 1 1 1 1 1", "bad.plan:2: unknown keyword 'Job' (job, command or active)"},
        BadPlan{"job_too_few", "job 2 1 1 1 1", "bad.plan:2: job takes SLOT DAYS HOURS MINUTES SECONDS VALUE"},
        BadPlan{"job_too_many", "job 2 1 1 1 1 1 1", "bad.plan:2: job takes SLOT DAYS HOURS MINUTES SECONDS VALUE"},
        BadPlan{"job_trailing_comment", "job 2 1 1 1 1 1 # no", "bad.plan:2: job takes SLOT DAYS HOURS MINUTES SECONDS VALUE"},
        BadPlan{"job_slot_high", "job 16 1 1 1 1 1", "bad.plan:2: job slot '16' is not one of 0-15"},
        BadPlan{"job_slot_negative", "job -1 1 1 1 1 1", "bad.plan:2: job slot '-1' is not one of 0-15"},
        BadPlan{"job_slot_word", "job one 1 1 1 1 1", "bad.plan:2: job slot 'one' is not one of 0-15"},
        BadPlan{"job_duplicate", "job 1 2 2 2 2 2", "bad.plan:2: duplicate job slot 1 (first on line 1)"},
        BadPlan{"days_overflow", "job 2 2147483648 1 1 1 1",
                "bad.plan:2: DAYS '2147483648' is not a whole number from -2147483648 to 2147483647"},
        BadPlan{"days_underflow", "job 2 -2147483649 1 1 1 1",
                "bad.plan:2: DAYS '-2147483649' is not a whole number from -2147483648 to 2147483647"},
        BadPlan{"hours_wider_than_8_bits", "job 2 1 256 1 1 1", "bad.plan:2: HOURS '256' is not a whole number from 0 to 255"},
        BadPlan{"minutes_negative", "job 2 1 1 -1 1 1", "bad.plan:2: MINUTES '-1' is not a whole number from 0 to 255"},
        BadPlan{"seconds_hex", "job 2 1 1 1 0x10 1", "bad.plan:2: SECONDS '0x10' is not a whole number from 0 to 255"},
        BadPlan{"value_plus_sign", "job 2 1 1 1 1 +5",
                "bad.plan:2: VALUE '+5' is not a whole number from -2147483648 to 2147483647"},
        BadPlan{"value_huge", "job 2 1 1 1 1 99999999999999999999",
                "bad.plan:2: VALUE '99999999999999999999' is not a whole number from -2147483648 to 2147483647"},
        BadPlan{"command_without_text", "command 3", "bad.plan:2: command takes SLOT TEXT"},
        BadPlan{"command_blank_text", "command 3    ", "bad.plan:2: command takes SLOT TEXT"},
        BadPlan{"command_slot_high", "command 8 em", "bad.plan:2: command slot '8' is not one of 0-7"},
        BadPlan{"command_duplicate", "command 0 a\ncommand 0 b", "bad.plan:3: duplicate command slot 0 (first on line 2)"},
        BadPlan{"command_quote", "command 0 em,\"x\"",
                "bad.plan:2: command text holds a double quote, which the receiver cannot take"},
        BadPlan{"command_carriage_return", "command 0 em\rx",
                "bad.plan:2: command text holds a carriage return, which the receiver cannot take"},
        BadPlan{"command_nul", std::string("command 0 em\0x", 14), "bad.plan:2: command text holds a NUL, which the receiver cannot take"},
        BadPlan{"command_wide_character", "command 0 \xE4\xB8\xAD",
                "bad.plan:2: command text holds a character above U+00FF, which the receiver cannot take"},
        BadPlan{"not_utf8", "command 0 \xE9t\xE9", "bad.plan:2: not UTF-8 text"},
        BadPlan{"overlong_utf8", "command 0 \xC0\xAF", "bad.plan:2: not UTF-8 text"},
        BadPlan{"truncated_utf8", "command 0 ab\xC3", "bad.plan:2: not UTF-8 text"},
        BadPlan{"active_empty", "active", "bad.plan:2: active takes one or more SLOTs"},
        BadPlan{"active_slot_high", "active 3 16", "bad.plan:2: active slot '16' is not one of 0-15"},
        BadPlan{"active_duplicate_on_one_line", "active 4 4", "bad.plan:2: duplicate active slot 4 (first on line 2)"},
        BadPlan{"active_duplicate_across_lines", "active 4\nactive 5 4",
                "bad.plan:3: duplicate active slot 4 (first on line 2)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SessionPlan, EveryErrorIsReportedNotOnlyTheFirst) {
    CSessions plan;
    // Three lines with three different mistakes: parsing goes on after a bad line, and the
    // messages come in line order.
    const auto report = ParseSessionPlan("job 99 1 1 1 1 1\nnonsense\nactive x\n", "many.plan", plan);
    EXPECT_THAT(report.errors, ElementsAre("many.plan:1: job slot '99' is not one of 0-15",
                                           "many.plan:2: unknown keyword 'nonsense' (job, command or active)",
                                           "many.plan:3: active slot 'x' is not one of 0-15"));
}

TEST(SessionPlan, FilesThatCannotBeReadAsAPlan) {
    CSessions plan;
    // The process id in the name keeps test processes running side by side from using the same
    // path.
    const std::string missing = ::testing::TempDir() + "no-such-" + std::to_string(::getpid()) + ".plan";
    auto report = LoadSessionPlan(missing, plan);
    EXPECT_THAT(report.errors, ElementsAre(missing + ": cannot read: No such file or directory"));

    const std::string big = ::testing::TempDir() + "big-" + std::to_string(::getpid()) + ".plan";
    {
        // The inner block closes the stream, so the bytes are flushed to disk before the file is
        // loaded.
        std::ofstream out(big, std::ios::binary);
        // One byte over the limit, 1048577 in all. Since the content is one long comment, the size
        // is the reason left to refuse it.
        out << std::string(kMaxPlanFileBytes + 1, '#');
    }
    report = LoadSessionPlan(big, plan);
    EXPECT_THAT(report.errors, ElementsAre(big + ": larger than 1048576 bytes, not a plan file"));
    std::remove(big.c_str());

    report = LoadSessionPlan(::testing::TempDir(), plan);  // a folder
    // Must be an ASSERT, as the next line indexes the first error. That line checks just the start
    // of the message and leaves the system's reason open.
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_THAT(report.errors[0], ::testing::StartsWith(::testing::TempDir() + ": cannot read"));
}

TEST(SessionPlan, TheExamplePlanReads) {
    CSessions plan;
    const auto report = LoadSessionPlan(PERIPHERY_SOURCE_DIR "/examples/plans/survey.plan", plan);
    ASSERT_TRUE(report.Ok()) << report.errors.front();
    EXPECT_THAT(report.warnings, IsEmpty());
    // A file holding nothing but comments also reads without errors, so this makes sure the
    // example really plans something.
    EXPECT_FALSE(AllDisabled(plan));
}

}  // namespace
