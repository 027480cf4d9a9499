// The bench's AT modem: replies and their timing, echo, SIM and PIN state, registration, dialling and
// data mode, rate changes, test rules, and what it records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "SimTestUtil.h"
#include "sim/AtModem.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using simtest::Controller;

namespace {

// Drives a simulated modem from the controller end of a bench line and compares its replies
// character for character. Each test gets its own bench, adds a modem with the options it needs
// and opens a Controller on the modem's port. Time passes only when a test advances the bench
// clock, directly or through Exchange, ReadFor and FirstByteTime, so a reply can be shown to be
// absent just before it is due and present just after. The modem's own records and state are then
// checked beside the text on the wire.
class AtModemTest : public ::testing::Test {
protected:
    sim::Bench bench;

    // The bench holds the device and tests work through the reference, so it must not outlive the
    // fixture. A test's Controller is a local and closes its line before the bench goes.
    sim::AtModem& AddModem(const sim::AtModemOptions& options = {}) { return bench.AddDevice<sim::AtModem>(options); }
};

TEST_F(AtModemTest, AnswersTheEverydayCommandsInVerboseForm) {
    sim::AtModemOptions o;
    o.model = "TEST MODEM 7";
    o.rssi = 17;
    o.ber = 99;
    auto& modem = AddModem(o);
    Controller c(bench, modem.Port());
    EXPECT_EQ(c.Exchange("AT\r"), "\r\nOK\r\n");
    EXPECT_EQ(c.Exchange("ATI\r"), "\r\nTEST MODEM 7\r\n\r\nOK\r\n");
    EXPECT_EQ(c.Exchange("AT+CSQ\r"), "\r\n+CSQ: 17,99\r\n\r\nOK\r\n");
    EXPECT_EQ(c.Exchange("at+csq\r"), "\r\n+CSQ: 17,99\r\n\r\nOK\r\n");  // commands are not case-sensitive
    modem.SetSignal(5, 3);
    EXPECT_EQ(c.Exchange("AT+CSQ\r"), "\r\n+CSQ: 5,3\r\n\r\nOK\r\n");
    EXPECT_EQ(c.Exchange("AT+NOSUCH\r"), "\r\nERROR\r\n");
    // Lines are recorded as typed, without the carriage return: the lower-case command keeps its
    // case, and the unknown one is listed too.
    EXPECT_THAT(modem.ReceivedLines(), ElementsAre("AT", "ATI", "AT+CSQ", "at+csq", "AT+CSQ", "AT+NOSUCH"));
}

TEST_F(AtModemTest, CarriageReturnEndsACommandAndTheReplyFollowsTheDelay) {
    sim::AtModemOptions o;
    o.replyDelayMs = 40;
    auto& modem = AddModem(o);
    Controller c(bench, modem.Port());
    c.Write("AT\r\n");  // the line feed after the carriage return ends nothing
    const std::uint64_t sent = bench.Clock().NowUs();
    const std::uint64_t first = c.FirstByteTime(1000000);
    // Four characters on the wire, then the reply delay.
    const double expected = sent + 4 * simtest::CharUs(115200) + 40000;
    // A character takes 86.8 us and is readable only once it is complete, hence the one added to
    // expected. The tolerance of two characters accepts a delay counted from the carriage return,
    // about sent + 40347, as well as from the line feed, about sent + 40434.
    EXPECT_NEAR(static_cast<double>(first), expected + simtest::CharUs(115200), 2 * simtest::CharUs(115200));
    // FirstByteTime only waits and takes nothing, so the whole reply is still there to read.
    EXPECT_EQ(c.ReadFor(100000), "\r\nOK\r\n");
    EXPECT_THAT(modem.ReceivedLines(), ElementsAre("AT"));
    ASSERT_EQ(modem.Lines().size(), 1u);
    // The line is stamped with the arrival of its third character, the carriage return, not the
    // line feed.
    EXPECT_NEAR(static_cast<double>(modem.Lines()[0].atUs), sent + 3 * simtest::CharUs(115200), 2.0);
}

TEST_F(AtModemTest, RepliesCanComeInPiecesWithSilenceBetween) {
    sim::AtModemOptions o;
    o.fragmentBytes = 4;
    o.fragmentGapMs = 100;
    auto& modem = AddModem(o);
    Controller c(bench, modem.Port());
    // The reply has 20 characters and so comes in five pieces of four. The first two reads end 50
    // ms and 150 ms after the command and catch one piece each; the last read spans the remaining
    // three.
    EXPECT_EQ(c.Exchange("AT+CSQ\r", 50000), "\r\n+C");  // the first piece, then silence
    EXPECT_EQ(c.ReadFor(100000), "SQ: ");
    EXPECT_EQ(c.ReadFor(400000), "20,0\r\n\r\nOK\r\n");
}

TEST_F(AtModemTest, EchoesCommandsOnlyWhileEchoIsOn) {
    auto& modem = AddModem();
    Controller c(bench, modem.Port());
    EXPECT_EQ(c.Exchange("ATE1\r"), "\r\nOK\r\n");
    EXPECT_TRUE(modem.Echo());
    // Each character comes back as it arrives, not when the line is complete.
    c.Write("AT\r");
    const std::uint64_t sent = bench.Clock().NowUs();
    // 87 us for the 'A' to reach the modem and 87 us for its echo to come back. An echo held until
    // the carriage return would start two characters later.
    EXPECT_EQ(c.FirstByteTime(1000000), sent + 87 + 87);
    EXPECT_EQ(c.ReadFor(100000), "AT\r\r\nOK\r\n");
    EXPECT_EQ(c.Exchange("AT\r"), "AT\r\r\nOK\r\n");
    EXPECT_EQ(c.Exchange("ATE0\r"), "ATE0\r\r\nOK\r\n");  // the echo of the command itself is still on
    EXPECT_EQ(c.Exchange("AT\r"), "\r\nOK\r\n");
}

TEST_F(AtModemTest, TextBeforeTheAttentionIsIgnored) {
    auto& modem = AddModem();
    Controller c(bench, modem.Port());
    EXPECT_EQ(c.Exchange("#OFF#AT+CSQ\r"), "\r\n+CSQ: 20,0\r\n\r\nOK\r\n");
    EXPECT_EQ(c.Exchange("hello\r"), "");
    // The record keeps the whole line, ignored prefix included, and also lines that hold no
    // command.
    EXPECT_THAT(modem.ReceivedLines(), ElementsAre("#OFF#AT+CSQ", "hello"));
}

TEST_F(AtModemTest, PinStateRegistrationAndOperator) {
    sim::AtModemOptions o;
    o.pin = "4321";
    o.registrationDelayMs = 3000;
    o.operatorName = "FIELD NET";
    auto& modem = AddModem(o);
    Controller c(bench, modem.Port());
    EXPECT_EQ(c.Exchange("AT+CPIN?\r"), "\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n");
    EXPECT_EQ(c.Exchange("AT+CREG?\r"), "\r\n+CREG: 0,0\r\n\r\nOK\r\n");
    EXPECT_EQ(c.Exchange("AT+COPS?\r"), "\r\n+COPS: 0\r\n\r\nOK\r\n");
    EXPECT_EQ(c.Exchange("AT+CMEE=2\r"), "\r\nOK\r\n");
    // After AT+CMEE=2 errors come as text; the next test uses mode 1 for numbers and mode 0 for a
    // plain ERROR.
    EXPECT_EQ(c.Exchange("AT+CPIN=1111\r"), "\r\n+CME ERROR: incorrect password\r\n");
    EXPECT_EQ(c.Exchange("AT+CPIN=\"4321\"\r"), "\r\nOK\r\n");
    EXPECT_EQ(modem.PinState(), "READY");
    EXPECT_EQ(c.Exchange("AT+CPIN=4321\r"), "\r\n+CME ERROR: operation not allowed\r\n");
    // The registration delay starts when the PIN is accepted. Two exchanges of 200 ms have passed
    // since then, well short of 3000 ms.
    EXPECT_EQ(c.Exchange("AT+CREG?\r"), "\r\n+CREG: 0,2\r\n\r\nOK\r\n");  // still searching
    bench.Advance(3000000);
    EXPECT_EQ(c.Exchange("AT+CREG?\r"), "\r\n+CREG: 0,1\r\n\r\nOK\r\n");
    EXPECT_EQ(c.Exchange("AT+COPS?\r"), "\r\n+COPS: 0,0,\"FIELD NET\"\r\n\r\nOK\r\n");
    modem.SetRegistration(5);
    EXPECT_EQ(c.Exchange("AT+CREG?\r"), "\r\n+CREG: 0,5\r\n\r\nOK\r\n");
}

TEST_F(AtModemTest, ThreeWrongPinsLockTheSimAndAMissingSimSaysSo) {
    sim::AtModemOptions o;
    o.pin = "0000";
    auto& modem = AddModem(o);
    Controller c(bench, modem.Port());
    EXPECT_EQ(c.Exchange("AT+CMEE=1\r"), "\r\nOK\r\n");
    // The third wrong PIN still answers 16, incorrect password; the lock shows only in the query
    // that follows.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.Exchange("AT+CPIN=9999\r"), "\r\n+CME ERROR: 16\r\n");
    EXPECT_EQ(c.Exchange("AT+CPIN?\r"), "\r\n+CPIN: SIM PUK\r\n\r\nOK\r\n");
    // Once the PUK is wanted even the right PIN is refused, with 12 instead of 16.
    EXPECT_EQ(c.Exchange("AT+CPIN=0000\r"), "\r\n+CME ERROR: 12\r\n");
    modem.SetSimPresent(false);
    EXPECT_EQ(c.Exchange("AT+CPIN?\r"), "\r\n+CME ERROR: 10\r\n");
    EXPECT_EQ(c.Exchange("AT+CMEE=0\r"), "\r\nOK\r\n");
    EXPECT_EQ(c.Exchange("AT+CPIN?\r"), "\r\nERROR\r\n");
}

struct DialCase {
    sim::AtModem::DialResult result;
    const char* code;
};

// AtModemTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class AtModemDialTest : public AtModemTest, public ::testing::WithParamInterface<DialCase> {};

TEST_P(AtModemDialTest, DialAnswersAfterItsDelay) {
    auto& modem = AddModem();
    modem.SetDialResult("5551234", GetParam().result, 4000);
    Controller c(bench, modem.Port());
    // Silent up to 3.9 s, and the next read runs to 4.1 s, so the result is pinned to either side
    // of the 4 s delay.
    EXPECT_EQ(c.Exchange("ATD5551234\r", 3900000), "");
    EXPECT_EQ(c.ReadFor(200000), std::string("\r\n") + GetParam().code + "\r\n");
    EXPECT_EQ(modem.InCall(), GetParam().result == sim::AtModem::DialResult::Connect);
    EXPECT_THAT(modem.DialledNumbers(), ElementsAre("5551234"));
}

INSTANTIATE_TEST_SUITE_P(Results, AtModemDialTest,
                         ::testing::Values(DialCase{sim::AtModem::DialResult::Connect, "CONNECT"},
                                           DialCase{sim::AtModem::DialResult::Busy, "BUSY"},
                                           DialCase{sim::AtModem::DialResult::NoCarrier, "NO CARRIER"},
                                           DialCase{sim::AtModem::DialResult::NoDialtone, "NO DIALTONE"},
                                           DialCase{sim::AtModem::DialResult::NoAnswer, "NO ANSWER"}));

TEST_F(AtModemTest, ACallCarriesDataUntilTheEscapeAndHangsUp) {
    auto& modem = AddModem();
    Controller c(bench, modem.Port());
    EXPECT_EQ(c.Exchange("ATDT0123\r", 2500000), "\r\nCONNECT\r\n");  // the default: CONNECT after 2 s
    EXPECT_THAT(modem.DialledNumbers(), ElementsAre("0123"));
    ASSERT_TRUE(modem.InDataMode());
    EXPECT_EQ(c.Exchange("AT\r"), "");  // data now, not a command
    modem.SendCallData("from far");
    EXPECT_EQ(c.ReadFor(10000), "from far");
    // The escape needs silence before it as well as after it, so the line rests for a second
    // first.
    bench.Advance(1000000);
    // The windows end about 0.9 s and 1.1 s after the plus signs, one on each side of the guard
    // time.
    EXPECT_EQ(c.Exchange("+++", 900000), "");   // the guard time after it has not passed yet
    EXPECT_EQ(c.ReadFor(200000), "\r\nOK\r\n");  // now it has
    // The plus signs had already gone to the far end as data when the guard ran out, so they count
    // as call data too.
    EXPECT_EQ(modem.CallData(), "AT\r+++");
    EXPECT_TRUE(modem.InCall());
    EXPECT_FALSE(modem.InDataMode());
    // The escape left the call standing, so ATO goes back to data mode without dialling;
    // DialledNumbers is not involved.
    EXPECT_EQ(c.Exchange("ATO\r"), "\r\nCONNECT\r\n");
    bench.Advance(1000000);
    c.Exchange("+++", 1200000);
    EXPECT_EQ(c.Exchange("ATH\r"), "\r\nOK\r\n");
    EXPECT_FALSE(modem.InCall());
}

TEST_F(AtModemTest, TheEscapeGuardIsAKnobAndTheFarEndCanEcho) {
    sim::AtModemOptions o;
    o.escapeGuardMs = 300;
    o.remoteEcho = true;
    auto& modem = AddModem(o);
    Controller c(bench, modem.Port());
    c.Exchange("ATD1\r", 2500000);
    ASSERT_TRUE(modem.InDataMode());
    EXPECT_EQ(c.Exchange("ping\r\n", 100000), "ping\r\n");  // the far end sends it back
    bench.Advance(300000);
    // 250 ms is short of the 300 ms guard, and the 100 ms read after it passes it. The echo shows
    // that the plus signs reach the far end at once and are not held back.
    EXPECT_EQ(c.Exchange("+++", 250000), "+++");  // echoed, and the guard after it not over yet
    EXPECT_EQ(c.ReadFor(100000), "\r\nOK\r\n");
    EXPECT_FALSE(modem.InDataMode());
    EXPECT_EQ(c.Exchange("AT\r"), "\r\nOK\r\n");  // no echo of commands
}

TEST_F(AtModemTest, WithoutPowerItHearsNothingAndComesBackAsFromPowerUp) {
    sim::AtModemOptions o;
    o.pin = "1234";
    auto& modem = AddModem(o);
    Controller c(bench, modem.Port());
    c.Exchange("AT+CPIN=1234\r");
    c.Exchange("ATD1\r", 2500000);
    ASSERT_TRUE(modem.InCall());
    modem.SetPowered(false);
    EXPECT_FALSE(modem.InCall());
    // Exchange returns everything unread, so the empty result also shows that the modem sent no NO
    // CARRIER when it lost power.
    EXPECT_EQ(c.Exchange("AT\r"), "");
    modem.SetPowered(true);
    EXPECT_EQ(modem.PowerCycles(), 1);
    // The reply begins with the command itself: after a power cycle echo is on, although it was
    // off when the modem was added. The PIN is asked for again as well.
    EXPECT_EQ(c.Exchange("AT+CPIN?\r"), "AT+CPIN?\r\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n");
    // The AT sent without power is missing from the record.
    EXPECT_THAT(modem.ReceivedLines(), ElementsAre("AT+CPIN=1234", "ATD1", "AT+CPIN?"));
}

TEST_F(AtModemTest, PlusSignsInsideDataAreNoEscape) {
    auto& modem = AddModem();
    Controller c(bench, modem.Port());
    c.Exchange("ATD1\r", 2500000);
    ASSERT_TRUE(modem.InDataMode());
    // The plus signs have data directly on both sides and so no guard time; two seconds of silence
    // afterwards change nothing.
    EXPECT_EQ(c.Exchange("a+++b", 2000000), "");
    EXPECT_TRUE(modem.InDataMode());
    modem.RemoteHangUp();
    EXPECT_EQ(c.ReadFor(10000), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(c.Exchange("AT\r"), "\r\nOK\r\n");
}

TEST_F(AtModemTest, DiallingNeedsRegistrationAndAKeyAbandonsIt) {
    sim::AtModemOptions o;
    o.pin = "1234";
    auto& modem = AddModem(o);
    Controller c(bench, modem.Port());
    EXPECT_EQ(c.Exchange("ATD555\r"), "\r\nNO CARRIER\r\n");
    c.Exchange("AT+CPIN=1234\r");
    c.Write("ATD555\r");
    bench.Advance(500000);
    // The key comes 0.5 s into a dial that would connect after 2 s. Reading on for 3 s shows that
    // no CONNECT follows later.
    EXPECT_EQ(c.Exchange("x", 3000000), "\r\nNO CARRIER\r\n");
    EXPECT_FALSE(modem.InCall());
    EXPECT_EQ(c.Exchange("ATD555;\r"), "\r\nOK\r\n");  // a voice call is just accepted
}

TEST_F(AtModemTest, RateChangeTakesEffectAfterTheOk) {
    auto& modem = AddModem();
    Controller c(bench, modem.Port());
    // The OK is readable at the controller's old rate, so the modem switches only after sending
    // it; a change before that would garble the reply.
    EXPECT_EQ(c.Exchange("AT+IPR=9600\r"), "\r\nOK\r\n");
    EXPECT_EQ(modem.Config().baudRate, 9600u);
    EXPECT_EQ(c.Exchange("AT\r"), "");  // garbled: the controller still speaks the old rate
    c.SetBaud(9600);
    EXPECT_EQ(c.Exchange("AT+IPR?\r"), "\r\n+IPR: 9600\r\n\r\nOK\r\n");
    EXPECT_EQ(c.Exchange("AT+IPR=fast\r"), "\r\nERROR\r\n");
}

TEST_F(AtModemTest, BearerAccessPointsAndIpList) {
    auto& modem = AddModem();
    Controller c(bench, modem.Port());
    EXPECT_EQ(c.Exchange("AT+CBST?\r"), "\r\n+CBST: 71,0,1\r\n\r\nOK\r\n");
    EXPECT_EQ(c.Exchange("AT+CBST=7\r"), "\r\nOK\r\n");
    // Only the first field was given; the other two still read 0,1.
    EXPECT_EQ(modem.Bearer(), "7,0,1");
    EXPECT_EQ(c.Exchange("AT+CBST=x\r"), "\r\nERROR\r\n");
    EXPECT_THAT(c.Exchange("AT+CBST=?\r"), HasSubstr("+CBST: (0,4,6,7,"));
    EXPECT_EQ(c.Exchange("AT+CGDCONT=1,\"IP\",\"internet.field\"\r"), "\r\nOK\r\n");
    EXPECT_EQ(c.Exchange("AT+CGDCONT?\r"), "\r\n+CGDCONT: 1,\"IP\",\"internet.field\"\r\n\r\nOK\r\n");
    EXPECT_EQ(c.Exchange("AT+IPLIST1=10.0.0.1\r"), "\r\nOK\r\n");
    EXPECT_EQ(c.Exchange("AT+IPLIST2=\"10.0.0.2\"\r"), "\r\nOK\r\n");
    // Slot 11 and an empty address are both refused and leave no entry, so the list below holds
    // just the two good ones.
    EXPECT_EQ(c.Exchange("AT+IPLIST11=10.0.0.3\r"), "\r\nERROR\r\n");
    EXPECT_EQ(c.Exchange("AT+IPLIST3=\r"), "\r\nERROR\r\n");
    EXPECT_EQ(c.Exchange("AT+IPLIST?\r"),
              "\r\n+IPLIST: 1,\"10.0.0.1\"\r\n\r\n+IPLIST: 2,\"10.0.0.2\"\r\n\r\nOK\r\n");
    EXPECT_EQ(modem.IpList().size(), 2u);
}

TEST_F(AtModemTest, RulesAnswerBeforeTheBuiltInCommands) {
    auto& modem = AddModem();
    sim::AtModem::Rule once;
    once.match = sim::AtModem::Match::Prefix;
    once.pattern = "AT+CSQ";
    once.reply = "\r\n+CSQ: 99,99\r\n\r\nOK\r\n";
    once.delayMs = 100;
    once.repeat = 1;
    // AddRule returns the handle that Hits takes later to count how often this rule answered.
    const std::size_t rule = modem.AddRule(once);
    modem.On("AT$SECRET", "\r\nHIDDEN\r\n");
    Controller c(bench, modem.Port());
    // The rule's 100 ms delay outlasts this 50 ms window, so a built-in answer slipping through
    // would be seen here.
    EXPECT_EQ(c.Exchange("AT+CSQ\r", 50000), "");
    EXPECT_EQ(c.ReadFor(100000), "\r\n+CSQ: 99,99\r\n\r\nOK\r\n");
    EXPECT_EQ(c.Exchange("AT+CSQ\r"), "\r\n+CSQ: 20,0\r\n\r\nOK\r\n");  // the rule is used up
    EXPECT_EQ(c.Exchange("AT$SECRET\r"), "\r\nHIDDEN\r\n");
    EXPECT_EQ(modem.Hits(rule), 1u);
    // The shared rule table gives the modem fragments and raw-byte patterns as well.
    sim::AtModem::Rule pieces;
    // Matched on the raw characters as they arrive, so the reply comes without a carriage return.
    pieces.match = sim::AtModem::Match::Bytes;
    pieces.pattern = "+++";
    pieces.reply = "\r\nSLOW\r\n";
    pieces.fragmentBytes = 4;
    pieces.fragmentGapMs = 30;
    modem.AddRule(pieces);
    c.Write("+++");
    const std::uint64_t third = bench.Clock().NowUs() + 261;  // three characters at 115200
    EXPECT_EQ(c.FirstByteTime(1000000), third + 87);
    bench.Advance(348 - 87);  // the rest of the first piece: four characters end 348 us after its start
    EXPECT_EQ(c.Take(), "\r\nSL");
    // The gap runs from the end of the first piece: 348 us for its four characters, 30000 us of
    // silence, then 87 us for the next character to arrive.
    EXPECT_EQ(c.FirstByteTime(1000000), third + 348 + 30000 + 87) << "the second piece after its gap";
    EXPECT_EQ(c.ReadFor(100000), "OW\r\n");
    EXPECT_THAT(modem.SentText(), HasSubstr("\r\nSLOW\r\n"));
    c.Write("\r");  // ends the "+++" line (no command)
    modem.SetSilent(true);
    EXPECT_EQ(c.Exchange("AT\r"), "");
    // A silent modem still hears and records lines; it only stops answering, unlike one without
    // power.
    EXPECT_EQ(modem.ReceivedLines().back(), "AT");
}

TEST_F(AtModemTest, GarbledInputIsNoCommand) {
    auto& modem = AddModem();
    Controller c(bench, modem.Port(), 9600);
    // A garbled byte never becomes a carriage return, so no line ends and nothing is answered.
    EXPECT_EQ(c.Exchange("AT\r"), "");
    c.SetBaud(115200);
    EXPECT_EQ(c.Exchange("AT\r"), "\r\nOK\r\n");
}

}  // namespace
