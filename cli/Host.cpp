#include "cli/Host.h"

#include <unistd.h>

#include <iostream>

#include "cli/Simulation.h"
#include "platform/PortMap.h"
#include "platform/Text.h"
#include "platform/Trace.h"
#include "qivutils/DebugSettings.h"
#include "qivutils/Logging.h"

namespace periphery_cli {

namespace plat = qiv_platform;

int TerminalDialogService::MessageBox(plat::HWND, const std::u16string& text, const std::u16string& caption,
                                      std::uint32_t flags) {
    std::string t = plat::ToUtf8(text), c = plat::ToUtf8(caption);
    if (c == "Warning") ++m_warnings;
    m_out << (c.empty() ? "Message" : c) << ": " << t << std::endl;
    const std::uint32_t type = flags & plat::MB_TYPEMASK;
    if (type == plat::MB_OK) return plat::IDOK;
    struct Choice {
        const char* word;
        int id;
    };
    std::vector<Choice> choices;
    switch (type) {
        case plat::MB_OKCANCEL: choices = {{"ok", plat::IDOK}, {"cancel", plat::IDCANCEL}}; break;
        case plat::MB_ABORTRETRYIGNORE: choices = {{"abort", plat::IDABORT}, {"retry", plat::IDRETRY}, {"ignore", plat::IDIGNORE}}; break;
        case plat::MB_YESNOCANCEL: choices = {{"yes", plat::IDYES}, {"no", plat::IDNO}, {"cancel", plat::IDCANCEL}}; break;
        case plat::MB_YESNO: choices = {{"yes", plat::IDYES}, {"no", plat::IDNO}}; break;
        case plat::MB_RETRYCANCEL: choices = {{"retry", plat::IDRETRY}, {"cancel", plat::IDCANCEL}}; break;
        default: return plat::DefaultButton(flags);
    }
    if (!m_interactive) {
        m_out << "  (answered " << choices.front().word << ")" << std::endl;
        return choices.front().id;
    }
    for (;;) {
        m_out << "  [";
        for (std::size_t i = 0; i < choices.size(); ++i) m_out << (i ? "/" : "") << choices[i].word;
        m_out << "] " << std::flush;
        std::string answer;
        if (!std::getline(std::cin, answer)) return choices.front().id;
        for (auto& ch : choices)
            if (!answer.empty() && answer == std::string(ch.word).substr(0, answer.size())) return ch.id;
    }
}

std::unique_ptr<plat::HostWindow> MakeStatusTextWindow(std::ostream& out) {
    return std::make_unique<plat::HostWindow>([&out](std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
        if (msg == UM_STATUS_TEXT && wParam == 1 && lParam != 0) {
            auto* text = reinterpret_cast<qiv_text::CQivStringT<unsigned short>*>(lParam);
            out << text->ToUtf8() << std::endl;
            delete text;
        }
        return std::intptr_t{0};
    });
}

Host::Host(const GlobalOptions& options, std::ostream& out, std::ostream& err, bool interactive)
    : m_options(options), m_out(out), m_err(err), m_dialogs(err, interactive) {
    m_dialogScope = std::make_unique<plat::ScopedDialogService>(m_dialogs);
    qiv_logging::SetLogToStderr(options.verbose);
    if (!options.logFile.empty() && !qiv_logging::SetLogFile(options.logFile.c_str()))
        m_err << "periphery: cannot write the log file " << options.logFile << std::endl;
    qiv_settings::SetDebugComms(options.debugComms);
    if (options.trace) {
        std::ostream* e = &m_err;
        plat::SetSerialTraceSink([e](const std::string& line) { *e << "trace " << line << std::endl; });
    }
}

Host::~Host() {
    if (m_options.trace) plat::SetSerialTraceSink(nullptr);
    m_sim.reset();
    if (m_mappedDevice) plat::UnmapPort(m_options.com);
    qiv_settings::SetDebugComms(false);
    if (!m_options.logFile.empty()) qiv_logging::SetLogFile(nullptr);
    qiv_logging::SetLogToStderr(true);
}

bool Host::Connect() {
    if (m_external) return true;
    if (m_options.simulate) {
        if (m_sim) return true;
        m_sim = std::make_unique<Simulation>(m_options.language, m_options.com, m_options.line);
        return true;
    }
    if (!m_options.device.empty()) {
        if (::access(m_options.device.c_str(), R_OK | W_OK) != 0) {
            Fail("connect", "cannot use the device " + m_options.device + ": " + plat::ErrorText(plat::ErrorFromErrno(errno)));
            return false;
        }
        plat::MapPortToDevice(m_options.com, m_options.device);
        m_mappedDevice = true;
    }
    return true;
}

CommSettings Host::MasterSettings() const {
    CommSettings s = m_options.line;
    s.ComPort = m_options.com;
    return s;
}

int Host::Fail(const std::string& job, const std::string& reason) {
    m_err << "periphery: " << job << ": " << reason << std::endl;
    return 1;
}

}  // namespace periphery_cli
