// The networking jobs of the host on a real tty: the library opens a pty by path with the real clock,
// and a simulated receiver (with a unit on its port c where the job needs one) serves the other side
// in real time. Checks that the receiver took exactly the job's commands, in order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Registry.h"
#include "sim/Bench.h"
#include "sim/PtyBridge.h"
#include "sim/RadioGsmUnit.h"
#include "tests/cli/CliRunner.h"

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace {

// Clears the registry, which the whole process shares, once before the tests, so the jobs start
// without stored settings.
class InMemoryRegistry : public ::testing::Environment {
public:
    void SetUp() override { qiv_platform::Registry::Instance().Reset(); }
};
// Runs during static initialisation, early enough for GoogleTest to know the environment before it
// starts the tests; GoogleTest also deletes it.
const auto* const kRegistry = ::testing::AddGlobalTestEnvironment(new InMemoryRegistry);

// What a job sends on opening a Vesk receiver, before its own commands. Not each job sends it:
// power-slots leaves it out and internal-modem sends just the first two lines.
const std::vector<std::string> kOpening = {"dm", "%TEST%", "%%print,/cur/term"};

// Joins two lists of lines. The first is taken by value, so the shared constant passed in stays
// unchanged.
std::vector<std::string> Then(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Fixture with a receiver that outlives the single job: what one run sets, and the lines it sent,
// are still there for the next run of the same test.
class VeskPty : public ::testing::Test {
protected:
    sim::Bench bench;  // its clock follows real time through the bridge; the library uses the real clock
    sim::VeskReceiver& rx = bench.AddVeskReceiver({"vesk", 115200, {{"c", 38400}}, 3});
    CliResult Run(std::vector<std::string> words) {
        // The pty exists for one run only. It has to be made first, because its path becomes the
        // device option, and it must stay alive until the job has returned, or nobody would serve
        // the other side.
        sim::PtyBridge pty(bench, rx.Port("a"));
        words.insert(words.begin(), {"--device", pty.SlavePath()});
        return RunCli(words);
    }
};

// Without UID identifiers the lines end at the input mode and the start; the "%9_" commands do not
// occur. Data port 3 shows as /dev/ser/d, format 3 as rtcm3, and the NMEA option as the value 10.
TEST_F(VeskPty, NtripClientSendsExactlyItsCommandsInOrder) {
    ::setenv("PERIPHERY_TEST_PTY_PW", "pw-on-tty", 1);
    // The password is given by the name of a variable, but the receiver must get the value itself:
    // the masking applies to logs and traces, never to the line.
    CliResult r = Run({"ntrip-client", "on", "--caster", "192.0.2.10", "--port", "2101", "--mount", "MOUNT", "--user",
                       "user", "--password", "env:PERIPHERY_TEST_PTY_PW", "--data-port", "3", "--format", "3", "--nmea"});
    ::unsetenv("PERIPHERY_TEST_PTY_PW");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Modem Set Successfully\n");
    EXPECT_THAT(rx.ReceivedLines("a"),
                ElementsAreArray(Then(kOpening, {"%%set,/par/ntrip/mode,off", "%%set,/par/dev/ser/d/imode,cmd",
                                                 "%%set,/par/ntrip/debug,off",
                                                 "%1%set,/par/ntrip/caster/addr,\"192.0.2.10\"",
                                                 "%2%set,/par/ntrip/caster/port,2101",
                                                 "%3%set,/par/ntrip/caster/user,\"user\"",
                                                 "%4%set,/par/ntrip/caster/passwd,\"pw-on-tty\"",
                                                 "%5%set,/par/ntrip/data/port,/dev/ser/d",
                                                 "%6%set,/par/ntrip/caster/mountpt,\"MOUNT\"",
                                                 "%7%set,/par/ntrip/caster/nmea,10", "%8%set,/par/dev/ser/d/imode,rtcm3",
                                                 "%%set,/par/ntrip/mode,on"})));
}

TEST_F(VeskPty, GsmDialsAndTheStateIsRead) {
    CliResult r = Run({"gsm", "--number", "5551234", "--pin", "1234"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Dialing Number 5551234\nModem Set Successfully\n");
    // The match is exact in number and order, so an additional poll or a repeated command fails
    // the test just as a missing one does.
    EXPECT_THAT(rx.ReceivedLines("a"),
                ElementsAreArray(Then(kOpening, {"%%set,/par/pwr/switch,{y}", "%%set,/par/pwr/slots,on",
                                                 "%%set,/par/modem/c/mode,off", "%%print,/par/modem/c/state",
                                                 "%%set,/par/dev/ser/c/rate,38400", "%%set,/par/modem/c/mode,off",
                                                 "%%set,/par/modem/c/pin,\"1234\"", "%%set,/par/modem/c/dial,5551234",
                                                 "%%set,/par/modem/c/mode,master"})));
    // A second run on a new pty but with the same receiver, so the mode set by the dialling is
    // still in force when this job starts.
    r = Run({"gsm-state"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "state=off\n") << "no poll moved the modem along its walk: it goes off at once";
}

// Four jobs in a row on one receiver. The transcript collects lines across runs, so it is cleared
// between them; otherwise each comparison would also see the lines of the jobs before.
TEST_F(VeskPty, TcpipNetworkPowerSlotsAndInternalModem) {
    CliResult r = Run({"tcpip", "base"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(rx.ReceivedLines("a"),
                ElementsAreArray(Then(kOpening, {"%%set,/par/mobile/mode,off", "%1%set,/par/dev/ser/c/echo,/dev/null",
                                                 "%2%set,/par/mobile/service,base",
                                                 "%3%set,/par/mobile/data/port,/dev/tcp/a",
                                                 "%%set,/par/mobile/mode,on"})));
    rx.ClearTranscript();
    r = Run({"network", "internal-gprs", "--modem-kind", "2", "--dial", "*99#"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Parameters the host did not give are sent as empty values, not skipped: the PIN without
    // quotes, the user, password and access point as a pair of quotes. This replaces whatever the
    // receiver held from an earlier set-up. The mode comes last, when the rest is in place.
    EXPECT_THAT(rx.ReceivedLines("a"),
                ElementsAreArray(Then(kOpening, {"%%set,/par/modem/c/model,qiv", "%%set,/par/ppp/modem,qiv",
                                                 "%%set,/par/ppp/xt,on", "%%set,/par/ppp/debug,off",
                                                 "%%set,/par/ppp/speed,38400", "%%set,/par/modem/c/pin,",
                                                 "%%set,/par/ppp/gprs/dial,\"*99#\"", "%%set,/par/ppp/gprs/user,\"\"",
                                                 "%%set,/par/ppp/gprs/passwd,\"\"", "%%set,/par/ppp/gprs/pdp/apn,\"\"",
                                                 "%%set,/par/modem/c/mode,gprs"})));
    rx.ClearTranscript();
    r = Run({"power-slots"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The slots are cycled by {n} followed by {y}. The order matters, as the reverse would leave
    // them switched off.
    EXPECT_THAT(rx.ReceivedLines("a"), ElementsAreArray({"%%set,/par/pwr/switch,{n}", "%%set,/par/pwr/switch,{y}"}));
    rx.ClearTranscript();
    r = Run({"internal-modem", "--type", "off", "--power", "low", "--antenna", "ext"});
    ASSERT_EQ(r.status, 0) << r.err;
    // This job does not ask for the current terminal, so its opening is written out here instead
    // of using kOpening.
    EXPECT_THAT(rx.ReceivedLines("a"),
                ElementsAreArray({"dm", "%TEST%", "%%set,/par/pwr/switch,{y}", "%%set,/par/pwr/slots,on",
                                  "%%set,/par/dev/modem/a/type,off", "%%set,/par/dev/modem/a/pwr,low",
                                  "%%set,/par/dev/modem/a/ant,ext"}));
}

TEST_F(VeskPty, SwitchGsmAsksAPlainGsmModemItsSignal) {
    auto& modem = bench.AddDevice<sim::AtModem>(sim::PlainGsmModemOptions());
    // Wires the modem to port c of the receiver, while the job itself talks to port a. What the
    // modem receives has therefore passed through the receiver.
    bench.ConnectPeers(rx.Port("c"), modem.Port());
    CliResult r = Run({"switch-gsm"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "csq=20\n");
    // The modem sees the two AT commands and nothing else: none of the receiver's own commands may
    // leak through to it.
    EXPECT_THAT(modem.ReceivedLines(), ElementsAreArray({"ATI", "AT+CSQ"}));
}

TEST(NovatelPty, NtripClientIsRefusedAndSaysSo) {
    sim::Bench bench;
    auto& rx = bench.AddNovatelReceiver({"novatel", 115200, {}});
    sim::PtyBridge pty(bench, rx.Port("COM1"));
    CliResult r = RunCli({"--device", pty.SlavePath(), "--language", "novatel", "ntrip-client", "on", "--caster",
                          "192.0.2.10", "--port", "2101", "--mount", "MOUNT", "--data-port", "3", "--format", "3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("Warning: GSM modem is not responding"));
    // Only the last line is compared. The list is checked for being empty first, since taking the
    // last element of an empty list is undefined. That the start is the last line shows the job
    // went on to its end although the receiver refuses these commands.
    const auto lines = rx.ReceivedLines("COM1");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "%%set,/par/ntrip/mode,on");
}

}  // namespace
