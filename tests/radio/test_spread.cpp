// The internal spread-spectrum modem: the session through the daisy chain in both receiver
// languages (handshaking asked, escape, exact parameter blocks with their zeros, identification,
// back to operation mode, the chain closed by the destructor), the modem's negative answers, the
// value range of a block, and a modem that answers late and in odd pieces.
#include <string>
#include <vector>

#include "RadioFixture.h"
#include "periphery/radio/SetupSpreadSpectrum.h"
#include "sim/SpreadSpectrumModem.h"

using namespace radiotest;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// A query is a complete line with its CR LF. The texts for setting stop at the equals sign,
// because the value and the line end are appended when the block is built.
const char kPowerGet[] = "ATS101?\r\n";
const char kPowerSet[] = "ATS101=";
const char kChannelGet[] = "ATS104?\r\n";
const char kChannelSet[] = "ATS104=";

struct ChainCase {
    EReceiverLanguage language;
    std::uint32_t delayMs;
};

// The modem is cabled to the receiver's radio port at 38400, the rate that Make passes for the
// slave. As members are initialised in order, the language must come before the receiver and the
// receiver before the modem.
class SpreadChain : public RadioFixture, public ::testing::WithParamInterface<ChainCase> {
protected:
    EReceiverLanguage lang = GetParam().language;
    sim::Receiver& receiver = UseReceiver(lang);
    sim::SpreadSpectrumModem& modem = CableRadio<sim::SpreadSpectrumModem>(RadioPort(lang), Options());
    SpreadChain() {
        if (GetParam().delayMs > 5) {
            sim::RadioPeer::Knobs k = Slow(GetParam().delayMs);
            // Pieces of four keep each reply's CR and LF together: a read in terminator mode that
            // meets only the LF of the line before ends empty, whatever came after it.
            k.fragmentBytes = 4;
            modem.SetKnobs(k);
        }
    }
    // Static because it is called while the members are still being initialised, when the fixture
    // is not yet complete.
    static sim::SpreadSpectrumModem::Options Options() {
        sim::SpreadSpectrumModem::Options o;
        o.config = At(38400);
        return o;
    }
    // Returned as a pointer so that a test can destroy the session at a chosen moment: the chain
    // is closed by the destructor and not by a call.
    std::unique_ptr<CSetupSpreadSpectrum> Make() {
        return std::make_unique<CSetupSpreadSpectrum>(lang, Master(), Slave(RadioPortCode(lang), 38400), false);
    }
};

TEST_P(SpreadChain, ASessionInExactBlocks) {
    auto spread = Make();
    ASSERT_TRUE(spread->SetModemConnection());
    EXPECT_TRUE(modem.InCommandMode());
    // The return value is the modem's stored number, not a power: 0 stands for 1 W and 1 for 250
    // mW. The second query proves that the set reached the modem.
    EXPECT_EQ(spread->GetSpreadMainParams(kPowerGet), 0) << "1 W";
    EXPECT_TRUE(spread->SetSpreadMainParams(kPowerSet, 1));
    EXPECT_EQ(spread->GetSpreadMainParams(kPowerGet), 1) << "250 mW";
    EXPECT_TRUE(spread->SetSpreadMainParams(kChannelSet, 3));
    EXPECT_EQ(spread->GetSpreadMainParams(kChannelGet), 3);
    EXPECT_EQ(spread->GetSpreadMainParams("ATS102?\r\n"), 2) << "17000";
    EXPECT_EQ(spread->GetSpreadInfo().ToUtf8(), "SS24 INTERNAL SPREAD SPECTRUM MODEM V2.10");
    EXPECT_TRUE(spread->ModemToOperationMode());
    EXPECT_FALSE(modem.InCommandMode());
    EXPECT_THAT(Warnings(), IsEmpty());

    // Two escapes, then each block: the text and its zero; with a value the value, CR LF and zeros
    // up to strlen(text) + 7 bytes.
    const std::string want =
        std::string("++++++") + std::string("ATS101?\r\n\0", 10) + std::string("ATS101=1\r\n\0\0\0\0", 14) +
        std::string("ATS101?\r\n\0", 10) + std::string("ATS104=3\r\n\0\0\0\0", 14) + std::string("ATS104?\r\n\0", 10) +
        std::string("ATS102?\r\n\0", 10) + std::string("ATI\r\n\0", 6) + std::string("ATO\r\n\0", 6);
    EXPECT_EQ(modem.ReceivedText(), want);
    EXPECT_THAT(modem.Commands(), ElementsAre("+++", "+++", "ATS101?", "ATS101=1", "ATS101?", "ATS104=3", "ATS104?",
                                              "ATS102?", "ATI", "ATO"));
    EXPECT_EQ(modem.Value(101), 1);
    EXPECT_EQ(modem.Value(104), 3);
    EXPECT_TRUE(ContainsRun(sleeps.Ms(), {2000, 2000}));

    // The chain was opened asking for handshaking; the destructor closes it.
    const auto lines = ReceiverLines(lang);
    if (lang == eLanguageVesk) {
        EXPECT_THAT(lines, Contains("%setrtscts%set,/par/dev/ser/c/rtscts,on"));
    }
    const CDaisyMode* chain = spread->GetDaisyMode();
    ASSERT_NE(chain, nullptr);
    // Returning the modem to operation mode does not end the chain. It stays open until the object
    // is destroyed.
    EXPECT_TRUE(chain->IsDaisyChainOpen());
    // Cleared just before the destruction, so that a line found afterwards can come from nothing
    // but the destructor.
    rx->ClearTranscript();
    spread.reset();
    EXPECT_FALSE(ReceiverLines(lang).empty()) << "the close sequence";
    EXPECT_TRUE(PortClosed());
}

TEST_P(SpreadChain, NegativeAnswersAndSilence) {
    auto spread = Make();
    ASSERT_TRUE(spread->SetModemConnection());
    struct Case {
        const char* name;
        bool set;
        const char* command;
        int value;
        int warning;
        const char* line;
    };
    // Four answers that differ in cause. "AT" is accepted by the modem but returns no value, which
    // counts as a mistyped command like an unknown parameter does. A known parameter with a value
    // the modem rejects has a warning of its own, 19634.
    const Case cases[] = {
        {"unknown parameter", false, "ATS199?\r\n", 0, 19633,
         "CSetupSpreadSpectrum::GetSpreadMainParams: Error in command"},
        {"no '='", false, "AT\r\n", 0, 19633,
         "CSetupSpreadSpectrum::GetSpreadMainParams: OK - command has been typed incorrectly"},
        {"argument", true, kChannelSet, 99, 19634,
         "CSetupSpreadSpectrum::SetSpreadMainParams: ATS104= - argument is not correct"},
        {"unknown set", true, "ATS199=", 1, 19633,
         "CSetupSpreadSpectrum::SetSpreadMainParams: ATS199= - command has been typed incorrectly"},
    };
    for (const Case& c : cases) {
        dialogs.Clear();
        if (c.set) {
            EXPECT_FALSE(spread->SetSpreadMainParams(c.command, c.value)) << c.name;
        } else {
            EXPECT_EQ(spread->GetSpreadMainParams(c.command), -1) << c.name;
        }
        EXPECT_THAT(Warnings(), ElementsAre(c.warning)) << c.name;
        EXPECT_TRUE(Logged(1, c.line)) << c.name;
    }
    // A rejected command must not disturb the session: the next exchange has to get its own answer
    // and not the remains of the last one.
    dialogs.Clear();
    EXPECT_EQ(spread->GetSpreadInfo().ToUtf8(), "SS24 INTERNAL SPREAD SPECTRUM MODEM V2.10") << "still talking";

    // Starts from the modem's present settings, so the delay and the piece size of the late cases
    // are kept and silence is the one change.
    sim::RadioPeer::Knobs quiet = modem.GetKnobs();
    quiet.silent = true;
    modem.SetKnobs(quiet);
    EXPECT_EQ(spread->GetSpreadMainParams(kPowerGet), -1);
    EXPECT_FALSE(spread->SetSpreadMainParams(kPowerSet, 0));
    EXPECT_EQ(spread->GetSpreadInfo().GetLength(), 0);
    EXPECT_FALSE(spread->ModemToOperationMode());
    // One warning for each of the four silent exchanges, whichever method made them. The methods
    // report it to their callers in their own ways: -1, false, an empty text and false.
    EXPECT_THAT(Warnings(), ElementsAre(19632, 19632, 19632, 19632));
    EXPECT_TRUE(Logged(1, "CSetupSpreadSpectrum::GetSpreadSpectrumParam: ReceiveCmd failed"));
    EXPECT_TRUE(Logged(1, "CSetupSpreadSpectrum::ModemToOperationMode: GetSpreadSpectrumParam() failed"));
}

TEST_P(SpreadChain, AValueHasFourCharactersAtMost) {
    auto spread = Make();
    ASSERT_TRUE(spread->SetModemConnection());
    modem.ClearRecord();
    // The limit is on characters and includes the sign: 10000 and -1000 both need five. The values
    // 9999 and -999 below need four and are sent.
    for (int outside : {10000, -1000}) {
        EXPECT_FALSE(spread->SetSpreadMainParams("ATS105=", outside)) << outside;
        EXPECT_TRUE(Logged(1, "CSetupSpreadSpectrum::SetSpreadMainParams: ATS105= - value")) << outside;
    }
    EXPECT_EQ(modem.ReceivedText(), "") << "refused before any traffic";
    EXPECT_TRUE(spread->SetSpreadMainParams("ATS105=", 9999));
    EXPECT_EQ(modem.Value(105), 9999);
    // Four characters fit, so this value goes out and it is the modem that rejects it. The
    // received bytes below tell this refusal from the earlier ones.
    EXPECT_FALSE(spread->SetSpreadMainParams("ATS105=", -999)) << "the modem's own range";
    // -1 is a value like any other: it goes out as "-1".
    EXPECT_FALSE(spread->SetSpreadMainParams("ATS105=", -1));
    // The three blocks are equally long. The prefix of 7 plus 7 gives 14: four characters of
    // value, CR LF and one zero, or for "-1" two characters, CR LF and three zeros. A fifth
    // character would leave no room for the closing zero.
    EXPECT_EQ(modem.ReceivedText(), std::string("ATS105=9999\r\n\0", 14) + std::string("ATS105=-999\r\n\0", 14) +
                                        std::string("ATS105=-1\r\n\0\0\0", 14));
}

TEST_P(SpreadChain, BlocksWithZerosAreLoggedAndTracedAsTheirCountedBytes) {
    qiv_settings::SetDebugComms(true);
    qiv_settings::SetTraceBytes(true);
    auto spread = Make();
    ASSERT_TRUE(spread->SetModemConnection());
    EXPECT_TRUE(spread->SetSpreadMainParams(kChannelSet, 3));
    // The zeros must appear as written escapes, all four of them. Logging the block as a C string
    // would stop after CR LF and hide the padding that was really sent.
    EXPECT_TRUE(log.Contains("send: ATS104=3\\r\\n\\x00\\x00\\x00\\x00"));
    EXPECT_TRUE(log.Contains("SNDMDM:ATS104=3\\r\\n\\x00\\x00\\x00\\x00"));
}

INSTANTIATE_TEST_SUITE_P(Languages, SpreadChain,
                         ::testing::Values(ChainCase{eLanguageVesk, 5}, ChainCase{eLanguageNovatel, 5},
                                           ChainCase{eLanguageVesk, 250}, ChainCase{eLanguageNovatel, 250}),
                         [](const auto& info) {
                             return std::string(LanguageName(info.param.language)) +
                                    (info.param.delayMs > 5 ? "Late" : "Prompt");
                         });

// Has a receiver but no modem, so that the tests for an early failure run without one and the late
// modem can be set up by its own test.
class SpreadFailures : public RadioFixture, public ::testing::WithParamInterface<EReceiverLanguage> {
protected:
    EReceiverLanguage lang = GetParam();
    sim::Receiver& receiver = UseReceiver(lang);
};

TEST_P(SpreadFailures, ASilentReceiverLeavesNoChain) {
    sim::Receiver::Knobs k;
    k.silent = true;
    receiver.SetKnobs(k);
    CSetupSpreadSpectrum spread(lang, Master(), Slave(RadioPortCode(lang), 38400), false);
    EXPECT_FALSE(spread.SetModemConnection());
    EXPECT_THAT(Warnings(), Contains(19627));
    EXPECT_TRUE(Logged(1, "CSetupSpreadSpectrum::SetModemConnection: PrepareModemConnection failed"));
}

TEST_P(SpreadFailures, AModemASecondLateIsNotRespondingAndTheChainStillCloses) {
    sim::SpreadSpectrumModem::Options o;
    o.config = At(38400);
    auto& modem = CableRadio<sim::SpreadSpectrumModem>(RadioPort(lang), o);
    modem.SetKnobs(Slow(1000));
    auto spread = std::make_unique<CSetupSpreadSpectrum>(lang, Master(), Slave(RadioPortCode(lang), 38400), false);
    // Succeeds even though the modem's answers to the escapes are still on their way: the
    // connection does not depend on them, so a slow modem is noticed at the first parameter.
    ASSERT_TRUE(spread->SetModemConnection());
    // The second escape's "OK" comes a second late, after the queues were cleared: the first
    // parameter takes it for its answer and finds no value in it.
    EXPECT_EQ(spread->GetSpreadMainParams("ATS101?\r\n"), -1);
    EXPECT_THAT(Warnings(), ElementsAre(19633));
    // Each answer comes after its read has ended, and the next exchange clears it away.
    EXPECT_EQ(spread->GetSpreadMainParams("ATS104?\r\n"), -1);
    // The warnings add up, as they are not cleared in between. The first query met a wrong answer,
    // 19633; the second met none in time, 19632.
    EXPECT_THAT(Warnings(), ElementsAre(19633, 19632));
    ASSERT_TRUE(spread->GetDaisyMode()->IsDaisyChainOpen());
    rx->ClearTranscript();
    spread.reset();
    EXPECT_FALSE(ReceiverLines(lang).empty()) << "the destructor closes the chain";
}

TEST_P(SpreadFailures, APortCodeOfTheOtherLanguageFailsBeforeAnyTraffic) {
    CSetupSpreadSpectrum spread(lang, Master(),
                                Slave(lang == eLanguageVesk ? qiv_df::NovatelCOM3 : qiv_df::PortD, 38400), false);
    EXPECT_FALSE(spread.SetModemConnection());
    // The logged name is that of CSetupRPC, where this check is made for the spread-spectrum
    // session as well. As no controller line exists afterwards, the port was not opened.
    EXPECT_TRUE(Logged(1, "CSetupRPC::PrepareModemConnection: no receiver port for code"));
    EXPECT_EQ(bench.ControllerLine(1), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Languages, SpreadFailures, ::testing::Values(eLanguageVesk, eLanguageNovatel),
                         [](const auto& info) { return std::string(LanguageName(info.param)); });

}  // namespace
