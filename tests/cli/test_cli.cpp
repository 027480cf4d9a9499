// The command-line host as a user meets it, on the simulated bench: jobs, their output, exit
// statuses and messages; malformed command lines; honest results from a silent or garbling
// receiver; Ctrl-C during a chain; the way back from a chain left open; the demo, step by step.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "cli/Interrupt.h"
#include "cli/JobTable.h"
#include "cli/Ports.h"
#include "platform/Clock.h"
#include "platform/Registry.h"
#include "platform/Settings.h"
#include "sim/AtModem.h"
#include "sim/Bench.h"
#include "tests/cli/CliRunner.h"

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// The daisy chain touches the platform registry: kept in memory here, never in the user's file.
class InMemoryRegistry : public ::testing::Environment {
public:
    // Runs once, before the first test, so the tests of this program share one registry; a setting
    // that one test leaves there can be seen by those after it. The library path is set after the
    // reset so that the reset cannot discard it.
    void SetUp() override {
        qiv_platform::Registry::Instance().Reset();
        qiv_platform::SetSetting("power.simulated_library", SIMPOWER_LIBRARY);
    }
};
// The variable is there for its initializer, which runs before main and so registers the
// environment before the tests start. GoogleTest takes ownership of the object, so it must not be
// deleted here.
const auto* const kRegistry = ::testing::AddGlobalTestEnvironment(new InMemoryRegistry);

// The process id keeps test programs running side by side apart; within one process, using a name
// again overwrites the earlier file. Binary mode keeps "\r\n" and NUL bytes as given. The
// temporary stream closes at the end of its statement, so the content is written before the path
// is returned. The caller removes the file.
std::string TempFile(const std::string& name, const std::string& content) {
    const auto path = std::filesystem::temp_directory_path() / ("periphery-cli-" + std::to_string(::getpid()) + "-" + name);
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
}

/// A receiver of the bench on controller port COM1 without --simulate: the host finds the line the
/// test set up, and the test can make the receiver misbehave or watch what it received.
struct BenchOnCom1 {
    // Port a (or COM1) goes to the controller and a modem to port c (or COM2). Port d of the Vesk
    // receiver is left unconnected, which the test of a chain without an answer relies on.
    explicit BenchOnCom1(bool novatel = false) {
        if (novatel) receiver = &bench.AddNovatelReceiver();
        else receiver = &bench.AddVeskReceiver();
        master = novatel ? "COM1" : "a";
        bench.ConnectController(1, receiver->Port(master));
        sim::AtModemOptions o;
        // Differs from the 115200 that the receiver's ports start at, so a chain reaches the modem
        // only with --rate 38400, and a port table shows whether a port's rate was put back.
        o.config.baudRate = 38400;
        bench.ConnectPeers(receiver->Port(novatel ? "COM2" : "c"), bench.AddDevice<sim::AtModem>(o).Port());
    }
    // The body runs before the members are destroyed, so controller port 1 is released while the
    // bench still exists. The next BenchOnCom1 can then take the same port; two of them must not
    // be alive at once.
    ~BenchOnCom1() { bench.DisconnectController(1); }
    void Knobs(const sim::Receiver::Knobs& k) { receiver->SetKnobs(k); }

    // Must stay above clock: clock is initialized from bench.Clock(), and members are destroyed in
    // reverse order, so the scoped clock goes away before the bench it refers to.
    sim::Bench bench;
    qiv_platform::ScopedClock clock{bench.Clock()};
    sim::Receiver* receiver = nullptr;
    std::string master;
};

TEST(Cli, ReceiverJobPrintsThePortTableInBothLanguages) {
    CliResult v = RunCli({"--simulate", "receiver"});
    EXPECT_EQ(v.status, 0) << v.err;
    EXPECT_THAT(v.out, HasSubstr("Master port: a"));
    // Matches the column layout too: the port name is padded to 6 characters and the rate to 10,
    // so "a" is followed by five spaces and "115200" by four.
    EXPECT_THAT(v.out, HasSubstr("a     115200    command  (controller)"));
    EXPECT_THAT(v.out, HasSubstr("d     115200    command"));

    // With --baud 57600 the AUX row is expected at 57600 as well, so the option has to reach the
    // simulated receiver's other ports and not just the controller's line.
    CliResult n = RunCli({"--simulate", "--language", "novatel", "--baud", "57600", "receiver"});
    EXPECT_EQ(n.status, 0) << n.err;
    EXPECT_THAT(n.out, HasSubstr("Master port: COM1"));
    EXPECT_THAT(n.out, HasSubstr("COM1  57600     command  (controller)"));
    EXPECT_THAT(n.out, HasSubstr("AUX   57600     command"));
}

TEST(Cli, PortJobsSetReadBackAndRead) {
    // The port is typed in upper case and reported as the receiver spells it, "c"; the Novatel
    // case below goes the other way, from com2 to COM2.
    CliResult set = RunCli({"--simulate", "port-rate", "C", "--set", "9600"});
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, "Port c set to 9600 (read back)\n");
    CliResult mode = RunCli({"--simulate", "--language", "novatel", "input-mode", "com2"});
    EXPECT_EQ(mode.status, 0) << mode.err;
    EXPECT_THAT(mode.out, HasSubstr("Port COM2 input mode: command"));
    CliResult cmd = RunCli({"--simulate", "input-mode", "b", "--set-cmd"});
    EXPECT_EQ(cmd.status, 0) << cmd.err;
    CliResult power = RunCli({"--simulate", "power", "2", "n,y"});
    EXPECT_EQ(power.status, 0) << power.err;
    CliResult stop = RunCli({"--simulate", "stop-messages"});
    EXPECT_EQ(stop.status, 0) << stop.err;
    // The second line needs a reply from the receiver. On a silent line only the first is printed
    // and the status is 1, as NoSuccessIsClaimedThatWasNotSeen checks.
    EXPECT_EQ(stop.out, "Stop command sent.\nThe receiver answers.\n");
}

TEST(Cli, RerateOfTheControllersOwnPortAsksForForceAndTheLineFollows) {
    CliResult refused = RunCli({"--simulate", "port-rate", "a", "--set", "9600"});
    // Status 1, not 2: the command line is well formed, but the job declines it because the change
    // would cut the host off from the receiver at the old rate.
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.err, HasSubstr("port a is the controller's own port"));
    EXPECT_THAT(refused.err, HasSubstr("--force"));
    EXPECT_EQ(refused.out, "");

    // Both pairs deduce to two const char pointers, which gives the list a single element type.
    // That is also why port is wrapped in std::string before text is joined to it.
    for (const auto& [language, port] : {std::pair{"vesk", "a"}, std::pair{"novatel", "COM1"}}) {
        CliResult forced = RunCli({"--simulate", "--language", language, "port-rate", port, "--set", "9600", "--force"});
        EXPECT_EQ(forced.status, 0) << forced.err;
        EXPECT_EQ(forced.out, "The controller line follows at 9600.\nPort " + std::string(port) + " set to 9600 (read back)\n");
    }
}

// One failing command line. Status 2 stands for a line that is wrong as typed, 1 for a valid line
// whose job fails; message is a fragment that the error text must contain, not the whole of it.
struct BadCase {
    std::vector<std::string> words;
    int status;
    const char* message;
};

class CliErrors : public ::testing::TestWithParam<BadCase> {};

TEST_P(CliErrors, FailWithAReason) {
    CliResult r = RunCli(GetParam().words);
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    EXPECT_THAT(r.err, HasSubstr(GetParam().message));
    // A line rejected as typed must leave standard output empty, so that a script reading it gets
    // no partial result. Jobs failing with 1 may have printed something before they failed.
    if (GetParam().status == 2) {
        EXPECT_EQ(r.out, "");
    }
}

// Each line breaks one rule and satisfies the others, so the message can come from one check only:
// "power 4 y,y,y,y" gives as many flags as COUNT says, which leaves the range of COUNT as the
// reason. A device that is not named at all is a usage error (2); a named one that cannot be used
// is a failed job (1).
INSTANTIATE_TEST_SUITE_P(
    Lines, CliErrors,
    ::testing::Values(
        // Malformed command lines name the word and where to look.
        BadCase{{"--simualte", "receiver"}, 2, "periphery: unknown option --simualte (did you mean --simulate?) (see periphery --help)"},
        BadCase{{"--simulate", "receiver", "--bogus"}, 2, "(see periphery receiver --help)"},
        BadCase{{"--simulate", "port-rate", "e"}, 2, "port-rate: no receiver port 'e' (use a, b, c or d) (see periphery port-rate --help)"},
        BadCase{{"--simulate", "--language", "novatel", "port-rate", "a"}, 2, "no receiver port 'a'"},
        BadCase{{"--simulate", "port-rate", "c", "--set", "fast"}, 2, "--set takes a rate"},
        BadCase{{"--simulate", "port-rate", "c", "--sett", "9600"}, 2, "unknown option --sett (did you mean --set?)"},
        BadCase{{"--simulate", "port-rate"}, 2, "port-rate: takes one receiver port"},
        BadCase{{"--simulate", "power", "2", "y"}, 2, "FLAGS must give 2 flag(s)"},
        BadCase{{"--simulate", "power", "4", "y,y,y,y"}, 2, "COUNT is 1, 2 or 3"},
        BadCase{{"--simulate", "power", "--all", "y"}, 2, "power: unknown option --all"},
        BadCase{{"--simulate", "daisy"}, 2, "daisy: takes one receiver port"},
        BadCase{{"--simulate", "stop-messages", "now"}, 2, "stop-messages: takes no arguments, not 'now'"},
        BadCase{{"--simulate", "frobnicate"}, 2, "unknown job 'frobnicate'"},
        BadCase{{"--language", "klingon", "receiver"}, 2, "--language takes vesk or novatel"},
        BadCase{{"--baud", "0", "receiver"}, 2, "--baud takes a rate"},
        BadCase{{"--device", "/dev/null", "--simulate", "receiver"}, 2, "exclude each other"},
        BadCase{{"--simulate", "--log", "/nonexistent/folder/run.log", "receiver"}, 2,
                "--log /nonexistent/folder/run.log: its folder does not exist"},
        // No device at all, and devices that cannot be the link: named, with the fix.
        BadCase{{"--com", "8", "receiver"}, 2, "periphery: no device: use --device PATH or --simulate"},
        BadCase{{"--device", "/nonexistent/tty", "receiver"}, 1, "/nonexistent/tty: no such device"},
        BadCase{{"--device", "/dev/null", "receiver"}, 1, "/dev/null: not a serial device"},
        BadCase{{"--device", "/tmp", "receiver"}, 1, "/tmp: not a serial device"}));

TEST(Cli, DeviceErrorsAreInTheHostsWords) {
    for (const auto& words : {std::vector<std::string>{"--device", "/nonexistent/tty", "receiver"},
                              std::vector<std::string>{"--device", "/dev/null", "receiver"}}) {
        CliResult r = RunCli(words);
        // This is the system's own text for a missing file, and the next check looks for the
        // Windows wording. Either would mean that a raw system error got through in place of the
        // host's sentence.
        EXPECT_THAT(r.err, Not(HasSubstr("No such file or directory")));
        EXPECT_THAT(r.err, Not(HasSubstr("The system cannot")));
        EXPECT_THAT(r.err, Not(HasSubstr("Warning:"))) << "the host names the problem before the library tries";
    }
}

TEST(Cli, PermissionDeniedPointsAtTheDialoutGroup) {
    // A device only root may open, checked by a user who is not root.
    const std::string path = TempFile("tty-perm", "");
    // TempFile serves only to get a unique path here: mknod fails when the name already exists, so
    // the plain file has to go first.
    std::filesystem::remove(path);
    // Making a device node takes privileges that an ordinary user lacks, so the test is skipped
    // there. Mode 0600 leaves the node to its owner, which is what the child process must run
    // into.
    if (::mknod(path.c_str(), S_IFCHR | 0600, makedev(5, 0)) != 0) GTEST_SKIP() << "cannot make a device node here";
    // Giving up root cannot be undone within a process, so it happens in a child and the remaining
    // tests keep their rights. The child leaves through _exit, which runs no exit handlers and
    // does not flush the test output it inherited a second time.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group has to change first: once the user id is no longer root, setgid would be
        // refused. Exit status 3 tells the parent that the switch failed, as opposed to 1 for a
        // wrong message.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        int fd = -1;
        const std::string why = periphery_cli::CheckSerialDevice(path, fd);
        ::_exit(why.find("no permission to use it") != std::string::npos && why.find("dialout") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Removed before the checks below, because GTEST_SKIP returns from the test at once and would
    // leave the node behind.
    std::filesystem::remove(path);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot become another user here";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Cli, VersionAndHelp) {
    CliResult version = RunCli({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("periphery ") + periphery_cli::Version() + "\n");
    CliResult help = RunCli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, HasSubstr("usage: periphery"));
    // Without words the same usage text is an error: it goes to the message stream with status 2,
    // while --help prints it on standard output with status 0.
    CliResult none = RunCli({});
    EXPECT_EQ(none.status, 2);
    EXPECT_THAT(none.err, HasSubstr("usage: periphery"));
}

TEST(Cli, EveryJobHasItsOwnHelpWithAnExample) {
    const std::string usage = RunCli({"--help"}).out;
    for (const auto& job : periphery_cli::JobTable()) {
        // The line break and two spaces tie the match to the start of an entry in the job list; a
        // job name merely mentioned in a sentence does not count.
        EXPECT_THAT(usage, HasSubstr(std::string("\n  ") + job.name)) << job.name;
        // The job's own help, before or after the job name, is its synopsis and summary, not the usage.
        for (const auto& words : {std::vector<std::string>{job.name, "--help"}, std::vector<std::string>{"--help", job.name}}) {
            CliResult r = RunCli(words);
            EXPECT_EQ(r.status, 0) << job.name;
            EXPECT_THAT(r.out, HasSubstr(std::string("usage: periphery [global options] ") + job.name)) << job.name;
            // The "jobs:" heading belongs to the general usage, so finding it here would mean that
            // the job name was ignored and the wrong help printed.
            EXPECT_THAT(r.out, Not(HasSubstr("\njobs:"))) << job.name;
            EXPECT_THAT(r.out, HasSubstr("periphery")) << job.name;
        }
        if (std::string(job.name) != "demo") {
            EXPECT_THAT(periphery_cli::JobHelpText(job), HasSubstr("Example")) << job.name;
        }
    }
}

TEST(Cli, TraceShowsTheBytesWithSecondsSinceTheJobStarted) {
    CliResult r = RunCli({"--simulate", "--trace", "port-rate", "b"});
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.err, HasSubstr("%%print,/par/dev/ser/b/rate\\n"));
    EXPECT_THAT(r.err, HasSubstr("RE008%%115200\\r\\n"));
    // Groups 1 and 2 are the seconds and the six digits of microseconds; after them come the port,
    // the direction and a byte count.
    const std::regex line(R"(^trace (\d+)\.(\d{6}) s COM1: [<>] \d+: )");
    std::istringstream lines(r.err);
    std::string l;
    int traced = 0;
    double last = 0;
    while (std::getline(lines, l)) {
        std::smatch m;
        // A line of another form stops the test, so with --trace on a successful job the message
        // stream may hold trace lines and nothing else.
        ASSERT_TRUE(std::regex_search(l, m, line)) << l;
        const double t = std::stod(m[1].str() + "." + m[2].str());
        // Equal times are allowed, since two transfers can fall on the same microsecond; only a
        // step backwards is an error.
        EXPECT_GE(t, last);
        EXPECT_LT(t, 10.0) << "seconds since the job started, not the clock's own count";
        last = t;
        ++traced;
    }
    EXPECT_GE(traced, 2);  // the command and its reply
}

TEST(Cli, TraceEscapesEveryByteOutsidePrintableAscii) {
    // At a rate the modem does not speak, the chain brings back garbage.
    CliResult r = RunCli({"--simulate", "--trace", "daisy", "c", "--rate", "9600", "--send", "AT\\r"});
    // The loop variable is unsigned on purpose: where plain char is signed, a byte such as 0xE9
    // would be negative and pass the comparison with 0x80.
    for (unsigned char c : r.err) ASSERT_LT(c, 0x80) << "a raw byte reached the terminal";
}

TEST(Cli, DebugCommsShowsCommandsAndRepliesWithoutVerbose) {
    CliResult r = RunCli({"--simulate", "--debug-comms", "port-rate", "b"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The text ends in an escaped line feed, printed as a backslash and an n, and then the real
    // line break that ends the message.
    EXPECT_THAT(r.err, HasSubstr("send: %%print,/par/dev/ser/b/rate\\n\n"));
    EXPECT_THAT(r.err, HasSubstr("recv: RE008%%115200\\r\\n\n"));
    // After "dm" the receiver is silent: that read found nothing and is no reply.
    EXPECT_THAT(r.err, Not(HasSubstr("recv: \n")));
    EXPECT_EQ(r.out, "Port b rate: 115200\n");
}

// The blocks keep the benches apart: each BenchOnCom1 is gone, and controller port 1 free again,
// before the next one connects.
TEST(Cli, NoSuccessIsClaimedThatWasNotSeen) {
    {
        // A silent line: the stop command goes out, and nothing proves a receiver heard it.
        BenchOnCom1 b;
        sim::Receiver::Knobs k;
        k.silent = true;
        b.Knobs(k);
        CliResult stop = RunCli({"stop-messages"});
        EXPECT_EQ(stop.status, 1);
        // Sending did happen, so that line may be printed; the missing "The receiver answers." and
        // the status of 1 carry the doubt.
        EXPECT_EQ(stop.out, "Stop command sent.\n");
        EXPECT_THAT(stop.err, HasSubstr("the receiver does not answer"));
        CliResult power = RunCli({"power", "1", "y"});
        EXPECT_EQ(power.status, 1);
        EXPECT_THAT(power.err, HasSubstr("the receiver did not answer the power command"));
    }
    {
        // A receiver that answers, but not the "OK" the command asks for.
        BenchOnCom1 b(true);
        sim::Receiver::Knobs k;
        k.garbleReplies = true;
        b.Knobs(k);
        CliResult power = RunCli({"--language", "novatel", "power", "1", "y"});
        EXPECT_EQ(power.status, 1);
        // Something did come back here, so the message speaks of a refusal; the silent receiver
        // above gets "did not answer" for the same job.
        EXPECT_THAT(power.err, HasSubstr("the receiver refused the power settings"));
    }
    {
        // A device port with nothing on it: no text got an answer.
        BenchOnCom1 b;
        CliResult daisy = RunCli({"daisy", "d", "--rate", "38400", "--send", "AT\\r", "--send", "ATI\\r"});
        // One answered text would be enough to avoid this error, so both must go unanswered. The
        // chain is still closed in order before the job reports failure.
        EXPECT_EQ(daisy.status, 1);
        EXPECT_THAT(daisy.out, HasSubstr("> AT\\r\n< (no answer)\n> ATI\\r\n< (no answer)\n"));
        EXPECT_THAT(daisy.out, HasSubstr("Daisy Chain Closed\n"));
        EXPECT_THAT(daisy.err, HasSubstr("no text got an answer"));
    }
}

TEST(Cli, UnwritableLogFailsBeforeAnyTraffic) {
    // The bench is built by the test, without --simulate, so that the receiver's transcript can be
    // read afterwards. An empty transcript shows that the log path was checked before the first
    // byte was sent.
    BenchOnCom1 b;
    CliResult r = RunCli({"--log", "/nonexistent/folder/run.log", "receiver"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(b.receiver->Transcript().empty());
}

// Ctrl-C as the receiver takes the command that joins the two ports: the chain has just opened.
struct InterruptAtJoin {
    explicit InterruptAtJoin(sim::Receiver& rx, const std::string& joinCommand) {
        // The command is captured by copy because the receiver keeps the sink after this
        // constructor has returned, when the caller's temporary string is gone. The sink refers to
        // nothing in this object and stays installed when it is destroyed.
        rx.SetTranscriptSink([joinCommand](const sim::Receiver::TranscriptEntry& e) {
            // Only lines the receiver takes in count; the same text in something it sends, such as
            // an echo, does not raise the interrupt. The request is made from within the
            // simulation, so it comes at the same point of the dialogue on each run.
            if (e.direction == sim::Receiver::Direction::Received && e.text.find(joinCommand) != std::string::npos)
                periphery_cli::InterruptScope::Request();
        });
    }
};

TEST(Cli, CtrlCClosesTheChainAndRestoresThePorts) {
    for (bool novatel : {false, true}) {
        BenchOnCom1 b(novatel);
        InterruptAtJoin press(*b.receiver, novatel ? "INTERFACEMODE COM1 TCOM2" : "/par/cur/term/echo,/dev/ser/c");
        const std::string slave = novatel ? "COM2" : "c";
        CliResult r = RunCli({"--language", novatel ? "novatel" : "vesk", "daisy", slave, "--rate", "38400", "--send", "AT\\r"});
        // 130 is the shell's convention for a program ended by Ctrl-C: 128 plus 2, the number of
        // SIGINT.
        EXPECT_EQ(r.status, 130) << r.err;
        EXPECT_THAT(r.out, Not(HasSubstr("> AT"))) << "nothing is sent after Ctrl-C";
        EXPECT_THAT(r.out, HasSubstr("Daisy Chain Closed\nReceiver ports after the close:\n"));
        // The name is padded to the 6-character column: "c" gets five spaces, "COM2" two. The
        // chain was opened for 38400, so 115200 in this row shows that the slave port's earlier
        // rate came back.
        EXPECT_THAT(r.out, HasSubstr(slave + std::string(6 - slave.size(), ' ') + "115200    command\n"));
        EXPECT_THAT(r.err, HasSubstr("interrupted; the chain is closed and the ports restored"));
    }
    {
        BenchOnCom1 b;
        InterruptAtJoin press(*b.receiver, "/par/cur/term/echo,/dev/ser/c");
        // Several writes and reads follow the opening of the chain, so the script still has work
        // left when the interrupt arrives.
        const std::string path = TempFile("long.spt", "string r = \"\"\r\nwrite(\"AT\")\r\nread(r)\r\nwrite(\"ATI\")\r\nread(r)\r\n");
        CliResult r = RunCli({"script", path, "--slave", "c", "--rate", "38400"});
        EXPECT_EQ(r.status, 130) << r.err;
        EXPECT_THAT(r.out, HasSubstr(": interrupted\n"));
        EXPECT_THAT(r.err, HasSubstr("interrupted; the daisy chain is closed"));
        // The chain closed: the receiver takes commands on its device port again.
        CliResult after = RunCli({"input-mode", "c"});
        // This also shows that the interrupt ended with the run it hit: a request still pending
        // would stop this second run as well.
        EXPECT_EQ(after.out, "Port c input mode: command\n");
        std::filesystem::remove(path);
    }
}

TEST(Cli, DaisyCloseBringsBackAReceiverLeftInPassThrough) {
    for (bool novatel : {false, true}) {
        BenchOnCom1 b(novatel);
        const std::string lang = novatel ? "novatel" : "vesk", slave = novatel ? "COM2" : "c", master = b.master;
        // The open chain lives in the bench's receiver, not in the host: each RunCli starts afresh
        // and finds the receiver as the run before left it.
        CliResult open = RunCli({"--language", lang, "daisy", slave, "--rate", "38400", "--leave-open"});
        ASSERT_EQ(open.status, 0) << open.err;
        // In pass-through the receiver does not answer its own commands.
        EXPECT_EQ(RunCli({"--language", lang, "receiver"}).status, 1);

        // The rate has to be given again, because this new run has no memory of the one that
        // opened the chain, and an escape sent at another rate is not recognized.
        CliResult close = RunCli({"--language", lang, "daisy", slave, "--close", "--rate", "38400"});
        EXPECT_EQ(close.status, 0) << close.err;
        EXPECT_THAT(close.out, StartsWith("Sending the escape at 38400\n"));
        EXPECT_THAT(close.out, HasSubstr(master + std::string(6 - master.size(), ' ') + "115200    command  (controller)\n"));
        CliResult check = RunCli({"--language", lang, "receiver"});
        EXPECT_EQ(check.status, 0) << check.err;
        // Unlike the close after Ctrl-C, this one leaves the slave port at the chain's 38400. Only
        // its command mode comes back, and the controller's port returns to 115200.
        EXPECT_THAT(check.out, HasSubstr(slave + std::string(6 - slave.size(), ' ') + "38400     command\n"));
    }
    // At a rate the chain does not run at, the escape is not heard: the user is told what to give.
    BenchOnCom1 b;
    ASSERT_EQ(RunCli({"daisy", "c", "--rate", "38400", "--leave-open"}).status, 0);
    CliResult wrong = RunCli({"daisy", "c", "--close"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_THAT(wrong.err, HasSubstr("give the rate the chain runs at with --rate N"));
}

struct ScriptCase {
    const char* name;
    // A std::string and not a character pointer, since the content may hold NUL bytes and its
    // length has to be kept.
    std::string content;
    const char* message;
};

TEST(Cli, ScriptFilesThatAreNoScriptsFailFirstNamingTheFile) {
    // The second content needs its explicit length of 10, or it would end at the first NUL. Its
    // literal is split after \x7f because the E of "ELF" is a hexadecimal digit and would be read
    // as part of the escape.
    const ScriptCase cases[] = {{"empty.spt", "", ": the script file is empty"},
                                {"binary.spt", std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10), ": not a script (a binary file)"}};
    for (const ScriptCase& c : cases) {
        BenchOnCom1 b;
        const std::string path = TempFile(c.name, c.content);
        CliResult r = RunCli({"script", path, "--slave", "c", "--rate", "38400"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "") << "no status text before the file is known good";
        // Compared whole, so no second message, such as a warning from a later step, may follow
        // the first.
        EXPECT_EQ(r.err, "periphery: script: " + path + c.message + "\n");
        EXPECT_TRUE(b.receiver->Transcript().empty()) << "no traffic";
        std::filesystem::remove(path);
    }
    CliResult missing = RunCli({"--simulate", "script", "no_such_script.spt"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_THAT(missing.err, HasSubstr("no_such_script.spt: no such script file (looked here and in the devices folder "));
}

TEST(Cli, ScriptParseErrorsReachTheUserAndStrictNamesIgnoredLines) {
    // Each line has its part: the first is valid, the second is unknown to the engine and passed
    // over, and the third names x, which was not declared, and so makes the script fail.
    const std::string path = TempFile("typo.spt", "string r = \"\"\r\nfrobnicate(1)\r\nset x = r;\r\n");
    CliResult plain = RunCli({"--simulate", "script", path, "--direct"});
    EXPECT_EQ(plain.status, 1);
    // Matched letter for letter as the engine prints it, spelling included; a change to that text
    // has to be made here too.
    EXPECT_THAT(plain.err, HasSubstr("periphery: script: CCommands::OperatorSET: 'x' : undeclared identifire"));
    EXPECT_THAT(plain.err, Not(HasSubstr("frobnicate"))) << "the default stays silent about ignored lines";

    CliResult strict = RunCli({"--simulate", "script", path, "--direct", "--strict"});
    EXPECT_THAT(strict.err, HasSubstr("periphery: script: warning: " + path + ":2: the engine passes over 'frobnicate(1)'\n"));
    EXPECT_THAT(strict.err, Not(HasSubstr(":1:")));
    EXPECT_THAT(strict.err, Not(HasSubstr(":3:")));
    std::filesystem::remove(path);
}

TEST(Cli, MessageBoxWaitsForEnterOnATerminalOnly) {
    const std::string path = TempFile("box.spt", "message_box(\"Check the antenna cable\")\r\n");
    std::string words[] = {"periphery", "--simulate", "script", path, "--direct"};
    // Run takes writable char pointers, which is why the words are kept in an array of strings.
    // The pointers hold as long as those strings are not changed.
    char* argv[] = {words[0].data(), words[1].data(), words[2].data(), words[3].data(), words[4].data()};
    std::istringstream in("\nleft for later\n");
    std::ostringstream out, err;
    // This overload also takes an input stream and, last, whether to treat it as a terminal.
    // RunCli passes neither, so the message box below prints its text without waiting.
    EXPECT_EQ(periphery_cli::Run(5, argv, in, out, err, true), 0) << err.str();
    EXPECT_THAT(err.str(), HasSubstr("Message: Check the antenna cable\n  [Enter] "));
    std::string rest;
    // The first line of the input is empty, the Enter that the box waits for. Reading the second
    // one here shows that the box did not take more than that.
    std::getline(in, rest);
    EXPECT_EQ(rest, "left for later") << "exactly one line was waited for";

    CliResult piped = RunCli({"--simulate", "script", path, "--direct"});
    EXPECT_THAT(piped.err, HasSubstr("Message: Check the antenna cable\n"));
    EXPECT_THAT(piped.err, Not(HasSubstr("[Enter]")));
    std::filesystem::remove(path);
}

TEST(Cli, ScriptResultsShowBaudCodesInWords) {
    // The test does not create this script: a bare name is also looked up in the devices folder,
    // so the run depends on that folder being found.
    CliResult r = RunCli({"--simulate", "script", "check_modem.spt", "--direct", "--param", "baud=7"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("\nbaud=7 (code for 38400 bit/s)\n"));
}

TEST(Ports, ListsSerialDevicesWithTheirStableNamesAndWhatUdevSays) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("periphery-ports-" + std::to_string(::getpid()));
    // Process ids are used again, so a tree left behind by an earlier run that broke off could
    // otherwise add entries.
    fs::remove_all(root);
    fs::create_directories(root / "dev/serial/by-id");
    fs::create_directories(root / "udev");
    // Without the right to make device nodes a plain file takes its place. It must still be
    // listed, but it has no device number to look up, so the description is checked only when the
    // node exists.
    const bool nodes = ::mknod((root / "dev/ttyUSB0").c_str(), S_IFCHR | 0660, makedev(188, 0)) == 0;
    if (!nodes) std::ofstream(root / "dev/ttyUSB0");
    // The first two belong in the list. ttyS0, tty1 and ttyUSBx are decoys that must be left out:
    // here they are plain files, and the last has no number after its prefix.
    for (const char* other : {"ttyACM1", "rfcomm0", "ttyS0", "tty1", "ttyUSBx"}) std::ofstream(root / "dev" / other);
    // The target is relative to the link's own folder: from dev/serial/by-id, two steps up lead to
    // dev, so it resolves to dev/ttyUSB0 within the test's tree.
    fs::create_symlink("../../ttyUSB0", root / "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    // The file name is built from the device type and number: c188:0 fits the character device
    // made above with makedev(188, 0). The description expected below comes from these entries,
    // with the underscores of the model turned into spaces.
    std::ofstream(root / "udev/c188:0") << "I:123\nE:ID_VENDOR=FTDI\nE:ID_MODEL=FT232R_USB_UART\nE:ID_SERIAL_SHORT=A50285BI\n"
                                           "E:ID_USB_DRIVER=ftdi_sio\n";

    periphery_cli::PortRoots roots;
    roots.dev = (root / "dev").string();
    roots.udevData = (root / "udev").string();
    const auto ports = periphery_cli::ListSerialPorts(roots);
    // An assertion that stops the test, as the lines below index the list. The order they expect
    // is by path: rfcomm0, ttyACM1, ttyUSB0.
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].path, roots.dev + "/rfcomm0");
    EXPECT_EQ(ports[1].path, roots.dev + "/ttyACM1");
    EXPECT_EQ(ports[2].path, roots.dev + "/ttyUSB0");
    ASSERT_EQ(ports[2].links.size(), 1u);
    EXPECT_EQ(ports[2].links[0], roots.dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    if (nodes) {
        EXPECT_EQ(ports[2].description, "FTDI FT232R USB UART, serial A50285BI, driver ftdi_sio");
    }
    EXPECT_EQ(ports[0].description, "");
    fs::remove_all(root);

    // This machine's own list, from the command line.
    CliResult r = RunCli({"ports"});
    EXPECT_EQ(r.status, 0) << r.err;
    // What is attached differs from machine to machine, so only some output is required, even
    // where there is no port to list.
    EXPECT_FALSE(r.out.empty());
    EXPECT_EQ(RunCli({"ports", "--all"}).status, 2);
}

TEST(Cli, ControllerPowerOnTheSimulatedPowerLibrary) {
    CliResult on = RunCli({"--simulate", "controller-power", "modem", "on"});
    EXPECT_EQ(on.status, 0) << on.err;
    EXPECT_EQ(on.out, "(the simulated power library)\nModem switched on.\n");
    CliResult state = RunCli({"--simulate", "controller-power", "hc", "state"});
    EXPECT_EQ(state.status, 0) << state.err;
    // Only the label is checked, not whether the output is on or off.
    EXPECT_THAT(state.out, HasSubstr("HC output: "));
    CliResult cycle = RunCli({"--simulate", "controller-power", "hc", "cycle"});
    EXPECT_EQ(cycle.status, 0) << cycle.err;
    EXPECT_THAT(cycle.out, HasSubstr("HC output power-cycled.\n"));
}

/// The words of a command line as the demo prints it (single quotes as its quoting).
std::vector<std::string> ShellWords(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    // any records that a word has begun, which an empty word cannot show by itself: '' yields an
    // empty word, while a run of spaces yields none. So x 'a b' '' becomes three words: x, a b and
    // an empty one. Backslashes are kept as ordinary characters.
    bool quoted = false, any = false;
    for (char c : line) {
        if (c == '\'') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any) words.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    // The last word has no space after it to end it, so it is added here. An unclosed quote takes
    // the rest of the line into this word.
    if (any) words.push_back(word);
    return words;
}

TEST(Cli, DemoTourRunsInBothLanguages) {
    CliResult r = RunCli({"demo"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("== Vesk receiver on the simulated bench"));
    EXPECT_THAT(r.out, HasSubstr("== Novatel receiver on the simulated bench"));
    EXPECT_THAT(r.out, HasSubstr("Port c set to 9600 (read back)"));
    EXPECT_THAT(r.out, HasSubstr("Port COM2 set to 9600 (read back)"));
    EXPECT_THAT(r.out, HasSubstr("   $ periphery --simulate --language vesk controller-power modem on\n"
                                 "(the simulated power library)\nModem switched on.\n"));
    EXPECT_THAT(r.out, HasSubstr("The bench collector received survey-points.txt ("));
    EXPECT_THAT(r.out, HasSubstr("\nbaud=2 (code for 2400 bit/s)\n"));
    EXPECT_THAT(r.out, HasSubstr("Demo complete."));
    EXPECT_THAT(r.err, Not(HasSubstr("Warning")));
}

TEST(Cli, EveryDemoStepGivesTheSameResultWhenTypedByHand) {
    const std::string tour = RunCli({"demo"}).out;
    std::istringstream lines(tour);
    std::string line;
    std::vector<std::pair<std::string, std::string>> steps;  // command line, what followed it
    while (std::getline(lines, line)) {
        // The prompt is five characters long, so substr(5) leaves the bare command line, beginning
        // with "periphery".
        if (line.rfind("   $ ", 0) == 0) {
            steps.emplace_back(line.substr(5), "");
        } else if (line.rfind("-- ", 0) == 0 || line.rfind("== ", 0) == 0 || line.rfind("   (", 0) == 0) {
            // The mark closes the step: lines after it belong to the tour's own narration and are
            // skipped until the next prompt. Further headings add further marks, and only the
            // first one counts.
            if (!steps.empty()) steps.back().second += "\x01";  // the step's output ends here
        } else if (!steps.empty() && steps.back().second.find('\x01') == std::string::npos) {
            steps.back().second += line + "\n";
        }
    }
    // Guards the loop below, which would pass without checking anything if the tour's prompt
    // changed and no step were found.
    ASSERT_GE(steps.size(), 18u);
    for (auto& [command, output] : steps) {
        // A last step with no heading after it has no mark; find then gives npos and the whole
        // text is kept.
        output = output.substr(0, output.find('\x01'));
        std::vector<std::string> words = ShellWords(command);
        ASSERT_EQ(words.front(), "periphery");
        // RunCli puts the program name in front itself, so it must not be passed twice.
        words.erase(words.begin());
        CliResult again = RunCli(words);
        EXPECT_EQ(again.status, 0) << command << "\n" << again.err;
        // The comparison is exact and each command runs by itself, so a step may not depend on an
        // earlier step's bench or print anything that varies between runs, such as a time of day.
        EXPECT_EQ(again.out, output) << command;
    }
}

}  // namespace
