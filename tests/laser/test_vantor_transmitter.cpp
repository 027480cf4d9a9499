// The Vantor transmitter against the bench transmitter on the controller's port: the calibration
// read (five requests per channel, row 1 filled, the index numbers compared), the offsets' bodies,
// command errors cleared per job, and a silent, garbling, slow or fragmenting transmitter.
#include <climits>
#include <string>
#include <vector>

#include "LaserFixture.h"
#include "periphery/laser/SetupVantorTransmitter.h"

using namespace lasertest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

class Transmitter : public LaserBench {
protected:
    sim::VantorTransmitter& tx = bench.AddDevice<sim::VantorTransmitter>();
    CSetupVantorTransmitter setup{eLanguageVesk, Master(), INVALID_HANDLE_VALUE, host.Handle()};
    Transmitter() { CableToController(tx.Port()); }

    /// What GetData sends: the version, then each channel's request five times.
    static std::vector<std::string> ReadBodies() {
        std::vector<std::string> bodies{"P,"};
        for (const char* b : {"Z,1,", "Z,2,", "Z,3,", "Z,4,"})
            for (int i = 0; i < 5; ++i) bodies.push_back(b);
        return bodies;
    }
    static std::string Text(const VantorParams::CalibrationEntry& e) { return e.text; }
};

TEST_F(Transmitter, GetDataReadsTheVersionAndFillsRowOne) {
    VantorParams::CalibrationData data = Table({{2, 1, "row two stays"}});
    int index = -1;
    CStringW version;
    const std::uint64_t t0 = Now();
    ASSERT_EQ(setup.GetData(&index, &data, version), 1);
    host.Pump();
    EXPECT_EQ(index, 7);
    EXPECT_EQ(version.ToUtf8(), "VANTOR TX 1.4");
    const char* texts[] = {"K=1.0021;O=-0.013", "K=0.9987;O=0.004", "K=1.0110;O=-0.020", "K=0.9954;O=0.011"};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(data.entries[0][k].present, 1);
        EXPECT_EQ(Text(data.entries[0][k]), texts[k]);
    }
    EXPECT_EQ(Text(data.entries[1][0]), "row two stays");
    // Each channel is asked five times even though the first answer is good; the exact lines.
    EXPECT_THAT(tx.Commands(), ElementsAreArray(ReadBodies()));
    EXPECT_THAT(Texts(tx.Lines()), ElementsAreArray(Framed(sim::vantor::kTransmitter, ReadBodies())));
    // The port settles a second before the first request.
    EXPECT_GE(tx.Lines().front().atUs - t0, 1000000u);
    EXPECT_THAT(host.texts, ElementsAre("Retrieving Calibration Data"));
    EXPECT_THAT(host.totals, ElementsAre(5));
    EXPECT_EQ(host.steps, 5);
    EXPECT_THAT(Messages(), ElementsAre("Transmitter Setup Successfully!"));
    EXPECT_TRUE(Warnings().empty());
    EXPECT_FALSE(setup.GetCmdError());
}

TEST_F(Transmitter, OffsetsTravelAsSignAndValueOrZero) {
    struct Case {
        int first, second;
        const char* body;
    };
    const Case cases[] = {
        {0, 0, "J,0,0,"},
        {12, 0, "J,+12,0,"},
        {0, -5, "J,0,-5,"},
        {-7, 3, "J,-7,+3,"},
        {INT_MIN, INT_MAX, "J,-2147483648,+2147483647,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        tx.ClearRecord();
        host.totals.clear();
        EXPECT_EQ(setup.SetOffsets(c.first, c.second), 1);
        host.Pump();
        EXPECT_THAT(tx.Commands(), ElementsAre("P,", c.body));
        const std::string body = c.body;
        const std::size_t comma = body.find(',', 2);
        EXPECT_EQ(tx.Offsets(), std::make_pair(body.substr(2, comma - 2), body.substr(comma + 1, body.size() - comma - 2)));
        EXPECT_THAT(host.totals, ElementsAre(2));
        EXPECT_EQ(host.steps, 2);
    }
    EXPECT_THAT(host.texts, ::testing::Each("Sending Offset Data"));
    EXPECT_TRUE(Warnings().empty());
}

TEST_F(Transmitter, IndexNumbersThatDifferFailWithoutAWarningWithTheTextsStored) {
    tx.SetChannel(3, 8, "K=1.0110;O=-0.020");
    VantorParams::CalibrationData data{};
    int index = -1;
    CStringW version;
    EXPECT_EQ(setup.GetData(&index, &data, version), 0);
    EXPECT_EQ(index, 7);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(data.entries[0][k].present, 1) << k;
    EXPECT_EQ(Text(data.entries[0][2]), "K=1.0110;O=-0.020");
    EXPECT_TRUE(Warnings().empty());
    EXPECT_TRUE(Messages().empty());
}

TEST_F(Transmitter, ACommandErrorIsReportedForItsJobOnly) {
    auto knobs = tx.GetKnobs();
    knobs.refuse = "Z";
    tx.SetKnobs(knobs);
    VantorParams::CalibrationData data{};
    int index = -1;
    CStringW version;
    EXPECT_EQ(setup.GetData(&index, &data, version), 0);
    EXPECT_TRUE(setup.GetCmdError());
    EXPECT_TRUE(Warnings().empty());
    EXPECT_TRUE(log.Contains("CSetupVantorTransmitter::GetCalibrationData: ParseTransmitterData failed"));
    // The first channel failed: the others were not asked.
    EXPECT_EQ(tx.Commands().size(), 6u);

    knobs.refuse.clear();
    tx.SetKnobs(knobs);
    EXPECT_EQ(setup.GetData(&index, &data, version), 1);
    EXPECT_FALSE(setup.GetCmdError());
}

TEST_F(Transmitter, ATransmitterThatDoesNotAnswerProperlyGetsFiveVersionTriesAndTheWarning) {
    struct Case {
        const char* what;
        void (*spoil)(sim::VantorPeer::Knobs&);
    };
    const Case cases[] = {
        {"silent", [](sim::VantorPeer::Knobs& k) { k.silent = true; }},
        {"garbled", [](sim::VantorPeer::Knobs& k) { k.garbleReplies = true; }},
        {"bad check", [](sim::VantorPeer::Knobs& k) { k.badReplyCheck = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::VantorPeer::Knobs knobs;
        c.spoil(knobs);
        tx.SetKnobs(knobs);
        tx.ClearRecord();
        dialogs.Clear();
        VantorParams::CalibrationData data{};
        int index = -1;
        CStringW version;
        const std::uint64_t t0 = Now();
        EXPECT_EQ(setup.GetData(&index, &data, version), 0);
        EXPECT_THAT(tx.Commands(), ElementsAre("P,", "P,", "P,", "P,", "P,"));
        EXPECT_THAT(Warnings(), ElementsAre(19636));
        EXPECT_EQ(data.entries[0][0].present, 0);
        if (knobs.silent) {
            // The port settles 1 s, then five tries of a 1.2 s reply window and a 200 ms pause.
            EXPECT_NEAR(ElapsedMs(t0), 1000 + 5 * (1200 + 200), 1);
        }
    }
}

// Slow links: the answers start 250 ms or a second late, whole or in pieces (their line end often in
// a later read than the rest). Each request has the whole 1.2 s window for its answer, and an answer
// names the channel asked, so no channel is ever given another's text.
TEST_F(Transmitter, ALateOrFragmentingTransmitterIsReadAllTheSame) {
    struct Case {
        std::uint32_t delayMs;
        std::size_t pieces;
        std::uint32_t gapMs;
    };
    const Case cases[] = {{250, 0, 0}, {250, 5, 5}, {250, 3, 20}, {1000, 0, 0}, {1000, 3, 20}, {0, 2, 40}};
    const char* texts[] = {"K=1.0021;O=-0.013", "K=0.9987;O=0.004", "K=1.0110;O=-0.020", "K=0.9954;O=0.011"};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.delayMs << " ms late, pieces of " << c.pieces);
        sim::VantorPeer::Knobs knobs;
        knobs.replyDelayMs = c.delayMs;
        knobs.fragmentBytes = c.pieces;
        knobs.fragmentGapMs = c.gapMs;
        tx.SetKnobs(knobs);
        VantorParams::CalibrationData data{};
        int index = -1;
        CStringW version;
        ASSERT_EQ(setup.GetData(&index, &data, version), 1);
        EXPECT_EQ(version.ToUtf8(), "VANTOR TX 1.4");
        for (int k = 0; k < 4; ++k) EXPECT_EQ(Text(data.entries[0][k]), texts[k]) << k;
        EXPECT_EQ(index, 7);
        EXPECT_TRUE(Warnings().empty());
        bench.Advance(5'000'000);  // the last late answers arrive before the next job purges
    }
}

TEST_F(Transmitter, TheLongestCalibrationTextThatFitsTheReadPasses) {
    // "$VNTT:Z,1:OK:7," and "*cccc" take 20 of the 98 characters the read keeps.
    const std::string longest(78, 'x');
    tx.SetChannel(1, 7, longest);
    VantorParams::CalibrationData data{};
    int index = -1;
    CStringW version;
    ASSERT_EQ(setup.GetData(&index, &data, version), 1);
    EXPECT_EQ(Text(data.entries[0][0]), longest);
    tx.SetChannel(1, 7, longest + "y");
    dialogs.Clear();
    EXPECT_EQ(setup.GetData(&index, &data, version), 0);
    EXPECT_EQ(data.entries[0][0].present, 0);
    EXPECT_THAT(Warnings(), ElementsAre(19636));
}

TEST_F(Transmitter, MissingPlacesForTheResultsFailWithoutTraffic) {
    VantorParams::CalibrationData data{};
    int index = 0;
    CStringW version;
    EXPECT_EQ(setup.GetData(nullptr, &data, version), 0);
    EXPECT_EQ(setup.GetData(&index, nullptr, version), 0);
    EXPECT_TRUE(tx.Lines().empty());
    EXPECT_TRUE(log.Contains("CSetupVantorTransmitter::GetData: no place for the index or the data"));
}

}  // namespace
