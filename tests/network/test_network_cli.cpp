// The host's networking jobs on the simulated bench: what each prints and its exit status in both
// languages, option errors, refused host texts (nothing sent), and secret options: their three forms,
// and that no value reaches the output, the log or the trace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <fstream>
#include <string>
#include <vector>

#include "cli/Secrets.h"
#include "platform/Registry.h"
#include "qivutils/Logging.h"
#include "tests/cli/CliRunner.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Empties the process-wide registry before the first test, so that the jobs do not start from
// settings held there earlier.
class InMemoryRegistry : public ::testing::Environment {
public:
    void SetUp() override { qiv_platform::Registry::Instance().Reset(); }
};
// Registered while the statics are initialised, hence before the tests run. GoogleTest takes
// ownership of the environment, so nothing here may delete it; the constant exists only to make
// the call happen.
const auto* const kRegistry = ::testing::AddGlobalTestEnvironment(new InMemoryRegistry);

// One command line and its outcome: the words after the common options, the exit status, and what
// each of the two streams must hold.
struct JobCase {
    const char* name;
    std::vector<std::string> words;
    int status;
    std::vector<const char*> out;  // lines the output holds
    const char* err;               // what the error stream holds ("" for nothing)
};

class NetworkJobs : public ::testing::TestWithParam<JobCase> {};

TEST_P(NetworkJobs, PrintWhatTheyDidAndExitByTheResult) {
    const JobCase& c = GetParam();
    // The simulation option goes in front of the case's words, so no case can reach for a real
    // device.
    std::vector<std::string> words = {"--simulate"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    CliResult r = RunCli(words);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    // The line feed is part of the search, so the expected text must reach the end of its line:
    // "csq=17" would not be satisfied by "csq=170".
    for (const char* line : c.out) EXPECT_THAT(r.out, HasSubstr(std::string(line) + "\n"));
    // An empty expectation is a strict one: the error stream must then hold nothing at all, so a
    // stray warning fails a job that otherwise succeeded.
    if (*c.err) {
        EXPECT_THAT(r.err, HasSubstr(c.err));
    } else {
        EXPECT_EQ(r.err, "");
    }
}

// The cases run from jobs that succeed, through a receiver that does not know the lines, to words
// refused by the option parser. The internal modem takes words or numbers: type 1, power 0 and
// antenna 1 come out as fhout, high and ext, while type 5 is refused. A Novatel port name such as
// COM2 gets through the options of gsm, which then fails in the job, but gsm-state turns it down
// with a message of its own, as it wants a letter from a to d.
INSTANTIATE_TEST_SUITE_P(
    Bench, NetworkJobs,
    ::testing::Values(
        JobCase{"ntrip_client_on",
                {"ntrip-client", "on", "--caster", "192.0.2.10", "--port", "2101", "--mount", "MOUNT", "--user", "user",
                 "--password", "s3cret", "--data-port", "3", "--format", "3", "--nmea", "--id1", "A", "--id2", "B"},
                0, {"Modem Set Successfully"}, ""},
        JobCase{"ntrip_client_off", {"ntrip-client", "off"}, 0, {"Modem Set Successfully"}, ""},
        JobCase{"gsm_dial", {"gsm", "--number", "5551234", "--pin", "1234", "--receiver-type", "qiv"}, 0,
                {"Dialing Number 5551234", "Modem Set Successfully"}, ""},
        JobCase{"gsm_off", {"gsm", "--off"}, 0, {"Modem Set Successfully"}, ""},
        JobCase{"gsm_no_radio", {"gsm", "--no-radio"}, 1, {}, "periphery: gsm: the GSM modem was not set up"},
        JobCase{"gsm_state", {"gsm-state", "--slave", "b"}, 0, {"state=off"}, ""},
        JobCase{"tcpip_base", {"tcpip", "base"}, 0, {"Modem Set Successfully"}, ""},
        JobCase{"tcpip_client", {"tcpip", "client", "--address", "203.0.113.5", "--port", "8002"}, 0,
                {"Modem Set Successfully"}, ""},
        JobCase{"tcpip_mode_9", {"tcpip", "9"}, 0, {"Modem Set Successfully"}, ""},
        JobCase{"network_gprs", {"network", "internal-gprs", "--dial", "*99***1#", "--apn", "internet.example",
                                  "--modem-kind", "1"},
                0, {"Network commands delivered."}, ""},
        JobCase{"network_cdma_off", {"network", "external-cdma", "--off"}, 0, {"Network hung up."}, ""},
        JobCase{"switch_gsm_radio_unit", {"switch-gsm", "--slave", "d", "--from-stale"}, 0, {"csq=17"}, ""},
        JobCase{"switch_gsm_no_switch", {"switch-gsm"}, 1, {}, "Warning: Switch to GSM mode failed."},
        JobCase{"power_slots", {"power-slots"}, 0, {"Power slots cycled."}, ""},
        JobCase{"internal_modem_words", {"internal-modem", "--type", "off", "--power", "low", "--antenna", "ext"}, 0,
                {"Internal modem: type off, power low, antenna ext"}, ""},
        JobCase{"internal_modem_numbers", {"internal-modem", "--type", "1", "--power", "0", "--antenna", "1"}, 0,
                {"Internal modem: type fhout, power high, antenna ext"}, ""},
        JobCase{"internal_modem_index_5", {"internal-modem", "--type", "5", "--power", "0", "--antenna", "0"}, 1, {},
                "periphery: internal-modem: the internal modem was not set"},
        // Novatel receivers know none of these lines.
        JobCase{"novatel_ntrip_client",
                {"--language", "novatel", "ntrip-client", "on", "--caster", "192.0.2.10", "--port", "2101", "--mount", "M"},
                1, {}, "Warning: GSM modem is not responding"},
        JobCase{"novatel_tcpip", {"--language", "novatel", "tcpip", "rover", "--address", "203.0.113.5"}, 1, {},
                "Warning: GSM modem is not responding"},
        JobCase{"novatel_internal_modem",
                {"--language", "novatel", "internal-modem", "--type", "off", "--power", "low", "--antenna", "ext"}, 1, {},
                "Warning: Write error. The receiver may not have an internal modem."},
        JobCase{"novatel_gsm", {"--language", "novatel", "gsm", "--number", "5551234"}, 1, {},
                "periphery: gsm: the GSM modem was not set up"},
        JobCase{"novatel_gsm_slave_named_by_novatel", {"--language", "novatel", "gsm", "--slave", "COM2"}, 1, {},
                "periphery: gsm: the GSM modem was not set up"},
        // Malformed words.
        JobCase{"ntrip_without_caster", {"ntrip-client", "on", "--port", "2101"}, 1, {},
                "on needs --caster HOST, --port N and --mount MP"},
        JobCase{"ntrip_one_id", {"ntrip-client", "off", "--id1", "A"}, 1, {}, "--id1 and --id2 go together"},
        JobCase{"tcpip_bad_mode", {"tcpip", "server"}, 1, {}, "takes the mode"},
        JobCase{"gsm_bad_slave", {"gsm", "--slave", "e"}, 1, {}, "no receiver port 'e'"},
        JobCase{"gsm_no_radio_and_slave", {"gsm", "--no-radio", "--slave", "c"}, 1, {}, "exclude each other"},
        JobCase{"gsm_state_novatel_port", {"--language", "novatel", "gsm-state", "--slave", "COM2"}, 1, {},
                "--slave takes the modem's port a, b, c or d"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each text here would break or extend a command line if it were passed on; the first one carries
// a line end and a complete second command. The check has to come before the first byte goes out,
// not merely before the affected command.
TEST(NetworkJobTexts, RefusedHostTextsSendNothing) {
    for (const std::vector<std::string>& job : std::vector<std::vector<std::string>>{
             {"ntrip-client", "on", "--caster", "caster.example.com\r\n%%set,/par/pwr/slots,off", "--port", "1", "--mount", "M"},
             {"gsm", "--number", "555;1"},
             {"gsm", "--pin", "12a4"},
             {"tcpip", "rover", "--address", "203.0.113.5", "--password", "a\"b"},
             {"network", "internal-gprs", "--apn", "internet example"},
             {"ntrip-client", "on", "--caster", "192.0.2.10", "--port", "1", "--mount", "M", "--data-port", "7"}}) {
        // A new sink for each job, created before the run, so that a line logged by one job cannot
        // satisfy the check of the next.
        qiv_logging::CaptureSink log;
        // The communication log has to be on, as it is what writes the "send: " lines; without it
        // their absence below would prove nothing.
        std::vector<std::string> words = {"--simulate", "--debug-comms"};
        words.insert(words.end(), job.begin(), job.end());
        CliResult r = RunCli(words);
        EXPECT_EQ(r.status, 1) << job[0];
        EXPECT_FALSE(log.Contains("send: ")) << job[0] << ": nothing reaches the line";
        // The refusal must also be logged; otherwise a job that failed for some unrelated reason
        // would pass as well.
        EXPECT_TRUE(log.Contains("nothing is sent")) << job[0];
    }
}

// Runs jobs with every kind of logging on and looks for the secret values in the output, the error
// stream and the captured log.
TEST(NetworkJobTexts, NoSecretReachesTheOutputTheLogOrTheTrace) {
    // The process id in the name keeps test programs running side by side from sharing the file.
    const std::string path = ::testing::TempDir() + "network-secret-" + std::to_string(::getpid());
    {
        // The stream lives in its own block so that it is closed, and its text written out, before
        // a job reads the file.
        std::ofstream f(path);
        f << "filesecret9\r\nsecond line\n";
    }
    ::setenv("PERIPHERY_TEST_NTRIP_PW", "envsecret7", 1);
    // The jobs cover the three forms of a secret: from the environment, from a file, and in plain
    // words. The file holds "filesecret9", a CR LF and a second line, and the first line alone is
    // the password. The telephone number is no secret, so it is not in the list searched for
    // below.
    const std::vector<std::vector<std::string>> jobs = {
        {"ntrip-client", "on", "--caster", "192.0.2.10", "--port", "2101", "--mount", "M", "--password",
         "env:PERIPHERY_TEST_NTRIP_PW"},
        {"tcpip", "rover", "--address", "203.0.113.5", "--password", "file:" + path},
        {"network", "external-gprs", "--password", "plainsecret5", "--pin", "97531864"},
        {"gsm", "--number", "5551234", "--pin", "86427531"}};
    for (const auto& job : jobs) {
        qiv_logging::CaptureSink log;
        // Log, trace and verbose output are switched on together, so that the text searched is as
        // full as it can be made here.
        std::vector<std::string> words = {"--simulate", "--debug-comms", "--trace", "--verbose"};
        words.insert(words.end(), job.begin(), job.end());
        CliResult r = RunCli(words);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.err, HasSubstr("trace ")) << "the trace was on";
        // The masked form must appear. It shows that the command with the secret was really
        // traced, so the absence of the value is due to the masking and not to a command that was
        // never sent.
        EXPECT_THAT(r.err, ::testing::AnyOf(HasSubstr("passwd,***"), HasSubstr("pin,***"))) << job[0];
        // Each job is searched for the secrets of all four, not just its own. The log is captured
        // apart from the two streams and has to be searched separately.
        for (const char* secret : {"envsecret7", "filesecret9", "plainsecret5", "97531864", "86427531"}) {
            EXPECT_THAT(r.out + r.err, Not(HasSubstr(secret))) << job[0];
            for (const auto& line : log.Lines()) EXPECT_THAT(line, Not(HasSubstr(secret))) << job[0];
        }
    }
    ::unsetenv("PERIPHERY_TEST_NTRIP_PW");
    std::remove(path.c_str());
}

// The three sources of a secret, and the two ways of getting none: a variable that is not set and
// a file that cannot be read.
TEST(Secrets, ValueEnvironmentOrFile) {
    const std::string path = ::testing::TempDir() + "network-secret-file-" + std::to_string(::getpid());
    std::string error;
    EXPECT_EQ(periphery_cli::ReadSecret("--pin", "1234", error), "1234");
    ::setenv("PERIPHERY_TEST_SECRET", "from-env", 1);
    EXPECT_EQ(periphery_cli::ReadSecret("--pin", "env:PERIPHERY_TEST_SECRET", error), "from-env");
    ::unsetenv("PERIPHERY_TEST_SECRET");
    // A missing variable is a failure, not an empty secret. The message names the option and the
    // variable, which is enough to correct the call.
    EXPECT_FALSE(periphery_cli::ReadSecret("--pin", "env:PERIPHERY_TEST_SECRET", error));
    EXPECT_EQ(error, "--pin: the environment variable 'PERIPHERY_TEST_SECRET' is not set");
    // The value is the first line without its end, so "abc\r\nnext\n" gives "abc". An empty file,
    // or one that starts with a line feed, gives an empty secret and still counts as read. The
    // file is written in binary mode so that the line ends stay exactly as listed.
    for (const auto& [content, expected] : std::vector<std::pair<std::string, std::string>>{
             {"abc\r\nnext\n", "abc"}, {"abc\n", "abc"}, {"abc", "abc"}, {"", ""}, {"\n", ""}}) {
        { std::ofstream(path, std::ios::binary) << content; }
        EXPECT_EQ(periphery_cli::ReadSecret("--password", "file:" + path, error), expected) << content;
    }
    std::remove(path.c_str());
    // Once the file is gone the result is a failure, unlike the empty file above, which gave a
    // value.
    EXPECT_FALSE(periphery_cli::ReadSecret("--password", "file:" + path, error));
    EXPECT_EQ(error, "--password: cannot read the file '" + path + "'");
}

}  // namespace
