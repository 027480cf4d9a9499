// The bench's side of the Vantor line format, checked against docs/VANTOR_FRAMING.md's worked
// examples with the bench alone (no library code): its framing, the simulated sensor's and
// transmitter's answers to the document's command lines, the frames the sensor streams, its
// misbehaviours, and the range finder's shots.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/RangeFinder.h"
#include "sim/VantorLine.h"
#include "sim/VantorSensor.h"
#include "sim/VantorTransmitter.h"
#include "tests/sim/SimTestUtil.h"

using ::testing::ElementsAre;
using simtest::Controller;
namespace vantor = sim::vantor;

namespace {

// Upper-case pairs with a blank between them, as in "C0 8F". The loop variable is unsigned because
// a plain char from 0x80 up may be negative, and its shift would then index outside the digit
// table.
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    return out;
}

TEST(VantorBenchLine, FramesTheDocumentsExamples) {
    // 0x31C3 is the published check value of CRC-16/XMODEM for these nine digits, so a failure
    // here points at the checksum and not at the line format.
    EXPECT_EQ(vantor::Crc16("123456789"), 0x31C3);
    EXPECT_EQ(vantor::CommandLine('S', "P,"), "#VNTS:P,*89FA\r\n");
    EXPECT_EQ(vantor::CommandLine('S', "Y,1,2,K=1.0021;O=-0.013"), "#VNTS:Y,1,2,K=1.0021;O=-0.013*1808\r\n");
    EXPECT_EQ(vantor::CommandLine('T', "J,0,-5,"), "#VNTT:J,0,-5,*A75F\r\n");
    EXPECT_EQ(vantor::ReplyLine('S', "P", true, "VANTOR SENSOR 2.31", true), "$VNTS:P:OK:VANTOR SENSOR 2.31*EF15\r\n");
    EXPECT_EQ(vantor::ReplyLine('S', "z,5", false, "GAIN RANGE", true), "$VNTS:z,5:ER:GAIN RANGE*9142\r\n");
    EXPECT_EQ(vantor::ReplyLine('T', "Z,1", false), "$VNTT:Z,1:ER*933A\r\n");
    // A reply repeats only the name of its command: the trailing comma goes, and so does a
    // calibration text, while the row, the column and both offsets stay.
    const std::pair<const char*, const char*> names[] = {
        {"P,", "P"}, {"z,5,", "z,5"}, {"Y,1,2,K=1.0021;O=-0.013", "Y,1,2"}, {"Y,1,2,", "Y,1,2"}, {"J,+12,0,", "J,+12,0"}};
    for (const auto& [body, name] : names) EXPECT_EQ(vantor::NameOf(body), name);

    std::string body;
    // The line is handed over without its \r\n. The check passes in lower-case digits too, as the
    // next example shows.
    EXPECT_TRUE(vantor::ReadCommand('S', "#VNTS:Y,1,2,K=1.0021;O=-0.013*1808", body));
    EXPECT_EQ(body, "Y,1,2,K=1.0021;O=-0.013");
    EXPECT_TRUE(vantor::ReadCommand('S', "#VNTS:P,*89fa", body));
    // Each line breaks one rule: a check that is off by one, the transmitter's letter, no star
    // before the check, a reply's mark instead of a command's, and an empty body.
    for (const char* bad : {"#VNTS:P,*89FB", "#VNTT:P,*89FA", "#VNTS:P,89FA", "$VNTS:C:OK*664A", "#VNTS:*0000"})
        EXPECT_FALSE(vantor::ReadCommand('S', bad, body)) << bad;
}

TEST(VantorBenchLine, BuildsTheDocumentsFrames) {
    vantor::MeasurementFrame f;
    // The angle goes out lowest byte first: 123456 is 0x0001E240 and becomes 40 E2 01 00. The
    // channel and status left at their defaults give 01 and 00.
    f.angle = 123456;
    EXPECT_EQ(Hex(vantor::FrameBytes(f)), "4E 42 30 31 33 52 40 E2 01 00 01 " + Hex(std::string(11, '\0')) + " 00 08 0D 0A");
    // Negative angles are two's complement: -3240000 is 0xFFCE8FC0, sent as C0 8F CE FF.
    f.angle = -3240000;
    f.channel = 2;
    f.status = 0x41;
    EXPECT_EQ(Hex(vantor::FrameBytes(f)), "4E 42 30 31 33 52 C0 8F CE FF 02 " + Hex(std::string(11, '\0')) + " 41 62 0D 0A");
    // Two neighbouring angles, so the check byte is seen to follow a change in the lowest bit.
    const std::pair<std::int32_t, const char*> checks[] = {{3240000, "96"}, {3240001, "92"}};
    for (const auto& [angle, check] : checks) {
        vantor::MeasurementFrame g;
        g.angle = angle;
        const std::string bytes = Hex(vantor::FrameBytes(g));
        // The last eight characters of the text are the check byte and the line end, as in "96 0D
        // 0A".
        EXPECT_EQ(bytes.substr(bytes.size() - 8), std::string(check) + " 0D 0A") << angle;
    }
}

class VantorBenchPeers : public ::testing::Test {
protected:
    // Google Test builds the fixture anew for each test, so devices, time and settings never carry
    // over. The times given to ReadFor are microseconds of the bench's clock.
    sim::Bench bench;
};

TEST_F(VantorBenchPeers, TheSensorAnswersTheDocumentsCommands) {
    auto& sensor = bench.AddDevice<sim::VantorSensor>();
    Controller c(bench, sensor.Port());
    // The lines go to one sensor in this order, and what they leave behind is checked after the
    // loop. An empty reply means that the sensor must stay quiet.
    const std::pair<const char*, std::string> exchanges[] = {
        {"#VNTS:P,*89FA\r\n", "$VNTS:P:OK:VANTOR SENSOR 2.31*EF15\r\n"},
        {"#VNTS:z,5,*AF3E\r\n", "$VNTS:z,5:OK*C708\r\n"},
        {"#VNTS:a,F,*F78C\r\n", vantor::ReplyLine('S', "a,F", true)},
        {"#VNTS:Y,1,2,K=1.0021;O=-0.013*1808\r\n", "$VNTS:Y,1,2:OK*023E\r\n"},
        {"#VNTS:Q,*BACB\r\n", "$VNTS:Q:ER:UNKNOWN COMMAND*9CB0\r\n"},
        {"#VNTS:C,*DFDA\r\n", "$VNTS:C:OK*664A\r\n"},
        // Noise in front of the mark (the receiver's escape text) is skipped.
        {"%%#OFF##VNTS:Y,2,3,*C530\r\n", vantor::ReplyLine('S', "Y,2,3", true)},
        // A wrong check, a transmitter command, a plain line: no answer at all.
        {"#VNTS:P,*89FB\r\n", ""},
        {"#VNTT:P,*D8D7\r\n", ""},
        {"P,\r\n", ""},
    };
    for (const auto& [command, reply] : exchanges) EXPECT_EQ(c.Exchange(command), reply) << command;
    EXPECT_EQ(sensor.Gain(), "5");
    EXPECT_EQ(sensor.Channel(), "F");
    EXPECT_EQ(sensor.Entry(1, 2).value_or("-"), "K=1.0021;O=-0.013");
    // The command for 2,3 carried no text, and such an entry counts as not set even though it was
    // answered with OK.
    EXPECT_FALSE(sensor.Entry(2, 3).has_value());
    // The record holds what passed the check and was addressed to this sensor. The unknown "Q," is
    // in it; the last three lines of the table are not.
    EXPECT_THAT(sensor.Commands(), ElementsAre("P,", "z,5,", "a,F,", "Y,1,2,K=1.0021;O=-0.013", "Q,", "C,", "Y,2,3,"));
}

TEST_F(VantorBenchPeers, TheSensorStreamsItsFramesAfterAnsweringTheStartUntilTheStop) {
    auto& sensor = bench.AddDevice<sim::VantorSensor>();
    Controller c(bench, sensor.Port());
    std::vector<vantor::MeasurementFrame> frames(2);
    frames[0].angle = 123456;
    frames[1].angle = 7;
    // With true the list starts over at its end, which is why two frames give the four expected
    // below.
    sensor.SetFrames(frames, true);
    sensor.SetFramePeriodMs(100);
    c.Write("#VNTS:B,*ECEB\r\n");
    // At one frame per 100 ms, a 350 ms read holds the reply and the frames begun at about 0, 100,
    // 200 and 300 ms.
    const std::string got = c.ReadFor(350000);
    const std::string reply = "$VNTS:B:OK*10FE\r\n";
    // Has to stop the test on failure, since the next line cuts the reply off by its length.
    ASSERT_EQ(got.substr(0, reply.size()), reply);
    EXPECT_EQ(got.substr(reply.size()), vantor::FrameBytes(frames[0]) + vantor::FrameBytes(frames[1]) +
                                             vantor::FrameBytes(frames[0]) + vantor::FrameBytes(frames[1]));
    const auto sent = sensor.SentFrames();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[1].startUs - sent[0].startUs, 100000u);
    // The stop is answered after the frame on its way, then nothing more comes.
    c.Write("#VNTS:C,*DFDA\r\n");
    const std::string after = c.ReadFor(500000);
    // The stop's reply is 17 characters long. Only the end is compared, because the frame still
    // being sent comes before it.
    EXPECT_EQ(after.substr(after.size() - 17), "$VNTS:C:OK*664A\r\n");
    EXPECT_FALSE(sensor.Streaming());
    EXPECT_EQ(c.ReadFor(500000), "");
}

TEST_F(VantorBenchPeers, TheSensorMisbehavesOnRequest) {
    auto& sensor = bench.AddDevice<sim::VantorSensor>();
    Controller c(bench, sensor.Port());
    sim::VantorPeer::Knobs k;
    k.replyDelayMs = 250;
    // The 17 bytes of the reply leave in five pieces with four gaps, 40 ms in all. Begun at 250
    // ms, they are complete within the 340 ms that the two reads cover.
    k.fragmentBytes = 4;
    k.fragmentGapMs = 10;
    sensor.SetKnobs(k);
    c.Write("#VNTS:C,*DFDA\r\n");
    EXPECT_EQ(c.ReadFor(240000), "") << "nothing before the delay";
    EXPECT_EQ(c.ReadFor(100000), "$VNTS:C:OK*664A\r\n");

    // Starting from an empty set drops the delay and the pieces of the step before; the same is
    // done ahead of each misbehaviour below.
    k = {};
    k.refuse = "Y";
    k.badReplyCheck = true;
    sensor.SetKnobs(k);
    EXPECT_EQ(c.Exchange("#VNTS:Y,2,3,*C530\r\n"), "$VNTS:Y,2,3:ER:REFUSED*F320\r\n");
    k = {};
    k.garbleReplies = true;
    sensor.SetKnobs(k);
    const std::string garbled = c.Exchange("#VNTS:C,*DFDA\r\n");
    ASSERT_EQ(garbled.size(), 17u);
    // The top bit is set on each byte but the last two, so the line end survives and a reader
    // still gets a complete, unreadable line.
    for (std::size_t i = 0; i + 2 < garbled.size(); ++i) EXPECT_NE(static_cast<unsigned char>(garbled[i]) & 0x80, 0);
    k = {};
    k.silent = true;
    sensor.SetKnobs(k);
    EXPECT_EQ(c.Exchange("#VNTS:P,*89FA\r\n"), "");

    // A canned reply is looked at before the sensor's own commands, and its bytes count as sent.
    sensor.SetKnobs({});
    sim::ReplyRule rule;
    rule.pattern = "#VNTS:P,*89FA";
    rule.reply = "$VNTS:P:OK:CANNED*0000\r\n";
    // The rule answers once. The second identical command therefore reaches the sensor's own
    // handling and gets the real version.
    rule.repeat = 1;
    const std::size_t canned = sensor.AddRule(rule);
    EXPECT_EQ(c.Exchange("#VNTS:P,*89FA\r\n"), "$VNTS:P:OK:CANNED*0000\r\n");
    EXPECT_EQ(c.Exchange("#VNTS:P,*89FA\r\n"), "$VNTS:P:OK:VANTOR SENSOR 2.31*EF15\r\n");
    EXPECT_EQ(sensor.Hits(canned), 1u);
    EXPECT_NE(sensor.SentText().find("CANNED"), std::string::npos);

    sensor.SetKnobs({});
    sensor.SetIgnoreStop(true);
    std::vector<vantor::MeasurementFrame> frames(1);
    // These settings show up in the bytes as "xx", "NB", "014", "S", which is the text searched
    // for below.
    frames[0].lengthDigits = "014";
    frames[0].badCheck = true;
    frames[0].mode = 'S';
    frames[0].noise = "xx";
    sensor.SetFrames(frames, true);
    c.Write("#VNTS:B,*ECEB\r\n");
    // Clears the start's reply and the first frames away, so that what is read after the stop was
    // sent after it.
    c.ReadFor(100000);
    c.Write("#VNTS:C,*DFDA\r\n");
    const std::string still = c.ReadFor(100000);
    EXPECT_NE(still.find("xxNB014S"), std::string::npos) << "the stop was ignored";
    EXPECT_EQ(still.find("$VNTS:C"), std::string::npos);
    EXPECT_TRUE(sensor.Streaming());
}

TEST_F(VantorBenchPeers, TheTransmitterAnswersTheDocumentsCommands) {
    auto& tx = bench.AddDevice<sim::VantorTransmitter>();
    tx.SetChannel(2, 12, "K=0.9987;O=0.004");
    Controller c(bench, tx.Port());
    const std::pair<const char*, std::string> exchanges[] = {
        {"#VNTT:P,*D8D7\r\n", "$VNTT:P:OK:VANTOR TX 1.4*0104\r\n"},
        {"#VNTT:Z,1,*9CF5\r\n", "$VNTT:Z,1:OK:7,K=1.0021;O=-0.013*C174\r\n"},
        {"#VNTT:Z,2,*C9A6\r\n", vantor::ReplyLine('T', "Z,2", true, "12,K=0.9987;O=0.004", true)},
        {"#VNTT:J,+12,0,*D740\r\n", "$VNTT:J,+12,0:OK*B975\r\n"},
        {"#VNTT:J,0,-5,*A75F\r\n", vantor::ReplyLine('T', "J,0,-5", true)},
        {"#VNTS:P,*89FA\r\n", ""},
    };
    for (const auto& [command, reply] : exchanges) EXPECT_EQ(c.Exchange(command), reply) << command;
    // The second offset command replaced the first, and the values are kept as the text that was
    // sent.
    EXPECT_EQ(tx.Offsets(), std::make_pair(std::string("0"), std::string("-5")));
    // A positive offset needs its plus sign: "+12" was taken above and "12" is refused, while zero
    // goes without one.
    EXPECT_EQ(c.Exchange(vantor::CommandLine('T', "J,12,0,")), vantor::ReplyLine('T', "J,12,0", false, "OFFSET FORM", true));
    EXPECT_EQ(c.Exchange(vantor::CommandLine('T', "Z,5,")), vantor::ReplyLine('T', "Z,5", false, "CHANNEL RANGE", true));
}

TEST_F(VantorBenchPeers, TheRangeFinderSendsAShotLineWhenFiredByCallOrTimer) {
    sim::RangeFinder::Options o;
    // At this rate a 25-byte shot line takes about 2 ms, well inside the 10 ms reads below.
    o.config.baudRate = 115200;
    auto& range = bench.AddDevice<sim::RangeFinder>(o);
    Controller c(bench, range.Port());
    EXPECT_EQ(sim::RangeFinder::MeasurementLine(1), "LRF D=00011.234m N=0001\r\n");
    range.Fire();
    EXPECT_EQ(c.ReadFor(10000), "LRF D=00011.234m N=0001\r\n");
    // The timer's first shot comes after a full period, not at once. The two reads end at 999 ms
    // and 2009 ms, so the first is empty and the second holds the shots of 1000 and 2000 ms.
    range.SetAutoFire(1000);
    EXPECT_EQ(c.ReadFor(999000), "");
    EXPECT_EQ(c.ReadFor(1010000), "LRF D=00012.468m N=0002\r\nLRF D=00013.702m N=0003\r\n");
    range.SetAutoFire(0);
    EXPECT_EQ(c.ReadFor(3000000), "");
    c.Write("xyz");
    c.ReadFor(10000);
    EXPECT_EQ(range.Received(), "xyz");
    // One shot by call and two by the timer. The received text is only recorded and fires nothing.
    EXPECT_EQ(range.Shots(), 3u);
}

}  // namespace
