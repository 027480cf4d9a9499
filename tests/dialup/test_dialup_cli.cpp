// The host's dial-up jobs on the simulated bench: the connection through a controller port, through
// the receiver's port d of a PYX2 controller and through the Connection Manager of a KVD1 (what each
// prints, in order, and that no secret is shown), a busy line, the command lines refused before any
// traffic, the modem list, a modem device for one run, and the registry job.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/JobTable.h"
#include "cli/Simulation.h"
#include "platform/Registry.h"
#include "sim/AtModem.h"
#include "sim/Bench.h"
#include "tests/cli/CliRunner.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

/// The lines of a text.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline yields no empty line after a final newline, so back() is the last line actually
    // printed.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

/// A password in the environment for the test's duration.
class PasswordVariable {
public:
    explicit PasswordVariable(const char* value) { setenv("PERIPHERY_DIAL_PASSWORD", value, 1); }
    // Takes the variable away again, so that a later test in this process does not dial with this
    // password.
    ~PasswordVariable() { unsetenv("PERIPHERY_DIAL_PASSWORD"); }
};

/// A file of the test's own.
class TempFile {
public:
    explicit TempFile(const std::string& text) {
        static int counter = 0;
        // The process id keeps test programs running side by side apart, and the counter does the
        // same for several files within one run.
        path_ = ::testing::TempDir() + "dialup-cli-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the constructor returns. Binary mode keeps a "\r\n" as written.
        std::ofstream(path_, std::ios::binary) << text;
    }
    ~TempFile() { std::remove(path_.c_str()); }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

TEST(DialupJob, ConnectsThroughTheBenchModemHoldsAndHangsUp) {
    PasswordVariable password("env-s3cret");
    CliResult r = RunCli({"--simulate", "dialup", "--phone", "*99#", "--radio-port", "3", "--hold", "2", "--user", "bob"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole output is compared, so the order counts, an extra line fails the test, and the
    // password from the environment can't appear unnoticed. The 2.0 s of the hang-up are the
    // second of silence before "+++" and the second until the modem's OK.
    EXPECT_EQ(r.out,
              "dial: OpenPort\n"
              "dial: PortOpened\n"
              "dial: ConnectDevice\n"
              "dial: DeviceConnected\n"
              "dial: AllDevicesConnected\n"
              "dial: Connected\n"
              "Connected to *99# through Bench GSM modem on COM3: (3.4 s)\n"
              "Holding the connection for 2 s\n"
              "dial: Disconnected\n"
              "Hung up in 2.0 s.\n");
    EXPECT_EQ(r.err, "");
}

TEST(DialupJob, ThroughTheReceiversPortDOfAPyx2Controller) {
    CliResult r = RunCli({"--simulate", "dialup", "--phone", "*99#", "--radio-port", "4", "--model", "pyx2pro", "--hold", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_FALSE(lines.empty());
    // The chain through the receiver has to be opened before the first dial event, since the modem
    // can be reached only through it.
    EXPECT_EQ(lines.front(), "Opening Daisy Chain");
    // The name carries COM1, the receiver's link, although port 4 was asked for: that is the way
    // the call really goes.
    EXPECT_THAT(r.out, HasSubstr("Connected to *99# through Bench modem through the receiver on COM1:"));
    EXPECT_EQ(lines.back(), "Hung up in 2.0 s.");
}

TEST(DialupJob, AKvd1ShowsItsDocumentWithTheSecretsMasked) {
    // Characters the document escapes: neither the plain nor the escaped form may show.
    TempFile file("file-s3cret\"&'<\r\n");
    CliResult r = RunCli({"--simulate", "--verbose", "dialup", "--phone", "*99#", "--radio-port", "3", "--model", "kvd1",
                          "--domain", "internet.apn", "--user", "field>user", "--password-file", file.Path(), "--hold", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Connected to *99# through Bench GSM modem on COM3: (3.0 s)\n"
                                 "Provisioning document (user and password masked):\n"
                                 "  <wap-provisioningdoc><characteristic type=\"CM_PPPEntries\">"));
    EXPECT_THAT(r.out, HasSubstr("<parm name=\"UserName\" value=\"***\"/><parm name=\"Password\" value=\"***\"/>"));
    // Both searches use a part without special characters, which escaping leaves alone: "field" is
    // found in field>user as well as in field&gt;user. Joining both streams covers the verbose
    // output wherever it goes.
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("s3cret")));
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("field")));
}

TEST(DialupJob, ABusyLineFailsWithTheReason) {
    periphery_cli::GlobalOptions options;
    options.simulate = true;
    // The test builds the simulation itself instead of using RunCli, because it needs the modem
    // object to make the line busy and to read the dialled numbers afterwards.
    periphery_cli::Simulation bench(eLanguageVesk, options.com, options.line);
    sim::AtModemOptions o;
    o.name = "busy-modem";
    auto& modem = bench.Bench().AddDevice<sim::AtModem>(o);
    modem.SetDialResult("", sim::AtModem::DialResult::Busy);
    bench.Bench().ConnectController(3, modem.Port());
    std::ostringstream out, err;
    int status;
    {
        // The host lives only in this block, so it has ended before the streams are read and
        // before the simulation it points to goes.
        periphery_cli::Host host(options, out, err, false);
        host.UseSimulation(&bench);
        status = periphery_cli::RunJob("dialup", host, {"--phone", "5551234", "--radio-port", "3", "--hold", "1"});
    }
    // Status 1 marks a job that ran and failed; a command line refused for its words ends with 2.
    EXPECT_EQ(status, 1);
    EXPECT_THAT(out.str(), HasSubstr("dial: Disconnected (the line is busy)\nFailed to Connect\n"));
    EXPECT_EQ(err.str(), "periphery: dialup: no connection: the call ended: the line is busy\n");
    // One entry in the list also shows that a busy line is not dialled a second time.
    EXPECT_EQ(modem.DialledNumbers(), std::vector<std::string>{"5551234"});
}

TEST(DialupJob, AModemNoOneListsCanBeNamedForOneRun) {
    // The run without a name comes first and proves that port 5 has no modem of its own, so the
    // success of the next run is owed to --modem alone.
    CliResult none = RunCli({"--simulate", "dialup", "--phone", "*99#", "--radio-port", "5", "--hold", "0"});
    EXPECT_EQ(none.status, 1);
    EXPECT_THAT(none.err, HasSubstr("no connection: Cannot find modem on specified port"));
    CliResult named = RunCli({"--simulate", "dialup", "--phone", "*99#", "--radio-port", "5", "--hold", "0", "--modem",
                              "Field GSM on COM5:"});
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_THAT(named.out, HasSubstr("Connected to *99# through Field GSM on COM5:"));
    // The port is taken from the name itself ("... on COM5:"), so a name without one is refused as
    // a malformed command line (2) even though --radio-port is given.
    CliResult portless = RunCli({"--simulate", "dialup", "--phone", "*99#", "--radio-port", "5", "--modem", "Field GSM"});
    EXPECT_EQ(portless.status, 2);
    EXPECT_THAT(portless.err, HasSubstr("--modem NAME must carry its port"));
}

struct RefusedCase {
    // The words that follow "--simulate dialup".
    std::vector<std::string> words;
    // 2 when the words themselves are refused, 1 when they are well formed but something they name
    // can't be used.
    int status;
    // Only a part of the error text, so the wording around it may change without breaking the
    // case.
    const char* message;
};
// Lets the test framework print the command words of a failing case instead of the raw bytes of
// the struct.
void PrintTo(const RefusedCase& c, std::ostream* os) {
    for (const auto& w : c.words) *os << w << ' ';
}

class DialupRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(DialupRefused, BeforeAnyTraffic) {
    std::vector<std::string> words{"--simulate", "dialup"};
    words.insert(words.end(), GetParam().words.begin(), GetParam().words.end());
    CliResult r = RunCli(words);
    EXPECT_EQ(r.status, GetParam().status);
    EXPECT_THAT(r.err, HasSubstr(GetParam().message));
    // The job prints a "dial:" line for each dial event, so none may appear when the command is
    // refused up front.
    EXPECT_THAT(r.out, Not(HasSubstr("dial:")));
}

// Hexadecimal ports are allowed, but the whole word must parse, so "0x1G" fails. A stray word is
// answered with a hint about the password, since that is what a user may have typed there. The ";"
// in "555;ATH" is outside the accepted dialling characters. Port 1 is already taken by the
// receiver. The unreadable password file is the one case with status 1, because its words are in
// order.
INSTANTIATE_TEST_SUITE_P(
    Words, DialupRefused,
    ::testing::Values(
        RefusedCase{{"--radio-port", "3"}, 2, "--phone NUMBER is needed"},
        RefusedCase{{"--phone", "*99#"}, 2, "--radio-port N is needed"},
        RefusedCase{{"--phone", "*99#", "--radio-port", "three"}, 2, "--radio-port takes a number"},
        RefusedCase{{"--phone", "*99#", "--radio-port", "0x1G"}, 2, "--radio-port takes a number"},
        RefusedCase{{"--phone", "*99#", "--radio-port", "3", "--password", "x"}, 2, "unknown option --password"},
        RefusedCase{{"--phone", "*99#", "--radio-port", "3", "secret"}, 2, "the password is never an option"},
        RefusedCase{{"--phone", "555;ATH", "--radio-port", "3"}, 2, "--phone takes digits"},
        RefusedCase{{"--phone", "*99#", "--radio-port", "3", "--model", "pyx3"}, 2, "--model takes plain"},
        RefusedCase{{"--phone", "*99#", "--radio-port", "3", "--hold", "soon"}, 2, "--hold takes a number of seconds"},
        RefusedCase{{"--phone", "*99#", "--radio-port", "1"}, 2, "is the receiver's link"},
        RefusedCase{{"--phone", "*99#", "--radio-port", "3", "--password-file", "/nonexistent/pw"}, 1,
                    "cannot read the password file"}));

TEST(DialupJob, ANovatelReceiverHasNoPortsAOrD) {
    // The port is given as 0x4, so the number parses and the refusal comes from the receiver's
    // language: status 1, not 2.
    CliResult r = RunCli({"--simulate", "--language", "novatel", "dialup", "--phone", "*99#", "--radio-port", "0x4", "--model",
                          "pyx2old"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("needs a Vesk receiver"));
}

TEST(ModemsJob, ListsTheSimulatedControllersModems) {
    CliResult r = RunCli({"--simulate", "modems"});
    ASSERT_EQ(r.status, 0) << r.err;
    // An exact comparison, so the column width and the order count too: the modem behind the
    // receiver is listed last, after the controller's own.
    EXPECT_EQ(r.out,
              "PORT      NAME\n"
              "COM2      Hayes compatible on COM2:\n"
              "COM3      Bench GSM modem on COM3:\n"
              "Bluetooth Bluetooth modem\n"
              "COM1      Bench modem through the receiver on COM1:\n");
    // The list depends on the controller model: for a KVD1 the Bluetooth modem has to be left out.
    CliResult kvd1 = RunCli({"--simulate", "modems", "--model", "kvd1"});
    EXPECT_THAT(kvd1.out, Not(HasSubstr("Bluetooth")));
}

class RegistryJob : public ::testing::Test {
protected:
    TempFile file{""};
    RegistryJob() { qiv_platform::Registry::Instance().SetBackingFile(file.Path()); }
    // The body of the destructor runs before the members go, so the registry lets go of the file
    // before TempFile removes it.
    ~RegistryJob() override { qiv_platform::Registry::Instance().Reset(); }
};

TEST_F(RegistryJob, SetsShowsAndDeletesValuesOfEveryKind) {
    // Each RunCli call works on the same registry, so the commands build on one another and their
    // order matters for the listing below.
    ASSERT_EQ(RunCli({"registry", "set", "HKLM\\ExtModems\\0", "FriendlyName", "--text", "GSM on COM3:"}).status, 0);
    ASSERT_EQ(RunCli({"registry", "set", "HKLM\\ExtModems\\0", "Port", "--text", "COM3:"}).status, 0);
    // The repeated --multi options make one value of two strings, not two values.
    ASSERT_EQ(RunCli({"registry", "set", "HKCU\\ControlPanel\\Dial\\Locations", "Work", "--multi", "Work", "--multi", "9"}).status, 0);
    // Forward slashes are taken as separators too, and the listing shows the same key with
    // backslashes.
    ASSERT_EQ(RunCli({"registry", "set", "HKLM/Drivers/Unimodem", "DevConfig", "--hex", "98 00 00 00"}).status, 0);
    ASSERT_EQ(RunCli({"registry", "set", "HKLM\\Drivers\\Unimodem", "Speed", "--number", "0x1C200"}).status, 0);
    CliResult shown = RunCli({"registry", "show"});
    ASSERT_EQ(shown.status, 0);
    // Keys appear in the order they were made (ExtModems before Drivers), and parents that were
    // created only on the way get a line of their own. The multi-string takes 16 bytes: 5 units
    // for "Work" with its NUL, 2 for "9" and 1 to end the list make 8 units of 2 bytes.
    EXPECT_EQ(shown.out,
              "HKLM\\ExtModems\n"
              "HKLM\\ExtModems\\0\n"
              "  FriendlyName (text) \"GSM on COM3:\"\n"
              "  Port (text) \"COM3:\"\n"
              "HKLM\\Drivers\n"
              "HKLM\\Drivers\\Unimodem\n"
              "  DevConfig (binary, 4 bytes) 98 00 00 00\n"
              "  Speed (number) 115200 (0x1C200)\n"
              "HKCU\\ControlPanel\n"
              "HKCU\\ControlPanel\\Dial\n"
              "HKCU\\ControlPanel\\Dial\\Locations\n"
              "  Work (multi-string, 16 bytes) \"Work\" \"9\"\n");
    // The dial-up reads what was set.
    CliResult modems = RunCli({"modems"});
    EXPECT_EQ(modems.out, "PORT      NAME\nCOM3      GSM on COM3:\n");
    EXPECT_EQ(RunCli({"registry", "delete", "HKLM\\ExtModems\\0", "Port"}).status, 0);
    // The same command again finds nothing to delete and must say so with status 1.
    EXPECT_EQ(RunCli({"registry", "delete", "HKLM\\ExtModems\\0", "Port"}).status, 1);
    // The key still holds its subkey 0, which does not stop the deletion.
    EXPECT_EQ(RunCli({"registry", "delete", "HKLM\\ExtModems"}).status, 0);
    EXPECT_EQ(RunCli({"registry", "show", "HKLM\\ExtModems"}).status, 1);
}

TEST_F(RegistryJob, RefusesMalformedWords) {
    // These cover a missing command, an unknown one, an unknown root, a missing value, two kinds
    // of value at once, an odd number of hex digits, a number one past the largest 32 bits hold
    // (4294967295), a root without a key, and a deletion that names nothing.
    const std::vector<std::vector<std::string>> refused = {
        {"registry"},
        {"registry", "list"},
        {"registry", "show", "HKXX\\Key"},
        {"registry", "set", "HKLM\\Key", "Name"},
        {"registry", "set", "HKLM\\Key", "Name", "--text", "a", "--number", "1"},
        {"registry", "set", "HKLM\\Key", "Name", "--hex", "ABC"},
        {"registry", "set", "HKLM\\Key", "Name", "--number", "4294967296"},
        {"registry", "set", "HKLM", "Name", "--text", "x"},
        {"registry", "delete"},
    };
    for (const auto& words : refused) EXPECT_EQ(RunCli(words).status, 2) << words.back();
    // Several of the refused words name this key, so its absence shows that nothing was created
    // before the refusal.
    EXPECT_FALSE(qiv_platform::Registry::Instance().KeyExists(qiv_platform::RegRoot::LocalMachine, "Key"));
}

TEST(DialupHelp, NamesThePasswordsWayIn) {
    CliResult r = RunCli({"dialup", "--help"});
    EXPECT_EQ(r.status, 0);
    // The password has no option of its own, so the help must tell the user which variable carries
    // it.
    EXPECT_THAT(r.out, HasSubstr("PERIPHERY_DIAL_PASSWORD"));
    EXPECT_THAT(r.out, HasSubstr("periphery --simulate dialup --phone '*99#' --radio-port 3 --hold 2"));
}

}  // namespace
