// The host's sessions job on the simulated bench: what it prints for the example plan, a receiver
// that refuses part-way, and the ways a command line or a plan file is refused before any traffic.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/JobTable.h"
#include "cli/Simulation.h"
#include "sim/Bench.h"
#include "tests/cli/CliRunner.h"

using ::testing::HasSubstr;

namespace {

// Runs the host's sessions job against a simulated receiver and compares exit status, standard
// output and standard error. Most tests hand a whole command line to RunCli; the one with a
// misbehaving receiver builds the simulation and the host itself, because the receiver has to be
// set up before the job starts. Plans are either the shipped example or a PlanFile, which deletes
// its file when destroyed and so has to outlive the run that reads it.
const std::string kExamplePlan = PERIPHERY_SOURCE_DIR "/examples/plans/survey.plan";

/// A plan file of the test's own.
class PlanFile {
public:
    // The process id separates parallel test processes and the static counter separates objects
    // within one process, so no two live plan files share a path.
    explicit PlanFile(const std::string& text) {
        static int counter = 0;
        path_ = ::testing::TempDir() + "sessions-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".plan";
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before the constructor returns. Binary mode writes the bytes as given.
        std::ofstream(path_, std::ios::binary) << text;
    }
    ~PlanFile() { std::remove(path_.c_str()); }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

TEST(SessionsJob, WritesTheExamplePlanAndShowsWhatTheReceiverKeeps) {
    CliResult r = RunCli({"--simulate", "sessions", kExamplePlan});
    ASSERT_EQ(r.status, 0) << r.err;
    // The bar counts to 30 although 28 commands are sent, because two steps come on top of one per
    // command.
    std::string expected =
        "Plan survey.plan: 3 of 16 jobs, 2 of 8 commands, 3 of 16 slots active; the rest is cleared.\n"
        "[##############################] 30/30\n"
        "Session plan written into the receiver: 28 commands sent, session mode on.\n"
        "Bench receiver /par/sess:\n"
        "  /par/sess/mode    on\n"
        "  /par/sess/active  {y,y,y,n,n,n,n,n,n,n,n,n,n,n,n,n}\n"
        "  /par/sess/job/0   {0d1h0m0s,1,1,/dev/null}\n"
        "  /par/sess/job/1   {0d0h30m0s,5,1,/dev/null}\n"
        "  /par/sess/job/2   {1d0h0m0s,30,1,/dev/null}\n";
    // Slots 3 to 15 are not in the plan and show the cleared form. One-digit numbers are followed
    // by three spaces and two-digit ones by two, which keeps the values in one column.
    for (int i = 3; i < 16; ++i)
        expected += "  /par/sess/job/" + std::to_string(i) + std::string(i < 10 ? 3 : 2, ' ') + "{_d_h_m_s,0,0,/dev/null}\n";
    expected += "  /par/sess/cmds/0  \"em,/dev/ser/a,/msg/nmea/GGA\"\n"
                "  /par/sess/cmds/1  \"dm,/dev/ser/a\"\n";
    for (int k = 2; k < 8; ++k) expected += "  /par/sess/cmds/" + std::to_string(k) + "  \"\"\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
}

TEST(SessionsJob, AReceiverThatRefusesPartWayStopsTheBarShort) {
    // The bench outlives the job, as in the demo, so its receiver can be set to misbehave first.
    periphery_cli::GlobalOptions options;
    options.simulate = true;
    periphery_cli::Simulation bench(eLanguageVesk, options.com, options.line);
    sim::VeskSessions::Knobs knobs;
    // The index counts commands from 0 and leaves out the line that stops messages: 0 is mode off,
    // 1 clears the active list, 2 and 3 are jobs 0 and 1, so 4 is the command for job 2.
    knobs.lines[4] = sim::VeskSessions::Answer::OtherIdentifier;
    // A cast to a reference throws if the bench holds another kind of receiver, so a wrong setup
    // ends the test here.
    dynamic_cast<sim::VeskReceiver&>(bench.Receiver()).Sessions().SetKnobs(knobs);
    std::ostringstream out, err;
    int status;
    {
        // The host is gone before the output is compared, while the bench and both streams,
        // declared outside the block, live on.
        periphery_cli::Host host(options, out, err, false);
        host.UseSimulation(&bench);
        status = periphery_cli::RunJob("sessions", host, {kExamplePlan});
    }
    EXPECT_EQ(status, 1);
    // Two steps plus the four commands answered properly before the refused one give 6 of 30.
    EXPECT_THAT(out.str(), HasSubstr("\n[######........................]  6/30\n"));
    EXPECT_THAT(err.str(), HasSubstr("periphery: sessions: the plan was not written in full: "
                                     "CSetupSessions::SetSessionCode 2 time: ReceiveCmd RE007%OTHER% failed\n"));
    // The first command switched session mode off; the first three jobs were written.
    EXPECT_THAT(out.str(), HasSubstr("  /par/sess/mode    off\n"));
    EXPECT_THAT(out.str(), HasSubstr("  /par/sess/job/1   {0d0h30m0s,5,1,/dev/null}\n"));
}

TEST(SessionsJob, CutTextsAreWarnedAbout) {
    // 70 characters are six too many. The job still ends with status 0, and the receiver keeps the
    // first 64.
    PlanFile plan("command 5 " + std::string(70, 'x') + "\n");
    CliResult r = RunCli({"--simulate", "sessions", plan.Path()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("periphery: sessions: warning: " + plan.Path() +
                                 ":1: command 5 text of 70 characters cut to 64 (the receiver's field holds no more)\n"));
    EXPECT_THAT(r.out, HasSubstr("  /par/sess/cmds/5  \"" + std::string(64, 'x') + "\"\n"));
}

// A command line to be refused and the messages expected for it, without the "periphery: sessions:
// " prefix and the line end, which the test adds.
struct Refusal {
    const char* name;
    std::vector<std::string> words;  // "{plan}" stands for a plan file with two errors
    std::vector<std::string> messages;
};
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class SessionsRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(SessionsRefusals, BeforeAnyTraffic) {
    PlanFile bad("job 1 1 1 1 1 1\njob 1 2 2 2 2 2\nactive 16\n");
    std::vector<std::string> words = GetParam().words;
    std::string expected;
    for (auto& w : words)
        if (w == "{plan}") w = bad.Path();
    // Takes a copy, because the placeholder is replaced in place and the parameter is const. The 6
    // below is the length of "{plan}".
    for (std::string m : GetParam().messages) {
        if (const auto at = m.find("{plan}"); at != std::string::npos) m.replace(at, 6, bad.Path());
        expected += "periphery: sessions: " + m + "\n";
    }
    CliResult r = RunCli(words);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, expected);
    // Not even the summary line or the progress bar may appear.
    EXPECT_EQ(r.out, "");
}

// No test creates a.plan, b.plan or survey.plan in the working folder, yet those cases expect no
// "cannot read" message: the arguments and the language are checked before the plan is opened.
INSTANTIATE_TEST_SUITE_P(
    Jobs, SessionsRefusals,
    ::testing::Values(
        Refusal{"no_plan", {"--simulate", "sessions"}, {"takes one plan file (PLAN)"}},
        Refusal{"two_plans", {"--simulate", "sessions", "a.plan", "b.plan"}, {"takes one plan file (PLAN)"}},
        Refusal{"unknown_option", {"--simulate", "sessions", "a.plan", "--fast"}, {"unknown option --fast"}},
        Refusal{"novatel",
                {"--simulate", "--language", "novatel", "sessions", "survey.plan"},
                {"sessions are programmed into a Vesk receiver; --language novatel has no session tree"}},
        Refusal{"missing_file",
                {"--simulate", "sessions", "/nonexistent/x.plan"},
                {"/nonexistent/x.plan: cannot read: No such file or directory", "the plan has errors; nothing was sent"}},
        Refusal{"errors_with_lines",
                {"--simulate", "sessions", "{plan}"},
                {"{plan}:2: duplicate job slot 1 (first on line 1)", "{plan}:3: active slot '16' is not one of 0-15",
                 "the plan has errors; nothing was sent"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
