// The receiver's GSM modem run by its firmware: the exact lines of a dial for every modem model, at
// every pace of the receiver; switching off; the default PIN; missing radio parameters; the modem's
// state words and the ten polls; the switch-over of the eRcvArwest unit through the daisy chain and
// the chain closed on every way out; host texts and port codes refused before any traffic; and a
// Novatel receiver, which refuses these lines.
#include <memory>
#include <string>
#include <vector>

#include "periphery/network/SetupGSM.h"
#include "platform/Settings.h"
#include "qivutils/DebugSettings.h"
#include "tests/network/NetworkFixture.h"

using namespace nettest;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// One switch set to on, then the slots: the same two lines as SetPowerState sends for a count of 1
// with its flag set. They come before the modem commands, and Sequence strips them.
const std::vector<std::string> kPowerOn = {"%%set,/par/pwr/switch,{y}", "%%set,/par/pwr/slots,on"};
/// The opening of a state query with no port open yet: no master-port query.
const std::vector<std::string> kStateOpening = {"dm", "%TEST%", "%%set,/par/pwr/switch,{y}", "%%set,/par/pwr/slots,on"};
// The modem is switched off and its state read before anything is configured. One poll is enough
// when the simulated modem reports "off" at once, as it does unless a test gives it another state.
const std::vector<std::string> kModemOffAndPoll = {"%%set,/par/modem/c/mode,off", "%%print,/par/modem/c/state"};

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// By default the radio record describes a complete dial: a number, a PIN and ModeFlag 1, on port c
// at 38400. A test changes the one field it is about before it calls SetGSMCode.
class Gsm : public VeskNetwork {
protected:
    Gsm() {
        radio.PhoneNumber = CStringW("5551234");
        radio.Pin = CStringW("1234");
        radio.ModeFlag = 1;
    }
    // No handle is passed, so the object opens the controller port itself on first use, and a test
    // can tell from the untouched line that nothing was opened. The receiver type has to be set
    // before SetGSMCode, which picks the model commands by it.
    std::unique_ptr<CSetupGSM> Make(RadioParameters* r, ERCV_TYPE type = eRcvDefault) {
        auto gsm = std::make_unique<CSetupGSM>(eLanguageVesk, master, r, INVALID_HANDLE_VALUE, status.Handle());
        gsm->SetReceiverType(type);
        return gsm;
    }
    // Make(nullptr) still selects the overload above, because nullptr does not convert to an
    // enumeration; that is how a test asks for an object without radio parameters.
    std::unique_ptr<CSetupGSM> Make(ERCV_TYPE type = eRcvDefault) { return Make(&radio, type); }
    /// The lines after the opening and the power switch.
    std::vector<std::string> Sequence() { return Without(kPowerOn, Commands()); }
};

struct TypeCase {
    const char* name;
    // A plain int lets a case carry a value such as 7, for which no modem model is known.
    int type;
    std::vector<std::string> extra;  // between the dial and the mode command
};

class GsmTypes : public Gsm, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(GsmTypes, DialsWithTheModelOfTheReceiver) {
    auto gsm = Make(static_cast<ERCV_TYPE>(GetParam().type));
    const std::uint64_t t0 = Now();
    ASSERT_EQ(gsm->SetGSMCode(), 1) << ::testing::PrintToString(Failures());
    // The modem is switched off a second time after the re-rate, although the first poll found it
    // off. The PIN travels in quotes and the number without; the model lines follow the dial
    // command, and the mode command comes last because it sets the dial going.
    const auto expected = Join({kModemOffAndPoll,
                                {"%%set,/par/dev/ser/c/rate,38400", "%%set,/par/modem/c/mode,off",
                                 "%%set,/par/modem/c/pin,\"1234\"", "%%set,/par/modem/c/dial,5551234"},
                                GetParam().extra,
                                {"%%set,/par/modem/c/mode,master"}});
    EXPECT_THAT(Sequence(), ElementsAreArray(expected));
    EXPECT_THAT(Texts(), ElementsAre("Dialing Number 5551234", "Modem Set Successfully"));
    EXPECT_EQ(gsm->GetModemMode(), CStringW("master"));
    EXPECT_EQ(Param("/par/modem/c/dial"), "5551234");
    // The default type sends no extra lines and has no such wait, so the time is checked only for
    // types that stop the NTRIP client.
    if (!GetParam().extra.empty()) {
        EXPECT_GE(ElapsedMs(t0), 1000.0) << "a second after the NTRIP client goes off";
    }
}

// A known model is named twice, for PPP and for the modem's port. Type 7 gets neither line but
// still the two switch-off lines, the same pair that TurnNtripGsmOff sends; only the default type
// skips them.
INSTANTIATE_TEST_SUITE_P(
    Models, GsmTypes,
    ::testing::Values(
        TypeCase{"default", eRcvDefault, {}},
        TypeCase{"satel", eRcvSatel,
                 {"%%set,/par/ntrip/mode,off", "%%set,/par/modem/c/mode,off", "%%set,/par/ppp/modem,satel",
                  "%%set,/par/modem/c/model,satel"}},
        TypeCase{"qiv", eRcvQiv,
                 {"%%set,/par/ntrip/mode,off", "%%set,/par/modem/c/mode,off", "%%set,/par/ppp/modem,qiv",
                  "%%set,/par/modem/c/model,qiv"}},
        TypeCase{"unknown_7_still_stops_ntrip", 7, {"%%set,/par/ntrip/mode,off", "%%set,/par/modem/c/mode,off"}}),
    [](const auto& info) { return std::string(info.param.name); });

class GsmPaces : public Gsm, public ::testing::WithParamInterface<Pace> {};

TEST_P(GsmPaces, TheSameDialAtEveryPace) {
    SetPace(GetParam());
    auto gsm = Make(eRcvSatel);
    ASSERT_EQ(gsm->SetGSMCode(), 1) << ::testing::PrintToString(Failures());
    // The full list is not compared here, only its last line and the stored model: what matters is
    // that the dial ran to its end despite late replies in pieces.
    EXPECT_EQ(Sequence().back(), "%%set,/par/modem/c/mode,master");
    EXPECT_EQ(Param("/par/modem/c/model"), "satel");
    // Failures logged by the link itself are left out, since a slow receiver can cost it a retry;
    // the set-up classes must not log one.
    EXPECT_TRUE(NetworkFailures().empty()) << ::testing::PrintToString(Failures());
}

// Every exchange of this class is the link's own, in its terminator mode: there a quiet read ends the
// listening, so the link takes no answer later than about 450 ms (the 550 ms pace is the firmware
// exchanges' of the other classes).
INSTANTIATE_TEST_SUITE_P(Receivers, GsmPaces, ::testing::Values(kPaces[0], kPaces[1]),
                         [](const auto& info) { return std::string(info.param.name); });

// The off command appears twice, once from the preparation and once as the requested mode. The
// rate, PIN and dial lines are absent, and so is the dialing text, while success is still
// reported.
TEST_F(Gsm, ModeFlagZeroOnlySwitchesTheModemOff) {
    radio.ModeFlag = 0;
    ASSERT_EQ(Make()->SetGSMCode(), 1);
    EXPECT_THAT(Sequence(), ElementsAreArray(Join({kModemOffAndPoll, {"%%set,/par/modem/c/mode,off"}})));
    EXPECT_THAT(Texts(), ElementsAre("Modem Set Successfully"));
}

// The missing number changes the last command from "master" to "slave", so the modem waits for a
// call. No line may mention a dial, not even one with an empty value.
TEST_F(Gsm, WithoutANumberTheModemAnswersAsSlave) {
    radio.PhoneNumber.Empty();
    auto gsm = Make();
    ASSERT_EQ(gsm->SetGSMCode(), 1);
    const auto lines = Sequence();
    EXPECT_EQ(lines.back(), "%%set,/par/modem/c/mode,slave");
    for (const auto& l : lines) EXPECT_EQ(l.find("/dial"), std::string::npos);
    EXPECT_THAT(Texts(), ElementsAre("Modem Set Successfully"));
}

TEST_F(Gsm, AMissingPinIsTheConfiguredDefaultInQuotesAndNeverLogged) {
    radio.Pin.Empty();
    // With communication logging on, the commands would show up in the log, which gives the checks
    // below their force: the PIN must be absent even then.
    qiv_settings::SetDebugComms(true);
    ASSERT_EQ(Make()->SetGSMCode(), 1);
    EXPECT_THAT(Sequence(), Contains("%%set,/par/modem/c/pin,\"0000\""));
    qiv_platform::SetSetting("script.default_pin", "86421357");
    // The old transcript holds "0000"; clearing it makes sure that the PIN found next belongs to
    // the second run.
    rx.ClearTranscript();
    ASSERT_EQ(Make()->SetGSMCode(), 1);
    qiv_settings::SetDebugComms(false);
    EXPECT_THAT(Sequence(), Contains("%%set,/par/modem/c/pin,\"86421357\""));
    // The count is 2, one notice for each run. It names the setting but not its value, and the two
    // checks below cover both PINs.
    EXPECT_EQ(log.Count("CSetupGSM::DialupFirmware: no PIN given; the default PIN (setting 'script.default_pin') is sent"), 2);
    EXPECT_TRUE(NotLogged("86421357"));
    EXPECT_TRUE(NotLogged("\"0000\""));

    // The configured default passes the same check as a PIN from the host. Its line end would
    // otherwise split the command and put a second line on the wire, so the run is refused before
    // anything is sent.
    qiv_platform::SetSetting("script.default_pin", "12\r\nATD1");
    rx.ClearTranscript();
    EXPECT_EQ(Make()->SetGSMCode(), 0);
    EXPECT_TRUE(Lines().empty());
    EXPECT_THAT(Failures(), Contains(HasSubstr("the setting 'script.default_pin' is no PIN of 4 to 8 digits")));
}

// Without a radio record port c serves as the fallback, so the modem is still switched off and
// polled. The failure comes afterwards, when the mode is to be set and there is nothing to set it
// from.
TEST_F(Gsm, NoRadioParametersPollPortCAndFail) {
    auto gsm = Make(nullptr);
    EXPECT_EQ(gsm->GetSlavePort(), "c");
    EXPECT_EQ(gsm->SetGSMCode(), 0);
    EXPECT_THAT(Sequence(), ElementsAreArray(kModemOffAndPoll));
    EXPECT_THAT(Failures(), Contains("CSetupGSM::SetFirmwareMode: 'm_pRadio' is failed"));
}

// A case spoils one of the three inputs and keeps the other two valid, so the log line can only
// come from the input under test. The log text may be a part of the full line.
struct RefusedCase {
    const char* name;
    const char* number;
    const char* pin;
    int port;
    const char* logLine;
};

class GsmRefused : public Gsm, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(GsmRefused, BeforeAnyTraffic) {
    radio.PhoneNumber = CStringW(GetParam().number);
    radio.Pin = CStringW(GetParam().pin);
    radio.Port = GetParam().port;
    EXPECT_EQ(Make()->SetGSMCode(), 0);
    // A null line means that the controller port was never opened, which is stronger than an empty
    // transcript: not even the stop command went out.
    EXPECT_EQ(bench.ControllerLine(1), nullptr);
    EXPECT_THAT(Failures(), ElementsAre(HasSubstr(GetParam().logLine)));
}

// Port codes follow the numbering of ConvertPorts, so 3 is port c. But where ConvertPorts falls
// back to "c" for code 7, SetGSMCode refuses it. A line end in the number would start a new
// command, a comma a new field, and a quote would end the PIN early.
INSTANTIATE_TEST_SUITE_P(
    Inputs, GsmRefused,
    ::testing::Values(
        RefusedCase{"number_with_a_line_end", "555\r\n%%set,/par/pwr/slots,off", "1234", 3,
                    "CSetupGSM::SetGSMCode: the number to dial holds more than digits"},
        RefusedCase{"number_with_a_comma", "555,1", "1234", 3, "the number to dial holds more than"},
        RefusedCase{"pin_with_a_quote", "5551234", "12\"4", 3, "the PIN is not a PIN of 4 to 8 digits"},
        RefusedCase{"pin_too_short", "5551234", "123", 3, "the PIN is not a PIN"},
        RefusedCase{"port_code_7", "5551234", "1234", 7, "the modem's port code names no receiver port 1-4"},
        RefusedCase{"port_code_novatel", "5551234", "1234", 20002, "names no receiver port"}),
    [](const auto& info) { return std::string(info.param.name); });

// The three signs reach the modem unchanged and without quotes, just like digits.
TEST_F(Gsm, DialStringsTakeStarHashAndPlus) {
    radio.PhoneNumber = CStringW("+4930*12#");
    ASSERT_EQ(Make()->SetGSMCode(), 1);
    EXPECT_THAT(Sequence(), Contains("%%set,/par/modem/c/dial,+4930*12#"));
}

// With no command object both operations return 0, and the state string is emptied rather than
// left at "x". A copy is in the same position and must fail in the same way, not crash on the
// missing object.
TEST_F(Gsm, AnUnknownLanguageFailsEveryOperationWithoutTraffic) {
    CSetupGSM gsm(static_cast<EReceiverLanguage>(5), master, &radio, INVALID_HANDLE_VALUE, nullptr);
    CStringW state("x");
    EXPECT_EQ(gsm.SetGSMCode(), 0);
    EXPECT_EQ(gsm.GetConditionModem(state, 'c'), 0);
    EXPECT_EQ(state, CStringW(""));
    CSetupGSM copy(gsm);
    EXPECT_EQ(copy.SetGSMCode(), 0);
    EXPECT_EQ(bench.ControllerLine(1), nullptr);
    EXPECT_THAT(Failures(), Contains("CSetupGSM::SetGSMCode: no command object for the receiver language"));
}

TEST_F(Gsm, ACopyOpensItsOwnPortAndNeverClosesTheOriginals) {
    auto gsm = Make();
    ASSERT_EQ(gsm->SetGSMCode(), 1);
    {
        CSetupGSM copy(*gsm);
        EXPECT_EQ(copy.GetPortHandle(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(copy.SetGSMCode(), 0) << "the port is the original's while it holds it";
    }
    EXPECT_TRUE(qiv_platform::IsCommHandle(gsm->GetPortHandle()));
    rx.ClearTranscript();
    CStringW state;
    // The original goes on working through the port it already holds, and its modem, set to master
    // before, is reported "off" because the query switches it off first.
    EXPECT_EQ(gsm->GetConditionModem(state, 'c'), 1);
    EXPECT_EQ(state, CStringW("off"));
}

// ---- state words and polls ------------------------------------------------------------------------

struct WordCase {
    const char* reply;
    const char* word;  // null: none
};

// ModemStateWord works on text alone, so these cases need no bench and no receiver.
class StateWords : public ::testing::TestWithParam<WordCase> {};

TEST_P(StateWords, TheFirstWordInOrderAndALongerWordFirst) {
    const char* word = ModemStateWord(GetParam().reply);
    // EXPECT_STREQ compares contents, which the word cases need; a reply without a known word must
    // yield a null pointer, not an empty string.
    if (GetParam().word) {
        EXPECT_STREQ(word, GetParam().word);
    } else {
        EXPECT_EQ(word, nullptr);
    }
}

// The order of the search matters where one word contains another: "detected" holds "detect", and
// "disconnected" holds "connect" but must give "discon". Case matters as well, since "<ERROR:" is
// not taken for "err".
INSTANTIATE_TEST_SUITE_P(Replies, StateWords,
                         ::testing::Values(WordCase{"RE00A%%detected\r\n", "detected"}, WordCase{"RE008%%detect", "detect"},
                                           WordCase{"RE00E%%disconnected", "discon"}, WordCase{"RE009%%connect", "connect"},
                                           WordCase{"RE00E%%registration", "registration"},
                                           WordCase{"RE005%%err", "err"}, WordCase{"RE004%%off", "off"},
                                           WordCase{"RE00A%%dialling", "dialling"}, WordCase{"RE007%%ready", "ready"},
                                           WordCase{"RE005%%busy", nullptr}, WordCase{"", nullptr},
                                           WordCase{"<ERROR:Invalid Message ID", nullptr}));

TEST_F(Gsm, AModemThatNeverGetsOffIsPolledTenTimesHalfASecondApart) {
    sim::VeskFirmware::Knobs k;
    // With -1 the simulated modem stays at "discon" after the off command, so the polling can only
    // end by its own limit.
    k.disconPolls = -1;
    Firmware().SetKnobs(k);
    Firmware().SetModemState("c", "connect");
    auto gsm = Make();
    CStringW state("unchanged");
    ASSERT_EQ(gsm->GetConditionModem(state, 'c'), 1) << "the receiver answered, whatever the word";
    EXPECT_EQ(state, CStringW("discon"));
    std::vector<std::uint64_t> polls;
    for (const auto& e : rx.Transcript())
        if (e.direction == sim::Receiver::Direction::Received && e.text == "%%print,/par/modem/c/state") polls.push_back(e.atUs);
    // The exact count is required before the loop, which then checks the nine gaps between ten
    // polls. The times are in microseconds: at least half a second of waiting, plus less than 0.7
    // s for the exchange itself.
    ASSERT_EQ(polls.size(), 10u);
    for (std::size_t i = 1; i < polls.size(); ++i) {
        EXPECT_GE(polls[i] - polls[i - 1], 500000u);
        EXPECT_LT(polls[i] - polls[i - 1], 1200000u);
    }
}

// The word "err" does not end the polling. Ten rounds of two queries after one off command make 1
// + 2 * 10 = 21 lines, and the asserted size keeps lines[i + 1] inside the list.
TEST_F(Gsm, AnErrorWordAsksForTheErrorAfterEachPoll) {
    sim::VeskFirmware::Knobs k;
    k.modemError = true;
    Firmware().SetKnobs(k);
    auto gsm = Make();
    CStringW state;
    ASSERT_EQ(gsm->GetConditionModem(state, 'd'), 1);
    EXPECT_EQ(state, CStringW("err"));
    EXPECT_EQ(gsm->GetSlavePort(), "d") << "with no port open, the port given is the modem's";
    const auto lines = Without(kStateOpening, Lines());
    ASSERT_EQ(lines.size(), 1u + 2 * 10u);
    EXPECT_EQ(lines[0], "%%set,/par/modem/d/mode,off");
    for (std::size_t i = 1; i < lines.size(); i += 2) {
        EXPECT_EQ(lines[i], "%%print,/par/modem/d/state");
        EXPECT_EQ(lines[i + 1], "%%print,/par/modem/d/err");
    }
}

// The state goes from "connect" to "discon" at the first poll and to "off" at the second. Polling
// stops there, so two queries are sent and not ten.
TEST_F(Gsm, AConnectedModemIsDisconnectingForOnePollThenOff) {
    Firmware().SetModemState("c", "connect");
    auto gsm = Make();
    CStringW state;
    ASSERT_EQ(gsm->GetConditionModem(state, 'c'), 1);
    EXPECT_EQ(state, CStringW("off"));
    EXPECT_THAT(Without(kStateOpening, Lines()),
                ElementsAre("%%set,/par/modem/c/mode,off", "%%print,/par/modem/c/state", "%%print,/par/modem/c/state"));
}

// The refusal empties the caller's string, so a state from an earlier call cannot be mistaken for
// a fresh one.
TEST_F(Gsm, AStatePortOutsideAToDRefusesBeforeAnyTraffic) {
    auto gsm = Make();
    CStringW state("x");
    EXPECT_EQ(gsm->GetConditionModem(state, 'e'), 0);
    EXPECT_EQ(state, CStringW(""));
    EXPECT_EQ(bench.ControllerLine(1), nullptr);
}

// ---- the eRcvArwest unit ----------------------------------------------------------------------------

class GsmArwest : public daisytest::Tapped<Gsm> {
protected:
    sim::RadioGsmUnit& unit = bench.AddDevice<sim::RadioGsmUnit>();
    // The unit hangs on the receiver's port c, so the host can reach it only through the receiver,
    // with ports a and c joined.
    GsmArwest() { bench.ConnectPeers(rx.Port("c"), unit.Port()); }
    /// The chain is closed and port c restored.
    void ExpectChainClosed() {
        EXPECT_EQ(Param("/par/dev/ser/c/imode"), "cmd");
        EXPECT_EQ(Param("/par/dev/ser/c/echo"), "/dev/null");
        EXPECT_EQ(Param("/par/dev/ser/a/imode"), "cmd");
        EXPECT_EQ(Param("/par/dev/ser/a/echo"), "/dev/null");
    }
};

TEST_F(GsmArwest, TheUnitIsSwitchedToGsmThroughTheChain) {
    auto gsm = Make(eRcvArwest);
    ASSERT_EQ(gsm->SetGSMCode(), 1) << ::testing::PrintToString(Failures());
    EXPECT_THAT(unit.ReceivedLines(), ElementsAre("++++", "LINK RFSW 1", "SAVE", "DATAMODE"));
    EXPECT_TRUE(unit.RfSwitch());
    EXPECT_TRUE(unit.Saved());
    EXPECT_EQ(unit.CurrentMode(), sim::RadioGsmUnit::Mode::Gsm);
    const auto lines = Sequence();
    const auto arwest = std::find(lines.begin(), lines.end(), "%%set,/par/ppp/modem,arwest");
    // The iterator is dereferenced below, so a missing line has to end the test here.
    ASSERT_NE(arwest, lines.end());
    EXPECT_EQ(*(arwest + 1), "%%set,/par/modem/c/model,arwest");
    EXPECT_EQ(*(arwest + 2), "%%set,/par/modem/c/mode,master");
    // The search stops at the model line, so getting that position back means "not found before
    // it". The switch-over has to precede the model commands, which address the receiver again.
    EXPECT_NE(std::find(lines.begin(), arwest, "%6%set,/par/cur/term/echo,/dev/ser/c"), arwest) << "the chain came first";
    ExpectChainClosed();
    // The escape is framed by 1.2 s of silence on each side.
    const auto t = unit.Lines();
    // The gap after "++++" is measured between the first two lines the unit received.
    EXPECT_GE(t[1].atUs - t[0].atUs, 1200000u);
}

TEST_F(GsmArwest, AFailedStepOfTheSwitchOverClosesTheChain) {
    CVeskCommonFunc host;
    HANDLE port = OpenTapped(host, "a");
    // The tap makes the write of "SAVE" fail, so the unit sees the two lines before it and neither
    // "SAVE" nor "DATAMODE".
    tap->failWrite = "SAVE";
    CSetupGSM gsm(eLanguageVesk, master, &radio, port, status.Handle());
    gsm.SetReceiverType(eRcvArwest);
    EXPECT_EQ(gsm.SetGSMCode(), 0);
    EXPECT_THAT(unit.ReceivedLines(), ElementsAre("++++", "LINK RFSW 1"));
    ExpectChainClosed();
    EXPECT_THAT(Failures(), Contains("CSetupGSM::SetFirmwareMode: DialupFirmware failed"));
    // A port handed in by the caller is used but not closed, even on failure; the test closes it
    // itself at the end.
    EXPECT_TRUE(qiv_platform::IsCommHandle(port)) << "the host's port stays the host's";
    host.ClosePort(port);
}

// ---- Novatel --------------------------------------------------------------------------------------

class NovatelGsm : public NovatelNetwork {};

// The off command, the poll and the power lines are refused as well, but the set-up carries on
// past them. The re-rate must be accepted, so it is the last line sent.
TEST_F(NovatelGsm, ARefusedRequiredCommandFailsTheSetUp) {
    radio.PhoneNumber = CStringW("5551234");
    radio.Pin = CStringW("1234");
    radio.ModeFlag = 1;
    {
        CSetupGSM gsm(eLanguageNovatel, master, &radio, INVALID_HANDLE_VALUE, nullptr);
        EXPECT_EQ(gsm.SetGSMCode(), 0);
        EXPECT_EQ(Lines().back(), "%%set,/par/dev/ser/c/rate,38400") << "the re-rate is the first reply required";
        EXPECT_THAT(Failures(), Contains("CSetupGSM::ChangePortParam: the receiver refused the command"));
    }

    radio.ModeFlag = 0;  // switching off asks for no reply
    CSetupGSM off(eLanguageNovatel, master, &radio, INVALID_HANDLE_VALUE, nullptr);
    EXPECT_EQ(off.SetGSMCode(), 1);
}

TEST_F(NovatelGsm, AReplyWithoutAStateWordLeavesTheCallersStringAfterTenPolls) {
    CSetupGSM gsm(eLanguageNovatel, master, &radio, INVALID_HANDLE_VALUE, nullptr);
    CStringW state("unchanged");
    // The receiver did answer, if only with errors, so the call counts as a success. The caller's
    // string keeps its text, unlike after a refused port letter; a caller must not read the return
    // value as proof of a state.
    EXPECT_EQ(gsm.GetConditionModem(state, 'c'), 1);
    EXPECT_EQ(state, CStringW("unchanged"));
    // Lines() returns a new vector at each call, so one copy is kept to give count a matching
    // begin and end.
    const auto lines = Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("%%print,/par/modem/c/state")), 10);
}

}  // namespace
