// The Satel radio: the channel table, channel and frequency programming with their read-back, the
// FCS switches through the menu, the frequency list, the VT3 link, and each path through the daisy
// chain in both receiver languages, also against a radio that answers late and in pieces.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "RadioFixture.h"
#include "periphery/radio/SetupSatel.h"
#include "sim/SatelRadio.h"

using namespace radiotest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// The default version is the lowest one for which the tests expect the FCS menu to be opened, and
// both switches start off, so a setup that wants FCS on has to toggle both. The direct fixture
// passes 115200 as the rate and the chained ones 9600.
sim::SatelRadio::Options Radio(std::uint32_t rate, const std::string& version = "V3.22", bool correction = false,
                               bool check = false) {
    sim::SatelRadio::Options o;
    o.config = At(rate);
    o.version = version;
    o.errorCorrection = correction;
    o.errorCheck = check;
    return o;
}

// ---- the table ----------------------------------------------------------------------------------

TEST(SatelTable, SixteenPresetsFromTheTopOfTheBandDown) {
    for (int i = 0; i < 16; ++i) {
        // The row index doubles as the channel's hexadecimal digit: row 10 must hold 'A' and row
        // 15 'F'.
        const ChannelFrequency& row = CSetupSatel::ChannelFrequencyTable[i];
        EXPECT_EQ(row.channel, "0123456789ABCDEF"[i]) << i;
        // Stored as the three-decimal value itself, not as a computed step.
        char text[32];
        // The subtraction can miss the nearest double by its last bit, and the comparisons below
        // are exact. Printing to three decimals and parsing again gives the same double as a
        // literal would: for row 10, 469.775 - 0.25 becomes "469.525". A table filled by repeated
        // subtraction could fail here.
        std::snprintf(text, sizeof text, "%.3f", 469.775 - 0.025 * i);
        EXPECT_EQ(row.frequency, std::strtod(text, nullptr)) << i;
        EXPECT_EQ(CSetupSatel::GetFrequency(i), row.frequency);
        EXPECT_EQ(CSetupSatel::GetChannel(i), row.channel);
    }
    EXPECT_EQ(CSetupSatel::GetFrequency(15), 469.4);
    EXPECT_EQ(CSetupSatel::GetFrequency(10), 469.525);
    // Both lookups must answer an index on either side of 0 to 15 with a zero value instead of
    // reading past the table; -1 and 16 are the nearest misses.
    for (int outside : {-1, 16, 1000}) {
        EXPECT_EQ(CSetupSatel::GetFrequency(outside), 0.0) << outside;
        EXPECT_EQ(CSetupSatel::GetChannel(outside), '\0') << outside;
    }
}

// ---- on the controller's port -------------------------------------------------------------------

class SatelDirect : public RadioFixture {
protected:
    // The simulated radio is a fixture member, so each test starts with a fresh one. Its settings
    // and its record carry over between the loop passes of one test, which is why the loops clear
    // the record themselves.
    sim::SatelRadio& radio = DirectRadio<sim::SatelRadio>(Radio(115200));
    // The 0 after the slave selects channel programming, so the 0.0 passed as frequency plays no
    // part. INVALID_HANDLE_VALUE means that the host lends no port and the object opens and closes
    // its own.
    std::unique_ptr<CSetupSatel> Channel(int index, bool fcs) {
        return std::make_unique<CSetupSatel>(eLanguageVesk, Master(), Slave(qiv_df::PortC, 9600), 0, index, 0.0, fcs,
                                             INVALID_HANDLE_VALUE, status.Handle());
    }
    // With 1 in the mode position the frequency is sent and the channel index 0 is ignored. FCS is
    // wanted off, which the radio's defaults already satisfy, so no switch is toggled after the
    // frequency step.
    std::unique_ptr<CSetupSatel> Frequency(double mhz) {
        return std::make_unique<CSetupSatel>(eLanguageVesk, Master(), Slave(qiv_df::PortC, 9600), 1, 0, mhz, false,
                                             INVALID_HANDLE_VALUE, status.Handle());
    }
};

// Reference run for a channel on a direct line. The radio starts with both switches off and FCS is
// wanted, so one call passes through each step: set the channel, store it, ask the version, open
// the menu, toggle both switches and leave again.
TEST_F(SatelDirect, ChannelStoreAndFcsInExactBytesAndWaits) {
    auto satel = Channel(5, true);
    ASSERT_EQ(satel->SetSatel(0), 1);
    // The channel and store commands go out without a carriage return, while the query, the menu
    // request and the menu keys end in one. Key 7 opens the item, 1 toggles error correction and 2
    // error check. Three escapes follow, although two already bring the radio back to standard
    // mode.
    EXPECT_EQ(radio.ReceivedText(), "SLC05SLS0SSL%V?\rSL%P=1\r7\r1\r2\r\x1B\r\x1B\r\x1B\r");
    EXPECT_EQ(radio.Channel(), '5');
    EXPECT_EQ(radio.Frequency(), 469.65);
    EXPECT_TRUE(radio.ChannelStored());
    EXPECT_TRUE(radio.ErrorCorrection());
    EXPECT_TRUE(radio.ErrorCheck());
    EXPECT_EQ(radio.MenuLevel(), 0);
    // 400 ms before and after the channel command, 100 ms after each step back out of the menu.
    EXPECT_EQ(sleeps.Ms(), (std::vector<std::uint32_t>{400, 400, 100, 100, 100}));
    // The channel command arrives 400 ms after the start, its store right after the reply was read.
    const auto commands = radio.CommandLog();
    ASSERT_GE(commands.size(), 2u);
    // The lower bound is the 400 ms wait itself. The 2 ms above it leave room for sending: five
    // characters of ten bits at 115200 take about 0.4 ms. A further wait slipped in before the
    // command would break the upper bound.
    EXPECT_GE(commands[0].atUs, 400000u);
    EXPECT_LT(commands[0].atUs, 402000u);
    EXPECT_THAT(StatusTexts(), ElementsAre("Sending Radio Command"));
    EXPECT_THAT(Messages(), ElementsAre("Message: Radio Setup Successfully!"));
    EXPECT_EQ(dialogs.Messages().back().flags, 0x41040u);
    EXPECT_THAT(Warnings(), IsEmpty());
    // SetSatel leaves the object's own port open, and it is the destructor that closes it. Code
    // that needs the port afterwards must destroy the object first.
    satel.reset();
    EXPECT_TRUE(PortClosed());
}

// One starting state of the radio and the keys it should cost to reach the wanted one. The single
// wanted value applies to both switches, so a mixed start needs one toggle and a start opposite to
// it needs two.
struct FcsCase {
    const char* name;
    bool correction, check, wanted;
    std::vector<std::string> keys;  // menu keys between "SL%P=1" and the way out
};

class SatelFcs : public SatelDirect, public ::testing::WithParamInterface<FcsCase> {};

TEST_P(SatelFcs, TogglesOnlyTheSwitchesThatDiffer) {
    const FcsCase& c = GetParam();
    // Sets the state that the menu will list. The keys toggle and do not set, so a key sent
    // without need would turn a correct switch the wrong way.
    radio.SetFcs(c.correction, c.check);
    // The setup object is a temporary: its destructor has closed the port by the end of this
    // statement, before the radio's record is examined.
    ASSERT_EQ(Channel(3, c.wanted)->SetSatel(0), 1);
    std::vector<std::string> want = {"SLC03", "SLS0S", "SL%V?", "SL%P=1"};
    want.insert(want.end(), c.keys.begin(), c.keys.end());
    // Out of the item and the menu; the third ESC meets the radio in standard mode already.
    want.insert(want.end(), {"\x1B", "\x1B"});
    // Without keys the item is never entered, so the radio is one level deep and a single escape
    // brings it out. For OffAsWanted the list is therefore SLC03, SLS0S, SL%V?, SL%P=1 and one
    // escape; BothOffWantedOn adds 7, 1, 2 and a second escape.
    if (c.keys.empty()) want.pop_back();
    EXPECT_EQ(radio.Commands(), want);
    EXPECT_EQ(radio.ErrorCorrection(), c.wanted);
    EXPECT_EQ(radio.ErrorCheck(), c.wanted);
    EXPECT_EQ(radio.MenuLevel(), 0);
}

// The cases cover no difference, each switch needing a change, and both together, in both wanted
// directions. The case names become test names, which is why they are single words without spaces.
INSTANTIATE_TEST_SUITE_P(States, SatelFcs,
                         ::testing::Values(FcsCase{"CorrectionOnCheckOffWantedOn", true, false, true, {"7", "2"}},
                                           FcsCase{"BothOffWantedOn", false, false, true, {"7", "1", "2"}},
                                           FcsCase{"BothOnWantedOff", true, true, false, {"7", "1", "2"}},
                                           FcsCase{"CheckOnlyDiffers", false, true, false, {"7", "2"}},
                                           FcsCase{"AsWantedAlready", true, true, true, {}},
                                           FcsCase{"OffAsWanted", false, false, false, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SatelDirect, FirmwareBefore322HasNoFcsStep) {
    struct Case {
        const char* version;
        bool menu;
    };
    // 3.22 itself counts as new enough, with 3.21 just below it. A "V" with no number behind it
    // counts as too old, and where the reply holds two versions the first decides: 2.99 wins over
    // the 3.50 on the next line.
    for (const Case& c : {Case{"V3.21", false}, Case{"V3.22", true}, Case{"V4.0", true}, Case{"V", false},
                          Case{"V2.99\r\nV3.50", false}}) {
        radio.SetVersion(c.version);
        radio.ClearRecord();
        // Skipping the FCS step is no failure. The call still returns 1 although FCS was wanted
        // and could not be set, so the result does not tell the caller whether the switches were
        // touched.
        ASSERT_EQ(Channel(1, true)->SetSatel(0), 1) << c.version;
        const auto commands = radio.Commands();
        // The menu request alone is looked for, not the whole command list, because the switches
        // keep their state between cases: V3.22 turns both on, and V4.0 then finds nothing to
        // toggle.
        EXPECT_EQ(std::find(commands.begin(), commands.end(), "SL%P=1") != commands.end(), c.menu) << c.version;
    }
}

TEST_F(SatelDirect, AMenuRefusedInAnyCaseSkipsTheFcsStep) {
    // The refusal is recognised in upper, lower and mixed case and also with text after the word.
    // A comparison for the exact word ERROR would take the third answer for a menu.
    for (const char* refusal : {"ERROR", "error", "Error: menu locked"}) {
        radio.SetMenuRefusal(refusal);
        radio.ClearRecord();
        ASSERT_EQ(Channel(2, true)->SetSatel(0), 1) << refusal;
        // The list ends with the menu request, so no toggle key follows a refusal. In standard
        // mode a "7" or "1" would reach the radio outside any menu.
        EXPECT_THAT(radio.Commands(), ElementsAre("SLC02", "SLS0S", "SL%V?", "SL%P=1")) << refusal;
        EXPECT_THAT(Warnings(), IsEmpty()) << refusal;
    }
}

TEST_F(SatelDirect, ALabelWithAColonReadsAsOff) {
    // "error correction: on": the state is read one character after the label, so it reads "o".
    sim::ReplyRule menu;
    menu.pattern = "SL%P=1";
    menu.reply = "MENU\r\nError correction: on\r\nError check on\r\n";
    radio.AddRule(menu);
    ASSERT_EQ(Channel(2, true)->SetSatel(0), 1);
    // Error correction is taken for off, so key 1 is sent. Error check, listed without a colon,
    // reads as on and key 2 stays out. The reading depends on the exact spacing of the listing, so
    // a change to it also changes which keys go out.
    EXPECT_THAT(radio.Commands(), ElementsAre("SLC02", "SLS0S", "SL%V?", "SL%P=1", "7", "1", "\x1B", "\x1B"));
}

TEST_F(SatelDirect, AMenuWithoutBothStatesTogglesNothingAndStillLeavesTheMenu) {
    // The four listings hold neither label, only one of them, both in reverse order, and both with
    // the last state cut off after its first letter. The toggles go out only when both states can
    // be read; half a listing must not lead to half a change.
    for (const char* listing :
         {"MENU\r\n7 Additional setup\r\n", "MENU\r\nerror correction on\r\n",
          "MENU\r\nerror check on\r\nerror correction on", "MENU error correction on error check o"}) {
        // Removes the listing of the last pass, so that the rule added below is the one that
        // answers. The log is cleared for the same reason: an old line would satisfy the check at
        // the end of the loop.
        radio.ClearRules();
        radio.ClearRecord();
        log.Clear();
        sim::ReplyRule menu;
        menu.pattern = "SL%P=1";
        menu.reply = listing;
        radio.AddRule(menu);
        ASSERT_EQ(Channel(2, true)->SetSatel(0), 1) << listing;
        // The raw text is compared here because the command list leaves out an escape that arrives
        // in standard mode. All three escapes show, which proves that the way out is taken even
        // when nothing could be read.
        EXPECT_EQ(radio.ReceivedText(), "SLC02SLS0SSL%V?\rSL%P=1\r\x1B\r\x1B\r\x1B\r") << listing;
        EXPECT_TRUE(Logged(1, "CSetupSatel::SetFCS:")) << listing;
    }
}

TEST_F(SatelDirect, ChannelFailures) {
    struct Case {
        const char* name;
        int index;
        const char* reply;  // to the channel command; null: the radio's own
        std::vector<int> warnings;
        bool channelSent;
    };
    // Two kinds of failure are told apart: 19602 for an answer that is not accepted or an index
    // outside the table, 19635 for no answer. The indexes 16 and -1 are stopped before the channel
    // command, so their cases need no reply rule.
    const Case cases[] = {
        {"refused", 4, "ERROR\r\n", {19602}, true}, {"garbled", 4, "\xC5\xF3\r\n", {19602}, true},
        {"silent", 4, "", {19635}, true},           {"index 16", 16, nullptr, {19602}, false},
        {"index -1", -1, nullptr, {19602}, false},
    };
    for (const Case& c : cases) {
        radio.ClearRules();
        radio.ClearRecord();
        dialogs.Clear();
        if (c.reply) {
            sim::ReplyRule rule;
            // The command ends in the channel digit, here "SLC04", so the rule matches its
            // beginning and holds for whichever index a case uses.
            rule.match = sim::ReplyMatch::Prefix;
            rule.pattern = "SLC0";
            rule.reply = c.reply;
            radio.AddRule(rule);
        }
        auto satel = Channel(c.index, false);
        EXPECT_EQ(satel->SetSatel(0), 0) << c.name;
        EXPECT_EQ(Warnings(), c.warnings) << c.name;
        EXPECT_THAT(Messages(), IsEmpty()) << c.name;
        const std::string text = radio.ReceivedText();
        EXPECT_EQ(text.find("SLC0") != std::string::npos, c.channelSent) << c.name;
        // A channel that was not confirmed must not be stored, or the radio could keep a wrong
        // one.
        EXPECT_EQ(text.find("SLS0S"), std::string::npos) << c.name;
        // The FCS step still runs: the version is asked whatever the channel step gave.
        EXPECT_NE(text.find("SL%V?\r"), std::string::npos) << c.name;
    }
}

TEST_F(SatelDirect, FrequencyWithReadBack) {
    struct Case {
        double set;
        double offset;
        int result;
        std::vector<int> warnings;
    };
    // The read-back may differ by 0.000009 in either direction but not by 0.00002, so the limit
    // lies between them, near one unit of the fifth decimal sent. The last case uses all five
    // decimals: rounding 455.12345 to four would be seen.
    for (const Case& c : {Case{469.775, 0.0, 1, {}}, Case{469.775, 0.000009, 1, {}}, Case{469.775, -0.000009, 1, {}},
                          Case{469.775, 0.00002, 0, {19609}}, Case{455.12345, 0.0, 1, {}}}) {
        radio.SetReadBackOffset(c.offset);
        radio.ClearRecord();
        dialogs.Clear();
        sleeps.Clear();
        EXPECT_EQ(Frequency(c.set)->SetSatel(0), c.result) << c.offset;
        EXPECT_EQ(Warnings(), c.warnings) << c.offset;
        char want[64];
        // The doubled percent sign prints as one. For 469.775 the text becomes SL&F=469.77500,
        // SL**>, SL&F? and SL%V?, each with its carriage return: set, take into use, read back,
        // then ask the version.
        std::snprintf(want, sizeof want, "SL&F=%.5f\rSL**>\rSL&F?\rSL%%V?\r", c.set);
        // Just the beginning is compared, since the FCS step goes on after the version with the
        // menu request and its escapes.
        EXPECT_EQ(radio.ReceivedText().substr(0, std::strlen(want)), want);
        // This holds for the failed case as well. With a read-back 0.00002 off the call returns 0,
        // yet the radio already runs on the new frequency: a mismatch is reported and not rolled
        // back.
        EXPECT_EQ(radio.Frequency(), c.set);
        EXPECT_TRUE(ContainsRun(sleeps.Ms(), {1000})) << "after taking the frequency into use";
    }
}

TEST_F(SatelDirect, AFrequencyOutsideTheBandIsIllegal) {
    EXPECT_EQ(Frequency(480.0)->SetSatel(0), 0);
    EXPECT_THAT(Warnings(), ElementsAre(19609));
    // The radio refuses 480 MHz, so the commands for use and read-back are left out and the
    // version query follows directly. The 21 characters are 15 for the frequency command and 6 for
    // the query, each with its carriage return.
    EXPECT_EQ(radio.ReceivedText().substr(0, 21), "SL&F=480.00000\rSL%V?\r");
}

TEST_F(SatelDirect, FrequencyReadBackFailures) {
    struct Case {
        const char* name;
        const char* readBack;
        int warning;
    };
    // A read-back without a number gives the same warning as a wrong frequency, while silence
    // gives the one for a radio that does not respond. A null readBack moves the rule to the set
    // command: BUSY is neither acceptance nor refusal and is reported like silence.
    for (const Case& c : {Case{"no number", "FREQ?\r\n", 19609}, Case{"silent", "", 19635},
                          Case{"neither ok nor error", nullptr, 19635}}) {
        radio.ClearRules();
        dialogs.Clear();
        sim::ReplyRule rule;
        if (c.readBack) {
            rule.pattern = "SL&F?";
            rule.reply = c.readBack;
        } else {
            rule.match = sim::ReplyMatch::Prefix;
            rule.pattern = "SL&F=";
            rule.reply = "BUSY\r\n";
        }
        radio.AddRule(rule);
        EXPECT_EQ(Frequency(469.5)->SetSatel(0), 0) << c.name;
        // The first warning is the one that belongs to the frequency step; the FCS step still
        // follows it and is not judged here.
        EXPECT_EQ(Warnings().front(), c.warning) << c.name;
    }
}

TEST_F(SatelDirect, AHostPortIsAdoptedAndGivenBackOpen) {
    CCommonFunc* opener = CreateCommonFunc(eLanguageVesk, nullptr);
    HANDLE host = Open(*opener);
    // Unusual values on purpose. The setup changes the time-outs while it works, and a restored 7
    // cannot be mistaken for a default.
    qiv_platform::CommTimeouts before{7, 0, 7, 0, 7};
    ASSERT_TRUE(qiv_platform::SetCommTimeouts(host, &before));
    {
        // The braces around this object matter: the time-outs are given back by its destructor, so
        // they are read after the scope has ended. The adopted handle stays the host's, which
        // closes it at the end of the test.
        CSetupSatel satel(eLanguageVesk, Master(), Slave(qiv_df::PortC, 9600), 0, 3, 0.0, false, host, nullptr);
        ASSERT_EQ(satel.SetSatel(0), 1);
    }
    qiv_platform::CommTimeouts after;
    ASSERT_TRUE(qiv_platform::GetCommTimeouts(host, &after));
    EXPECT_EQ(after, before) << "the host's time-outs are given back";
    EXPECT_FALSE(PortClosed());
    opener->ClosePort(host);
    delete opener;
}

// The copy takes over the settings, here channel 6, but neither the open port nor the chain
// object. If it shared the handle, the first destructor would close the port under the other
// object and the second would close it again.
TEST_F(SatelDirect, CopiesShareNoPort) {
    auto original = Channel(6, false);
    ASSERT_EQ(original->SetSatel(0), 1);
    ASSERT_NE(original->GetPortHandle(), INVALID_HANDLE_VALUE);
    CSetupSatel copy(*original);
    EXPECT_EQ(copy.GetPortHandle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(copy.GetChannelCode(), '6');
    EXPECT_EQ(copy.GetDaisyMode(), nullptr);
    original.reset();  // closes its own port
    // The copy is still alive here, so a closed port shows that the original was its sole owner.
    EXPECT_TRUE(PortClosed());
    radio.ClearRecord();
    EXPECT_EQ(copy.SetSatel(0), 1) << "the copy opens a port of its own";
    EXPECT_EQ(radio.Commands().front(), "SLC06");
}

TEST_F(SatelDirect, AnUnknownLanguageDoesNothing) {
    // 7 is no known language, so no set of commands can be chosen. Both public calls must then
    // return 0 before they touch the port, instead of using an object that was never made.
    CSetupSatel satel(static_cast<EReceiverLanguage>(7), Master(), Slave(qiv_df::PortC, 9600), 0, 3, 0.0, false,
                      INVALID_HANDLE_VALUE, nullptr);
    qiv_templ::CQivArray<CStringW> list;
    EXPECT_EQ(satel.SetSatel(0), 0);
    EXPECT_EQ(satel.GetSatelFreq(list, 0), 0);
    EXPECT_TRUE(Logged(1, "CSetupSatel::SetSatel: no command object"));
    EXPECT_EQ(radio.ReceivedText(), "");
    EXPECT_EQ(bench.ControllerLine(1), nullptr) << "no port was opened";
}

// ---- the frequency list -------------------------------------------------------------------------

TEST_F(SatelDirect, TheRadiosOwnListInExactBytesAndWaits) {
    radio.SetChannelList({469.7, 458.125, 460.0});
    qiv_templ::CQivArray<CStringW> list;
    // An entry left from an earlier use. The size of 3 below shows that the list is emptied before
    // it is filled; otherwise there would be four.
    list.Add(CStringW("stale"));
    CSetupSatel satel(eLanguageVesk, Master(), Slave(qiv_df::PortC, 9600), 0, 0, 0.0, false, INVALID_HANDLE_VALUE,
                      status.Handle());
    ASSERT_EQ(satel.GetSatelFreq(list, 0), 1);
    ASSERT_EQ(list.GetSize(), 3);
    // Each entry carries its index twice, before and after the equals sign, and then the frequency
    // with five decimals. Indexes start at 0 and follow the radio's order, not the order of the
    // frequencies.
    EXPECT_EQ(list[0].ToUtf8(), "0=0 - 469.70000");
    EXPECT_EQ(list[1].ToUtf8(), "1=1 - 458.12500");
    EXPECT_EQ(list[2].ToUtf8(), "2=2 - 460.00000");
    // The count reply sets the length of the loop: 3 gives the queries 0, 1 and 2. The wake-up is
    // sent without a carriage return, the queries with one.
    EXPECT_EQ(radio.ReceivedText(), "SL+++SL!C?\rSL!F?0\rSL!F?1\rSL!F?2\r");
    // D before and after the wake-up, D before the count, 300 ms before each entry's reply.
    EXPECT_EQ(sleeps.Ms(), (std::vector<std::uint32_t>{1200, 1200, 1200, 300, 300, 300}));
    EXPECT_THAT(StatusTexts(), ElementsAre("Sending Radio Command"));
    EXPECT_THAT(Warnings(), IsEmpty());
}

TEST_F(SatelDirect, TheWakeUpIsTriedThreeTimesAtMost) {
    sim::ReplyRule quiet;
    quiet.pattern = "SL+++";
    quiet.reply = "";
    radio.AddRule(quiet);
    qiv_templ::CQivArray<CStringW> list;
    CSetupSatel satel(eLanguageVesk, Master(), Slave(qiv_df::PortC, 9600), 0, 0, 0.0, false, INVALID_HANDLE_VALUE,
                      nullptr);
    ASSERT_EQ(satel.GetSatelFreq(list, 0), 1) << "the list goes on without an OK";
    // Three wake-ups of 5 characters and the count query of 6 make the 21 compared here. A fourth
    // attempt would push the query out of this range.
    EXPECT_EQ(radio.ReceivedText().substr(0, 21), "SL+++SL+++SL+++SL!C?\r");
    EXPECT_EQ(list.GetSize(), 16);
}

TEST_F(SatelDirect, ACountThatIsNoPositiveNumberIsNoList) {
    // Zero, a word and a negative number are handled alike. Each must stop before the first entry
    // query, because the count is the limit of the loop that follows.
    for (const char* count : {"0\r\n", "none\r\n", "-3\r\n"}) {
        radio.ClearRules();
        radio.ClearRecord();
        dialogs.Clear();
        sim::ReplyRule rule;
        rule.pattern = "SL!C?";
        rule.reply = count;
        radio.AddRule(rule);
        qiv_templ::CQivArray<CStringW> list;
        CSetupSatel satel(eLanguageVesk, Master(), Slave(qiv_df::PortC, 9600), 0, 0, 0.0, false, INVALID_HANDLE_VALUE,
                          nullptr);
        EXPECT_EQ(satel.GetSatelFreq(list, 0), 0) << count;
        EXPECT_EQ(list.GetSize(), 0) << count;
        EXPECT_THAT(Warnings(), ElementsAre(19638)) << count;
        EXPECT_EQ(radio.ReceivedText(), "SL+++SL!C?\r") << count;
    }
}

TEST_F(SatelDirect, ASilentCountIsReadTenTimesWithItsOwnWait) {
    sim::ReplyRule rule;
    rule.pattern = "SL!C?";
    rule.reply = "";
    radio.AddRule(rule);
    qiv_templ::CQivArray<CStringW> list;
    CSetupSatel satel(eLanguageVesk, Master(), Slave(qiv_df::PortC, 9600), 0, 0, 0.0, false, INVALID_HANDLE_VALUE,
                      nullptr);
    EXPECT_EQ(satel.GetSatelFreq(list, 0), 0);
    EXPECT_THAT(Warnings(), ElementsAre(19638));
    // The first three waits are those of a normal run. The ten that follow are repeated reads at
    // 1700 ms each, so a silent radio costs 3.6 s and then another 17 s before the warning
    // appears.
    std::vector<std::uint32_t> want = {1200, 1200, 1200};
    want.insert(want.end(), 10, 1700);
    EXPECT_EQ(sleeps.Ms(), want);
}

TEST_F(SatelDirect, AnEntryThatIsNoNumberEndsTheList) {
    sim::ReplyRule rule;
    rule.pattern = "SL!F?2";
    rule.reply = "ERROR\r\n";
    radio.AddRule(rule);
    qiv_templ::CQivArray<CStringW> list;
    CSetupSatel satel(eLanguageVesk, Master(), Slave(qiv_df::PortC, 9600), 0, 0, 0.0, false, INVALID_HANDLE_VALUE,
                      nullptr);
    EXPECT_EQ(satel.GetSatelFreq(list, 0), 0);
    // Entries 0 and 1 stay in the list although the call failed. A caller has to look at the
    // result, since a list that is not empty does not mean a complete one.
    EXPECT_EQ(list.GetSize(), 2);
    EXPECT_THAT(Warnings(), ElementsAre(19638));
    EXPECT_EQ(radio.ReceivedText().find("SL!F?3"), std::string::npos);
}

// ---- the VT3 link -------------------------------------------------------------------------------

TEST_F(SatelDirect, TheVt3LinkIsTheRegistrysAndStaysOpen) {
    // With this setting GetSatelFreq takes its port from the shared VT3 device in the registry and
    // no longer opens one itself. The object therefore ends up without a handle, and its
    // destructor leaves the link open.
    qiv_settings::SetUseVT3_BT(true);
    qiv_templ::CQivArray<CStringW> list;
    {
        CSetupSatel satel(eLanguageVesk, Master(), Slave(qiv_df::PortC, 9600), 0, 0, 0.0, false, INVALID_HANDLE_VALUE,
                          status.Handle());
        ASSERT_EQ(satel.GetSatelFreq(list, 0), 1);
        EXPECT_EQ(satel.GetPortHandle(), INVALID_HANDLE_VALUE) << "the registry's port is not this object's";
    }
    EXPECT_EQ(list.GetSize(), 16);
    // D is 1000 ms on the VT3 link.
    EXPECT_TRUE(ContainsRun(sleeps.Ms(), {1000, 1000, 1000, 300}));
    CPeripheryDevice* vt3 = CSetupDevice::GetPeripheryObj(ePeripheryVT3, eLanguageVesk);
    ASSERT_NE(vt3, nullptr);
    EXPECT_NE(vt3->GetPortHandle(), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(PortClosed()) << "kept open for the next user";
    // The registry owns the device, and deleting it there is what closes the port.
    CSetupDevice::DeletePeripheryObj(ePeripheryVT3, eLanguageVesk);
    EXPECT_TRUE(PortClosed());
}

TEST_F(SatelDirect, Vt3StartAndStopLookTheDeviceUpEachTime) {
    CSetupSatel satel(eLanguageVesk, Master(), Slave(qiv_df::PortC, 9600), 0, 0, 0.0, false, INVALID_HANDLE_VALUE,
                      nullptr);
    // The start gives this object the handle of the shared device. It must be given up again by
    // the matching stop, as the device may be deleted in between.
    ASSERT_EQ(satel.StartVT3Communication(), 1);
    ASSERT_NE(satel.GetPortHandle(), INVALID_HANDLE_VALUE);
    // The host deletes the shared links meanwhile: the stop finds no device and touches nothing.
    CSetupDevice::DeletePeripheryObjs(eLanguageVesk);
    // The deletion above has already closed the port. Had the object kept a pointer to the device,
    // this stop would use freed memory; looking it up again finds nothing, and the object's own
    // handle is still reset.
    satel.StopVT3Communication(0);
    EXPECT_EQ(satel.GetPortHandle(), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(PortClosed());
    // A fresh start makes the device again.
    ASSERT_EQ(satel.StartVT3Communication(), 1);
    satel.StopVT3Communication(0);
    EXPECT_TRUE(PortClosed());
    // The stop closed the port but left the device registered, so the next start can use it again.
    EXPECT_NE(CSetupDevice::GetPeripheryObj(ePeripheryVT3, eLanguageVesk), nullptr);
}

// ---- through the daisy chain --------------------------------------------------------------------

struct ChainCase {
    EReceiverLanguage language;
    std::uint32_t delayMs;  // the radio's reply delay (its replies also come in pieces when late)
};

class SatelChain : public RadioFixture, public ::testing::WithParamInterface<ChainCase> {
protected:
    // The order of these members counts, as they are initialised in the order of declaration: the
    // language picks the receiver, and the receiver must exist before a radio can be cabled to its
    // port.
    EReceiverLanguage lang = GetParam().language;
    sim::Receiver& receiver = UseReceiver(lang);
    sim::SatelRadio& radio = CableRadio<sim::SatelRadio>(RadioPort(lang), Radio(9600));
    SatelChain() {
        if (GetParam().delayMs > 5) radio.SetKnobs(Slow(GetParam().delayMs));
    }
    CSetupSatel Setup(int index, bool fcs) {
        return CSetupSatel(lang, Master(), Slave(RadioPortCode(lang), 9600), 0, index, 0.0, fcs, INVALID_HANDLE_VALUE,
                           status.Handle());
    }
    // The two simulated receivers keep the port rate differently: one as a named parameter, the
    // other in a settings record. The cast finds out which is in use. A missing parameter reads as
    // "?", which fails the comparison instead of stopping the test.
    std::string Rate(const char* port) {
        if (auto* v = dynamic_cast<sim::VeskReceiver*>(rx))
            return v->Parameter(std::string("/par/dev/ser/") + port + "/rate").value_or("?");
        return std::to_string(static_cast<sim::NovatelReceiver*>(rx)->Settings(port).baud);
    }
};

TEST_P(SatelChain, SetsTheChannelThroughTheChainAndClosesIt) {
    CSetupSatel satel = Setup(10, true);
    ASSERT_EQ(satel.SetSatel(1), 1);
    // Index 10 goes out as the digit A. The radio commands are the same bytes as on a direct line;
    // the escape that ends the chain travels the same way, so the radio sees it last.
    EXPECT_EQ(UpToEscape(radio.ReceivedText(), lang),
              "SLC0ASLS0SSL%V?\rSL%P=1\r7\r1\r2\r\x1B\r\x1B\r\x1B\r" + ChainEscape(lang));
    EXPECT_EQ(radio.Channel(), 'A');
    EXPECT_TRUE(radio.ErrorCorrection() && radio.ErrorCheck());
    EXPECT_THAT(StatusTexts(), ElementsAre("Opening Daisy Chain", "Sending Radio Command", "Closing Daisy Chain"));
    EXPECT_THAT(Messages(), ElementsAre("Message: Radio Setup Successfully!"));
    EXPECT_THAT(Warnings(), IsEmpty());
    EXPECT_TRUE(ContainsRun(sleeps.Ms(), {400, 400, 100, 100, 100}));
    ASSERT_NE(satel.GetDaisyMode(), nullptr);
    EXPECT_FALSE(satel.GetDaisyMode()->IsDaisyChainOpen());
    // The chain ran the port at 9600 for the radio. Leaving it there would cut off whatever uses
    // the port at its old rate.
    EXPECT_EQ(Rate(RadioPort(lang)), "115200") << "the radio port's rate is given back";
    EXPECT_EQ(satel.GetSlavePortName().GetString(), std::string(RadioPort(lang)));
    // The chain switched the receiver's power outputs on with one switch (count 1, all flags).
    const auto lines = ReceiverLines(lang);
    if (lang == eLanguageVesk) {
        EXPECT_THAT(lines, ::testing::Contains("%%set,/par/pwr/switch,{y}"));
        EXPECT_THAT(lines, ::testing::Contains("%%set,/par/pwr/slots,on"));
    }
}

TEST_P(SatelChain, TheFrequencyListSwitchesTheRadioPortsModemOffAndClosesTheChain) {
    radio.SetChannelList({469.7, 469.725});
    CSetupSatel satel = Setup(0, false);
    qiv_templ::CQivArray<CStringW> list;
    ASSERT_EQ(satel.GetSatelFreq(list, 1), 1);
    ASSERT_EQ(list.GetSize(), 2);
    EXPECT_EQ(list[1].ToUtf8(), "1=1 - 469.72500");
    // The list runs over the chain with the same bytes as on the direct line, here two entry
    // queries for a count of two.
    EXPECT_EQ(UpToEscape(radio.ReceivedText(), lang), "SL+++SL!C?\rSL!F?0\rSL!F?1\r" + ChainEscape(lang));
    const auto lines = ReceiverLines(lang);
    if (lang == eLanguageVesk) {
        EXPECT_THAT(lines, ::testing::Contains("%%set,/par/ntrip/mode,off"));
        EXPECT_THAT(lines, ::testing::Contains("%%set,/par/modem/c/mode,off"));
    }
    EXPECT_FALSE(satel.GetDaisyMode()->IsDaisyChainOpen());
    EXPECT_THAT(StatusTexts(), ElementsAre("Opening Daisy Chain", "Sending Radio Command", "Closing Daisy Chain"));
}

TEST_P(SatelChain, ACountOfZeroStillClosesTheChain) {
    radio.SetChannelList({});
    CSetupSatel satel = Setup(0, false);
    qiv_templ::CQivArray<CStringW> list;
    EXPECT_EQ(satel.GetSatelFreq(list, 1), 0);
    EXPECT_THAT(Warnings(), ElementsAre(19638));
    // The early return for an empty list comes when the chain is already open. Without the close,
    // the receiver would go on passing the port through to the radio.
    EXPECT_FALSE(satel.GetDaisyMode()->IsDaisyChainOpen());
    EXPECT_EQ(StatusTexts().back(), "Closing Daisy Chain");
}

// Each language runs with a prompt radio and with one that needs 250 ms and answers in pieces.
// That delay must be tolerated; the failure tests below use 1000 ms, which must not.
INSTANTIATE_TEST_SUITE_P(Languages, SatelChain,
                         ::testing::Values(ChainCase{eLanguageVesk, 5}, ChainCase{eLanguageNovatel, 5},
                                           ChainCase{eLanguageVesk, 250}, ChainCase{eLanguageNovatel, 250}),
                         [](const auto& info) {
                             return std::string(LanguageName(info.param.language)) +
                                    (info.param.delayMs > 5 ? "Late" : "Prompt");
                         });

// No radio is cabled here, unlike in the fixture above, because some of these tests must fail
// before a radio matters and the others need one with its own settings.
class SatelChainFailures : public RadioFixture, public ::testing::WithParamInterface<EReceiverLanguage> {
protected:
    EReceiverLanguage lang = GetParam();
    sim::Receiver& receiver = UseReceiver(lang);
};

TEST_P(SatelChainFailures, ARadioASecondLateIsNotRespondingAndTheChainCloses) {
    auto& radio = CableRadio<sim::SatelRadio>(RadioPort(lang), Radio(9600));
    radio.SetKnobs(Slow(1000));
    CSetupSatel satel(lang, Master(), Slave(RadioPortCode(lang), 9600), 0, 1, 0.0, true, INVALID_HANDLE_VALUE, nullptr);
    EXPECT_EQ(satel.SetSatel(1), 0);
    // Later steps may warn as well, so the first warning alone is checked. The chain was open when
    // the radio failed to answer and has to be closed on this path too.
    EXPECT_EQ(Warnings().front(), 19635);
    EXPECT_THAT(Messages(), IsEmpty());
    EXPECT_FALSE(satel.GetDaisyMode()->IsDaisyChainOpen());
}

TEST_P(SatelChainFailures, ASilentReceiverIsNotConnected) {
    sim::Receiver::Knobs k;
    k.silent = true;
    receiver.SetKnobs(k);
    CSetupSatel satel(lang, Master(), Slave(RadioPortCode(lang), 9600), 0, 1, 0.0, false, INVALID_HANDLE_VALUE,
                      nullptr);
    EXPECT_EQ(satel.SetSatel(1), 0);
    EXPECT_THAT(Warnings(), ::testing::Contains(19627));
    // The failure is logged where it happens and again by the caller, so the log shows the path it
    // took.
    EXPECT_TRUE(Logged(1, "CSetupSatel::PrepareModemConnection: TestReceiver failed"));
    EXPECT_TRUE(Logged(1, "CSetupSatel::SetSatel: PrepareModemConnection failed"));
}

TEST_P(SatelChainFailures, APortCodeOfTheOtherLanguageFailsBeforeAnyTraffic) {
    // Picks a port code that is valid for the other language. It cannot be turned into a port name
    // for this one, and the check comes before the controller's port is opened, so neither side
    // sees a byte.
    const int other = lang == eLanguageVesk ? qiv_df::NovatelCOM2 : qiv_df::PortC;
    CSetupSatel satel(lang, Master(), Slave(other, 9600), 0, 1, 0.0, false, INVALID_HANDLE_VALUE, nullptr);
    EXPECT_EQ(satel.SetSatel(1), 0);
    EXPECT_TRUE(Logged(1, "CSetupSatel::PrepareModemConnection: no receiver port for code"));
    EXPECT_THAT(ReceiverLines(lang), IsEmpty());
    EXPECT_EQ(bench.ControllerLine(1), nullptr);
}

TEST_P(SatelChainFailures, AChainThatDidNotCloseIsEndedBeforeTheNextRunSpeaksToTheReceiver) {
    auto& radio = CableRadio<sim::SatelRadio>(RadioPort(lang), Radio(9600));
    // The radio port is in a data mode: the chain's close cannot set it back and the chain stays open.
    if (lang == eLanguageVesk) {
        static_cast<sim::VeskReceiver*>(rx)->SetParameter("/par/dev/ser/c/imode", "rtcm");
    } else {
        auto* novatel = static_cast<sim::NovatelReceiver*>(rx);
        auto settings = novatel->Settings("COM2");
        settings.rxType = "RTCMV3";
        novatel->SetSettings("COM2", settings);
    }
    CSetupSatel satel(lang, Master(), Slave(RadioPortCode(lang), 9600), 0, 1, 0.0, false, INVALID_HANDLE_VALUE,
                      nullptr);
    ASSERT_EQ(satel.SetSatel(1), 1);
    // The run above returned 1 although its chain stayed open. The result speaks for the radio
    // alone, and the leftover chain is the next run's to end.
    ASSERT_TRUE(satel.GetDaisyMode()->IsDaisyChainOpen());
    // The first line of a clean run serves as a marker for the receiver test. The transcript is
    // cleared after it is taken, so the lines examined later belong to the second run.
    const std::string freshStart = ReceiverLines(lang).front();
    rx->ClearTranscript();
    radio.ClearRecord();
    ASSERT_EQ(satel.SetSatel(1), 1);
    // The second run ends the old chain first (its close sequence), then tests the receiver.
    const auto lines = ReceiverLines(lang);
    ASSERT_FALSE(lines.empty());
    // A different first line means that something was sent before the receiver test; finding the
    // marker further on shows that the test still took place. Sent in the other order, the test
    // would go through the open chain to the radio.
    EXPECT_NE(lines.front(), freshStart);
    const auto again = std::find(lines.begin(), lines.end(), freshStart);
    EXPECT_NE(again, lines.end());
    EXPECT_EQ(radio.ReceivedText().substr(0, 5), "SLC01");
}

INSTANTIATE_TEST_SUITE_P(Languages, SatelChainFailures, ::testing::Values(eLanguageVesk, eLanguageNovatel),
                         [](const auto& info) { return std::string(LanguageName(info.param)); });

}  // namespace
