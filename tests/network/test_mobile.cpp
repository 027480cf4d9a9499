// The receiver's own IP connectivity: the rows of the three TCP/IP modes and their final check, the
// four mobile-network set-ups with the modem-kind table (three commands in one write included) and
// their "ER" rule, the GSM switch-over of the unit on port c (radio unit, plain GSM modem, a switch
// that never moves, late and fragmenting peers), the power slots, host texts refused before any
// traffic, secrets kept out of the log, and a Novatel receiver.
#include <memory>
#include <string>
#include <vector>

#include "periphery/link/VeskCommonFunc.h"
#include "periphery/network/SetupNtripClient.h"
#include "qivutils/DebugSettings.h"
#include "tests/network/NetworkFixture.h"

using namespace nettest;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using Ids = CSetupNtripClient::LeicaGPUIDParams;
using Format = CSetupNtripClient::ERoverDiffCors;

// Builds the CSetupNtripClient objects for the tests below. The radio settings go in as a bare
// pointer, so a test that needs another port changes radio.Port before it builds the client, and
// one that needs no radio passes nullptr.
class Mobile : public VeskNetwork {
protected:
    // Passes INVALID_HANDLE_VALUE as the host's handle and sets neither TCP/IP nor network texts.
    // Tests of the GSM switch and the power slots use it as it is; the others set their texts
    // through Tcpip, Network or a direct call.
    std::unique_ptr<CSetupNtripClient> Client(RadioParameters* r, bool disconnect = false) {
        return std::make_unique<CSetupNtripClient>(eLanguageVesk, master, r, disconnect, INVALID_HANDLE_VALUE,
                                                   status.Handle());
    }
    // The address, port 8002 and password given here come back literally in the rows of kModes, so
    // both places change together. The mode is an int so that a value outside the three modes,
    // such as 7, can be passed through the cast.
    std::unique_ptr<CSetupNtripClient> Tcpip(int mode, RadioParameters* r, bool disconnect = false,
                                             std::shared_ptr<Ids> ids = nullptr) {
        auto c = Client(r, disconnect);
        c->SetTCPIPParam(CStringW("203.0.113.5"), 8002, 3, static_cast<Format>(3), static_cast<ERECEIVERTYPE>(mode),
                         CStringW("basepw"), std::move(ids));
        return c;
    }
    // These texts reappear in kGprsRows and the CDMA cases, quoted where the receiver wants a
    // string. The type is an int so that 3, which selects none of the four set-ups, can be passed;
    // connect = false asks for the switch-off only.
    std::unique_ptr<CSetupNtripClient> Network(int type, int kind = 0, bool connect = true) {
        auto c = Client(&radio);
        c->SetNetworkParam(CStringW("*99***1#"), CStringW("web"), CStringW("netpw"), CStringW("1234"),
                           CStringW("internet.example"), kind, connect, static_cast<ENETWORKTYPE>(type));
        return c;
    }
};

// ---- TCP/IP modes -------------------------------------------------------------------------------

struct ModeCase {
    const char* name;
    int mode;
    // True hands the client an Ids object holding ID1 and ID2, which the %7_1% and %7_2% rows
    // carry; false hands it a null pointer.
    bool withIds;
    // The closing switch-on is left out as well, because the test appends it to each list.
    std::vector<std::string> rows;  // after the switch-off of the mobile service
};

// These two commands frame the rows of each mode. A run that disconnects, or that stops for want
// of radio parameters, sends the first without the second, so the mobile service is left switched
// off.
const char kMobileOff[] = "%%set,/par/mobile/mode,off";
const char kMobileOn[] = "%%set,/par/mobile/mode,on";

class TcpipModes : public Mobile, public ::testing::WithParamInterface<std::tuple<ModeCase, Pace>> {};

// The mode's own method is called directly instead of SetTCPIPCode, so the receiver has to be
// opened by hand first and the opening stays apart from the rows that are timed.
TEST_P(TcpipModes, SendTheirRowsInOrderAndDecideByTheLast) {
    const ModeCase& m = std::get<0>(GetParam());
    auto ids = m.withIds ? std::make_shared<Ids>(Ids{CStringW("ID1"), CStringW("ID2")}) : nullptr;
    auto client = Tcpip(m.mode, &radio, false, ids);
    // The receiver is opened at a prompt pace (the link's own exchanges); the mode's rows go at the
    // pace under test.
    ASSERT_EQ(client->OpenReceiver("test"), 1);
    SetPace(std::get<1>(GetParam()));
    // The last branch takes every mode that is neither client nor base, so a further entry in
    // kModes needs its own branch here or it would run the rover's method.
    const int result = m.mode == eTcpipClient   ? client->SetTCPIPFirmwareMode()
                       : m.mode == eDirectIPBase ? client->SetDirectIPBaseMode()
                                                 : client->SetDirectIPRoverMode();
    ASSERT_EQ(result, 1) << ::testing::PrintToString(Failures());
    // The full sequence is switch-off, rows, switch-on: the base's three rows make five commands.
    // The match is exact in order and number, so an extra or repeated command fails the test.
    std::vector<std::string> expected = {kMobileOff};
    expected.insert(expected.end(), m.rows.begin(), m.rows.end());
    expected.push_back(kMobileOn);
    EXPECT_THAT(Commands(), ElementsAreArray(expected));
    // Reads the simulated receiver's own parameter, which shows that the switch-on took effect and
    // was not merely sent.
    EXPECT_EQ(Param("/par/mobile/mode"), "on");
    EXPECT_TRUE(NetworkFailures().empty()) << ::testing::PrintToString(Failures());
}

// The number between percent signs is a tag that the receiver repeats in its answer, as in
// "ER010%2%invalid value", which ties a refusal to its row. The numbering starts at 1 in each
// mode, after the untagged switch-off.
const ModeCase kModes[] = {
    {"client", eTcpipClient, true,
     {"%1%set,/par/mobile/service,ip", "%2%set,/par/mobile/ip/addr,203.0.113.5", "%3%set,/par/mobile/ip/port,8002",
      "%4%set,/par/mobile/ip/gga,1", "%5%set,/par/dev/ser/d/imode,rtcm3", "%6%set,/par/mobile/data/port,/dev/ser/d",
      "%7_1%set,/par/nmea/id1,ID1", "%7_2%set,/par/nmea/id2,ID2", "%7_3%em,/dev/ser/c,/msg/nmea/UID:10"}},
    {"base", eDirectIPBase, false,
     {"%1%set,/par/dev/ser/c/echo,/dev/null", "%2%set,/par/mobile/service,base",
      "%3%set,/par/mobile/data/port,/dev/tcp/a"}},
    {"rover", eDirectIPRover, false,
     {"%1%set,/par/dev/ser/c/echo,/dev/null", "%2%set,/par/mobile/service,rover",
      "%3%set,/par/mobile/rover/base,203.0.113.5", "%4%set,/par/mobile/rover/port,8002",
      "%5%set,/par/mobile/rover/passwd,\"basepw\"", "%6%set,/par/dev/ser/d/imode,rtcm3",
      "%7%set,/par/mobile/data/port,/dev/ser/d"}},
};

// Runs each mode at each pace. The name joins the two, giving one such as client_ followed by the
// pace's name, because GoogleTest needs test names that are unique within the suite.
INSTANTIATE_TEST_SUITE_P(Modes, TcpipModes, ::testing::Combine(::testing::ValuesIn(kModes), ::testing::ValuesIn(kPaces)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// A refused address or port is logged and the run still returns 1. A refused switch-on, the last
// command, turns the result to 0 with warning 19616 in all three modes.
TEST_F(Mobile, OnlyTheLastRowDecides) {
    Refuse({"/par/mobile/ip/addr", "/par/mobile/ip/port"});
    auto client = Tcpip(eTcpipClient, &radio);
    EXPECT_EQ(client->SetTCPIPCode(), 1);
    EXPECT_THAT(Failures(), Contains("CSetupNtripClient::SetTCPIPFirmwareMode: ER010%2%invalid value failed"));
    EXPECT_THAT(Failures(), Contains("CSetupNtripClient::SetTCPIPFirmwareMode: m_nPortNum failed"));
    // Destroys the first client before the loop builds others for the same port, since a port that
    // is still held open refuses a second open.
    client.reset();

    sim::VeskFirmware::Knobs k;
    k.refuseMobileOn = true;
    Firmware().SetKnobs(k);
    for (int mode : {eTcpipClient, eDirectIPBase, eDirectIPRover}) {
        EXPECT_EQ(Tcpip(mode, &radio)->SetTCPIPCode(), 0) << mode;
    }
    // Exactly three warnings, one for each mode of the loop, so the earlier run with the refused
    // address and port raised none.
    EXPECT_THAT(Warnings(), ElementsAre(19616, 19616, 19616));
}

// With a null radio pointer the base still runs through to its switch-on. The client and rover
// modes give up after the switch-off, log the missing pointer and return 0.
TEST_F(Mobile, WithoutRadioParametersOnlyTheBaseIsSetUp) {
    EXPECT_EQ(Tcpip(eDirectIPBase, nullptr)->SetTCPIPCode(), 1);
    EXPECT_EQ(Commands().back(), kMobileOn);
    for (int mode : {eTcpipClient, eDirectIPRover}) {
        // Empties the transcript so that the lines compared below belong to this mode alone;
        // otherwise those of the previous pass would be counted too.
        rx.ClearTranscript();
        EXPECT_EQ(Tcpip(mode, nullptr)->SetTCPIPCode(), 0);
        EXPECT_THAT(Without(kVeskOpening, Lines()), ElementsAre(kMobileOff));
    }
    EXPECT_THAT(Failures(), Contains("CSetupNtripClient::SetTCPIPFirmwareMode: 'm_pRadio' is failed"));
    EXPECT_THAT(Failures(), Contains("CSetupNtripClient::SetDirectIPRoverMode: 'm_pRadio' is failed"));
}

// Both cases return 1 without sending rows, but they differ in what goes out: disconnecting sends
// the switch-off, while an unknown mode sends nothing beyond the opening exchange.
TEST_F(Mobile, DisconnectingOrAnUnknownModeSendsNoRows) {
    for (int mode : {eTcpipClient, eDirectIPBase, eDirectIPRover}) {
        rx.ClearTranscript();
        EXPECT_EQ(Tcpip(mode, &radio, true)->SetTCPIPCode(), 1);
        EXPECT_THAT(Without(kVeskOpening, Lines()), ElementsAre(kMobileOff)) << mode;
    }
    rx.ClearTranscript();
    EXPECT_EQ(Tcpip(7, &radio)->SetTCPIPCode(), 1);
    // Compares all lines with the opening, without filtering it out, so even a lone switch-off
    // would fail here.
    EXPECT_THAT(Lines(), ElementsAreArray(kVeskOpening));
}

// ---- the mobile network -------------------------------------------------------------------------

const std::vector<std::string> kGprsRows = {
    "%%set,/par/ppp/debug,off",        "%%set,/par/ppp/speed,38400",
    "%%set,/par/modem/c/pin,1234",     "%%set,/par/ppp/gprs/dial,\"*99***1#\"",
    "%%set,/par/ppp/gprs/user,\"web\"", "%%set,/par/ppp/gprs/passwd,\"netpw\"",
    "%%set,/par/ppp/gprs/pdp/apn,\"internet.example\"", "%%set,/par/modem/c/mode,gprs"};

// Takes the first list by value and extends that copy, so the shared kGprsRows stays as it is. One
// modem row followed by the eight GPRS rows gives nine commands; the three rows of kind 1 give
// eleven.
std::vector<std::string> Then(std::vector<std::string> first, const std::vector<std::string>& rest) {
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

struct NetworkCase {
    const char* name;
    int type;
    int kind;
    std::vector<std::string> lines;
};

class NetworkSetUps : public Mobile, public ::testing::WithParamInterface<NetworkCase> {};

// The false argument skips the recovery from a stale state, so the lines are those of the set-up
// alone. For the two CDMA types the run must also last at least 1000 ms; the elapsed time is the
// one sign of that pause, as it leaves no line in the transcript.
TEST_P(NetworkSetUps, DeliverTheirCommandsInOrder) {
    const NetworkCase& c = GetParam();
    const std::uint64_t t0 = Now();
    ASSERT_EQ(Network(c.type, c.kind)->MakeNetworkConnection(false), 1) << ::testing::PrintToString(Failures());
    EXPECT_THAT(Commands(), ElementsAreArray(c.lines));
    EXPECT_TRUE(NetworkFailures().empty()) << ::testing::PrintToString(Failures());
    if (c.type == eNetInternalCDMA || c.type == eNetExternalCDMA) {
        EXPECT_GE(ElapsedMs(t0), 1000.0);
    }
}

// Kinds 0 and 5 share one modem row, kinds 1 and 2 share three, kind 4 has its own, and kind 9
// gets only the extended commands switched off. The internal GPRS set-up is the one of the four
// that does not switch the modem off first. Type 3 sends nothing and still counts as success.
INSTANTIATE_TEST_SUITE_P(
    Kinds, NetworkSetUps,
    ::testing::Values(
        NetworkCase{"internal_gprs_kind0", eNetInternalGPRS, 0, Then({"%%set,/par/ppp/modem,arwest"}, kGprsRows)},
        NetworkCase{"internal_gprs_kind5", eNetInternalGPRS, 5, Then({"%%set,/par/ppp/modem,arwest"}, kGprsRows)},
        NetworkCase{"internal_gprs_kind1", eNetInternalGPRS, 1,
                    Then({"%%set,/par/modem/c/model,qiv", "%%set,/par/ppp/modem,qiv", "%%set,/par/ppp/xt,on"}, kGprsRows)},
        NetworkCase{"internal_gprs_kind2", eNetInternalGPRS, 2,
                    Then({"%%set,/par/modem/c/model,qiv", "%%set,/par/ppp/modem,qiv", "%%set,/par/ppp/xt,on"}, kGprsRows)},
        NetworkCase{"internal_gprs_kind4", eNetInternalGPRS, 4, Then({"%%set,/par/ppp/modem,satel"}, kGprsRows)},
        NetworkCase{"internal_gprs_kind9", eNetInternalGPRS, 9, Then({"%%set,/par/ppp/xt,off"}, kGprsRows)},
        NetworkCase{"external_gprs", eNetExternalGPRS, 0,
                    {"%%set,/par/modem/c/mode,off", "%%set,/par/ppp/xt,off", "%%set,/par/ppp/debug,off",
                     "%%set,/par/ppp/speed,38400", "%%set,/par/modem/c/pin,1234", "%%set,/par/ppp/gprs/dial,\"*99***1#\"",
                     "%%set,/par/ppp/gprs/user,\"web\"", "%%set,/par/ppp/gprs/passwd,\"netpw\"",
                     "%%set,/par/ppp/gprs/pdp/apn,\"internet.example\"", "%%set,/par/modem/c/mode,gprs"}},
        NetworkCase{"internal_cdma", eNetInternalCDMA, 0,
                    {"%%set,/par/dev/ser/c/rtscts,off", "%%set,/par/modem/c/mode,off", "%%set,/par/modem/c/pin,1234",
                     "%%set,/par/ppp/modem,arwest", "%%set,/par/ppp/speed,38400", "%%set,/par/ppp/cdma/user,\"web\"",
                     "%%set,/par/ppp/cdma/passwd,\"netpw\"", "%%set,/par/ppp/cdma/dial,\"*99***1#\"",
                     "%%set,/par/ppp/ping,0", "%%set,/par/ppp/idle,0", "%%set,/par/modem/c/mode,cdma"}},
        NetworkCase{"external_cdma", eNetExternalCDMA, 0,
                    {"%%set,/par/dev/ser/c/rtscts,off", "%%set,/par/modem/c/mode,off", "%%set,/par/modem/c/pin,1234",
                     "%%set,/par/ppp/xt,off", "%%set,/par/ppp/speed,38400", "%%set,/par/ppp/dialup/user,\"web\"",
                     "%%set,/par/ppp/dialup/passwd,\"netpw\"", "%%set,/par/ppp/dialup/dial,\"*99***1#\"",
                     "%%set,/par/ppp/dialup/init,\"TIMEOUT|10||+++||ATH1|OK|ATI|OK|ATE1|OK|\"",
                     "%%set,/par/modem/c/mode,dialup"}},
        NetworkCase{"type_3_sends_nothing", 3, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// With connect false none of the texts goes out, although they were all set: one command is sent
// and the result is 1.
TEST_F(Mobile, OffOnlySwitchesTheModemOff) {
    ASSERT_EQ(Network(eNetInternalGPRS, 0, false)->MakeNetworkConnection(false), 1);
    EXPECT_THAT(Commands(), ElementsAre("%%set,/par/modem/c/mode,off"));
}

// The true argument puts three recovery commands before the nine of kind 4, twelve in all. They
// are the same three, in the same order, that SwitchToGSMfromStale sends on its own.
TEST_F(Mobile, KindFourFromAStaleStateIsFirstBroughtBack) {
    ASSERT_EQ(Network(eNetInternalGPRS, 4)->MakeNetworkConnection(true), 1);
    EXPECT_THAT(Commands(), ElementsAreArray(Then({"%%set,/par/modem/c/mode,off", "%%dm,dev/ser/c",
                                                   "%%set,/par/pwr/slots,on", "%%set,/par/ppp/modem,satel"},
                                                  kGprsRows)));
}

// One write of three commands brings three answers, and all of them must be read before the next
// row. If only the first were read, debug would take the second answer, speed the third, the PIN
// the answer to debug, and the refusal of the speed would be logged against the dial row.
TEST_F(Mobile, TheThreeCommandsOfKindOneGoInOneWriteAndEachReplyIsItsOwn) {
    // The receiver refuses the speed: the refusal is the speed row's, not a later row's.
    Refuse({"/par/ppp/speed"});
    ASSERT_EQ(Network(eNetInternalGPRS, 1)->MakeNetworkConnection(false), 1);
    const auto t = rx.Transcript();
    // Collects the arrival times of the first and third commands of the burst. The times are in
    // microseconds, so the limit of 10000 is 10 ms, too short for two full exchanges with the
    // receiver.
    std::vector<std::uint64_t> at;
    for (const auto& e : t)
        if (e.direction == sim::Receiver::Direction::Received &&
            (e.text == "%%set,/par/modem/c/model,qiv" || e.text == "%%set,/par/ppp/xt,on"))
            at.push_back(e.atUs);
    ASSERT_EQ(at.size(), 2u);
    EXPECT_LT(at[1] - at[0], 10000u) << "one burst on the line, not three exchanges";
    EXPECT_THAT(Failures(), Contains("CSetupNtripClient:: PPP/speed failed"));
    // The rows on either side of the speed must stay without a failure line; a shift by one answer
    // in either direction would put one there.
    EXPECT_THAT(Failures(), Not(Contains("CSetupNtripClient:: debug,off failed")));
    EXPECT_THAT(Failures(), Not(Contains("CSetupNtripClient:: Pin failed")));
}

// The first step of the internal GPRS set-up decides the result: its refusal gives 0, warning
// 19648 and no further rows.
TEST_F(Mobile, OnlyTheFirstCommandOfTheInternalGprsFailsTheSetUp) {
    sim::VeskFirmware::Knobs k;
    k.noPpp = true;
    Firmware().SetKnobs(k);
    for (int kind : {0, 1, 4, 9}) {
        rx.ClearTranscript();
        EXPECT_EQ(Network(eNetInternalGPRS, kind)->MakeNetworkConnection(false), 0) << kind;
        // Kind 1 shows three commands where the others show one, because its three leave in a
        // single write before an answer can stop them.
        EXPECT_EQ(Commands().size(), kind == 1 ? 3u : 1u) << "nothing after the refused first command";
    }
    EXPECT_THAT(Warnings(), ElementsAre(19648, 19648, 19648, 19648));
    EXPECT_THAT(Failures(), Contains("CSetupNtripClient: SetInternalGPRS failed"));

    // Refusals of later rows are logged only: the commands were delivered.
    Firmware().SetKnobs({});
    // With the default knobs back, PPP is accepted again and only these two rows are refused. Both
    // set-ups return 1 and each leaves a failure line, unlike the refusal of the first command
    // above.
    Refuse({"/par/ppp/gprs/pdp/apn", "/par/ppp/cdma/user"});
    EXPECT_EQ(Network(eNetInternalGPRS, 0)->MakeNetworkConnection(false), 1);
    EXPECT_EQ(Network(eNetInternalCDMA, 0)->MakeNetworkConnection(false), 1);
    EXPECT_THAT(Failures(), Contains("CSetupNtripClient:: APN failed"));
    EXPECT_THAT(Failures(), Contains("CSetupNtripClient::m_strNetUserID SendGSMCmd failed"));
}

// Each case spoils one text and leaves the other four empty, so the single log line expected can
// only be about the spoilt one. The logLine field needs to hold just a part of that line.
struct NetInputCase {
    const char* name;
    const char* dial;
    const char* user;
    const char* password;
    const char* pin;
    const char* apn;
    const char* logLine;
};

class NetworkInputs : public Mobile, public ::testing::WithParamInterface<NetInputCase> {};

// ControllerLine(1) stays null until the port is opened, so a null here shows that the texts were
// checked first and that no byte could have gone out.
TEST_P(NetworkInputs, AreCheckedBeforeAnyTraffic) {
    const NetInputCase& c = GetParam();
    auto client = Client(&radio);
    client->SetNetworkParam(CStringW(c.dial), CStringW(c.user), CStringW(c.password), CStringW(c.pin), CStringW(c.apn),
                            0, true, eNetInternalGPRS);
    EXPECT_EQ(client->MakeNetworkConnection(false), 0);
    EXPECT_EQ(bench.ControllerLine(1), nullptr);
    EXPECT_THAT(Failures(), ElementsAre(HasSubstr(c.logLine)));
}

// A line end in the dial string would end its command and start another, in the first case one
// that switches the slots off. A quote would close the quoted value early, which is why both are
// refused.
INSTANTIATE_TEST_SUITE_P(
    Refused, NetworkInputs,
    ::testing::Values(
        NetInputCase{"dial_with_a_line_end", "*99#\r\n%%set,/par/pwr/slots,off", "", "", "", "", "the dial string holds"},
        NetInputCase{"dial_with_a_letter", "*99#x", "", "", "", "", "the dial string holds"},
        NetInputCase{"user_with_a_quote", "", "we\"b", "", "", "", "the network user holds"},
        NetInputCase{"password_with_a_tab", "", "", "a\tb", "", "", "the network password holds"},
        NetInputCase{"pin_with_a_letter", "", "", "", "12a4", "", "the SIM PIN is not a PIN"},
        NetInputCase{"apn_with_a_space", "", "", "", "", "inter net", "the access point name holds"},
        NetInputCase{"apn_with_a_quote", "", "", "", "", "a\"b", "the access point name holds"}),
    [](const auto& info) { return std::string(info.param.name); });

// Four attempts fail here: an address with a line end, a password with a quote, and port 9 for
// both the network set-up and the GSM switch. The one check at the end covers them all, since any
// of them opening the port would have created the line.
TEST_F(Mobile, BadTcpipTextsAndAModemPortOutsideAToDSendNothing) {
    auto client = Client(&radio);
    client->SetTCPIPParam(CStringW("203.0.113.5\n"), 8002, 3, static_cast<Format>(1), eTcpipClient, CStringW(""), nullptr);
    EXPECT_EQ(client->SetTCPIPCode(), 0);
    client->SetTCPIPParam(CStringW("203.0.113.5"), 8002, 3, static_cast<Format>(1), eDirectIPRover, CStringW("pw\""),
                          nullptr);
    EXPECT_EQ(client->SetTCPIPCode(), 0);
    radio.Port = 9;
    EXPECT_EQ(Network(eNetInternalGPRS)->MakeNetworkConnection(false), 0);
    EXPECT_EQ(Client(&radio)->SwitchToGSM(), 0);
    EXPECT_EQ(bench.ControllerLine(1), nullptr);
}

// Turns on both the communication log and the byte trace, then sends the rover password, the
// network password and the PIN. The refused password row matters because its failure line quotes
// the command, and must show *** in place of the value.
TEST_F(Mobile, SecretsNeverReachTheLogOrTheTrace) {
    qiv_settings::SetDebugComms(true);
    qiv_settings::SetTraceBytes(true);
    Refuse({"/par/mobile/rover/passwd"});  // its failure line holds the command
    EXPECT_EQ(Tcpip(eDirectIPRover, &radio)->SetTCPIPCode(), 1);
    EXPECT_EQ(Network(eNetExternalGPRS)->MakeNetworkConnection(false), 1);
    // These settings live outside the client and would carry over into later tests. The checks
    // above are EXPECTs, which do not leave the function, so a failure there still reaches these
    // two lines.
    qiv_settings::SetDebugComms(false);
    qiv_settings::SetTraceBytes(false);
    EXPECT_THAT(Failures(), Contains(HasSubstr("SetupCmmand: %5%set,/par/mobile/rover/passwd,***\\n get ER respond")));
    EXPECT_TRUE(NotLogged("basepw"));
    EXPECT_TRUE(NotLogged("netpw"));
    // Searches for the PIN together with its command word, since a bare 1234 could turn up in
    // unrelated log text.
    EXPECT_TRUE(NotLogged("pin,1234"));
}

// ---- the GSM switch-over ------------------------------------------------------------------------

const std::vector<std::string> kSwitchPreparation = {"%%set,/par/modem/c/mode,off", "%%set,dev/ser/c/rtscts,off",
                                                     "%%set,dev/ser/c/ewrap,off", "%%dm,dev/ser/c",
                                                     "%%set,/par/pwr/slots,on"};

// SwitchToGSM works here on a receiver that is already open, so the tests get their client from
// Opened and check afterwards that the chain to port c has been taken down.
class Switch : public Mobile {
protected:
    std::unique_ptr<CSetupNtripClient> Opened() {
        auto c = Client(&radio);
        // An EXPECT, because GoogleTest's ASSERT macros return without a value and cannot be used
        // in a function that returns one.
        EXPECT_EQ(c->OpenReceiver("test"), 1);
        return c;
    }
    // Both ports must read commands again and port a must no longer echo to another port. With any
    // of these left over, later commands would go to the chained unit or its output would mix with
    // the receiver's answers.
    void ExpectChainClosed() {
        EXPECT_EQ(Param("/par/dev/ser/c/imode"), "cmd");
        EXPECT_EQ(Param("/par/dev/ser/a/echo"), "/dev/null");
        EXPECT_EQ(Param("/par/dev/ser/a/imode"), "cmd");
    }
};

class RadioUnitSwitch : public Switch, public ::testing::WithParamInterface<Pace> {
protected:
    // Initialised before the constructor body runs, so the unit already exists when its port is
    // joined to the receiver's port c.
    sim::RadioGsmUnit& unit = bench.AddDevice<sim::RadioGsmUnit>();
    RadioUnitSwitch() { bench.ConnectPeers(rx.Port("c"), unit.Port()); }
};

// The pace is applied to the unit on port c, not to the receiver. The probe ATI gets no answer,
// which marks a radio unit; then LINK RFSW 1 moves the switch, LINK RFSW asks for its position,
// and after DATAMODE the signal query reaches the GSM module.
TEST_P(RadioUnitSwitch, TheUnitIsSwitchedToItsGsmModuleAndAsked) {
    sim::RadioGsmUnit::Knobs k;
    k.replyDelayMs = GetParam().lateMs;
    k.fragmentBytes = GetParam().pieceBytes;
    k.fragmentGapMs = GetParam().gapMs;
    unit.SetKnobs(k);
    auto client = Opened();
    const std::uint64_t t0 = Now();
    ASSERT_EQ(client->SwitchToGSM(), 1) << ::testing::PrintToString(Failures());
    // The two pauses add up to at least 5500 ms.
    EXPECT_GE(ElapsedMs(t0), 2000.0 + 3500.0) << "the pause before its commands and after DATAMODE";
    // Opening and closing the chain adds commands of its own, so the preparation is checked as a
    // subset without order, and only its first command is held to its place.
    EXPECT_THAT(Commands(), ::testing::IsSupersetOf(kSwitchPreparation));
    EXPECT_EQ(Commands().front(), kSwitchPreparation.front());
    EXPECT_THAT(unit.ReceivedLines(), ElementsAre("++++", "LINK RFSW 1", "LINK RFSW", "DATAMODE", "AT+CSQ"));
    EXPECT_EQ(unit.RadioData(), "ATI\r\n") << "a radio does not answer the probe";
    int csq = -1;
    EXPECT_TRUE(client->GetCSQ(csq));
    EXPECT_EQ(csq, 17);
    ExpectChainClosed();
    EXPECT_NE(client->GetDaisyMode(), nullptr) << "the chain controller is kept for the object's life";
}

INSTANTIATE_TEST_SUITE_P(Units, RadioUnitSwitch, ::testing::ValuesIn(kPaces),
                         [](const auto& info) { return std::string(info.param.name); });

class UnitSwitch : public Switch {
protected:
    sim::RadioGsmUnit& unit = bench.AddDevice<sim::RadioGsmUnit>();
    UnitSwitch() { bench.ConnectPeers(rx.Port("c"), unit.Port()); }
};

// Each pass sets the switch and asks for its position, hence eight of each command. After the last
// one the result is 0 with warning 19647, DATAMODE is not sent, and the chain is taken down as it
// is after a success.
TEST_F(UnitSwitch, ASwitchThatNeverMovesFailsAfterAnEighthPassWithTheChainClosed) {
    sim::RadioGsmUnit::Knobs k;
    k.switchStuck = true;
    unit.SetKnobs(k);
    auto client = Opened();
    EXPECT_EQ(client->SwitchToGSM(), 0);
    EXPECT_THAT(Warnings(), ElementsAre(19647));
    const auto lines = unit.ReceivedLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("LINK RFSW 1")), 8);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("LINK RFSW")), 8);
    EXPECT_THAT(lines, Not(Contains("DATAMODE")));
    ExpectChainClosed();
}

// A quality of 99 is the AT+CSQ value for "not known". The switch itself still succeeds and
// GetSignalQuality returns the raw 99, but GetCSQ returns false and leaves the caller's variable
// at 5.
TEST_F(UnitSwitch, AnUnknownSignalQualityIsNotHandedOut) {
    unit.SetSignal(99, 99);
    auto client = Opened();
    ASSERT_EQ(client->SwitchToGSM(), 1);
    EXPECT_EQ(client->GetSignalQuality(), 99);
    int csq = 5;
    EXPECT_FALSE(client->GetCSQ(csq));
    EXPECT_EQ(csq, 5);
}

// The copy is destroyed inside its own block, so the checks that follow would notice if its
// destructor had released the original's chain.
TEST_F(UnitSwitch, ACopyStartsWithoutTheChainAndLeavesTheOriginalsAlone) {
    auto client = Opened();
    ASSERT_EQ(client->SwitchToGSM(), 1);
    CDaisyMode* chain = client->GetDaisyMode();
    { CSetupNtripClient copy(*client); EXPECT_EQ(copy.GetDaisyMode(), nullptr); }
    EXPECT_EQ(client->GetDaisyMode(), chain);
    rx.ClearTranscript();
    // A new signal value, so the 12 read below must come from the second switch and cannot be left
    // over from the first.
    unit.SetSignal(12, 0);
    ASSERT_EQ(client->SwitchToGSM(), 1) << "the original's chain still works";
    int csq = 0;
    EXPECT_TRUE(client->GetCSQ(csq));
    EXPECT_EQ(csq, 12);
}

class PlainModemSwitch : public Switch, public ::testing::WithParamInterface<std::uint32_t> {
protected:
    sim::AtModem& modem = bench.AddDevice<sim::AtModem>(sim::PlainGsmModemOptions());
    PlainModemSwitch() { bench.ConnectPeers(rx.Port("c"), modem.Port()); }
};

// An answer to ATI marks a plain modem, which needs no switching, so the signal query follows at
// once. The parameter is the delay of both answers in milliseconds.
TEST_P(PlainModemSwitch, APlainGsmModemIsOnlyAskedItsSignal) {
    // The probe's six reads and the signal read's pause and five reads leave room for an answer a
    // second late.
    modem.On("ATI", "\r\nWAVECOM MODEM MULTIBAND 900E 1800\r\n\r\nOK\r\n", GetParam());
    modem.On("AT+CSQ", "\r\n+CSQ: 23,0\r\n\r\nOK\r\n", GetParam());
    auto client = Opened();
    ASSERT_EQ(client->SwitchToGSM(), 1);
    EXPECT_THAT(modem.ReceivedLines(), ElementsAre("ATI", "AT+CSQ")) << "no ++++, LINK RFSW or DATAMODE";
    int csq = -1;
    EXPECT_TRUE(client->GetCSQ(csq));
    EXPECT_EQ(csq, 23);
}

INSTANTIATE_TEST_SUITE_P(Late, PlainModemSwitch, ::testing::Values(5u, 250u, 1000u));

// The transcript is cleared after the opening so that the three lines can be matched exactly. No
// unit is joined to port c in this fixture: the call talks to the receiver alone and takes at
// least 2000 ms.
TEST_F(Switch, FromAStaleStateHangsUpStopsPortCAndPowersTheSlots) {
    auto client = Opened();
    rx.ClearTranscript();
    const std::uint64_t t0 = Now();
    EXPECT_EQ(client->SwitchToGSMfromStale(), 1);
    EXPECT_THAT(Lines(), ElementsAre("%%set,/par/modem/c/mode,off", "%%dm,dev/ser/c", "%%set,/par/pwr/slots,on"));
    EXPECT_GE(ElapsedMs(t0), 2000.0);
    EXPECT_EQ(Param("/par/pwr/slots"), "on");
}

// The receiver itself opens normally, as Opened checks, so the 0 comes from the chaining step.
TEST_F(Switch, APortThatCannotChainFailsWithItsLogLine) {
    radio.Port = 1;  // the controller's own port: the chain refuses it
    auto client = Opened();
    EXPECT_EQ(client->SwitchToGSM(), 0);
    EXPECT_THAT(Failures(), Contains("CSetupNtripClient::SetNetConnection: OpenDaisyMode failed"));
}

// ---- the power slots ------------------------------------------------------------------------------

TEST_F(Mobile, PowerSlotsAreCycledAndTheirAnswersNeverAnswerTheNextExchange) {
    CVeskCommonFunc host;
    HANDLE port = Open(host);
    auto client = Client(&radio);
    // Works on the handle passed in, here the host's, switching the slots off and then on again.
    EXPECT_EQ(client->SetPowerOnSlots(port), 1);
    EXPECT_THAT(Lines(), ElementsAre("%%set,/par/pwr/switch,{n}", "%%set,/par/pwr/switch,{y}"));
    EXPECT_EQ(Param("/par/pwr/switch"), "{y,n,n}");
    // Asks for a rate on the same handle straight afterwards. An unread answer to one of the power
    // commands would be taken for the answer to this question, so getting 38400 shows that both
    // were consumed.
    unsigned long rate = 0;
    EXPECT_TRUE(host.GetPortRate(port, "c", rate));
    EXPECT_EQ(rate, 38400u);
    host.ClosePort(port);
}

// ---- Novatel ------------------------------------------------------------------------------------

class NovatelMobile : public NovatelNetwork {};

// One client goes through three calls on a receiver that does not know the Vesk commands. The
// TCP/IP set-up needs its last command confirmed and fails with 19616, while the network set-up
// looks only for an "ER" reply and therefore returns 1.
TEST_F(NovatelMobile, TheTcpipFinalCheckFailsAndNetworkCommandsAreOnlyDelivered) {
    CSetupNtripClient client(eLanguageNovatel, master, &radio, false, INVALID_HANDLE_VALUE, nullptr);
    client.SetTCPIPParam(CStringW("203.0.113.5"), 8002, 3, static_cast<Format>(1), eTcpipClient, CStringW(""), nullptr);
    EXPECT_EQ(client.SetTCPIPCode(), 0);
    EXPECT_THAT(Warnings(), ElementsAre(19616));
    client.SetNetworkParam(CStringW("*99#"), CStringW(""), CStringW(""), CStringW(""), CStringW(""), 0, true,
                           eNetInternalGPRS);
    EXPECT_EQ(client.MakeNetworkConnection(false), 1) << "a \"<ERROR\" answer is no \"ER\" reply";
    EXPECT_EQ(client.SwitchToGSM(), 0) << "the chain to a Vesk port letter does not open";
    EXPECT_EQ(client.GetMasterPort(), "COM1");
}

}  // namespace
