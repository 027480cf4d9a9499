// The daisy chain through both receivers: the exact bytes the controller writes to open and close
// it, what the receiver looks like while it is open and after, the device's answer through it, and
// the failure paths (a receiver that stops answering, a controller that cannot take the rate, a
// slave port in a data mode). Also the Bluetooth reconnection keys and copying.
#include <memory>
#include <string>
#include <vector>

#include "DaisyFixture.h"
#include "periphery/daisy/NovatelDaisyMode.h"
#include "periphery/daisy/VeskDaisyMode.h"

using namespace daisytest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// ---- the Vesk command sequences, master "a", slave "c", rate 38400 ----------------------------

std::string VeskOpenReads() {
    return "%%print,/par/dev/ser/a/rate\n"
           "%%print,/par/dev/ser/c/rate\n"
           "%%print,/par/dev/ser/c/imode\r\n";
}
std::string VeskOpenFromRates(bool keepMaster) {
    std::string s = "%%set,/par/dev/ser/c/rate,38400\n";
    if (!keepMaster) s += "%%set,/par/dev/ser/a/rate,38400\n";
    return s;
}
std::string VeskOpenChain() {
    return "%%set,cur/term/eoff,\"#OFF#\"\n"
           "%%set,cur/term/echo,/dev/null\n"
           "%%set,cur/term/imode,cmd\n"
           "%%dm,/dev/ser/c\n"
           "%setrtscts%set,/par/dev/ser/c/rtscts,off\r\n"
           "%%set,/par/dev/ser/c/rate,38400\n"
           "%1%set,/par/dev/ser/c/ewrap,off\n"
           "%2%set,/par/dev/ser/c/echo,/dev/null\n"
           "%3%set,/par/dev/ser/c/imode,echo\n"
           "%4%set,/par/dev/ser/c/echo,/cur/term\n"
           "%5%set,/par/cur/term/imode,echo\n"
           "%6%set,/par/cur/term/echo,/dev/ser/c\n";
}
std::string VeskOpen(bool keepMaster = false) { return VeskOpenReads() + VeskOpenFromRates(keepMaster) + VeskOpenChain(); }
std::string VeskCloseQuits() {
    return "%%#OFF#\n#EOFF#\n"
           "%%set,/par/cur/term/echo,/dev/null\n"
           "%%set,cur/term/imode,cmd\n"
           "%%set,/par/dev/ser/c/echo,/dev/null\n"
           "%%set,/par/dev/ser/c/imode,cmd\n";
}
std::string VeskClose(bool keepMaster = false) {
    std::string s = VeskCloseQuits() + "%%set,/par/dev/ser/c/rate,9600\n";
    if (!keepMaster) s += "%%set,/par/dev/ser/a/rate,115200\n";
    return s + "%setcmd%set,/par/dev/ser/c/imode,cmd\r\n";
}

class VeskDaisy : public Tapped<VeskBench> {
protected:
    CVeskCommonFunc cmd;  // the test's own view of the controller port
    HANDLE h = INVALID_HANDLE_VALUE;
    std::unique_ptr<CVeskDaisyMode> daisy;
    void SetUp() override {
        h = OpenTapped(cmd, "a");
        daisy = std::make_unique<CVeskDaisyMode>(h, 1);
    }
    void TearDown() override {
        daisy.reset();
        qiv_platform::CloseHandle(h);
    }
    /// The receiver's view of the ports the chain touches.
    std::vector<std::string> PortState() {
        return {Param("/par/dev/ser/a/rate"), Param("/par/dev/ser/a/imode"), Param("/par/dev/ser/a/echo"),
                Param("/par/dev/ser/c/rate"), Param("/par/dev/ser/c/imode"), Param("/par/dev/ser/c/echo")};
    }
    const std::vector<std::string> kPowerUp = {"115200", "cmd", "/dev/null", "9600", "cmd", "/dev/null"};
};

TEST_F(VeskDaisy, OpensAndClosesWithTheExactSequencesAndTheModemAnswersThrough) {
    ASSERT_EQ(daisy->OpenDaisyMode("a", 0, "c", 38400, 0), 1);
    EXPECT_EQ(tap->Take(), VeskOpen());
    EXPECT_TRUE(daisy->IsDaisyChainOpen());
    EXPECT_EQ(PortState(), (std::vector<std::string>{"38400", "echo", "/dev/ser/c", "38400", "echo", "/dev/ser/a"}));
    EXPECT_EQ(daisy->GetSavedMasterRate(), 115200u);
    EXPECT_EQ(daisy->GetSavedSlaveRate(), 9600u);
    EXPECT_EQ(daisy->GetSavedSlaveInputMode(), 0);

    EXPECT_EQ(Ask(cmd, h, "AT\r"), "\r\nOK\r\n");
    EXPECT_EQ(Ask(cmd, h, "AT+CSQ\r"), "\r\n+CSQ: 20,0\r\n\r\nOK\r\n");
    EXPECT_THAT(modem.ReceivedLines(), ElementsAre("AT", "AT+CSQ"));
    tap->Take();

    EXPECT_EQ(daisy->CloseDaisyMode(1, 0), 1);
    EXPECT_EQ(tap->Take(), VeskClose());
    EXPECT_FALSE(daisy->IsDaisyChainOpen());
    EXPECT_EQ(PortState(), kPowerUp);
    // The controller line was tried at the new rate (and set back) before the receiver was asked,
    // then followed the master port there and back.
    EXPECT_THAT(LineRates(), ElementsAre(115200u, 38400u, 115200u, 38400u, 115200u));
    EXPECT_TRUE(Warnings().empty());
    // The receiver took every command: the ones after the escape text as commands again.
    EXPECT_EQ(Lines().back(), "%setcmd%set,/par/dev/ser/c/imode,cmd");
}

// Slow links (Bluetooth, loaded USB adapters): every reply starts after the first read's 200 ms.
TEST_F(VeskDaisy, ALateReceiverStillOpensAndClosesTheChain) {
    for (std::uint32_t lateMs : {250u, 550u}) {
        SCOPED_TRACE(lateMs);
        auto knobs = rx.GetKnobs();
        knobs.replyDelayUs = lateMs * 1000;
        rx.SetKnobs(knobs);
        CVeskDaisyMode chain(h, 1);
        ASSERT_EQ(chain.OpenDaisyMode("a", 0, "c", 38400, 0), 1);
        EXPECT_EQ(tap->Take(), VeskOpen());
        EXPECT_EQ(chain.GetSavedMasterRate(), 115200u);
        EXPECT_EQ(chain.GetSavedSlaveRate(), 9600u);
        EXPECT_EQ(Ask(cmd, h, "AT\r"), "\r\nOK\r\n");
        tap->Take();
        EXPECT_EQ(chain.CloseDaisyMode(1, 0), 1);
        EXPECT_EQ(tap->Take(), VeskClose());
        EXPECT_EQ(PortState(), kPowerUp);
        EXPECT_TRUE(Warnings().empty());
    }
}

TEST_F(VeskDaisy, AStallInsideARateReplyFailsTheOpenBeforeAnythingChanges) {
    auto knobs = rx.GetKnobs();
    knobs.fragmentBytes = 10;  // "RE008%%115", then 850 ms of nothing, then "200\r\n"
    knobs.fragmentGapMs = 850;
    rx.SetKnobs(knobs);
    EXPECT_EQ(daisy->OpenDaisyMode("a", 0, "c", 38400, 0), 0);
    EXPECT_EQ(tap->Take(), "%%print,/par/dev/ser/a/rate\n");
    EXPECT_EQ(daisy->GetSavedMasterRate(), 0u);
    EXPECT_FALSE(daisy->IsDaisyChainOpen());
    EXPECT_THAT(Warnings(), ElementsAre(19623));
    EXPECT_TRUE(log.Contains("CVeskCommonFunc::GetPortRate:::atol(115)==0"));
    EXPECT_EQ(PortState(), kPowerUp);
    EXPECT_THAT(LineRates(), ElementsAre(115200u));
}

TEST_F(VeskDaisy, StoppingThePortsMessagesSendsEveryCommandEvenAfterAFailure) {
    tap->failWrite = "%%set,cur/term/echo,/dev/null";
    EXPECT_EQ(daisy->StopMessagingToPort("c"), 0);
    EXPECT_EQ(tap->Take(), "%%set,cur/term/imode,cmd\n%%dm,/dev/ser/c\n");
    EXPECT_TRUE(log.Contains("CVeskDaisyMode::StopMessagingToPort(): SendCmd failed."));
    EXPECT_EQ(daisy->StopMessagingToPort("c"), 1);
    EXPECT_EQ(tap->Take(), "%%set,cur/term/echo,/dev/null\n%%set,cur/term/imode,cmd\n%%dm,/dev/ser/c\n");
}

TEST_F(VeskDaisy, KeptMasterRateLeavesMasterPortAndControllerLineAlone) {
    ASSERT_EQ(daisy->OpenDaisyMode("a", 1, "c", 38400, 0), 1);
    EXPECT_EQ(tap->Take(), VeskOpen(true));
    EXPECT_EQ(Param("/par/dev/ser/a/rate"), "115200");
    // The receiver carries the bytes between its ports at each port's own rate.
    EXPECT_EQ(Ask(cmd, h, "ATI\r"), "\r\nPERIPHERY GSM MODEM REV 1.0\r\n\r\nOK\r\n");
    tap->Take();
    EXPECT_EQ(daisy->CloseDaisyMode(1, 0), 1);
    EXPECT_EQ(tap->Take(), VeskClose(true));
    EXPECT_EQ(PortState(), kPowerUp);
    EXPECT_THAT(LineRates(), ElementsAre(115200u));
}

TEST_F(VeskDaisy, HandshakingIsSwitchedOnForTheSetUpAndAsAskedAtClose) {
    ASSERT_EQ(daisy->OpenDaisyMode("a", 1, "c", 38400, 1), 1);
    EXPECT_EQ(tap->Take(), VeskOpenReads() + "%setrtscts%set,/par/dev/ser/c/rtscts,on\r\n" + VeskOpenFromRates(true) +
                               VeskOpenChain());
    EXPECT_EQ(daisy->CloseDaisyMode(0, 1), 1);
    EXPECT_EQ(tap->Take(), VeskCloseQuits() + "%setcmd%set,/par/dev/ser/c/imode,cmd\r\n" +
                               "%setrtscts%set,/par/dev/ser/c/rtscts,off\r\n" +
                               "%setrtscts%set,/par/dev/ser/c/rtscts,on\r\n");
    EXPECT_EQ(Param("/par/dev/ser/c/rtscts"), "on");
    EXPECT_EQ(Param("/par/dev/ser/c/rate"), "38400") << "the slave rate was not asked back";
}

TEST_F(VeskDaisy, SamePortTwiceIsRefusedWithAWarningAndNoTraffic) {
    EXPECT_EQ(daisy->OpenDaisyMode("a", 0, "A", 38400, 0), 0);
    EXPECT_EQ(tap->Take(), "");
    EXPECT_THAT(Warnings(), ElementsAre(19606));
    EXPECT_TRUE(log.Contains("CDaisyMode::OpenDaisyMode: Master and Slave ports are the same."));
    EXPECT_FALSE(daisy->IsDaisyChainOpen());
}

TEST_F(VeskDaisy, MissingPortNamesFailWithoutTraffic) {
    EXPECT_EQ(daisy->OpenDaisyMode(nullptr, 0, "c", 38400, 0), 0);
    EXPECT_EQ(daisy->OpenDaisyMode("a", 0, "", 38400, 0), 0);
    EXPECT_EQ(tap->Take(), "");
    EXPECT_TRUE(Warnings().empty());
}

TEST_F(VeskDaisy, ClosingAChainThatWasNeverOpenedSendsNothing) {
    EXPECT_EQ(daisy->CloseDaisyMode(1, 1), 1);
    EXPECT_EQ(tap->Take(), "");
}

TEST_F(VeskDaisy, OpeningTwiceSucceedsTheSecondTimeWithoutTraffic) {
    ASSERT_EQ(daisy->OpenDaisyMode("a", 1, "c", 38400, 0), 1);
    tap->Take();
    EXPECT_EQ(daisy->OpenDaisyMode("a", 1, "c", 38400, 0), 1);
    EXPECT_EQ(tap->Take(), "");
    EXPECT_TRUE(log.Contains("CDaisyMode::OpenDaisyMode: tunnel is already open."));
}

TEST_F(VeskDaisy, ASlaveInADataModeIsOpenedButItsCloseFailsAndStaysOpen) {
    ASSERT_TRUE(rx.SetParameter("/par/dev/ser/c/imode", "rtcm"));
    ASSERT_EQ(daisy->OpenDaisyMode("a", 1, "c", 38400, 0), 1);
    EXPECT_EQ(tap->Take(), VeskOpenReads() + "%setcmd%set,/par/dev/ser/c/imode,cmd\r\n" + VeskOpenFromRates(true) +
                               VeskOpenChain());
    EXPECT_EQ(daisy->GetSavedSlaveInputMode(), -1);

    // The rates come back; the data mode cannot be set, so the close fails and the chain stays open.
    EXPECT_EQ(daisy->CloseDaisyMode(1, 0), 0);
    EXPECT_EQ(tap->Take(), VeskCloseQuits() + "%%set,/par/dev/ser/c/rate,9600\n");
    EXPECT_TRUE(daisy->IsDaisyChainOpen());
    EXPECT_EQ(Param("/par/dev/ser/c/imode"), "cmd");
    EXPECT_EQ(Param("/par/dev/ser/c/rate"), "9600");

    // A later open first finishes that close (the pass-through ended, the rates set back; the
    // data mode still cannot be asked for) and then opens anew from what the receiver reports now.
    EXPECT_EQ(daisy->OpenDaisyMode("a", 1, "c", 38400, 0), 1);
    EXPECT_EQ(tap->Take(), VeskCloseQuits() + "%%set,/par/dev/ser/c/rate,9600\n" + VeskOpen(true));
    EXPECT_FALSE(log.Contains("CDaisyMode::OpenDaisyMode: tunnel is already open."));
    EXPECT_EQ(daisy->GetSavedSlaveInputMode(), 0);
    EXPECT_EQ(Ask(cmd, h, "AT\r"), "\r\nOK\r\n");
    tap->Take();
    EXPECT_EQ(daisy->CloseDaisyMode(1, 0), 1);
    EXPECT_EQ(tap->Take(), VeskClose(true));
    EXPECT_EQ(PortState(), kPowerUp);
}

TEST_F(VeskDaisy, AFailedChainCommandSetsBackEverythingTheOpenChanged) {
    tap->failWrite = "%3%set,/par/dev/ser/c/imode,echo";
    EXPECT_EQ(daisy->OpenDaisyMode("a", 0, "c", 38400, 0), 0);
    const std::string chain = VeskOpenChain();
    const std::string upToTheFailure = VeskOpenReads() + VeskOpenFromRates(false) + chain.substr(0, chain.find("%3%"));
    EXPECT_EQ(tap->Take(), upToTheFailure + VeskClose());
    EXPECT_TRUE(log.Contains("CVeskDaisyMode::DaisyChain(): SendCmd failed."));
    EXPECT_FALSE(daisy->IsDaisyChainOpen());
    EXPECT_EQ(PortState(), kPowerUp);
    EXPECT_EQ(Param("/par/dev/ser/c/ewrap"), "off") << "as after a close";
    EXPECT_THAT(LineRates(), ElementsAre(115200u, 38400u, 115200u, 38400u, 115200u));
    EXPECT_THAT(Warnings(), ElementsAre(19627));

    // Nothing is left half-open: the next open runs in full and works.
    EXPECT_EQ(daisy->OpenDaisyMode("a", 0, "c", 38400, 0), 1);
    EXPECT_EQ(tap->Take(), VeskOpen());
    EXPECT_EQ(Ask(cmd, h, "AT\r"), "\r\nOK\r\n");
}

// Command mode is asked for three times before it counts as refused.
std::string ThreeTimes(const std::string& s) { return s + s + s; }
const char kSlaveCmd[] = "%setcmd%set,/par/dev/ser/c/imode,cmd\r\n";

TEST_F(VeskDaisy, AReceiverThatStopsAnsweringHalfWay) {
    auto knobs = rx.GetKnobs();
    knobs.stopAfterCommands = 4;  // hears the three reads and the slave's new rate, then nothing
    rx.SetKnobs(knobs);
    EXPECT_EQ(daisy->OpenDaisyMode("a", 0, "c", 38400, 0), 0);
    // The master port's new rate is the first command whose answer is awaited: it goes unanswered,
    // which ends the open before the controller line is re-rated, and the restore is tried in full.
    const std::string close = VeskClose();
    EXPECT_EQ(tap->Take(), VeskOpenReads() + VeskOpenFromRates(false) + close.substr(0, close.find(kSlaveCmd)) +
                               ThreeTimes(kSlaveCmd));
    EXPECT_FALSE(daisy->IsDaisyChainOpen());
    // What the receiver took before it went deaf stays changed; the controller line never moved.
    EXPECT_EQ(PortState(), (std::vector<std::string>{"115200", "cmd", "/dev/null", "38400", "cmd", "/dev/null"}));
    EXPECT_THAT(LineRates(), ElementsAre(115200u, 38400u, 115200u, 115200u)) << "tried and set back only";
    EXPECT_FALSE(Warnings().empty());

    // Once it answers again a later open starts from what the receiver reports now, so the slave
    // rate it restores is the one left behind.
    knobs.stopAfterCommands = -1;
    rx.SetKnobs(knobs);
    ASSERT_EQ(daisy->OpenDaisyMode("a", 0, "c", 38400, 0), 1);
    EXPECT_EQ(daisy->GetSavedSlaveRate(), 38400u);
    EXPECT_EQ(daisy->CloseDaisyMode(1, 0), 1);
    EXPECT_EQ(Param("/par/dev/ser/c/rate"), "38400");
    EXPECT_EQ(Param("/par/dev/ser/a/rate"), "115200");
}

TEST_F(VeskDaisy, AControllerPortThatCannotTakeTheRateFailsTheOpenBeforeTheReceiverChanges) {
    tap->refusedRate = 38400;
    EXPECT_EQ(daisy->OpenDaisyMode("a", 0, "c", 38400, 0), 0);
    EXPECT_TRUE(log.Contains("CDaisyMode::SetMasterPort: 'SetCommState' is failed: 87"));
    EXPECT_THAT(Warnings(), ElementsAre(19642));
    // The controller line is tried before the receiver is asked for anything: only the reads went
    // out, and the receiver still speaks the rate the controller does.
    EXPECT_EQ(tap->Take(), VeskOpenReads());
    EXPECT_FALSE(daisy->IsDaisyChainOpen());
    EXPECT_THAT(LineRates(), ElementsAre(115200u));
    EXPECT_EQ(PortState(), kPowerUp);
    unsigned long rate = 0;
    EXPECT_TRUE(cmd.GetPortRate(h, "a", rate));
    EXPECT_EQ(rate, 115200u);

    // A rate the line takes opens as usual; with the master rate kept the line is never tried.
    tap->Take();
    EXPECT_EQ(daisy->OpenDaisyMode("a", 1, "c", 38400, 0), 1);
    EXPECT_EQ(tap->Take(), VeskOpen(true));
    EXPECT_EQ(daisy->CloseDaisyMode(1, 0), 1);
}

TEST_F(VeskDaisy, ACopyHasItsOwnCommandObjectAndCanCloseTheChain) {
    ASSERT_EQ(daisy->OpenDaisyMode("a", 0, "c", 38400, 0), 1);
    CVeskDaisyMode copy(*daisy);
    EXPECT_NE(copy.GetCommonFunc(), daisy->GetCommonFunc());
    EXPECT_TRUE(copy.IsDaisyChainOpen());
    EXPECT_EQ(copy.GetSavedSlaveRate(), 9600u);
    tap->Take();
    EXPECT_EQ(copy.CloseDaisyMode(1, 0), 1);
    EXPECT_EQ(tap->Take(), VeskClose());

    CVeskDaisyMode assigned;
    assigned = *daisy;
    EXPECT_NE(assigned.GetCommonFunc(), daisy->GetCommonFunc());
    EXPECT_EQ(assigned.GetPortHandle(), h);
    assigned = assigned;
    EXPECT_NE(assigned.GetCommonFunc(), nullptr);
}  // every object deletes only its own command object

// SetConnectionToMasterPortBaudRate is protected; the chain uses it on the controller port.
struct ExposedDaisy : CVeskDaisyMode {
    using CVeskDaisyMode::CVeskDaisyMode;
    using CDaisyMode::SetConnectionToMasterPortBaudRate;
};

TEST_F(VeskDaisy, ControllerPortSettingsThatCannotBeReadWarn19641) {
    ExposedDaisy closedPort(INVALID_HANDLE_VALUE, 1);
    EXPECT_EQ(closedPort.SetConnectionToMasterPortBaudRate(38400), 0);
    EXPECT_THAT(Warnings(), ElementsAre(19641));
    ExposedDaisy onPort(h, 1);
    EXPECT_EQ(onPort.SetConnectionToMasterPortBaudRate(57600), 1);
    EXPECT_EQ(LineRates().back(), 57600u);
}

TEST(DaisyModeCreateNew, PicksTheLanguageAndFallsBackToVesk) {
    struct Case {
        int language;
        bool novatel;
    };
    for (Case c : {Case{0, false}, Case{1, true}, Case{2, false}, Case{-1, false}}) {
        std::unique_ptr<CDaisyMode> d(CDaisyMode::CreateNew(static_cast<EReceiverLanguage>(c.language), nullptr, 0));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(dynamic_cast<CNovatelDaisyMode*>(d.get()) != nullptr, c.novatel) << c.language;
        EXPECT_EQ(d->GetCommonFunc()->GetReceiverLanguage(), c.novatel ? eLanguageNovatel : eLanguageVesk);
        EXPECT_EQ(d->GetLeaveDaisyChainOpen(), 0);
        EXPECT_FALSE(d->IsDaisyChainOpen());
    }
}

// ---- Bluetooth reconnection -------------------------------------------------------------------

struct BtCase {
    const char* name;
    bool active;           // the Active key exists
    bool link;             // the Link key exists
    std::string address;   // the Active address ("" with numberAddress: a number instead)
    bool numberAddress;
    bool copied;
};

class SilentReconnection : public ::testing::TestWithParam<BtCase> {
protected:
    CleanState state;
};

TEST_P(SilentReconnection, CopiesTheActiveAddressToAnExistingLinkKey) {
    const BtCase& c = GetParam();
    auto& reg = qiv_platform::Registry::Instance();
    const auto root = qiv_platform::RegRoot::LocalMachine;
    if (c.active) {
        if (c.numberAddress)
            reg.SetDword(root, "Software\\QIV\\Bluetooth\\Driver\\Active", "Address", 7);
        else
            reg.SetString(root, "Software\\QIV\\Bluetooth\\Driver\\Active", "Address", c.address);
    }
    if (c.link) reg.CreateKey(root, "Software\\QIV\\Bluetooth\\Driver\\Link");
    CDaisyMode::SetSilentBTReconnection();
    auto linked = reg.GetString(root, "Software\\QIV\\Bluetooth\\Driver\\Link", "Address");
    if (c.copied) {
        EXPECT_EQ(linked.value_or("<none>"), c.address);
    } else {
        EXPECT_FALSE(linked.has_value());
    }
    EXPECT_EQ(reg.KeyExists(root, "Software\\QIV\\Bluetooth\\Driver\\Link"), c.link) << "the link key is never created";
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SilentReconnection,
    ::testing::Values(BtCase{"copied", true, true, "00:11:22:33:44:55", false, true},
                      BtCase{"no_active_key", false, true, "", false, false},
                      BtCase{"no_link_key", true, false, "00:11:22:33:44:55", false, false},
                      BtCase{"number_value", true, true, "", true, false},
                      BtCase{"longest_that_fits", true, true, std::string(254, 'A'), false, true},
                      BtCase{"too_long", true, true, std::string(255, 'A'), false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VeskDaisy, EveryOpenFirstSetsUpTheSilentReconnection) {
    auto& reg = qiv_platform::Registry::Instance();
    const auto root = qiv_platform::RegRoot::LocalMachine;
    reg.SetString(root, "Software/QIV/Bluetooth/Driver/Active", "Address", "AA:BB");
    reg.CreateKey(root, "Software/QIV/Bluetooth/Driver/Link");
    EXPECT_EQ(daisy->OpenDaisyMode("a", 0, "a", 38400, 0), 0);  // even one that fails at once
    EXPECT_EQ(reg.GetString(root, "Software\\QIV\\Bluetooth\\Driver\\Link", "Address").value_or(""), "AA:BB");
}

// ---- Novatel: master COM1, slave COM2, rate 38400 ------------------------------------------------

std::string NovatelOpen(bool keepMaster = false) {
    std::string s = "LOG COMCONFIGA ONCE\r\nLOG COMCONFIGA ONCE\r\nLOG COMCONFIGA ONCE\r\n"
                    "COM COM2 38400\r\n";
    if (!keepMaster) s += "COM COM1 38400\r\n";
    return s + "TUNNELESCAPE ENABLE 6 4053544F5040\r\n"
               "UNLOGALL COM2\r\n"
               "COM COM2 38400\r\n"
               "INTERFACEMODE COM2 TCOM1 NONE ON\r\n"
               "INTERFACEMODE COM1 TCOM2 NONE ON\r\n";
}
std::string NovatelCloseQuits() {
    return "@STOP@\r\n"
           "INTERFACEMODE THISPORT NOVATEL NOVATEL ON\r\n"
           "INTERFACEMODE COM2 NOVATEL NOVATEL ON\r\n";
}
std::string NovatelClose(bool keepMaster = false) {
    std::string s = NovatelCloseQuits() + "COM COM2 9600\r\n";
    if (!keepMaster) s += "COM COM1 115200\r\n";
    return s + "INTERFACEMODE COM2 NOVATEL NOVATEL ON\r\n";
}

class NovatelDaisy : public Tapped<NovatelBench> {
protected:
    CNovatelCommonFunc cmd;
    HANDLE h = INVALID_HANDLE_VALUE;
    std::unique_ptr<CNovatelDaisyMode> daisy;
    void SetUp() override {
        h = OpenTapped(cmd, "COM1");
        daisy = std::make_unique<CNovatelDaisyMode>(h, 1);
    }
    void TearDown() override {
        daisy.reset();
        qiv_platform::CloseHandle(h);
    }
    std::string Port(const char* name) {
        auto s = rx.Settings(name);
        return std::to_string(s.baud) + " " + s.rxType + " " + s.txType;
    }
};

TEST_F(NovatelDaisy, OpensTheTunnelBothWaysAndTheEscapeEndsIt) {
    ASSERT_EQ(daisy->OpenDaisyMode("COM1", 0, "COM2", 38400, 0), 1);
    EXPECT_EQ(tap->Take(), NovatelOpen());
    EXPECT_EQ(Port("COM1"), "38400 TCOM2 NONE");
    EXPECT_EQ(Port("COM2"), "38400 TCOM1 NONE");
    EXPECT_EQ(rx.State("TUNNELESCAPE"), "ENABLE 6 4053544F5040");

    EXPECT_EQ(Ask(cmd, h, "AT\r"), "\r\nOK\r\n");
    EXPECT_THAT(modem.ReceivedLines(), ElementsAre("AT"));
    tap->Take();

    EXPECT_EQ(daisy->CloseDaisyMode(1, 0), 1);
    EXPECT_EQ(tap->Take(), NovatelClose());
    EXPECT_EQ(Port("COM1"), "115200 NOVATEL NOVATEL");
    EXPECT_EQ(Port("COM2"), "9600 NOVATEL NOVATEL");
    EXPECT_THAT(LineRates(), ElementsAre(115200u, 38400u, 115200u, 38400u, 115200u));
    EXPECT_TRUE(Warnings().empty());
    EXPECT_EQ(Lines().back(), "INTERFACEMODE COM2 NOVATEL NOVATEL ON");
}

TEST_F(NovatelDaisy, OpensWhetherOrNotComConfigCountsItsPorts) {
    // Some firmware puts the number of ports after ";", some starts with the first entry (COM1,
    // the master here) straight away.
    for (bool withCount : {true, false}) {
        SCOPED_TRACE(withCount);
        rx.SetComConfigPortCount(withCount);
        CNovatelDaisyMode chain(h, 1);
        ASSERT_EQ(chain.OpenDaisyMode("COM1", 0, "COM2", 38400, 0), 1);
        EXPECT_EQ(tap->Take(), NovatelOpen());
        EXPECT_EQ(chain.GetSavedMasterRate(), 115200u);
        EXPECT_EQ(chain.GetSavedSlaveRate(), 9600u);
        EXPECT_EQ(chain.CloseDaisyMode(1, 0), 1);
        EXPECT_EQ(tap->Take(), NovatelClose());
        EXPECT_TRUE(Warnings().empty());
    }
}

TEST_F(NovatelDaisy, ALateReceiverStillOpensAndClosesTheChain) {
    for (std::uint32_t lateMs : {250u, 550u}) {
        SCOPED_TRACE(lateMs);
        auto knobs = rx.GetKnobs();
        knobs.replyDelayUs = lateMs * 1000;
        rx.SetKnobs(knobs);
        CNovatelDaisyMode chain(h, 1);
        ASSERT_EQ(chain.OpenDaisyMode("COM1", 0, "COM2", 38400, 0), 1);
        EXPECT_EQ(tap->Take(), NovatelOpen());
        EXPECT_EQ(Port("COM1"), "38400 TCOM2 NONE");
        EXPECT_EQ(Port("COM2"), "38400 TCOM1 NONE");
        EXPECT_EQ(Ask(cmd, h, "AT\r"), "\r\nOK\r\n");
        tap->Take();
        EXPECT_EQ(chain.CloseDaisyMode(1, 0), 1);
        EXPECT_EQ(tap->Take(), NovatelClose());
        EXPECT_EQ(Port("COM1"), "115200 NOVATEL NOVATEL");
        EXPECT_EQ(Port("COM2"), "9600 NOVATEL NOVATEL");
        EXPECT_TRUE(Warnings().empty());
    }
}

TEST_F(NovatelDaisy, HandshakingCausesNoTraffic) {
    ASSERT_EQ(daisy->OpenDaisyMode("COM1", 1, "COM2", 38400, 1), 1);
    EXPECT_EQ(tap->Take(), NovatelOpen(true));
    EXPECT_EQ(daisy->CloseDaisyMode(1, 1), 1);
    EXPECT_EQ(tap->Take(), NovatelClose(true));
    EXPECT_EQ(rx.Settings("COM2").handshake, "N");
}

TEST_F(NovatelDaisy, ASlaveInADataModeCannotBeSetBackSoTheCloseFails) {
    auto s = rx.Settings("COM2");
    s.rxType = "RTCM";
    rx.SetSettings("COM2", s);
    ASSERT_EQ(daisy->OpenDaisyMode("COM1", 1, "COM2", 38400, 0), 1);
    EXPECT_THAT(tap->Take(), HasSubstr("LOG COMCONFIGA ONCE\r\nINTERFACEMODE COM2 NOVATEL NOVATEL ON\r\nCOM COM2 38400\r\n"));
    EXPECT_EQ(daisy->CloseDaisyMode(1, 0), 0);
    EXPECT_EQ(tap->Take(), NovatelCloseQuits() + "COM COM2 9600\r\n");
    EXPECT_TRUE(daisy->IsDaisyChainOpen());
    EXPECT_EQ(Port("COM1"), "115200 NOVATEL NOVATEL");

    // The next open finishes that close before it opens anew.
    EXPECT_EQ(daisy->OpenDaisyMode("COM1", 1, "COM2", 38400, 0), 1);
    EXPECT_EQ(tap->Take(), NovatelCloseQuits() + "COM COM2 9600\r\n" + NovatelOpen(true));
    EXPECT_EQ(Port("COM2"), "38400 TCOM1 NONE");
    EXPECT_EQ(daisy->CloseDaisyMode(1, 0), 1);
    EXPECT_EQ(tap->Take(), NovatelClose(true));
    EXPECT_EQ(Port("COM2"), "9600 NOVATEL NOVATEL");
}

TEST_F(NovatelDaisy, AFailedTunnelSetsBackWhatTheOpenChanged) {
    tap->failWrite = "INTERFACEMODE COM1 TCOM2 NONE ON";
    EXPECT_EQ(daisy->OpenDaisyMode("COM1", 0, "COM2", 38400, 0), 0);
    const std::string open = NovatelOpen();
    EXPECT_EQ(tap->Take(), open.substr(0, open.find("INTERFACEMODE COM1 TCOM2")) + NovatelClose());
    EXPECT_TRUE(log.Contains("CNovatelDaisyMode::DaisyChain(): SendCmd failed."));
    EXPECT_EQ(Port("COM1"), "115200 NOVATEL NOVATEL");
    EXPECT_EQ(Port("COM2"), "9600 NOVATEL NOVATEL");
    EXPECT_FALSE(daisy->IsDaisyChainOpen());
}

}  // namespace
