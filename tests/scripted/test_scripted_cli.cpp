// The host's jobs of the script-driven setups, run in-process on the simulated bench in both
// languages: what each prints, its exit status, its malformed command lines, and secret options
// that never show in the output, the log or the trace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/JobTable.h"
#include "cli/Simulation.h"
#include "qivutils/Logging.h"
#include "tests/cli/CliRunner.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Each text in printed has to occur somewhere in the standard output; their order is not checked.
// A single "Setup failed" entry also marks the case as one that must exit with 1.
struct JobCase {
    std::vector<std::string> words;  // after "--simulate --language L"; {slave} and {free} replaced
    std::vector<std::string> printed;
};

// Takes the words by value, so the table keeps its placeholders for the second language. Only a
// whole word is replaced: "{slave}" becomes "c" for vesk and "COM2" for novatel, "{free}" becomes
// "d" or "COM3".
std::vector<std::string> Fill(std::vector<std::string> words, bool vesk) {
    for (auto& w : words) {
        if (w == "{slave}") w = vesk ? "c" : "COM2";
        if (w == "{free}") w = vesk ? "d" : "COM3";
    }
    return words;
}

TEST(ScriptedJobs, EachJobDoesItsWorkOnTheBenchInBothLanguages) {
    // The channel script fails on {slave}, where no channel radio answers, and the radio query
    // succeeds on {free}, where one does. In the csd case the doubled backslashes put a literal
    // \r\n on the command line; the job turns it into control characters for sending and prints
    // both directions escaped again.
    const JobCase cases[] = {
        {{"attached", "gsm_modem.spt", "--slave", "{slave}", "--rate", "38400", "--radio-type", "10"},
         {"Opening Daisy Chain\n", "Sending Radio Command\n", "Setup succeeded\ncsq=20\n"}},
        {{"attached", "gsm_modem.spt", "--direct", "--radio-type", "11"}, {"Setup succeeded\ncsq=20\n"}},
        {{"attached", "channel_query.spt", "--slave", "{slave}", "--rate", "38400"}, {"Setup failed\n"}},  // no radio
        {{"query-radio", "channel_query.spt", "--slave", "{free}", "--rate", "38400"},
         {"1=0 - 410.00000\n401=1 - 412.50000\n", "\n9201=23 - 467.50000\n24 channel(s)\n"}},
        {{"close-all", "--slave", "{slave}", "--rate", "38400"},
         {"Receiver reached; the device on"}},
        {{"csd", "csd_dial.spt", "--number", "5551234%P=D", "--send", "ping\\r\\n"},
         {"Dialing Number 5551234\n", "csq=20\n> ping\\r\\n\n< ping\\r\\n\n"}},
        {{"csd", "csd_dial.spt", "--number", "555", "--slave", "{slave}", "--rate", "38400"},
         {"Daisy Chain Opened\n", "csq=20\n", "Daisy Chain Closed\n"}},
        {{"qd4", "status"}, {"Querying QD4 Status\nfrequency=869.5 Hz\nfirmware=2.1.0\nsignal=40 dB\n"}},
        {{"qd4", "status", "--slave", "{free}", "--rate", "38400"}, {"Daisy Chain Opened\n", "signal=40 dB\n"}},
        {{"qd4", "config", "433.92", "NET-KEY"}, {"Sending QD4 Commands\n"}},
        {{"vt3", "--receive", "2"}, {"< $VT3,1,KEY,0*4B\\r\\n"}},
        {{"modem-info", "--slave", "{slave}", "--rate", "38400"},
         {"ModemType=PERIPHERY GSM MODEM REV 1.0\nRegStatus=+CREG: 0,1\nOperator=+COPS: 0,0,\"PERIPHERY NET\"\n"
          "SigQuality=+CSQ: 20,0\nregStatus=1\nsigQuality=20\n"}},
        {{"modem-info"}, {"regStatus=1\nsigQuality=20\n"}},
    };
    for (const char* language : {"vesk", "novatel"}) {
        for (const JobCase& c : cases) {
            // The global options have to come before the job's name, so they start the list and
            // the case's words follow.
            std::vector<std::string> words = {"--simulate", "--language", language};
            for (const auto& w : Fill(c.words, std::string(language) == "vesk")) words.push_back(w);
            SCOPED_TRACE(::testing::PrintToString(words));
            CliResult r = RunCli(words);
            // Expected failure is read from the table itself. The size check keeps a case that
            // lists further texts from being taken for one.
            const bool fails = c.printed.size() == 1 && c.printed[0] == "Setup failed\n";
            EXPECT_EQ(r.status, fails ? 1 : 0) << r.err << r.out;
            for (const auto& text : c.printed) EXPECT_THAT(r.out, HasSubstr(text)) << r.err;
        }
    }
}

// Status 2 stands for a command line that cannot be used, and status 1 for a job that was
// understood but failed. No language is given, so the ports are the letters of the default one:
// "c" and "d" are known, "q" is not.
TEST(ScriptedJobs, MalformedCommandLinesAreRefusedBeforeAnythingIsSent) {
    struct Case {
        std::vector<std::string> words;
        const char* message;
    };
    // Each message is only a part of the expected error text. Several rows differ from a valid
    // line in one point: "1,2,3" has too few codes, while "1,2,300,4,5" has five but one above
    // 255, and there the message also names the bad value.
    const Case cases[] = {
        {{"attached"}, "takes one script file"},
        {{"attached", "gsm_modem.spt"}, "give --slave PORT --rate N"},
        {{"attached", "gsm_modem.spt", "--slave", "c"}, "--slave needs --rate N"},
        {{"attached", "gsm_modem.spt", "--slave", "q", "--rate", "9600"}, "no receiver port 'q'"},
        {{"attached", "gsm_modem.spt", "--direct", "--slave", "c", "--rate", "9600"}, "exclude each other"},
        {{"attached", "gsm_modem.spt", "--direct", "--repeater", "--repeater-cmd"}, "exclude each other"},
        {{"attached", "gsm_modem.spt", "--no-radio", "--slave", "c", "--rate", "9600"}, "no --slave"},
        {{"attached", "gsm_modem.spt", "--direct", "--codes", "1,2,3"}, "five codes"},
        {{"attached", "gsm_modem.spt", "--direct", "--codes", "1,2,300,4,5"}, "five codes 0-255, not '300'"},
        {{"attached", "gsm_modem.spt", "--direct", "--pin", "12ab"}, "--pin takes a PIN of 4 to 8 digits"},
        {{"attached", "gsm_modem.spt", "--direct", "--pin", "env:PERIPHERY_TEST_NO_SUCH_PIN"},
         "--pin: the environment variable 'PERIPHERY_TEST_NO_SUCH_PIN' is not set"},
        {{"attached", "gsm_modem.spt", "--direct", "--password", "file:/nonexistent/pw"},
         "--password: cannot read the file '/nonexistent/pw'"},
        {{"attached", "gsm_modem.spt", "--direct", "--radio-type", "ten"}, "--radio-type takes a number"},
        {{"query-radio", "channel_query.spt", "--slave", "d", "--rate", "38400", "--radio-type", "13"}, "25, 26 or 45"},
        {{"query-radio", "channel_query.spt"}, "--slave PORT --rate N is needed"},
        {{"close-all", "CloseAll.spt"}, "takes no file"},
        {{"close-all", "--devices-dir", "/nonexistent"}, "--devices-dir /nonexistent: no such folder"},
        {{"csd", "csd_dial.spt"}, "--number NUM is needed"},
        {{"csd", "csd_dial.spt", "--number", "5", "--send", "\\q"}, "escapes"},
        {{"qd4", "config", "1"}, "takes config V1 V2"},
        {{"qd4", "restart"}, "takes config V1 V2"},
        {{"vt3", "--receive", "0"}, "--receive takes 1 to 1000"},
        {{"modem-info", "--rate", "9600"}, "--rate goes with --slave"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = {"--simulate"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        CliResult r = RunCli(words);
        EXPECT_EQ(r.status, 2) << ::testing::PrintToString(c.words) << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.message)) << ::testing::PrintToString(c.words);
        // The first word is the job's name, so the hint has to point to the help of the very job
        // that was mistyped.
        EXPECT_THAT(r.err, HasSubstr("(see periphery " + c.words[0] + " --help)"));
    }
    // This line is well formed and only the file is absent, so the status is 1 and not 2.
    CliResult missing = RunCli({"--simulate", "attached", "no_such_script.spt", "--direct"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_THAT(missing.err, HasSubstr("no_such_script.spt: no such script file"));
}

TEST(ScriptedJobs, SecretOptionsComeFromTheEnvironmentOrAFileAndNeverShow) {
    // The process id in the folder's name keeps test processes that run at the same time apart.
    const auto dir = std::filesystem::temp_directory_path() / ("periphery-secrets-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string script = (dir / "pin.spt").string();
    // The temporary stream is closed at the end of the statement, so the script is complete on
    // disk before the job reads it. It sends one secret by set_pin and the other through a format,
    // which covers two ways for a value to reach the port.
    std::ofstream(script, std::ios::binary) << "add_cr(true)\r\nset_pin(\"AT+CPIN=\")\r\nFormat_Write(\"AT$PW=%s\", password)\r\npause(100)\r\n";
    // The line end in the file is not part of the PIN: only 7319 may be used, or the check for 4
    // to 8 digits would refuse it.
    std::ofstream(dir / "pin.txt", std::ios::binary) << "7319\r\n";
    ::setenv("PERIPHERY_TEST_PASSWORD", "wh1sper", 1);
    std::string all;
    int status = -1;
    {
        // The sink lives only in this block, so its lines have to be copied into the collected
        // text before the block ends. Debugging and tracing are switched on for the run because
        // they show the most of what is sent.
        qiv_logging::CaptureSink log;
        CliResult r = RunCli({"--simulate", "--debug-comms", "--trace", "attached", script, "--direct", "--pin",
                              "file:" + (dir / "pin.txt").string(), "--password", "env:PERIPHERY_TEST_PASSWORD"});
        status = r.status;
        all = r.out + r.err;
        for (const auto& l : log.Lines()) all += l + "\n";
    }
    // The cleanup comes before the checks, which need only the status and the collected text.
    // Later tests in this process then start without these values, the variable or the folder.
    qiv_logging::ForgetSecretValues();
    ::unsetenv("PERIPHERY_TEST_PASSWORD");
    std::filesystem::remove_all(dir);
    EXPECT_EQ(status, 0) << all;
    // The masked lines must be there. Without this check the search for the secrets below would
    // also pass if nothing had been sent or logged.
    EXPECT_THAT(all, HasSubstr("send: AT+CPIN=***\\r\\n"));  // sent, and masked where it is shown
    EXPECT_THAT(all, HasSubstr("send: AT$PW=***\\r\\n"));
    // The search covers standard output, error output and the captured log together, so a value
    // that shows in one of them is enough to fail.
    for (const char* secret : {"7319", "wh1sper"}) EXPECT_THAT(all, Not(HasSubstr(secret))) << secret;
}

// For each job the example has to begin with the simulated form, so that it can be tried without a
// device.
TEST(ScriptedJobs, EveryJobHasHelpWithAnExampleAndTheDemoRunsTheNewSteps) {
    for (const char* job : {"attached", "query-radio", "close-all", "csd", "qd4", "vt3", "modem-info"}) {
        CliResult r = RunCli({job, "--help"});
        EXPECT_EQ(r.status, 0) << job;
        EXPECT_THAT(r.out, HasSubstr(std::string("usage: periphery [global options] ") + job)) << job;
        EXPECT_THAT(r.out, HasSubstr(std::string("Example:\n  periphery --simulate ") + job)) << job;
    }
    CliResult demo = RunCli({"demo"});
    EXPECT_EQ(demo.status, 0) << demo.err;
    // The demo prints the command words of its steps, and these are looked up as text. The first
    // step names port "c" and no language, the other two switch to novatel and so use "COM2".
    for (const char* step : {"attached gsm_modem.spt --slave c --rate 38400 --radio-type 10",
                             "--language novatel close-all --slave COM2 --rate 38400",
                             "--language novatel modem-info --slave COM2 --rate 38400"})
        EXPECT_THAT(demo.out, HasSubstr(step));
    // The closing line shows that the demo ran through to its end and did not stop after one of
    // the steps.
    EXPECT_THAT(demo.out, HasSubstr("Demo complete."));
}

}  // namespace
