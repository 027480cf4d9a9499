// Each radio job of the command-line host against peers outside the library, through a real pty on
// the real clock: a receiver with the radio on one of its ports, or the radio itself on the pty. The
// radio receives exactly the bytes of its protocol, in order; the chain is opened and closed around
// them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/Registry.h"
#include "sim/Bench.h"
#include "sim/PtyBridge.h"
#include "sim/RpcRadio.h"
#include "sim/SatelRadio.h"
#include "sim/SpreadSpectrumModem.h"
#include "sim/TotalStationRadio.h"
#include "tests/cli/CliRunner.h"

using ::testing::Contains;
using ::testing::HasSubstr;

namespace {

// Runs the command line against simulated devices joined to a pty. A test builds a sim::Bench,
// adds the radio and, for a chain, a receiver wired to it with ConnectPeers, then puts a PtyBridge
// on the port facing the host and hands its slave path to RunCli. The exit status is asserted
// first, then the printed text or the bytes the simulated radio recorded. The registry is reset
// once before the first test, not between tests.
class InMemoryRegistry : public ::testing::Environment {
public:
    void SetUp() override { qiv_platform::Registry::Instance().Reset(); }
};
// The variable exists so that registration happens during static initialization, before the tests
// run. GoogleTest takes ownership of the environment and deletes it, so nothing here may.
const auto* const kRegistry = ::testing::AddGlobalTestEnvironment(new InMemoryRegistry);

qiv_platform::LineConfig At(std::uint32_t rate) {
    qiv_platform::LineConfig c;
    c.baudRate = rate;
    return c;
}

/// The radio's bytes once at least n have arrived (the last frame of a job may still be on its way
/// through the pty when the job returns), or what came within two seconds.
std::string ReceivedAtLeast(const sim::RadioPeer& radio, std::size_t n) {
    // At most 200 rounds of 10 ms. Surplus bytes are not trimmed, so a radio that received too
    // much still fails an exact comparison, and after a timeout the short text shows what is
    // lacking.
    for (int i = 0; i < 200 && radio.ReceivedText().size() < n; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return radio.ReceivedText();
}

/// What the device received up to and with the chain's escape.
std::string UpTo(const std::string& received, const std::string& escape) {
    const std::size_t at = received.find(escape);
    // Bytes after the first escape are dropped: "AB%%#OFF#xy" becomes "AB%%#OFF#". The marker
    // keeps a text without the escape from passing as a complete job.
    return at == std::string::npos ? received + "<no escape>" : received.substr(0, at + escape.size());
}

TEST(RadioOnPty, SatelSetThroughAVeskChain) {
    sim::Bench bench;
    auto& rx = bench.AddVeskReceiver();
    sim::SatelRadio::Options o;
    // The radio's line rate has to agree with the --rate given to the command, as the receiver's
    // port b is set from the job's side.
    o.config = At(9600);
    auto& radio = bench.AddDevice<sim::SatelRadio>(o);
    bench.ConnectPeers(rx.Port("b"), radio.Port());
    sim::PtyBridge pty(bench, rx.Port("a"));
    CliResult r = RunCli({"--device", pty.SlavePath(), "satel", "set", "--channel", "5", "--fcs", "on", "--slave", "b",
                          "--rate", "9600"});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    // Channel 5 is sent as two digits, "05". The chain's escape comes last because it travels
    // through the still open chain and so reaches the radio too.
    EXPECT_EQ(UpTo(radio.ReceivedText(), "%%#OFF#"), "SLC05SLS0SSL%V?\rSL%P=1\r7\r1\r2\r\x1B\r\x1B\r\x1B\r%%#OFF#");
    EXPECT_TRUE(radio.ErrorCorrection() && radio.ErrorCheck());
    const auto lines = rx.ReceivedLines("a");
    EXPECT_THAT(lines, Contains("%%set,/par/pwr/switch,{y}"));
    EXPECT_THAT(lines, Contains("%3%set,/par/dev/ser/b/imode,echo"));
    // The port was switched to echo during the job, so reading cmd here shows that closing the
    // chain put it back. A parameter that does not exist reads "?" and fails.
    EXPECT_EQ(rx.Parameter("/par/dev/ser/b/imode").value_or("?"), "cmd");
    EXPECT_EQ(r.err, "Message: Radio Setup Successfully!\n");
}

TEST(RadioOnPty, SatelChannelsThroughANovatelChain) {
    sim::Bench bench;
    auto& rx = bench.AddNovatelReceiver();
    sim::SatelRadio::Options o;
    o.config = At(19200);
    o.channelList = {469.5, 433.05};
    auto& radio = bench.AddDevice<sim::SatelRadio>(o);
    bench.ConnectPeers(rx.Port("COM3"), radio.Port());
    sim::PtyBridge pty(bench, rx.Port("COM1"));
    CliResult r = RunCli({"--device", pty.SlavePath(), "--language", "novatel", "satel", "channels", "--slave", "COM3",
                          "--rate", "19200"});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_THAT(r.out, HasSubstr("0=0 - 469.50000\n1=1 - 433.05000\n"));
    // The answer to the count query sets how many frequency queries follow: two channels give
    // indexes 0 and 1.
    EXPECT_EQ(UpTo(radio.ReceivedText(), "@STOP@"), "SL+++SL!C?\rSL!F?0\rSL!F?1\r@STOP@");
    EXPECT_EQ(rx.Settings("COM3").rxType, "NOVATEL");
}

TEST(RadioOnPty, RpcSetOnTheControllerPort) {
    sim::Bench bench;
    auto& radio = bench.AddDevice<sim::RpcRadio>();
    sim::PtyBridge pty(bench, radio.Port());
    CliResult r =
        RunCli({"--device", pty.SlavePath(), "rpc", "set", "--channel", "0", "--sensitivity", "3", "--direct"});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    // The explicit length of 21 keeps the zero bytes; built from the bare literal, the string
    // would end before the channel value. The last byte of a frame is the complement of the sum
    // after its leading 01: 0x29 + 0x03 = 0x2C gives 0xD3.
    const std::string frames("+++\x01\x04\xFB\x01\x03\x00\xFC\x01\x29\x03\xD3\x01\x1E\xE1\x01\x1D\x00\xE2", 21);
    EXPECT_EQ(ReceivedAtLeast(radio, frames.size()), frames);
    EXPECT_EQ(radio.StoredParameter(0x03), 0);
    EXPECT_EQ(radio.StoredParameter(0x29), 3);
}

TEST(RadioOnPty, RpcParamsThroughAVeskChain) {
    sim::Bench bench;
    auto& rx = bench.AddVeskReceiver();
    sim::RpcRadio::Options o;
    o.config = At(19200);
    auto& radio = bench.AddDevice<sim::RpcRadio>(o);
    bench.ConnectPeers(rx.Port("d"), radio.Port());
    sim::PtyBridge pty(bench, rx.Port("a"));
    CliResult r = RunCli({"--device", pty.SlavePath(), "rpc", "params", "--get", "0x11", "--set", "0x10", "0",
                          "--store", "--slave", "d", "--rate", "19200"});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_THAT(r.out, HasSubstr("get 0x11: 13\nset 0x10 0: 0\nstored\n"));
    // Sixteen bytes counted out because of the zero value in the write to 0x10. Unlike the set
    // job, this one sends no 01 1D 00 E2 after the store.
    EXPECT_EQ(UpTo(radio.ReceivedText(), "%%#OFF#"),
              std::string("+++\x01\x04\xFB\x01\x11\xEE\x01\x10\x00\xEF\x01\x1E\xE1", 16) + "%%#OFF#");
    EXPECT_EQ(radio.StoredParameter(0x10), 0);
}

TEST(RadioOnPty, SpreadThroughANovatelChain) {
    sim::Bench bench;
    auto& rx = bench.AddNovatelReceiver();
    sim::SpreadSpectrumModem::Options o;
    o.config = At(38400);
    auto& modem = bench.AddDevice<sim::SpreadSpectrumModem>(o);
    bench.ConnectPeers(rx.Port("AUX"), modem.Port());
    sim::PtyBridge pty(bench, rx.Port("COM1"));
    CliResult r = RunCli({"--device", pty.SlavePath(), "--language", "novatel", "spread", "--set", "ATS103=", "2",
                          "--get", "ATS103?", "--info", "--slave", "AUX", "--rate", "38400"});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(r.out,
              "ATS103= 2: ok\nATS103?: 2\ninfo: SS24 INTERNAL SPREAD SPECTRUM MODEM V2.10\nback in operation mode\n");
    // The zeros belong to the protocol: four follow the set command and one follows ATS103?, ATI
    // and ATO, 42 bytes in all. A digit placed right after \0 in this literal would be taken into
    // the octal escape.
    EXPECT_EQ(UpTo(modem.ReceivedText(), "@STOP@"),
              std::string("++++++ATS103=2\r\n\0\0\0\0ATS103?\r\n\0ATI\r\n\0ATO\r\n\0", 42) + "@STOP@");
}

TEST(RadioOnPty, TotalStationOnTheControllerPort) {
    sim::Bench bench;
    auto& radio = bench.AddDevice<sim::TotalStationRadio>();
    sim::PtyBridge pty(bench, radio.Port());
    CliResult r = RunCli({"--device", pty.SlavePath(), "total-station", "--channel", "15"});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    // The channel is written in hexadecimal, so 15 becomes 0F.
    const std::string lines = "@REG02:0FH\r\n@REG06:05H\r\n@RST\r\n";
    EXPECT_EQ(ReceivedAtLeast(radio, lines.size()), lines);
    // A second run on the same pty and radio: it depends on the first having released the port,
    // and reads back the channel the first one set.
    CliResult get = RunCli({"--device", pty.SlavePath(), "total-station", "--get"});
    ASSERT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(get.out, "channel 15\n");
}

}  // namespace
