// The host's laser jobs on the simulated bench: what sensor set/stop/stream, transmitter get/offsets
// and laser print in both receiver languages, the calibration file read and written, and the
// command-line and file errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Host.h"
#include "cli/JobTable.h"
#include "cli/Simulation.h"
#include "platform/Registry.h"
#include "sim/Bench.h"
#include "sim/VantorSensor.h"
#include "tests/cli/CliRunner.h"

using ::testing::HasSubstr;

namespace {

// The chains set up the Bluetooth keys of the platform registry: kept in memory here.
class InMemoryRegistry : public ::testing::Environment {
public:
    // The SetUp of a global environment runs once before the first test of a program run, not
    // before each test, so no test here may rely on the registry being emptied just for it.
    void SetUp() override { qiv_platform::Registry::Instance().Reset(); }
};
// Registered while the program's static objects are set up, before main starts the tests. Google
// Test takes ownership of the environment, so nothing here deletes it; the constant only gives the
// call a place at namespace scope.
const auto* const kRegistry = ::testing::AddGlobalTestEnvironment(new InMemoryRegistry);

/// A file of the test's own, removed at the end.
struct TempFile {
    // The process id keeps test programs running side by side apart, and the counter keeps the
    // files of one program apart: process 4711 gets names ending in 4711-0, 4711-1 and so on.
    std::string path = ::testing::TempDir() + "laser-cli-" + std::to_string(::getpid()) + "-" + std::to_string(Next());
    explicit TempFile(const std::string& content = "") {
        // With empty content no file is created and only the name is set aside, which suits a job
        // that writes the file itself. The temporary stream closes at the end of the statement, so
        // the content is on disk before a job reads it; binary mode keeps each \r\n as given.
        if (!content.empty()) std::ofstream(path, std::ios::binary) << content;
    }
    // The result is ignored, since a job may never have created the file. A copy would share the
    // path and remove the file when the first of the two goes, so keep these as plain locals.
    ~TempFile() { std::remove(path.c_str()); }
    // Takes the bytes as they are, line ends included. A file that cannot be opened reads as an
    // empty string, the same as an empty file.
    std::string Read() const {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static int Next() {
        static int n = 0;
        return n++;
    }
};

// One receiver language with a port spelled its way, both passed on as command-line words: "b"
// goes with vesk, "COM3" with novatel. The two must be changed together, as a port name of the
// other language is refused.
struct Chain {
    const char* language;
    const char* port;  // a receiver port the bench's modem does not use
};

class LaserJobs : public ::testing::TestWithParam<Chain> {};

TEST_P(LaserJobs, SensorSetShowsTheStepsTheVersionAndTheCommandErrorFlag) {
    // The file mixes what the reader has to accept: a comment line, a \r\n line end, a blank line,
    // and a text with commas of its own. Only the first two commas separate fields, so the last
    // entry is row 3, column 4, text "T,with,commas".
    TempFile table("# two entries\n1,1,K=1.0021;O=-0.013\r\n\n3,4,T,with,commas\n");
    CliResult r = RunCli({"--simulate", "--language", GetParam().language, "sensor", "set", "--calibration", table.path,
                          "--gain", "5", "--slave", GetParam().port, "--rate", "38400"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole output is compared, so a line added to or moved in the job breaks this test. The
    // 28 steps are the 24 of the sensor's own work and 4 for the chain.
    EXPECT_EQ(r.out,
              "Opening Daisy Chain\n"
              "Sending Sensor Commands\n"
              "Progress: 28 of 28 steps\n"
              "Sensor version: VANTOR SENSOR 2.31\n"
              "Command error: no\n");
    // The library's message goes to the error stream even on success, which keeps the standard
    // output to the job's own lines.
    EXPECT_EQ(r.err, "Message: Sensor Setup Successfully!\n");
}

TEST_P(LaserJobs, SensorStreamPrintsALinePerMeasurementUpToTheCount) {
    CliResult r = RunCli({"--simulate", "--language", GetParam().language, "sensor", "stream", "--gain", "5", "--channel",
                          "4", "--count", "4", "--slave", GetParam().port, "--rate", "38400"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The line with status 0x41 is printed and counted like the others: four lines make up --count
    // 4, whatever their status. The angles cover both signs.
    EXPECT_EQ(r.out,
              "Opening Daisy Chain\n"
              "measurement: channel 1, status 0x00, angle 123456\n"
              "measurement: channel 2, status 0x41, angle -3240000\n"
              "measurement: channel 3, status 0x00, angle 3240000\n"
              "measurement: channel 4, status 0x00, angle 1800000\n"
              "Stopped after 4 measurements.\n"
              "Progress: 26 of 26 steps\n"
              "Command error: no\n");
}

TEST_P(LaserJobs, TheLaserPrintsEachMeasurementThroughTheChain) {
    CliResult r = RunCli({"--simulate", "--language", GetParam().language, "laser", "--slave", GetParam().port, "--rate",
                          "9600", "--count", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The laser job prints no progress and no command error line. Each simulated shot adds 1.234 m
    // and one to N, so the second reads 12.468 and 0002.
    EXPECT_EQ(r.out,
              "Opening Daisy Chain\n"
              "Press the Fire Button on the Laser to measure\n"
              "measurement: LRF D=00011.234m N=0001\n"
              "measurement: LRF D=00012.468m N=0002\n"
              "Stopped after 2 measurements.\n");
}

// The language becomes the end of the test name. Google Test accepts only letters, digits and
// underscores there and needs each name once, so a second Chain of the same language would need
// another naming rule.
INSTANTIATE_TEST_SUITE_P(Languages, LaserJobs, ::testing::Values(Chain{"vesk", "b"}, Chain{"novatel", "COM3"}),
                         [](const auto& info) { return std::string(info.param.language); });

TEST(LaserJobsDirect, TheSensorOnTheControllerPortIsSetUpAndStopped) {
    CliResult set = RunCli({"--simulate", "sensor", "set", "--gain", "12", "--direct"});
    ASSERT_EQ(set.status, 0) << set.err;
    // No chain: the bar was sized for one (as at construction) and 24 steps were taken.
    EXPECT_EQ(set.out,
              "Sending Sensor Commands\n"
              "Progress: 24 of 28 steps\n"
              "Sensor version: VANTOR SENSOR 2.31\n"
              "Command error: no\n");
    // The bar again counts 4 steps for a chain that a direct job never opens, so it ends at 4 of
    // 8.
    CliResult stop = RunCli({"--simulate", "sensor", "stop", "--direct"});
    ASSERT_EQ(stop.status, 0) << stop.err;
    EXPECT_EQ(stop.out, "Progress: 4 of 8 steps\nCommand error: no\n");
}

TEST(LaserJobsDirect, TheStreamStopsAtItsSimulatedTime) {
    // No --count is given, so the time limit alone ends this stream. The expected count is 2
    // readings for the pause, 20 for the two seconds and 1 for the last pass: 23.
    CliResult r = RunCli({"--simulate", "sensor", "stream", "--gain", "1", "--channel", "0", "--seconds", "2", "--slave",
                          "d", "--rate", "19200"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Ten readings a second: the ones of the 200 ms start pause and of the two seconds, and the pass
    // that runs to its frame's end.
    EXPECT_THAT(r.out, HasSubstr("Stopped after 23 measurements.\n"));
}

TEST(LaserJobsDirect, TheTransmittersRowOneIsPrintedAndSavedForTheSensor) {
    // Built without content, so there is no file at this path until the job saves one.
    TempFile saved;
    CliResult get = RunCli({"--simulate", "transmitter", "get", "--save", saved.path});
    ASSERT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(get.out,
              "Retrieving Calibration Data\n"
              "Progress: 5 of 5 steps\n"
              "Transmitter version: VANTOR TX 1.4\n"
              "Index: 7\n"
              "Channel 1: K=1.0021;O=-0.013\n"
              "Channel 2: K=0.9987;O=0.004\n"
              "Channel 3: K=1.0110;O=-0.020\n"
              "Channel 4: K=0.9954;O=0.011\n"
              "Command error: no\n"
              "Row 1 saved to " + saved.path + "\n");
    // The header starts with '#', which the calibration reader skips as a comment; without it the
    // saved file could not go straight into sensor set. The columns are the transmitter's channels
    // 1 to 4.
    EXPECT_EQ(saved.Read(),
              "# Vantor calibration: row 1 as the transmitter gave it (index 7)\n"
              "1,1,K=1.0021;O=-0.013\n"
              "1,2,K=0.9987;O=0.004\n"
              "1,3,K=1.0110;O=-0.020\n"
              "1,4,K=0.9954;O=0.011\n");
    // The saved file is a calibration file the sensor job takes.
    CliResult set = RunCli({"--simulate", "sensor", "set", "--calibration", saved.path, "--gain", "5", "--direct"});
    EXPECT_EQ(set.status, 0) << set.err;

    // The word "-5" has to be read as a number, not as an option. The simulated transmitter
    // refuses a positive offset without its sign, so success also shows that 12 went out as "+12".
    CliResult offsets = RunCli({"--simulate", "transmitter", "offsets", "12", "-5"});
    ASSERT_EQ(offsets.status, 0) << offsets.err;
    EXPECT_EQ(offsets.out, "Sending Offset Data\nProgress: 2 of 2 steps\nCommand error: no\nOffsets 12 and -5 sent.\n");
}

TEST(LaserJobsDirect, TheLaserOnTheControllerPortGivesItsLinesAsTheyCame) {
    CliResult r = RunCli({"--simulate", "laser", "--direct", "--count", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    // A count of one is worded "1 measurement", without the plural s.
    EXPECT_EQ(r.out, "Press the Fire Button on the Laser to measure\nmeasurement: LRF D=00011.234m N=0001\nStopped after 1 measurement.\n");
}

TEST(LaserJobsErrors, MalformedCommandLinesAndFilesAreRefusedWithTheReason) {
    // Rows end at 4, so row 5 is refused with the same reason as a line without commas.
    TempFile badRow("5,1,x\n");
    TempFile noComma("1;1;x\n");
    TempFile twice("1,1,a\n1,1,b\n");
    TempFile control("2,2,a\tb\n");
    // 100 characters is one more than fits: an entry's text has 100 bytes, and the last is needed
    // for the closing NUL.
    TempFile tooLong("1,1," + std::string(100, 'x') + "\n");
    struct Case {
        std::vector<std::string> words;
        const char* reason;
    };
    // Some values sit just past their limit: gain 256 after 255, and 2147483648, one more than a
    // 32-bit signed integer holds. The TempFile objects above must live until the loop is done,
    // because the cases hold only their paths.
    const Case cases[] = {
        {{"sensor"}, "sensor: takes set, stop or stream"},
        {{"sensor", "set", "--gain", "5"}, "sensor set: takes --slave PORT --rate N or --direct"},
        {{"sensor", "set", "--gain", "5", "--slave", "e", "--rate", "9600"}, "no receiver port 'e' (use a, b, c or d)"},
        {{"sensor", "set", "--gain", "5", "--slave", "b"}, "--slave needs --rate N"},
        {{"sensor", "set", "--gain", "5", "--slave", "b", "--rate", "9600", "--direct"}, "exclude each other"},
        {{"sensor", "set", "--gain", "256", "--direct"}, "--gain takes the sensor's gain, 0 to 255"},
        {{"sensor", "stream", "--gain", "1", "--channel", "5", "--slave", "b", "--rate", "9600"}, "--channel takes 0 to 3"},
        {{"sensor", "stream", "--gain", "1", "--channel", "1", "--direct"}, "sensor stream: takes --slave PORT --rate N"},
        {{"sensor", "stream", "--gain", "1", "--channel", "1", "--count", "0", "--slave", "b", "--rate", "9600"},
         "--count takes a number of measurements"},
        {{"sensor", "set", "--channel", "1", "--gain", "1", "--direct"}, "--channel, --count and --seconds go with stream"},
        {{"sensor", "set", "--gain", "1", "--calibration", badRow.path, "--direct"}, "line 1: takes ROW,COLUMN,TEXT"},
        {{"sensor", "set", "--gain", "1", "--calibration", noComma.path, "--direct"}, "line 1: takes ROW,COLUMN,TEXT"},
        {{"sensor", "set", "--gain", "1", "--calibration", twice.path, "--direct"}, "line 2: entry 1,1 is listed twice"},
        {{"sensor", "set", "--gain", "1", "--calibration", control.path, "--direct"}, "printable ASCII only"},
        {{"sensor", "set", "--gain", "1", "--calibration", tooLong.path, "--direct"}, "longer than 99 characters"},
        {{"sensor", "set", "--gain", "1", "--calibration", "/nonexistent/x.cal", "--direct"},
         "cannot read the calibration file"},
        {{"sensor", "set", "--gain", "1", "--slave", "c", "--rate", "38400"},
         "the bench has something else on receiver port c"},
        {{"transmitter"}, "transmitter: takes get [--save FILE] or offsets A B"},
        {{"transmitter", "offsets", "1"}, "offsets takes two whole numbers A B"},
        {{"transmitter", "offsets", "1", "x"}, "offsets takes two whole numbers A B"},
        {{"transmitter", "offsets", "1", "2147483648"}, "offsets takes two whole numbers A B"},
        {{"laser", "--slave", "COM9", "--rate", "9600"}, "no receiver port 'COM9'"},
        {{"laser", "--direct", "--seconds", "x"}, "--seconds takes a number of seconds"},
    };
    for (const Case& c : cases) {
        // The switch is added here, so the cases list only the words under test and none of them
        // can reach a real port.
        std::vector<std::string> words{"--simulate"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        CliResult r = RunCli(words);
        // The checks do not end the loop, so one run shows all the failing cases, and the reason
        // tells which case it was. The reason is matched as part of the error text, not as the
        // whole of it.
        EXPECT_EQ(r.status, 1) << c.reason;
        EXPECT_THAT(r.err, HasSubstr(c.reason));
    }
}

TEST(LaserJobsBench, ARefusedCommandShowsAsTheCommandErrorFlagWithTheLibrarysReason) {
    // The bench outlives the job, as in the demo, so its sensor can be set to refuse the gain first.
    periphery_cli::GlobalOptions options;
    options.simulate = true;
    periphery_cli::Simulation bench(eLanguageVesk, options.com, options.line);
    sim::VantorSensorOptions o;
    o.name = "vantor-sensor-b";
    // Must equal the --rate given to the job below, or the sensor and the receiver port would not
    // understand each other.
    o.config.baudRate = 38400;
    auto& sensor = bench.Bench().AddDevice<sim::VantorSensor>(o);
    // Read, change and write back, so the other knobs keep their values. "z" is the first field of
    // the gain command "z,5,", and only that command is refused.
    auto knobs = sensor.GetKnobs();
    knobs.refuse = "z";
    sensor.SetKnobs(knobs);
    // The cable has to end at the port that the job names with --slave.
    bench.Bench().ConnectPeers(bench.Receiver().Port("b"), sensor.Port());
    std::ostringstream out, err;
    int status;
    {
        // The host lives in its own block, so it is gone before the results are checked, while the
        // bench, the sensor and both streams it uses are still there.
        periphery_cli::Host host(options, out, err, false);
        host.UseSimulation(&bench);
        status = periphery_cli::RunJob("sensor", host, {"set", "--gain", "5", "--slave", "b", "--rate", "38400"});
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out.str(),
              "Opening Daisy Chain\n"
              "Sending Sensor Commands\n"
              "Progress: 25 of 28 steps\n"  // the steps up to the refused gain
              "Sensor version: VANTOR SENSOR 2.31\n"
              "Command error: yes\n");
    EXPECT_THAT(err.str(), HasSubstr("periphery: sensor set: the sensor was not set up: "
                                     "CSetupVantorSensor::SetSensor: VantorGain failed\n"));
    // The refused gain went once; the data was not started.
    EXPECT_EQ(sensor.Commands().back(), "z,5,");
    EXPECT_FALSE(sensor.Streaming());
}

TEST(LaserJobsHelp, TheSensorsHelpGivesTheCalibrationFileFormat) {
    CliResult help = RunCli({"sensor", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, HasSubstr("ROW,COLUMN,TEXT"));
}

}  // namespace
