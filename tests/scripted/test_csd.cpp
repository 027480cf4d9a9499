// The CSD connection: the shared link behind the receiver and on a controller port, the dialling
// script (PIN, bearer from the number's extension, signal quality, dial), raw data over the call to
// a far end that echoes, stopping with and without the chain, operations without a connection (also
// after the host deleted the registry), the reset with its power cycle, and the constructor's power.
#include "ScriptedFixture.h"
#include "Transcripts.h"
#include "periphery/script/SetupCSDCrlConnect.h"

using namespace scriptedtest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

class Csd : public ScriptedTest {
protected:
    std::unique_ptr<CSetupCSDCrlConnect> Make(bool daisy, const std::string& script, const std::string& number,
                                              const std::string& pin = "") {
        auto csd = std::make_unique<CSetupCSDCrlConnect>(lang, Com(daisy ? 1 : 2), Com(SlaveCode(), 38400), daisy, 0,
                                                         INVALID_HANDLE_VALUE, status.Handle());
        csd->SetConnectParam(CStringW(script.c_str()), CStringW(number.c_str()), CStringW(pin.c_str()));
        return csd;
    }
    /// Sends text over the call and collects what comes back.
    std::string Echo(CSetupCSDCrlConnect& csd, std::string text) {
        if (!csd.SendCmdToPort(text.data(), static_cast<int>(text.size()))) return "<send failed>";
        std::string all;
        for (int i = 0; i < 3; ++i) {
            unsigned char buffer[256];
            int count = 0;
            if (!csd.ReceiveCmdfromPort(buffer, sizeof buffer, count) || count <= 0) break;
            all.append(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(count));
        }
        return all;
    }
};

TEST_P(Csd, ACallThroughTheChainIsDialledCarriesDataAndStopsWithTheChainClosed) {
    modem->SetRemoteEcho(true);
    modem->SetPin("2468");
    auto csd = Make(true, Shipped("csd_dial.spt"), "5551234%P=A", "2468");
    ASSERT_TRUE(csd->StartCSDCommunication()) << ::testing::PrintToString(Failures());
    ASSERT_TRUE(csd->SendCSDCommand()) << ::testing::PrintToString(Failures());
    int csq = -1;
    EXPECT_TRUE(csd->GetCSQ(csq));
    EXPECT_EQ(csq, 20);
    EXPECT_THAT(modem->DialledNumbers(), ElementsAre("5551234"));
    EXPECT_EQ(modem->Bearer(), "7,0,1");  // "%P=A": the analogue bearer first
    ASSERT_TRUE(modem->InCall());
    EXPECT_EQ(Echo(*csd, "survey data\r\n"), "survey data\r\n");
    // The link's own chain: the master port keeps its rate.
    // The link's own chain: it first ends a pass-through an earlier run may have left, and the
    // master port keeps its rate.
    const Lines open = QuitLines(vesk) + Reached(vesk) + OpenLines(vesk, Slave(), "38400", true);
    EXPECT_EQ(MasterLines(), open);
    EXPECT_TRUE(csd->StopCSDCommunication());
    EXPECT_EQ(MasterLines(), open + CloseLines(vesk, Slave(), "9600", true));
    ExpectReceiverRestored();
    EXPECT_FALSE(bench.ControllerLine(1)->ControllerOpen());
    EXPECT_FALSE(csd->SendCmdToPort(const_cast<char*>("x"), 1));
    EXPECT_THAT(StatusTexts(), ::testing::IsSupersetOf({"Opening Daisy Chain", "Daisy Chain Opened", "Sending Radio Command",
                                                        "Processing P=A", "Dialing Number 5551234", "Daisy Chain Closed"}));
    for (const auto& line : log.Lines()) EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("2468")));
}

TEST_P(Csd, WithoutTheChainAStoppedLinkStaysOpenAndTheNextStartReusesIt) {
    direct->SetRemoteEcho(true);
    auto csd = Make(false, Shipped("csd_dial.spt"), "5550000");
    ASSERT_TRUE(csd->StartCSDCommunication());
    ASSERT_TRUE(csd->SendCSDCommand()) << ::testing::PrintToString(Failures());
    const auto line = bench.ControllerLine(2);
    EXPECT_TRUE(csd->StopCSDCommunication());
    EXPECT_TRUE(line->ControllerOpen());
    auto next = Make(false, "", "");
    ASSERT_TRUE(next->StartCSDCommunication());
    EXPECT_EQ(bench.ControllerLine(2), line);  // the same open, not a second one
    EXPECT_TRUE(next->SendCSDCommand());       // no script: nothing to do
    EXPECT_EQ(Echo(*next, "again\r\n"), "again\r\n");
    EXPECT_EQ(bench.ControllerLine(1), nullptr);  // the receiver was never involved
}

TEST_P(Csd, WithoutAConnectionEveryOperationFailsWithALogLineAndNoTraffic) {
    auto csd = Make(true, Shipped("csd_dial.spt"), "5551234");
    unsigned char buffer[16];
    int count = 7;
    char data[] = "AT\r";
    EXPECT_FALSE(csd->SendCmdToPort(data, 3));
    EXPECT_FALSE(csd->ReceiveCmdfromPort(buffer, sizeof buffer, count));
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(csd->SendCSDCommand());
    EXPECT_EQ(csd->SyncronousReset(), 0);
    EXPECT_TRUE(log.Contains("CSetupCSDCrlConnect::SendCmdToPort: no connection"));
    EXPECT_TRUE(log.Contains("CSetupCSDCrlConnect::ReceiveCmdfromPort: no connection"));
    EXPECT_TRUE(log.Contains("CSetupCSDCrlConnect::SendCSDCommand: no connection"));
    EXPECT_TRUE(log.Contains("CSetupCSDCrlConnect::ResetDevice: no connection"));
    EXPECT_EQ(bench.ControllerLine(1), nullptr);

    // A connection whose link the host deleted is no connection either.
    ASSERT_TRUE(csd->StartCSDCommunication());
    CSetupDevice::DeletePeripheryObjs(lang);
    rx->ClearTranscript();
    EXPECT_FALSE(csd->IsStarted());
    EXPECT_FALSE(csd->SendCmdToPort(data, 3));
    EXPECT_FALSE(csd->SendCSDCommand());
    EXPECT_TRUE(log.Contains("CSetupCSDCrlConnect::SendCSDCommand: the CSD link is no longer registered"));
    EXPECT_TRUE(csd->StopCSDCommunication());
    EXPECT_THAT(MasterLines(), IsEmpty());
}

TEST_P(Csd, WithoutAScriptNothingIsDialledAndNoSignalQualityIsKnown) {
    auto csd = Make(false, "", "5551234");
    ASSERT_TRUE(csd->StartCSDCommunication());
    EXPECT_TRUE(csd->SendCSDCommand());
    int csq = 3;
    EXPECT_FALSE(csd->GetCSQ(csq));
    EXPECT_EQ(csq, 3);
    EXPECT_THAT(direct->ReceivedLines(), IsEmpty());
}

TEST_P(Csd, AResetPowerCyclesTheControllersModemWaitsTenSecondsAndTheScriptGoesOn) {
    power.Reset(0, true);
    // Back from the power cycle the modem echoes: the script turns that off first.
    auto csd = Make(false, Script({"string r = \"\"", "add_cr(true)", "reset(false)", "set_timeout(2255)",
                                   "write(\"ATE0\")", "NoDlimRead(r)", "clear_buf", "write(\"AT+CSQ\")",
                                   "read(RegPhone)"}),
                    "");
    EXPECT_EQ(power.Calls(), "GetHCPowerState");  // on already: left alone
    ASSERT_TRUE(csd->StartCSDCommunication());
    const auto t0 = Now();
    ASSERT_TRUE(csd->SendCSDCommand()) << ::testing::PrintToString(Failures());
    EXPECT_GE(ElapsedMs(t0), 10500.0);
    EXPECT_EQ(power.Calls(), "GetHCPowerState;SetHCPowerState(0);SetHCPowerState(1)");
    EXPECT_EQ(direct->PowerCycles(), 1);
    int csq = -1;
    EXPECT_TRUE(csd->GetCSQ(csq));  // read through the re-opened port
    EXPECT_EQ(csq, 20);
}

TEST_P(Csd, TheConstructorSwitchesTheModemOnOnlyWhenItIsOff) {
    power.Reset(0, false);
    Make(false, "", "");
    EXPECT_EQ(power.Calls(), "GetHCPowerState;GetGsmModemSel;SetHCPowerState(1)");
    power.Reset(0, true);
    Make(false, "", "");
    EXPECT_EQ(power.Calls(), "GetHCPowerState");
}

TEST_P(Csd, ACopyHoldsNoConnection) {
    auto csd = Make(false, "", "");
    ASSERT_TRUE(csd->StartCSDCommunication());
    CSetupCSDCrlConnect copy(*csd);
    EXPECT_FALSE(copy.IsStarted());
    char data[] = "x";
    EXPECT_FALSE(copy.SendCmdToPort(data, 1));
    EXPECT_TRUE(csd->SendCmdToPort(data, 1));
    csd.reset();
    EXPECT_TRUE(copy.StartCSDCommunication());  // the registry's link, open still
}

INSTANTIATE_TEST_SUITE_P(Worlds, Csd, AllWorlds(), WorldName);

}  // namespace
