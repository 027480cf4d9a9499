// The host's daisy and controller-power jobs on the simulated bench: what they print (status texts
// as they arrive, the device's answers, the restored ports), their errors, and the demo's chain.
#include <dlfcn.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/CliRunner.h"
#include "platform/Clock.h"
#include "platform/Registry.h"
#include "platform/Settings.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Every chain sets up the Bluetooth keys of the platform registry: kept in memory here, never in
// the user's own registry file.
class InMemoryRegistry : public ::testing::Environment {
public:
    // Environments are set up before the tests start, so the registry is already reset when the
    // first chain opens.
    void SetUp() override { qiv_platform::Registry::Instance().Reset(); }
};
// Registered while static objects are initialised, ahead of the test run. GoogleTest takes
// ownership of the environment, so nothing here deletes it; the variable only gives the call a
// place to run.
const auto* const kRegistry = ::testing::AddGlobalTestEnvironment(new InMemoryRegistry);

// Ports are spelled as each language names them. The master is not passed on the command line; it
// is the controller's port that the job is expected to report.
struct ChainCase {
    const char* language;
    const char* slave;
    const char* master;
};

class DaisyJob : public ::testing::TestWithParam<ChainCase> {};

TEST_P(DaisyJob, OpensTalksClosesAndShowsTheRestoredPorts) {
    const ChainCase& c = GetParam();
    // The doubled backslash passes a backslash and the letter r as two characters, and the job
    // turns them into a carriage return before sending.
    CliResult r = RunCli({"--simulate", "--language", c.language, "daisy", c.slave, "--rate", "38400", "--send", "AT\\r",
                       "--send", "AT+CSQ\\r"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string m = c.master, s = c.slave;
    // Compared as a whole, so a missing, extra or reordered line fails. Control characters in sent
    // texts and answers are printed as escapes, while each output line ends in a real newline. The
    // port name is padded to six characters: "a" gets five spaces and "COM2" two, which lines up
    // the rates.
    const std::string expected = "Opening Daisy Chain\n"
                                 "Daisy Chain Opened\n"
                                 "Chain " + m + " -> " + s + " at 38400\n"
                                 "> AT\\r\n"
                                 "< \\r\\nOK\\r\\n\n"
                                 "> AT+CSQ\\r\n"
                                 "< \\r\\n+CSQ: 20,0\\r\\n\\r\\nOK\\r\\n\n"
                                 "Daisy Chain Closed\n"
                                 "Receiver ports after the close:\n"
                                 "PORT  RATE      INPUT MODE\n" +
                                 m + std::string(6 - m.size(), ' ') + "115200    command  (controller)\n" + s +
                                 std::string(6 - s.size(), ' ') + "115200    command\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
}

TEST_P(DaisyJob, LeftOpenOnAsk) {
    const ChainCase& c = GetParam();
    CliResult r = RunCli({"--simulate", "--language", c.language, "daisy", c.slave, "--rate", "38400", "--leave-open"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Daisy Chain Opened\n"));
    EXPECT_THAT(r.out, HasSubstr("Daisy chain left open; `periphery daisy " + std::string(c.slave) + " --close`"));
    // The close message must be absent as well, since the chain stays open after the job ends.
    EXPECT_THAT(r.out, Not(HasSubstr("Closed")));
}

TEST_P(DaisyJob, AtAnotherRateTheModemHearsNoise) {
    const ChainCase& c = GetParam();
    CliResult r = RunCli({"--simulate", "--language", c.language, "daisy", c.slave, "--rate", "9600", "--send", "AT\\r"});
    // The chain itself opens and closes normally; the status is 1 because none of the sent texts
    // was answered.
    EXPECT_EQ(r.status, 1) << "no text got an answer";
    EXPECT_THAT(r.out, HasSubstr("> AT\\r\n< (no answer)\n"));
    EXPECT_THAT(r.out, HasSubstr("Daisy Chain Closed\n"));
    EXPECT_THAT(r.err, HasSubstr("no text got an answer"));
}

// The language doubles as the test name's suffix, so each language may appear only once in this
// list.
INSTANTIATE_TEST_SUITE_P(Languages, DaisyJob,
                         ::testing::Values(ChainCase{"vesk", "c", "a"}, ChainCase{"novatel", "COM2", "COM1"}),
                         [](const auto& info) { return std::string(info.param.language); });

struct ErrorCase {
    const char* name;
    std::vector<std::string> words;
    // Only a part of the error output has to match, so the wording around it can change freely.
    const char* message;
    int status = 2;  // a malformed command line; 1 for a job that failed
};

class DaisyJobErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(DaisyJobErrors, FailWithAReason) {
    std::vector<std::string> words = {"--simulate"};
    // The simulation option goes first, so a case can add further global options, such as
    // --language, ahead of its job name.
    words.insert(words.end(), GetParam().words.begin(), GetParam().words.end());
    CliResult r = RunCli(words);
    EXPECT_EQ(r.status, GetParam().status);
    EXPECT_THAT(r.err, HasSubstr(GetParam().message));
}

// Cases without a fourth value expect status 2. The two that give 1 have well-formed command lines
// and fail only when the job runs: the chain is refused, or the library cannot be loaded.
INSTANTIATE_TEST_SUITE_P(
    Words, DaisyJobErrors,
    ::testing::Values(
        ErrorCase{"no_port", {"daisy", "--rate", "38400"}, "takes one receiver port"},
        ErrorCase{"bad_port", {"daisy", "e", "--rate", "38400"}, "no receiver port 'e' (use a, b, c or d)"},
        ErrorCase{"other_language", {"--language", "novatel", "daisy", "c", "--rate", "38400"}, "use COM1, COM2, COM3 or AUX"},
        ErrorCase{"no_rate", {"daisy", "c"}, "--rate N is needed"},
        ErrorCase{"bad_rate", {"daisy", "c", "--rate", "fast"}, "--rate takes a rate in bits per second, not 'fast'"},
        ErrorCase{"bad_escape", {"daisy", "c", "--rate", "38400", "--send", "AT\\x"}, "only \\r, \\n, \\t and \\\\ are escapes"},
        ErrorCase{"master_port", {"daisy", "a", "--rate", "38400"}, "the daisy chain did not open", 1},
        ErrorCase{"power_output", {"controller-power", "aux", "on"}, "the output is modem, hc or wc"},
        ErrorCase{"power_action", {"controller-power", "wc", "state"}, "'state' is available for the hc output only"},
        ErrorCase{"power_library", {"controller-power", "hc", "on", "--library", "/nonexistent/libpyxlib.so"},
                  "cannot load the power library /nonexistent/libpyxlib.so: no such file", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The capital "A" shows that the port comparison ignores case. The warning goes to the error
// output, while the opening and failure texts stay in the normal output.
TEST(DaisyJob, TheMasterPortAsSlaveShowsTheLibrarysWarning) {
    CliResult r = RunCli({"--simulate", "daisy", "A", "--rate", "38400"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("Warning: Failed port for modem"));
    EXPECT_THAT(r.out, HasSubstr("Opening Daisy Chain\nFailed To Open Daisy Chain\n"));
}

TEST(ControllerPowerJob, SwitchesThroughThePowerLibrary) {
    qiv_platform::VirtualClock clock;  // the power cycle's pause
    qiv_platform::ScopedClock scope(clock);
    // This handle keeps the library and its record in memory across the separate commands, so
    // calls can be read after a command has finished.
    void* lib = ::dlopen(TEST_POWER_LIBRARY, RTLD_NOW);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    auto reset = reinterpret_cast<void (*)(int, int, int, int)>(::dlsym(lib, "TestPower_Reset"));
    auto calls = reinterpret_cast<const char* (*)()>(::dlsym(lib, "TestPower_Calls"));
    // Selection 1 routes the modem to the WC output, as the record below confirms.
    reset(1, 0, 0, 0);
    CliResult on = RunCli({"controller-power", "modem", "on", "--library", TEST_POWER_LIBRARY});
    EXPECT_EQ(on.status, 0) << on.err;
    EXPECT_EQ(on.out, "Modem switched on.\n");
    EXPECT_STREQ(calls(), "GetGsmModemSel;SetWCPowerState(1)");

    // The setting is the way without --library, and --library did not change it.
    EXPECT_FALSE(qiv_platform::GetSetting("power.library").has_value() && !std::getenv("PERIPHERY_POWER_LIBRARY"));
    // From here on the commands carry no --library and find the library through this setting.
    qiv_platform::SetSetting("power.library", TEST_POWER_LIBRARY);
    reset(0, 0, 0, 1);
    CliResult state = RunCli({"controller-power", "hc", "state"});
    EXPECT_EQ(state.out, "HC output: on\n");
    CliResult cycle = RunCli({"controller-power", "hc", "cycle"});
    EXPECT_EQ(cycle.out, "HC output power-cycled.\n");
    // Compared with the absolute time: the virtual clock starts at zero and only the power cycle
    // has moved it, by its half-second pause.
    EXPECT_EQ(clock.NowUs(), 500000u);
    // The record spans both commands since the last reset: one read from "state", then off and on
    // from "cycle".
    EXPECT_STREQ(calls(), "GetHCPowerState;SetHCPowerState(0);SetHCPowerState(1)");
    // Selection 7 belongs to neither output, so the command fails and names the selection in its
    // error text.
    reset(7, 0, 0, 0);
    CliResult refused = RunCli({"controller-power", "modem", "off"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.err, HasSubstr("(modem selection 7)"));
    // Settings outlive this test within the process, so the entry is removed before other tests
    // run.
    qiv_platform::ClearSetting("power.library");
    ::dlclose(lib);
}

// Runs the whole demo and checks the commands it shows, the modem's answers and the restored ports
// for both languages.
TEST(DemoTour, EndsWithAChainToTheModemInBothLanguages) {
    CliResult r = RunCli({"demo"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("periphery --simulate --language vesk daisy c --rate 38400 --send 'AT\\r' --send 'ATI\\r'"));
    EXPECT_THAT(r.out, HasSubstr("periphery --simulate --language novatel daisy COM2 --rate 38400"));
    const std::string answer = "< \\r\\nPERIPHERY GSM MODEM REV 1.0\\r\\n\\r\\nOK\\r\\n\n";
    const auto first = r.out.find(answer);
    // Stops the test if nothing was found: npos + 1 wraps to 0, so the next search would start
    // from the beginning.
    ASSERT_NE(first, std::string::npos);
    // Starting one character past the first match makes this find a second, separate answer rather
    // than the same one again.
    EXPECT_NE(r.out.find(answer, first + 1), std::string::npos) << "once per language";
    // Each step runs on a bench of its own, as typed by hand: the device port is given back the
    // rate it had before the chain.
    EXPECT_THAT(r.out, HasSubstr("Daisy Chain Closed\nReceiver ports after the close:\nPORT  RATE      INPUT MODE\n"
                                 "a     115200    command  (controller)\nc     115200    command\n"));
    EXPECT_THAT(r.out, HasSubstr("COM1  115200    command  (controller)\nCOM2  115200    command\n"));
}

}  // namespace
