// The RPC radio: checksums and sensitivity codes, the whole job in exact frames and waits, the
// command-mode probe, each status the radio can give, the host dialog's single steps (frames that
// hold CR or LF, zeros, stale replies), the logs and traces of frames with zeros, and both daisy
// paths, also against a radio that answers late and in pieces.
#include <string>
#include <vector>

#include "RadioFixture.h"
#include "periphery/radio/SetupRPC.h"
#include "sim/RpcRadio.h"

using namespace radiotest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Drives CSetupRPC against a simulated radio, checking the bytes sent, the waits, the warnings and
// the log. SetRPCCode runs the whole job, with 0 for a radio on the controller's port and 1 for
// one behind a receiver. The step tests instead call PrepareModemConnection, then SetCommandMode,
// then parameter reads and writes, Programming and CloseDaisy, an order the link needs. RpcDirect,
// RpcChain and RpcChainFailures differ in how radio and receiver are wired, and share the
// recorders used for the checks.
sim::RpcRadio::Options Radio(std::uint32_t rate) {
    sim::RpcRadio::Options o;
    o.config = At(rate);
    return o;
}

/// The frames of the whole job for a channel and a sensitivity code, as the radio logs them.
std::vector<std::string> JobFrames(const std::string& channel, const std::string& sensitivity) {
    // In order: probe, channel, sensitivity, store, return to data mode. The +++ escape is not a
    // frame and so does not appear among the commands.
    return {"01 04 FB", channel, sensitivity, "01 1E E1", "01 1D 00 E2"};
}

TEST(RpcCodes, ChecksumsAndSensitivity) {
    EXPECT_EQ(CSetupRPC::CalcCheckSum(0x04), 0xFB);
    EXPECT_EQ(CSetupRPC::CalcCheckSum(0x1E), 0xE1);
    // The argument is the sum of code and value: 0x03 + 0x05 = 0x08, whose complement is 0xF7.
    EXPECT_EQ(CSetupRPC::CalcCheckSum(0x03 + 0x05), 0xF7);
    // A sum of 0xFF gives a checksum of zero, so a valid frame can end in a zero byte.
    EXPECT_EQ(CSetupRPC::CalcCheckSum(0xFF), 0x00);
    // Indexes 0 to 2 map to the codes in reverse order; anything outside them, negative included,
    // becomes 3.
    const std::pair<int, int> sensitivity[] = {{0, 2}, {1, 1}, {2, 0}, {3, 3}, {5, 3}, {-1, 3}};
    for (auto [index, code] : sensitivity) EXPECT_EQ(CSetupRPC::ConvSensitivity(index), code) << index;
}

// ---- on the controller's port -------------------------------------------------------------------

class RpcDirect : public RadioFixture {
protected:
    sim::RpcRadio& radio = DirectRadio<sim::RpcRadio>(Radio(115200));
    std::unique_ptr<CSetupRPC> Setup(int channel, int sensitivity) {
        // The slave rate of 9600 differs from the radio's 115200 on purpose of the direct path:
        // the job has to work from the master line alone.
        return std::make_unique<CSetupRPC>(eLanguageVesk, Master(), channel, sensitivity, Slave(qiv_df::PortC, 9600),
                                           INVALID_HANDLE_VALUE, status.Handle());
    }
    /// The frames the radio took after the escape.
    std::vector<std::string> Frames() { return radio.Commands(); }
};

TEST_F(RpcDirect, TheWholeJobInExactFramesAndWaits) {
    ASSERT_EQ(Setup(5, 1)->SetRPCCode(0), 1);
    bench.Advance(10000);  // the radio judges a frame once the line is quiet
    // Channel 5 gives 0x03 + 0x05 = 0x08 and checksum F7; sensitivity index 1 is code 1, so 0x29 +
    // 0x01 = 0x2A and D5. The length of 21 is needed for the zero in the last frame.
    EXPECT_EQ(radio.ReceivedText(),
              std::string("+++\x01\x04\xFB\x01\x03\x05\xF7\x01\x29\x01\xD5\x01\x1E\xE1\x01\x1D\x00\xE2", 21));
    EXPECT_EQ(Frames(), JobFrames("01 03 05 F7", "01 29 01 D5"));
    EXPECT_EQ(radio.Parameter(0x03), 5);
    // The working value and the stored one are separate in the radio; this one changes through the
    // store frame, so it shows that the store came after the channel.
    EXPECT_EQ(radio.StoredParameter(0x03), 5);
    EXPECT_EQ(radio.Parameter(0x29), 1);
    // The final frame 01 1D 00 E2 takes the radio out of command mode.
    EXPECT_FALSE(radio.InCommandMode());
    // 2 s after the escape, 5 s for the store.
    EXPECT_EQ(sleeps.Ms(), (std::vector<std::uint32_t>{2000, 5000}));
    EXPECT_THAT(StatusTexts(), ElementsAre("Sending Radio Command"));
    EXPECT_THAT(Messages(), ElementsAre("Message: Radio Setup Successfully!"));
    EXPECT_THAT(Warnings(), IsEmpty());
}

TEST_F(RpcDirect, ChannelZeroGoesOutWithItsZeroAndSensitivityByItsCode) {
    ASSERT_EQ(Setup(0, 0)->SetRPCCode(0), 1);
    bench.Advance(10000);
    // A channel of zero puts a zero byte inside the frame, which must be sent by its length and
    // not as a C string. Index 0 is code 2: 0x29 + 0x02 = 0x2B gives D4.
    EXPECT_EQ(Frames(), JobFrames("01 03 00 FC", "01 29 02 D4"));
    EXPECT_EQ(radio.Parameter(0x03), 0);
    EXPECT_EQ(radio.Parameter(0x29), 2);
}

TEST_F(RpcDirect, AProbeReplyWithAWrongChecksumThreeTimesIsAFailedPort) {
    radio.SetFrameKnobs({.wrongChecksum = true});
    EXPECT_EQ(Setup(5, 1)->SetRPCCode(0), 0);
    EXPECT_THAT(Warnings(), ElementsAre(19606));
    // A try consists of the escape, the 2 s wait and the probe, and all of it is repeated. After
    // the third failure no parameter frame goes out.
    EXPECT_EQ(radio.ReceivedText(), std::string("+++\x01\x04\xFB+++\x01\x04\xFB+++\x01\x04\xFB"));
    EXPECT_EQ(sleeps.Ms(), (std::vector<std::uint32_t>{2000, 2000, 2000}));
    // The right checksum for 04 00 is FB. The log prints the reply by its length, so the zero in
    // the middle does not cut it short.
    EXPECT_EQ(log.Count("CSetupRPC::ToCmdMode: 'chResp = \\x01\\x04\\x00\\xFA' is failed"), 3);
    EXPECT_TRUE(Logged(1, "CSetupRPC::SetRPCCode: ToCmdMode failed"));
    EXPECT_THAT(Messages(), IsEmpty());
}

TEST_F(RpcDirect, TheProbeIsAnsweredOnTheSecondTry) {
    sim::ReplyRule once;
    once.pattern = "01 04 FB";
    once.reply = "";
    // The silent rule applies to one probe; the next is answered by the radio itself.
    once.repeat = 1;
    radio.AddRule(once);
    ASSERT_EQ(Setup(5, 1)->SetRPCCode(0), 1);
    EXPECT_TRUE(Logged(1, "CSetupRPC::ToCmdMode: ReceiveCmd failed"));
    // The failed try costs one more 2 s wait, ahead of the 5 s for the store.
    EXPECT_EQ(sleeps.Ms(), (std::vector<std::uint32_t>{2000, 2000, 5000}));
}

TEST_F(RpcDirect, EachStatusOfTheParameterFramesEndsTheJob) {
    struct Case {
        const char* name;
        int channel;
        sim::RpcRadio::FrameKnobs knobs;
        const char* sensitivityReply;  // a reply to the sensitivity frame, or null
        std::vector<int> warnings;
        std::string lastFrame;
    };
    // Channel 100 is 0x64, and 0x03 + 0x64 = 0x67 gives checksum 98. The reply that refuses the
    // sensitivity has a correct checksum (0x29 + 0x01 gives D5), so it is the 1 in its third byte
    // that ends the job.
    const Case cases[] = {
        {"channel out of range", 100, {}, nullptr, {19602}, "01 03 64 98"},
        {"channel not set", 5, {.channelNotSet = true}, nullptr, {19603}, "01 03 05 F7"},
        {"sensitivity refused", 5, {}, "\x01\x29\x01\xD5", {19626}, "01 29 01 D5"},
    };
    for (const Case& c : cases) {
        // One radio serves all rows, so its rules and recorded frames and the collected warnings
        // are emptied before a row starts.
        radio.ClearRules();
        radio.ClearRecord();
        dialogs.Clear();
        radio.SetFrameKnobs(c.knobs);
        if (c.sensitivityReply) {
            sim::ReplyRule rule;
            // Matching on the prefix makes the rule hold whatever sensitivity code and checksum
            // follow.
            rule.match = sim::ReplyMatch::Prefix;
            rule.pattern = "01 29";
            rule.reply = c.sensitivityReply;
            radio.AddRule(rule);
        }
        EXPECT_EQ(Setup(c.channel, 1)->SetRPCCode(0), 0) << c.name;
        EXPECT_EQ(Warnings(), c.warnings) << c.name;
        // Nothing follows the refused frame: no store, no return to data mode.
        EXPECT_EQ(radio.Commands().back(), c.lastFrame) << c.name;
        EXPECT_TRUE(Logged(1, "CSetupRPC::SetRPCCode: RPCSettings failed")) << c.name;
        EXPECT_THAT(Messages(), IsEmpty()) << c.name;
        // The radio stays in command mode; the next job escapes again.
        radio.SetFrameKnobs({});
    }
}

TEST_F(RpcDirect, AStoreThatIsNeverAnsweredCannotConnect) {
    sim::ReplyRule never;
    never.pattern = "01 1E E1";
    never.reply = "";
    radio.AddRule(never);
    EXPECT_EQ(Setup(5, 1)->SetRPCCode(0), 0);
    EXPECT_THAT(Warnings(), ElementsAre(19624));
    EXPECT_TRUE(Logged(1, "CSetupRPC::OnSetParam 6: ReceiveCmd failed"));
    // The job stops at the unanswered store, so the frame that returns the radio to data mode is
    // not sent.
    EXPECT_EQ(radio.Commands().back(), "01 1E E1");
}

// ---- the host dialog's steps --------------------------------------------------------------------

TEST_F(RpcDirect, ParametersHoldingLineEndsAndZerosAreReadWhole) {
    // The step calls take their own codes and values; the channel and sensitivity given here are
    // never sent.
    auto rpc = Setup(0, 0);
    ASSERT_EQ(rpc->PrepareModemConnection(0), 1);
    ASSERT_TRUE(rpc->SetCommandMode());
    std::uint8_t value = 0;
    // 0x11 holds CR and 0x12 LF: frames 01 11 0D E1 and 01 12 0A E3.
    ASSERT_TRUE(rpc->GetRPCParam(0x11, value));
    // 0x11 + 0x0D = 0x1E gives E1. A reader that stopped at the CR would lose the checksum byte
    // behind it.
    EXPECT_EQ(value, 0x0D);
    ASSERT_TRUE(rpc->GetRPCParam(0x12, value));
    EXPECT_EQ(value, 0x0A);
    // A checksum byte of 0x80 or more (0x40 under code 0x10 gives 0xAF).
    ASSERT_TRUE(rpc->GetRPCParam(0x10, value));
    EXPECT_EQ(value, 0x40);
    // A successful write returns the value from the radio's reply, so 0 means success here; a
    // failed check returns 0xFF.
    EXPECT_EQ(rpc->SetRPCParam(0x10, 0), 0);
    EXPECT_EQ(radio.Parameter(0x10), 0);
    // 0x10 + 0xEF = 0xFF, whose complement is 0: the zero now stands at the end of the frame and
    // must still be sent and read.
    EXPECT_EQ(rpc->SetRPCParam(0x10, 0xEF), 0xEF) << "a frame whose checksum is 0";
    EXPECT_THAT(radio.Commands(),
                ElementsAre("01 04 FB", "01 11 EE", "01 12 ED", "01 10 EF", "01 10 00 EF", "01 10 EF 00"));
    ASSERT_TRUE(rpc->Programming());
    EXPECT_EQ(radio.Stores(), 1);
    // CloseDaisy also ends a session that opened no chain.
    rpc->CloseDaisy();
    // One wait for the escape and one for the store; parameter reads and writes add none.
    EXPECT_EQ(sleeps.Ms(), (std::vector<std::uint32_t>{2000, 5000}));
}

TEST_F(RpcDirect, AReplyToTheStoreIsNotTheNextParametersValue) {
    auto rpc = Setup(0, 0);
    ASSERT_EQ(rpc->PrepareModemConnection(0), 1);
    ASSERT_TRUE(rpc->SetCommandMode());
    ASSERT_TRUE(rpc->Programming());  // the radio answers the store within the 5 s; nobody reads it
    std::uint8_t value = 0;
    // The unread answer to the store has to be dropped before this frame goes out, or it would be
    // taken for the reply to 0x10.
    ASSERT_TRUE(rpc->GetRPCParam(0x10, value));
    EXPECT_EQ(value, 0x40);
}

TEST_F(RpcDirect, ParameterFailuresLeaveTheValueAndSayWhy) {
    struct Case {
        const char* name;
        std::string reply;  // to the read frame of code 0x10
        int warning;
        const char* line;
    };
    // Five zeros would fail the checksum as well, since a sum of 0 calls for FF; warning 19629
    // shows that emptiness is tested first. In the last row 0x10 + 0x40 = 0x50 calls for AF and
    // the reply carries AE.
    const Case cases[] = {
        {"silent", "", 19624, "CSetupRPC::GetRPCParam: ReceiveCmd failed"},
        {"zeros", std::string(5, '\0'), 19629, "CSetupRPC::GetRPCParam: received string is empty"},
        {"checksum", "\x01\x10\x40\xAE", 19630, "CSetupRPC::GetRPCParam: CHECK_SUM is failed"},
    };
    auto rpc = Setup(0, 0);
    ASSERT_EQ(rpc->PrepareModemConnection(0), 1);
    ASSERT_TRUE(rpc->SetCommandMode());
    for (const Case& c : cases) {
        radio.ClearRules();
        dialogs.Clear();
        sim::ReplyRule rule;
        rule.pattern = "01 10 EF";
        rule.reply = c.reply;
        radio.AddRule(rule);
        // A value found in none of the replies, so any write to the output on failure would show.
        std::uint8_t value = 0x77;
        EXPECT_FALSE(rpc->GetRPCParam(0x10, value)) << c.name;
        EXPECT_EQ(value, 0x77) << c.name;
        EXPECT_THAT(Warnings(), ElementsAre(c.warning)) << c.name;
        EXPECT_TRUE(Logged(1, c.line)) << c.name;
    }
    radio.ClearRules();
    dialogs.Clear();
    sim::ReplyRule bad;
    bad.pattern = "01 10 05 EA";
    // 0x10 + 0x05 = 0x15 calls for EA; EB is one too high.
    bad.reply = "\x01\x10\x05\xEB";
    radio.AddRule(bad);
    EXPECT_EQ(rpc->SetRPCParam(0x10, 5), 0xFF);
    EXPECT_THAT(Warnings(), ElementsAre(19630));
    EXPECT_TRUE(Logged(1, "CRPCModemsDlg::SetRPCParam: CHECK_SUM is failed"));
}

TEST_F(RpcDirect, FramesWithZerosAreLoggedAndTracedAsTheirCountedBytes) {
    // Both switches are set before the link is prepared, so that the logged and the traced form of
    // the same frame can be compared.
    qiv_settings::SetDebugComms(true);
    qiv_settings::SetTraceBytes(true);
    auto rpc = Setup(0, 0);
    ASSERT_EQ(rpc->PrepareModemConnection(0), 1);
    ASSERT_TRUE(rpc->SetCommandMode());
    EXPECT_EQ(rpc->SetRPCParam(0x10, 0), 0);
    // The doubled backslashes match the printed escapes in the log, not raw bytes. Text cut at the
    // zero would end after \x10 and lose the checksum.
    EXPECT_TRUE(log.Contains("send: \\x01\\x10\\x00\\xEF"));
    EXPECT_TRUE(log.Contains("SNDMDM:\\x01\\x10\\x00\\xEF"));
    EXPECT_TRUE(log.Contains("recv: \\x01\\x10\\x00\\xEF"));
}

TEST_F(RpcDirect, TheEscapeSequenceIsTwoEscapesTwoSecondsApart) {
    auto rpc = Setup(0, 0);
    ASSERT_EQ(rpc->PrepareModemConnection(0), 1);
    ASSERT_TRUE(rpc->SendEscapeSequence());
    // Two escapes and no probe, unlike SetCommandMode.
    EXPECT_EQ(radio.ReceivedText(), "++++++");
    EXPECT_EQ(sleeps.Ms(), (std::vector<std::uint32_t>{2000, 2000}));
    const auto bytes = radio.ReceivedBytes();
    ASSERT_EQ(bytes.size(), 6u);
    // Byte 3 is the first plus of the second escape; times are in microseconds.
    EXPECT_GE(bytes[3].atUs - bytes[0].atUs, 2000000u);
}

TEST_F(RpcDirect, CopiesHaveTheirOwnLinkAndNoPort) {
    auto original = Setup(9, 2);
    ASSERT_EQ(original->PrepareModemConnection(0), 1);
    // The copy is made while the original holds an open port, the case in which a shared handle
    // would be closed under one of them.
    CSetupRPC copy(*original);
    EXPECT_EQ(copy.GetPortHandle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(copy.GetChannel(), 9);
    // The channel is carried over but the sensitivity is not: 2 in the original reads 0 in the
    // copy.
    EXPECT_EQ(copy.GetSensitivity(), 0);
    original.reset();
    EXPECT_TRUE(PortClosed());
    // With the original destroyed and its port closed, the copy must open a link of its own to
    // finish the job.
    ASSERT_EQ(copy.SetRPCCode(0), 1);
    EXPECT_EQ(radio.Parameter(0x03), 9);
}

// ---- through the daisy chain --------------------------------------------------------------------

struct ChainCase {
    // Decides the receiver simulated, the port names and codes, and the chain's escape.
    EReceiverLanguage language;
    // How late the radio's replies come, in milliseconds; values up to 5 leave the radio's own
    // timing alone.
    std::uint32_t delayMs;
};

class RpcChain : public RadioFixture, public ::testing::WithParamInterface<ChainCase> {
protected:
    // Members are initialized in the order declared, and this order matters: the language selects
    // the receiver, and the receiver must exist before the radio is cabled to one of its ports.
    EReceiverLanguage lang = GetParam().language;
    sim::Receiver& receiver = UseReceiver(lang);
    sim::RpcRadio& radio = CableRadio<sim::RpcRadio>(RadioPort(lang), Radio(19200));
    RpcChain() {
        if (GetParam().delayMs > 5) radio.SetKnobs(Slow(GetParam().delayMs));
    }
    std::unique_ptr<CSetupRPC> Setup(int channel) {
        // The slave rate has to equal the 19200 the radio was built with.
        return std::make_unique<CSetupRPC>(lang, Master(), channel, 3, Slave(RadioPortCode(lang), 19200),
                                           INVALID_HANDLE_VALUE, status.Handle());
    }
};

TEST_P(RpcChain, TheWholeJobThroughTheChain) {
    auto rpc = Setup(12);
    ASSERT_EQ(rpc->SetRPCCode(1), 1);
    EXPECT_EQ(rpc->GetSlavePortName().GetString(), std::string(RadioPort(lang)));
    // Channel 12 is 0x0C: 0x03 + 0x0C = 0x0F gives F0. The frames are the same as on the
    // controller's port, with the chain's escape behind them.
    EXPECT_EQ(UpToEscape(radio.ReceivedText(), lang),
              std::string("+++\x01\x04\xFB\x01\x03\x0C\xF0\x01\x29\x03\xD3\x01\x1E\xE1\x01\x1D\x00\xE2", 21) +
                  ChainEscape(lang));
    EXPECT_EQ(radio.Parameter(0x03), 12);
    EXPECT_EQ(radio.StoredParameter(0x29), 3);
    EXPECT_FALSE(rpc->GetDaisyMode()->IsDaisyChainOpen());
    // A run is looked for instead of the full list, which leaves room for waits made while the
    // chain opens and closes.
    EXPECT_TRUE(ContainsRun(sleeps.Ms(), {2000, 5000}));
    EXPECT_THAT(StatusTexts(), ElementsAre("Opening Daisy Chain", "Sending Radio Command"));
    EXPECT_THAT(Messages(), ElementsAre("Message: Radio Setup Successfully!"));
}

/// The setup's command object made reachable.
struct RpcProbe : CSetupRPC {
    using CSetupDevice::GetCommonFunc;
    using CSetupRPC::CSetupRPC;
};

TEST_P(RpcChain, TheHostDialogThroughTheChainReadsFramesHoldingLineEnds) {
    RpcProbe rpc(lang, Master(), 0, 0, Slave(RadioPortCode(lang), 19200), INVALID_HANDLE_VALUE, nullptr);
    ASSERT_EQ(rpc.PrepareModemConnection(1), 1);
    // The chain's preparation leaves the terminator on; each frame exchange takes it off and back.
    ASSERT_TRUE(rpc.GetCommonFunc()->IsTerminatorMode());
    ASSERT_TRUE(rpc.SetCommandMode());
    std::uint8_t value = 0;
    ASSERT_TRUE(rpc.GetRPCParam(0x11, value));
    EXPECT_EQ(value, 0x0D);
    // The value written is itself a CR, so both the frame sent and the reply read contain the
    // terminator character.
    EXPECT_EQ(rpc.SetRPCParam(0x12, 0x0D), 0x0D);
    EXPECT_TRUE(rpc.GetCommonFunc()->IsTerminatorMode());
    // The character, 13 or CR, has to survive the exchange along with the mode.
    EXPECT_EQ(rpc.GetCommonFunc()->GetReplyTerminator(), 13);
    ASSERT_TRUE(rpc.Programming());
    rpc.CloseDaisy();
    EXPECT_FALSE(rpc.GetDaisyMode()->IsDaisyChainOpen());
    EXPECT_EQ(radio.StoredParameter(0x12), 0x0D);
}

TEST_P(RpcChain, AFailureInsideTheSettingsStillClosesTheChain) {
    // The refusal comes after the chain is open and the probe has passed, so the early exit still
    // has a chain to close.
    radio.SetFrameKnobs({.channelNotSet = true});
    auto rpc = Setup(5);
    EXPECT_EQ(rpc->SetRPCCode(1), 0);
    EXPECT_THAT(Warnings(), ElementsAre(19603));
    EXPECT_FALSE(rpc->GetDaisyMode()->IsDaisyChainOpen());
}

// Prompt and late replies are run for both languages; at 250 ms the frames must still be read
// whole.
INSTANTIATE_TEST_SUITE_P(Languages, RpcChain,
                         ::testing::Values(ChainCase{eLanguageVesk, 5}, ChainCase{eLanguageNovatel, 5},
                                           ChainCase{eLanguageVesk, 250}, ChainCase{eLanguageNovatel, 250}),
                         [](const auto& info) {
                             // GoogleTest needs unique, alphanumeric names; the language alone
                             // would name two cases alike.
                             return std::string(LanguageName(info.param.language)) +
                                    (info.param.delayMs > 5 ? "Late" : "Prompt");
                         });

class RpcChainFailures : public RadioFixture, public ::testing::WithParamInterface<EReceiverLanguage> {
protected:
    // Declared first because the receiver below is chosen by it. A radio is cabled by the one test
    // that needs it.
    EReceiverLanguage lang = GetParam();
    sim::Receiver& receiver = UseReceiver(lang);
};

TEST_P(RpcChainFailures, ARadioASecondLateFailsThePortAndTheChainCloses) {
    auto& radio = CableRadio<sim::RpcRadio>(RadioPort(lang), Radio(19200));
    // A delay of 250 ms passes in the suite above and 1000 ms does not, so the probe's patience
    // lies between them. The warning is the same as for a probe with a wrong checksum.
    radio.SetKnobs(Slow(1000));
    CSetupRPC rpc(lang, Master(), 5, 1, Slave(RadioPortCode(lang), 19200), INVALID_HANDLE_VALUE, nullptr);
    EXPECT_EQ(rpc.SetRPCCode(1), 0);
    EXPECT_THAT(Warnings(), ElementsAre(19606));
    EXPECT_FALSE(rpc.GetDaisyMode()->IsDaisyChainOpen());
}

TEST_P(RpcChainFailures, APortCodeOfTheOtherLanguageFailsBeforeAnyTraffic) {
    // A valid code, but for a port of the other receiver family, so no port name can be found for
    // it.
    const int other = lang == eLanguageVesk ? qiv_df::NovatelAUX : qiv_df::PortB;
    CSetupRPC rpc(lang, Master(), 5, 1, Slave(other, 19200), INVALID_HANDLE_VALUE, nullptr);
    EXPECT_EQ(rpc.SetRPCCode(1), 0);
    EXPECT_TRUE(Logged(1, "CSetupRPC::PrepareModemConnection: no receiver port for code"));
    // The controller's line was never opened, which shows that the code is checked before the port
    // is touched.
    EXPECT_EQ(bench.ControllerLine(1), nullptr);
    EXPECT_EQ(rpc.GetSlavePortName().GetLength(), 0);
}

TEST_P(RpcChainFailures, TheMasterPortAsRadioPortIsAFailedPort) {
    // The code is known in this language, so the lookup succeeds and the failure comes later, when
    // the chain is to be opened from a port to itself.
    CSetupRPC rpc(lang, Master(), 5, 1, Slave(lang == eLanguageVesk ? qiv_df::PortA : qiv_df::NovatelCOM1, 19200),
                  INVALID_HANDLE_VALUE, nullptr);
    EXPECT_EQ(rpc.SetRPCCode(1), 0);
    EXPECT_THAT(Warnings(), ElementsAre(19606));
    EXPECT_TRUE(Logged(1, "CSetupRPC::SetRPCCode: OpenDaisyMode failed"));
}

INSTANTIATE_TEST_SUITE_P(Languages, RpcChainFailures, ::testing::Values(eLanguageVesk, eLanguageNovatel),
                         [](const auto& info) { return std::string(LanguageName(info.param)); });

}  // namespace
