// The QD4 and VT3 links and the modem-information query with the shipped fixed scripts: through the
// daisy chain and on a controller port, the texts the status and the query give (the QD4 markers,
// signals that have no decibel value, registration and signal numbers), operations without a link
// (also after the host deleted the registry), and every setup of this slice for an unknown language.
#include "ScriptedFixture.h"
#include "Transcripts.h"
#include "periphery/radio/SetupModemInfo.h"
#include "periphery/radio/SetupQD4.h"
#include "periphery/radio/SetupVT3.h"
#include "periphery/script/SetupAttachedDevice.h"
#include "periphery/script/SetupCSDCrlConnect.h"
#include "periphery/script/SetupCloseAll.h"
#include "sim/Qd4Radio.h"
#include "sim/Vt3Handle.h"

using namespace scriptedtest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Gives UTF-8, so that results compare with plain literals and print readably when a check fails.
std::string U8(const CStringW& text) { return text.ToUtf8(); }

// ---- QD4 ------------------------------------------------------------------------------------------

class Qd4 : public ScriptedTest {
protected:
    // Adds a bridge at 38400, the rate that the setups below name for their link. In a slow world
    // the 17 bytes of "RE00A%qd4%869.5" with its line end come as five pieces, the first after
    // 1000 ms and the last 160 ms later, so a script has to put its reads together.
    sim::Qd4Radio& Bridge() {
        sim::Qd4RadioOptions o;
        o.config = daisytest::Rate(38400);
        if (GetParam().slow) {
            o.replyDelayMs = 1000;
            o.fragmentBytes = 4;
            o.fragmentGapMs = 40;
        }
        return bench.AddDevice<sim::Qd4Radio>(o);
    }
};

// One start serves the query, the configuration and the raw bytes. The order matters for the
// checks: the received lines are compared before the raw request adds a sixth, and the raw request
// reads back the frequency that ConfigQD4 has just set.
TEST_P(Qd4, ThroughTheChainTheStatusAndTheConfigurationGoByTheFixedScript) {
    auto& qd4 = Bridge();
    bench.ConnectPeers(rx->Port(FreePort()), qd4.Port());
    CSetupQD4 setup(lang, Com(1), Com(FreeCode(), 38400), true, INVALID_HANDLE_VALUE, status.Handle());
    ASSERT_EQ(setup.StartQD4Communication(), 1);
    ASSERT_EQ(setup.QueryQD4Status(), 1) << ::testing::PrintToString(Failures());
    CStringW frequency, firmware, signal;
    // GetQD4Status hands over the texts kept from the query: units are added and the reply markers
    // are gone. The bridge's level of 100 shows as 40 dB, which is 20 times its decimal logarithm.
    setup.GetQD4Status(frequency, firmware, signal);
    EXPECT_EQ(U8(frequency), "869.5 Hz");
    EXPECT_EQ(U8(firmware), "2.1.0");
    EXPECT_EQ(U8(signal), "40 dB");
    setup.SetQD4Parameters(CStringW("869.525"), CStringW("K3Y-7"));
    ASSERT_EQ(setup.ConfigQD4(), 1) << ::testing::PrintToString(Failures());
    EXPECT_EQ(qd4.GetOptions().frequency, "869.525");
    EXPECT_EQ(qd4.GetOptions().key, "K3Y-7");
    EXPECT_THAT(qd4.ReceivedLines(),
                ElementsAre("%qd4%print,/par/rf/freq", "%qd4%print,/par/rf/level", "%qd4%print,/par/version",
                            "%qd4%set,/par/rf/freq,869.525", "%qd4%set,/par/net/key,K3Y-7"));
    // Raw bytes over the same link.
    char ask[] = "%qd4%print,/par/rf/freq\r\n";
    // The size is reduced by one to leave out the literal's terminating zero, which is no part of
    // the request.
    EXPECT_EQ(setup.SendCmdToQD4(ask, static_cast<int>(sizeof ask - 1)), 1);
    std::string answer;
    // A slow bridge delivers the answer in pieces, so reads are joined until the line feed
    // arrives. The limit of eight ends the loop if it never does, and a read that gives nothing
    // adds nothing because count starts at 0.
    for (int i = 0; i < 8 && answer.find('\n') == std::string::npos; ++i) {
        unsigned char buffer[64];
        int count = 0;
        setup.ReceiveCmdFromQD4(buffer, sizeof buffer, count);
        answer.append(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(count));
    }
    // 00C is 12: five characters of "%qd4%" and seven of "869.525".
    EXPECT_EQ(answer, "RE00C%qd4%869.525\r\n");
    EXPECT_THAT(StatusTexts(), ::testing::IsSupersetOf({"Querying QD4 Status", "Sending QD4 Commands"}));
    // Stopping closes the chain and the port.
    setup.StopQD4Communication();
    ExpectReceiverRestored();
    EXPECT_FALSE(bench.ControllerLine(1)->ControllerOpen());
    // With the chain, stopping ends the connection for this setup too, so a later send is refused
    // until it is started again.
    EXPECT_EQ(setup.SendCmdToQD4(ask, 3), 0);
}

// Three stages share one bridge: calls before a start, a stop that leaves the port open for a
// second setup, and calls after the registry was deleted. The line count near the end covers them
// together.
TEST_P(Qd4, WithoutTheChainTheLinkStaysOpenAndWithoutAStartNothingIsSent) {
    auto& qd4 = Bridge();
    bench.ConnectController(3, qd4.Port());
    CSetupQD4 setup(lang, Com(3, 38400), Com(FreeCode(), 38400), false, INVALID_HANDLE_VALUE, nullptr);
    char ask[] = "x";
    unsigned char buffer[8];
    int count = 5;
    EXPECT_EQ(setup.SendCmdToQD4(ask, 1), 0);
    EXPECT_EQ(setup.ReceiveCmdFromQD4(buffer, sizeof buffer, count), 0);
    // A refused receive sets the count to 0, so a caller never takes the old 5 for received bytes.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(setup.ConfigQD4(), 0);
    EXPECT_EQ(setup.QueryQD4Status(), 0);
    EXPECT_TRUE(log.Contains("CSetupQD4::ConfigQD4: m_pDevice failed"));
    EXPECT_TRUE(log.Contains("CSetupQD4::QueryQD4Status: m_pDevice failed"));
    // No line object exists yet: the refused calls did not even open the port.
    EXPECT_EQ(bench.ControllerLine(3), nullptr);

    ASSERT_EQ(setup.StartQD4Communication(), 1);
    EXPECT_EQ(setup.QueryQD4Status(), 1);
    setup.StopQD4Communication();
    EXPECT_TRUE(bench.ControllerLine(3)->ControllerOpen());  // left for the next user
    CSetupQD4 next(lang, Com(3, 38400), Com(FreeCode(), 38400), false, INVALID_HANDLE_VALUE, nullptr);
    ASSERT_EQ(next.StartQD4Communication(), 1);
    EXPECT_EQ(next.QueryQD4Status(), 1);
    // The host deletes the registry between calls: the link is gone, and so is the connection.
    CSetupDevice::DeletePeripheryObjs(lang);
    // Deleting the registry takes the link away from a setup that was started and has not been
    // stopped. The setup notices this at its next call and fails, with no use of the deleted link.
    EXPECT_EQ(next.QueryQD4Status(), 0);
    EXPECT_EQ(next.SendCmdToQD4(ask, 1), 0);
    // Two queries before the stop and after the restart send three print requests each. The
    // refused calls at both ends add nothing.
    EXPECT_EQ(qd4.ReceivedLines().size(), 6u);
    // Without the chain the receiver's port is never opened.
    EXPECT_EQ(bench.ControllerLine(1), nullptr);
}

// The query returns 0, yet GetQD4Status can still be called and gives texts. A caller must
// therefore go by the return value: a text such as " Hz" is only the unit after an empty value.
TEST_P(Qd4, AQueryWhoseScriptFailedStillReportsWhatTheVariablesHeld) {
    auto& qd4 = Bridge();
    // This is a copy of the options, so silence takes effect only with SetOptions. Changing the
    // copy keeps the rate and the delays that Bridge chose for this world.
    auto o = qd4.GetOptions();
    o.silent = true;
    qd4.SetOptions(o);
    bench.ConnectController(3, qd4.Port());
    CSetupQD4 setup(lang, Com(3, 38400), Com(FreeCode(), 38400), false, INVALID_HANDLE_VALUE, nullptr);
    ASSERT_EQ(setup.StartQD4Communication(), 1);
    EXPECT_EQ(setup.QueryQD4Status(), 0);
    EXPECT_TRUE(log.Contains("CSetupQD4::QueryQD4Status: LoadMapFile failed"));
    CStringW frequency, firmware, signal;
    setup.GetQD4Status(frequency, firmware, signal);
    EXPECT_EQ(U8(frequency), " Hz");  // "RegPhone" was emptied by the read that failed
    // Unlike the frequency, an empty signal gets no unit, because there is no number to turn into
    // decibels.
    EXPECT_EQ(U8(signal), "");
}

struct TextCase {
    const char* in;
    const char* out;
};

TEST(Qd4Texts, TheFrequencyFirmwareAndSignalTextsOfAStatus) {
    // What stands up to and including the marker is dropped, blanks and the line end are trimmed
    // and the unit is added. A text without a marker is used whole, and an empty one leaves the
    // unit alone.
    const TextCase frequencies[] = {
        {"RE00A%qd4%869.5", "869.5 Hz"}, {"%qd4% 869.5 \r", "869.5 Hz"}, {"869.5", "869.5 Hz"}, {"", " Hz"}};
    for (const TextCase& c : frequencies) EXPECT_EQ(U8(QD4FrequencyText(CStringW(c.in))), c.out) << c.in;
    // The version is what follows "Firmware Version:" up to the end of that line, trimmed; the
    // "more" on the next line is dropped. Without that label the text comes back unchanged.
    const TextCase firmwares[] = {{"RE02A%qd4%QD4 radio bridge, Firmware Version: 1.2.3\nmore", "1.2.3"},
                                  {"Firmware Version:  4.0 \r\n", "4.0"},
                                  {"no version here", "no version here"}};
    for (const TextCase& c : firmwares) EXPECT_EQ(U8(QD4FirmwareText(CStringW(c.in))), c.out) << c.in;
    // Only a number above 0 has a level in decibels; anything else shows nothing, never "inf" or "nan".
    const TextCase signals[] = {{"RE008%qd4%100", "40 dB"},  {"%qd4% 1000 ", "60 dB"}, {"%qd4%1", "0 dB"},
                                {"100", "40 dB"},            {"%qd4%2.5 dBuV", "8 dB"}, {"%qd4%", ""},
                                {"", ""},                    {"%qd4%0", ""},           {"%qd4%-5", ""},
                                {"%qd4%abc", ""},            {"%qd4%1e999", ""},       {"%qd4%nan", ""}};
    // The capture starts only here, so the count below covers the signal texts alone.
    qiv_logging::CaptureSink log;
    // The level is 20 times the decimal logarithm, rounded: 1000 gives 60, 1 gives 0, and 2.5
    // gives 7.96, shown as 8. Text after the number, as in "2.5 dBuV", is ignored.
    for (const TextCase& c : signals) EXPECT_EQ(U8(QD4SignalText(CStringW(c.in))), c.out) << c.in;
    // One log line for each case with an empty result: nothing after the marker, an empty text, 0,
    // -5, letters, an overflowing 1e999 and "nan".
    EXPECT_EQ(log.Count("is no level above 0; no signal text"), 7);
}

INSTANTIATE_TEST_SUITE_P(Worlds, Qd4, AllWorlds(), WorldName);

// ---- VT3 ------------------------------------------------------------------------------------------

class Vt3 : public ScriptedTest {};

// The chain flag is true here, yet the link runs directly on controller port 3 and stopping leaves
// that port open. Stopping only parts this setup from the link; the registry still holds it, and
// deleting the registry closes the port.
TEST_P(Vt3, TheHandlesFramesArriveOnTheSharedLinkAndStoppingClosesNothing) {
    auto& handle = bench.AddDevice<sim::Vt3Handle>();
    bench.ConnectController(3, handle.Port());
    CSetupVT3 vt3(lang, Com(3), Com(FreeCode(), 38400), true, INVALID_HANDLE_VALUE, nullptr);
    unsigned char buffer[256];
    int count = 1;
    // Before a start a receive fails and opens no port.
    EXPECT_EQ(vt3.ReceiveCmdFromVT3(buffer, sizeof buffer, count), 0);
    EXPECT_EQ(bench.ControllerLine(3), nullptr);
    ASSERT_EQ(vt3.StartVT3Communication(), 1);
    count = 0;
    ASSERT_EQ(vt3.ReceiveCmdFromVT3(buffer, sizeof buffer, count), 1);
    const std::string got(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(count));
    EXPECT_EQ(got.substr(0, std::string("$VT3,").size()), "$VT3,");
    // One read brings at least one line end, so a whole frame is not split over several calls
    // here.
    EXPECT_NE(got.find("\r\n"), std::string::npos);
    vt3.StopVT3Communication();
    EXPECT_TRUE(bench.ControllerLine(3)->ControllerOpen());
    EXPECT_EQ(vt3.ReceiveCmdFromVT3(buffer, sizeof buffer, count), 0);
    CSetupDevice::DeletePeripheryObjs(lang);
    EXPECT_FALSE(bench.ControllerLine(3)->ControllerOpen());
}

INSTANTIATE_TEST_SUITE_P(Worlds, Vt3, PromptWorlds(), WorldName);

// ---- modem information ------------------------------------------------------------------------

class ModemInfoQuery : public ScriptedTest {};

// The modem type and the operator are kept as answer texts, the operator with its "+COPS:" prefix,
// while registration and signal are also turned into numbers. ATE0 goes first so that the modem's
// echo does not mix with the answers that follow.
TEST_P(ModemInfoQuery, ThroughTheChainTheFourAnswersAreReadAndTheLinkClosedAgain) {
    CSetupModemInfo query(lang, Com(1), Com(SlaveCode(), 38400), true, INVALID_HANDLE_VALUE, status.Handle());
    ASSERT_EQ(query.QueryModemInfo(), 1) << ::testing::PrintToString(Failures());
    EXPECT_FALSE(log.Contains("m_slaveCom.ComPort < A"));  // the receiver's own port, in either language
    ModemInfo info;
    query.GetModemInfo(info);
    EXPECT_EQ(U8(info.modemType), "PERIPHERY GSM MODEM REV 1.0");
    EXPECT_EQ(info.regStatus, 1);
    EXPECT_EQ(U8(info.operatorName), "+COPS: 0,0,\"PERIPHERY NET\"");
    EXPECT_EQ(info.sigQuality, 20);
    EXPECT_THAT(modem->ReceivedLines(), ElementsAre("ATE0", "AT+CGMM", "AT+CREG?", "AT+COPS?", "AT+CSQ"));
    ExpectReceiverRestored();
    EXPECT_FALSE(bench.ControllerLine(1)->ControllerOpen());
    EXPECT_THAT(StatusTexts(), ::testing::Contains("Querying Modem Info"));
}

// The range check on the receiver's port only writes a log line. Port 6 is not used when the chain
// is off, so the query goes on and succeeds.
TEST_P(ModemInfoQuery, OnAControllerPortAPortCodeBeyondDIsLoggedAndTheQueryStillRuns) {
    direct->SetRegistration(5);
    // Only the first number becomes the signal quality; the 99 after it is the bit error rate,
    // which is not reported in sigQuality.
    direct->SetSignal(23, 99);
    CSetupModemInfo query(lang, Com(2), Com(6, 38400), false, INVALID_HANDLE_VALUE, nullptr);
    ASSERT_EQ(query.QueryModemInfo(), 1) << ::testing::PrintToString(Failures());
    EXPECT_TRUE(log.Contains("CSetupModemInfo::QueryModemInfo: m_slaveCom.ComPort < A || m_slaveCom.ComPort > D"));
    ModemInfo info;
    query.GetModemInfo(info);
    EXPECT_EQ(info.regStatus, 5);
    EXPECT_EQ(info.sigQuality, 23);
    EXPECT_TRUE(bench.ControllerLine(2)->ControllerOpen());  // without the chain the link stays open
    EXPECT_EQ(bench.ControllerLine(1), nullptr);
}

// Unknown numbers are -1 because 0 is a real answer for both: not registered for AT+CREG, and the
// weakest signal for AT+CSQ.
TEST_P(ModemInfoQuery, AModemThatDoesNotAnswerLeavesEmptyTextsAndUnknownNumbers) {
    direct->SetSilent(true);
    CSetupModemInfo query(lang, Com(2), Com(3, 38400), false, INVALID_HANDLE_VALUE, nullptr);
    EXPECT_EQ(query.QueryModemInfo(), 0);
    EXPECT_TRUE(log.Contains("CSetupModemInfo::QueryModemInfo: LoadMapFile failed"));
    ModemInfo info;
    query.GetModemInfo(info);
    EXPECT_EQ(U8(info.modemType), "");
    EXPECT_EQ(info.regStatus, -1);
    EXPECT_EQ(info.sigQuality, -1);
}

struct NumberCase {
    const char* text;
    int value;
};

TEST(ModemInfoNumbers, RegistrationAndSignalQualityAreReadWithCheckedConversions) {
    // The status is the number after the first comma, and later fields are ignored: "2,1" with its
    // cell codes gives 1. An empty field after the comma counts as 0, but a missing comma, another
    // prefix such as "+CGREG:", letters or a number too large for an int give -1.
    const NumberCase registrations[] = {{"+CREG: 0,5", 5},          {"+CREG: 2,1,\"00C3\",\"0010\"", 1},
                                        {"+CREG: 0, 3 \r\n", 3},   {"+CREG: 0,", 0},
                                        {"+CREG: 0", -1},          {"+CGREG: 0,1", -1},
                                        {"no answer", -1},         {"+CREG: 0,x", -1},
                                        {"+CREG: 0,99999999999", -1}, {"", -1}};
    for (const NumberCase& c : registrations) EXPECT_EQ(ParseRegStatus(CStringW(c.text)), c.value) << c.text;
    // The quality is the number between the prefix and the comma, so "+CSQ: 23" without a comma
    // gives -1. The smallest int is accepted, while 2147483648, one above the largest, gives -1.
    // The smallest int is written as a subtraction because its digits alone do not fit an int.
    const NumberCase signals[] = {{"+CSQ: 23,99", 23}, {"+CSQ: 99,99", 99}, {"+CSQ:  7 ,0", 7}, {"+CSQ: ,0", 0},
                                  {"+CSQ: 23", -1},    {"+CSQ: x,0", -1},  {"+CSQ: -2147483648,0", -2147483647 - 1},
                                  {"+CSQ: 2147483648,0", -1}, {"OK", -1}};
    for (const NumberCase& c : signals) EXPECT_EQ(ParseSigQuality(CStringW(c.text)), c.value) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Worlds, ModemInfoQuery, AllWorlds(), WorldName);

// ---- an unknown language -----------------------------------------------------------------------

TEST(UnknownLanguage, EverySetupFailsEveryOperationWithALogLineAndNoTraffic) {
    daisytest::CleanState state;
    sim::Bench bench;
    qiv_platform::ScopedClock clock(bench.Clock());
    qiv_logging::CaptureSink log;
    auto& peer = bench.AddScriptedPeer("peer");
    // The peer sits on port 1 to catch any byte that a setup might send in spite of the unknown
    // language.
    bench.ConnectController(1, peer);
    // A value for which no command object exists; the log lines checked below carry this same 7.
    const auto unknown = static_cast<EReceiverLanguage>(7);
    CommSettings com;
    RadioParameters radio;

    CSetupAttachedDevice attached(unknown, 0, com, &radio, CStringW("x.spt"), 1, 0, INVALID_HANDLE_VALUE, nullptr, 0);
    EXPECT_FALSE(attached.SetAttachedDeviceCode());
    attached.SetRedioType(25);
    EXPECT_FALSE(attached.QueryRadio());
    EXPECT_EQ(attached.StartVT3Communication(), 0);
    CSetupCloseAll closeAll(unknown, com, nullptr, INVALID_HANDLE_VALUE);
    EXPECT_EQ(closeAll.SetCloseAllCommand(), 0);
    CSetupCSDCrlConnect csd(unknown, com, com, false, 0, INVALID_HANDLE_VALUE, nullptr);
    EXPECT_FALSE(csd.StartCSDCommunication());
    CSetupQD4 qd4(unknown, com, com, false, INVALID_HANDLE_VALUE, nullptr);
    EXPECT_EQ(qd4.StartQD4Communication(), 0);
    EXPECT_EQ(qd4.ConfigQD4(), 0);
    CSetupVT3 vt3(unknown, com, com, false, INVALID_HANDLE_VALUE, nullptr);
    EXPECT_EQ(vt3.StartVT3Communication(), 0);
    CSetupModemInfo info(unknown, com, com, false, INVALID_HANDLE_VALUE, nullptr);
    EXPECT_EQ(info.QueryModemInfo(), 0);
    // This goes further than an empty transcript: the port was never opened at all.
    EXPECT_EQ(bench.ControllerLine(1), nullptr);
    EXPECT_TRUE(peer.ReceivedText().empty());
    EXPECT_TRUE(log.Contains("CSetupAttachedDevice::SetAttachedDeviceCode: no command object for receiver language 7"));
    EXPECT_TRUE(log.Contains("CSetupCloseAll::SetCloseAllCommand: no command object for receiver language 7"));
    EXPECT_TRUE(log.Contains("CSetupModemInfo::QueryModemInfo: no command object for receiver language 7"));
    // The failed starts left no link in the shared registry, where a later setup could have found
    // it.
    EXPECT_EQ(CSetupDevice::PeripheryObjCount(), 0);
}

}  // namespace
