// The close-all setup with the shipped "CloseAll.spt": a modem in a call behind the receiver is
// brought back to command mode and hung up (the receiver's firmware told to stop first, the device
// port keeping its new rate), the defaults without a radio record, the device on the controller's
// own port, a missing script, a receiver that does not answer, and a device that is no modem.
#include "ScriptedFixture.h"
#include "Transcripts.h"
#include "periphery/script/SetupCSDCrlConnect.h"
#include "periphery/script/SetupCloseAll.h"
#include "sim/ChannelRadio.h"

using namespace scriptedtest;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

class CloseAll : public ScriptedTest {
protected:
    /// The receiver test and the master port query (the close-all switches no power).
    Lines Reach() const {
        Lines all = Reached(vesk);
        all.resize(vesk ? 3 : 5);
        return all;
    }
    /// What the receiver's firmware is told before the hang-up (nothing on a Novatel receiver).
    Lines FirmwareOff(const std::string& port) const {
        if (!vesk) return {};
        return {"%%set,/par/ntrip/mode,off", "%%set,/par/modem/" + port + "/mode,off"};
    }
    /// Puts the modem behind the receiver into a call, as a CSD job leaves it.
    void CallUp() {
        CSetupCSDCrlConnect csd(lang, Com(1), Com(SlaveCode(), 38400), true, 0, INVALID_HANDLE_VALUE, nullptr);
        csd.SetConnectParam(CStringW(Shipped("csd_dial.spt").c_str()), CStringW("5551234"), CStringW());
        ASSERT_TRUE(csd.StartCSDCommunication());
        ASSERT_TRUE(csd.SendCSDCommand());
        csd.StopCSDCommunication();
        ASSERT_TRUE(modem->InCall());
        CSetupDevice::DeletePeripheryObjs(lang);
        rx->ClearTranscript();
        modem->ClearRecord();
    }
};

TEST_P(CloseAll, AModemInACallIsBroughtBackToCommandModeAndHungUp) {
    CallUp();
    RadioParameters radio = Radio(38400);
    CSetupCloseAll close(lang, Com(1), &radio, INVALID_HANDLE_VALUE);
    EXPECT_EQ(close.SetCloseAllCommand(), 1);
    EXPECT_FALSE(modem->InCall());
    EXPECT_THAT(modem->ReceivedLines(), ElementsAre("ATH"));
    EXPECT_EQ(MasterLines(), Reach() + FirmwareOff(Slave()) + OpenLines(vesk, Slave(), "38400", true) +
                                 CloseLines(vesk, Slave(), "", true));
    // The device port keeps the rate the chain gave it; everything else is as it was.
    EXPECT_EQ(PortState(Master()), vesk ? "115200 cmd" : "115200 NOVATEL");
    EXPECT_EQ(PortState(Slave()), vesk ? "38400 cmd" : "38400 NOVATEL");
    EXPECT_FALSE(close.GetDaisyMode()->IsDaisyChainOpen());
    EXPECT_THAT(Failures(), IsEmpty());
}

TEST_P(CloseAll, AModemAlreadyInCommandModeIsHungUpAsWell) {
    RadioParameters radio = Radio(38400);
    CSetupCloseAll close(lang, Com(1), &radio, INVALID_HANDLE_VALUE);
    EXPECT_EQ(close.SetCloseAllCommand(), 1);
    EXPECT_THAT(modem->ReceivedLines(), ElementsAre("+++ATH"));  // the escape waited for no line end
    EXPECT_THAT(Failures(), IsEmpty());
}

TEST_P(CloseAll, WithoutARadioRecordTheDeviceIsOnCAt38400OrOnAuxAt9600) {
    // A modem of its own on the default port of the language.
    const std::string port = vesk ? "c" : "AUX";
    sim::AtModem* target = modem;
    if (!vesk) {
        target = &bench.AddDevice<sim::AtModem>(daisytest::ModemAt(9600));
        bench.ConnectPeers(rx->Port("AUX"), target->Port());
    }
    CSetupCloseAll close(lang, Com(1), nullptr, INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::string(close.GetSlavePort()), port);
    EXPECT_EQ(close.GetSlaveBaud(), vesk ? 38400u : 9600u);
    EXPECT_EQ(close.SetCloseAllCommand(), 1);
    EXPECT_THAT(target->ReceivedLines(), ElementsAre("+++ATH"));
    EXPECT_EQ(MasterLines(), Reach() + FirmwareOff(port) + OpenLines(vesk, port, vesk ? "38400" : "9600", true) +
                                 CloseLines(vesk, port, "", true));
}

TEST_P(CloseAll, TheControllersOwnPortIsRefusedBeforeTheDeviceHearsAnything) {
    RadioParameters radio = Radio();
    radio.Port = vesk ? qiv_df::PortA : qiv_df::NovatelCOM1;
    CSetupCloseAll close(lang, Com(1), &radio, INVALID_HANDLE_VALUE);
    EXPECT_EQ(close.SetCloseAllCommand(), 0);
    EXPECT_TRUE(log.Contains("CSetupCloseAll::OpenDaisyMode: invalid m_cSlavePort"));
    EXPECT_EQ(MasterLines(), Reach());
    EXPECT_EQ(close.GetDaisyMode(), nullptr);
}

TEST_P(CloseAll, AMissingScriptIsShownAndLoggedTheChainClosedAndTheResultStill1) {
    UseTestFolder();  // holds no CloseAll.spt
    RadioParameters radio = Radio();
    CSetupCloseAll close(lang, Com(1), &radio, INVALID_HANDLE_VALUE);
    EXPECT_EQ(close.SetCloseAllCommand(), 1);
    ASSERT_FALSE(dialogs.Messages().empty());
    EXPECT_EQ(dialogs.Messages().back().text, "Could not load CloseAll.spt");
    EXPECT_TRUE(log.Contains("CSetupCloseAll::LoadMapFile: Setup GSM failed"));
    EXPECT_TRUE(log.Contains("CSetupCloseAll::SetCloseAllCommand: HangupDaisyMode failed"));
    const Lines close_ = CloseLines(vesk, Slave(), "", true);
    const Lines lines = MasterLines();
    ASSERT_GE(lines.size(), close_.size());
    EXPECT_EQ(Lines(lines.end() - static_cast<long>(close_.size()), lines.end()), close_);
    EXPECT_THAT(modem->ReceivedLines(), IsEmpty());
}

TEST_P(CloseAll, AReceiverThatDoesNotAnswerGives0) {
    auto knobs = rx->GetKnobs();
    knobs.silent = true;
    rx->SetKnobs(knobs);
    RadioParameters radio = Radio();
    CSetupCloseAll close(lang, Com(1), &radio, INVALID_HANDLE_VALUE);
    EXPECT_EQ(close.SetCloseAllCommand(), 0);
    EXPECT_TRUE(log.Contains("CSetupCloseAll::SetCloseAllCommand: TestReceiver failed"));
    EXPECT_THAT(modem->ReceivedLines(), IsEmpty());
}

TEST_P(CloseAll, ADeviceThatIsNoModemGetsOnlyTheEscapeAndTheHangUpAndTheFailureIsLogged) {
    sim::ChannelRadioOptions o;
    o.config = daisytest::Rate(38400);
    auto& radioPeer = bench.AddDevice<sim::ChannelRadio>(o);
    bench.ConnectPeers(rx->Port(FreePort()), radioPeer.Port());
    RadioParameters radio = Radio();
    radio.Port = FreeCode();
    CSetupCloseAll close(lang, Com(1), &radio, INVALID_HANDLE_VALUE);
    EXPECT_EQ(close.SetCloseAllCommand(), 1);
    EXPECT_THAT(radioPeer.ReceivedLines(), ElementsAre("+++ATH", "ATH", "ATH"));
    EXPECT_EQ(radioPeer.Channel(), 1);
    EXPECT_EQ(radioPeer.Power(), 0);
    EXPECT_TRUE(log.Contains("CSetupCloseAll::LoadMapFile: Setup GSM failed"));
}

TEST_P(CloseAll, AHostsPortIsAskedAtOnceAndGivenBackItsSettings) {
    std::unique_ptr<CCommonFunc> host(CreateCommonFunc(lang, nullptr));
    const CommSettings line = Com(1, 57600);  // the host's own settings
    HANDLE port = host->InitPort(&line, 0);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    {
        RadioParameters radio = Radio();
        CSetupCloseAll close(lang, Com(1), &radio, port);
        // The constructor asked the receiver for the master port (at the host's rate: no answer).
        EXPECT_EQ(close.SetCloseAllCommand(), 1);
        EXPECT_FALSE(modem->InCall());
    }
    qiv_platform::CommState state;
    ASSERT_TRUE(qiv_platform::GetCommState(port, &state));
    EXPECT_EQ(state.BaudRate, 57600u);
    EXPECT_TRUE(bench.ControllerLine(1)->ControllerOpen());
    host->ClosePort(port);
}

INSTANTIATE_TEST_SUITE_P(Worlds, CloseAll, AllWorlds(), WorldName);

}  // namespace
