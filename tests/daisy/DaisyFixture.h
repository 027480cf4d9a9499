// The daisy-chain tests' world: a receiver of either language on controller port COM1, a plain AT
// modem cabled to one of its ports, the library's dialogs and log captured, the platform registry
// in a temporary file, a host window that collects status texts, and a clean periphery registry
// and dial-up state around every test.
#pragma once
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "periphery/daisy/SetupDevice.h"
#include "periphery/dialup/DialupConnection.h"
#include "platform/Registry.h"
#include "platform/Serial.h"
#include "platform/Settings.h"
#include "platform/Window.h"
#include "qivutils/Xlate.h"
#include "sim/AtModem.h"
#include "periphery/link/NovatelCommonFunc.h"
#include "periphery/link/VeskCommonFunc.h"
#include "platform/Text.h"
#include "tests/link/LinkFixture.h"

namespace daisytest {

using CStringA = qiv_text::CQivStringT<char>;
using CStringW = qiv_text::CQivStringT<unsigned short>;

/// A host window on the test thread that keeps the status texts it is sent or posted.
struct StatusWindow {
    std::vector<std::string> texts;
    qiv_platform::HostWindow window{[this](std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
        if (msg == UM_STATUS_TEXT && wParam == 1) {
            auto* text = reinterpret_cast<CStringW*>(lParam);
            texts.push_back(text->ToUtf8());
            delete text;
        }
        return std::intptr_t{0};
    }};
    HWND Handle() { return &window; }
};

/// Serves the registry and dial-up state fresh for each test and points the platform registry at a
/// file of the test's own.
class CleanState {
public:
    CleanState() {
        static std::atomic<int> counter{0};
        path_ = ::testing::TempDir() + "daisy-registry-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        qiv_platform::Registry::Instance().Reset();
        qiv_platform::Registry::Instance().SetBackingFile(path_);
    }
    ~CleanState() {
        CSetupDevice::UnloadPeripheryObjs();
        CDialupConnection::Instance().Reset();
        qiv_platform::Registry::Instance().Reset();
        std::remove(path_.c_str());
        qiv_text::ClearTranslations();
        qiv_platform::ClearSettings();
    }

private:
    std::string path_;
};

inline qiv_platform::LineConfig Rate(std::uint32_t baud) {
    qiv_platform::LineConfig c;
    c.baudRate = baud;
    return c;
}

/// A plain AT modem whose port runs at baud.
inline sim::AtModemOptions ModemAt(std::uint32_t baud) {
    sim::AtModemOptions options;
    options.name = "modem";
    options.config = Rate(baud);
    return options;
}

/// Vesk receiver, controller on "a" at 115200, modem on "c" (port "c" at 9600, modem at 38400).
class VeskBench : public LinkFixture {
protected:
    CleanState state;
    sim::VeskReceiver& rx = bench.AddVeskReceiver({"vesk", 115200, {{"c", 9600}}, 3});
    sim::AtModem& modem = bench.AddDevice<sim::AtModem>(ModemAt(38400));
    VeskBench() {
        bench.ConnectController(1, rx.Port("a"));
        bench.ConnectPeers(rx.Port("c"), modem.Port());
    }
    std::vector<std::string> Lines() { return rx.ReceivedLines("a"); }
    std::string Param(const std::string& path) { return rx.Parameter(path).value_or("?"); }
};

/// Novatel receiver, controller on COM1 at 115200, modem on COM2 (COM2 at 9600, modem at 38400).
class NovatelBench : public LinkFixture {
protected:
    CleanState state;
    sim::NovatelReceiver& rx = bench.AddNovatelReceiver({"novatel", 115200, {{"COM2", 9600}}});
    sim::AtModem& modem = bench.AddDevice<sim::AtModem>(ModemAt(38400));
    NovatelBench() {
        bench.ConnectController(1, rx.Port("COM1"));
        bench.ConnectPeers(rx.Port("COM2"), modem.Port());
    }
    std::vector<std::string> Lines() { return rx.ReceivedLines("COM1"); }
};

/// A controller end that records every byte the library writes and can refuse line rates (a
/// controller port that cannot take a rate).
class TapPipe final : public qiv_platform::BytePipe {
public:
    explicit TapPipe(std::unique_ptr<qiv_platform::BytePipe> inner) : inner_(std::move(inner)) {}
    bool Configure(const qiv_platform::LineConfig& c, qiv_platform::DWORD& error) override {
        if (c.baudRate == refusedRate) {
            error = qiv_platform::ERROR_INVALID_PARAMETER;
            return false;
        }
        return inner_->Configure(c, error);
    }
    qiv_platform::LineConfig Config() const override { return inner_->Config(); }
    long Write(const std::uint8_t* data, std::size_t n, std::uint64_t deadlineUs, qiv_platform::DWORD& error) override {
        if (!failWrite.empty() &&
            std::string_view(reinterpret_cast<const char*>(data), n).find(failWrite) != std::string_view::npos) {
            failWrite.clear();
            error = qiv_platform::ERROR_IO_DEVICE;
            return -1;
        }
        long done = inner_->Write(data, n, deadlineUs, error);
        if (done > 0) written.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(done));
        return done;
    }
    long ReadAvailable(std::uint8_t* data, std::size_t n, qiv_platform::DWORD& error) override {
        return inner_->ReadAvailable(data, n, error);
    }
    bool WaitReadable(std::uint64_t deadlineUs, qiv_platform::DWORD& error) override {
        return inner_->WaitReadable(deadlineUs, error);
    }
    void Purge(bool input, bool output) override { inner_->Purge(input, output); }
    bool SetBreak(bool on, qiv_platform::DWORD& error) override { return inner_->SetBreak(on, error); }
    std::string Describe() const override { return "tap:" + inner_->Describe(); }

    /// Everything written so far; taken (and forgotten) by Take.
    std::string written;
    std::string Take() { return std::exchange(written, std::string()); }
    /// The next write holding this text fails with a device error (once).
    std::string failWrite;
    /// A rate Configure refuses (0: none).
    std::uint32_t refusedRate = 0;

private:
    std::unique_ptr<qiv_platform::BytePipe> inner_;
};

/// The receiver world with the controller's port opened through a tap on the line.
template <class Base>
class Tapped : public Base {
protected:
    /// Opens the controller end on the receiver port, wrapped in a tap, and applies the library's
    /// line settings (115200 8N1) and time-outs with the command object.
    HANDLE OpenTapped(CCommonFunc& cmd, const char* receiverPort) {
        qiv_platform::DWORD error = 0;
        auto pipe = this->bench.OpenLine(this->rx.Port(receiverPort), error, &line);
        EXPECT_TRUE(pipe) << error;
        auto owned = std::make_unique<TapPipe>(std::move(pipe));
        tap = owned.get();
        HANDLE h = qiv_platform::OpenCommOnPipe(std::move(owned), "COM1:");
        CommSettings settings;
        EXPECT_TRUE(cmd.InitOpenPort(h, &settings));
        return h;
    }
    /// Controller line rates applied so far, in order.
    std::vector<std::uint32_t> LineRates() const {
        std::vector<std::uint32_t> rates;
        for (const auto& c : line->ConfigHistory()) rates.push_back(c.config.baudRate);
        return rates;
    }
    TapPipe* tap = nullptr;
    std::shared_ptr<sim::BenchLine> line;
};

/// Writes text on the port and returns what arrives within the next 1.2 s of quiet-ended reading.
inline std::string Ask(CCommonFunc& cmd, HANDLE port, const std::string& text) {
    if (!cmd.SendCmd(port, text.data(), static_cast<int>(text.size()))) return "<send failed>";
    std::string all;
    for (int i = 0; i < 4; ++i) {
        char buffer[512];
        int count = 0;
        if (!cmd.ReceiveCmdTimed(port, buffer, sizeof buffer, count) || count == 0) break;
        all.append(buffer, static_cast<std::size_t>(count));
    }
    return all;
}

}  // namespace daisytest
