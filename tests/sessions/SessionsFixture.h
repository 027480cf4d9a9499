// The session tests' world: a Vesk receiver on the bench with the host's connection on its port "a"
// (opened by the host's own command object through a tap that keeps every byte written), a host
// window that keeps the progress messages, and the library's log captured.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "periphery/link/VeskCommonFunc.h"
#include "periphery/sessions/SetupSessions.h"
#include "platform/Serial.h"
#include "platform/Window.h"
#include "tests/daisy/DaisyFixture.h"
#include "tests/link/LinkFixture.h"

namespace sessionstest {

/// A host window on the test thread that keeps the progress messages it is posted.
struct ProgressWindow {
    struct Message {
        std::uintptr_t wParam;
        std::intptr_t lParam;
        bool operator==(const Message&) const = default;
    };
    std::vector<Message> messages;
    qiv_platform::HostWindow window{[this](std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
        if (msg == UM_PROGRESS) messages.push_back({wParam, lParam});
        return std::intptr_t{0};
    }};
    HWND Handle() { return &window; }
    /// Progress start (wParam 0, lParam 30) followed by steps (wParam 1) one after the other: the
    /// number of steps; -1 when the messages are anything else.
    int Steps() {
        window.Pump();
        if (messages.empty() || !(messages[0] == Message{0, CSetupSessions::kProgressSteps})) return -1;
        for (std::size_t i = 1; i < messages.size(); ++i)
            if (!(messages[i] == Message{1, 0})) return -1;
        return static_cast<int>(messages.size()) - 1;
    }
};

class SessionsBench : public LinkFixture {
public:
    sim::VeskReceiver& rx = bench.AddVeskReceiver();
    CVeskCommonFunc host;  // the host's own command object: the port is the host's
    daisytest::TapPipe* tap = nullptr;
    HANDLE port = INVALID_HANDLE_VALUE;
    ProgressWindow progress;

    SessionsBench() {
        qiv_platform::DWORD error = 0;
        auto pipe = bench.OpenLine(rx.Port("a"), error);
        EXPECT_TRUE(pipe) << error;
        auto owned = std::make_unique<daisytest::TapPipe>(std::move(pipe));
        tap = owned.get();
        port = qiv_platform::OpenCommOnPipe(std::move(owned), "COM1:");
        CommSettings settings;
        EXPECT_TRUE(host.InitOpenPort(port, &settings));
    }
    ~SessionsBench() override { qiv_platform::CloseHandle(port); }

    /// Writes plan with a setup made for the run; its result.
    int Write(CSessions& plan, HWND window = nullptr) {
        CSetupSessions setup(eLanguageVesk, port, window ? window : progress.Handle());
        return setup.SetSessionCode(&plan);
    }
    /// The receiver's value of a /par/sess path.
    std::string Sess(const std::string& path) { return rx.Sessions().Parameter(path).value_or("?"); }
    void SetSessionKnobs(const sim::VeskSessions::Knobs& knobs) { rx.Sessions().SetKnobs(knobs); }
    template <class F>
    void SetReceiverKnobs(F change) {
        auto k = rx.GetKnobs();
        change(k);
        rx.SetKnobs(k);
    }
};

/// A text of 16-bit units for a command field.
inline void SetText(CSessions::Command& command, const std::u16string& text) {
    std::size_t i = 0;
    for (; i < text.size() && i < CSessions::kCommandFieldUnits; ++i) command.text[i] = text[i];
    if (i < CSessions::kCommandFieldUnits) command.text[i] = 0;
    command.enabled = 1;
}

}  // namespace sessionstest
