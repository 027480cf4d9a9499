// The receiver's internal radio modem: the three settings and their words, the first unconfirmed
// setting ending the sequence, indexes without a word refused before the port opens, the port the
// object opens (and closes again before a second run) against a handle of the host's, at every pace
// of the receiver, and a Novatel receiver.
#include <string>
#include <vector>

#include "periphery/link/VeskCommonFunc.h"
#include "periphery/network/SetupInternalModem.h"
#include "tests/network/NetworkFixture.h"

using namespace nettest;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

class InternalModem : public VeskNetwork {
protected:
    /// The lines after the receiver test (this set-up reads no master port) and the power switch.
    std::vector<std::string> Settings() {
        return Without({"dm", "%TEST%", "%%set,/par/pwr/switch,{y}", "%%set,/par/pwr/slots,on"}, Lines());
    }
};

struct WordsCase {
    int type, power, antenna;
    const char *typeWord, *powerWord, *antennaWord;
};

class InternalModemWords : public InternalModem, public ::testing::WithParamInterface<std::tuple<WordsCase, Pace>> {};

TEST_P(InternalModemWords, SetsTypePowerAndAntenna) {
    const WordsCase& w = std::get<0>(GetParam());
    SetPace(std::get<1>(GetParam()));
    CSetupInternalModem modem(eLanguageVesk, master, w.type, w.power, w.antenna, 0, INVALID_HANDLE_VALUE);
    ASSERT_EQ(modem.SetInternalCode(), 1) << ::testing::PrintToString(Failures());
    EXPECT_THAT(Settings(), ElementsAre(std::string("%%set,/par/dev/modem/a/type,") + w.typeWord,
                                        std::string("%%set,/par/dev/modem/a/pwr,") + w.powerWord,
                                        std::string("%%set,/par/dev/modem/a/ant,") + w.antennaWord));
    EXPECT_EQ(Param("/par/dev/modem/a/type"), w.typeWord);
    EXPECT_EQ(Param("/par/dev/modem/a/ant"), w.antennaWord);
    EXPECT_TRUE(Warnings().empty());
}

// The link's own receiver test takes no answer later than about 450 ms in terminator mode; this
// class's link is not in that mode, so every pace applies.
INSTANTIATE_TEST_SUITE_P(
    Tables, InternalModemWords,
    ::testing::Combine(::testing::Values(WordsCase{4, 1, 1, "off", "low", "ext"}, WordsCase{0, 0, 0, "ssout", "high", "int"},
                                         WordsCase{1, 0, 1, "fhout", "high", "ext"}, WordsCase{2, 1, 0, "ssin", "low", "int"},
                                         WordsCase{3, 0, 0, "fhin", "high", "int"}),
                       ::testing::ValuesIn(kPaces)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).typeWord) + "_" + std::get<1>(info.param).name;
    });

TEST_F(InternalModem, AnUnconfirmedTypeStopsBeforePowerAndAntenna) {
    Refuse({"/par/dev/modem/a/type"});
    CSetupInternalModem modem(eLanguageVesk, master, 0, 0, 0, 0, INVALID_HANDLE_VALUE);
    EXPECT_EQ(modem.SetInternalCode(), 0);
    EXPECT_THAT(Settings(), ElementsAre("%%set,/par/dev/modem/a/type,ssout"));
    EXPECT_THAT(Warnings(), ElementsAre(19619));

    // A receiver without an internal modem, and one that says nothing at all, end the same way.
    sim::VeskFirmware::Knobs k;
    k.noInternalModem = true;
    Firmware().SetKnobs(k);
    EXPECT_EQ(modem.SetInternalCode(), 0);
    sim::Receiver::Knobs deaf;
    deaf.stopAfterCommands = static_cast<int>(rx.CommandsHeard()) + 4;  // it hears the test and the power only
    rx.SetKnobs(deaf);
    rx.ClearTranscript();
    EXPECT_EQ(modem.SetInternalCode(), 0);
    EXPECT_THAT(Warnings(), ElementsAre(19619, 19619, 19619));
}

struct IndexCase {
    int type, power, antenna;
};

class InternalModemIndexes : public InternalModem, public ::testing::WithParamInterface<IndexCase> {};

TEST_P(InternalModemIndexes, WithoutAWordAreRefusedBeforeThePortOpens) {
    const IndexCase& c = GetParam();
    CSetupInternalModem modem(eLanguageVesk, master, c.type, c.power, c.antenna, 0, INVALID_HANDLE_VALUE);
    EXPECT_EQ(modem.SetInternalCode(), 0);
    EXPECT_EQ(bench.ControllerLine(1), nullptr);
    EXPECT_THAT(Failures(), ElementsAre(HasSubstr("CSetupInternalModem::SetInternalCode: index outside the tables")));
}

INSTANTIATE_TEST_SUITE_P(Bad, InternalModemIndexes,
                         ::testing::Values(IndexCase{5, 0, 0}, IndexCase{-1, 0, 0}, IndexCase{0, 2, 0},
                                           IndexCase{0, -1, 0}, IndexCase{0, 0, 2}, IndexCase{0, 0, 1000}));

TEST_F(InternalModem, AHostHandleIsNotUsedAndStaysTheHosts) {
    bench.ConnectController(2, rx.Port("b"));
    CVeskCommonFunc host;
    HANDLE hostPort = Open(host, 2);
    {
        CSetupInternalModem modem(eLanguageVesk, master, 4, 1, 1, 0, hostPort);
        ASSERT_EQ(modem.SetInternalCode(), 1);
        EXPECT_NE(modem.GetPortHandle(), hostPort);
        EXPECT_TRUE(rx.ReceivedLines("b").empty()) << "the exchanges go on the port the set-up opened";
        // A second run closes the port of the first before it opens one again (a second open of
        // the same port would be refused).
        ASSERT_EQ(modem.SetInternalCode(), 1);
        EXPECT_TRUE(Warnings().empty());
    }
    EXPECT_TRUE(qiv_platform::IsCommHandle(hostPort));
    EXPECT_FALSE(bench.ControllerLine(1)->ControllerOpen()) << "its own port is closed with it";
    host.ClosePort(hostPort);

    // Destroyed without a run, it leaves the host's handle alone as well.
    hostPort = Open(host, 2);
    { CSetupInternalModem idle(eLanguageVesk, master, 0, 0, 0, 0, hostPort); }
    EXPECT_TRUE(qiv_platform::IsCommHandle(hostPort));
    host.ClosePort(hostPort);
}

TEST_F(InternalModem, ACopyNeverClosesTheOriginalsPort) {
    CSetupInternalModem modem(eLanguageVesk, master, 4, 1, 1, 0, INVALID_HANDLE_VALUE);
    ASSERT_EQ(modem.SetInternalCode(), 1);
    { CSetupInternalModem copy(modem); EXPECT_EQ(copy.GetPortHandle(), INVALID_HANDLE_VALUE); }
    EXPECT_TRUE(qiv_platform::IsCommHandle(modem.GetPortHandle()));
}

TEST_F(InternalModem, AnUnknownLanguageOrAReceiverThatIsNotThereFail) {
    CSetupInternalModem none(static_cast<EReceiverLanguage>(3), master, 0, 0, 0, 0, INVALID_HANDLE_VALUE);
    EXPECT_EQ(none.SetInternalCode(), 0);
    EXPECT_EQ(bench.ControllerLine(1), nullptr);
    sim::Receiver::Knobs k;
    k.silent = true;
    rx.SetKnobs(k);
    CSetupInternalModem modem(eLanguageVesk, master, 0, 0, 0, 0, INVALID_HANDLE_VALUE);
    EXPECT_EQ(modem.SetInternalCode(), 0);
    EXPECT_THAT(Warnings(), Contains(19627));
}

class NovatelInternalModem : public NovatelNetwork {};

TEST_F(NovatelInternalModem, TheTypeIsRefusedWithWarning19619) {
    CSetupInternalModem modem(eLanguageNovatel, master, 0, 0, 0, 0, INVALID_HANDLE_VALUE);
    EXPECT_EQ(modem.SetInternalCode(), 0);
    EXPECT_THAT(Warnings(), ElementsAre(19619));
    EXPECT_EQ(Lines().back(), "%%set,/par/dev/modem/a/type,ssout");
}

}  // namespace
