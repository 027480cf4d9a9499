// The command-line host on the simulated bench: jobs, their output, exit statuses and messages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/JobTable.h"
#include "tests/cli/CliRunner.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

TEST(Cli, ReceiverJobPrintsThePortTableInBothLanguages) {
    CliResult v = RunCli({"--simulate", "receiver"});
    EXPECT_EQ(v.status, 0) << v.err;
    EXPECT_THAT(v.out, HasSubstr("Master port: a"));
    EXPECT_THAT(v.out, HasSubstr("a     115200    command  (controller)"));
    EXPECT_THAT(v.out, HasSubstr("d     115200    command"));

    CliResult n = RunCli({"--simulate", "--language", "novatel", "--baud", "57600", "receiver"});
    EXPECT_EQ(n.status, 0) << n.err;
    EXPECT_THAT(n.out, HasSubstr("Master port: COM1"));
    EXPECT_THAT(n.out, HasSubstr("COM1  57600     command  (controller)"));
    EXPECT_THAT(n.out, HasSubstr("AUX   57600     command"));
}

TEST(Cli, PortJobsSetAndRead) {
    CliResult set = RunCli({"--simulate", "port-rate", "C", "--set", "9600"});
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_THAT(set.out, HasSubstr("Port c set to 9600"));
    CliResult mode = RunCli({"--simulate", "--language", "novatel", "input-mode", "com2"});
    EXPECT_EQ(mode.status, 0) << mode.err;
    EXPECT_THAT(mode.out, HasSubstr("Port COM2 input mode: command"));
    CliResult cmd = RunCli({"--simulate", "input-mode", "b", "--set-cmd"});
    EXPECT_EQ(cmd.status, 0) << cmd.err;
    CliResult power = RunCli({"--simulate", "power", "2", "n,y"});
    EXPECT_EQ(power.status, 0) << power.err;
    CliResult stop = RunCli({"--simulate", "stop-messages"});
    EXPECT_EQ(stop.status, 0) << stop.err;
}

struct BadCase {
    std::vector<std::string> words;
    int status;
    const char* message;
};

class CliErrors : public ::testing::TestWithParam<BadCase> {};

TEST_P(CliErrors, FailWithAReason) {
    CliResult r = RunCli(GetParam().words);
    EXPECT_EQ(r.status, GetParam().status);
    EXPECT_THAT(r.err, HasSubstr(GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CliErrors,
    ::testing::Values(BadCase{{"--simulate", "port-rate", "e"}, 1, "no receiver port 'e' (use a, b, c or d)"},
                      BadCase{{"--simulate", "--language", "novatel", "port-rate", "a"}, 1, "no receiver port 'a'"},
                      BadCase{{"--simulate", "port-rate", "c", "--set", "fast"}, 1, "--set takes a rate"},
                      BadCase{{"--simulate", "port-rate", "c", "--bogus"}, 1, "unknown option --bogus"},
                      BadCase{{"--simulate", "power", "2", "y"}, 1, "FLAGS must give 2 flag(s)"},
                      BadCase{{"--simulate", "power", "4", "y,y,y,y"}, 1, "COUNT is 1, 2 or 3"},
                      BadCase{{"--simulate", "frobnicate"}, 2, "unknown job 'frobnicate'"},
                      BadCase{{"--language", "klingon", "receiver"}, 2, "--language takes vesk or novatel"},
                      BadCase{{"--baud", "0", "receiver"}, 2, "--baud takes a rate"},
                      BadCase{{"--device", "/dev/null", "--simulate", "receiver"}, 2, "exclude each other"},
                      BadCase{{"--device", "/nonexistent/tty", "receiver"}, 1, "cannot use the device /nonexistent/tty"},
                      BadCase{{"--com", "8", "receiver"}, 1, "cannot open controller port COM8"}));

TEST(Cli, WarningsArePrintedAsWarningLines) {
    // An unmapped port: the library warns that it cannot open it.
    CliResult r = RunCli({"--com", "9", "receiver"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("Warning: Cannot open COM port. Wait and try once again."));
}

TEST(Cli, TraceShowsTheBytesOnTheLine) {
    CliResult r = RunCli({"--simulate", "--trace", "port-rate", "b"});
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.err, HasSubstr("COM1: > "));
    EXPECT_THAT(r.err, HasSubstr("%%print,/par/dev/ser/b/rate\\n"));
    EXPECT_THAT(r.err, HasSubstr("RE008%%115200\\r\\n"));
}

TEST(Cli, HelpAndNoJob) {
    CliResult help = RunCli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, HasSubstr("usage: periphery"));
    CliResult none = RunCli({});
    EXPECT_EQ(none.status, 2);
    EXPECT_THAT(none.err, HasSubstr("usage: periphery"));
}

TEST(Cli, HelpComesFromTheJobTable) {
    const std::string usage = RunCli({"--help"}).out;
    for (const auto& job : periphery_cli::JobTable()) {
        EXPECT_THAT(usage, HasSubstr(std::string("\n  ") + job.name)) << job.name;
        // The job's own help, before or after the job name, is its synopsis and summary, not the usage.
        for (const auto& words : {std::vector<std::string>{job.name, "--help"}, std::vector<std::string>{"--help", job.name}}) {
            CliResult r = RunCli(words);
            EXPECT_EQ(r.status, 0) << job.name;
            EXPECT_THAT(r.out, HasSubstr(std::string("usage: periphery [global options] ") + job.name)) << job.name;
            EXPECT_THAT(r.out, Not(HasSubstr("\njobs:"))) << job.name;
        }
    }
}

TEST(Cli, DemoTourRunsInBothLanguages) {
    CliResult r = RunCli({"demo"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("== Vesk receiver on the simulated bench"));
    EXPECT_THAT(r.out, HasSubstr("== Novatel receiver on the simulated bench"));
    EXPECT_THAT(r.out, HasSubstr("Port c set to 9600"));
    EXPECT_THAT(r.out, HasSubstr("Port COM2 rate: 9600"));
    EXPECT_THAT(r.out, HasSubstr("Demo complete."));
    EXPECT_THAT(r.err, Not(HasSubstr("Warning")));
}

}  // namespace
