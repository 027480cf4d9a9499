// Direct dial: the modem's preparation and the dial, the caster's request byte for byte, the
// hand-over to the receiver and the stream reaching it, at the paces of slow and fragmenting peers;
// disconnecting and leaving the chain open; the caster's answers and the modem's knobs; the chain
// closed after a failed dial; the host's texts refused before any traffic; both receiver languages;
// and the modem on the controller line itself, byte for byte with a scripted peer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qivutils/DebugSettings.h"
#include "sim/ScriptedPeer.h"
#include "tests/ntrip/NtripFixture.h"

using namespace ntriptest;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// The stream request of Dial{}: "user:pass" is "dXNlcjpwYXNz" in Base64 (RFC 4648, worked out by hand).
const char kRequest[] =
    "GET /MOUNT HTTP/1.0\r\nUser-Agent: NTRIP QuorinNtrip/1.0.3\r\nAuthorization: Basic dXNlcjpwYXNz\r\n"
    "Accept: */*\r\nConnection: close\r\n\r\n";
// What the modem takes as command lines: three escapes without line end run into the next command;
// the request after "CONNECT" is data.
const std::vector<std::string> kModemLines = {"+++++++++ATE0V1", "ATS211=1", "ATDT127.0.0.1/2101"};
// The hand-over on the receiver's controller port, after the chain is closed.
const std::vector<std::string> kHandOver = {"%SETUPVRSGGA0%out,/dev/ser/c,/msg/nmea/GGA",
                                            "%SETUPVRSGGA1%em,/dev/ser/c,/msg/nmea/GGA:5",
                                            "%8%set,/par/dev/ser/c/imode,rtcm3"};
const std::vector<std::string> kConnected = {"Dialing Server, timeout = 100", "Dialing Server, timeout = 99",
                                             "Get Answer From Server", "Connected!"};

std::vector<std::string> Last(const std::vector<std::string>& all, std::size_t n) {
    return {all.end() - static_cast<long>(std::min(n, all.size())), all.end()};
}

/// A pace of every peer at once: the receiver's replies, the modem's, the caster's answers.
struct Pace {
    const char* name;
    std::uint32_t receiverLateMs;
    std::size_t receiverPiece;
    std::uint32_t modemLateMs;
    std::size_t modemPiece;     // the modem's "OK" in pieces of this many bytes (0: whole)
    std::size_t casterPiece;
    std::uint32_t gapMs;        // the silence after each piece, for all three
};
void PrintTo(const Pace& p, std::ostream* os) { *os << p.name; }

class DirectDialPaces : public VeskDial, public ::testing::WithParamInterface<Pace> {
protected:
    void SetPace(const Pace& p) {
        sim::Receiver::Knobs k = rx.GetKnobs();
        k.replyDelayUs = p.receiverLateMs * 1000;
        k.fragmentBytes = p.receiverPiece;
        k.fragmentGapMs = p.gapMs;
        rx.SetKnobs(k);
        sim::NtripCaster::Knobs c;
        c.pieceBytes = p.casterPiece;
        c.pauseMs = p.gapMs;
        caster.SetKnobs(c);
        // The modem's own replies come late; the answers the dial looks for also in pieces.
        for (const char* command : {"ATE0V1", "ATS211=1"}) {
            sim::ReplyRule rule;
            rule.match = sim::ReplyMatch::Substring;
            rule.pattern = command;
            rule.reply = "\r\nOK\r\n";
            rule.delayMs = p.modemLateMs;
            rule.fragmentBytes = p.modemPiece;
            rule.fragmentGapMs = p.gapMs;
            modem.AddRule(rule);
        }
        modem.SetDialResult("", sim::AtModem::DialResult::Connect, 2000 + p.modemLateMs);
    }
};

TEST_P(DirectDialPaces, ConnectsHandsTheStreamToTheReceiverAndTheCorrectionsArrive) {
    SetPace(GetParam());
    auto client = Make();
    ASSERT_EQ(client->DirectDialFunc(false, nullptr), 1) << ::testing::PrintToString(Failures());
    // The modem's CONNECT comes 2 s after the dial (and its pace): the countdown gets to 99 or 98.
    const std::vector<std::string> texts = Texts();
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(texts.front(), kConnected.front());
    EXPECT_THAT(Last(texts, 2), ElementsAre("Get Answer From Server", "Connected!"));
    EXPECT_THAT(modem.ReceivedLines(), ElementsAreArray(kModemLines));
    ASSERT_EQ(caster.Sessions().size(), 1u) << "one request: the caster answered the first";
    EXPECT_EQ(caster.Sessions()[0].request, kRequest);
    EXPECT_THAT(Last(Lines(), 3), ElementsAreArray(kHandOver));
    EXPECT_FALSE(client->GetDaisyMode()->IsDaisyChainOpen());

    // The receiver has the stream: its GGA reaches the caster, the corrections its modem port.
    caster.Feed("MOUNT", std::string(100, 'x'));
    bench.Advance(6000000);
    EXPECT_EQ(rx.DataBytes("c"), 100u);
    EXPECT_THAT(caster.Sessions()[0].after, HasSubstr(sim::VeskFirmware::kGga));
    EXPECT_TRUE(modem.InCall());
}

INSTANTIATE_TEST_SUITE_P(Peers, DirectDialPaces,
                         // The receiver's own replies at most 550 ms late: the link's receiver test
                         // takes no later ones.
                         ::testing::Values(Pace{"prompt", 2, 0, 5, 0, 0, 0},
                                           Pace{"late250_pieces", 250, 3, 250, 1, 3, 40},
                                           Pace{"modem_and_caster_late1000_pieces", 550, 5, 1000, 2, 7, 120}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VeskDial, TheCountdownRunsOncePerSecondFromTheDialWait) {
    modem.SetDialResult("", sim::AtModem::DialResult::Nothing);
    auto client = Make();
    ASSERT_EQ(client->DirectDialFunc(false, nullptr), 0);
    std::vector<std::string> expected;
    for (int n = 100; n >= 1; --n) expected.push_back("Dialing Server, timeout = " + std::to_string(n));
    expected.push_back("Server doesn't answer");
    EXPECT_THAT(Texts(), ElementsAreArray(expected));
    EXPECT_THAT(caster.Sessions(), IsEmpty());
}

TEST_F(VeskDial, DisconnectingEscapesAndPreparesTheModemOnly) {
    auto client = Make({}, true);
    ASSERT_EQ(client->DirectDialFunc(false, nullptr), 1);
    EXPECT_THAT(Texts(), ElementsAre("Disconnected!"));
    EXPECT_THAT(modem.ReceivedLines(), ElementsAre("+++++++++ATE0V1", "ATS211=1"));
    EXPECT_FALSE(client->GetDaisyMode()->IsDaisyChainOpen());
    EXPECT_EQ(rx.Parameter("/par/dev/ser/c/imode"), "cmd");
}

TEST_F(VeskDial, LeavingTheChainOpenSendsNoReceiverCommandAfterTheConnection) {
    auto client = Make();
    client->SetLeaveDaisyOpen(true);
    ASSERT_EQ(client->DirectDialFunc(false, nullptr), 1);
    EXPECT_EQ(Texts().back(), "Connected!");
    EXPECT_TRUE(client->GetDaisyMode()->IsDaisyChainOpen());
    EXPECT_EQ(Lines().back(), "%6%set,/par/cur/term/echo,/dev/ser/c") << "the chain's last command, no hand-over";
    // Through the open chain the controller still talks to the caster.
    EXPECT_EQ(rx.Parameter("/par/dev/ser/c/imode"), "echo");
}

struct RequestCase {
    const char* name;
    std::string user;
    std::string password;
    std::string authorization;  // the line, or "" for none
};
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class StreamRequests : public VeskDial, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(StreamRequests, CarryTheCredentialsAsBasicAuthentication) {
    Dial d;
    d.user = GetParam().user;
    d.password = GetParam().password;
    auto client = Make(d);
    client->DirectDialFunc(false, nullptr);
    ASSERT_EQ(caster.Sessions().size(), 1u);
    EXPECT_EQ(caster.Sessions()[0].request, "GET /MOUNT HTTP/1.0\r\nUser-Agent: NTRIP QuorinNtrip/1.0.3\r\n" +
                                                GetParam().authorization + "Accept: */*\r\nConnection: close\r\n\r\n");
}

// The Base64 texts are worked out by hand from RFC 4648.
INSTANTIATE_TEST_SUITE_P(
    Credentials, StreamRequests,
    ::testing::Values(RequestCase{"user_and_password", "user", "pass", "Authorization: Basic dXNlcjpwYXNz\r\n"},
                      RequestCase{"no_user_no_line", "", "pass", ""},
                      RequestCase{"empty_password_keeps_the_colon", "user", "", "Authorization: Basic dXNlcjo=\r\n"},
                      RequestCase{"one_byte_short_of_three", "ab", "", "Authorization: Basic YWI6\r\n"},
                      RequestCase{"two_bytes_short", "a", "", "Authorization: Basic YTo=\r\n"},
                      RequestCase{"utf8", "j\xC3\xBC", "\xE2\x82\xAC", "Authorization: Basic asO8OuKCrA==\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VeskDial, CredentialsLongerThanTheOldBuffersGoWhole) {
    Dial d;
    d.user = std::string(120, 'u');
    d.password = std::string(120, 'p');
    sim::NtripCaster& other = AnotherCaster(d.user, d.password);
    d.port = kOtherPort;
    auto client = Make(d);
    ASSERT_EQ(client->DirectDialFunc(false, nullptr), 1);
    // 241 bytes encode to 324 Base64 characters, past the 255 the design's buffer held.
    const std::string encoded = EncodeBasicCredentials(CStringA(d.user.c_str()), CStringA(d.password.c_str())).Buffer();
    ASSERT_EQ(encoded.size(), 324u);
    ASSERT_EQ(other.Sessions().size(), 1u);
    EXPECT_THAT(other.Sessions()[0].request, HasSubstr("Authorization: Basic " + encoded + "\r\n"));
    EXPECT_EQ(other.Sessions()[0].user, d.user);
}

TEST(BasicCredentials, AreStandardBase64WithPaddingAndNeverCut) {
    // RFC 7617's example and the padding lengths.
    EXPECT_EQ(std::string(EncodeBasicCredentials(CStringA("Aladdin"), CStringA("open sesame")).Buffer()),
              "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_EQ(std::string(EncodeBasicCredentials(CStringA("user"), CStringA("pass")).Buffer()), "dXNlcjpwYXNz");
    EXPECT_EQ(std::string(EncodeBasicCredentials(CStringA(""), CStringA("")).Buffer()), "Og==");
    char out[256];
    EXPECT_EQ(EncodeBasicCredentials(out, sizeof out, "user", "pass"), 12);
    EXPECT_STREQ(out, "dXNlcjpwYXNz");
    // Too small a buffer gets nothing rather than a cut text, and the length it needs.
    char small[12];
    EXPECT_EQ(EncodeBasicCredentials(small, sizeof small, "user", "pass"), 12);
    EXPECT_STREQ(small, "");
}

struct AnswerCase {
    const char* name;
    std::string mount;        // the mount point asked for
    std::string password;
    bool silent;
    std::size_t requests;     // requests the caster saw
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class CasterRefusals : public VeskDial, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(CasterRefusals, AreAuthorizationFailed) {
    const AnswerCase& c = GetParam();
    if (c.silent) caster.SetKnobs(SilentCaster());
    Dial d;
    d.mount = c.mount;
    d.password = c.password;
    auto client = Make(d);
    EXPECT_EQ(client->DirectDialFunc(false, nullptr), 0);
    EXPECT_EQ(Texts().back(), "Authorization Failed!");
    std::size_t requests = 0;
    for (const auto& s : caster.Sessions()) requests += 1 + Count(s.after, "GET /");
    EXPECT_EQ(requests, c.requests);
    EXPECT_FALSE(client->GetDaisyMode()->IsDaisyChainOpen()) << "the chain closes after the failure";
}

INSTANTIATE_TEST_SUITE_P(Answers, CasterRefusals,
                         ::testing::Values(AnswerCase{"wrong_password", "MOUNT", "wrong", false, 1},
                                           AnswerCase{"table_for_an_unknown_mount", "NOSUCH", "pass", false, 1},
                                           // Ten requests one second apart, all into the one connection.
                                           AnswerCase{"silent_caster", "MOUNT", "pass", true, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ModemCase {
    const char* name;
    void (*set)(sim::AtModem&);
    int result;
    std::string lastText;       // the last status text ("" for none)
    std::vector<std::string> modemLines;
    bool closed;                // the chain is closed afterwards
};
void PrintTo(const ModemCase& c, std::ostream* os) { *os << c.name; }

class ModemKnobs : public VeskDial, public ::testing::WithParamInterface<ModemCase> {};

TEST_P(ModemKnobs, DecideTheDial) {
    const ModemCase& c = GetParam();
    c.set(modem);
    auto client = Make();
    client->SetDialWaitSeconds(40);
    EXPECT_EQ(client->DirectDialFunc(false, nullptr), c.result) << ::testing::PrintToString(Failures());
    const std::vector<std::string> texts = Texts();
    EXPECT_EQ(texts.empty() ? std::string() : texts.back(), c.lastText);
    EXPECT_THAT(modem.ReceivedLines(), ElementsAreArray(c.modemLines));
    EXPECT_EQ(!client->GetDaisyMode()->IsDaisyChainOpen(), c.closed);
}

INSTANTIATE_TEST_SUITE_P(
    Modems, ModemKnobs,
    ::testing::Values(
        ModemCase{"echo_on", [](sim::AtModem& m) { m.SetEcho(true); }, 1, "Connected!", kModemLines, true},
        // An escape with its guard time: the "OK" comes a second after the "+++", inside its answer
        // window. The held call then refuses the dial: nothing in the sequence hangs it up.
        ModemCase{"a_call_still_up_is_escaped_but_not_replaced", [](sim::AtModem& m) { m.StartHeldCall(); }, 0,
                  "Server doesn't answer", {"ATE0V1", "ATS211=1", "ATDT127.0.0.1/2101"}, true},
        ModemCase{"s211_refused",
                  [](sim::AtModem& m) {
                      sim::AtModem::DataCallKnobs k;
                      k.refuseS211 = true;
                      m.SetDataCallKnobs(k);
                  },
                  0, "", {"+++++++++ATE0V1", "ATS211=1", "ATS211=1"}, true},
        ModemCase{"no_carrier", [](sim::AtModem& m) { m.SetDialResult("", sim::AtModem::DialResult::NoCarrier); }, 0,
                  "Server doesn't answer", kModemLines, true},
        ModemCase{"silence_after_the_dial", [](sim::AtModem& m) { m.SetDialResult("", sim::AtModem::DialResult::Nothing); },
                  0, "Server doesn't answer", kModemLines, true},
        ModemCase{"a_late_connect", [](sim::AtModem& m) { m.SetDialResult("", sim::AtModem::DialResult::Connect, 30000); },
                  1, "Connected!", kModemLines, true},
        ModemCase{"a_connect_after_the_dial_wait",
                  [](sim::AtModem& m) { m.SetDialResult("", sim::AtModem::DialResult::Connect, 60000); }, 0,
                  "Server doesn't answer", kModemLines, true},
        ModemCase{"a_call_dropped_at_the_first_byte",
                  [](sim::AtModem& m) {
                      sim::AtModem::DataCallKnobs k;
                      k.dropAfterBytes = 0;
                      m.SetDataCallKnobs(k);
                  },
                  0, "Authorization Failed!", kModemLines, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VeskDial, ACasterThatIsNoLoopbackAddressIsNoCarrier) {
    Dial d;
    d.address = "192.0.2.10";
    auto client = Make(d);
    EXPECT_EQ(client->DirectDialFunc(false, nullptr), 0);
    EXPECT_EQ(Texts().back(), "Server doesn't answer");
    EXPECT_THAT(modem.ReceivedLines(), Contains("ATDT192.0.2.10/2101"));
}

TEST_F(VeskDial, LeavingTheChainOpenKeepsItOpenAfterAFailureToo) {
    caster.SetKnobs(SilentCaster());
    auto client = Make();
    client->SetLeaveDaisyOpen(true);
    EXPECT_EQ(client->DirectDialFunc(false, nullptr), 0);
    EXPECT_TRUE(client->GetDaisyMode()->IsDaisyChainOpen());
}

struct TextCase {
    const char* name;
    Dial dial;
    const char* why;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

Dial With(void (*change)(Dial&)) {
    Dial d;
    change(d);
    return d;
}

class HostTexts : public VeskDial, public ::testing::WithParamInterface<TextCase> {};

TEST_P(HostTexts, AreRefusedBeforeAnyTraffic) {
    auto client = Make(GetParam().dial);
    EXPECT_EQ(client->DirectDialFunc(false, nullptr), 0);
    EXPECT_THAT(Lines(), IsEmpty());
    EXPECT_THAT(modem.ReceivedLines(), IsEmpty());
    EXPECT_THAT(NetworkFailures(), ElementsAre(HasSubstr(GetParam().why)));
    EXPECT_THAT(Texts(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Refused, HostTexts,
    ::testing::Values(
        TextCase{"address_with_a_command", With([](Dial& d) { d.address = "127.0.0.1\r\nATH"; }), "the caster address is no host name"},
        TextCase{"address_empty", With([](Dial& d) { d.address = ""; }), "the caster address"},
        TextCase{"port_0", With([](Dial& d) { d.port = 0; }), "the caster port is not 1 to 65535"},
        TextCase{"port_65536", With([](Dial& d) { d.port = 65536; }), "the caster port is not 1 to 65535"},
        TextCase{"mount_with_a_space", With([](Dial& d) { d.mount = "MOUNT HTTP/1.1"; }), "the mount point holds a space"},
        TextCase{"mount_with_a_line_end", With([](Dial& d) { d.mount = "M\r\nX-Injected: 1"; }), "the mount point holds"},
        TextCase{"mount_empty", With([](Dial& d) { d.mount = ""; }), "the mount point is empty"},
        TextCase{"user_with_a_colon", With([](Dial& d) { d.user = "us:er"; }), "the caster user holds a colon"},
        TextCase{"user_with_a_control", With([](Dial& d) { d.user = "us\ter"; }), "the caster user holds"},
        TextCase{"password_without_a_narrow_form", With([](Dial& d) { d.password = "\xED\xA0\x80"; }),
                 "the caster password has no narrow form"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VeskDial, CredentialsAreMaskedInTheLogTheWireKeepsThem) {
    qiv_settings::SetDebugComms(true);
    Dial d;
    d.password = "s3cret-pw";
    sim::NtripCaster& other = AnotherCaster(d.user, d.password);
    d.port = kOtherPort;
    auto client = Make(d);
    ASSERT_EQ(client->DirectDialFunc(false, nullptr), 1);
    qiv_settings::SetDebugComms(false);
    const std::string encoded = EncodeBasicCredentials(CStringA("user"), CStringA("s3cret-pw")).Buffer();
    EXPECT_TRUE(NotLogged("s3cret-pw"));
    EXPECT_TRUE(NotLogged(encoded));
    bool request = false;
    for (const auto& r : log.Records()) request = request || r.text.find("Authorization: ***") != std::string::npos;
    EXPECT_TRUE(request) << "the request is logged, its credentials masked";
    ASSERT_EQ(other.Sessions().size(), 1u);
    EXPECT_THAT(other.Sessions()[0].request, HasSubstr("Authorization: Basic " + encoded));
}

TEST_F(NovatelDial, TheChainIsNovatelsAndTheHandOverLinesAreOnlyLogged) {
    auto client = Make();
    ASSERT_EQ(client->DirectDialFunc(false, nullptr), 1) << ::testing::PrintToString(Failures());
    EXPECT_EQ(Texts().back(), "Connected!");
    EXPECT_THAT(modem.ReceivedLines(), ElementsAreArray(kModemLines));
    EXPECT_THAT(Lines(), Contains(StartsWith("INTERFACEMODE COM2")));
    EXPECT_THAT(Last(Lines(), 3), ElementsAre("%SETUPVRSGGA0%out,/dev/ser/COM2,/msg/nmea/GGA",
                                              "%SETUPVRSGGA1%em,/dev/ser/COM2,/msg/nmea/GGA:5",
                                              "%8%set,/par/dev/ser/COM2/imode,rtcm3"));
    EXPECT_THAT(NetworkFailures(), ElementsAre("CSetupNtripClient::DirectDialFunc: Send GGA failed",
                                               "CSetupNtripClient::DirectDialFunc: Send GGA failed",
                                               "CSetupNtripClient::DirectDialFunc: Set imode failed"));
}

// ---- the modem on the controller line ---------------------------------------------------------

/// One peer on COM1 that answers both the receiver test and the modem, as a controller line on
/// which a receiver and a modem both listen would; it records every byte with its time.
class ControllerLineModem : public nettest::NetworkTest {
protected:
    sim::ScriptedPeer& peer = bench.AddScriptedPeer("line");
    ControllerLineModem() {
        bench.ConnectController(1, peer);
        peer.On("%TEST%", "RE006%TEST%\r\n");
        peer.On("%%print,/cur/term", "RE00C%%/dev/ser/a\r\n");
    }
    std::unique_ptr<CSetupNtripClient> Make() {
        auto client =
            std::make_unique<CSetupNtripClient>(eLanguageVesk, master, &radio, false, INVALID_HANDLE_VALUE, status.Handle());
        client->SetNtripParam(Wide("127.0.0.1"), Wide("user"), Wide("pass"), Wide("MOUNT"), 2101, true, 3,
                              static_cast<CSetupNtripClient::ERoverDiffCors>(3), nullptr);
        return client;
    }
    /// The clock times at which each text the library wrote began to arrive, after the receiver's.
    std::vector<std::pair<std::string, std::uint64_t>> Writes() {
        std::vector<std::pair<std::string, std::uint64_t>> writes;
        std::uint64_t last = 0;
        for (const auto& b : peer.Bytes()) {
            if (writes.empty() || b.atUs - last > 2000) writes.push_back({"", b.atUs});
            writes.back().first.push_back(static_cast<char>(b.byte));
            last = b.atUs;
        }
        return writes;
    }
};

TEST_F(ControllerLineModem, TestsTheReceiverThenPreparesTheModemOnTheSameLine) {
    sim::ScriptedPeer::Rule ok;
    ok.match = sim::ReplyMatch::Substring;
    ok.pattern = "ATE0V1";  // the escapes before it are on its line
    ok.reply = "\r\nOK\r\n";
    peer.AddRule(ok);
    peer.On("ATS211=1", "\r\nOK\r\n");
    peer.On("ATDT127.0.0.1/2101", "\r\nCONNECT\r\n");
    sim::ScriptedPeer::Rule icy;
    icy.match = sim::ReplyMatch::Bytes;
    icy.pattern = "Connection: close\r\n\r\n";
    icy.reply = "ICY 200 OK\r\n";
    peer.AddRule(icy);
    auto client = Make();
    ASSERT_EQ(client->DirectDialFunc(false, nullptr), 1) << ::testing::PrintToString(Failures());
    // The receiver's test and master port first, then the modem on the same line.
    std::vector<std::string> texts;
    for (const auto& w : Writes()) texts.push_back(w.first);
    const auto escape = std::find(texts.begin(), texts.end(), "+++");
    ASSERT_NE(escape, texts.end());
    EXPECT_THAT(std::vector<std::string>(texts.begin(), escape), ElementsAre(HasSubstr("dm"), HasSubstr("%TEST%"),
                                                                             HasSubstr("%%print,/cur/term")));
    EXPECT_THAT(std::vector<std::string>(escape, texts.end()),
                ElementsAre("+++", "+++", "+++", "ATE0V1\r\n", "ATS211=1\r\n", "ATDT127.0.0.1/2101\r\n", kRequest,
                            // The hand-over goes to the same line.
                            "%SETUPVRSGGA0%out,/dev/ser/c,/msg/nmea/GGA\n", "%SETUPVRSGGA1%em,/dev/ser/c,/msg/nmea/GGA:5\n",
                            "%8%set,/par/dev/ser/c/imode,rtcm3\n"));
}

TEST_F(ControllerLineModem, WaitsTwoSecondsBeforeEveryPreparationCommand) {
    // Nothing answers the modem's commands: each waits out its 1.5 s answer window, then the next
    // comes 2 s later; eight commands 3.5 s apart in all (three escapes, three "ATE0V1", two
    // "ATS211=1"), and the preparation fails.
    auto client = Make();
    EXPECT_EQ(client->DirectDialFunc(false, nullptr), 0);
    std::vector<std::pair<std::string, std::uint64_t>> writes = Writes();
    const auto escape = std::find_if(writes.begin(), writes.end(), [](const auto& w) { return w.first == "+++"; });
    ASSERT_EQ(writes.end() - escape, 8);
    for (std::size_t i = static_cast<std::size_t>(escape - writes.begin()) + 1; i < writes.size(); ++i)
        EXPECT_NEAR(static_cast<double>(writes[i].second - writes[i - 1].second), 3500000.0, 1000.0) << writes[i].first;
    EXPECT_THAT(NetworkFailures(), ElementsAre("CSetupNtripClient::GetSourceTable: Send AT Command failed"));
}

}  // namespace
