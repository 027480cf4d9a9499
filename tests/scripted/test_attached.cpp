// The attached-device setup: the device's parameters by radio type, the set-up run through the
// daisy chain in both languages (exact receiver and device traffic, the signal quality), a receiver
// that fails the test, how every run ends (chain closed, receiver restored) whatever the script does,
// the pass-through left open, the port commands after the run, the channel query, reset and power
// through the controller's power library, the VT3 link, copies and an unknown language.
#include "ScriptedFixture.h"
#include "Transcripts.h"
#include "periphery/radio/SetupVT3.h"
#include "periphery/script/SetupAttachedDevice.h"
#include "sim/ChannelRadio.h"

using namespace scriptedtest;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

class Attached : public ScriptedTest {
protected:
    /// A set-up through the chain (useDaisy 1) for the radio record, or straight on COM2 (no
    /// receiver test then).
    std::unique_ptr<CSetupAttachedDevice> Make(const std::string& script, RadioParameters* radio, bool daisy = true,
                                               int model = 0, HANDLE port = INVALID_HANDLE_VALUE) {
        auto setup = std::make_unique<CSetupAttachedDevice>(lang, model, Com(daisy ? 1 : 2), radio,
                                                            CStringW(script.c_str()), daisy ? 1 : 0, 0, port,
                                                            status.Handle(), 0);
        // A device straight on a controller port has no receiver to test.
        if (!daisy) setup->SetNeedTestReceiver(false);
        return setup;
    }
    std::vector<std::string> ModemLines() const {
        std::vector<std::string> out;
        for (const auto& l : modem->ReceivedLines())
            if (!l.empty()) out.push_back(l);
        return out;
    }
};

// ---- the set-up run through the chain -----------------------------------------------------------

TEST_P(Attached, AGsmModemThroughTheChainSendsExactlyTheOpenScriptAndCloseAndReadsTheSignal) {
    RadioParameters radio = Radio();
    auto setup = Make(Shipped("gsm_modem.spt"), &radio);
    setup->SetRedioType(10);
    ASSERT_TRUE(setup->SetAttachedDeviceCode()) << ::testing::PrintToString(Failures());
    int csq = -1;
    EXPECT_TRUE(setup->GetCSQ(csq));
    EXPECT_EQ(csq, 20);
    EXPECT_EQ(MasterLines(), Reached(vesk) + OpenLines(vesk, Slave(), "38400") + CloseLines(vesk, Slave(), "9600"));
    EXPECT_THAT(ModemLines(), ElementsAre("ATE0", "AT+CPIN?", "AT+CSQ"));
    ExpectReceiverRestored();
    EXPECT_FALSE(setup->GetDaisyMode()->IsDaisyChainOpen());
    EXPECT_TRUE(Warnings().empty());
    EXPECT_THAT(StatusTexts(), ::testing::IsSupersetOf({"Opening Daisy Chain", "Sending Radio Command"}));
    EXPECT_TRUE(log.Contains("AT+CSQ response: +CSQ: 20,0"));
    EXPECT_TRUE(log.Contains("m_csq = 20"));
    // The controller port stays open after the run; the destructor closes it.
    EXPECT_TRUE(bench.ControllerLine(1)->ControllerOpen());
    setup.reset();
    EXPECT_FALSE(bench.ControllerLine(1)->ControllerOpen());
}

TEST_P(Attached, APinTheSimAsksForIsEnteredAndNeverLogged) {
    modem->SetPin("4711");
    RadioParameters radio = Radio();
    radio.Pin = CStringW("4711");
    auto setup = Make(Shipped("gsm_modem.spt"), &radio);
    setup->SetRedioType(11);
    qiv_settings::SetDebugComms(true);
    const bool ok = setup->SetAttachedDeviceCode();
    qiv_settings::SetDebugComms(false);
    ASSERT_TRUE(ok) << ::testing::PrintToString(Failures());
    EXPECT_THAT(ModemLines(), ElementsAre("ATE0", "AT+CPIN?", "AT+CPIN=4711", "AT+CSQ"));
    EXPECT_EQ(modem->PinState(), "READY");
    for (const auto& line : log.Lines()) EXPECT_THAT(line, ::testing::Not(HasSubstr("4711")));
}

TEST_P(Attached, AReceiverThatFailsTheTestIsReportedAndNoScriptRuns) {
    auto knobs = rx->GetKnobs();
    knobs.silent = true;
    rx->SetKnobs(knobs);
    RadioParameters radio = Radio();
    auto setup = Make(Shipped("gsm_modem.spt"), &radio);
    EXPECT_FALSE(setup->SetAttachedDeviceCode());
    EXPECT_THAT(Warnings(), Contains(19627));
    EXPECT_TRUE(log.Contains("CSetupAttachedDevice::SetAttachedDeviceCode: TestReceiver failed"));
    EXPECT_THAT(ModemLines(), IsEmpty());
    ExpectReceiverRestored();
}

// Every run ends with the chain closed and the receiver as it was: after the script succeeded or
// failed, with a device that never answers, and after a mid-script reset that re-opened the
// controller port (the chain goes on on the new handle).
struct EndCase {
    const char* name;
    std::vector<std::string> script;  // empty: the shipped GSM script
    bool silentModem;
    bool result;
    int csq;
};

class AttachedEnds : public Attached {};

TEST_P(AttachedEnds, EveryRunEndsWithTheChainClosedAndTheReceiverRestored) {
    const EndCase cases[] = {
        {"succeeds", {}, false, true, 20},
        {"fails", {"goto exit_false;"}, false, false, -1},
        {"silent device", {}, true, false, -1},
        {"reset mid-script",
         {"add_cr(true)", "reset(false)", "set_timeout(2255)", "clear_buf", "write(\"AT+CSQ\")", "read(RegPhone)",
          "if Find(RegPhone, \"+CSQ:\") goto exit_true;", "goto exit_false;"},
         false, true, 20},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        rx->ClearTranscript();
        modem->SetSilent(c.silentModem);
        RadioParameters radio = Radio();
        auto script = c.script.empty() ? Shipped("gsm_modem.spt") : Script(c.script);
        auto setup = Make(script, &radio);
        setup->SetRedioType(10);
        EXPECT_EQ(setup->SetAttachedDeviceCode(), c.result) << ::testing::PrintToString(Failures());
        int csq = -1;
        EXPECT_EQ(setup->GetCSQ(csq), c.csq >= 0);
        if (c.csq >= 0) {
            EXPECT_EQ(csq, c.csq);
        }
        const Lines close = CloseLines(vesk, Slave(), "9600");
        const Lines lines = MasterLines();
        ASSERT_GE(lines.size(), close.size());
        EXPECT_EQ(Lines(lines.end() - static_cast<long>(close.size()), lines.end()), close);
        ExpectReceiverRestored();
        EXPECT_FALSE(setup->GetDaisyMode()->IsDaisyChainOpen());
        setup.reset();
        modem->SetSilent(false);
    }
}

// ---- the pass-through left open, the port commands after the run -------------------------------

TEST_P(Attached, LeftOpenTheChainStaysAndAnotherRunStartsFromTheReceiversOwnSettings) {
    RadioParameters radio = Radio();
    auto setup = Make(Shipped("gsm_modem.spt"), &radio);
    setup->SetRedioType(10);
    setup->SetLeaveDaisyOpen(true);
    setup->SetPhone();  // its receiver command would go through the open chain to the modem
    ASSERT_TRUE(setup->SetAttachedDeviceCode());
    EXPECT_TRUE(setup->GetDaisyMode()->IsDaisyChainOpen());
    EXPECT_EQ(PortState(Slave()), vesk ? "38400 echo" : "38400 TCOM1");
    if (vesk) {
        EXPECT_TRUE(log.Contains("the daisy chain is still open; the commands for port c are not sent"));
    }
    // A second run closes the first chain before it opens its own, so the rates it saves (and gives
    // back at the end) are the receiver's own.
    ASSERT_TRUE(setup->SetAttachedDeviceCode()) << ::testing::PrintToString(Failures());
    EXPECT_TRUE(setup->GetDaisyMode()->IsDaisyChainOpen());
    EXPECT_EQ(setup->GetDaisyMode()->GetSavedSlaveRate(), 9600u);
    setup.reset();  // the destructor closes what was left open
    ExpectReceiverRestored();
    EXPECT_THAT(ModemLines(), ::testing::Not(Contains(HasSubstr("vbf/RT"))));
}

TEST_P(Attached, TheRepeaterAndPhoneCommandsFollowTheCloseOnAVeskReceiver) {
    RadioParameters radio = Radio();
    auto setup = Make(Shipped("gsm_modem.spt"), &radio);
    setup->SetRedioType(10);
    setup->SetRoverAsRepeader(true);
    setup->SetPhone();
    ASSERT_TRUE(setup->SetAttachedDeviceCode());
    const Lines lines = MasterLines();
    ASSERT_GE(lines.size(), 2u);
    if (vesk) {
        EXPECT_EQ(Lines(lines.end() - 2, lines.end()),
                  (Lines{"%%set,dev/ser/c/imode,cmd", "%%em,dev/ser/c,vbf/RT:1"}));
    } else {
        EXPECT_EQ(Lines(lines.end() - 1, lines.end()), (Lines{"INTERFACEMODE COM2 NOVATEL NOVATEL ON"}));
    }
    ExpectReceiverRestored();
}

TEST_P(Attached, TheDefaultRadioTypeRestartsTheFirstPowerSlotBeforeTheChainOpens) {
    RadioParameters radio = Radio();
    auto setup = Make(Script({"goto exit_true;"}), &radio);
    ASSERT_TRUE(setup->SetAttachedDeviceCode());
    // The receiver's own texts, whatever its language (a Novatel receiver refuses them).
    const Lines switches = {"%%set,/par/pwr/switch,{n,y,y}", "%%set,/par/pwr/switch,{y,y,y}"};
    EXPECT_EQ(MasterLines(), Reached(vesk) + switches + OpenLines(vesk, Slave(), "38400") + CloseLines(vesk, Slave(), "9600"));
    if (vesk) {
        EXPECT_EQ(veskRx->Parameter("/par/pwr/switch").value_or("?"), "{y,y,y}");
    }
}

// Controller port 1 names receiver port "a" of a Vesk receiver (and no Novatel port).
class AttachedVesk : public Attached {};

TEST_P(AttachedVesk, WithoutTheReceiverTestTheMasterPortComesFromTheControllersPortCode) {
    RadioParameters radio = Radio();
    auto setup = Make(Script({"goto exit_true;"}), &radio);
    setup->SetRedioType(10);
    setup->SetNeedTestReceiver(false);
    ASSERT_TRUE(setup->SetAttachedDeviceCode());
    EXPECT_EQ(std::string(setup->GetMasterPort()), "a");
    EXPECT_EQ(MasterLines(), OpenLines(vesk, "c", "38400") + CloseLines(vesk, "c", "9600"));
}

TEST_P(Attached, APortCodeThatNamesNoReceiverPortFailsBeforeAnyTraffic) {
    RadioParameters radio = Radio();
    radio.Port = vesk ? qiv_df::NovatelCOM2 : qiv_df::PortC;  // the other language's
    auto setup = Make(Shipped("gsm_modem.spt"), &radio);
    EXPECT_FALSE(setup->SetAttachedDeviceCode());
    setup->SetRedioType(25);
    EXPECT_FALSE(setup->QueryRadio());
    EXPECT_EQ(bench.ControllerLine(1), nullptr);  // never opened
    EXPECT_TRUE(log.Contains("no receiver port for code"));
}

// ---- the channel query ----------------------------------------------------------------------------

TEST_P(Attached, TheChannelQueryListsTheRadiosChannelsFromBothReads) {
    sim::ChannelRadioOptions o;
    o.config = daisytest::Rate(19200);
    if (GetParam().slow) {
        o.replyDelayMs = 1000;
        o.fragmentBytes = 7;
        o.fragmentGapMs = 40;
    }
    auto& radioPeer = bench.AddDevice<sim::ChannelRadio>(o);
    bench.ConnectPeers(rx->Port(FreePort()), radioPeer.Port());
    RadioParameters radio = Radio(19200);
    radio.Port = FreeCode();
    auto setup = Make(Shipped("channel_query.spt"), &radio);
    setup->SetRedioType(25);
    qiv_settings::SetDebugComms(true);
    const bool ok = setup->QueryRadio();
    qiv_settings::SetDebugComms(false);
    ASSERT_TRUE(ok) << ::testing::PrintToString(Failures());
    // Whatever the stop of the port's messages brought (a Novatel receiver refuses the text) is
    // drained: it never becomes part of the next command's reply.
    for (const auto& line : log.Lines())
        EXPECT_FALSE(line.find("<ERROR") != std::string::npos && line.find("COMCONFIGA") != std::string::npos) << line;
    CSetupAttachedDevice::CStringList list;
    setup->GetList(list);
    ASSERT_EQ(list.GetSize(), 24);
    EXPECT_EQ(list[0].ToUtf8(), "1=0 - 410.00000");
    EXPECT_EQ(list[1].ToUtf8(), "401=1 - 412.50000");
    EXPECT_EQ(list[23].ToUtf8(), "9201=23 - 467.50000");
    EXPECT_THAT(radioPeer.ReceivedLines(), ElementsAre("CHLIST"));
    const Lines lines = MasterLines();
    const std::string stop = "dm,dev/ser/" + FreePort();
    ASSERT_THAT(lines, Contains(stop));
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + static_cast<long>(Reached(vesk).size()) + 1),
              Reached(vesk) + Lines{stop});
    ExpectReceiverRestored();
}

TEST(ChannelList, ParsesUpToTheAtSignAndSkipsWhatNamesNoChannel) {
    CSetupAttachedDevice::CStringList list;
    const int n = ParseChannelList(CStringA("1,x\n0,z\n9602,z\n99999999999,q\n,5,w\nno comma\n9601,y\n"
                                            "@ end\n7,after the end\n"),
                                   list);
    EXPECT_EQ(n, 2);
    ASSERT_EQ(list.GetSize(), 2);
    EXPECT_EQ(list[0].ToUtf8(), "1=0 - 410.00000");
    EXPECT_EQ(list[1].ToUtf8(), "9601=1 - 470.00000");
    list.RemoveAll();
    EXPECT_EQ(ParseChannelList(CStringA("5,x\n6,without a line feed"), list), 1);  // no line feed left
    EXPECT_EQ(ParseChannelList(CStringA(""), list), 0);
}

TEST_P(Attached, AQueryOfARadioTypeWithoutAChannelListDoesNothing) {
    RadioParameters radio = Radio();
    auto setup = Make(Shipped("channel_query.spt"), &radio);
    EXPECT_TRUE(setup->QueryRadio());  // type 13
    auto none = Make(Shipped("channel_query.spt"), nullptr);
    none->SetRedioType(25);
    EXPECT_TRUE(none->QueryRadio());  // no radio record
    EXPECT_EQ(bench.ControllerLine(1), nullptr);
}

// ---- the VT3 link --------------------------------------------------------------------------------

TEST_P(Attached, OnTheVt3LinkTheChainClosesBeforeTheLinkIsLetGo) {
    qiv_settings::SetUseVT3_BT(true);
    RadioParameters radio = Radio();
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failing script" : "succeeding script");
        rx->ClearTranscript();
        auto setup = Make(fails ? Script({"goto exit_false;"}) : Shipped("gsm_modem.spt"), &radio);
        setup->SetRedioType(10);
        EXPECT_EQ(setup->SetAttachedDeviceCode(), !fails);
        const Lines close = CloseLines(vesk, Slave(), "9600");
        const Lines lines = MasterLines();
        ASSERT_GE(lines.size(), close.size());
        EXPECT_EQ(Lines(lines.end() - static_cast<long>(close.size()), lines.end()), close);
        ExpectReceiverRestored();
        CPeripheryDevice* link = CSetupDevice::GetPeripheryObj(ePeripheryVT3, lang);
        ASSERT_NE(link, nullptr);
        // A run that succeeded keeps the link's port open for the next user; a failed one closes it.
        EXPECT_EQ(link->GetPortHandle() != INVALID_HANDLE_VALUE, !fails);
        EXPECT_EQ(setup->GetPortHandle(), INVALID_HANDLE_VALUE);
    }
    // A chain left open on the VT3 link is closed by the destructor on the link's port.
    {
        auto open = Make(Shipped("gsm_modem.spt"), &radio);
        open->SetLeaveDaisyOpen(true);
        ASSERT_TRUE(open->SetAttachedDeviceCode());
        EXPECT_TRUE(open->GetDaisyMode()->IsDaisyChainOpen());
    }
    ExpectReceiverRestored();
    // The VT3 setup takes the same link and its port.
    ASSERT_TRUE(Make(Shipped("gsm_modem.spt"), &radio)->SetAttachedDeviceCode());
    HANDLE shared = CSetupDevice::GetPeripheryObj(ePeripheryVT3, lang)->GetPortHandle();
    CSetupVT3 vt3(lang, Com(1), Com(SlaveCode(), 38400), false, INVALID_HANDLE_VALUE, nullptr);
    ASSERT_EQ(vt3.StartVT3Communication(), 1);
    EXPECT_EQ(CSetupDevice::GetPeripheryObj(ePeripheryVT3, lang)->GetPortHandle(), shared);
    EXPECT_EQ(CSetupDevice::PeripheryObjCount(), 1);
}

// ---- copies --------------------------------------------------------------------------------------

TEST_P(Attached, ACopyTakesTheSettingsButNeverTheOriginalsChainOrPort) {
    RadioParameters radio = Radio();
    auto original = Make(Shipped("gsm_modem.spt"), &radio);
    original->SetRedioType(10);
    original->SetLeaveDaisyOpen(true);
    ASSERT_TRUE(original->SetAttachedDeviceCode());
    CSetupAttachedDevice copy(*original);
    EXPECT_EQ(copy.GetDaisyMode(), nullptr);
    EXPECT_EQ(copy.GetPortHandle(), INVALID_HANDLE_VALUE);
    original.reset();  // closes its chain and its port, and nothing of the copy's
    ExpectReceiverRestored();
    copy.SetLeaveDaisyOpen(false);
    ASSERT_TRUE(copy.SetAttachedDeviceCode());
    int csq = -1;
    EXPECT_TRUE(copy.GetCSQ(csq));
    ExpectReceiverRestored();
    CSetupAttachedDevice assigned(lang, 0, Com(2), nullptr, CStringW("none.spt"), 0, 0, INVALID_HANDLE_VALUE, nullptr, 0);
    assigned = copy;
    EXPECT_EQ(assigned.GetPortHandle(), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(copy.SetAttachedDeviceCode());  // the original's port is still its own
}

INSTANTIATE_TEST_SUITE_P(Worlds, Attached, AllWorlds(), WorldName);
INSTANTIATE_TEST_SUITE_P(Worlds, AttachedEnds, AllWorlds(), WorldName);
INSTANTIATE_TEST_SUITE_P(Vesk, AttachedVesk, ::testing::Values(World{eLanguageVesk, false}, World{eLanguageVesk, true}),
                         WorldName);

// ---- the parameters a run hands the script --------------------------------------------------------

class AttachedParameters : public Attached {
protected:
    /// The script writes what it was handed to the modem on the controller port, one line each.
    const std::string m_report = Script({"add_cr(true)", "Format_Write(\"C=%d\", channel)", "Format_Write(\"P=%d\", power)",
                                         "Format_Write(\"B=%d\", baud)", "Format_Write(\"L=%d\", linkrate)",
                                         "Format_Write(\"R=%d\", rtscts)", "write_def_baud(\"D=%d\")",
                                         "if IsRepeater goto 1;", "goto exit_true;", "label 1", "write(\"REPEATER\")"});
    std::vector<std::string> Handed() {
        bench.Advance(100000);  // the last line is still on the wire
        std::vector<std::string> out;
        for (const auto& l : direct->ReceivedLines())
            if (!l.empty()) out.push_back(l);
        return out;
    }
};

struct ParamCase {
    const char* name;
    int type;
    bool radio;
    std::uint32_t baud;
    std::uint8_t codes[5];
    std::uint8_t alt[3];
    bool repeater;
    std::vector<std::string> handed;
};

TEST_P(AttachedParameters, TheScriptIsHandedTheCodesOfTheRadioType) {
    const ParamCase cases[] = {
        {"no radio record", 13, false, 0, {}, {}, false, {"C=1", "P=0", "B=2", "L=0", "R=1", "D=38400"}},
        {"codes as they are", 13, true, 9600, {5, 3, 4, 6, 7}, {}, false, {"C=5", "P=3", "B=4", "L=6", "R=7", "D=9600"}},
        {"gsm type", 10, true, 9600, {5, 3, 4, 6, 7}, {}, false, {"C=5", "P=3", "B=4", "L=6", "R=7", "D=9600"}},
        {"alternative codes", 12, true, 9600, {5, 3, 4, 6, 7}, {8, 2, 3}, false, {"C=8", "P=2", "B=3", "L=6", "R=7", "D=9600"}},
        {"baud from 19200", 25, true, 19200, {5, 3, 1, 6, 7}, {}, false, {"C=5", "P=3", "B=6", "L=6", "R=7", "D=19200"}},
        {"baud from 14400", 26, true, 14400, {5, 3, 1, 6, 7}, {}, false, {"C=5", "P=3", "B=5", "L=6", "R=7", "D=14400"}},
        {"baud from 300", 45, true, 300, {5, 3, 1, 6, 7}, {}, false, {"C=5", "P=3", "B=9", "L=6", "R=7", "D=300"}},
        {"baud from 115200", 17, true, 115200, {5, 3, 1, 6, 7}, {}, false, {"C=5", "P=3", "B=9", "L=6", "R=7", "D=115200"}},
        {"repeater rtscts 7", 25, true, 38400, {5, 3, 1, 6, 7}, {}, true,
         {"C=5", "P=3", "B=7", "L=6", "R=11", "D=38400", "REPEATER"}},
        {"repeater rtscts 1", 34, true, 38400, {5, 3, 1, 6, 1}, {}, true,
         {"C=5", "P=3", "B=7", "L=6", "R=10", "D=38400", "REPEATER"}},
        {"repeater rtscts 4", 47, true, 38400, {5, 3, 1, 6, 4}, {}, true,
         {"C=5", "P=3", "B=7", "L=6", "R=4", "D=38400", "REPEATER"}},
        {"repeater of a type without the variants", 13, true, 38400, {5, 3, 1, 6, 7}, {}, true,
         {"C=5", "P=3", "B=1", "L=6", "R=7", "D=38400", "REPEATER"}},
    };
    for (const ParamCase& c : cases) {
        SCOPED_TRACE(c.name);
        direct->ClearRecord();
        RadioParameters radio;
        radio.BaudRate = c.baud;
        radio.Channel = c.codes[0];
        radio.Power = c.codes[1];
        radio.BaudCode = c.codes[2];
        radio.LinkRate = c.codes[3];
        radio.RtsCts = c.codes[4];
        radio.AltChannel = c.alt[0];
        radio.AltPower = c.alt[1];
        radio.AltBaudCode = c.alt[2];
        auto setup = Make(m_report, c.radio ? &radio : nullptr, false);
        setup->SetRedioType(c.type);
        if (c.repeater) setup->SetRoverAsRepeader(false);  // the flag whatever the argument
        ASSERT_TRUE(setup->SetAttachedDeviceCode()) << ::testing::PrintToString(Failures());
        EXPECT_EQ(Handed(), c.handed);
        EXPECT_EQ(std::string(setup->GetSlavePort()), "c");
    }
    EXPECT_EQ(bench.ControllerLine(1), nullptr);  // straight on COM2: the receiver never heard a word
}

struct CsqCase {
    const char* regPhone;
    int type;
    bool read;
    int csq;
};

TEST_P(AttachedParameters, TheSignalQualityIsTakenForTheGsmTypesWhenItLiesBetween0And31) {
    const CsqCase cases[] = {
        {"+CSQ: 17,99", 10, true, 17},  {"+CSQ: 99,99", 10, false, 0},  {"+CSQ: 31,0", 11, true, 31},
        {"+CSQ: 0,0", 11, true, 0},     {"+CSQ: 32,0", 10, false, 0},   {"+CSQ: -1,0", 10, false, 0},
        {"+CSQ: 99999999999,0", 10, false, 0}, {"+CSQ: 17", 10, false, 0}, {"no signal", 10, false, 0},
        {"+CSQ: 17,99", 13, false, 0},  // not read for other types
    };
    for (const CsqCase& c : cases) {
        SCOPED_TRACE(c.regPhone);
        auto setup = Make(Script({std::string("set RegPhone = \"") + c.regPhone + "\""}), nullptr, false);
        setup->SetRedioType(c.type);
        ASSERT_TRUE(setup->SetAttachedDeviceCode());
        int csq = -7;
        EXPECT_EQ(setup->GetCSQ(csq), c.read);
        EXPECT_EQ(csq, c.read ? c.csq : -7);
    }
}

// ---- reset and power, for the script ------------------------------------------------------------

TEST_P(AttachedParameters, AResetOfModel1019PowerCyclesTheControllersModemAndWaitsTenSeconds) {
    // The first read after the reset gets the modem's echo: it came back from a power cycle.
    const auto script = Script({"set_timeout(1255)", "add_cr(true)", "reset(false)", "write(\"AT+CPIN?\")", "read(RegPhone)"});
    struct ResetCase {
        int model;
        const char* calls;
        int cycles;
        double minMs, maxMs;
        const char* firstRead;
    };
    const ResetCase cases[] = {
        {1019, "GetGsmModemSel;SetHCPowerState(1);SetHCPowerState(0);SetHCPowerState(1)", 1, 10500, 11500,
         "AT+CPIN?"},
        {0, "GetGsmModemSel;SetHCPowerState(1)", 0, 0, 500, "+CPIN: READY"},
    };
    for (const ResetCase& c : cases) {
        SCOPED_TRACE(c.model);
        power.Reset(0, false);
        const int cyclesBefore = direct->PowerCycles();
        auto setup = Make(script, nullptr, false, c.model);
        setup->SetRedioType(10);  // so the run logs what the read brought
        log.Clear();
        const auto t0 = Now();
        ASSERT_TRUE(setup->SetAttachedDeviceCode()) << ::testing::PrintToString(Failures());
        EXPECT_GE(ElapsedMs(t0), c.minMs);
        EXPECT_LE(ElapsedMs(t0), c.maxMs);
        EXPECT_EQ(power.Calls(), c.calls);
        EXPECT_EQ(direct->PowerCycles() - cyclesBefore, c.cycles);
        EXPECT_TRUE(log.Contains(std::string("AT+CSQ response: ") + c.firstRead));
        setup.reset();
        direct->SetEcho(false);
    }
    // The re-opened port is the library's own: the destructor closed it (COM2 opens again).
    EXPECT_FALSE(bench.ControllerLine(2)->ControllerOpen());
}

TEST_P(AttachedParameters, AResetOnTheHostsPortTakesItUpAgainAndNeverClosesIt) {
    // The host's own handle: a reset gives it back its settings and takes it up again; the library
    // never closes it.
    CVeskCommonFunc host;
    const CommSettings line = Com(2);
    HANDLE hostPort = host.InitPort(&line, 0);
    ASSERT_NE(hostPort, INVALID_HANDLE_VALUE);
    {
        auto setup = Make(Script({"reset(false)", "add_cr(true)", "write(\"AT\")"}), nullptr, false, 0, hostPort);
        ASSERT_TRUE(setup->SetAttachedDeviceCode()) << ::testing::PrintToString(Failures());
        EXPECT_EQ(setup->GetPortHandle(), hostPort);
    }
    EXPECT_TRUE(bench.ControllerLine(2)->ControllerOpen());
    host.ClosePort(hostPort);
}

TEST_P(AttachedParameters, PowerStatementsReachTheControllersModemAndAnAsynchronousResetFails) {
    power.Reset(0, true);
    EXPECT_TRUE(Make(Script({"poweroff", "poweron"}), nullptr, false)->SetAttachedDeviceCode());
    // Each switch asks the platform which output feeds the modem (the constructor's first).
    EXPECT_EQ(power.Calls(), "GetGsmModemSel;SetHCPowerState(1);GetGsmModemSel;SetHCPowerState(0);"
                             "GetGsmModemSel;SetHCPowerState(1)");
    EXPECT_TRUE(direct->Powered());
    EXPECT_EQ(direct->PowerCycles(), 1);
    power.Reset(5, true);  // a modem selection that names no output: the platform says no
    EXPECT_TRUE(Make(Script({"poweroff", "poweron"}), nullptr, false)->SetAttachedDeviceCode());
    EXPECT_FALSE(Make(Script({"reset(true)"}), nullptr, false)->SetAttachedDeviceCode());
    EXPECT_TRUE(log.Contains("CCommands::OperatorRESET: AsyncronousReset failed."));
}

INSTANTIATE_TEST_SUITE_P(Vesk, AttachedParameters, ::testing::Values(World{eLanguageVesk, false}), WorldName);

}  // namespace
