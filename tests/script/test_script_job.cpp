// The `script` job of the command-line host on the simulated bench: through the daisy chain and on the
// controller port, its parameters, what it prints, and its failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qivutils/Logging.h"
#include "tests/cli/CliRunner.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Runs the command-line host with simulated devices and checks its exit status, standard output
// and standard error. Scripts of the tests' own are written to the temporary folder with CR LF
// ends, since the reader needs a line feed after the last line too. The process id in the file
// name keeps test processes running side by side apart, but a repeated name within one process
// overwrites the earlier file. The caller removes the file after its last run. Exit status 0 means
// the script succeeded, 1 that it failed or was not found, and 2 that the command line was
// malformed.
std::string ScriptFile(const std::string& name, const std::vector<std::string>& lines) {
    const auto path = std::filesystem::temp_directory_path() / ("periphery-job-" + std::to_string(::getpid()) + "-" + name);
    std::ofstream f(path, std::ios::binary);
    for (const auto& l : lines) f << l << "\r\n";
    return path.string();
}

// The order of the entries is part of what is tested, so a change in the printed order has to be
// made here too.
const char* const kVariables[] = {"power=", "channel=", "baud=", "linkrate=", "rtscts=", "password=", "NetID=",
                                  "RegPhone=", "ModemType=", "RegStatus=", "Operator=", "SigQuality="};

TEST(ScriptJob, RunsThroughTheDaisyChainInBothLanguagesAndPrintsTheTwelveVariables) {
    for (const auto& [language, port] : {std::pair{"vesk", "c"}, std::pair{"novatel", "COM2"}}) {
        CliResult r = RunCli({"--simulate", "--language", language, "script", "check_modem.spt", "--slave", port,
                           "--rate", "38400"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr("Opening Daisy Chain\n"));
        EXPECT_THAT(r.out, HasSubstr("Script check_modem.spt: succeeded\n"));
        EXPECT_THAT(r.out, HasSubstr("\nModemType=PERIPHERY GSM MODEM REV 1.0\n"));
        EXPECT_THAT(r.out, HasSubstr("\nSigQuality=20,0\n"));
        // Each search starts behind the line break of the previous match, so a variable printed
        // too early is not found.
        std::size_t at = r.out.find("succeeded\n");
        for (const char* name : kVariables) {  // one per line, in the order of the parameter block
            const std::size_t next = r.out.find(std::string("\n") + name, at);
            // The loop has to end on a miss, because npos + 1 wraps to 0 and the next search would
            // start from the top of the output.
            ASSERT_NE(next, std::string::npos) << name;
            at = next + 1;
        }
    }
}

TEST(ScriptJob, DirectRunWithParametersAndStatusTexts) {
    CliResult r = RunCli({"--simulate", "script", "dial.spt", "--direct", "--param", "dialNumber=5551234"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Dialing Number 5551234\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("Opening Daisy Chain")));

    // The command line refuses 300 outright, whereas an assignment inside a script wraps the same
    // value to 44.
    CliResult q = RunCli({"--simulate", "script", "signal_quality.spt", "--param", "channel=300"});
    EXPECT_NE(q.status, 0);
    EXPECT_THAT(q.err, HasSubstr("--param channel takes a code 0-255, not '300'"));
}

TEST(ScriptJob, FlagsParametersAndMessageBoxes) {
    // With --base the first line jumps over exit_false, and without it the script ends there as
    // failed. The value "net 7" checks that a space survives the way from the parameter to the
    // printed variable.
    const std::string path = ScriptFile("flags.spt", {"if IsBase goto 1;", "goto exit_false;", "label 1",
                                                       "if IsRepeater goto exit_false;", "set Operator = NetID;",
                                                       "set linkrate = -12;", "message_box(\"Base station ready\")"});
    CliResult r = RunCli({"--simulate", "script", path, "--base", "--param", "NetID=net 7", "--param", "password=s3cret",
                       "--param", "linkrate=5", "--read-length", "40", "--default-baud", "9600"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("\nOperator=net 7\n"));
    // The parameter handed in 5 and the script set -12, so the values printed are those after the
    // run.
    EXPECT_THAT(r.out, HasSubstr("\nlinkrate=-12\n"));
    EXPECT_THAT(r.out, HasSubstr("\npassword=***\n"));  // a password handed in is not printed back
    EXPECT_THAT(r.out, Not(HasSubstr("s3cret")));
    EXPECT_THAT(r.err, HasSubstr("Message: Base station ready"));  // message boxes are prompts on stderr
    // The same file is run again without --base, so it can be removed only after this call.
    CliResult notBase = RunCli({"--simulate", "script", path});
    EXPECT_EQ(notBase.status, 1);
    EXPECT_THAT(notBase.out, HasSubstr("-flags.spt: failed"));
    std::filesystem::remove(path);
}

TEST(ScriptJob, APasswordAndAPinHandedInNeverShowInTheCommsLogOrTheTrace) {
    // The password goes out once by itself and once inside a formatted command, and the PIN
    // through set_pin, so masking is tried on whole and on embedded values.
    const std::string path = ScriptFile("secrets.spt", {"add_cr(true)", "write(password)",
                                                         "Format_Write(\"AT$PASS=%s\", password)",
                                                         "set_pin(\"AT+CPIN=\")", "pause(100)"});
    CliResult r;
    std::vector<std::string> logged;
    {
        // The sink captures only within this block, so its lines are copied out before it is
        // destroyed.
        qiv_logging::CaptureSink log;
        r = RunCli({"--simulate", "--debug-comms", "--trace", "script", path, "--direct", "--param", "password=s3cret",
                    "--param", "pinCode=4321"});
        logged = log.Lines();
    }
    // The registered secrets outlive the run, so they are dropped here to keep them from masking
    // text in later tests.
    qiv_logging::ForgetSecretValues();
    std::filesystem::remove(path);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string all = r.out + r.err;
    for (const auto& l : logged) all += l + "\n";
    // These two checks show that the commands did reach the log and the trace. Without them, empty
    // output would pass the search for secrets below.
    EXPECT_THAT(all, HasSubstr("send: ***\\r\\n"));          // the commands were logged and traced
    EXPECT_THAT(all, HasSubstr("(hex withheld) | ***\\r\\n"));
    for (const char* secret : {"s3cret", "4321", "73 33 63 72 65 74", "34 33 32 31"})  // texts and their hex
        EXPECT_THAT(all, Not(HasSubstr(secret))) << secret;
}

TEST(ScriptJob, BadCommandLinesAndMissingFilesFail) {
    struct Case {
        std::vector<std::string> words;
        const char* message;
    };
    // Each command line is complete except for the one mistake named by its message. The case with
    // both --slave and --direct also gives a rate, for instance, or the missing rate could be
    // reported instead.
    const Case cases[] = {
        {{"script"}, "takes one script file"},
        {{"script", "x.spt", "--slave", "c"}, "--slave needs --rate N"},
        {{"script", "x.spt", "--slave", "q", "--rate", "9600"}, "no receiver port 'q'"},
        {{"script", "x.spt", "--slave", "c", "--rate", "9600", "--direct"}, "--slave and --direct exclude each other"},
        {{"script", "x.spt", "--rate", "9600"}, "--rate goes with --slave"},
        {{"script", "x.spt", "--read-length", "261"}, "--read-length takes 2 to 260"},
        {{"script", "x.spt", "--param", "nosuch=1"}, "--param: no parameter 'nosuch'"},
        {{"script", "x.spt", "--param", "=1"}, "--param takes NAME=VALUE"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = {"--simulate"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        CliResult r = RunCli(words);
        EXPECT_EQ(r.status, 2) << c.message;  // a malformed command line
        EXPECT_THAT(r.err, HasSubstr(c.message));
    }
    // A missing file is named before anything is sent.
    CliResult missing = RunCli({"--simulate", "script", "/nonexistent/x.spt"});
    // The command line itself is well formed here, so the status is 1 and not 2. The empty
    // standard output shows that no progress text was printed before the file was found missing.
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "periphery: script: /nonexistent/x.spt: no such script file\n");
}

}  // namespace
