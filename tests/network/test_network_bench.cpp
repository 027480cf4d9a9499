// The bench peers of the networking tests, driven straight on their lines: the Vesk firmware's
// branches (values kept as sent, a modem's state walk, the knobs), the radio unit with a GSM module
// on a receiver port, the plain GSM modem, and the Novatel receiver refusing these lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/Bench.h"
#include "sim/RadioGsmUnit.h"
#include "tests/sim/SimTestUtil.h"

namespace {

using simtest::Controller;

// Fixture for the Vesk firmware: one bench, one receiver on it, and a controller wired to port a.
// The members initialise in declaration order, which has to stay as it is: the receiver reference
// comes out of the bench, and the controller is built from both.
class Firmware : public ::testing::Test {
protected:
    sim::Bench bench;
    sim::VeskReceiver& rx = bench.AddVeskReceiver();
    Controller ctl{bench, rx.Port("a")};
    // Adds the line feed that ends a command and returns the raw reply, so the expectations below
    // spell out the whole frame, its length field and closing CR LF included.
    std::string Ask(const std::string& line) { return ctl.Exchange(line + "\n"); }
    // Asks for the modem's state. The question itself moves the modem one step along its walk, so
    // an extra call changes what the next one returns.
    std::string Poll(const char* port = "c") { return Ask(std::string("%%print,/par/modem/") + port + "/state"); }
};

TEST_F(Firmware, ValuesAreKeptAsSentQuotedOrNot) {
    // A reply is "RE" or "ER", three hex digits with the length of the body, then the body. Here
    // the body is just the echoed prefix "%%", so the length is 002; with the prefix "%1%" below
    // it is 003.
    EXPECT_EQ(Ask("%%set,/par/modem/c/pin,\"1234\""), "RE002%%\r\n");
    EXPECT_EQ(Ask("%%set,/par/modem/c/pin,5678"), "RE002%%\r\n");
    EXPECT_EQ(rx.Parameter("/par/modem/c/pin"), "5678");
    EXPECT_EQ(Ask("%1%set,/par/ntrip/caster/addr,\"caster.example.com\""), "RE003%1%\r\n");
    // The body is "%%" and the 18 characters of the host name, 20 together, which is 014 in hex.
    // The quotes of the set command are not kept.
    EXPECT_EQ(Ask("%%print,/par/ntrip/caster/addr"), "RE014%%caster.example.com\r\n");
    EXPECT_EQ(Ask("%%set,/par/ppp/dialup/init,\"TIMEOUT|10||+++||ATH1|OK|\""), "RE002%%\r\n");
    EXPECT_EQ(rx.Parameter("/par/ppp/dialup/init"), "TIMEOUT|10||+++||ATH1|OK|");
    EXPECT_EQ(Ask("%%set,/par/mobile/data/port,/dev/tcp/a"), "RE002%%\r\n");
    // Values outside a parameter's words, and print-only parameters, are refused.
    EXPECT_EQ(Ask("%%set,/par/ppp/modem,other"), "ER00F%%invalid value\r\n");
    // The state can be read but not set. The body "%%invalid value" has 15 characters, hence 00F.
    EXPECT_EQ(Ask("%%set,/par/modem/c/state,off"), "ER00F%%invalid value\r\n");
    EXPECT_EQ(Ask("%%set,/par/dev/modem/a/type,ssout"), "RE002%%\r\n");
    EXPECT_EQ(Ask("%%set,/par/dev/modem/a/pwr,max"), "ER00F%%invalid value\r\n");
    // Paths written without "/par", and devices without their leading "/".
    EXPECT_EQ(Ask("%%set,dev/ser/c/rtscts,on"), "RE002%%\r\n");
    EXPECT_EQ(rx.Parameter("/par/dev/ser/c/rtscts"), "on");
    EXPECT_EQ(Ask("%%em,/dev/ser/c,/msg/nmea/UID:10"), "RE002%%\r\n");
    // The em command added the message, with its interval, to the list of port c; the dm below
    // empties that list.
    EXPECT_EQ(rx.Firmware().Messages("c"), std::vector<std::string>{"/msg/nmea/UID:10"});
    EXPECT_EQ(Ask("%%dm,dev/ser/c"), "RE002%%\r\n");
    EXPECT_TRUE(rx.Firmware().Messages("c").empty());
}

// One walk: the lines that prepare the modem, then the state words that successive polls must
// return.
struct WalkCase {
    const char* name;
    std::vector<const char*> setup;
    std::vector<const char*> polls;
};

class StateWalk : public Firmware, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(StateWalk, OneStepPerPoll) {
    // Only the first two letters are compared, as the setup may hold print commands whose replies
    // differ in length and body. A refused setup line ends the test, since the walk after it would
    // mean nothing.
    for (const char* line : GetParam().setup) ASSERT_EQ(Ask(line).substr(0, 2), "RE") << line;
    for (const char* word : GetParam().polls) {
        const std::string body = std::string("%%") + word;
        char length[8];
        // Builds the length field as the firmware does: "detect" gives the body "%%detect", 8
        // characters, so the reply starts with "RE008"; "registration" gives 14, so "RE00E".
        std::snprintf(length, sizeof length, "%03X", static_cast<unsigned>(body.size()));
        EXPECT_EQ(Poll(), std::string("RE") + length + body + "\r\n");
    }
}

// The repeated last word of a case shows that the walk has come to rest. In off_when_connected the
// five prints of the setup are polls too, and they carry the modem far enough that switching off
// passes through "discon" once; with no poll in between, as in off_when_idle, it is off at once.
INSTANTIATE_TEST_SUITE_P(
    Modes, StateWalk,
    ::testing::Values(
        WalkCase{"master_with_a_number",
                 {"%%set,/par/modem/c/dial,5551234", "%%set,/par/modem/c/mode,master"},
                 {"detect", "detected", "registration", "ready", "dialling", "connect", "connect"}},
        WalkCase{"master_without_a_number", {"%%set,/par/modem/c/mode,master"},
                 {"detect", "detected", "registration", "ready", "ready"}},
        WalkCase{"slave_waits_ready", {"%%set,/par/modem/c/mode,slave"},
                 {"detect", "detected", "registration", "ready", "ready"}},
        WalkCase{"off_when_idle", {"%%set,/par/modem/c/mode,slave", "%%set,/par/modem/c/mode,off"}, {"off"}},
        WalkCase{"off_when_connected",
                 {"%%set,/par/modem/c/mode,gprs", "%%print,/par/modem/c/state", "%%print,/par/modem/c/state",
                  "%%print,/par/modem/c/state", "%%print,/par/modem/c/state", "%%print,/par/modem/c/state",
                  "%%set,/par/modem/c/mode,off"},
                 {"discon", "off", "off"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each knob removes a parameter family or makes one command fail, and the replies tell the two
// apart: a missing family gives "unknown parameter", a refused value gives "invalid value".
TEST_F(Firmware, KnobsMakeFamiliesMissingAndModemsMisbehave) {
    sim::VeskFirmware::Knobs k;
    k.noNtrip = true;
    k.noPpp = true;
    k.noInternalModem = true;
    k.refuseMobileOn = true;
    rx.Firmware().SetKnobs(k);
    EXPECT_EQ(Ask("%%set,/par/ntrip/debug,off"), "ER013%%unknown parameter\r\n");
    EXPECT_EQ(Ask("%%print,/par/ppp/modem"), "ER013%%unknown parameter\r\n");
    EXPECT_EQ(Ask("%%set,/par/dev/modem/a/type,off"), "ER013%%unknown parameter\r\n");
    EXPECT_EQ(Ask("%%set,/par/mobile/mode,on"), "ER00F%%invalid value\r\n");
    EXPECT_EQ(Ask("%%set,/par/mobile/mode,off"), "RE002%%\r\n");
    EXPECT_EQ(Ask("%%set,/par/modem/c/mode,off"), "RE002%%\r\n") << "the modem branch stays";

    k = {};
    // With -1 the modem never leaves "discon"; twelve polls in a row stand in for a modem that
    // hangs there.
    k.disconPolls = -1;
    rx.Firmware().SetKnobs(k);
    // Puts the modem straight into the connected state, without polling it through the walk.
    rx.Firmware().SetModemState("c", "connect");
    Ask("%%set,/par/modem/c/mode,off");
    for (int i = 0; i < 12; ++i) EXPECT_EQ(Poll(), "RE008%%discon\r\n");

    // Set on top of the endless "discon" from above, so the next poll also shows that the error
    // state wins over it.
    k.modemError = true;
    k.errorText = "no SIM";
    rx.Firmware().SetKnobs(k);
    EXPECT_EQ(Poll(), "RE005%%err\r\n");
    EXPECT_EQ(Ask("%%print,/par/modem/c/err"), "RE008%%no SIM\r\n");
}

TEST_F(Firmware, SeveralCommandsInOneWriteGetOneReplyEachInOrder) {
    // The refused middle command does not stop the third one, and the replies come back joined in
    // the order of the lines.
    EXPECT_EQ(ctl.Exchange("%%set,/par/modem/c/model,qiv\n%%set,/par/ppp/modem,other\n%%set,/par/ppp/xt,on\n"),
              "RE002%%\r\nER00F%%invalid value\r\nRE002%%\r\n");
}

// ---- the radio unit and the plain GSM modem -----------------------------------------------------

class Unit : public ::testing::Test {
protected:
    sim::Bench bench;
    sim::RadioGsmUnit& unit = bench.AddDevice<sim::RadioGsmUnit>();
    Controller ctl{bench, unit.Port(), 38400};
};

TEST_F(Unit, EscapesSwitchesAndPutsItsGsmModuleOnTheLine) {
    // The unit starts as a radio: what is written to it is data to transmit, kept in RadioData,
    // and nothing comes back.
    EXPECT_EQ(ctl.Exchange("AT+CSQ\r"), "") << "a radio answers no AT command";
    EXPECT_EQ(unit.RadioData(), "AT+CSQ\r");
    // The escape has no line end; it is recognised by its four characters and opens the command
    // mode.
    EXPECT_EQ(ctl.Exchange("++++"), "\r\nOK\r\n");
    EXPECT_EQ(ctl.Exchange("LINK RFSW\n"), "\r\n0\r\n");
    EXPECT_EQ(ctl.Exchange("LINK RFSW 1\r\n"), "\r\nOK\r\n");  // both line ends
    EXPECT_EQ(ctl.Exchange("LINK RFSW\r\n"), "\r\n1\r\n");
    EXPECT_EQ(ctl.Exchange("SAVE\n"), "\r\nOK\r\n");
    EXPECT_TRUE(unit.Saved());
    // With the switch at 1, leaving the command mode leads to the GSM module, so the same AT+CSQ
    // that was radio data above now gets an answer.
    EXPECT_EQ(ctl.Exchange("DATAMODE\r\n"), "\r\nOK\r\n");
    EXPECT_EQ(unit.CurrentMode(), sim::RadioGsmUnit::Mode::Gsm);
    EXPECT_EQ(ctl.Exchange("AT+CSQ\r\n"), "\r\n+CSQ: 17,0\r\n\r\nOK\r\n");
    EXPECT_EQ(ctl.Exchange("++++"), "\r\nOK\r\n") << "at any time";
    EXPECT_EQ(unit.CurrentMode(), sim::RadioGsmUnit::Mode::Command);
}

TEST_F(Unit, AStuckSwitchAndLateRepliesInPieces) {
    sim::RadioGsmUnit::Knobs k;
    // A stuck switch still answers OK to the set command. Only reading it back reveals that it
    // stayed at 0, which is what the last two checks rely on.
    k.switchStuck = true;
    k.replyDelayMs = 1000;
    k.fragmentBytes = 2;
    k.fragmentGapMs = 30;
    unit.SetKnobs(k);
    ctl.Write("++++");
    // The read times are in microseconds: 990000 ends 10 ms before the 1000 ms delay is over, so
    // nothing may have arrived yet.
    EXPECT_EQ(ctl.ReadFor(990000), "");
    // The six characters come as three pieces of two with 30 ms gaps, about 60 ms after the delay,
    // well inside these 200 ms.
    EXPECT_EQ(ctl.ReadFor(200000), "\r\nOK\r\n");
    EXPECT_EQ(ctl.Exchange("LINK RFSW 1\r\n", 1300000), "\r\nOK\r\n");
    EXPECT_EQ(ctl.Exchange("LINK RFSW\r\n", 1300000), "\r\n0\r\n");
    EXPECT_FALSE(unit.RfSwitch());
}

TEST(PlainGsmModem, NamesItselfWavecom) {
    sim::Bench bench;
    auto& modem = bench.AddDevice<sim::AtModem>(sim::PlainGsmModemOptions());
    Controller ctl{bench, modem.Port(), 38400};
    EXPECT_NE(ctl.Exchange("ATI\r\n").find("WAVECOM"), std::string::npos);
    // The signal is 20 here and 17 on the radio unit, so a "csq" figure tells which of the two
    // answered.
    EXPECT_EQ(ctl.Exchange("AT+CSQ\r\n"), "\r\n+CSQ: 20,0\r\n\r\nOK\r\n");
}

TEST(NovatelRefusal, VeskLinesGetTheErrorAnswer) {
    sim::Bench bench;
    auto& rx = bench.AddNovatelReceiver();
    Controller ctl{bench, rx.Port("COM1")};
    // The lines end in CR LF or in a bare line feed, and both must be refused. The search from
    // position 0 checks that the answer begins with "<ERROR:".
    for (const char* line : {"%%set,/par/ntrip/mode,on\r\n", "%%set,/par/dev/modem/a/type,off\n", "%%dm,dev/ser/c\r\n"})
        EXPECT_EQ(ctl.Exchange(line).rfind("<ERROR:", 0), 0u) << line;
}

}  // namespace
