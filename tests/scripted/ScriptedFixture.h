// The world of the script-driven setups: a receiver of the language under test on controller port
// COM1 (Vesk: controller on "a"; Novatel: on "COM1"), an AT modem cabled to its device port ("c" or
// "COM2", the port at 9600, the modem at 38400), a second AT modem straight on controller port COM2
// whose power is the controller's HC output of the test power library, the library's dialogs, log
// and status texts captured, a clean periphery registry, and a folder for scripts of the test's own.
// The "slow" variant makes the receiver answer 250 ms late in pieces of 37 bytes and the devices
// 1 s late in pieces of 3 bytes, as a Bluetooth link or a loaded adapter does.
#pragma once
#include <dlfcn.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "periphery/daisy/ControllerPower.h"
#include "platform/Settings.h"
#include "qivutils/DebugSettings.h"
#include "qivutils/Paths.h"
#include "sim/AtModem.h"
#include "tests/daisy/DaisyFixture.h"

namespace scriptedtest {

using CStringA = qiv_text::CQivStringT<char>;
using CStringW = qiv_text::CQivStringT<unsigned short>;

/// One world: the receiver language and whether its peers are slow and fragmenting.
struct World {
    EReceiverLanguage language;
    bool slow;
};

inline std::string WorldName(const ::testing::TestParamInfo<World>& info) {
    return std::string(info.param.language == eLanguageVesk ? "Vesk" : "Novatel") + (info.param.slow ? "Slow" : "");
}

/// The four worlds, and the two prompt ones.
inline auto AllWorlds() {
    return ::testing::Values(World{eLanguageVesk, false}, World{eLanguageNovatel, false}, World{eLanguageVesk, true},
                             World{eLanguageNovatel, true});
}
inline auto PromptWorlds() { return ::testing::Values(World{eLanguageVesk, false}, World{eLanguageNovatel, false}); }

/// The test power library, loaded as the library loads it, with the HC output wired to a modem.
class PowerWiring {
public:
    PowerWiring() {
        m_lib = ::dlopen(TEST_POWER_LIBRARY, RTLD_NOW);
        EXPECT_NE(m_lib, nullptr) << ::dlerror();
        if (!m_lib) return;
        m_reset = reinterpret_cast<void (*)(int, int, int, int)>(::dlsym(m_lib, "TestPower_Reset"));
        m_calls = reinterpret_cast<const char* (*)()>(::dlsym(m_lib, "TestPower_Calls"));
        m_listen = reinterpret_cast<void (*)(void (*)(int, int, void*), void*)>(::dlsym(m_lib, "TestPower_SetListener"));
        m_output = reinterpret_cast<int (*)(int)>(::dlsym(m_lib, "TestPower_Output"));
        Reset(0, false);
        qiv_platform::SetSetting(CControllerPower::kLibrarySetting, TEST_POWER_LIBRARY);
    }
    ~PowerWiring() {
        if (m_listen) m_listen(nullptr, nullptr);
        if (m_lib) ::dlclose(m_lib);
    }
    /// Forgets the calls; the modem selection and the HC output's state.
    void Reset(int modemSelection, bool hcOn) {
        if (m_reset) m_reset(modemSelection, 0, 0, hcOn ? 1 : 0);
    }
    /// The HC output feeds modem from now on.
    void Wire(sim::AtModem& modem) {
        if (m_listen) m_listen(&PowerWiring::Switched, &modem);
    }
    /// The calls so far ("GetGsmModemSel;SetHCPowerState(1)").
    std::string Calls() const { return m_calls ? m_calls() : ""; }
    bool HcOn() const { return m_output && m_output(0) != 0; }

private:
    static void Switched(int output, int on, void* context) {
        if (output == 0) static_cast<sim::AtModem*>(context)->SetPowered(on != 0);
    }
    void* m_lib = nullptr;
    void (*m_reset)(int, int, int, int) = nullptr;
    const char* (*m_calls)() = nullptr;
    void (*m_listen)(void (*)(int, int, void*), void*) = nullptr;
    int (*m_output)(int) = nullptr;
};

class ScriptedTest : public LinkFixture, public ::testing::WithParamInterface<World> {
protected:
    daisytest::CleanState state;
    PowerWiring power;
    daisytest::StatusWindow status;
    const EReceiverLanguage lang = GetParam().language;
    const bool vesk = lang == eLanguageVesk;
    sim::VeskReceiver* veskRx = nullptr;
    sim::NovatelReceiver* novatelRx = nullptr;
    sim::Receiver* rx = nullptr;
    sim::AtModem* modem = nullptr;   // behind the receiver
    sim::AtModem* direct = nullptr;  // on controller port COM2
    std::filesystem::path dir;

    ScriptedTest() {
        if (vesk) {
            veskRx = &bench.AddVeskReceiver({"vesk", 115200, {{"c", 9600}}, 3});
            rx = veskRx;
        } else {
            novatelRx = &bench.AddNovatelReceiver({"novatel", 115200, {{"COM2", 9600}}});
            rx = novatelRx;
        }
        sim::AtModemOptions o = daisytest::ModemAt(38400);
        sim::AtModemOptions d;
        d.name = "direct";
        if (GetParam().slow) {
            for (sim::AtModemOptions* m : {&o, &d}) {
                m->replyDelayMs = 1000;
                m->fragmentBytes = 3;
                m->fragmentGapMs = 40;
            }
            sim::Receiver::Knobs k;
            k.replyDelayUs = 250000;
            k.fragmentBytes = 37;
            k.fragmentGapMs = 20;
            rx->SetKnobs(k);
        }
        modem = &bench.AddDevice<sim::AtModem>(o);
        direct = &bench.AddDevice<sim::AtModem>(d);
        bench.ConnectController(1, rx->Port(Master()));
        bench.ConnectPeers(rx->Port(Slave()), modem->Port());
        bench.ConnectController(2, direct->Port());
        power.Wire(*direct);
        static int runs = 0;
        dir = std::filesystem::temp_directory_path() /
              ("periphery-scripted-" + std::to_string(::getpid()) + "-" + std::to_string(++runs));
        std::filesystem::create_directories(dir);
    }
    ~ScriptedTest() override {
        AppStrPaths::SetCustomDevicesPath(CStringW());
        qiv_settings::SetUseVT3_BT(false);
        qiv_logging::ForgetSecretValues();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // ---- names --------------------------------------------------------------------------------
    /// The receiver port the controller is on, and the modem's port, and its code.
    std::string Master() const { return vesk ? "a" : "COM1"; }
    std::string Slave() const { return vesk ? "c" : "COM2"; }
    int SlaveCode() const { return vesk ? qiv_df::PortC : qiv_df::NovatelCOM2; }
    /// A port of the receiver with nothing cabled to it, and its code.
    std::string FreePort() const { return vesk ? "d" : "COM3"; }
    int FreeCode() const { return vesk ? qiv_df::PortD : qiv_df::NovatelCOM3; }

    /// Controller port com at 115200 8N1.
    static CommSettings Com(int com, std::uint32_t baud = 115200) {
        CommSettings s;
        s.ComPort = com;
        s.BaudRate = baud;
        return s;
    }
    /// A radio record for the device on the modem's port at baud.
    RadioParameters Radio(std::uint32_t baud = 38400) const {
        RadioParameters r;
        r.Port = SlaveCode();
        r.BaudRate = baud;
        return r;
    }

    // ---- the receiver -------------------------------------------------------------------------
    /// The command lines the receiver took on the controller's port.
    std::vector<std::string> MasterLines() const { return rx->ReceivedLines(Master()); }
    /// "<rate> <input mode>" of a receiver port ("9600 cmd", "9600 NOVATEL").
    std::string PortState(const std::string& port) const {
        if (veskRx) {
            return veskRx->Parameter("/par/dev/ser/" + port + "/rate").value_or("?") + " " +
                   veskRx->Parameter("/par/dev/ser/" + port + "/imode").value_or("?");
        }
        const auto s = novatelRx->Settings(port);
        return std::to_string(s.baud) + " " + s.rxType;
    }
    /// True when both the controller's port and the modem's port are as at power-up.
    void ExpectReceiverRestored() const {
        EXPECT_EQ(PortState(Master()), vesk ? "115200 cmd" : "115200 NOVATEL");
        EXPECT_EQ(PortState(Slave()), vesk ? "9600 cmd" : "9600 NOVATEL");
        if (veskRx) {
            EXPECT_EQ(veskRx->Parameter("/par/dev/ser/a/echo").value_or("?"), "/dev/null");
            EXPECT_EQ(veskRx->Parameter("/par/dev/ser/c/echo").value_or("?"), "/dev/null");
        }
    }

    // ---- scripts ------------------------------------------------------------------------------
    /// Writes lines (CR LF ends) as a script of the test's folder and returns its path.
    std::string Script(std::initializer_list<std::string> lines, const std::string& name = "test.spt") const {
        return Script(std::vector<std::string>(lines), name);
    }
    std::string Script(const std::vector<std::string>& lines, const std::string& name = "test.spt") const {
        std::string text;
        for (const auto& l : lines) text += l + "\r\n";
        const auto path = dir / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    /// A shipped script of the devices folder.
    static std::string Shipped(const std::string& name) { return std::string(PERIPHERY_SOURCE_DIR "/devices/") + name; }
    /// Makes the test's folder the custom-devices folder (for the fixed scripts).
    void UseTestFolder() const { AppStrPaths::SetCustomDevicesPath(CStringW(dir.string().c_str())); }

    /// Texts of the captured level-1 records.
    std::vector<std::string> Failures() const {
        std::vector<std::string> out;
        for (const auto& r : log.Records())
            if (r.level == 1 && !r.trace) out.push_back(r.text);
        return out;
    }
    /// The status texts posted or sent so far (posted ones are pumped first).
    std::vector<std::string> StatusTexts() {
        status.window.Pump();
        return status.texts;
    }
};

}  // namespace scriptedtest
