// The dial-up tests' world: the platform's dial-up services fresh for each test (registry in a
// temporary file, settings, remote access, telephony, configuration service, connection manager,
// the process-wide connection state), a host window that keeps the status texts and dial events it
// is posted, and the bench: an AT modem on controller port COM3 (the remote access device "Bench
// modem on COM3:"), and a Vesk receiver on COM1 with a second modem on its port "d" (PYX2).
#pragma once
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "periphery/daisy/SetupDevice.h"
#include "periphery/dialing/SetupDialup.h"
#include "periphery/dialup/DialupConnection.h"
#include "periphery/dialup/LanguageFile.h"
#include "platform/ConfigService.h"
#include "platform/ConnectionManager.h"
#include "platform/Dialler.h"
#include "platform/Registry.h"
#include "platform/RemoteAccess.h"
#include "platform/Settings.h"
#include "platform/Tapi.h"
#include "platform/Window.h"
#include "qivutils/DebugSettings.h"
#include "qivutils/Logging.h"
#include "qivutils/Xlate.h"
#include "sim/AtModem.h"
#include "tests/link/LinkFixture.h"

namespace dialuptest {

using CStringW = qiv_text::CQivStringT<unsigned short>;
namespace plat = qiv_platform;

inline CStringW W(const char16_t* text) { return CStringW(text); }

/// A host window on the test thread that keeps the status texts and dial events it is posted.
struct DialWindow {
    struct Event {
        plat::DWORD state;
        plat::DWORD error;
        bool operator==(const Event&) const = default;
    };
    std::vector<std::string> texts;
    std::vector<Event> events;
    plat::HostWindow window{[this](std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
        if (msg == UM_STATUS_TEXT && wParam == 1) {
            auto* text = reinterpret_cast<CStringW*>(lParam);
            texts.push_back(text->ToUtf8());
            delete text;
        } else if (msg == plat::UM_RAS_DIAL_EVENT) {
            events.push_back({static_cast<plat::DWORD>(wParam), static_cast<plat::DWORD>(lParam)});
        }
        return std::intptr_t{0};
    }};
    HWND Handle() { return &window; }
    std::vector<std::string> Texts() {
        window.Pump();
        return texts;
    }
    std::vector<plat::DWORD> States() {
        window.Pump();
        std::vector<plat::DWORD> states;
        for (const auto& e : events) states.push_back(e.state);
        return states;
    }
};

/// The platform's dial-up services and the process-wide state, fresh for one test.
class CleanDialupState {
public:
    CleanDialupState() {
        static std::atomic<int> counter{0};
        path_ = ::testing::TempDir() + "dialup-registry-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        plat::Registry::Instance().Reset();
        plat::Registry::Instance().SetBackingFile(path_);
        plat::ClearSettings();
        qiv_settings::SetControllerModel(qiv_settings::EControllerModel::Generic);
    }
    ~CleanDialupState() {
        // Calls first: their threads end before anything they use goes.
        plat::ResetRemoteAccess();
        plat::ResetConnectionManager();
        plat::AbortAllDialSessions();
        plat::ResetTapi();
        plat::ResetConfigService();
        CDialupConnection::Instance().Reset();
        CSetupDevice::UnloadPeripheryObjs();
        plat::Registry::Instance().Reset();
        std::remove(path_.c_str());
        plat::ClearSettings();
        qiv_settings::SetControllerModel(qiv_settings::EControllerModel::Generic);
        qiv_logging::ForgetSecretValues();
        qiv_text::ClearTranslations();
        CLanguageFile::Reset();
    }
    const std::string& RegistryFile() const { return path_; }

private:
    std::string path_;
};

/// The options of a bench modem whose port runs at baud.
inline sim::AtModemOptions ModemAt(const std::string& name, std::uint32_t baud) {
    sim::AtModemOptions options;
    options.name = name;
    options.config.baudRate = baud;
    return options;
}

/// CSetupDialup with its protected steps reachable.
class TestableSetupDialup : public CSetupDialup {
public:
    using CSetupDialup::CSetupDialup;
    using CSetupDialup::Dial;
    using CSetupDialup::GetPortNumFromStr;
    using CSetupDialup::MakeDialupConnection;
    using CSetupDialup::ModifyBRValue;
    using CSetupDialup::ModifyDialingRuleIfNeeded;
    using CSetupDialup::PYX2PreProcess;
    using CSetupDialup::SaveModemInfo;
    using CSetupDialup::SetBaudRate;
    using CSetupDialup::SetDialingRuleKeyValue;
};

/// The device name of the bench modem on COM3 and its remote access device setting item.
inline constexpr char kBenchModemName[] = "Bench modem on COM3:";

class DialupBench : public LinkFixture {
protected:
    DialWindow window;
    CleanDialupState state;  // after the window: calls end before the window goes
    sim::AtModem& modem = bench.AddDevice<sim::AtModem>(ModemAt("modem-com3", 115200));
    RadioParameters radio;

    DialupBench() {
        bench.ConnectController(3, modem.Port());
        plat::SetSetting(plat::kRasDevicesSetting, std::string("modem:") + kBenchModemName);
        radio.Port = 3;
        radio.BaudRate = 115200;
    }

    /// A setup for the receiver language with the bench's link, the radio record, the number and
    /// credentials, and the test's window.
    std::unique_ptr<TestableSetupDialup> Setup(EReceiverLanguage language = eLanguageVesk,
                                               const char16_t* phone = u"*99#") {
        auto setup = std::make_unique<TestableSetupDialup>(language);
        CommSettings comm;
        comm.ComPort = 1;
        setup->SetComm(comm);
        setup->SetRadioPara(&radio);
        setup->SetNetworkParam(W(phone), W(u"fielduser"), W(u"s3cret-pass"), W(u""), W(u""));
        setup->SetNotifyWnd(window.Handle());
        return setup;
    }
    /// Sleeps on the platform clock (the dialler runs meanwhile).
    void Wait(std::uint32_t ms) { plat::Sleep(ms); }
};

}  // namespace dialuptest
