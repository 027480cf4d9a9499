// The laser range finder against the bench laser: the direct path (no receiver command, what
// arrives in the read window taken as it is), the daisy chain of both receivers (one line), the
// ten-character rule, a late and fragmenting laser, port codes of the wrong language, and a stop
// repeated.
#include <string>
#include <vector>

#include "LaserFixture.h"
#include "periphery/laser/SetupLaserACE.h"
#include "platform/Serial.h"

using namespace lasertest;
using ::testing::ElementsAre;

namespace {

/// Reads until a measurement came or tries run out (the host polls the same way).
int Poll(CSetupLaserACE& laser, CStringW& text, int tries = 5) {
    // There is no pause between the tries: the read window of each ReadLaserData call is what lets
    // time pass, so the number of tries bounds the wait.
    for (int i = 0; i < tries; ++i)
        if (laser.ReadLaserData(text)) return 1;
    return 0;
}

// The laser sits on COM1 itself, with no receiver between. It runs at 115200, the rate of the
// controller link; the 9600 of the device settings plays no part on this path.
class LaserDirect : public LaserBench {
protected:
    sim::RangeFinder& range = bench.AddDevice<sim::RangeFinder>(sim::RangeFinderOptions{"range-finder", Rate(115200)});
    CSetupLaserACE laser{eLanguageVesk};
    LaserDirect() {
        CableToController(range.Port());
        // No open handle is passed in, so the object opens COM1 at the start and closes it at the
        // stop. The final 0 selects the direct path, where LaserChain passes 1.
        laser.SetParameter(Master(), Device(9600), INVALID_HANDLE_VALUE, 0);
        laser.SetWindow(host.Handle());
    }
};

TEST_F(LaserDirect, SendsNothingAndTakesWhatArrivesInTheWindow) {
    ASSERT_EQ(laser.StartLaserACE(), 1);
    // Status texts are posted to the window and reach the recorder when its queue is pumped.
    host.Pump();
    EXPECT_THAT(host.texts, ElementsAre("Press the Fire Button on the Laser to measure"));
    range.Fire();
    CStringW text;
    ASSERT_EQ(laser.ReadLaserData(text), 1);
    // No line cutting on the direct path: the line end comes along.
    EXPECT_EQ(text.ToUtf8(), "LRF D=00011.234m N=0001\r\n");
    // The log shows the line end in escaped form, but the length counts the real characters: 23 of
    // text and 2 of line end make 25.
    EXPECT_TRUE(log.Contains("CSetupLaserACE data: LRF D=00011.234m N=0001\\r\\n lenth = 25"));
    EXPECT_EQ(laser.StopLaserACE(), 1);
    EXPECT_EQ(range.Received(), "");
    EXPECT_TRUE(Warnings().empty());
}

// The line end counts towards the ten characters: "12.345 m" and its line end make exactly 10 and
// are no measurement, while nine digits and a line end make 11 and are one.
TEST_F(LaserDirect, MoreThanTenCharactersMakeAMeasurementAndEveryReadReplacesTheText) {
    ASSERT_EQ(laser.StartLaserACE(), 1);
    struct Case {
        const char* sent;
        int result;
    };
    const Case cases[] = {{"0123456789", 0}, {"0123456789A", 1}, {"12.345 m\r\n", 0}, {"012345678\r\n", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        range.FireLine(c.sent);
        // The text is filled beforehand to show that a read overwrites it even when it reports no
        // measurement.
        CStringW text(u"before");
        EXPECT_EQ(laser.ReadLaserData(text), c.result);
        EXPECT_EQ(text.ToUtf8(), c.sent);
    }
    // A window in which nothing comes: no measurement.
    CStringW text(u"before");
    EXPECT_EQ(laser.ReadLaserData(text), 0);
    laser.StopLaserACE();
}

// In pieces of 4 the 25 characters take seven pieces with six gaps of 30 ms, so the last arrives
// about 430 ms after the shot. The text must still come out whole, not as the first pieces alone.
TEST_F(LaserDirect, ALateFragmentingLaserIsReadByTheNextPoll) {
    ASSERT_EQ(laser.StartLaserACE(), 1);
    sim::RangeFinder::Knobs knobs;
    knobs.delayMs = 250;
    knobs.fragmentBytes = 4;
    knobs.fragmentGapMs = 30;
    range.SetKnobs(knobs);
    range.Fire();
    CStringW text;
    ASSERT_EQ(Poll(laser, text), 1);
    EXPECT_EQ(text.ToUtf8(), "LRF D=00011.234m N=0001\r\n");
    laser.StopLaserACE();
}

TEST_F(LaserDirect, StoppingTwiceIsHarmlessAndGivesThePortBack) {
    ASSERT_EQ(laser.StartLaserACE(), 1);
    EXPECT_EQ(laser.StopLaserACE(), 1);
    EXPECT_EQ(laser.StopLaserACE(), 1);
    // Opening the port again succeeds only if the stop has closed it.
    HANDLE again = qiv_platform::OpenComm("COM1:");
    EXPECT_NE(again, INVALID_HANDLE_VALUE) << "the port was closed";
    qiv_platform::CloseHandle(again);
    host.Pump();
    // Each stop posts an empty text to clear the prompt, the second one too.
    EXPECT_THAT(host.texts, ElementsAre("Press the Fire Button on the Laser to measure", "", ""));
}

class LaserChain : public LaserBench, public ::testing::WithParamInterface<EReceiverLanguage> {
protected:
    sim::RangeFinder& range = bench.AddDevice<sim::RangeFinder>();
    CSetupLaserACE laser{GetParam()};
    LaserChain() {
        // The receiver has to be added first, because cabling the laser uses the receiver pointer,
        // which is null until then.
        AddReceiver(GetParam());
        CableToReceiver(range.Port());
        laser.SetParameter(Master(), Device(9600), INVALID_HANDLE_VALUE, 1);
        laser.SetWindow(host.Handle());
    }
};

TEST_P(LaserChain, MeasuresThroughTheChainAndRestoresTheReceiver) {
    ASSERT_EQ(laser.StartLaserACE(), 1);
    host.Pump();
    EXPECT_THAT(host.texts, ElementsAre("Opening Daisy Chain", "Press the Fire Button on the Laser to measure"));
    // The second value tells whether the device port takes commands; while the chain is open it
    // passes the laser's data through instead.
    EXPECT_FALSE(DevicePort().second) << "the chain is open";
    // The laser numbers its shots, so the second round also proves that the text is the new
    // measurement and not the first one again. The cut to 23 characters removes the line end.
    for (int shot = 1; shot <= 2; ++shot) {
        range.Fire();
        CStringW text;
        ASSERT_EQ(Poll(laser, text), 1);
        // Through the chain the reply is read as one line.
        EXPECT_EQ(text.ToUtf8(), sim::RangeFinder::MeasurementLine(static_cast<unsigned>(shot)).substr(0, 23));
    }
    EXPECT_EQ(laser.StopLaserACE(), 1);
    // The port is back at its starting rate and takes commands again.
    EXPECT_EQ(DevicePort(), std::make_pair(9600u, true));
    const std::size_t after = ReceiverLines().size();
    EXPECT_EQ(laser.StopLaserACE(), 1);
    EXPECT_EQ(ReceiverLines().size(), after) << "a second stop sends nothing";
    EXPECT_TRUE(Warnings().empty());
}

// On the chain a read that finds no line leaves the caller's text alone, whereas a direct read
// replaces it with whatever came.
TEST_P(LaserChain, ALateFragmentingLaserIsMeasuredThroughTheChain) {
    sim::RangeFinder::Knobs knobs;
    knobs.delayMs = 1000;
    knobs.fragmentBytes = 5;
    knobs.fragmentGapMs = 40;
    range.SetKnobs(knobs);
    ASSERT_EQ(laser.StartLaserACE(), 1);
    range.Fire();
    CStringW text(u"before");
    // A poll in the silence fails and leaves the text; the one after the laser answered takes it.
    EXPECT_EQ(laser.ReadLaserData(text), 0);
    EXPECT_EQ(text.ToUtf8(), "before");
    ASSERT_EQ(Poll(laser, text, 10), 1);
    EXPECT_EQ(text.ToUtf8(), "LRF D=00011.234m N=0001");
    laser.StopLaserACE();
    EXPECT_EQ(DevicePort(), std::make_pair(9600u, true));
}

// The object is used again with the path changed, so nothing set up for the chain may survive into
// the direct start. COM1 is moved from the receiver to the new laser while the object is stopped.
TEST_P(LaserChain, ADirectStartAfterAChainedOneTakesTheLinesAsTheyCame) {
    ASSERT_EQ(laser.StartLaserACE(), 1);
    EXPECT_EQ(laser.StopLaserACE(), 1);
    // The same object, now for a laser on the controller's own port.
    sim::RangeFinder& direct = bench.AddDevice<sim::RangeFinder>(sim::RangeFinderOptions{"direct", Rate(115200)});
    CableToController(direct.Port());
    laser.SetParameter(Master(), Device(9600), INVALID_HANDLE_VALUE, 0);
    ASSERT_EQ(laser.StartLaserACE(), 1);
    direct.FireLine("12.345 m\r\n0.5 deg\r\n");
    CStringW text;
    EXPECT_EQ(laser.ReadLaserData(text), 1);
    // Both lines arrive as one text of 19 characters; cut into lines, the read would have ended
    // after "12.345 m".
    EXPECT_EQ(text.ToUtf8(), "12.345 m\r\n0.5 deg\r\n") << "the chain's line cutting was left behind";
    EXPECT_EQ(laser.StopLaserACE(), 1);
}

// Port codes belong to one language, so each receiver is given a code of the other. The start
// fails on the lookup, before the receiver has been sent a line, and a stop after it still returns
// 1.
TEST_P(LaserChain, APortCodeOfAnotherLanguageFailsBeforeAnyTraffic) {
    const int foreign = GetParam() == eLanguageVesk ? qiv_df::NovatelCOM3 : qiv_df::PortB;
    CommSettings device = Device(9600);
    device.ComPort = foreign;
    laser.SetParameter(Master(), device, INVALID_HANDLE_VALUE, 1);
    EXPECT_EQ(laser.StartLaserACE(), 0);
    EXPECT_TRUE(log.Contains("CSetupLaserACE::StartLaserACE: no receiver port for code " + std::to_string(foreign)));
    EXPECT_TRUE(ReceiverLines().empty());
    EXPECT_EQ(laser.StopLaserACE(), 1);
}

// Here the port code is valid and the failure comes from the receiver test, which gets no reply.
// The warning is looked for among those raised, so others may stand beside it.
TEST_P(LaserChain, ASilentReceiverFailsTheStartWithTheWarning) {
    sim::Receiver::Knobs k;
    k.silent = true;
    rx->SetKnobs(k);
    EXPECT_EQ(laser.StartLaserACE(), 0);
    EXPECT_TRUE(log.Contains("CSetupLaserACE::StartLaserACE: TestReceiver failed"));
    EXPECT_THAT(Warnings(), ::testing::Contains(19627));
    EXPECT_EQ(laser.StopLaserACE(), 1);
}

// Runs each chain test once per receiver language and puts the language in the test's name.
INSTANTIATE_TEST_SUITE_P(Languages, LaserChain, ::testing::Values(eLanguageVesk, eLanguageNovatel), LanguageName);

}  // namespace
