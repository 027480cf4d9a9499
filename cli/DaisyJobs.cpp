// Jobs of the daisy chain and the controller's own power outputs:
//   daisy SLAVE --rate N [--keep-master-rate] [--handshake] [--send TEXT]... [--leave-open]
//   daisy SLAVE --close [--rate N]
//   controller-power (modem|hc|wc) (on|off|cycle|state) [--library PATH]
// A chain the job opens is closed again however the job ends short of --leave-open: Ctrl-C closes
// it and restores the receiver's ports. A chain that stays open (--leave-open, a second Ctrl-C, a
// lost line) is noted in the registry with the rates to give back, and `daisy SLAVE --close` sends
// the receiver's escape and sets both ports back.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <iomanip>
#include <memory>
#include <optional>

#include "cli/Jobs.h"
#include "cli/Interrupt.h"
#include "cli/ReceiverPorts.h"
#include "periphery/daisy/ControllerPower.h"
#include "periphery/daisy/DaisyMode.h"
#include "periphery/daisy/NovatelDaisyMode.h"
#include "periphery/daisy/SetupDevice.h"
#include "periphery/daisy/VeskDaisyMode.h"
#include "platform/Clock.h"
#include "platform/Library.h"
#include "platform/Registry.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "platform/Window.h"
#include "qivutils/Xlate.h"

namespace periphery_cli {

namespace {

using CStringA = qiv_text::CQivStringT<char>;
using CStringW = qiv_text::CQivStringT<unsigned short>;
namespace plat = qiv_platform;

// Where an open chain is noted: one sub key per controller port, under the user's root.
constexpr const char kOpenChainsKey[] = "Software\\QIV\\Periphery\\OpenChains";

/// A chain that was left open on a real device, as noted when it opened.
struct OpenChainNote {
    std::string device;
    int language = 0;
    std::string master, slave;
    unsigned long rate = 0, masterRate = 0, slaveRate = 0;
    int slaveInputMode = 0;
    bool keepMasterRate = false;
};

std::string ChainKey(int com) { return std::string(kOpenChainsKey) + "\\COM" + std::to_string(com); }

void NoteOpenChain(int com, const OpenChainNote& n) {
    auto& reg = plat::Registry::Instance();
    const auto root = plat::RegRoot::CurrentUser;
    const std::string key = ChainKey(com);
    reg.SetString(root, key, "Device", n.device);
    reg.SetDword(root, key, "Language", static_cast<std::uint32_t>(n.language));
    reg.SetString(root, key, "Master", n.master);
    reg.SetString(root, key, "Slave", n.slave);
    reg.SetDword(root, key, "Rate", static_cast<std::uint32_t>(n.rate));
    reg.SetDword(root, key, "MasterRate", static_cast<std::uint32_t>(n.masterRate));
    reg.SetDword(root, key, "SlaveRate", static_cast<std::uint32_t>(n.slaveRate));
    reg.SetDword(root, key, "SlaveInputMode", static_cast<std::uint32_t>(n.slaveInputMode));
    reg.SetDword(root, key, "KeepMasterRate", n.keepMasterRate ? 1u : 0u);
}

std::optional<OpenChainNote> FindOpenChain(int com, const std::string& device) {
    auto& reg = plat::Registry::Instance();
    const auto root = plat::RegRoot::CurrentUser;
    const std::string key = ChainKey(com);
    if (!reg.KeyExists(root, key)) return std::nullopt;
    OpenChainNote n;
    n.device = reg.GetString(root, key, "Device").value_or("");
    if (n.device != device) return std::nullopt;
    n.language = static_cast<int>(reg.GetDword(root, key, "Language").value_or(0));
    n.master = reg.GetString(root, key, "Master").value_or("");
    n.slave = reg.GetString(root, key, "Slave").value_or("");
    n.rate = reg.GetDword(root, key, "Rate").value_or(0);
    n.masterRate = reg.GetDword(root, key, "MasterRate").value_or(0);
    n.slaveRate = reg.GetDword(root, key, "SlaveRate").value_or(0);
    n.slaveInputMode = static_cast<int>(static_cast<std::int32_t>(reg.GetDword(root, key, "SlaveInputMode").value_or(0)));
    n.keepMasterRate = reg.GetDword(root, key, "KeepMasterRate").value_or(0) != 0;
    return n;
}

void ForgetOpenChain(int com) { plat::Registry::Instance().DeleteKey(plat::RegRoot::CurrentUser, ChainKey(com)); }

/// The library's chain of the language, set up as if it had opened the chain described: its close
/// then sends the receiver's escape and gives the ports back their rates and command mode.
template <class Base>
class RecoveryChain final : public Base {
public:
    RecoveryChain(HANDLE port, const std::string& master, const std::string& slave, unsigned long masterRate,
                  unsigned long slaveRate, bool keepMasterRate)
        : Base(port, 0) {
        this->m_strMaster = CStringA(master.c_str());
        this->m_strSlave = CStringA(slave.c_str());
        this->m_ulMasterRate = masterRate;
        this->m_ulSlaveRate = slaveRate;
        this->m_nKeepMasterRate = keepMasterRate ? 1 : 0;
        this->m_nSlaveInputMode = 0;  // command mode, whatever the port did before
        this->m_nClosed = 0;
    }
};

CDaisyMode* MakeRecoveryChain(EReceiverLanguage language, HANDLE port, const std::string& master,
                              const std::string& slave, unsigned long masterRate, unsigned long slaveRate,
                              bool keepMasterRate) {
    if (language == eLanguageNovatel)
        return new RecoveryChain<CNovatelDaisyMode>(port, master, slave, masterRate, slaveRate, keepMasterRate);
    return new RecoveryChain<CVeskDaisyMode>(port, master, slave, masterRate, slaveRate, keepMasterRate);
}

// The stand-in for the controller's power library that --simulate loads: built with the host and
// installed beside it (or where the setting names it).
constexpr const char kSimulatedPowerName[] = "libperiphery-simpower.so";
constexpr const char kSimulatedPowerSetting[] = "power.simulated_library";

/// Why the power library did not load, in the host's words.
std::string PowerLibraryProblem(const std::string& name) {
    if (name.find('/') == std::string::npos)
        return "not found in the system's library path (name it with --library PATH or the setting power.library)";
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return "no such file";
    if (!S_ISREG(st.st_mode)) return "not a file";
    if (::access(name.c_str(), R_OK) != 0) return "no permission to read it";
    return "not a shared library this program can load";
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
        const std::string masterName = static_cast<const char*>(master);

        InterruptScope interrupt("interrupted: closing the daisy chain and restoring the receiver's ports",
                                 "the daisy chain may still be open: bring the receiver back with `periphery daisy " +
                                     slave + " --close`");
        Status("Opening Daisy Chain");
        m_pDaisy = CDaisyMode::CreateNew(m_host.Options().language, m_port, leaveOpen ? 1 : 0);
        if (!m_pDaisy ||
            !m_pDaisy->OpenDaisyMode(master, keepMasterRate ? 1 : 0, slave.c_str(), rate, handshake ? 1 : 0)) {
            Status("Failed To Open Daisy Chain");
            return m_host.Fail("daisy", "the daisy chain did not open");
        }
        Status("Daisy Chain Opened");
        // Noted until it is closed, so that a chain left open can be brought back later.
        const bool noted = !m_host.Options().simulate && !m_host.Options().device.empty();
        if (noted) {
            OpenChainNote note;
            note.device = m_host.Options().device;
            note.language = m_host.Options().language;
            note.master = masterName;
            note.slave = slave;
            note.rate = rate;
            note.masterRate = m_pDaisy->GetSavedMasterRate();
            note.slaveRate = m_pDaisy->GetSavedSlaveRate();
            note.slaveInputMode = m_pDaisy->GetSavedSlaveInputMode();
            note.keepMasterRate = keepMasterRate;
            NoteOpenChain(m_host.Options().com, note);
        }
        m_host.Out() << "Chain " << masterName << " -> " << slave << " at " << rate
                     << (keepMasterRate ? " (master port keeps its rate)" : "") << std::endl;

        bool interrupted = false;
        int answered = 0;
        for (const std::string& text : texts) {
            if ((interrupted = InterruptScope::Requested())) break;
            m_host.Out() << "> " << qiv_platform::EscapeBytes(text) << std::endl;
            if (!cmd->SendCmd(m_port, text.data(), static_cast<int>(text.size()))) {
                Close(*cmd, masterName, slave, noted);
                return m_host.Fail("daisy", "cannot write to the controller port");
            }
            std::string answer = Collect(*cmd);
            if (!answer.empty()) ++answered;
            m_host.Out() << "< " << (answer.empty() ? "(no answer)" : qiv_platform::EscapeBytes(answer)) << std::endl;
        }
        interrupted = interrupted || InterruptScope::Requested();

        if (leaveOpen && !interrupted) {
            m_host.Out() << "Daisy chain left open; `periphery daisy " << slave << " --close` brings the receiver back."
                         << std::endl;
            return 0;
        }
        const int closed = Close(*cmd, masterName, slave, noted);
        if (closed != 0) return closed;
        if (interrupted) {
            m_host.Err() << "periphery: daisy: interrupted; the chain is closed and the ports restored" << std::endl;
            return kInterruptedStatus;
        }
        if (!texts.empty() && answered == 0)
            return m_host.Fail("daisy", "no text got an answer (is the device on, and does its port run at " +
                                            std::to_string(rate) + "?)");
        return 0;
    }

    /// Brings back a receiver left in pass-through: the escape on the controller's port (at the rate
    /// the chain runs at), then the library's close, which returns both ports to command mode and
    /// gives them back their rates (those noted when the chain opened, else the ones given).
    int Recover(const std::string& slave, unsigned long givenRate) {
        CCommonFunc* cmd = GetCommonFunc();
        if (!cmd) return m_host.Fail("daisy", "no command layer for this receiver language");
        const GlobalOptions& o = m_host.Options();
        OpenChainNote note;
        bool noted = false;
        if (!o.simulate && !o.device.empty()) {
            if (auto found = FindOpenChain(o.com, o.device)) {
                note = *found;
                noted = note.slave == slave && note.language == o.language;
            }
        }
        // The controller line speaks the rate the master port has while the chain is open.
        unsigned long lineRate = o.line.BaudRate;
        if (givenRate) lineRate = givenRate;
        else if (noted) lineRate = note.keepMasterRate ? note.masterRate : note.rate;
        const unsigned long masterRate = noted && note.masterRate ? note.masterRate : o.line.BaudRate;
        const unsigned long slaveRate = noted ? note.slaveRate : 0;  // 0: the slave keeps its rate

        CommSettings line = m_host.MasterSettings();
        line.BaudRate = static_cast<std::uint32_t>(lineRate);
        m_port = cmd->InitPort(&line, line.ComPort);
        if (m_port == INVALID_HANDLE_VALUE)
            return m_host.Fail("daisy", "cannot open controller port COM" + std::to_string(line.ComPort));
        m_host.Out() << "Sending the escape at " << lineRate << (noted ? " (the rates noted when the chain opened)" : "")
                     << std::endl;
        std::unique_ptr<CDaisyMode> escape(MakeRecoveryChain(o.language, m_port, "", slave, 0, 0, true));
        escape->QuitMasterToCmdMode();
        if (!cmd->TestReceiver(m_port))
            return m_host.Fail("daisy", "the receiver does not answer at " + std::to_string(lineRate) +
                                            " after the escape (give the rate the chain runs at with --rate N)");
        CStringA master;
        if (!cmd->GetMasterPort(m_port, master)) return m_host.Fail("daisy", "cannot read the master port");
        const std::string masterName = static_cast<const char*>(master);
        if (ReceiverPortName(o.language, slave) == masterName)
            return m_host.Fail("daisy", "port " + slave + " is the controller's own port; name the device's port");
        m_pDaisy = MakeRecoveryChain(o.language, m_port, masterName, slave, masterRate, slaveRate, masterRate == lineRate);
        const bool closed = m_pDaisy->CloseDaisyMode(1, 0) != 0;
        if (closed) {
            Status("Daisy Chain Closed");
            if (noted) ForgetOpenChain(o.com);
        }
        const bool read = PrintPorts(*cmd, master, slave);
        if (!closed) return m_host.Fail("daisy", "the receiver did not take back every setting");
        if (!read) return m_host.Fail("daisy", "the restored receiver settings could not be read");
        return 0;
    }

private:
    /// Closes the chain, prints the restored ports; 0 or the failure status.
    int Close(CCommonFunc& cmd, const std::string& master, const std::string& slave, bool noted) {
        const bool closed = m_pDaisy->CloseDaisyMode(1, 0) != 0;
        if (closed) {
            Status("Daisy Chain Closed");
            if (noted) ForgetOpenChain(m_host.Options().com);
        }
        const bool read = PrintPorts(cmd, CStringA(master.c_str()), slave);
        if (!closed)
            return m_host.Fail("daisy", "the daisy chain could not be closed in full (a slave port that was in a "
                                        "data mode cannot be set back)");
        if (!read) return m_host.Fail("daisy", "the restored receiver settings could not be read");
        return 0;
    }

    /// What the device sends back: reads until the line has been quiet for a read's window.
    std::string Collect(CCommonFunc& cmd) {
        std::string all;
        for (int i = 0; i < 16 && !InterruptScope::Requested(); ++i) {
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

std::string ProgramFolder() {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "";
    const std::string path(self, static_cast<std::size_t>(n));
    return path.substr(0, path.find_last_of('/'));
}

/// The simulated power library: the setting, else the file beside the running program, else in
/// ../lib/periphery from it; "" when none is there.
std::string FindSimulatedPowerLibrary() {
    if (auto set = plat::GetSetting(kSimulatedPowerSetting); set && !set->empty()) return *set;
    const std::string dir = ProgramFolder();
    if (dir.empty()) return "";
    for (const std::string& candidate : {dir + "/" + kSimulatedPowerName, dir + "/../lib/periphery/" + kSimulatedPowerName}) {
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
    }
    return "";
}


int JobDaisy(Host& host, const Words& words) {
    std::string error;
    auto args = ParseJobArgs(words, {"rate", "send"}, {"keep-master-rate", "handshake", "leave-open", "close"}, error);
    if (!args) return host.Usage("daisy", error);
    const EReceiverLanguage lang = host.Options().language;
    if (args->positional.size() != 1) return host.Usage("daisy", "takes one receiver port, the device's (slave) port");
    const std::string slave = ReceiverPortName(lang, args->positional[0]);
    if (slave.empty())
        return host.Usage("daisy", "no receiver port '" + args->positional[0] + "' (use " + ReceiverPortList(lang) + ")");
    unsigned long rate = 0;
    const bool close = args->Has("close");
    if (!args->Has("rate") && !close) return host.Usage("daisy", "--rate N is needed: the rate of the device's port");
    if (args->Has("rate") && (!ParseUnsigned(args->Get("rate"), rate, 4000000) || rate == 0))
        return host.Usage("daisy", "--rate takes a rate in bits per second, not '" + args->Get("rate") + "'");
    if (close && (args->Has("send") || args->Has("leave-open") || args->Has("keep-master-rate") || args->Has("handshake")))
        return host.Usage("daisy", "--close takes only --rate (the rate the open chain runs at)");
    std::vector<std::string> texts;
    if (args->Has("send")) {
        for (const std::string& t : args->options.at("send")) {
            auto text = Unescape(t);
            if (!text) return host.Usage("daisy", "--send '" + t + "': only \\r, \\n, \\t and \\\\ are escapes");
            if (text->empty()) return host.Usage("daisy", "--send needs a text");
            texts.push_back(*text);
        }
    }
    if (!host.Connect()) return host.ConnectFailure();

    // Status texts come to this window and are printed as they arrive.
    auto statusWindow = MakeStatusTextWindow(host.Out());
    qiv_platform::HostWindow& window = *statusWindow;
    DaisyChainJob job(host, &window, window);
    if (close) return job.Recover(slave, rate);
    return job.Run(slave, rate, args->Has("keep-master-rate"), args->Has("handshake"), texts, args->Has("leave-open"));
}

int JobControllerPower(Host& host, const Words& words) {
    std::string error;
    auto args = ParseJobArgs(words, {"library"}, {}, error);
    if (!args) return host.Usage("controller-power", error);
    if (args->positional.size() != 2)
        return host.Usage("controller-power", "takes an output and an action: (modem|hc|wc) (on|off|cycle|state)");
    const std::string output = args->positional[0], action = args->positional[1];
    if (output != "modem" && output != "hc" && output != "wc")
        return host.Usage("controller-power", "the output is modem, hc or wc, not '" + output + "'");
    if (action != "on" && action != "off" && action != "cycle" && action != "state")
        return host.Usage("controller-power", "the action is on, off, cycle or state, not '" + action + "'");
    if ((action == "cycle" || action == "state") && output != "hc")
        return host.Usage("controller-power", "'" + action + "' is available for the hc output only");

    // --library names the power library for this job only; with --simulate (and no --library) it
    // is the simulated one built with the host, on simulated time.
    const bool simulated = host.Options().simulate && !args->Has("library");
    std::string library = args->Get("library");
    if (simulated) {
        library = FindSimulatedPowerLibrary();
        if (library.empty())
            return host.Fail("controller-power", std::string("the simulated power library ") + kSimulatedPowerName +
                                                     " is not beside the periphery program (set " +
                                                     kSimulatedPowerSetting + " to its path)");
    }
    const auto previous = qiv_platform::GetSetting(CControllerPower::kLibrarySetting);
    if (!library.empty()) qiv_platform::SetSetting(CControllerPower::kLibrarySetting, library);
    std::unique_ptr<qiv_platform::VirtualClock> clock;
    std::unique_ptr<qiv_platform::ScopedClock> clockScope;
    if (simulated) {
        clock = std::make_unique<qiv_platform::VirtualClock>();
        clockScope = std::make_unique<qiv_platform::ScopedClock>(*clock);
    }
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
    } restore{previous, !library.empty()};

    CControllerPower power;
    if (!power.Load())
        return host.Fail("controller-power", "cannot load the power library " + CControllerPower::LibraryName() + ": " +
                                                 PowerLibraryProblem(CControllerPower::LibraryName()));
    if (simulated) host.Out() << "(the simulated power library)" << std::endl;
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
