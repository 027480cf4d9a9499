// The script engine on the bench: an AT modem on controller port COM1, a byte-recording peer on COM2,
// an engine on the open port, scripts written to a temporary folder, and the library's dialogs,
// status texts and log captured.
#pragma once
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "periphery/link/VeskCommonFunc.h"
#include "periphery/script/CommandsEx.h"
#include "platform/Clock.h"
#include "platform/Dialog.h"
#include "platform/Window.h"
#include "qivutils/Logging.h"
#include "sim/AtModem.h"
#include "sim/Bench.h"

class ScriptFixture : public ::testing::Test {
protected:
    using CStringA = qiv_text::CQivStringT<char>;
    using CStringW = qiv_text::CQivStringT<unsigned short>;

    sim::Bench bench;
    qiv_platform::ScopedClock clock{bench.Clock()};
    qiv_platform::RecordingDialogService dialogs;
    qiv_platform::ScopedDialogService dialogScope{dialogs};
    qiv_logging::CaptureSink log;
    sim::AtModem& modem = bench.AddDevice<sim::AtModem>();
    sim::ScriptedPeer& peer = bench.AddScriptedPeer("peer");
    std::vector<std::string> statusTexts;
    qiv_platform::HostWindow window{[this](std::uint32_t msg, std::uintptr_t, std::intptr_t lParam) -> std::intptr_t {
        if (msg == UM_STATUS_TEXT) {
            auto* text = reinterpret_cast<CStringW*>(lParam);
            statusTexts.push_back(text->ToUtf8());
            delete text;
        }
        return 0;
    }};
    CVeskCommonFunc link;
    HANDLE port = INVALID_HANDLE_VALUE;
    std::unique_ptr<CCommandsEx> engine;
    std::filesystem::path dir;
    static inline int s_runs = 0;

    /// Opens COM<com> (1: the modem, 2: the recording peer) and makes the engine on it.
    void Open(int com = 1) {
        CommSettings s;
        s.ComPort = com;
        port = link.InitPort(&s, com);
        ASSERT_NE(port, INVALID_HANDLE_VALUE);
        engine = std::make_unique<CCommandsEx>(eLanguageVesk, port, &window);
    }

    void SetUp() override {
        bench.ConnectController(1, modem.Port());
        bench.ConnectController(2, peer);
        // One folder per process and test (ctest runs the cases in parallel processes).
        dir = std::filesystem::temp_directory_path() /
              ("periphery-script-" + std::to_string(::getpid()) + "-" + std::to_string(++s_runs));
        std::filesystem::create_directories(dir);
    }

    void TearDown() override {
        engine.reset();
        if (port != INVALID_HANDLE_VALUE) link.ClosePort(port);
        qiv_logging::ForgetSecretValues();  // the PINs and passwords a run marked
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    /// Writes raw bytes as a script file and returns its path.
    std::string WriteFile(const std::string& bytes, const std::string& name = "test.spt") {
        const std::filesystem::path path = dir / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    /// The lines joined with CR LF, each line ended.
    static std::string Crlf(std::initializer_list<std::string> lines) {
        std::string out;
        for (const auto& l : lines) out += l + "\r\n";
        return out;
    }
    /// Writes the lines as a script (CR LF line ends) and runs it.
    bool Run(std::initializer_list<std::string> lines) { return engine->LoadMapFile(WriteFile(Crlf(lines)).c_str()); }
    bool RunBytes(const std::string& bytes) { return engine->LoadMapFile(WriteFile(bytes).c_str()); }

    /// Texts of the captured level-1 records.
    std::vector<std::string> Failures() const {
        std::vector<std::string> out;
        for (const auto& r : log.Records())
            if (r.level == 1 && !r.trace) out.push_back(r.text);
        return out;
    }
    std::uint64_t NowMs() { return bench.Clock().NowUs() / 1000; }
};
