// Shared device links and their registry: registration rules, port sharing and ownership, the
// daisy chain a device opens (status texts, exact receiver commands, the device's answers), the
// dial-up hang-ups the registry asks for, the unload, ParseCsqValue and the setup base class.
#include <memory>
#include <string>
#include <vector>

#include "DaisyFixture.h"

using namespace daisytest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Fills in the port and the baud rate and leaves the other fields at their CommSettings defaults,
// so two calls with the same arguments give equal settings. The port argument carries controller
// COM numbers as well as receiver port codes such as qiv_df::PortC.
CommSettings Com(int port, std::uint32_t baud = 115200) {
    CommSettings s;
    s.ComPort = port;
    s.BaudRate = baud;
    return s;
}

/// A setup object of the test: the base's protected members made reachable.
struct TestSetup : CSetupDevice {
    using CSetupDevice::CSetupDevice;
    using CSetupDevice::GetCommonFunc;
    using CSetupDevice::SetDisplayText;
};

// ---- registration ---------------------------------------------------------------------------

class Registry : public ::testing::Test {
protected:
    // Declared before the log sink, so it is constructed first and destroyed last.
    CleanState state;
    qiv_logging::CaptureSink log;
};

TEST_F(Registry, OneDevicePerTypeAndLanguage) {
    ASSERT_TRUE(CSetupDevice::CreatePeripheryObj(ePeripheryQD4, Com(2), eLanguageVesk));
    CPeripheryDevice* first = CSetupDevice::GetPeripheryObj(ePeripheryQD4, eLanguageVesk);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetType(), ePeripheryQD4);
    EXPECT_EQ(first->GetLanguage(), eLanguageVesk);
    EXPECT_EQ(first->GetMasterComm().ComPort, 2);
    // The overload with one set of settings leaves the device outside a daisy chain. The overload
    // that also takes slave settings sets the flag, as the Novatel device below shows.
    EXPECT_FALSE(first->IsDaisyNeeded());

    // The same pair again: refused, the first device and its settings untouched.
    EXPECT_FALSE(CSetupDevice::CreatePeripheryObj(ePeripheryQD4, Com(5), Com(3, 9600), eLanguageVesk));
    // The refused call carried COM5 and slave settings. The same pointer, COM2 and an unset daisy
    // flag together show that neither argument leaked into the existing device.
    EXPECT_EQ(CSetupDevice::GetPeripheryObj(ePeripheryQD4, eLanguageVesk), first);
    EXPECT_EQ(first->GetMasterComm().ComPort, 2);
    EXPECT_FALSE(first->IsDaisyNeeded());

    // The other language is another slot.
    EXPECT_EQ(CSetupDevice::GetPeripheryObj(ePeripheryQD4, eLanguageNovatel), nullptr);
    ASSERT_TRUE(CSetupDevice::CreatePeripheryObj(ePeripheryQD4, Com(1), Com(20002, 9600), eLanguageNovatel));
    CPeripheryDevice* other = CSetupDevice::GetPeripheryObj(ePeripheryQD4, eLanguageNovatel);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, first);
    EXPECT_TRUE(other->IsDaisyNeeded());
    EXPECT_EQ(other->GetSlaveComm().ComPort, 20002);
    EXPECT_EQ(other->GetLanguage(), eLanguageNovatel);

    // Starts at a value that neither search below yields, so the 1 and the -1 prove that
    // SearchDevice writes the index on a hit and on a miss alike.
    int index = 7;
    EXPECT_EQ(CSetupDevice::SearchDevice(ePeripheryQD4, eLanguageNovatel, index), 1);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(CSetupDevice::SearchDevice(ePeripheryCSD, eLanguageVesk, index), 0);
    EXPECT_EQ(index, -1);

    // The pointer in first must not be used after this. The pointer in other has to stay valid,
    // because deleting one entry may not recreate its neighbour.
    CSetupDevice::DeletePeripheryObj(ePeripheryQD4, eLanguageVesk);
    EXPECT_EQ(CSetupDevice::GetPeripheryObj(ePeripheryQD4, eLanguageVesk), nullptr);
    EXPECT_EQ(CSetupDevice::GetPeripheryObj(ePeripheryQD4, eLanguageNovatel), other);
    EXPECT_EQ(CSetupDevice::PeripheryObjCount(), 1);
}

// Registry already derives from testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would add a second Test base.
class RegistryTypes : public Registry, public ::testing::WithParamInterface<int> {};

TEST_P(RegistryTypes, OutOfRangeTypesAreRefusedAndFindNothing) {
    const auto type = static_cast<EPeripheryDeviceType>(GetParam());
    EXPECT_FALSE(CSetupDevice::CreatePeripheryObj(type, eLanguageVesk));
    EXPECT_FALSE(CSetupDevice::CreatePeripheryObj(type, Com(1), Com(3), eLanguageVesk));
    // One record from each of the two overloads, so both check the type themselves or through
    // shared code.
    EXPECT_EQ(log.Count("CreatePeripheryObj: devType out of range"), 2);
    EXPECT_EQ(log.Records().front().level, 2);
    EXPECT_EQ(CSetupDevice::GetPeripheryObj(type, eLanguageVesk), nullptr);
    // Closing and deleting are called as plain statements with no result to check. What counts is
    // that they get through with a type that has no slot and leave the count at 0.
    CSetupDevice::ClosePeripheryObj(type, eLanguageVesk);
    CSetupDevice::DeletePeripheryObj(type, eLanguageVesk);
    EXPECT_EQ(CSetupDevice::PeripheryObjCount(), 0);
}

// One value below the range and two above it.
INSTANTIATE_TEST_SUITE_P(Types, RegistryTypes, ::testing::Values(-1, 6, 1000));

// The type is valid here, so the call gets past the range check and fails when the device is made.
// The failed attempt must not leave an entry behind, hence the count of 0.
TEST_F(Registry, AnUnknownLanguageMakesNoDevice) {
    EXPECT_FALSE(CSetupDevice::CreatePeripheryObj(ePeripheryCSD, static_cast<EReceiverLanguage>(2)));
    EXPECT_TRUE(log.Contains("CreatePeripheryObj: Create new periphery device failed"));
    EXPECT_EQ(CSetupDevice::PeripheryObjCount(), 0);
    EXPECT_EQ(CSetupDevice::GetPeripheryObj(ePeripheryCSD, static_cast<EReceiverLanguage>(2)), nullptr);
}

TEST_F(Registry, ClosingAndDeletingAllAskNothingOfADialupConnectionThatWasNeverMade) {
    // The hang-ups of a real call are tested with the dial-up (tests/dialup).
    CSetupDevice::ClosePeripheryObjs(eLanguageVesk);  // nothing registered, nothing dialled
    CSetupDevice::DeletePeripheryObjs(eLanguageVesk);
    EXPECT_FALSE(CDialupConnection::Instance().HasCall());
    // Registering a dial-up device does not dial, so HasCall stays false through the delete as
    // well.
    ASSERT_TRUE(CSetupDevice::CreatePeripheryObj(ePeripheryDialup, eLanguageVesk));
    ASSERT_TRUE(CSetupDevice::CreatePeripheryObj(ePeripheryVT3, eLanguageNovatel));
    // The language argument does not select what is deleted: the call names Vesk, yet the Novatel
    // VT3 device goes too.
    CSetupDevice::DeletePeripheryObjs(eLanguageVesk);
    EXPECT_EQ(CSetupDevice::PeripheryObjCount(), 0) << "whatever their language";
    EXPECT_FALSE(CDialupConnection::Instance().HasCall());
}

// ---- ports ------------------------------------------------------------------------------------

class DevicePorts : public VeskBench {
protected:
    // Adds COM2 and COM3 to the wiring, on receiver ports b and d, so that several devices can
    // hold different ports at once. COM9 stays unconnected, which the test of a failing open
    // relies on.
    DevicePorts() {
        bench.ConnectController(2, rx.Port("b"));
        bench.ConnectController(3, rx.Port("d"));
    }
    // Registers a device with its master settings but does not open the port; tests call
    // OpenPortIfNeeded for that. EXPECT is used because the ASSERT macros need a function
    // returning void. The type must still be free for Vesk, since a second registration is refused
    // and fails the test.
    static CPeripheryDevice& Make(EPeripheryDeviceType type, int com) {
        EXPECT_TRUE(CSetupDevice::CreatePeripheryObj(type, Com(com), eLanguageVesk));
        return *CSetupDevice::GetPeripheryObj(type, eLanguageVesk);
    }
    // False covers two cases: there is no line for that COM number, or there is one whose
    // controller end is closed.
    bool LineOpen(int com) {
        auto line = bench.ControllerLine(com);
        return line && line->ControllerOpen();
    }
};

TEST_F(DevicePorts, EqualSettingsOpenThePortOnceAndOtherSettingsReopenIt) {
    CPeripheryDevice& dev = Make(ePeripheryQD4, 1);
    ASSERT_TRUE(dev.OpenPortIfNeeded(Com(1)));
    const HANDLE first = dev.GetPortHandle();
    // Kept to compare line objects as well as handles, since a handle value alone could be reused
    // after a close. It also lets the old line be questioned after the reopen.
    auto line = bench.ControllerLine(1);
    ASSERT_TRUE(dev.OpenPortIfNeeded(Com(1)));
    EXPECT_EQ(dev.GetPortHandle(), first);
    EXPECT_EQ(bench.ControllerLine(1), line) << "no second open";

    // A different baud rate is enough to make the settings unequal: 115200 becomes 38400 on the
    // same COM1. The old line has to be closed, and the device's master settings must follow the
    // new rate.
    ASSERT_TRUE(dev.OpenPortIfNeeded(Com(1, 38400)));
    EXPECT_NE(bench.ControllerLine(1), line);
    EXPECT_FALSE(line->ControllerOpen());
    EXPECT_EQ(bench.ControllerLine(1)->ControllerConfig().baudRate, 38400u);
    EXPECT_EQ(dev.GetMasterComm().BaudRate, 38400u);
    EXPECT_TRUE(dev.GetCommonFunc()->OwnsPort());
}

TEST_F(DevicePorts, APortThatCannotOpenFails) {
    CPeripheryDevice& dev = Make(ePeripheryQD4, 9);
    EXPECT_FALSE(dev.OpenPortIfNeeded(Com(9)));
    EXPECT_TRUE(log.Contains("CPeripheryDevice::OpenPort: failed"));
    EXPECT_EQ(dev.GetPortHandle(), INVALID_HANDLE_VALUE);
    // ElementsAre with one value also rules out a second warning for the same failed open.
    EXPECT_THAT(Warnings(), ElementsAre(19643));
}

TEST_F(DevicePorts, AnAdoptedHandleIsNeverClosedByTheDevice) {
    // Plays the outside owner of a port: it opens COM1 itself and lends the handle to the device.
    CVeskCommonFunc host;
    HANDLE hostPort = Open(host, 1);
    CPeripheryDevice& dev = Make(ePeripheryCSD, 2);
    ASSERT_TRUE(dev.OpenPortIfNeeded(Com(2)));
    dev.SetPortHandle(hostPort);
    EXPECT_FALSE(LineOpen(2)) << "its own port is closed first";
    EXPECT_EQ(dev.GetPortHandle(), hostPort);
    EXPECT_FALSE(dev.GetCommonFunc()->OwnsPort());
    // On an adopted handle ClosePort just forgets the value. The host's handle must stay usable,
    // which the next checks confirm.
    dev.ClosePort();
    EXPECT_EQ(dev.GetPortHandle(), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(qiv_platform::IsCommHandle(hostPort));
    // Adopted a second time so that the delete below meets a device still holding a foreign
    // handle.
    dev.SetPortHandle(hostPort);
    CSetupDevice::DeletePeripheryObj(ePeripheryCSD, eLanguageVesk);
    EXPECT_TRUE(qiv_platform::IsCommHandle(hostPort));
    EXPECT_TRUE(LineOpen(1));
    // Neither the device nor the registry closes this handle, so the host has to.
    host.ClosePort(hostPort);
}

TEST_F(DevicePorts, DeletingADeviceClosesItsPort) {
    CPeripheryDevice& dev = Make(ePeripheryModemInfo, 1);
    ASSERT_TRUE(dev.OpenPortIfNeeded(Com(1)));
    CSetupDevice::DeletePeripheryObj(ePeripheryModemInfo, eLanguageVesk);
    // Asks the bench instead of the device, because the reference dev is dangling after the
    // delete.
    EXPECT_FALSE(LineOpen(1));
}

TEST_F(DevicePorts, ClosingForAPortSparesTheTypeAndOtherPorts) {
    CPeripheryDevice& spared = Make(ePeripheryQD4, 1);
    CPeripheryDevice& elsewhere = Make(ePeripheryCSD, 2);
    CPeripheryDevice& adopted = Make(ePeripheryVT3, 1);
    ASSERT_TRUE(spared.OpenPortIfNeeded(Com(1)));
    ASSERT_TRUE(elsewhere.OpenPortIfNeeded(Com(2)));
    CVeskCommonFunc host;
    HANDLE hostPort = Open(host, 3);
    adopted.SetPortHandle(hostPort);  // its master settings still name COM1

    // Devices are matched by the COM number in their master settings, not by the handle they hold.
    // The VT3 device loses its handle although that handle belongs to COM3, because its settings
    // say 1. The QD4 device also says 1 but is the excepted type.
    CSetupDevice::ClosePeripheryObjsForPort(eLanguageVesk, 1, ePeripheryQD4);
    EXPECT_TRUE(LineOpen(1));
    EXPECT_TRUE(LineOpen(2));
    EXPECT_EQ(adopted.GetPortHandle(), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(qiv_platform::IsCommHandle(hostPort)) << "adopted: forgotten, not closed";

    // Now the CSD device matches on port 2 and is closed, while COM1 stays open.
    CSetupDevice::ClosePeripheryObjsForPort(eLanguageVesk, 2, ePeripheryQD4);
    EXPECT_FALSE(LineOpen(2));
    EXPECT_TRUE(LineOpen(1));
    host.ClosePort(hostPort);
}

TEST_F(DevicePorts, DevicesOnOnePortTakeItInTurn) {
    CPeripheryDevice& a = Make(ePeripheryQD4, 1);
    CPeripheryDevice& b = Make(ePeripheryCSD, 1);
    ASSERT_TRUE(a.OpenPortIfNeeded(Com(1)));
    // Opening for b makes the registry's other holder of COM1 let go first, so a caller need not
    // close a beforehand but must expect its handle to be invalid afterwards.
    ASSERT_TRUE(b.OpenPortIfNeeded(Com(1))) << "a gives the port up first";
    EXPECT_EQ(a.GetPortHandle(), INVALID_HANDLE_VALUE);
    ASSERT_TRUE(a.OpenPortIfNeeded(Com(1)));
    EXPECT_EQ(b.GetPortHandle(), INVALID_HANDLE_VALUE);
    // A failed open leaves a warning, as the COM9 test shows, so an empty list means neither
    // handover ran into an occupied port.
    EXPECT_TRUE(Warnings().empty());
    CSetupDevice::ClosePeripheryObj(ePeripheryQD4, eLanguageVesk);
    EXPECT_FALSE(LineOpen(1));
    // Closing gives up the port but keeps the registration, unlike DeletePeripheryObj.
    EXPECT_NE(CSetupDevice::GetPeripheryObj(ePeripheryQD4, eLanguageVesk), nullptr);
}

TEST_F(DevicePorts, UnloadReleasesEverythingWithoutTraffic) {
    CPeripheryDevice& a = Make(ePeripheryQD4, 1);
    ASSERT_TRUE(a.OpenPortIfNeeded(Com(1)));
    CPeripheryDevice& b = Make(ePeripheryCSD, 2);
    CVeskCommonFunc host;
    HANDLE hostPort = Open(host, 3);
    b.SetPortHandle(hostPort);
    // Fetched before the unload, because the device and its handle are gone afterwards and the
    // line is what remains to be checked.
    auto line = bench.ControllerLine(1);
    // Cleared so that the empty transcript below speaks for the unload alone.
    rx.ClearTranscript();

    // Both references dangle from here on. The port the device opened is closed, while the handle
    // lent by the host is dropped without closing.
    CSetupDevice::UnloadPeripheryObjs();
    EXPECT_EQ(CSetupDevice::PeripheryObjCount(), 0);
    EXPECT_FALSE(line->ControllerOpen());
    EXPECT_EQ(line->BreakCount(), 0u) << "no break either";
    EXPECT_TRUE(rx.Transcript().empty());
    EXPECT_TRUE(qiv_platform::IsCommHandle(hostPort));
    host.ClosePort(hostPort);
}

// ---- the device's daisy chain -------------------------------------------------------------------

class VeskDeviceChain : public VeskBench {
protected:
    StatusWindow status;
    // Not owned by the fixture: the registry holds the device, and this pointer is good until the
    // device is deleted there.
    CPeripheryDevice* dev = nullptr;
    // The ASSERT macros cannot be used in a constructor, so this setup is done here. The device
    // sits on receiver port C at 38400 and is reached through COM1; the port is opened, but the
    // chain is left to each test.
    void SetUp() override {
        ASSERT_TRUE(CSetupDevice::CreatePeripheryObj(ePeripheryCSD, Com(1), Com(qiv_df::PortC, 38400), eLanguageVesk));
        dev = CSetupDevice::GetPeripheryObj(ePeripheryCSD, eLanguageVesk);
        dev->SetNotifyWnd(status.Handle());
        ASSERT_TRUE(dev->OpenPortIfNeeded(Com(1)));
    }
    /// A command line to the device through the chain, read as the setups read it (first line).
    std::string AskDevice(const char* command) {
        // The result of SendReceive is not looked at, since callers compare the reply text.
        CStringA text(command), reply;
        dev->GetCommonFunc()->SendReceive(dev->GetPortHandle(), text, reply, "test", true, false);
        return static_cast<const char*>(reply);
    }
};

// The exact order matters. Port c's rate is read before it is set to 38400, because closing has to
// put the old rate back. The port is prepared first and the terminal carrying the commands is
// switched over last. The first four entries end an earlier tunnel; the reopening test skips them
// with begin() + 4, so a change in their number must be made there too.
const std::vector<std::string> kVeskDeviceOpen = {
    "%%#OFF#", "#EOFF#", "%%set,/par/cur/term/echo,/dev/null", "%%set,cur/term/imode,cmd",  // earlier tunnel ended
    "dm", "%TEST%", "%%print,/cur/term",                                                    // receiver, master port
    "%%set,/par/pwr/switch,{y}", "%%set,/par/pwr/slots,on",                                 // power
    "%%print,/par/dev/ser/a/rate", "%%print,/par/dev/ser/c/rate", "%%print,/par/dev/ser/c/imode",
    "%%set,/par/dev/ser/c/rate,38400", "%%set,cur/term/eoff,\"#OFF#\"", "%%set,cur/term/echo,/dev/null",
    "%%set,cur/term/imode,cmd", "%%dm,/dev/ser/c", "%setrtscts%set,/par/dev/ser/c/rtscts,off",
    "%%set,/par/dev/ser/c/rate,38400", "%1%set,/par/dev/ser/c/ewrap,off", "%2%set,/par/dev/ser/c/echo,/dev/null",
    "%3%set,/par/dev/ser/c/imode,echo", "%4%set,/par/dev/ser/c/echo,/cur/term", "%5%set,/par/cur/term/imode,echo",
    "%6%set,/par/cur/term/echo,/dev/ser/c"};
// The terminal is taken out of pass-through first, then port c is restored. The 9600 is the rate
// read while opening, not the 38400 used for the device.
const std::vector<std::string> kVeskDeviceClose = {
    "#EOFF#", "%%set,/par/cur/term/echo,/dev/null", "%%set,cur/term/imode,cmd", "%%set,/par/dev/ser/c/echo,/dev/null",
    "%%set,/par/dev/ser/c/imode,cmd", "%%set,/par/dev/ser/c/rate,9600", "%setcmd%set,/par/dev/ser/c/imode,cmd"};

TEST_F(VeskDeviceChain, OpensThroughTheReceiverReportsAndCloses) {
    ASSERT_TRUE(dev->OpenDaisyChain());
    EXPECT_THAT(Lines(), ElementsAreArray(kVeskDeviceOpen));
    EXPECT_THAT(status.texts, ElementsAre("Opening Daisy Chain", "Daisy Chain Opened"));
    EXPECT_EQ(dev->GetMasterName(), CStringA("a"));
    EXPECT_EQ(dev->GetSlaveName(), CStringA("c"));
    // The command sends {y}, while the parameter reads back with three places, the other two being
    // n.
    EXPECT_EQ(Param("/par/pwr/switch"), "{y,n,n}");
    EXPECT_EQ(AskDevice("AT+CSQ\r"), "+CSQ: 20,0");  // the first line of the answer
    rx.ClearTranscript();

    dev->CloseDaisyChain();
    EXPECT_THAT(Lines(), ElementsAreArray(kVeskDeviceClose));
    // Closing also discards the chain object, so callers must expect null here and not a closed
    // object.
    EXPECT_EQ(dev->GetDaisyMode(), nullptr);
    EXPECT_THAT(status.texts, ElementsAre("Opening Daisy Chain", "Daisy Chain Opened", "Daisy Chain Closed"));
    EXPECT_EQ(Param("/par/dev/ser/c/rate"), "9600");
    // The master port keeps the rate it was opened with; the rate change and its undoing concern
    // port c.
    EXPECT_EQ(Param("/par/dev/ser/a/rate"), "115200");
    EXPECT_EQ(Param("/par/dev/ser/a/echo"), "/dev/null");
    EXPECT_TRUE(Warnings().empty());
}

TEST_F(VeskDeviceChain, StatusTextsAreTranslated) {
    // Registered after SetUp has created the device, so the texts are looked up when the chain
    // opens, not when the device is made.
    qiv_text::SetTranslation(CStringW("Opening Daisy Chain"), CStringW("Ouverture"));
    qiv_text::SetTranslation(CStringW("Daisy Chain Opened"), CStringW("Ouverte"));
    ASSERT_TRUE(dev->OpenDaisyChain());
    EXPECT_THAT(status.texts, ElementsAre("Ouverture", "Ouverte"));
}

TEST_F(VeskDeviceChain, ADeviceNotBehindTheReceiverOpensNothing) {
    // The slave settings stay in place, so the flag alone decides. Opening then counts as a
    // success with no traffic and no status text, and callers need not ask first.
    dev->SetDaisyNeeded(false);
    EXPECT_TRUE(dev->OpenDaisyChain());
    EXPECT_TRUE(Lines().empty());
    EXPECT_TRUE(status.texts.empty());
}

TEST_F(DevicePorts, ADeviceOnAControllerPortIsTalkedToDirectly) {
    // The modem on the controller's own COM4, not behind the receiver.
    auto& local = bench.AddDevice<sim::AtModem>(ModemAt(115200));
    // Wired straight to COM4, bypassing the receiver. The device is made without slave settings,
    // so OpenDaisyChain below succeeds without doing anything.
    bench.ConnectController(4, local.Port());
    CPeripheryDevice& dev = Make(ePeripheryModemInfo, 4);
    ASSERT_TRUE(dev.OpenPortIfNeeded(Com(4)));
    EXPECT_TRUE(dev.OpenDaisyChain());
    // 13 is the carriage return, which ends the first line of the modem's answer.
    dev.GetCommonFunc()->SetReplyTerminator(13);
    CStringA ati("ATI\r"), reply;
    ASSERT_TRUE(dev.GetCommonFunc()->SendReceive(dev.GetPortHandle(), ati, reply, "test", true, false));
    EXPECT_EQ(reply, CStringA("PERIPHERY GSM MODEM REV 1.0"));
    EXPECT_TRUE(rx.Transcript().empty());
}

TEST_F(VeskDeviceChain, ASilentReceiverStillGetsTheOpeningAndFailureTexts) {
    // Read, changed and written back, so the other knobs keep their values.
    auto knobs = rx.GetKnobs();
    knobs.silent = true;
    rx.SetKnobs(knobs);
    EXPECT_FALSE(dev->OpenDaisyChain());
    EXPECT_TRUE(log.Contains("CPeripheryDevice::OpenDaisyChain: TestReceiver failed"));
    EXPECT_THAT(status.texts, ElementsAre("Opening Daisy Chain", "Failed To Open Daisy Chain"));
    // A silent receiver still records what it is sent, so the transcript shows where the opening
    // stopped.
    EXPECT_EQ(Lines().back(), "%TEST%") << "no chain commands after the failed test";
}

TEST_F(VeskDeviceChain, TheChainFollowsThePortWhenTheDeviceReopensIt) {
    ASSERT_TRUE(dev->OpenDaisyChain());
    // The port goes (another device needs it) and comes back with a new handle; the receiver is
    // still in pass-through.
    dev->ClosePort();
    // The chain object outlives the port with an invalid handle. It has to, because it holds what
    // closing the chain needs, and OpenPortIfNeeded then passes it the new handle.
    EXPECT_EQ(dev->GetDaisyMode()->GetPortHandle(), INVALID_HANDLE_VALUE);
    ASSERT_TRUE(dev->OpenPortIfNeeded(Com(1)));
    EXPECT_EQ(dev->GetDaisyMode()->GetPortHandle(), dev->GetPortHandle());
    // Answered without another OpenDaisyChain, which shows the tunnel in the receiver survived the
    // change of handle.
    EXPECT_EQ(AskDevice("AT\r"), "OK");
    rx.ClearTranscript();
    dev->CloseDaisyChain();
    EXPECT_THAT(Lines(), ElementsAreArray(kVeskDeviceClose));
    EXPECT_EQ(Param("/par/dev/ser/c/rate"), "9600");
}

TEST_F(VeskDeviceChain, OpeningAgainClosesTheChainLeftOpenAndReallyReopens) {
    ASSERT_TRUE(dev->OpenDaisyChain());
    rx.ClearTranscript();
    ASSERT_TRUE(dev->OpenDaisyChain());
    // The earlier chain is closed in full, then the device's open runs again from the receiver test.
    std::vector<std::string> expected = {"#EOFF#", "%%set,/par/cur/term/echo,/dev/null", "%%set,cur/term/imode,cmd",
                                         "%%set,/par/dev/ser/c/echo,/dev/null", "%%set,/par/dev/ser/c/imode,cmd",
                                         "%%set,/par/dev/ser/c/rate,9600", "%setcmd%set,/par/dev/ser/c/imode,cmd"};
    // Skips the four entries that end an earlier tunnel, because the full close listed above takes
    // their place.
    expected.insert(expected.end(), kVeskDeviceOpen.begin() + 4, kVeskDeviceOpen.end());
    EXPECT_THAT(Lines(), ElementsAreArray(expected));
    EXPECT_EQ(AskDevice("AT\r"), "OK") << "the pass-through is really there";
    // Shows that the close comes before the rate is read again. Reading first would have saved
    // 38400, the chain's own rate, and a later close would have restored that.
    EXPECT_EQ(dev->GetDaisyMode()->GetSavedSlaveRate(), 9600u);
}

// The name becomes the test's suffix, and the code goes in as the slave port under the given
// language.
struct WrongCode {
    const char* name;
    EReceiverLanguage language;
    int code;
};

class WrongSlaveCodes : public VeskBench, public ::testing::WithParamInterface<WrongCode> {};

TEST_P(WrongSlaveCodes, FailBeforeAnyTraffic) {
    const WrongCode& c = GetParam();
    StatusWindow status;
    // Registration accepts the wrong code; it is judged when the chain is opened.
    ASSERT_TRUE(CSetupDevice::CreatePeripheryObj(ePeripheryQD4, Com(1), Com(c.code, 38400), c.language));
    CPeripheryDevice* dev = CSetupDevice::GetPeripheryObj(ePeripheryQD4, c.language);
    dev->SetNotifyWnd(status.Handle());
    ASSERT_TRUE(dev->OpenPortIfNeeded(Com(1)));
    // The counter may already be above zero, so it is compared with this earlier reading. A wrong
    // code must be reported as an ordinary failure and not raise a consistency check.
    const unsigned checks = qiv_logging::ConsistencyCheckCount();
    EXPECT_FALSE(dev->OpenDaisyChain());
    EXPECT_TRUE(rx.Transcript().empty());
    EXPECT_THAT(status.texts, ElementsAre("Opening Daisy Chain", "Failed To Open Daisy Chain"));
    EXPECT_TRUE(log.Contains("CPeripheryDevice::OpenDaisyChain: no receiver port for code " + std::to_string(c.code)));
    EXPECT_EQ(qiv_logging::ConsistencyCheckCount(), checks);
    EXPECT_EQ(dev->GetDaisyMode(), nullptr);
}

// NovatelCOM2 and PortC are valid codes, each opened successfully under its own language elsewhere
// in these tests, so here the language makes them wrong. The others are plain numbers without a
// port in the language given.
INSTANTIATE_TEST_SUITE_P(Codes, WrongSlaveCodes,
                         ::testing::Values(WrongCode{"vesk_novatel_code", eLanguageVesk, qiv_df::NovatelCOM2},
                                           WrongCode{"vesk_zero", eLanguageVesk, 0},
                                           WrongCode{"vesk_five", eLanguageVesk, 5},
                                           WrongCode{"novatel_vesk_code", eLanguageNovatel, qiv_df::PortC},
                                           WrongCode{"novatel_20004", eLanguageNovatel, 20004}),
                         [](const auto& info) { return std::string(info.param.name); });

// Gives the Novatel chain test a suite name of its own and adds nothing to the bench.
class NovatelDeviceChain : public NovatelBench {};

TEST_F(NovatelDeviceChain, TheSlavePortIsNamedByTheLanguage) {
    StatusWindow status;
    ASSERT_TRUE(CSetupDevice::CreatePeripheryObj(ePeripheryCSD, Com(1), Com(qiv_df::NovatelCOM2, 38400), eLanguageNovatel));
    CPeripheryDevice* dev = CSetupDevice::GetPeripheryObj(ePeripheryCSD, eLanguageNovatel);
    dev->SetNotifyWnd(status.Handle());
    ASSERT_TRUE(dev->OpenPortIfNeeded(Com(1)));
    ASSERT_TRUE(dev->OpenDaisyChain());
    EXPECT_EQ(dev->GetSlaveName(), CStringA("COM2"));
    EXPECT_EQ(dev->GetMasterName(), CStringA("COM1"));
    const auto lines = Lines();
    // Guards the index below: size() is unsigned, so size() - 2 would wrap around with fewer than
    // two lines.
    ASSERT_GE(lines.size(), 2u);
    // The two ports are cross-connected, COM2 first. COM1 carries the commands and stops
    // interpreting them once it is switched, so it must come last.
    EXPECT_EQ(lines[lines.size() - 2], "INTERFACEMODE COM2 TCOM1 NONE ON");
    EXPECT_EQ(lines.back(), "INTERFACEMODE COM1 TCOM2 NONE ON");
    CStringA at("AT\r"), reply;
    ASSERT_TRUE(dev->GetCommonFunc()->SendReceive(dev->GetPortHandle(), at, reply, "test", true, false));
    EXPECT_EQ(reply, CStringA("OK"));
    dev->CloseDaisyChain();
    // Closing undoes both changes to COM2: it takes NOVATEL commands again and is back at 9600
    // instead of 38400.
    EXPECT_EQ(rx.Settings("COM2").rxType, "NOVATEL");
    EXPECT_EQ(rx.Settings("COM2").baud, 9600u);
    EXPECT_THAT(status.texts, ElementsAre("Opening Daisy Chain", "Daisy Chain Opened", "Daisy Chain Closed"));
}

// ---- the setup base class ---------------------------------------------------------------------

TEST(SetupDevice, StatusTextsArePostedAsHeapCopiesTheWindowFrees) {
    StatusWindow status;
    TestSetup setup(eLanguageVesk, status.Handle());
    const CStringW text("Sending Radio Command");
    setup.SetDisplayText(text);
    EXPECT_TRUE(status.texts.empty()) << "posted, not sent";
    EXPECT_EQ(status.window.QueuedMessages(), 1u);
    // Delivery waits for the window's message loop, so the text must outlive the SetDisplayText
    // call; that is why a copy travels with the message.
    status.window.Pump();
    EXPECT_THAT(status.texts, ElementsAre("Sending Radio Command"));

    // Not translated here: the callers pass translated text.
    CleanState state;
    // A translation is available and still not applied, unlike in OpenDaisyChain, which translates
    // its own texts.
    qiv_text::SetTranslation(CStringW("Sending Radio Command"), CStringW("Envoi"));
    setup.SetDisplayText(text);
    status.window.Pump();
    EXPECT_EQ(status.texts.back(), "Sending Radio Command");

    TestSetup noWindow(eLanguageVesk, nullptr);
    noWindow.SetDisplayText(text);  // nothing to post to, nothing leaks
    EXPECT_EQ(status.window.QueuedMessages(), 0u);
}

TEST(SetupDevice, ACopyHasItsOwnCommandObject) {
    qiv_logging::CaptureSink log;
    StatusWindow status;
    TestSetup a(eLanguageNovatel, status.Handle());
    // The copy gets a separate command object, built for the same language and notify window.
    // Sharing one would let a change through one setup show up in the other.
    TestSetup b(a);
    ASSERT_NE(b.GetCommonFunc(), nullptr);
    EXPECT_NE(b.GetCommonFunc(), a.GetCommonFunc());
    EXPECT_EQ(b.GetCommonFunc()->GetReceiverLanguage(), eLanguageNovatel);
    EXPECT_EQ(b.GetCommonFunc()->GetNotifyWnd(), status.Handle());
    TestSetup c(eLanguageVesk, nullptr);
    // The target starts out as Vesk without a window, so the assignment has to replace its command
    // object and not merely keep the old one.
    c = a;
    EXPECT_NE(c.GetCommonFunc(), a.GetCommonFunc());
    EXPECT_EQ(c.GetLanguage(), eLanguageNovatel);

    // An unknown language leaves the setup without a command object. It can still be constructed,
    // but GetCommonFunc returns null, and SetDisplayText posts nothing even though the window is
    // valid.
    TestSetup unknown(static_cast<EReceiverLanguage>(9), status.Handle());
    EXPECT_EQ(unknown.GetCommonFunc(), nullptr);
    EXPECT_TRUE(log.Contains("CreateCommonFunc: unknown receiver language 9"));
    unknown.SetDisplayText(CStringW("x"));
    EXPECT_EQ(status.window.QueuedMessages(), 0u);
}

// ---- ParseCsqValue ------------------------------------------------------------------------------

struct CsqCase {
    const char* reply;
    int value;
};

class Csq : public ::testing::TestWithParam<CsqCase> {};

// The value is the number at the start of the text between "CSQ:" and the next comma. If either is
// absent the result is -1; if both are there but no number starts the text, it is 0.
TEST_P(Csq, ReadsTheValueBeforeTheFirstComma) {
    EXPECT_EQ(ParseCsqValue(CStringW(GetParam().reply)), GetParam().value) << GetParam().reply;
}

// In the last case a comma follows CSQ directly, so the marker with its colon is not found and the
// result is -1, not 17 or 4. The twenty nines do not wrap but stop at 2147483647, the largest
// 32-bit int. A negative number such as -5 passes through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Replies, Csq,
    ::testing::Values(CsqCase{"\r\n+CSQ: 17,99\r\n\r\nOK\r\n", 17}, CsqCase{"+CSQ:17,99", 17},
                      CsqCase{"+CSQ: 17\r\nOK", -1},           // no comma after it
                      CsqCase{"\r\nOK\r\n", -1},                // no CSQ: at all
                      CsqCase{"+CSQ: ,99", 0},                  // empty
                      CsqCase{"+CSQ: 99 ,0", 99}, CsqCase{"+CSQ: x1,2", 0}, CsqCase{"+CSQ: -5,2", -5},
                      CsqCase{"+CSQ: 31,0,+CSQ: 2,0", 31},      // the first one counts
                      CsqCase{"+CSQ: 99999999999999999999,1", 2147483647}, CsqCase{"", -1},
                      CsqCase{"+CSQ, 17: 4", -1}));

}  // namespace
