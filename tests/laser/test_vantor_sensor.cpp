// The Vantor sensor's one-shot jobs against the bench sensor: the exact command lines in order
// through the daisy chain of both receiver languages and on the controller's own port, the progress
// totals, the version, command errors, the calibration table's checks, a slow, fragmenting or
// garbling sensor, port codes of the wrong language, a chain left open by an earlier job, and copies.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LaserFixture.h"
#include "periphery/laser/SetupVantorSensor.h"

using namespace lasertest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace {

const VantorParams::CalibrationData kTable =
    Table({{1, 1, "K=1.0021;O=-0.013"}, {1, 2, "K=0.9987;O=0.004"}, {3, 4, "T,with,commas"}});

/// The bodies SetSensor sends for kTable and gain g.
std::vector<std::string> SetSensorBodies(int gain) {
    std::vector<std::string> bodies{"C,", "P,"};
    for (auto& b : EntryBodies(kTable)) bodies.push_back(b);
    bodies.push_back("z," + std::to_string(gain) + ",");
    bodies.push_back("B,");
    return bodies;
}

/// A sensor behind the receiver (sensor port 38400; the receiver's port starts at 9600).
class SensorChain : public LaserBench, public ::testing::WithParamInterface<EReceiverLanguage> {
protected:
    sim::VantorSensor& sensor = bench.AddDevice<sim::VantorSensor>(sim::VantorSensorOptions{"vantor-sensor", Rate(38400)});
    SensorChain() {
        AddReceiver(GetParam());
        CableToReceiver(sensor.Port());
    }
    std::unique_ptr<CSetupVantorSensor> Make() {
        return std::make_unique<CSetupVantorSensor>(GetParam(), Master(), Device(38400), INVALID_HANDLE_VALUE, host.Handle());
    }
};

TEST_P(SensorChain, SetSensorSendsTheExactLinesInOrderAndRestoresTheReceiver) {
    auto setup = Make();
    CStringW version;
    ASSERT_EQ(setup->SetSensor(&kTable, version, 0, 5, 1), 1);
    host.Pump();

    EXPECT_THAT(sensor.Commands(), ElementsAreArray(SetSensorBodies(5)));
    // Every line on the wire is exactly the framed command, nothing else reached the sensor.
    EXPECT_THAT(Texts(sensor.Lines()), ElementsAreArray(Framed(sim::vantor::kSensor, SetSensorBodies(5))));
    EXPECT_EQ(version.ToUtf8(), "VANTOR SENSOR 2.31");
    EXPECT_EQ(sensor.Entry(1, 1).value_or("-"), "K=1.0021;O=-0.013");
    EXPECT_EQ(sensor.Entry(3, 4).value_or("-"), "T,with,commas");
    EXPECT_FALSE(sensor.Entry(2, 2).has_value());
    EXPECT_EQ(sensor.Gain(), "5");
    EXPECT_TRUE(sensor.Streaming());

    // The bar: 24 steps and 4 for the chain in force since construction, all taken.
    EXPECT_THAT(host.totals, ElementsAre(28));
    EXPECT_EQ(host.steps, 28);
    EXPECT_THAT(host.texts, ElementsAre("Opening Daisy Chain", "Sending Sensor Commands"));
    EXPECT_THAT(Messages(), ElementsAre("Sensor Setup Successfully!"));
    EXPECT_TRUE(Warnings().empty());
    EXPECT_FALSE(setup->GetCmdError());
    EXPECT_EQ(DevicePort(), std::make_pair(9600u, true)) << "the chain was closed and the port set back";
    if (GetParam() == eLanguageVesk) {
        // The power outputs: one switch ("y"), then the slots on.
        EXPECT_THAT(ReceiverLines(), ::testing::Contains("%%set,/par/pwr/switch,{y}"));
        EXPECT_THAT(ReceiverLines(), ::testing::Contains("%%set,/par/pwr/slots,on"));
    } else {
        EXPECT_EQ(static_cast<sim::NovatelReceiver*>(rx)->State("COMVOUT AUX"), "ON");
    }
}

TEST_P(SensorChain, EachExchangeIsFollowedByTheSensorsPause) {
    auto setup = Make();
    CStringW version;
    ASSERT_EQ(setup->SetSensor(&kTable, version, 0, 5, 1), 1);
    // After each answered command the next one waits 200 ms after the answer was read.
    const auto lines = sensor.Lines();
    const auto replies = sensor.Replies();
    ASSERT_EQ(lines.size(), 20u);
    for (std::size_t i = 2; i + 1 < lines.size(); ++i)
        EXPECT_GE(lines[i + 1].atUs - lines[i].atUs, 200000u) << lines[i].text;
}

TEST_P(SensorChain, TheSensorStopsWhenAsked) {
    auto setup = Make();
    CStringW version;
    ASSERT_EQ(setup->SetSensor(&kTable, version, 0, 5, 1), 1);
    sensor.ClearRecord();
    host.Pump();
    host.totals.clear();
    ASSERT_EQ(setup->StopSensor(1), 1);
    host.Pump();
    EXPECT_THAT(sensor.Commands(), ElementsAre("C,"));
    EXPECT_FALSE(sensor.Streaming());
    EXPECT_THAT(host.totals, ElementsAre(8));
    EXPECT_EQ(host.steps, 8);
    EXPECT_EQ(DevicePort(), std::make_pair(9600u, true));
}

// Slow links: the answers start 250 ms or a second late, whole or in pieces (with the line end in a
// later read than the rest). The sensor has the whole 1.2 s window to answer each command.
TEST_P(SensorChain, ALateFragmentingSensorIsSetUpAllTheSame) {
    struct Case {
        std::uint32_t delayMs;
        std::size_t pieces;
        std::uint32_t gapMs;
    };
    const Case cases[] = {{250, 0, 0}, {250, 3, 20}, {1000, 0, 0}, {1000, 5, 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.delayMs << " ms late, pieces of " << c.pieces);
        auto knobs = sensor.GetKnobs();
        knobs.replyDelayMs = c.delayMs;
        knobs.fragmentBytes = c.pieces;
        knobs.fragmentGapMs = c.gapMs;
        sensor.SetKnobs(knobs);
        sensor.ClearRecord();
        auto setup = Make();
        CStringW version;
        ASSERT_EQ(setup->SetSensor(&kTable, version, 0, 5, 1), 1);
        EXPECT_EQ(version.ToUtf8(), "VANTOR SENSOR 2.31");
        for (int r = 1; r <= 4; ++r)
            for (int col = 1; col <= 4; ++col) {
                const auto& e = kTable.entries[r - 1][col - 1];
                EXPECT_EQ(sensor.Entry(r, col).value_or(""), e.present ? e.text : "") << r << "," << col;
            }
        EXPECT_EQ(sensor.Gain(), "5");
        EXPECT_TRUE(Warnings().empty());
        EXPECT_FALSE(setup->GetCmdError());
        EXPECT_EQ(DevicePort(), std::make_pair(9600u, true));
        if (c.delayMs < 1000) {
            // Answered within the window: every command went once.
            EXPECT_THAT(sensor.Commands(), ElementsAreArray(SetSensorBodies(5)));
        }
        bench.Advance(5'000'000);  // late answers still on their way arrive before the next case
    }
}

TEST_P(SensorChain, ASensorThatAnswersTooLateFailsClearlyAndTheChainIsClosed) {
    auto knobs = sensor.GetKnobs();
    knobs.replyDelayMs = 3000;
    sensor.SetKnobs(knobs);
    auto setup = Make();
    CStringW version(u"before");
    EXPECT_EQ(setup->SetSensor(&kTable, version, 0, 5, 1), 0);
    EXPECT_THAT(Warnings(), ElementsAre(19637));
    EXPECT_TRUE(log.Contains("CSetupVantorSensor::SetSensor: VantorVersion failed"));
    EXPECT_EQ(version.ToUtf8(), "before");
    EXPECT_FALSE(setup->GetCmdError());
    EXPECT_TRUE(Messages().empty());
    bench.Advance(5'000'000);  // the late answers arrive; the port is in command mode again
    EXPECT_EQ(DevicePort(), std::make_pair(9600u, true));
}

TEST_P(SensorChain, PortCodesOfAnotherLanguageFailBeforeAnyTraffic) {
    const int foreign = GetParam() == eLanguageVesk ? qiv_df::NovatelCOM1 : qiv_df::PortA;
    for (int code : {foreign, 0, 5}) {
        SCOPED_TRACE(code);
        CommSettings device = Device(38400);
        device.ComPort = code;
        CSetupVantorSensor setup(GetParam(), Master(), device, INVALID_HANDLE_VALUE, host.Handle());
        CStringW version;
        EXPECT_EQ(setup.SetSensor(&kTable, version, 0, 5, 1), 0);
        EXPECT_TRUE(log.Contains("CSetupVantorSensor::PrepareModemConnection: no receiver port for code " +
                                 std::to_string(code)));
        EXPECT_EQ(setup.ContData_OpenDaisyChain(), 0);
    }
    EXPECT_TRUE(ReceiverLines().empty());
    EXPECT_TRUE(sensor.Lines().empty());
    EXPECT_TRUE(Warnings().empty());
}

TEST_P(SensorChain, AChainLeftOpenIsEndedBeforeTheNextConnection) {
    auto setup = Make();
    ASSERT_EQ(setup->ContData_OpenDaisyChain(), 1);
    EXPECT_FALSE(DevicePort().second) << "the chain is open";
    // The host connects again without closing: the receiver commands must reach the receiver, not
    // the sensor through the chain still open.
    ASSERT_EQ(setup->ContData_OpenDaisyChain(), 1);
    EXPECT_EQ(setup->ContData_SetGain(9), 1);
    EXPECT_EQ(sensor.Gain(), "9");
    setup->ContData_CloseDaisyChain();
    EXPECT_EQ(DevicePort(), std::make_pair(9600u, true));
    // Every line the sensor got carried one of its commands: no receiver command went through.
    EXPECT_EQ(sensor.Commands().size(), sensor.Lines().size());
    EXPECT_THAT(sensor.Commands(), ElementsAre("z,9,"));
    EXPECT_TRUE(Warnings().empty());
}

TEST_P(SensorChain, ACopyHasItsOwnLinkAndLeavesTheOriginalsPortAndChainAlone) {
    auto setup = Make();
    ASSERT_EQ(setup->ContData_OpenDaisyChain(), 1);
    {
        CSetupVantorSensor copy(*setup);
        CSetupVantorSensor assigned(GetParam(), Master(), Device(38400));
        assigned = *setup;
    }
    // Both copies are gone; the original still talks through its chain.
    EXPECT_EQ(setup->ContData_SetGain(7), 1);
    EXPECT_EQ(sensor.Gain(), "7");
    setup->ContData_CloseDaisyChain();
    EXPECT_EQ(DevicePort(), std::make_pair(9600u, true));
}

INSTANTIATE_TEST_SUITE_P(Languages, SensorChain, ::testing::Values(eLanguageVesk, eLanguageNovatel), LanguageName);

/// A sensor cabled straight to the controller's port (no receiver).
class SensorDirect : public LaserBench {
protected:
    sim::VantorSensor& sensor = bench.AddDevice<sim::VantorSensor>();
    CSetupVantorSensor setup{eLanguageVesk, Master(), Device(115200), INVALID_HANDLE_VALUE, host.Handle()};
    SensorDirect() { CableToController(sensor.Port()); }
};

TEST_F(SensorDirect, SetSensorWithoutTheChainTalksOnlyToTheSensor) {
    CStringW version;
    ASSERT_EQ(setup.SetSensor(&kTable, version, 0, 12, 0), 1);
    host.Pump();
    EXPECT_THAT(Texts(sensor.Lines()), ElementsAreArray(Framed(sim::vantor::kSensor, SetSensorBodies(12))));
    EXPECT_THAT(host.texts, ElementsAre("Sending Sensor Commands"));
    EXPECT_THAT(Messages(), ElementsAre("Sensor Setup Successfully!"));
    // The bar is sized by the chain of the connection in force before the call: the one of
    // construction first, then the one the last job made, whatever the call's own flag.
    EXPECT_THAT(host.totals, ElementsAre(28));
    EXPECT_EQ(host.steps, 24);
    struct Step {
        int daisy;
        bool stop;
        int total;
    };
    const Step steps[] = {{1, false, 24}, {0, true, 8}, {0, false, 24}, {0, true, 4}};
    for (const Step& s : steps) {
        host.totals.clear();
        if (s.stop)
            setup.StopSensor(s.daisy);
        else
            setup.SetSensor(&kTable, version, 0, 12, s.daisy);  // with the chain it fails: no receiver here
        host.Pump();
        EXPECT_THAT(host.totals, ElementsAre(s.total)) << s.daisy << (s.stop ? " stop" : " set");
    }
}

TEST_F(SensorDirect, ACommandErrorSetsTheFlagWithoutAWarningAndTheFlagStays) {
    auto knobs = sensor.GetKnobs();
    knobs.refuse = "z";
    sensor.SetKnobs(knobs);
    CStringW version;
    EXPECT_EQ(setup.SetSensor(&kTable, version, 0, 5, 0), 0);
    EXPECT_TRUE(setup.GetCmdError());
    EXPECT_TRUE(Warnings().empty());
    EXPECT_TRUE(log.Contains("CSetupVantorSensor::SetSensor: VantorGain failed"));
    // The refused command went once: a command error ends the exchange at once.
    const auto commands = sensor.Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "z,5,"), 1);
    EXPECT_FALSE(sensor.Streaming());

    knobs.refuse.clear();
    sensor.SetKnobs(knobs);
    EXPECT_EQ(setup.SetSensor(&kTable, version, 0, 5, 0), 1);
    EXPECT_TRUE(setup.GetCmdError()) << "never cleared after construction";
}

TEST_F(SensorDirect, GarbledOrMischeckedAnswersAreNeverTakenNotEvenForCommandErrors) {
    for (bool garble : {true, false}) {
        SCOPED_TRACE(garble ? "garbled" : "bad check");
        auto knobs = sensor.GetKnobs();
        knobs.garbleReplies = garble;
        knobs.badReplyCheck = !garble;
        knobs.refuse = "P";  // what would be a command error if it could be read
        sensor.SetKnobs(knobs);
        sensor.ClearRecord();
        dialogs.Clear();
        log.Clear();
        CStringW version;
        EXPECT_EQ(setup.SetSensor(&kTable, version, 0, 5, 0), 0);
        EXPECT_THAT(Warnings(), ElementsAre(19637));
        EXPECT_FALSE(setup.GetCmdError());
        EXPECT_EQ(log.Count("CSetupVantorSensor::Programming 2: ParseSensorData failed"), 2);
        EXPECT_THAT(sensor.Commands(), ElementsAre("C,", "P,", "P,"));
    }
}

TEST_F(SensorDirect, CalibrationEntriesThatCannotBeSentFailTheirEntryAndStopTheTable) {
    struct Case {
        const char* what;
        void (*spoil)(VantorParams::CalibrationEntry&);
        const char* logged;
    };
    const Case cases[] = {
        {"no NUL in its 100 bytes", [](VantorParams::CalibrationEntry& e) { std::memset(e.text, 'x', sizeof e.text); },
         "CSetupVantorSensor::VantorCalibration: entry 2,3 has no end within 100 bytes"},
        {"a line end", [](VantorParams::CalibrationEntry& e) { std::snprintf(e.text, sizeof e.text, "K=1\r\nB,"); },
         "CSetupVantorSensor::VantorCalibration: entry 2,3 holds characters that cannot be sent"},
        {"a byte above ASCII", [](VantorParams::CalibrationEntry& e) { std::snprintf(e.text, sizeof e.text, "K=\xb0"); },
         "CSetupVantorSensor::VantorCalibration: entry 2,3 holds characters that cannot be sent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VantorParams::CalibrationData table = kTable;
        table.entries[1][2].present = 1;
        c.spoil(table.entries[1][2]);
        sensor.ClearRecord();
        log.Clear();
        CStringW version;
        EXPECT_EQ(setup.SetSensor(&table, version, 0, 5, 0), 0);
        EXPECT_TRUE(log.Contains(c.logged));
        EXPECT_TRUE(log.Contains("CSetupVantorSensor::SetSensor: VantorCalibration failed"));
        // Entries up to 2,2 went; nothing from the spoilt one on.
        std::vector<std::string> expected{"C,", "P,"};
        auto bodies = EntryBodies(kTable);
        expected.insert(expected.end(), bodies.begin(), bodies.begin() + 6);
        EXPECT_THAT(sensor.Commands(), ElementsAreArray(expected));
    }
    // An entry without its presence byte is sent empty, whatever its bytes hold.
    VantorParams::CalibrationData table = kTable;
    std::memset(table.entries[1][2].text, 0x07, sizeof table.entries[1][2].text);
    sensor.ClearRecord();
    CStringW version;
    EXPECT_EQ(setup.SetSensor(&table, version, 0, 5, 0), 1);
    EXPECT_THAT(sensor.Commands(), ::testing::Contains("Y,2,3,"));
    EXPECT_EQ(setup.SetSensor(nullptr, version, 0, 5, 0), 0);
    EXPECT_TRUE(log.Contains("CSetupVantorSensor::VantorCalibration: no calibration data"));
}

TEST_F(SensorDirect, ARefusedEntryStopsTheTableAtOnce) {
    auto knobs = sensor.GetKnobs();
    knobs.refuse = "Y";
    sensor.SetKnobs(knobs);
    CStringW version;
    EXPECT_EQ(setup.SetSensor(&kTable, version, 0, 5, 0), 0);
    EXPECT_THAT(sensor.Commands(), ElementsAre("C,", "P,", "Y,1,1,K=1.0021;O=-0.013"));
    EXPECT_TRUE(log.Contains("CSetupVantorSensor::VantorCalibration: Programming failed"));
    EXPECT_TRUE(setup.GetCmdError());
}

TEST_F(SensorDirect, ASilentSensorGetsTwoAttemptsAndTheWarning) {
    auto knobs = sensor.GetKnobs();
    knobs.silent = true;
    sensor.SetKnobs(knobs);
    CStringW version;
    const std::uint64_t t0 = Now();
    EXPECT_EQ(setup.SetSensor(&kTable, version, 0, 5, 0), 0);
    EXPECT_THAT(sensor.Commands(), ElementsAre("C,", "P,", "P,"));
    EXPECT_THAT(Warnings(), ElementsAre(19637));
    EXPECT_EQ(log.Count("CSetupVantorSensor::Programming 2: ReceiveCmd failed"), 2);
    // The stop's drain: 200 ms, one read under the port's own time-outs (259 bytes x 1 ms + 300 ms),
    // 200 ms; then two attempts of a 1.2 s reply window and a 200 ms pause.
    EXPECT_NEAR(ElapsedMs(t0), 200 + 559 + 200 + 2 * (1200 + 200), 1);
}

TEST(SensorWithoutLink, AnUnknownLanguageFailsEveryOperationWithoutTraffic) {
    qiv_logging::CaptureSink log;
    CSetupVantorSensor setup(static_cast<EReceiverLanguage>(7), CommSettings{}, CommSettings{});
    CStringW version;
    EXPECT_EQ(setup.SetSensor(nullptr, version, 0, 1, 1), 0);
    EXPECT_EQ(setup.StopSensor(0), 0);
    EXPECT_EQ(setup.ContData_OpenDaisyChain(), 0);
    EXPECT_EQ(setup.ContData_GetContData(kMeasurementMessage), 0);
    EXPECT_TRUE(log.Contains("CSetupVantorSensor::SetSensor: no command object"));
    EXPECT_TRUE(log.Contains("CSetupVantorSensor::ContData_GetContData: no command object"));
}

}  // namespace
