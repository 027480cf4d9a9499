// The Vantor sensor's continuous sequence: the ContData steps in order through both receivers, the
// receive loop against scripted frames (exact measurement messages, each rejection in its order, a
// frame lost to a line end inside it, noise, a sensor that falls silent), the stop flag (before the
// loop, during a silent pass, from another thread) and the data stop's drain.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LaserFixture.h"
#include "periphery/laser/SetupVantorSensor.h"
#include "platform/Serial.h"

using namespace lasertest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Frame = sim::VantorSensor::Frame;

namespace {

const VantorParams::CalibrationData kTable = Table({{1, 1, "K=1.0021;O=-0.013"}, {4, 4, "K=0.9954;O=0.011"}});

Frame F(std::int32_t angle, std::uint8_t channel = 1, std::uint8_t status = 0) {
    Frame f;
    f.angle = angle;
    f.channel = channel;
    f.status = status;
    return f;
}
Frame Digits(const char* digits, Frame f = F(1)) {
    f.lengthDigits = digits;
    return f;
}
Frame Mode(char mode, Frame f = F(1)) {
    f.mode = mode;
    return f;
}
Frame BadCheck(Frame f = F(1)) {
    f.badCheck = true;
    return f;
}
Frame Noise(const char* noise, Frame f) {
    f.noise = noise;
    return f;
}
Frame OwnLineEnd(Frame f) {
    f.own[3] = '\r';
    f.own[4] = '\n';
    return f;
}

constexpr char kLength[] = "***LENGTH ERROR***";
constexpr char kCheck[] = "***CHECKSUM ERROR***";
constexpr char kMode[] = "***MODE ERROR***";
constexpr char kAngle[] = "***ANGLE ERROR***";

/// A sensor at 38400 behind a receiver of the language.
class StreamBench : public LaserBench {
protected:
    sim::VantorSensor& sensor = bench.AddDevice<sim::VantorSensor>(sim::VantorSensorOptions{"vantor-sensor", Rate(38400)});
    std::unique_ptr<CSetupVantorSensor> setup;

    explicit StreamBench(EReceiverLanguage language) {
        AddReceiver(language);
        CableToReceiver(sensor.Port());
        setup = std::make_unique<CSetupVantorSensor>(language, Master(), Device(38400), INVALID_HANDLE_VALUE, host.Handle());
    }
    ~StreamBench() override { CSetupVantorSensor::m_bStop = false; }

    /// Runs the loop on this thread until the stop asked at clock time atUs takes effect; returns the
    /// milliseconds it ran. The measurements are in host.measurements.
    double RunLoopUntil(std::uint64_t atUs) {
        bench.Clock().ScheduleAt(atUs, [] { CSetupVantorSensor::ContData_StopContData(); });
        const std::uint64_t t0 = Now();
        EXPECT_EQ(setup->ContData_GetContData(kMeasurementMessage), 1);
        host.Pump();
        return ElapsedMs(t0);
    }
    /// The frame rejections logged, in order.
    std::vector<std::string> Rejections() const {
        std::vector<std::string> lines;
        for (const auto& l : log.Lines())
            if (l.rfind("***", 0) == 0) lines.push_back(l);
        return lines;
    }
};

class Stream : public ::testing::WithParamInterface<EReceiverLanguage>, public StreamBench {
protected:
    Stream() : StreamBench(GetParam()) {}
};

TEST_P(Stream, TheContinuousSequenceSelectsTheChannelAndPostsEachFrame) {
    setup->ContData_SetProgress(true);
    ASSERT_EQ(setup->ContData_OpenDaisyChain(), 1);
    ASSERT_EQ(setup->ContData_SetCalibrationData(&kTable), 1);
    ASSERT_EQ(setup->ContData_SetGain(5), 1);
    ASSERT_EQ(setup->ContData_SetChannel(0), 1);
    ASSERT_EQ(setup->ContData_StartData(), 1);
    RunLoopUntil(Now() + 500000);
    ASSERT_EQ(setup->ContData_StopData(), 1);
    setup->ContData_CloseDaisyChain();
    host.Pump();

    // The bench sensor's three frames: 123456 on channel 1, -3240000 on channel 2 with status 0x41,
    // 3240000 on channel 1.
    EXPECT_THAT(host.measurements, ElementsAre(Posted{0, 123456}, Posted{0x00410001, -3240000}, Posted{0, 3240000}));
    std::vector<std::string> bodies = EntryBodies(kTable);
    for (const char* b : {"z,5,", "a,1,", "B,", "C,"}) bodies.push_back(b);
    EXPECT_THAT(sensor.Commands(), ElementsAreArray(bodies));
    EXPECT_EQ(sensor.Channel(), "1");
    EXPECT_FALSE(sensor.Streaming());
    EXPECT_THAT(host.totals, ElementsAre(25));
    EXPECT_EQ(host.steps, 25);
    EXPECT_THAT(host.texts, ElementsAre("Opening Daisy Chain"));
    EXPECT_TRUE(Rejections().empty());
    EXPECT_TRUE(Warnings().empty());
    EXPECT_EQ(DevicePort(), std::make_pair(9600u, true));
}

INSTANTIATE_TEST_SUITE_P(Languages, Stream, ::testing::Values(eLanguageVesk, eLanguageNovatel), LanguageName);

/// The stream tests that do not depend on the receiver's language run behind a Vesk receiver,
/// connected once.
class Frames : public StreamBench {
protected:
    Frames() : StreamBench(eLanguageVesk) {}
    void SetUp() override { ASSERT_EQ(setup->ContData_OpenDaisyChain(), 1); }
    /// Streams frames and runs the loop until half a second after they are all out.
    void StreamAndRun(std::vector<Frame> frames) {
        sensor.SetFrames(std::move(frames));
        log.Clear();
        host.measurements.clear();
        ASSERT_EQ(setup->ContData_StartData(), 1);
        RunLoopUntil(Now() + 500000);
        ASSERT_EQ(setup->ContData_StopData(), 1);
    }
};

TEST_F(Frames, EachFrameIsPostedOrRejectedInTheDocumentedOrder) {
    struct Case {
        const char* what;
        std::vector<Frame> frames;
        std::vector<Posted> posted;
        std::vector<std::string> rejected;
    };
    const Case cases[] = {
        {"the documented frames", {F(123456), F(-3240000, 2, 0x41)}, {{0, 123456}, {0x00410001, -3240000}}, {}},
        {"the angle's limits", {F(3240000), F(-3240000), F(3240001), F(-3240001)}, {{0, 3240000}, {0, -3240000}},
         {kAngle, kAngle}},
        {"channel bytes 0 and 255, status 0xFF", {F(5, 0), F(6, 255), F(7, 1, 0xFF)}, {{0xFF, 5}, {0xFE, 6}, {0x00FF0000, 7}},
         {}},
        {"length digits", {Digits("014"), Digits("01D"), Digits("0x3"), Digits("01"), F(9)}, {{0, 9}},
         {kLength, kLength, kLength, kLength}},
        {"a wrong check", {BadCheck(), F(2)}, {{0, 2}}, {kCheck}},
        {"a mode other than R", {Mode('S'), Mode('r'), F(2)}, {{0, 2}}, {kMode, kMode}},
        {"the length before the check", {BadCheck(Digits("014"))}, {}, {kLength}},
        {"the check before the mode", {BadCheck(Mode('S'))}, {}, {kCheck}},
        {"the mode before the angle", {Mode('S', F(3240001))}, {}, {kMode}},
        // 68109 is 0D 0A 01 00: the frame is lost, the next one found.
        {"an angle whose bytes hold CR LF", {F(68109), F(2)}, {{0, 2}}, {kLength}},
        {"own bytes that hold CR LF", {OwnLineEnd(F(1)), F(2)}, {{0, 2}}, {kLength}},
        // Noise with no line end of its own takes the frame behind it with it.
        {"noise before the first line end", {Noise("\x01garbage", F(1)), F(2)}, {{0, 2}}, {}},
        {"a noise line of its own", {Noise("garbage\r\n", F(1)), F(2)}, {{0, 1}, {0, 2}}, {}},
        {"a reply line in between", {Noise("$VNTS:C:OK*664A\r\n", F(1))}, {{0, 1}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamAndRun(c.frames);
        EXPECT_THAT(host.measurements, ElementsAreArray(c.posted));
        EXPECT_THAT(Rejections(), ElementsAreArray(c.rejected));
    }
    EXPECT_TRUE(Warnings().empty());
}

TEST_F(Frames, ASensorThatFallsSilentIsNeverHeardAgainThroughItsLastFrame) {
    sensor.SetFrames({F(123456)});
    ASSERT_EQ(setup->ContData_StartData(), 1);
    log.Clear();
    const double ms = RunLoopUntil(Now() + 55'000'000);
    // The start's answer and the frame came during the start's 200 ms pause and are read at once;
    // then silent passes of 50 reads of 200 ms each: the stop at 55 s ends the sixth, at 60 s.
    EXPECT_NEAR(ms, 60000, 1);
    EXPECT_THAT(host.measurements, ElementsAre(Posted{0, 123456}));
    // One line for each silent pass, none from the link's reads.
    EXPECT_EQ(log.Count("CSetupVantorSensor::ContData_GetContData: no data from the sensor"), 6);
    EXPECT_EQ(log.Count("ReadFile failed"), 0);
}

TEST_F(Frames, TheStopIsHonouredBeforeTheLoopAndAtTheEndOfThePassItFallsIn) {
    sensor.SetFrames({});
    ASSERT_EQ(setup->ContData_StartData(), 1);
    // Asked before the loop starts: it returns at once, and the flag is cleared on the way out.
    CSetupVantorSensor::ContData_StopContData();
    std::uint64_t t0 = Now();
    const auto backstop = bench.Clock().ScheduleAt(t0 + 100'000'000, [] { CSetupVantorSensor::ContData_StopContData(); });
    EXPECT_EQ(setup->ContData_GetContData(kMeasurementMessage), 1);
    bench.Clock().Cancel(backstop);
    EXPECT_EQ(Now(), t0);
    EXPECT_FALSE(CSetupVantorSensor::m_bStop.load());
    // Asked 25 s into a silence (passes of 50 reads of 200 ms): the pass from 20 to 30 s runs to its
    // end. The start's answer, already waiting, took no time.
    EXPECT_NEAR(RunLoopUntil(Now() + 25'000'000), 30000, 1);
    // A stop left over from before the data start is forgotten by it: the loop runs its first
    // silent pass to the end, 10 s.
    CSetupVantorSensor::ContData_StopContData();
    ASSERT_EQ(setup->ContData_StartData(), 1);
    EXPECT_NEAR(RunLoopUntil(Now() + 5'000'000), 10000, 1);
    EXPECT_TRUE(host.measurements.empty());
}

TEST_F(Frames, TheChannelIndexChoosesTheBody) {
    const std::pair<int, const char*> cases[] = {{0, "a,1,"}, {3, "a,4,"}, {4, "a,F,"}, {5, nullptr}, {7, nullptr}, {-1, nullptr}};
    for (const auto& [index, body] : cases) {
        SCOPED_TRACE(index);
        sensor.ClearRecord();
        host.Pump();
        host.steps = 0;
        EXPECT_EQ(setup->ContData_SetChannel(index), 1);
        host.Pump();
        EXPECT_EQ(host.steps, 1);
        if (body)
            EXPECT_THAT(sensor.Commands(), ElementsAre(body));
        else
            EXPECT_TRUE(sensor.Commands().empty());
    }
}

TEST_F(Frames, TheDataStopDrainsTheStreamSoTheNextCommandIsAnswered) {
    sensor.SetFrames({F(1), F(2), F(3)}, true);
    ASSERT_EQ(setup->ContData_StartData(), 1);
    bench.Advance(300000);  // frames pile up unread
    ASSERT_EQ(setup->ContData_StopData(), 1);
    EXPECT_FALSE(sensor.Streaming());
    EXPECT_EQ(setup->ContData_SetGain(3), 1);
    EXPECT_TRUE(Warnings().empty());

    // A sensor that ignores the stop: the drain ends at the first frame piece and gives the port back.
    sensor.SetIgnoreStop(true);
    ASSERT_EQ(setup->ContData_StartData(), 1);
    bench.Advance(300000);
    const std::uint64_t t0 = Now();
    EXPECT_EQ(setup->ContData_StopData(), 1);
    // The 200 ms after the stop, a read that finds frames waiting, the 200 ms before the purge.
    EXPECT_NEAR(ElapsedMs(t0), 200 + 200, 1);
    EXPECT_TRUE(sensor.Streaming());
}

/// A port whose device is gone: every read fails at once.
class DeadPipe final : public qiv_platform::BytePipe {
public:
    bool Configure(const qiv_platform::LineConfig& c, qiv_platform::DWORD&) override {
        m_config = c;
        return true;
    }
    qiv_platform::LineConfig Config() const override { return m_config; }
    long Write(const std::uint8_t*, std::size_t n, std::uint64_t, qiv_platform::DWORD&) override { return static_cast<long>(n); }
    long ReadAvailable(std::uint8_t*, std::size_t, qiv_platform::DWORD& error) override {
        error = qiv_platform::ERROR_IO_DEVICE;
        return -1;
    }
    bool WaitReadable(std::uint64_t, qiv_platform::DWORD& error) override {
        error = qiv_platform::ERROR_IO_DEVICE;
        return false;
    }
    void Purge(bool, bool) override {}
    bool SetBreak(bool, qiv_platform::DWORD&) override { return true; }
    std::string Describe() const override { return "dead"; }

private:
    qiv_platform::LineConfig m_config;
};

TEST_F(Frames, AFailedPortEndsTheLoopAtOnceInsteadOfPollingIt) {
    HANDLE dead = qiv_platform::OpenCommOnPipe(std::make_unique<DeadPipe>(), "COM7:");
    CSetupVantorSensor onDead(eLanguageVesk, Master(), Device(38400), dead, host.Handle());
    const std::uint64_t t0 = Now();
    const auto backstop = bench.Clock().ScheduleAt(t0 + 100'000'000, [] { CSetupVantorSensor::ContData_StopContData(); });
    EXPECT_EQ(onDead.ContData_GetContData(kMeasurementMessage), 0);
    bench.Clock().Cancel(backstop);
    EXPECT_EQ(Now(), t0);
    EXPECT_TRUE(log.Contains("CSetupVantorSensor::ContData_GetContData: the port failed"));
    EXPECT_FALSE(CSetupVantorSensor::m_bStop.load());
    qiv_platform::CloseHandle(dead);
}

/// The loop on a thread of its own, the stop from this one; the clock is advanced by the loop's
/// thread alone while it runs.
TEST_F(Frames, AStopFromAnotherThreadEndsTheLoopAndNoFrameReadIsLost) {
    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent sensor" : "streaming sensor");
        sensor.SetFrames({F(1), F(-2, 2, 0x41), F(3, 3)}, true);
        auto knobs = sensor.GetKnobs();
        knobs.silent = silent;
        sensor.SetKnobs(knobs);
        host.measurements.clear();
        const std::uint64_t started = Now();
        ASSERT_EQ(setup->ContData_StartData(), 1);
        std::uint64_t returnedUs = 0;
        std::thread loop([&] {
            EXPECT_EQ(setup->ContData_GetContData(kMeasurementMessage), 1);
            returnedUs = bench.Clock().NowUs();
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (host.measurements.size() < (silent ? 0u : 30u) && std::chrono::steady_clock::now() < deadline)
            host.window.PumpWait(5);
        if (silent) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        CSetupVantorSensor::ContData_StopContData();
        loop.join();
        host.Pump();
        EXPECT_FALSE(CSetupVantorSensor::m_bStop.load());
        // Every frame the sensor had finished by the time the loop returned was posted, in order.
        std::size_t finished = 0;
        for (const auto& f : sensor.SentFrames())
            if (f.startUs >= started && f.endUs <= returnedUs) ++finished;
        ASSERT_EQ(host.measurements.size(), finished);
        if (!silent) {
            EXPECT_GE(finished, 30u);
        }
        const Posted cycle[] = {{0, 1}, {0x00410001, -2}, {2, 3}};
        for (std::size_t i = 0; i < host.measurements.size(); ++i) ASSERT_EQ(host.measurements[i], cycle[i % 3]) << i;
        knobs.silent = false;
        sensor.SetKnobs(knobs);
        ASSERT_EQ(setup->ContData_StopData(), 1);
        sensor.ClearRecord();
    }
}

}  // namespace
