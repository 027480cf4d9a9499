// The receiver's NTRIP client: the exact command lines of a set-up and of a switch-off, at every
// pace of the receiver; the per-step "ER" rules and the final check; the correction formats and
// the UID record; host texts refused before any traffic; the line limit; the class-wide current
// instance; copies; a missing command object; and a Novatel receiver, which knows none of it.
#include <memory>
#include <string>
#include <vector>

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

// Builds a shared UID record from narrow texts; the client and its copies hold the same record
// rather than one each.
std::shared_ptr<Ids> MakeIds(const char* id1, const char* id2) {
    auto ids = std::make_shared<Ids>();
    ids->id1 = CStringW(id1);
    ids->id2 = CStringW(id2);
    return ids;
}

/// The host's parameters of a set-up; each test changes what it is about.
struct Caster {
    std::string address = "192.0.2.10";
    std::string user = "user";
    std::string password = "s3cret";
    std::string mount = "MOUNT";
    int port = 2101;
    bool nmea = true;
    // Numbers count from port a, so 3 is port d, the /dev/ser/d of the expected lines.
    int dataPort = 3;
    // Kept as a plain number, so a test can also pass a value the enumeration does not list.
    int format = 3;
    std::shared_ptr<Ids> ids = MakeIds("ID1", "ID2");
};

// Fixture that builds clients for the Vesk receiver; a test changes a Caster and hands it to Make.
class NtripClient : public VeskNetwork {
protected:
    std::unique_ptr<CSetupNtripClient> Make(const Caster& c = {}, bool disconnect = false) {
        // No open port is handed over: the invalid handle makes the client open the receiver
        // itself, which is why tests can tell whether it got that far.
        auto client = std::make_unique<CSetupNtripClient>(eLanguageVesk, master, &radio, disconnect,
                                                          INVALID_HANDLE_VALUE, status.Handle());
        // The texts go from UTF-8 to wide strings here, and the client has to turn them back into
        // narrow ones for the line. The format is cast without a check, so that unlisted numbers
        // reach the client.
        client->SetNtripParam(CStringW::FromUtf8(c.address), CStringW::FromUtf8(c.user), CStringW::FromUtf8(c.password),
                              CStringW::FromUtf8(c.mount), c.port, c.nmea, c.dataPort, static_cast<Format>(c.format),
                              c.ids);
        return client;
    }
};

// What the host asked for in Caster{}: caster parameters, mount point, NMEA every 10 s, data port d
// in rtcm3, the UID message, the client on.
const std::vector<std::string> kSetUp = {
    "%%set,/par/ntrip/mode,off",
    "%%set,/par/dev/ser/d/imode,cmd",
    "%%set,/par/ntrip/debug,off",
    "%1%set,/par/ntrip/caster/addr,\"192.0.2.10\"",
    "%2%set,/par/ntrip/caster/port,2101",
    "%3%set,/par/ntrip/caster/user,\"user\"",
    "%4%set,/par/ntrip/caster/passwd,\"s3cret\"",
    "%5%set,/par/ntrip/data/port,/dev/ser/d",
    "%6%set,/par/ntrip/caster/mountpt,\"MOUNT\"",
    "%7%set,/par/ntrip/caster/nmea,10",
    "%8%set,/par/dev/ser/d/imode,rtcm3",
    "%9_1%set,/par/nmea/id1,ID1",
    "%9_2%set,/par/nmea/id2,ID2",
    "%9_3%em,/dev/ser/c,/msg/nmea/UID:10",
    "%%set,/par/ntrip/mode,on",
};

class NtripPaces : public NtripClient, public ::testing::WithParamInterface<Pace> {};

// The same commands must go out whatever the pace of the replies, with no step skipped, repeated
// or reported as failed.
TEST_P(NtripPaces, SetUpSendsEveryCommandInOrderAndStartsTheClient) {
    auto client = Make();
    // The receiver is opened at a prompt pace (the link's own exchanges); the client's commands go
    // at the pace under test.
    ASSERT_EQ(client->OpenReceiver("test"), 1);
    // Has to follow the opening; set earlier, the pace would also slow down the exchanges of the
    // link.
    SetPace(GetParam());
    ASSERT_EQ(client->SetFirmwareMode(), 1) << ::testing::PrintToString(Failures());
    // Checks what went over the line, while the parameter checks below read what the receiver made
    // of it: MOUNT was sent in quotes and is held without them.
    EXPECT_THAT(Commands(), ElementsAreArray(kSetUp));
    EXPECT_TRUE(Warnings().empty());
    EXPECT_TRUE(NetworkFailures().empty()) << ::testing::PrintToString(Failures());
    // The receiver holds what was sent.
    EXPECT_EQ(Param("/par/ntrip/mode"), "on");
    EXPECT_EQ(Param("/par/ntrip/caster/mountpt"), "MOUNT");
    EXPECT_EQ(Param("/par/ntrip/caster/nmea"), "10");
    EXPECT_EQ(Param("/par/dev/ser/d/imode"), "rtcm3");
    EXPECT_EQ(Param("/par/nmea/id2"), "ID2");
    EXPECT_THAT(Firmware().Messages("c"), ElementsAre("/msg/nmea/UID:10"));
}

// Runs the test once for each pace of the shared table and names it after that pace.
INSTANTIATE_TEST_SUITE_P(Receivers, NtripPaces, ::testing::ValuesIn(kPaces),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NtripClient, TheWholeJobOpensTheReceiverFirstAndSaysSo) {
    auto client = Make();
    ASSERT_EQ(client->SetNtripClientCode(), 1);
    // The full transcript is the opening of the link followed by the client's own commands, with
    // nothing in between.
    std::vector<std::string> expected = kVeskOpening;
    expected.insert(expected.end(), kSetUp.begin(), kSetUp.end());
    EXPECT_THAT(Lines(), ElementsAreArray(expected));
    EXPECT_THAT(Texts(), ElementsAre("Modem Set Successfully"));
}

TEST_F(NtripClient, AStartAnsweredASecondLateIsNotTaken) {
    // A receiver command's own window ends about 600 ms after the write: an answer a second late
    // is an unanswered command, and the start is judged unanswered.
    auto client = Make();
    ASSERT_EQ(client->OpenReceiver("test"), 1);
    SetPace({"late1000", 1000, 0, 0});
    rx.ClearTranscript();
    // Called directly, without the switch-off that comes before it in the whole job. The expected
    // lines therefore start at the third entry of kSetUp, the debug command.
    EXPECT_EQ(client->DialupFirmware(), 0);
    // Just one warning, although none of the steps was answered in time. The earlier steps object
    // to an "ER" reply and let silence pass; the start needs a positive answer, so it alone fails.
    EXPECT_THAT(Warnings(), ElementsAre(19616));
    EXPECT_THAT(Lines(), ElementsAreArray(kSetUp.begin() + 2, kSetUp.end())) << "every step still went out, in order";
}

// The pair of lines appears twice: first as the switch-off with which the job begins in any case,
// then as the switch-off that was asked for.
TEST_F(NtripClient, SwitchingOffSendsOnlyTheSwitchOff) {
    auto client = Make({}, true);
    ASSERT_EQ(client->SetNtripClientCode(), 1);
    EXPECT_THAT(Commands(), ElementsAre("%%set,/par/ntrip/mode,off", "%%set,/par/dev/ser/d/imode,cmd",
                                        "%%set,/par/ntrip/mode,off", "%%set,/par/dev/ser/d/imode,cmd"));
    EXPECT_EQ(Param("/par/ntrip/mode"), "off");
}

// One refused step and what follows from it: the warnings shown, the result of the job, the
// commands that must then be missing, and the line in the log.
struct RefusalCase {
    const char* name;
    const char* refused;            // the path the receiver refuses (null: it refuses only the start)
    std::vector<int> warnings;
    int result;
    std::vector<const char*> absent;  // commands not sent
    const char* logLine;
};

class NtripRefusals : public NtripClient, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(NtripRefusals, EachStepHasItsRuleAndTheStartDecides) {
    const RefusalCase& c = GetParam();
    // The start needs a knob of its own. Refusing its path would also refuse "mode,off", which
    // shares the path and must succeed at the beginning.
    if (c.refused) {
        Refuse({c.refused});
    } else {
        sim::VeskFirmware::Knobs k;
        k.refuseNtripOn = true;
        Firmware().SetKnobs(k);
    }
    auto client = Make();
    EXPECT_EQ(client->SetNtripClientCode(), c.result);
    // Compared as a whole list, so a step that should only be logged fails the test if it shows a
    // warning.
    EXPECT_EQ(Warnings(), c.warnings);
    const auto lines = Commands();
    for (const char* line : c.absent) EXPECT_THAT(lines, Not(Contains(std::string(line))));
    EXPECT_EQ(lines.back(), "%%set,/par/ntrip/mode,on") << "the client is switched on in every case";
    EXPECT_THAT(Failures(), Contains(HasSubstr(c.logLine)));
}

// Three kinds of step. A refused debug-off or caster address shows 19649 and leaves out the
// commands after it, such as the port when the address failed. A refused port, password or mount
// point is logged and the set-up goes on. In all five the result is still 1, because the start was
// accepted. Only a refused start shows 19616 and makes the result 0.
INSTANTIATE_TEST_SUITE_P(
    Steps, NtripRefusals,
    ::testing::Values(
        RefusalCase{"debug_off", "/par/ntrip/debug", {19649}, 1,
                    {"%1%set,/par/ntrip/caster/addr,\"192.0.2.10\"", "%5%set,/par/ntrip/data/port,/dev/ser/d"},
                    "CSetupNtripClient::SetupModemParameter: Turn off debug command error"},
        RefusalCase{"caster_address", "/par/ntrip/caster/addr", {19649}, 1,
                    {"%2%set,/par/ntrip/caster/port,2101"},
                    "CSetupNtripClient::SetupModemParameter: m_strIPAddress command error"},
        RefusalCase{"caster_port", "/par/ntrip/caster/port", {}, 1, {},
                    "CSetupNtripClient::SetupModemParameter: m_nPortNum command error"},
        RefusalCase{"password", "/par/ntrip/caster/passwd", {}, 1, {},
                    "CSetupNtripClient::SetupModemParameter: m_strPassword command error"},
        RefusalCase{"mount_point", "/par/ntrip/caster/mountpt", {}, 1, {},
                    "CSetupNtripClient::DialupFirmware: m_strMountPt failed"},
        RefusalCase{"start", nullptr, {19616}, 0, {}, "CSetupNtripClient::DialupFirmware: ntrip mode failed"}),
    [](const auto& info) { return std::string(info.param.name); });

// With the whole family missing, each NTRIP command gets "ER", yet the job runs through to the
// start, whose refusal decides the result. The warnings follow in the order of the steps that
// raise them.
TEST_F(NtripClient, AReceiverWithoutNtripWarnsAndFailsByItsLastReply) {
    sim::VeskFirmware::Knobs k;
    k.noNtrip = true;
    Firmware().SetKnobs(k);
    auto client = Make();
    EXPECT_EQ(client->SetNtripClientCode(), 0);
    EXPECT_THAT(Warnings(), ElementsAre(19616, 19649, 19616)) << "the switch-off, the debug-off, the start";
    EXPECT_EQ(Commands().front(), "%%set,/par/ntrip/mode,off");
    EXPECT_EQ(Commands().back(), "%%set,/par/ntrip/mode,on");
}

// A format number, the input-mode line it must produce, and how many consistency checks it trips.
struct FormatCase {
    int format;
    const char* line;  // the input-mode line, or "" for none
    unsigned consistencyChecks;
};

class NtripFormats : public NtripClient, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(NtripFormats, TheDataPortGetsTheInputModeOfItsFormat) {
    Caster c;
    c.format = GetParam().format;
    // A port other than the default d, so that the port letter in the lines is seen to follow the
    // parameter.
    c.dataPort = 1;
    c.ids = nullptr;
    auto client = Make(c);
    // The counter belongs to the process, not to the client, so it is set back to zero before each
    // case.
    qiv_logging::ResetConsistencyCheckCount();
    ASSERT_EQ(client->SetNtripClientCode(), 1) << "the client is switched on whatever the format";
    const auto lines = Commands();
    // Collects the lines that start with "%8%", the prefix of the input-mode command. The
    // "imode,cmd" line of the switch-off carries no number and is not counted.
    std::vector<std::string> imodes;
    for (const auto& l : lines)
        if (l.rfind("%8%", 0) == 0) imodes.push_back(l);
    if (*GetParam().line) {
        EXPECT_THAT(imodes, ElementsAre(GetParam().line));
    } else {
        EXPECT_TRUE(imodes.empty());
    }
    // Separates the formats that send nothing silently from the one that is reported as a
    // programming error.
    EXPECT_EQ(qiv_logging::ConsistencyCheckCount(), GetParam().consistencyChecks);
    EXPECT_EQ(lines.front(), "%%set,/par/ntrip/mode,off");
    EXPECT_EQ(lines[1], "%%set,/par/dev/ser/b/imode,cmd") << "data port 1 is b";
    for (const auto& l : lines) EXPECT_EQ(l.find("%9_"), std::string::npos) << "no UID record, no UID commands";
}

// The four formats with a line are 1, 2, 3 and 101. The others send no input mode, and of these
// 102 alone trips a consistency check, while 0 and 4 pass without a word. The port then keeps the
// "cmd" mode set by the switch-off.
INSTANTIATE_TEST_SUITE_P(Formats, NtripFormats,
                         ::testing::Values(FormatCase{1, "%8%set,/par/dev/ser/b/imode,rtcm", 0},
                                           FormatCase{2, "%8%set,/par/dev/ser/b/imode,cmr", 0},
                                           FormatCase{3, "%8%set,/par/dev/ser/b/imode,rtcm3", 0},
                                           FormatCase{101, "%8%set,/par/dev/ser/b/imode,vbf", 0},
                                           FormatCase{0, "", 0}, FormatCase{102, "", 1}, FormatCase{4, "", 0}));

// A set-up with one unacceptable text or number, and the log line that must name it.
struct InputCase {
    const char* name;
    Caster caster;
    const char* logLine;
};

// Takes the default parameters and applies one change, so a case differs from a valid set-up in
// that single field and the refusal can have no other cause. A plain function pointer is enough,
// as the lambdas capture nothing.
Caster With(void (*change)(Caster&)) {
    Caster c;
    change(c);
    return c;
}

class NtripInputs : public NtripClient, public ::testing::WithParamInterface<InputCase> {};

// The check has to come before the port is opened, not just before the first command: neither a
// line nor an open port may be seen.
TEST_P(NtripInputs, AreCheckedBeforeAnyTraffic) {
    auto client = Make(GetParam().caster);
    EXPECT_EQ(client->SetNtripClientCode(), 0);
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(bench.ControllerLine(1), nullptr) << "the port was not even opened";
    // Exactly one failure is logged, so the first bad input ends the job and no later step adds
    // messages of its own.
    EXPECT_THAT(Failures(), ElementsAre(HasSubstr(GetParam().logLine)));
    // A refusal must name the field without quoting the password, even when the password is not
    // the field at fault.
    EXPECT_TRUE(NotLogged("s3cret"));
}

// Line ends and quotes matter because the texts are placed between quotes on a command line: a
// quote would close the value early and a line end would start a new command. The UID identifiers
// are sent without quotes, so a comma or a space is refused there as well. Where a text holds a
// control or NUL character its length is given explicitly; without it "M\0X" would shrink to a
// valid "M".
INSTANTIATE_TEST_SUITE_P(
    Refused, NtripInputs,
    ::testing::Values(
        InputCase{"address_with_a_line_end", With([](Caster& c) { c.address = "caster.example.com\r\n%%set,/par/x,1"; }),
                  "the caster address is no host name or IP address; nothing is sent"},
        InputCase{"address_with_a_quote", With([](Caster& c) { c.address = "caster\",x"; }), "the caster address is no"},
        InputCase{"empty_address", With([](Caster& c) { c.address = ""; }), "the caster address is empty"},
        InputCase{"password_with_a_quote", With([](Caster& c) { c.password = "a\"b"; }), "the caster password holds"},
        InputCase{"password_with_a_control", With([](Caster& c) { c.password = std::string("a\x01", 2); }),
                  "the caster password holds"},
        InputCase{"user_with_a_line_feed", With([](Caster& c) { c.user = "u\n"; }), "the caster user holds"},
        InputCase{"mount_with_a_nul", With([](Caster& c) { c.mount = std::string("M\0X", 3); }), "the mount point holds"},
        InputCase{"id_with_a_comma", With([](Caster& c) { c.ids = MakeIds("A,B", "C"); }),
                  "the first UID identifier holds"},
        InputCase{"id_with_a_space", With([](Caster& c) { c.ids = MakeIds("A", "C D"); }),
                  "the second UID identifier holds"},
        InputCase{"data_port_4", With([](Caster& c) { c.dataPort = 4; }), "the data port is no receiver port 0-3"},
        InputCase{"data_port_minus_1", With([](Caster& c) { c.dataPort = -1; }), "the data port is no receiver port"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NtripClient, DataPortNumbersNameThePortsFromA) {
    for (int n : {0, 1, 2, 3}) {
        Caster c;
        c.dataPort = n;
        // The port is a character counted up from 'a', so 2 gives 'c'. The calls stay within 0 to
        // 3, the range the job accepts.
        EXPECT_EQ(Make(c)->GetDataPort(), 'a' + n);
    }
}

TEST_F(NtripClient, ALoneSurrogateHasNoNarrowFormAndIsRefused) {
    auto client = Make();
    // 0xD800 is the first half of a surrogate pair and 'X' is no second half, so the text has no
    // valid UTF-8 form. The closing zero ends the wide string.
    const unsigned short lone[] = {'M', 0xD800, 'X', 0};
    client->SetNtripParam(CStringW("192.0.2.10"), CStringW("u"), CStringW("p"), CStringW(lone), 2101, false, 3,
                          static_cast<Format>(1), nullptr);
    // The job must fail here rather than send a mount point with a replaced or dropped character,
    // which would name a different stream.
    EXPECT_EQ(client->SetNtripClientCode(), 0);
    EXPECT_TRUE(Lines().empty());
}

TEST_F(NtripClient, HostNamesAndIpLiteralsAreAddresses) {
    // Names with dots, hyphens and digits, a single label, and both IPv4 and IPv6 literals; the
    // colons of an IPv6 address are accepted.
    for (const char* address : {"caster.example.com", "a-b.c9", "192.0.2.10", "2001:db8::1", "localhost"}) {
        Caster c;
        c.address = address;
        EXPECT_EQ(Make(c)->SetNtripClientCode(), 1) << address;
    }
    // One fault each: a hyphen at the start, an empty label, a space, a dot at the end, a port
    // attached to the address, and an underscore. The port has a parameter of its own and may not
    // be part of the address.
    for (const char* address : {"-a.example", "a..b", "a b", "caster.example.com.", "1.2.3.4:2101", "x_y"}) {
        Caster c;
        c.address = address;
        EXPECT_EQ(Make(c)->SetNtripClientCode(), 0) << address;
    }
}

TEST_F(NtripClient, ACommandBeyondTheLineLimitFailsItsStepAndIsNeverCut) {
    Caster c;
    // The command takes 36 characters besides the mount point, its quotes and line feed included,
    // so 240 letters give 276.
    c.mount = std::string(240, 'M');  // the mount-point line is 276 characters
    auto client = Make(c);
    // The result stays 1: a mount point that could not be sent counts like a refused one, which is
    // logged while the start decides.
    EXPECT_EQ(client->SetNtripClientCode(), 1);
    for (const auto& line : Commands()) EXPECT_EQ(line.find("mountpt"), std::string::npos) << "never sent, not even cut";
    EXPECT_THAT(Failures(), Contains(HasSubstr("a command of 276 characters is beyond the receiver's line limit of 259")));
    EXPECT_THAT(Failures(), Contains("CSetupNtripClient::DialupFirmware: m_strMountPt failed"));
    EXPECT_EQ(Commands().back(), "%%set,/par/ntrip/mode,on");

    // 223 letters and the 36 fixed characters make 259, exactly the limit, so the limit itself is
    // still allowed.
    c.mount = std::string(223, 'M');  // 259 characters: the longest line goes
    client = Make(c);
    // Drops the lines of the first client, so that the transcript belongs to the second run.
    rx.ClearTranscript();
    EXPECT_EQ(client->SetNtripClientCode(), 1);
    // The full length arrives at the receiver, which shows that the longest line was not shortened
    // on the way.
    EXPECT_EQ(Param("/par/ntrip/caster/mountpt").size(), 223u);
}

TEST_F(NtripClient, NoRadioParametersFailAfterTheSwitchOff) {
    CSetupNtripClient client(eLanguageVesk, master, nullptr, false, INVALID_HANDLE_VALUE, nullptr);
    // Without radio parameters to name a port, the slave port falls back to c.
    EXPECT_EQ(client.GetSlavePort(), "c");
    EXPECT_EQ(client.SetNtripClientCode(), 0);
    // The missing parameters are noticed only after the receiver was opened and switched off, so
    // the client is left off instead of running on old settings.
    EXPECT_THAT(Commands(), ElementsAre("%%set,/par/ntrip/mode,off", "%%set,/par/dev/ser/d/imode,cmd"));
    EXPECT_THAT(Failures(), Contains("CSetupNtripClient::SetFirmwareMode: 'm_pRadio' is failed"));
}

TEST_F(NtripClient, SecretsNeverReachTheLogOrTheTrace) {
    // Both settings lie outside the client and would stay on after this test, so they are switched
    // off again below.
    qiv_settings::SetDebugComms(true);
    qiv_settings::SetTraceBytes(true);
    // Refusing the password adds the failure path to the search: the message about the failed
    // command must not repeat its value either.
    Refuse({"/par/ntrip/caster/passwd"});
    auto client = Make();
    EXPECT_EQ(client->SetNtripClientCode(), 1);
    qiv_settings::SetDebugComms(false);
    qiv_settings::SetTraceBytes(false);
    // The masked line must be in the log, otherwise the check for the missing value would also
    // pass with logging switched off.
    EXPECT_TRUE(log.Contains("send: %4%set,/par/ntrip/caster/passwd,***"));
    EXPECT_TRUE(NotLogged("s3cret"));
}

// ---- the current instance, copies, a missing command object --------------------------------------

struct Watched : CSetupNtripClient {
    // A client that reports its own deletion. The flag belongs to the test, because the object is
    // gone by the time it is read.
    Watched(bool* gone) : CSetupNtripClient(eLanguageVesk, CommSettings(), nullptr, false, INVALID_HANDLE_VALUE, nullptr), gone(gone) {}
    // Overrides the base class's destructor, so the flag is set even when the class deletes the
    // object through a base pointer.
    ~Watched() override { *gone = true; }
    bool* gone;
};

TEST(NtripCurrent, TheClassOwnsItsCurrentInstance) {
    bool aGone = false, bGone = false;
    // Allocated with a bare new, because SetCurrent hands the ownership to the class; the test
    // must not delete it.
    auto* a = new Watched(&aGone);
    CSetupNtripClient::SetCurrent(a);
    // Making the same instance current again must not delete it, or the class would be left
    // holding a dangling pointer.
    CSetupNtripClient::SetCurrent(a);
    EXPECT_FALSE(aGone) << "made current again, it stays";
    EXPECT_EQ(CSetupNtripClient::GetCurrent(), a);
    auto* b = new Watched(&bGone);
    // Replacing the current instance deletes the one before, so pointers to the old one are
    // invalid from here on.
    CSetupNtripClient::SetCurrent(b);
    EXPECT_TRUE(aGone);
    EXPECT_EQ(CSetupNtripClient::GetCurrent(), b);
    CSetupNtripClient::UnloadCurrent();
    EXPECT_TRUE(bGone) << "the unload deletes it";
    EXPECT_EQ(CSetupNtripClient::GetCurrent(), nullptr);
    // Clearing when nothing is current has to be harmless, since the unload above has already
    // emptied the slot.
    CSetupNtripClient::SetCurrent(nullptr);
}

TEST_F(NtripClient, ACopyHasItsOwnCommandObjectSharesTheUidRecordAndLeavesThePortAlone) {
    auto original = Make();
    ASSERT_EQ(original->SetNtripClientCode(), 1);
    // Kept so that the handle itself can be checked after the copies are gone.
    const HANDLE port = original->GetPortHandle();
    {
        // The copies live in an inner block, so their destructors have run before the port is
        // checked. A copy that took over the handle would close it here and cut off the original.
        CSetupNtripClient copy(*original);
        EXPECT_EQ(copy.GetUIDParams(), original->GetUIDParams());
        EXPECT_EQ(copy.GetDaisyMode(), nullptr);
        EXPECT_EQ(copy.GetPortHandle(), INVALID_HANDLE_VALUE) << "the port is the original's";
        CSetupNtripClient assigned(eLanguageNovatel, master, nullptr, true, INVALID_HANDLE_VALUE, nullptr);
        // Starts as a Novatel client and must take on the language of its source, which is itself
        // a copy with no open port.
        assigned = copy;
        EXPECT_EQ(assigned.GetLanguage(), eLanguageVesk);
    }
    EXPECT_TRUE(qiv_platform::IsCommHandle(port));
    rx.ClearTranscript();
    // An open handle alone is not enough; a real exchange shows that the link of the original
    // still works after the copies were destroyed.
    EXPECT_EQ(original->HangupFirmware(), 1) << "the original still talks on its port";
    EXPECT_THAT(Lines(), ElementsAre("%%set,/par/ntrip/mode,off", "%%set,/par/dev/ser/d/imode,cmd"));
}

TEST_F(NtripClient, AnUnknownLanguageFailsEveryOperationWithoutTraffic) {
    // The value 7 belongs to no supported language, so no command object is made, and each
    // operation has to test for that before using it.
    CSetupNtripClient client(static_cast<EReceiverLanguage>(7), master, &radio, false, INVALID_HANDLE_VALUE, nullptr);
    CStringA buffer("%%set,/par/ntrip/mode,off\n");
    EXPECT_EQ(client.SetNtripClientCode(), 0);
    EXPECT_EQ(client.HangupFirmware(), 0);
    EXPECT_EQ(client.DialupFirmware(), 0);
    EXPECT_EQ(client.SetupCmmand(INVALID_HANDLE_VALUE, buffer, 259), 0);
    EXPECT_EQ(client.SetTCPIPCode(), 0);
    EXPECT_EQ(client.MakeNetworkConnection(false), 0);
    EXPECT_EQ(client.SwitchToGSM(), 0);
    EXPECT_EQ(client.SetPowerOnSlots(INVALID_HANDLE_VALUE), 0);
    // No operation got as far as opening the port. The failure therefore costs no time on the line
    // and leaves a connected receiver untouched.
    EXPECT_EQ(bench.ControllerLine(1), nullptr);
    EXPECT_THAT(Failures(), Contains("CSetupNtripClient::SetGSMCode: no command object for the receiver language"));
}

// ---- Novatel ------------------------------------------------------------------------------------

class NovatelNtrip : public NovatelNetwork {};

TEST_F(NovatelNtrip, TheVeskLinesAreRefusedAndTheFinalCheckFails) {
    CSetupNtripClient client(eLanguageNovatel, master, &radio, false, INVALID_HANDLE_VALUE, nullptr);
    client.SetNtripParam(CStringW("192.0.2.10"), CStringW("user"), CStringW("pw"), CStringW("MOUNT"), 2101, false, 3,
                         static_cast<Format>(1), nullptr);
    EXPECT_EQ(client.SetNtripClientCode(), 0);
    // One warning, where a Vesk receiver without NTRIP gives three. A Novatel refusal begins with
    // "<ERROR:" and not with "ER", so the steps do not take it as one, and the failure comes out
    // at the start, which wants a positive reply.
    EXPECT_THAT(Warnings(), ElementsAre(19616));
    const auto lines = Lines();
    // Ends the test before the last line is read if the transcript is too short to have one.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "%%set,/par/ntrip/mode,on") << "every step went out; the receiver refused each";
    EXPECT_EQ(client.GetMasterPort(), "COM1");
}

}  // namespace
