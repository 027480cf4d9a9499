// CSetupDialup on the remote access path, on the virtual clock: the connection through the bench
// modem (its exact lines, the dial events, the phone-book entry, the timings of the polls), every way
// it does not connect, the modem's replies late and in pieces, the hang-ups and their limits, the
// port conflicts, the periphery registry's close functions, copies, and what stays secret.
#include <fstream>
#include <sstream>

#include "periphery/dialup/ModemDiscovery.h"
#include "platform/DevConfig.h"
#include "platform/Registry.h"
#include "platform/RegistryKeys.h"
#include "platform/Serial.h"
#include "platform/Trace.h"
#include "platform/Text.h"
#include "tests/dialup/DialupFixture.h"

namespace dialuptest {
namespace {

using ::testing::ElementsAre;
using plat::RegRoot;
using DialResult = sim::AtModem::DialResult;

// Where the phone-book entry is stored. The tests read it to check the values written, or test
// that the key is absent to prove a dial stopped before it wrote anything.
const char kEntryKey[] = "Comm\\RasBook\\QivConn";

// Reads the file whole and in binary, so nothing in it is translated. A file that can't be opened
// gives an empty string, in which no search finds anything, so a caller must first look for
// something it knows to be there.
std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class SetupDialup : public DialupBench {
protected:
    std::string Entry(const char* name) {
        return plat::Registry::Instance().GetString(RegRoot::LocalMachine, kEntryKey, name).value_or("<none>");
    }
    // A missing number reads as 0xDEAD, which equals none of the numbers the tests expect
    // (0x400208, 4 and 1), so an absent value fails the comparison.
    std::uint32_t EntryNumber(const char* name) {
        return plat::Registry::Instance().GetDword(RegRoot::LocalMachine, kEntryKey, name).value_or(0xDEAD);
    }
    // A port with no line on the bench counts as closed.
    bool LineOpen(int com) {
        auto line = bench.ControllerLine(com);
        return line && line->ControllerOpen();
    }
};

// The reference run for the other tests: exact lines, states and times of one dial and one waiting
// hang-up. Other tests build on these figures, such as 400 ms before the first poll, one second
// between polls and 2010 ms for a hang-up.
TEST_F(SetupDialup, ConnectsThroughTheModemOnTheRadioPortAndHangsUp) {
    auto setup = Setup();
    const std::uint64_t t0 = Now();
    ASSERT_EQ(setup->DialProc(), 1);
    // 400 ms before the dial, then a poll every second: CONNECT (2.01 s after "ATD") is seen at the
    // fourth poll, 3 s after the first.
    EXPECT_DOUBLE_EQ(ElapsedMs(t0), 3400.0);
    EXPECT_THAT(modem.ReceivedLines(), ElementsAre("AT", "ATD*99#"));
    EXPECT_THAT(window.States(), ElementsAre(plat::RASCS_OpenPort, plat::RASCS_PortOpened, plat::RASCS_ConnectDevice,
                                             plat::RASCS_DeviceConnected, plat::RASCS_AllDevicesConnected,
                                             plat::RASCS_Connected));
    EXPECT_TRUE(window.Texts().empty());
    EXPECT_EQ(setup->IsConnected(), 1);
    EXPECT_EQ(setup->GetModemName().ToUtf8(), kBenchModemName);
    // The phone-book entry as written, and the radio's speed in its configuration.
    EXPECT_EQ(Entry("Phone"), "*99#");
    EXPECT_EQ(Entry("DeviceName"), kBenchModemName);
    EXPECT_EQ(Entry("DeviceType"), "modem");
    EXPECT_EQ(EntryNumber("Options"), 0x400208u);
    EXPECT_EQ(EntryNumber("NetProtocols"), 4u);
    EXPECT_EQ(EntryNumber("FramingProtocol"), 1u);
    const auto blob = plat::Registry::Instance().GetBinary(RegRoot::LocalMachine, kEntryKey, "DevCfg").value_or("");
    EXPECT_EQ(plat::devcfg::Read(reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()).speed, 115200u);
    const auto dial = plat::LastRasDial();
    EXPECT_EQ(dial.entryName, u"QivConn");
    // The dial record is asked whether a name and a password were given, not what they were.
    EXPECT_TRUE(dial.userNameGiven && dial.passwordGiven);

    const std::uint64_t t1 = Now();
    EXPECT_EQ(setup->Hangup(false), 1);
    // The escape's guard times and ATH; asked every 10 ms until the handle is gone.
    EXPECT_DOUBLE_EQ(ElapsedMs(t1), 2010.0);
    EXPECT_THAT(modem.ReceivedLines(), ElementsAre("AT", "ATD*99#", "ATH"));
    // The escape is sent while the call is up, so the modem records it as call data and not as a
    // command line. That is why the list of lines shows just "ATH" for the hang-up.
    EXPECT_EQ(modem.CallData(), "+++");
    EXPECT_FALSE(modem.InCall());
    EXPECT_FALSE(LineOpen(3));
    EXPECT_EQ(setup->IsConnected(), 0);
    EXPECT_FALSE(CDialupConnection::Instance().HasCall());
}

// Searches the places where the login could leak during a full dial and hang-up. Each search for
// an absent text is paired with a check that the file or the trace has content at all, since an
// empty one would pass without proving anything.
TEST_F(SetupDialup, NoSecretInTheRegistryFileTheLogOrTheTrace) {
    std::vector<std::string> trace;
    plat::SetSerialTraceSink([&](const std::string& line) { trace.push_back(line); });
    auto setup = Setup();
    ASSERT_EQ(setup->DialProc(), 1);
    setup->Hangup(false);
    // The sink holds a reference to the local vector, so it has to be taken out before the test
    // ends and the vector is gone.
    plat::SetSerialTraceSink(nullptr);
    const std::string file = FileText(state.RegistryFile());
    EXPECT_NE(file.find("QivConn"), std::string::npos) << "the entry is in the file";
    EXPECT_EQ(file.find("s3cret-pass"), std::string::npos);
    EXPECT_EQ(file.find("fielduser"), std::string::npos);
    EXPECT_FALSE(trace.empty());
    for (const auto& line : trace) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    // Logs the name and the password in plain on purpose, after a dial has used the object, to
    // show that the log masks the values themselves wherever they turn up in a message.
    qiv_logging::LOGMESSAGE(2, "user %s password %s", "fielduser", "s3cret-pass");
    EXPECT_FALSE(log.Contains("fielduser") || log.Contains("s3cret-pass")) << "both are masked from now on";
}

// Pairs a result the modem gives to the dial with the error code that the final disconnect event
// must carry.
struct OutcomeCase {
    const char* what;
    DialResult result;
    plat::DWORD error;
};
// Found by the test framework through the argument's namespace; it makes a failure name the case
// instead of dumping its bytes.
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.what; }

class DialOutcome : public SetupDialup, public ::testing::WithParamInterface<OutcomeCase> {};

// The four results differ in the error code alone: return value, time, status text and the state
// left behind must be the same for each.
TEST_P(DialOutcome, ADisconnectedCallIsHungUpAndSaidSo) {
    modem.SetDialResult("", GetParam().result);
    auto setup = Setup();
    const std::uint64_t t0 = Now();
    EXPECT_EQ(setup->DialProc(), 0);
    // The result comes 2 s after "ATD": seen at the fourth poll; the hang-up finds the call over.
    EXPECT_DOUBLE_EQ(ElapsedMs(t0), 3400.0);
    EXPECT_THAT(window.Texts(), ElementsAre("Failed to Connect"));
    // The events are read straight from the field, so the window's queue is pumped first to bring
    // in what was posted.
    window.window.Pump();
    // Calling back() on an empty vector is undefined, so the test has to stop here if no event
    // came.
    ASSERT_FALSE(window.events.empty());
    EXPECT_EQ(window.events.back(), (DialWindow::Event{plat::RASCS_Disconnected, GetParam().error}));
    EXPECT_FALSE(LineOpen(3));
    EXPECT_FALSE(CDialupConnection::Instance().HasCall());
    // HasCall looks at the library's own record of the call, this at the platform's: neither may
    // keep a connection after a failed dial.
    EXPECT_EQ(plat::RasConnectionCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Results, DialOutcome,
                         ::testing::Values(OutcomeCase{"busy", DialResult::Busy, plat::ERROR_LINE_BUSY},
                                           OutcomeCase{"no carrier", DialResult::NoCarrier, plat::ERROR_NO_CARRIER},
                                           OutcomeCase{"no dial tone", DialResult::NoDialtone, plat::ERROR_NO_DIALTONE},
                                           OutcomeCase{"no answer", DialResult::NoAnswer, plat::ERROR_NO_ANSWER}));

// A scripted reply to the exact dial line takes the place of a call result. The modem refuses the
// command itself, which must reach the window as a device error and not as one of the line errors
// above.
TEST_F(SetupDialup, AModemThatAnswersTheDialWithErrorIsNotConnected) {
    modem.On("ATD*99#", "\r\nERROR\r\n");
    auto setup = Setup();
    EXPECT_EQ(setup->DialProc(), 0);
    window.window.Pump();
    EXPECT_EQ(window.events.back(), (DialWindow::Event{plat::RASCS_Disconnected, plat::ERROR_FROM_DEVICE}));
    EXPECT_THAT(window.Texts(), ElementsAre("Failed to Connect"));
}

// Two limits can end an unanswered dial, and the shorter one wins. With the dialler's 60 s the
// call ends at 60.4 s and the poll at 61.4 s reports it; with 300 s the 120 s of DialProc run out
// first.
TEST_F(SetupDialup, ADialNobodyAnswersIsGivenUpByTheDiallerOrAfterTwoMinutes) {
    modem.SetDialResult("", DialResult::Nothing);
    auto setup = Setup();
    std::uint64_t t0 = Now();
    EXPECT_EQ(setup->DialProc(), 0);
    // The dialler's own limit (60 s after "ATD" at 0.4 s) ends the call; the next poll sees it.
    EXPECT_DOUBLE_EQ(ElapsedMs(t0), 61400.0);
    window.window.Pump();
    EXPECT_EQ(window.events.back(), (DialWindow::Event{plat::RASCS_Disconnected, plat::ERROR_NO_ANSWER}));

    // A dialler that waits longer than DialProc: DialProc's 120 s end it, and its hang-up makes the
    // modem give up the dial.
    plat::SetSetting("dialup.answer_timeout_s", "300");
    // Texts and modem lines are cleared so that the exact lists below describe the second dial
    // alone.
    window.texts.clear();
    modem.ClearRecord();
    t0 = Now();
    EXPECT_EQ(setup->DialProc(), 0);
    // 400 ms, then polls from 0.4 s to 120.4 s; the hang-up (ATH and its OK) takes 10 ms.
    EXPECT_DOUBLE_EQ(ElapsedMs(t0), 120410.0);
    // No call came up, so the hang-up is ATH without the escape and its guard times: 10 ms here
    // against 2010 ms for a connected call.
    EXPECT_THAT(modem.ReceivedLines(), ElementsAre("AT", "ATD*99#", "ATH"));
    EXPECT_THAT(window.Texts(), ElementsAre("Failed to Connect"));
    EXPECT_FALSE(LineOpen(3));
}

// Three causes lead to the same status text, and in each the refusal comes before a byte reaches
// the modem.
TEST_F(SetupDialup, RefusedDialsSayWhyAndSendNothing) {
    // A port in use, a number outside the dialling alphabet, a modem the platform lists no device for.
    CCommonFunc* holder = CreateCommonFunc(eLanguageVesk, nullptr);
    HANDLE held = Open(*holder, 3);
    auto setup = Setup();
    EXPECT_EQ(setup->DialProc(), 0);
    // The port is freed before the next dials; otherwise they would be refused for the busy port
    // and not for the cause under test.
    plat::CloseHandle(held);
    auto letters = Setup(eLanguageVesk, u"555-CALL");
    EXPECT_EQ(letters->DialProc(), 0);
    // The registry names a modem on COM4, so the search by port succeeds and the dial itself is
    // refused. With no name found for the port the text would be "Cannot find modem on specified
    // port", as ModemChoice shows.
    plat::Registry::Instance().SetString(RegRoot::LocalMachine, "ExtModems\\0", "FriendlyName", "Registry modem");
    plat::Registry::Instance().SetString(RegRoot::LocalMachine, "ExtModems\\0", "Port", "COM4:");
    radio.Port = 4;
    auto unlisted = Setup();
    EXPECT_EQ(unlisted->DialProc(), 0);
    EXPECT_THAT(window.Texts(), ElementsAre("Failed to dial the modem", "Failed to dial the modem", "Failed to dial the modem"));
    EXPECT_TRUE(modem.ReceivedLines().empty());
    EXPECT_FALSE(CDialupConnection::Instance().HasCall());
    delete holder;
}

// One device list with the port the radio is on and the name that must be dialled. The list is
// split at semicolons, and an entry is a type and a name parted by its first colon: "modem:Bench
// modem on COM3:" gives the name "Bench modem on COM3:", closing colon included.
struct DevicesCase {
    const char* what;
    std::string devices;
    int port;
    const char* dialled;  // null: no modem on the port
};
void PrintTo(const DevicesCase& c, std::ostream* os) { *os << c.what; }

class ModemChoice : public SetupDialup, public ::testing::WithParamInterface<DevicesCase> {};

// The port picks the device, not its place in the list: with three devices and port 3 the second
// one is dialled. One device on another port is not taken as a substitute.
TEST_P(ModemChoice, TheModemListedOnTheRadioPortIsDialled) {
    plat::SetSetting(plat::kRasDevicesSetting, GetParam().devices);
    radio.Port = GetParam().port;
    auto setup = Setup();
    const int result = setup->DialProc();
    if (!GetParam().dialled) {
        EXPECT_EQ(result, 0);
        EXPECT_THAT(window.Texts(), ElementsAre("Cannot find modem on specified port"));
        // The modem is looked up before the phone-book entry is written, so a failed search leaves
        // the registry without the key.
        EXPECT_FALSE(plat::Registry::Instance().KeyExists(RegRoot::LocalMachine, kEntryKey)) << "no entry written";
        EXPECT_TRUE(modem.ReceivedLines().empty());
        return;
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Entry("DeviceName"), GetParam().dialled);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, ModemChoice,
    ::testing::Values(DevicesCase{"no device at all", "", 3, nullptr},
                      DevicesCase{"one device on another port", "modem:Other on COM5:", 3, nullptr},
                      DevicesCase{"one device", "modem:Bench modem on COM3:", 3, "Bench modem on COM3:"},
                      DevicesCase{"many devices", "modem:A on COM5:;modem:Bench modem on COM3:;modem:C on COM7:", 3,
                                  "Bench modem on COM3:"},
                      DevicesCase{"a port the radio is not on", "modem:Bench modem on COM3:", 5, nullptr}));

// How the modem's replies are distorted. With {1000, 3, 150} a reply of six bytes starts a second
// late and comes in two pieces 150 ms apart.
struct ShapeCase {
    std::uint32_t delayMs;
    std::size_t fragmentBytes;
    std::uint32_t gapMs;
};
void PrintTo(const ShapeCase& c, std::ostream* os) {
    *os << c.delayMs << " ms late, in pieces of " << c.fragmentBytes << " with " << c.gapMs << " ms between";
}

class SlowModem : public SetupDialup, public ::testing::WithParamInterface<ShapeCase> {};

// Checks the exchange but not its duration, which depends on the shape. The exact list of lines
// matters: a second "AT" would mean the first probe was given up too early, and its late reply
// could then be taken for the answer to the next command.
TEST_P(SlowModem, RepliesLateAndInPiecesStillConnectAndHangUp) {
    modem.SetReplyShape(GetParam().delayMs, GetParam().fragmentBytes, GetParam().gapMs);
    auto setup = Setup();
    ASSERT_EQ(setup->DialProc(), 1);
    EXPECT_THAT(modem.ReceivedLines(), ElementsAre("AT", "ATD*99#")) << "one probe answered, never a second";
    EXPECT_EQ(setup->Hangup(false), 1);
    EXPECT_FALSE(modem.InCall());
    EXPECT_THAT(modem.ReceivedLines(), ElementsAre("AT", "ATD*99#", "ATH"));
}

INSTANTIATE_TEST_SUITE_P(Shapes, SlowModem,
                         ::testing::Values(ShapeCase{250, 0, 0}, ShapeCase{1000, 0, 0}, ShapeCase{250, 1, 40},
                                           ShapeCase{1000, 3, 150}));

// Tests both sides of the limit of 15 characters that the RAS dial parameters set for a domain. A
// domain of 16 is dropped whole, not cut to 15, since a shortened name would be a different
// domain.
TEST_F(SetupDialup, ALongDomainIsNotPassedToTheDial) {
    auto setup = Setup();
    setup->SetNetworkParam(W(u"*99#"), W(u"u"), W(u"p"), W(u""), W(u"fifteen-chars-x"));
    setup->DialProc();
    EXPECT_EQ(plat::LastRasDial().domain, u"fifteen-chars-x");
    setup->Hangup(true);
    // Hangup(true) returns while the modem is still being hung up, so the session is given time to
    // end before the next dial.
    plat::WaitForDialSessions(5000);
    setup->SetNetworkParam(W(u"*99#"), W(u"u"), W(u"p"), W(u""), W(u"sixteen-chars-xy"));
    setup->DialProc();
    EXPECT_EQ(plat::LastRasDial().domain, u"");
}

// ---- hanging up --------------------------------------------------------------------------------

TEST_F(SetupDialup, HangupWithoutWaitReturnsAtOnceAndTheModemIsHungUpAsTimeGoesOn) {
    auto setup = Setup();
    ASSERT_EQ(setup->DialProc(), 1);
    const std::uint64_t t0 = Now();
    EXPECT_EQ(setup->Hangup(true), 1);
    // The clock is virtual and moves when something waits, so equal times prove that the hang-up
    // did not wait at all.
    EXPECT_EQ(Now(), t0);
    // The library forgets the call at once while the modem is still in it. Until the hang-up has
    // run its course, HasCall and InCall disagree.
    EXPECT_FALSE(CDialupConnection::Instance().HasCall());
    EXPECT_TRUE(modem.InCall());
    // A hang-up takes 2010 ms, so 2100 ms is enough for it to finish.
    Wait(2100);
    EXPECT_FALSE(modem.InCall());
    EXPECT_EQ(modem.ReceivedLines().back(), "ATH");
}

// A second dial on a connected object needs no Hangup from the caller. The port is free at 2.01 s,
// and polls at 2.01, 3.01, 4.01 and 5.01 s follow, the last of which sees the connection.
TEST_F(SetupDialup, DiallingAgainHangsTheFirstCallUpAndWaitsForItsPort) {
    auto setup = Setup();
    ASSERT_EQ(setup->DialProc(), 1);
    const std::uint64_t t0 = Now();
    // The port conflict hangs the first call up without waiting; the dial waits for the port.
    ASSERT_EQ(setup->DialProc(), 1);
    // The second "AT" stands after "ATH": the new dial starts on the port once the old call has
    // left it.
    EXPECT_THAT(modem.ReceivedLines(), ElementsAre("AT", "ATD*99#", "ATH", "AT", "ATD*99#"));
    // The hang-up takes 2.01 s (the 400 ms before the dial among them), then 3 s of polls.
    EXPECT_DOUBLE_EQ(ElapsedMs(t0), 5010.0);
    EXPECT_EQ(setup->IsConnected(), 1);
    setup->Hangup(false);
}

// The silent modem would hold the hang-up for 3 + 2 = 5 s, which is longer than the 4 s Hangup is
// willing to wait. It still returns 1 and forgets the call, so the result does not tell whether
// the modem hung up.
TEST_F(SetupDialup, AWaitingHangupGivesUpAfterFourSeconds) {
    auto setup = Setup();
    ASSERT_EQ(setup->DialProc(), 1);
    modem.SetSilent(true);  // no OK to the escape nor to ATH: the dialler waits 3 s, then 2 s
    const std::uint64_t t0 = Now();
    EXPECT_EQ(setup->Hangup(false), 1);
    EXPECT_DOUBLE_EQ(ElapsedMs(t0), 4000.0);
    EXPECT_FALSE(CDialupConnection::Instance().HasCall());
    // Nothing was dialled: a hang-up only forgets the handle.
    CDialupConnection::Instance().Reset();
    const std::uint64_t t1 = Now();
    EXPECT_EQ(Setup()->Hangup(false), 1);
    // With no call there is nothing to wait for, so the clock has not moved.
    EXPECT_EQ(Now(), t1);
}

// The port of a call is read from the device name ("on COM3:") or, where the name doesn't show it,
// looked up in the registry by the friendly name. Each kind of name is tried with a foreign port,
// which must leave the call alone, and with its own port, which must end it.
TEST_F(SetupDialup, APortConflictIsFoundByTheDeviceNameOrTheModemList) {
    // A device whose name gives no port, listed on COM3 by the registry.
    plat::SetSetting(plat::kRasDevicesSetting, "modem:GPRS stick=COM3:");
    plat::Registry::Instance().SetString(RegRoot::LocalMachine, "ExtModems\\0", "FriendlyName", "GPRS stick");
    plat::Registry::Instance().SetString(RegRoot::LocalMachine, "ExtModems\\0", "Port", "COM3:");
    struct Case {
        const char* devices;
        PORT_TYPE port;
        bool hungUp;
    };
    const Case cases[] = {{"modem:Bench modem on COM3:", 2, false},
                          {"modem:Bench modem on COM3:", 3, true},
                          {"modem:GPRS stick=COM3:", 4, false},
                          {"modem:GPRS stick=COM3:", 3, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.devices) + " asked for COM" + std::to_string(c.port));
        plat::SetSetting(plat::kRasDevicesSetting, c.devices);
        auto setup = Setup();
        ASSERT_EQ(setup->DialProc(), 1);
        // The result is 1 with or without a conflict; whether the call was ended shows in HasCall
        // and IsConnected.
        EXPECT_EQ(setup->HangupIfPortConflict(c.port, true), 1);
        EXPECT_EQ(CDialupConnection::Instance().HasCall(), !c.hungUp);
        EXPECT_EQ(setup->IsConnected(), c.hungUp ? 0 : 1);
        // Where there was no conflict the call is still up, and it has to end before the next case
        // dials.
        setup->Hangup(false);
    }
}

// The registry's functions are not given the connection object, yet they end its call. The
// language they are passed makes no difference to that, as the Novatel close ends a call dialled
// for Vesk; the port does, for the function that takes one.
TEST_F(SetupDialup, TheRegistrysCloseFunctionsHangTheConnectionUp) {
    struct Case {
        const char* what;
        void (*close)();
        bool hungUp;
    };
    const Case cases[] = {
        {"ClosePeripheryObjs", [] { CSetupDevice::ClosePeripheryObjs(eLanguageNovatel); }, true},
        {"DeletePeripheryObjs", [] { CSetupDevice::DeletePeripheryObjs(eLanguageVesk); }, true},
        {"ClosePeripheryObjsForPort, the call's port", [] { CSetupDevice::ClosePeripheryObjsForPort(eLanguageVesk, 3, ePeripheryQD4); },
         true},
        {"ClosePeripheryObjsForPort, another port", [] { CSetupDevice::ClosePeripheryObjsForPort(eLanguageVesk, 2, ePeripheryQD4); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto setup = Setup();
        ASSERT_EQ(setup->DialProc(), 1);
        c.close();
        EXPECT_EQ(CDialupConnection::Instance().HasCall(), !c.hungUp);
        // Without this wait the modem would still be in the call even where the hang-up has been
        // started.
        Wait(2100);  // the hang-up the registry did not wait for
        EXPECT_EQ(modem.InCall(), !c.hungUp);
        // Ends the call that a close for another port left up, so that each case starts from an
        // idle modem.
        setup->Hangup(false);
    }
}

// Copy construction and assignment are both covered, the second from the copy, so a field lost in
// either step would show in the dial at the end.
TEST_F(SetupDialup, ACopyHasItsOwnCommandObjectAndNoChain) {
    auto setup = Setup();
    TestableSetupDialup copy(*setup);
    EXPECT_EQ(copy.GetDaisyMode(), nullptr);
    EXPECT_EQ(copy.GetModemList().GetSize(), setup->GetModemList().GetSize());
    TestableSetupDialup assigned(eLanguageNovatel);
    assigned = copy;
    // The target was made for Novatel, so reading Vesk here proves that assignment replaced its
    // language.
    EXPECT_EQ(assigned.GetLanguage(), eLanguageVesk);
    ASSERT_EQ(assigned.DialProc(), 1) << "every field went along";
    EXPECT_THAT(window.States().back(), plat::RASCS_Connected);
    assigned.Hangup(false);
}

// A missing radio pointer must stop DialProc before its first side effect. The dialling location
// is stored beforehand so that a rewrite of it would show as changed bytes.
TEST_F(SetupDialup, WithoutRadioParametersNothingIsTouched) {
    using namespace std::string_view_literals;
    plat::RegValue location;
    location.type = plat::RegType::MultiText;
    location.bytes = plat::MultiStringBytes({u"Work", u"9"});
    plat::Registry::Instance().SetValue(RegRoot::CurrentUser, "ControlPanel\\Dial\\Locations", "Work", location);
    auto setup = Setup();
    setup->SetRadioPara(nullptr);
    EXPECT_EQ(setup->DialProc(), 0);
    EXPECT_TRUE(log.Contains("CSetupDialup::DialProc: 'm_pRadio' is failed"));
    EXPECT_EQ(log.Records().back().level, 1);
    EXPECT_EQ(plat::Registry::Instance().GetValue(RegRoot::CurrentUser, "ControlPanel\\Dial\\Locations", "Work")->bytes,
              location.bytes);
    EXPECT_FALSE(plat::Registry::Instance().KeyExists(RegRoot::LocalMachine, kEntryKey));
    // Unlike the refused dials, this failure goes to the log and leaves the user's window without
    // a text.
    EXPECT_TRUE(window.Texts().empty());
    EXPECT_TRUE(modem.ReceivedLines().empty());
}

}  // namespace
}  // namespace dialuptest
