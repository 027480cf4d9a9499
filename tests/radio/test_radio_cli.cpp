// The radio jobs of the command-line host on the simulated bench, in both receiver languages: what
// each prints (status texts, values, the success box and warnings), its errors, and its exit status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Registry.h"
#include "tests/cli/CliRunner.h"

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Every chain sets up the Bluetooth keys of the platform registry: kept in memory here.
class InMemoryRegistry : public ::testing::Environment {
public:
    void SetUp() override { qiv_platform::Registry::Instance().Reset(); }
};
// GoogleTest takes ownership of the environment. The constant is there so that registration
// happens during static initialisation, before the run starts and calls SetUp.
const auto* const kRegistry = ::testing::AddGlobalTestEnvironment(new InMemoryRegistry);

struct JobCase {
    // The lambda at the end of the suite makes this the tail of the test's name, so it must be
    // unique and hold just letters, digits and underscores.
    const char* name;
    std::vector<std::string> words;  // after --simulate
    std::string out;
    std::string err;
};

class RadioJob : public ::testing::TestWithParam<JobCase> {};

// Both streams are compared whole, so an extra line, or one that moves to the other stream, fails
// the case.
TEST_P(RadioJob, PrintsWhatHappened) {
    const JobCase& c = GetParam();
    std::vector<std::string> words = {"--simulate"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    CliResult r = RunCli(words);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
}

// The status texts of a satel job that goes through a receiver. With --direct there is no chain,
// and the middle line stands alone.
const std::string kChain = "Opening Daisy Chain\nSending Radio Command\nClosing Daisy Chain\n";
// Boxes come out on the error stream as caption and text, so err is not empty after a success; the
// exit status tells the two outcomes apart.
const std::string kSuccess = "Message: Radio Setup Successfully!\n";

// A line is the index, the code and the frequency in MHz, which falls by 0.025 per channel:
// channel 3 is 469.775 - 0.075 = 469.700.
std::string FourChannels() { return "0=0 - 469.77500\n1=1 - 469.75000\n2=2 - 469.72500\n3=3 - 469.70000\n"; }

// The chained rpc jobs print no closing text, and the spread and total-station jobs print none of
// the three, so their output is not built on kChain. In RpcParamsNovatel the steps run in the
// order of the words: 17 is 0x11 in decimal, so the first --get reads back the 13 just set. Port
// names follow the language: letters for vesk, which is the default, and names such as COM3 for
// novatel.
INSTANTIATE_TEST_SUITE_P(
    Jobs, RadioJob,
    ::testing::Values(
        JobCase{"SatelSetVesk",
                {"satel", "set", "--channel", "5", "--fcs", "on", "--slave", "b", "--rate", "9600"},
                kChain,
                kSuccess},
        JobCase{"SatelSetNovatel",
                {"--language", "novatel", "satel", "set", "--frequency", "455.125", "--fcs", "off", "--slave", "AUX",
                 "--rate", "19200"},
                kChain,
                kSuccess},
        JobCase{"SatelSetDirect",
                {"satel", "set", "--channel", "15", "--fcs", "off", "--direct"},
                "Sending Radio Command\n",
                kSuccess},
        JobCase{"RpcSetVesk",
                {"rpc", "set", "--channel", "12", "--sensitivity", "2", "--slave", "d", "--rate", "19200"},
                "Opening Daisy Chain\nSending Radio Command\n",
                kSuccess},
        JobCase{"RpcSetDirectNovatel",
                {"--language", "novatel", "rpc", "set", "--channel", "0", "--sensitivity", "0", "--direct"},
                "Sending Radio Command\n",
                kSuccess},
        JobCase{"RpcParamsNovatel",
                {"--language", "novatel", "rpc", "params", "--set", "0x11", "13", "--get", "17", "--get", "0x12",
                 "--store", "--slave", "COM3", "--rate", "19200"},
                "Opening Daisy Chain\nSending Radio Command\nset 0x11 13: 13\nget 0x11: 13\nget 0x12: 10\nstored\n",
                ""},
        JobCase{"SpreadVesk",
                {"spread", "--set", "ATS104=", "42", "--get", "ATS104?", "--get", "ATS103?", "--info", "--slave", "b",
                 "--rate", "38400"},
                "ATS104= 42: ok\nATS104?: 42\nATS103?: 1\ninfo: SS24 INTERNAL SPREAD SPECTRUM MODEM V2.10\n"
                "back in operation mode\n",
                ""},
        JobCase{"TotalStationSet", {"total-station", "--channel", "20"}, "", kSuccess},
        JobCase{"TotalStationGet", {"--language", "novatel", "total-station", "--get"}, "channel 0\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused value does not stop the job: the read after it still runs and gives 7, not -5, and the
// modem goes back to operation mode. The failure shows in the exit status and in the last line of
// err.
TEST(RadioJobs, SpreadFailsWhenAnExchangeFails) {
    CliResult r = RunCli(
        {"--simulate", "spread", "--set", "ATS104=", "-5", "--get", "ATS104?", "--slave", "b", "--rate", "38400"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "ATS104= -5: failed\nATS104?: 7\nback in operation mode\n");
    EXPECT_EQ(r.err,
              "Warning: Negative acknowlegment. Argument is not correct.\n"
              "periphery: spread: not every exchange succeeded (see the warnings above)\n");
}

TEST(RadioJobs, ChannelListsAndTheTable) {
    for (const char* language : {"vesk", "novatel"}) {
        CliResult r = RunCli({"--simulate", "--language", language, "satel", "channels", "--slave",
                              std::string(language) == "vesk" ? "d" : "COM3", "--rate", "9600"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.out, StartsWith(kChain + FourChannels()));
        // The leading line end ties the match to the start of a line.
        EXPECT_THAT(r.out, HasSubstr("\n15=15 - 469.40000\n"));
    }
    // With --vt3 no receiver port is named and no chain is opened, yet the list starts with the
    // same channels.
    CliResult vt3 = RunCli({"--simulate", "satel", "channels", "--vt3"});
    ASSERT_EQ(vt3.status, 0) << vt3.err;
    EXPECT_THAT(vt3.out, StartsWith("Sending Radio Command\n" + FourChannels()));
    // The table needs no --simulate and prints no status text. Its codes are hex digits, 10=A and
    // 15=F, where the list read from the radio has 15=15.
    CliResult table = RunCli({"satel", "table"});
    ASSERT_EQ(table.status, 0);
    EXPECT_THAT(table.out, StartsWith("0=0 - 469.77500\n1=1 - 469.75000\n"));
    EXPECT_THAT(table.out, HasSubstr("\n10=A - 469.52500\n"));
    EXPECT_THAT(table.out, HasSubstr("\n15=F - 469.40000\n"));
}

// 480 is a well-formed number, so the command line lets it through and the refusal comes from the
// radio. The full kChain shows that the chain is closed after a refusal too.
TEST(RadioJobs, ARadioThatRefusesEndsWithItsWarning) {
    CliResult r =
        RunCli({"--simulate", "satel", "set", "--frequency", "480", "--fcs", "off", "--slave", "b", "--rate", "9600"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kChain);
    EXPECT_THAT(r.err, HasSubstr("Warning: Illegal frequency value\n"));
    EXPECT_THAT(r.err, HasSubstr("periphery: satel: the radio was not set"));
}

struct ErrorCase {
    const char* name;
    std::vector<std::string> words;
    // A part of the error text, looked for anywhere in err.
    const char* message;
};

class RadioJobErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(RadioJobErrors, FailWithAReason) {
    std::vector<std::string> words = {"--simulate"};
    words.insert(words.end(), GetParam().words.begin(), GetParam().words.end());
    CliResult r = RunCli(words);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr(GetParam().message));
    // Empty output shows that the job was refused before it posted a status text or printed a
    // value.
    EXPECT_EQ(r.out, "");
}

// Where a numeric range is tried, the case lies one past its end: channel 16, sensitivity 4,
// channel 0x100, value 10000, total-station channel 21. The CR inside "ATS1\r01?" would end the
// modem's line halfway. In satel_port_taken the port exists but is occupied on the bench, which
// leaves b and d for a radio under vesk.
INSTANTIATE_TEST_SUITE_P(
    Words, RadioJobErrors,
    ::testing::Values(
        ErrorCase{"satel_what", {"satel"}, "say set, channels or table"},
        ErrorCase{
            "satel_channel", {"satel", "set", "--channel", "16", "--fcs", "on", "--direct"}, "--channel takes 0 to 15"},
        ErrorCase{"satel_both",
                  {"satel", "set", "--channel", "1", "--frequency", "469.5", "--fcs", "on", "--direct"},
                  "give --channel 0..15 or --frequency MHZ"},
        ErrorCase{"satel_frequency",
                  {"satel", "set", "--frequency", "469,5", "--fcs", "on", "--direct"},
                  "--frequency takes MHz as a decimal number"},
        ErrorCase{"satel_fcs", {"satel", "set", "--channel", "1", "--direct"}, "--fcs on|off is needed"},
        ErrorCase{
            "satel_where", {"satel", "set", "--channel", "1", "--fcs", "on"}, "--slave PORT --rate N or --direct"},
        ErrorCase{"satel_vt3_set", {"satel", "set", "--channel", "1", "--fcs", "on", "--vt3"}, "unknown option --vt3"},
        ErrorCase{"satel_other_language",
                  {"satel", "channels", "--slave", "COM2", "--rate", "9600"},
                  "no receiver port 'COM2' (use a, b, c or d)"},
        ErrorCase{"satel_no_rate", {"satel", "channels", "--slave", "b"}, "--slave needs --rate N"},
        ErrorCase{"satel_port_taken",
                  {"satel", "channels", "--slave", "c", "--rate", "9600"},
                  "on the simulated bench receiver port c holds modem-c (free: b, d)"},
        ErrorCase{"rpc_sensitivity",
                  {"rpc", "set", "--channel", "1", "--sensitivity", "4", "--direct"},
                  "--sensitivity takes 0 to 3"},
        ErrorCase{"rpc_channel",
                  {"rpc", "set", "--channel", "0x100", "--sensitivity", "1", "--direct"},
                  "--channel takes a channel number"},
        ErrorCase{"rpc_code",
                  {"rpc", "params", "--get", "0xZZ", "--direct"},
                  "a parameter code is 0-255 or 0x00-0xFF, not '0xZZ'"},
        ErrorCase{"rpc_set_arity", {"rpc", "params", "--direct", "--set", "3"}, "--set needs two values"},
        ErrorCase{"spread_value",
                  {"spread", "--set", "ATS105=", "10000", "--slave", "b", "--rate", "38400"},
                  "a value is -999 to 9999, not '10000'"},
        ErrorCase{"spread_text",
                  {"spread", "--get", "ATS1\r01?", "--slave", "b", "--rate", "38400"},
                  "a command text is printable"},
        ErrorCase{"spread_direct", {"spread", "--get", "ATS101?", "--direct"}, "unknown option --direct"},
        ErrorCase{"total_station_channel", {"total-station", "--channel", "21"}, "--channel takes 0 to 20, not '21'"},
        ErrorCase{"total_station_what", {"total-station"}, "give --channel 0..20 or --get"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RadioJobs, TheDemoTourIncludesTheRadios) {
    CliResult r = RunCli({"demo"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Matching pieces of the output leaves the other steps of the tour free to change.
    EXPECT_THAT(
        r.out, HasSubstr("periphery --simulate --language vesk satel set --channel 5 --fcs on --slave b --rate 9600\n" +
                         kChain));
    EXPECT_THAT(r.out, HasSubstr("periphery --simulate --language novatel satel channels --slave COM3 --rate 9600\n" +
                                 kChain + "0=0 - 469.77500\n1=1 - 469.75000\n"));
    // The second read must give the 32 just written in place of 64, so the write is seen to take
    // effect before the store.
    EXPECT_THAT(r.out, HasSubstr("get 0x10: 64\nset 0x10 32: 32\nget 0x10: 32\nstored\n"));
    EXPECT_THAT(r.out, HasSubstr("ATS101?: 0\nATS101= 1: ok\nATS101?: 1\n"));
}

}  // namespace
