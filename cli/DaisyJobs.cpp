// Jobs of the daisy chain and the controller's own power outputs:
//   daisy SLAVE --rate N [--keep-master-rate] [--handshake] [--send TEXT]... [--leave-open]
//   controller-power (modem|hc|wc) (on|off|cycle|state) [--library PATH]
#include <cctype>
#include <iomanip>
#include <memory>
#include <optional>

#include "cli/Jobs.h"
#include "cli/ReceiverPorts.h"
#include "periphery/daisy/ControllerPower.h"
#include "periphery/daisy/DaisyMode.h"
#include "periphery/daisy/SetupDevice.h"
#include "platform/Library.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "platform/Window.h"
#include "qivutils/Xlate.h"

namespace periphery_cli {

namespace {

using CStringA = qiv_text::CQivStringT<char>;
using CStringW = qiv_text::CQivStringT<unsigned short>;



/// TEXT with \r, \n, \t and \\ turned into the characters; nothing for another escape.
std::optional<std::string> Unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i >= text.size()) return std::nullopt;
        switch (text[i]) {
            case 'r': out += '\r'; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case '\\': out += '\\'; break;
            default: return std::nullopt;
        }
    }
    return out;
}

/// The job as a setup object: its command object reports to the job's window; it owns the
/// controller port and the daisy chain for the length of the job.
class DaisyChainJob : public CSetupDevice {
public:
    DaisyChainJob(Host& host, HWND window, qiv_platform::HostWindow& pump)
        : CSetupDevice(host.Options().language, window), m_host(host), m_pump(pump) {}
    ~DaisyChainJob() override {
        // A chain left open on purpose stays open in the receiver; only the object goes.
        delete m_pDaisy;
        if (GetCommonFunc() && m_port != INVALID_HANDLE_VALUE) GetCommonFunc()->ClosePort(m_port);
    }

    int Run(const std::string& slave, unsigned long rate, bool keepMasterRate, bool handshake,
            const std::vector<std::string>& texts, bool leaveOpen) {
        CCommonFunc* cmd = GetCommonFunc();
        if (!cmd) return m_host.Fail("daisy", "no command layer for this receiver language");
        CommSettings line = m_host.MasterSettings();
        m_port = cmd->InitPort(&line, line.ComPort);
        if (m_port == INVALID_HANDLE_VALUE)
            return m_host.Fail("daisy", "cannot open controller port COM" + std::to_string(line.ComPort));
        if (!cmd->TestReceiver(m_port)) return m_host.Fail("daisy", "the receiver does not answer");
        CStringA master;
        if (!cmd->GetMasterPort(m_port, master)) return m_host.Fail("daisy", "cannot read the master port");

        Status("Opening Daisy Chain");
        m_pDaisy = CDaisyMode::CreateNew(m_host.Options().language, m_port, leaveOpen ? 1 : 0);
        if (!m_pDaisy ||
            !m_pDaisy->OpenDaisyMode(master, keepMasterRate ? 1 : 0, slave.c_str(), rate, handshake ? 1 : 0)) {
            Status("Failed To Open Daisy Chain");
            return m_host.Fail("daisy", "the daisy chain did not open");
        }
        Status("Daisy Chain Opened");
        m_host.Out() << "Chain " << static_cast<const char*>(master) << " -> " << slave << " at " << rate
                     << (keepMasterRate ? " (master port keeps its rate)" : "") << std::endl;

        for (const std::string& text : texts) {
            m_host.Out() << "> " << qiv_platform::EscapeBytes(text) << std::endl;
            if (!cmd->SendCmd(m_port, text.data(), static_cast<int>(text.size())))
                return m_host.Fail("daisy", "cannot write to the controller port");
            std::string answer = Collect(*cmd);
            m_host.Out() << "< " << (answer.empty() ? "(no answer)" : qiv_platform::EscapeBytes(answer)) << std::endl;
        }

        if (leaveOpen) {
            m_host.Out() << "Daisy chain left open." << std::endl;
            return 0;
        }
        const bool closed = m_pDaisy->CloseDaisyMode(1, 0) != 0;
        if (closed) Status("Daisy Chain Closed");
        const bool read = PrintPorts(*cmd, master, slave);
        if (!closed)
            return m_host.Fail("daisy", "the daisy chain could not be closed in full (a slave port that was in a "
                                        "data mode cannot be set back)");
        if (!read) return m_host.Fail("daisy", "the restored receiver settings could not be read");
        return 0;
    }

private:
    /// What the device sends back: reads until the line has been quiet for a read's window.
    std::string Collect(CCommonFunc& cmd) {
        std::string all;
        for (int i = 0; i < 16; ++i) {
            char buffer[4096];
            int count = 0;
            if (!cmd.ReceiveCmdTimed(m_port, buffer, sizeof buffer, count) || count <= 0) break;
            all.append(buffer, static_cast<std::size_t>(count));
        }
        return all;
    }

    bool PrintPorts(CCommonFunc& cmd, const CStringA& master, const std::string& slave) {
        m_host.Out() << "Receiver ports after the close:" << std::endl
                     << std::left << std::setw(6) << "PORT" << std::setw(10) << "RATE" << "INPUT MODE" << std::endl;
        bool all = true;
        for (const std::string& port : {std::string(static_cast<const char*>(master)), slave}) {
            unsigned long rate = 0;
            int mode = -1;
            bool rateOk = cmd.GetPortRate(m_port, port.c_str(), rate);
            bool modeOk = cmd.GetPortInputMode(m_port, port.c_str(), mode);
            all = all && rateOk && modeOk;
            m_host.Out() << std::left << std::setw(6) << port << std::setw(10) << (rateOk ? std::to_string(rate) : "?")
                         << (modeOk ? (mode == 0 ? "command" : "other (data or pass-through)") : "?")
                         << (port == static_cast<const char*>(master) ? "  (controller)" : "") << std::endl;
        }
        return all;
    }

    /// A status text as a setup posts it, shown as soon as it arrives.
    void Status(const char* text) {
        SetDisplayText(Xlate(CStringW(text)));
        m_pump.Pump();
    }

    Host& m_host;
    qiv_platform::HostWindow& m_pump;
    HANDLE m_port = INVALID_HANDLE_VALUE;
    CDaisyMode* m_pDaisy = nullptr;
};

}  // namespace

int JobDaisy(Host& host, const Words& words) {
    std::string error;
    auto args = ParseJobArgs(words, {"rate", "send"}, {"keep-master-rate", "handshake", "leave-open"}, error);
    if (!args) return host.Fail("daisy", error);
    const EReceiverLanguage lang = host.Options().language;
    if (args->positional.size() != 1) return host.Fail("daisy", "takes one receiver port, the device's (slave) port");
    const std::string slave = ReceiverPortName(lang, args->positional[0]);
    if (slave.empty())
        return host.Fail("daisy", "no receiver port '" + args->positional[0] + "' (use " +
                                      (lang == eLanguageVesk ? "a, b, c or d" : "COM1, COM2, COM3 or AUX") + ")");
    unsigned long rate = 0;
    if (!args->Has("rate")) return host.Fail("daisy", "--rate N is needed: the rate of the device's port");
    if (!ParseUnsigned(args->Get("rate"), rate, 4000000) || rate == 0)
        return host.Fail("daisy", "--rate takes a rate in bits per second, not '" + args->Get("rate") + "'");
    std::vector<std::string> texts;
    if (args->Has("send")) {
        for (const std::string& t : args->options.at("send")) {
            auto text = Unescape(t);
            if (!text) return host.Fail("daisy", "--send '" + t + "': only \\r, \\n, \\t and \\\\ are escapes");
            if (text->empty()) return host.Fail("daisy", "--send needs a text");
            texts.push_back(*text);
        }
    }
    if (!host.Connect()) return 1;

    // Status texts come to this window and are printed as they arrive.
    auto statusWindow = MakeStatusTextWindow(host.Out());
    qiv_platform::HostWindow& window = *statusWindow;
    DaisyChainJob job(host, &window, window);
    return job.Run(slave, rate, args->Has("keep-master-rate"), args->Has("handshake"), texts, args->Has("leave-open"));
}

int JobControllerPower(Host& host, const Words& words) {
    std::string error;
    auto args = ParseJobArgs(words, {"library"}, {}, error);
    if (!args) return host.Fail("controller-power", error);
    if (args->positional.size() != 2)
        return host.Fail("controller-power", "takes an output and an action: (modem|hc|wc) (on|off|cycle|state)");
    const std::string output = args->positional[0], action = args->positional[1];
    if (output != "modem" && output != "hc" && output != "wc")
        return host.Fail("controller-power", "the output is modem, hc or wc, not '" + output + "'");
    if (action != "on" && action != "off" && action != "cycle" && action != "state")
        return host.Fail("controller-power", "the action is on, off, cycle or state, not '" + action + "'");
    if ((action == "cycle" || action == "state") && output != "hc")
        return host.Fail("controller-power", "'" + action + "' is available for the hc output only");

    // --library names the power library for this job only.
    const auto previous = qiv_platform::GetSetting(CControllerPower::kLibrarySetting);
    if (args->Has("library")) qiv_platform::SetSetting(CControllerPower::kLibrarySetting, args->Get("library"));
    struct Restore {
        const std::optional<std::string>& previous;
        bool set;
        ~Restore() {
            if (!set) return;
            if (previous)
                qiv_platform::SetSetting(CControllerPower::kLibrarySetting, *previous);
            else
                qiv_platform::ClearSetting(CControllerPower::kLibrarySetting);
        }
    } restore{previous, args->Has("library")};

    CControllerPower power;
    if (!power.Load())
        return host.Fail("controller-power", "cannot load the power library " + CControllerPower::LibraryName() + ": " +
                                                 qiv_platform::LibraryErrorText());
    const bool on = action == "on";
    if (action == "state") {
        host.Out() << "HC output: " << (power.GetHCPowerState() ? "on" : "off") << std::endl;
        return 0;
    }
    bool ok;
    if (action == "cycle") {
        ok = power.PowerCycleHC();
    } else if (output == "modem") {
        ok = power.SetModemPower(on);
    } else if (output == "hc") {
        ok = power.SetHCPowerState(on);
    } else {
        ok = power.SetWCPowerState(on);
    }
    if (!ok) {
        std::string why = "the platform refused, or the power library lacks the function";
        if (output == "modem" && power.ModemSelection() >= 0)
            why += " (modem selection " + std::to_string(power.ModemSelection()) + ")";
        return host.Fail("controller-power", why);
    }
    host.Out() << (output == "modem" ? "Modem" : output == "hc" ? "HC output" : "WC output")
               << (action == "cycle" ? " power-cycled." : on ? " switched on." : " switched off.") << std::endl;
    return 0;
}

}  // namespace periphery_cli
