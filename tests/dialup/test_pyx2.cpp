// The dial-up through the receiver on PYX2 controllers: the daisy chain to the modem's receiver port
// (the exact command lines, the break as the controller port closes, the dialler at 115200 through
// the chain, which stays open), every failure of the chain closing the controller port, the Novatel
// receiver that has no such port, a link at another rate, and a slow, fragmenting receiver.
#include "platform/Serial.h"
#include "sim/BenchLine.h"
#include "tests/dialup/DialupFixture.h"

namespace dialuptest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using EModel = qiv_settings::EControllerModel;

constexpr char kReceiverModem[] = "Bench modem through the receiver on COM1:";

// The chain toward receiver port "d" at 115200, the master port keeping its rate, as the receiver
// takes it on the controller's port "a": the pass-through ended in case one was open, the receiver
// test, the master port, the rates and input mode saved, the breaking sequence, port "d" stopped and
// joined to the controller's port.
const char* const kChainLines[] = {
    "%%#OFF#",
    "#EOFF#",
    "%%set,/par/cur/term/echo,/dev/null",
    "%%set,cur/term/imode,cmd",
    "dm",
    "%TEST%",
    "%%print,/cur/term",
    "%%print,/par/dev/ser/a/rate",
    "%%print,/par/dev/ser/d/rate",
    "%%print,/par/dev/ser/d/imode",
    "%%set,/par/dev/ser/d/rate,115200",
    "%%set,cur/term/eoff,\"#OFF#\"",
    "%%set,cur/term/echo,/dev/null",
    "%%set,cur/term/imode,cmd",
    "%%dm,/dev/ser/d",
    "%setrtscts%set,/par/dev/ser/d/rtscts,off",
    "%%set,/par/dev/ser/d/rate,115200",
    "%1%set,/par/dev/ser/d/ewrap,off",
    "%2%set,/par/dev/ser/d/echo,/dev/null",
    "%3%set,/par/dev/ser/d/imode,echo",
    "%4%set,/par/dev/ser/d/echo,/cur/term",
    "%5%set,/par/cur/term/imode,echo",
    "%6%set,/par/cur/term/echo,/dev/ser/d",
};

class Pyx2 : public DialupBench {
protected:
    sim::VeskReceiver& rx = bench.AddVeskReceiver();
    sim::AtModem& modemD = bench.AddDevice<sim::AtModem>(ModemAt("modem-d", 115200));
    std::vector<std::string> events;

    Pyx2() {
        bench.ConnectController(1, rx.Port("a"));
        bench.ConnectPeers(rx.Port("d"), modemD.Port());
        plat::SetSetting(plat::kRasDevicesSetting, std::string("modem:") + kReceiverModem);
        qiv_settings::SetControllerModel(EModel::PYX2Pro);
        radio.Port = qiv_df::PortD;
        radio.BaudRate = 115200;
        bench.SetTrace([this](const std::string& line) {
            // "[  seconds] COM1 ..." without the time: what happened on the controller's port.
            const std::size_t at = line.find("] COM1 ");
            if (at != std::string::npos) events.push_back(line.substr(at + 2));
        });
    }
    ~Pyx2() override { bench.SetTrace(nullptr); }
    std::vector<std::string> ChainLines() { return rx.ReceivedLines("a"); }
    bool Com1Open() {
        auto line = bench.ControllerLine(1);
        return line && line->ControllerOpen();
    }
};

TEST_F(Pyx2, ThroughTheChainToPortDTheDiallerReachesTheModemAndTheChainStaysOpen) {
    auto setup = Setup();
    ASSERT_EQ(setup->DialProc(), 1);
    const auto lines = ChainLines();
    ASSERT_GE(lines.size(), std::size(kChainLines));
    EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + std::size(kChainLines)),
                ElementsAreArray(kChainLines));
    // The dialler's bytes pass through the receiver to the modem on "d".
    EXPECT_THAT(modemD.ReceivedLines(), ElementsAre("AT", "ATD*99#"));
    EXPECT_TRUE(modemD.InCall());
    EXPECT_TRUE(modem.ReceivedLines().empty()) << "not the modem on COM3";
    // The controller port: opened for the chain, closed with a break, opened again by the dialler.
    EXPECT_THAT(events, ElementsAre("COM1 open to vesk/a at 115200,8,N,1", "COM1 config 115200,8,N,1", "COM1 break on",
                                    "COM1 break off", "COM1 closed", "COM1 open to vesk/a at 115200,8,N,1",
                                    "COM1 config 115200,8,N,1"));
    EXPECT_THAT(window.Texts(), ElementsAre("Opening Daisy Chain"));
    EXPECT_EQ(setup->GetModemName().ToUtf8(), kReceiverModem);
    ASSERT_NE(setup->GetDaisyMode(), nullptr);
    EXPECT_TRUE(setup->GetDaisyMode()->IsDaisyChainOpen());

    ASSERT_EQ(setup->Hangup(false), 1);
    EXPECT_FALSE(modemD.InCall());
    EXPECT_EQ(rx.Parameter("/par/dev/ser/a/imode"), "echo") << "the chain stays open after the call";
    EXPECT_EQ(rx.Parameter("/par/dev/ser/d/imode"), "echo");
}

struct ChainFailure {
    const char* what;
    int stopAfterCommands;  // the receiver hears nothing after this many lines
    bool silent;
    const char* log;
    bool warning;
};
void PrintTo(const ChainFailure& c, std::ostream* os) { *os << c.what; }

class Pyx2Failure : public Pyx2, public ::testing::WithParamInterface<ChainFailure> {};

TEST_P(Pyx2Failure, EveryFailureClosesTheControllerPortAndDialsNothing) {
    auto knobs = rx.GetKnobs();
    knobs.silent = GetParam().silent;
    knobs.stopAfterCommands = GetParam().stopAfterCommands;
    rx.SetKnobs(knobs);
    auto setup = Setup();
    EXPECT_EQ(setup->DialProc(), 0);
    EXPECT_TRUE(log.Contains(GetParam().log));
    EXPECT_EQ(Warnings().empty(), !GetParam().warning);
    if (GetParam().warning) {
        EXPECT_EQ(Warnings().back(), 19627);
    }
    EXPECT_FALSE(Com1Open()) << "the port is never left held";
    EXPECT_EQ(events.back(), "COM1 closed");
    EXPECT_TRUE(modemD.ReceivedLines().empty());
    EXPECT_FALSE(CDialupConnection::Instance().HasCall());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, Pyx2Failure,
    ::testing::Values(
        ChainFailure{"a silent receiver", -1, true, "CSetupDialup::PYX2PreProcess: TestReceiver failed", true},
        ChainFailure{"no master port", 6, false, "CSetupDialup::PYX2PreProcess: GetMasterPort failed", true},
        ChainFailure{"the chain does not open", 12, false, "CSetupDialup::PYX2PreProcess: OpenDaisyMode failed", true}));

TEST_F(Pyx2, ANovatelReceiverHasNoSuchPortAndHearsNothing) {
    sim::NovatelReceiver& novatel = bench.AddNovatelReceiver();
    bench.ConnectController(1, novatel.Port("COM1"));
    auto setup = Setup(eLanguageNovatel);
    EXPECT_EQ(setup->DialProc(), 0);
    EXPECT_TRUE(log.Contains("CSetupDialup::PYX2PreProcess: the receiver has no port for code 4"));
    EXPECT_TRUE(novatel.ReceivedLines("COM1").empty());
    EXPECT_TRUE(events.empty()) << "the controller port is not even opened";
}

TEST_F(Pyx2, ALinkNotAt115200EndsInFailedToConnectNotAHang) {
    // The receiver's controller port and the link at 38400: the chain keeps that rate, the dialler
    // speaks 115200 and the modem never hears a command.
    sim::VeskReceiver::Options o;
    o.rate = 38400;
    sim::VeskReceiver& slow = bench.AddVeskReceiver(o);
    sim::AtModem& modemB = bench.AddDevice<sim::AtModem>(ModemAt("modem-slow-d", 115200));
    bench.ConnectController(1, slow.Port("a"));
    bench.ConnectPeers(slow.Port("d"), modemB.Port());
    auto setup = Setup();
    CommSettings comm;
    comm.ComPort = 1;
    comm.BaudRate = 38400;
    setup->SetComm(comm);
    const std::uint64_t t0 = Now();
    EXPECT_EQ(setup->DialProc(), 0);
    EXPECT_THAT(window.Texts(), ElementsAre("Opening Daisy Chain", "Failed to Connect"));
    EXPECT_TRUE(modemB.ReceivedLines().empty());
    EXPECT_LT(ElapsedMs(t0), 40000.0) << "the chain, then five probes of 2 s";
    EXPECT_FALSE(Com1Open());
}

TEST_F(Pyx2, OnlyAModemOnPortAOrDOfAPyx2ControllerOpensAChain) {
    struct Case {
        EModel model;
        int port;
    };
    for (const Case c : {Case{EModel::Generic, 4}, Case{EModel::KVD1, 1}, Case{EModel::PYX2Old, 3}, Case{EModel::PYX2Pro, 2}}) {
        qiv_settings::SetControllerModel(c.model);
        radio.Port = c.port;
        auto setup = Setup();
        EXPECT_EQ(setup->PYX2PreProcess(), 1) << "port " << c.port;
    }
    EXPECT_TRUE(ChainLines().empty());
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(window.Texts().empty());
}

TEST_F(Pyx2, PortAOnAPyx2OldControllerThroughASlowFragmentingReceiver) {
    // The modem on "a", the controller on "b"; every reply 250 ms late and in pieces of 4 bytes.
    sim::VeskReceiver& other = bench.AddVeskReceiver();
    sim::AtModem& modemA = bench.AddDevice<sim::AtModem>(ModemAt("modem-a", 38400));
    bench.ConnectController(1, other.Port("b"));
    bench.ConnectPeers(other.Port("a"), modemA.Port());
    auto knobs = other.GetKnobs();
    knobs.replyDelayUs = 250000;
    knobs.fragmentBytes = 4;
    knobs.fragmentGapMs = 30;
    other.SetKnobs(knobs);
    qiv_settings::SetControllerModel(EModel::PYX2Old);
    radio.Port = qiv_df::PortA;
    radio.BaudRate = 38400;
    auto setup = Setup();
    ASSERT_EQ(setup->DialProc(), 1);
    const auto lines = other.ReceivedLines("b");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "%6%set,/par/cur/term/echo,/dev/ser/a"), lines.end());
    EXPECT_THAT(modemA.ReceivedLines(), ElementsAre("AT", "ATD*99#"));
    setup->Hangup(false);
    EXPECT_FALSE(modemA.InCall());
}

}  // namespace
}  // namespace dialuptest
