// The laser tests' world: a receiver of either language on controller port COM1 (or nothing but
// the device on COM1, for the direct paths), the simulated sensor, transmitter or range finder on a
// receiver port or on COM1, a host window that keeps the status texts, progress and measurements it
// is posted, and the library's dialogs and log captured (LinkFixture).
#pragma once
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "periphery/link/PeripheryTypes.h"
#include "platform/Window.h"
#include "qivutils/VantorParams.h"
#include "sim/NovatelReceiver.h"
#include "sim/RangeFinder.h"
#include "sim/VantorLine.h"
#include "sim/VantorSensor.h"
#include "sim/VantorTransmitter.h"
#include "sim/VeskReceiver.h"
#include "tests/daisy/DaisyFixture.h"

namespace lasertest {

using CStringW = qiv_text::CQivStringW;

/// The message number the tests hand the continuous loop for measurements.
constexpr unsigned kMeasurementMessage = 0x8123;

/// One measurement message as the window got it.
struct Posted {
    std::uintptr_t wParam;
    std::intptr_t lParam;
    bool operator==(const Posted&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Posted& p) {
    return os << "{0x" << std::hex << p.wParam << std::dec << ", " << p.lParam << "}";
}

/// The host's window: status texts, progress and measurements, on the thread that made it.
struct HostRecorder {
    std::vector<std::string> texts;
    std::vector<int> totals;  ///< every progress total set, in order
    int steps = 0;            ///< steps taken since the last total
    std::vector<Posted> measurements;
    qiv_platform::HostWindow window{[this](std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
        if (msg == UM_STATUS_TEXT && wParam == 1) {
            auto* text = reinterpret_cast<CStringW*>(lParam);
            texts.push_back(text->ToUtf8());
            delete text;
        } else if (msg == UM_PROGRESS) {
            if (wParam == 0) {
                totals.push_back(static_cast<int>(lParam));
                steps = 0;
            } else {
                ++steps;
            }
        } else if (msg == kMeasurementMessage) {
            measurements.push_back({wParam, lParam});
        }
        return std::intptr_t{0};
    }};
    HWND Handle() { return &window; }
    void Pump() { window.Pump(); }
};

/// A calibration table with the given entries (row, column, text); the others empty.
inline VantorParams::CalibrationData Table(std::initializer_list<std::tuple<int, int, const char*>> entries) {
    VantorParams::CalibrationData data{};
    for (const auto& [row, column, text] : entries) {
        auto& e = data.entries[row - 1][column - 1];
        e.present = 1;
        std::snprintf(e.text, sizeof e.text, "%s", text);
    }
    return data;
}

/// The sixteen calibration bodies of a table, row by row.
inline std::vector<std::string> EntryBodies(const VantorParams::CalibrationData& data) {
    std::vector<std::string> bodies;
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c) {
            const auto& e = data.entries[r - 1][c - 1];
            bodies.push_back("Y," + std::to_string(r) + "," + std::to_string(c) + "," + (e.present ? e.text : ""));
        }
    return bodies;
}

inline qiv_platform::LineConfig Rate(std::uint32_t baud) { return daisytest::Rate(baud); }

/// The receiver side: names and codes of the controller's port and the device's port.
struct Ports {
    EReceiverLanguage language;
    const char* master;
    const char* device;
    int deviceCode;
};
inline Ports PortsOf(EReceiverLanguage language) {
    return language == eLanguageVesk ? Ports{language, "a", "c", qiv_df::PortC}
                                     : Ports{language, "COM1", "COM2", qiv_df::NovatelCOM2};
}
inline std::string LanguageName(const ::testing::TestParamInfo<EReceiverLanguage>& info) {
    return info.param == eLanguageVesk ? "Vesk" : "Novatel";
}

/// A bench with a receiver of the test's language on COM1 whose device port starts at 9600, and
/// helpers to cable a device to that port or straight to COM1.
class LaserBench : public LinkFixture {
protected:
    daisytest::CleanState state;
    HostRecorder host;
    sim::Receiver* rx = nullptr;
    Ports ports{eLanguageVesk, "a", "c", qiv_df::PortC};

    void AddReceiver(EReceiverLanguage language) {
        ports = PortsOf(language);
        if (language == eLanguageVesk)
            rx = &bench.AddVeskReceiver({"vesk", 115200, {{ports.device, 9600}}, 3});
        else
            rx = &bench.AddNovatelReceiver({"novatel", 115200, {{ports.device, 9600}}});
        bench.ConnectController(1, rx->Port(ports.master));
    }
    /// The controller link settings (COM1, 115200 8N1).
    static CommSettings Master() {
        CommSettings s;
        s.ComPort = 1;
        return s;
    }
    /// The device port's settings: its receiver port code and rate.
    CommSettings Device(std::uint32_t rate) const {
        CommSettings s;
        s.ComPort = ports.deviceCode;
        s.BaudRate = rate;
        return s;
    }
    void CableToReceiver(sim::PeerPort& device) { bench.ConnectPeers(rx->Port(ports.device), device); }
    void CableToController(sim::PeerPort& device) { bench.ConnectController(1, device); }
    /// The receiver's device port as it is now: its rate and whether it takes commands.
    std::pair<std::uint32_t, bool> DevicePort() const {
        if (auto* vesk = dynamic_cast<sim::VeskReceiver*>(rx)) {
            const std::string base = std::string("/par/dev/ser/") + ports.device;
            return {static_cast<std::uint32_t>(std::stoul(vesk->Parameter(base + "/rate").value_or("0"))),
                    vesk->Parameter(base + "/imode").value_or("") == "cmd"};
        }
        auto s = static_cast<sim::NovatelReceiver*>(rx)->Settings(ports.device);
        return {s.baud, s.rxType == "NOVATEL"};
    }
    /// The command lines the receiver got on the controller's port.
    std::vector<std::string> ReceiverLines() const { return rx ? rx->ReceivedLines(ports.master) : std::vector<std::string>{}; }
    /// Message boxes with the caption "Message", by text.
    std::vector<std::string> Messages() const {
        std::vector<std::string> texts;
        for (const auto& m : dialogs.Messages())
            if (m.caption == "Message") texts.push_back(m.text);
        return texts;
    }
    /// The lines a device should have received for these bodies, as the bench frames them.
    static std::vector<std::string> Framed(char device, const std::vector<std::string>& bodies) {
        std::vector<std::string> lines;
        for (const auto& b : bodies) {
            std::string line = sim::vantor::CommandLine(device, b);
            lines.push_back(line.substr(0, line.size() - 2));
        }
        return lines;
    }
    static std::vector<std::string> Texts(const std::vector<sim::VantorPeer::ReceivedLine>& lines) {
        std::vector<std::string> texts;
        for (const auto& l : lines) texts.push_back(l.text);
        return texts;
    }
};

}  // namespace lasertest
