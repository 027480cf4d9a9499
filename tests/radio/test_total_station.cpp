// The total-station radio on a controller port: register writes for channel and frequency group in
// exact lines and waits, the restart whose answer does not matter, the register read and each way an
// exchange fails, also against a radio that answers late and in pieces.
#include <string>
#include <vector>

#include "RadioFixture.h"
#include "periphery/radio/SetupTotalStationSS.h"
#include "sim/TotalStationRadio.h"

using namespace radiotest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Runs the setup class against a simulated radio on a controller port and judges a run by the
// bytes received, the waits taken, the warnings and the messages. SetTotalStationSS writes the
// channel register, then the group register, then the restart; a refused or silent write ends it
// before the next command goes out. The radio and the recorders live as long as the test, so loops
// over cases clear what the previous pass left behind.
class TotalStation : public RadioFixture {
protected:
    sim::TotalStationRadio& radio = DirectRadio<sim::TotalStationRadio>(Options());
    // Static because it runs while the member radio is being initialised, before the test object
    // is complete.
    static sim::TotalStationRadio::Options Options() {
        sim::TotalStationRadio::Options o;
        o.config = At(115200);
        return o;
    }
    // Passes no port handle, so the object has to open the controller port itself.
    CSetupTotalStationSS Make(std::uint8_t channel) {
        return CSetupTotalStationSS(eLanguageVesk, Master(), channel, INVALID_HANDLE_VALUE, status.Handle());
    }
};

TEST_F(TotalStation, ChannelAndGroupInExactLinesAndWaits) {
    struct Case {
        std::uint8_t channel;
        const char* channelHex;
        const char* groupHex;
    };
    // Channels up to 10 belong to group 0; above that the group is the channel less 10, so 11
    // gives 1, 15 gives 5 and 20 gives 10, written 0A.
    for (const Case& c : {Case{15, "0F", "05"}, Case{4, "04", "00"}, Case{20, "14", "0A"}, Case{10, "0A", "00"},
                          Case{11, "0B", "01"}, Case{0, "00", "00"}}) {
        radio.ClearRecord();
        dialogs.Clear();
        sleeps.Clear();
        ASSERT_EQ(Make(c.channel).SetTotalStationSS(), 1) << int(c.channel);
        EXPECT_EQ(radio.ReceivedText(),
                  std::string("@REG02:") + c.channelHex + "H\r\n@REG06:" + c.groupHex + "H\r\n@RST\r\n");
        EXPECT_EQ(radio.Channel(), c.channel);
        EXPECT_EQ(CSetupTotalStationSS::FrequencyGroup(c.channel), radio.Group());
        // 400 ms before each command and 400 ms before each read.
        EXPECT_EQ(sleeps.Ms(), std::vector<std::uint32_t>(6, 400));
        EXPECT_THAT(Messages(), ElementsAre("Message: Radio Setup Successfully!"));
        EXPECT_THAT(Warnings(), IsEmpty());
    }
    // Holds the last pass only, as ClearRecord ran at its start.
    const auto log = radio.CommandLog();
    ASSERT_EQ(log.size(), 3u);
    // The read wait of the first command and the send wait of the second lie between them: 400 +
    // 400 ms.
    EXPECT_GE(log[1].atUs - log[0].atUs, 800000u);
}

TEST_F(TotalStation, ARestartWithoutAcknowledgementStillSucceeds) {
    // An answer without a line end gets the same warning as silence.
    for (const char* reply : {"", "P3"}) {
        radio.SetResetReply(reply);
        dialogs.Clear();
        EXPECT_EQ(Make(7).SetTotalStationSS(), 1) << reply;
        EXPECT_THAT(Warnings(), ElementsAre(19635)) << reply;
        EXPECT_THAT(Messages(), ElementsAre("Message: Radio Setup Successfully!")) << reply;
    }
}

TEST_F(TotalStation, ReadsTheChannelFromTheRegister) {
    struct Case {
        const char* reply;  // null: the radio's own
        int result;
        int channel;
        std::vector<int> warnings;
    };
    radio.SetRegisters(17, 7);
    // Blanks and lower-case digits are accepted, and 1234H keeps its low byte, 0x34. An answer
    // without a number gives 19602, silence 19635.
    for (const Case& c : {Case{nullptr, 1, 17, {}}, Case{"0FH\r\n", 1, 15, {}}, Case{"  0aH\r\n", 1, 10, {}},
                          Case{"1234H\r\n", 1, 0x34, {}}, Case{"H\r\n", 0, -1, {19602}}, Case{"P0\r\n", 0, -1, {19602}},
                          Case{"", 0, -1, {19635}}}) {
        radio.ClearRules();
        dialogs.Clear();
        // Without a rule the radio answers from its registers, which hold channel 17.
        if (c.reply) {
            sim::ReplyRule rule;
            rule.pattern = "@REG02";
            rule.reply = c.reply;
            radio.AddRule(rule);
        }
        CSetupTotalStationSS ts = Make(0);
        ASSERT_EQ(ts.Connect(), 1);
        // A marker value: a failed read must leave the caller's variable as it was.
        std::uint8_t channel = 0xEE;
        EXPECT_EQ(ts.GetChannel(channel), c.result) << (c.reply ? c.reply : "own");
        EXPECT_EQ(int(channel), c.channel < 0 ? 0xEE : c.channel) << (c.reply ? c.reply : "own");
        EXPECT_EQ(Warnings(), c.warnings) << (c.reply ? c.reply : "own");
    }
}

TEST_F(TotalStation, AFailedWriteStopsTheJob) {
    struct Case {
        const char* name;
        const char* pattern;
        const char* reply;
        int warning;
        std::string received;
    };
    for (const Case& c : {Case{"channel refused", "@REG02:", "P1\r\n", 19602, "@REG02:07H\r\n"},
                          Case{"channel silent", "@REG02:", "", 19635, "@REG02:07H\r\n"},
                          Case{"group refused", "@REG06:", "ERR\r\n", 19602, "@REG02:07H\r\n@REG06:00H\r\n"}}) {
        radio.ClearRules();
        radio.ClearRecord();
        dialogs.Clear();
        sim::ReplyRule rule;
        // The pattern stops before the value, so it has to match as a prefix.
        rule.match = sim::ReplyMatch::Prefix;
        rule.pattern = c.pattern;
        rule.reply = c.reply;
        radio.AddRule(rule);
        EXPECT_EQ(Make(7).SetTotalStationSS(), 0) << c.name;
        EXPECT_THAT(Warnings(), ElementsAre(c.warning)) << c.name;
        EXPECT_EQ(radio.ReceivedText(), c.received) << c.name;
        EXPECT_THAT(Messages(), IsEmpty()) << c.name;
    }
}

TEST_F(TotalStation, ALateRadioInPiecesAndOneASecondLate) {
    radio.SetKnobs(Slow(250));
    EXPECT_EQ(Make(12).SetTotalStationSS(), 1);
    EXPECT_EQ(radio.Channel(), 12);
    EXPECT_THAT(Warnings(), IsEmpty());
    dialogs.Clear();
    // A radio this late counts as silent, and the failed job must still close the port it opened.
    radio.SetKnobs(Slow(1000));
    EXPECT_EQ(Make(13).SetTotalStationSS(), 0);
    EXPECT_THAT(Warnings(), ElementsAre(19635));
    EXPECT_TRUE(PortClosed());
}

TEST_F(TotalStation, AHostPortIsAdoptedAndCopiesOwnNone) {
    CCommonFunc* opener = CreateCommonFunc(eLanguageVesk, nullptr);
    HANDLE host = Open(*opener);
    {
        CSetupTotalStationSS ts(eLanguageVesk, Master(), 3, host, nullptr);
        CSetupTotalStationSS copy(ts);
        EXPECT_EQ(copy.GetPortHandle(), host) << "the host's port may be shared: nobody closes it";
        ASSERT_EQ(ts.SetTotalStationSS(), 1);
    }
    // Both objects are destroyed by now, and neither closed the port they were handed.
    EXPECT_FALSE(PortClosed());
    opener->ClosePort(host);
    delete opener;
    CSetupTotalStationSS own = Make(3);
    ASSERT_EQ(own.Connect(), 1);
    CSetupTotalStationSS copy(own);
    // The copy of an object that opened its own port gets no handle, so the port has one owner and
    // is not closed twice.
    EXPECT_EQ(copy.GetPortHandle(), INVALID_HANDLE_VALUE);
}

}  // namespace
