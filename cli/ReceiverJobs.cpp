// Jobs that talk to the receiver itself: test it, read its ports, re-rate a port, set command mode,
// switch the power outputs, stop its messages. A job claims only what it saw: a set rate is read
// back, a stop of the messages is followed by the receiver test (a receiver that stopped talking
// and a missing one are both silent), and a power command that got no reply is told apart from one
// the receiver refused.
#include <cctype>
#include <iomanip>
#include <memory>

#include "cli/Jobs.h"
#include "cli/ReceiverPorts.h"
#include "periphery/link/CommonFunc.h"
#include "qivutils/Logging.h"

namespace periphery_cli {

namespace {

using CStringA = qiv_text::CQivStringT<char>;


/// A command object of the job's language on the controller port, closed at the end of the job.
class ReceiverSession {
public:
    explicit ReceiverSession(Host& host) : m_host(host) {}
    ~ReceiverSession() { Close(); }
    /// Connects and opens the controller port (at rate, when given). 0, or the exit status of the
    /// failure (printed).
    int Open(const std::string& job, std::uint32_t rate = 0) {
        if (!m_host.Connect()) return m_host.ConnectFailure();
        if (!m_cmd) m_cmd.reset(CreateCommonFunc(m_host.Options().language, nullptr));
        if (!m_cmd) return m_host.Fail(job, "no command layer for this receiver language");
        CommSettings s = m_host.MasterSettings();
        if (rate) s.BaudRate = rate;
        m_port = m_cmd->InitPort(&s, s.ComPort);
        if (m_port == INVALID_HANDLE_VALUE) return m_host.Fail(job, "cannot open controller port COM" + std::to_string(s.ComPort));
        return 0;
    }
    void Close() {
        if (m_cmd && m_port != INVALID_HANDLE_VALUE) m_cmd->ClosePort(m_port);
        m_port = INVALID_HANDLE_VALUE;
    }
    CCommonFunc& Cmd() { return *m_cmd; }
    HANDLE Port() const { return m_port; }

private:
    Host& m_host;
    std::unique_ptr<CCommonFunc> m_cmd;
    HANDLE m_port = INVALID_HANDLE_VALUE;
};



const char* ModeText(int mode) { return mode == 0 ? "command" : "other (data or pass-through)"; }

/// True when a record of the exchanges says a command got no reply at all.
bool SawNoReply(const qiv_logging::CaptureSink& log) { return log.Contains("ReceiveCmd failed."); }

}  // namespace

int JobReceiver(Host& host, const Words& args) {
    if (!args.empty()) return host.Usage("receiver", "takes no arguments, not '" + args[0] + "'");
    ReceiverSession s(host);
    if (int status = s.Open("receiver")) return status;
    if (!s.Cmd().TestReceiver(s.Port())) return host.Fail("receiver", "the receiver does not answer");
    host.Out() << "Receiver answers." << std::endl;
    CStringA master;
    if (!s.Cmd().GetMasterPort(s.Port(), master)) return host.Fail("receiver", "cannot read the master port");
    host.Out() << "Master port: " << static_cast<const char*>(master) << std::endl;

    const EReceiverLanguage lang = host.Options().language;
    host.Out() << std::left << std::setw(6) << "PORT" << std::setw(10) << "RATE" << "INPUT MODE" << std::endl;
    bool allRead = true;
    for (int i = 0; i < 4; ++i) {
        const char* name = ReceiverPortAt(lang, i);
        unsigned long rate = 0;
        int mode = -1;
        bool rateOk = s.Cmd().GetPortRate(s.Port(), name, rate);
        bool modeOk = s.Cmd().GetPortInputMode(s.Port(), name, mode);
        allRead = allRead && rateOk && modeOk;
        host.Out() << std::left << std::setw(6) << name << std::setw(10) << (rateOk ? std::to_string(rate) : "?")
                   << (modeOk ? ModeText(mode) : "?") << (master.Compare(name) == 0 ? "  (controller)" : "") << std::endl;
    }
    if (!allRead) return host.Fail("receiver", "some port settings could not be read");
    return 0;
}

int JobPortRate(Host& host, const Words& words) {
    std::string error;
    auto args = ParseJobArgs(words, {"set"}, {"force"}, error);
    if (!args) return host.Usage("port-rate", error);
    if (args->positional.size() != 1) return host.Usage("port-rate", "takes one receiver port");
    const EReceiverLanguage lang = host.Options().language;
    std::string port = ReceiverPortName(lang, args->positional[0]);
    if (port.empty())
        return host.Usage("port-rate", "no receiver port '" + args->positional[0] + "' (use " + ReceiverPortList(lang) + ")");
    unsigned long rate = 0;
    if (args->Has("set") && (!ParseUnsigned(args->Get("set"), rate, 4000000) || rate == 0))
        return host.Usage("port-rate", "--set takes a rate in bits per second, not '" + args->Get("set") + "'");
    if (args->Has("force") && !args->Has("set")) return host.Usage("port-rate", "--force goes with --set");

    ReceiverSession s(host);
    if (int status = s.Open("port-rate")) return status;
    if (!args->Has("set")) {
        if (!s.Cmd().GetPortRate(s.Port(), port.c_str(), rate)) return host.Fail("port-rate", "cannot read the rate of port " + port);
        host.Out() << "Port " << port << " rate: " << rate << std::endl;
        return 0;
    }
    // The controller talks to the receiver through one of its ports: re-rating that one moves the
    // line under the controller's feet.
    CStringA master;
    if (!s.Cmd().TestReceiver(s.Port())) return host.Fail("port-rate", "the receiver does not answer");
    if (!s.Cmd().GetMasterPort(s.Port(), master)) return host.Fail("port-rate", "cannot read the master port");
    const bool own = master.Compare(port.c_str()) == 0;
    if (own && !args->Has("force"))
        return host.Fail("port-rate", "port " + port + " is the controller's own port: at " + std::to_string(rate) +
                                          " the controller line must follow or it is cut. Add --force to set it; "
                                          "the controller line then follows");
    if (!s.Cmd().SetPortRate(s.Port(), port.c_str(), rate)) return host.Fail("port-rate", "the receiver refused the rate");
    if (own) {
        // The receiver speaks the new rate from now on: so does the controller line.
        s.Close();
        if (int status = s.Open("port-rate", static_cast<std::uint32_t>(rate))) return status;
        host.Out() << "The controller line follows at " << rate << "." << std::endl;
    }
    unsigned long readBack = 0;
    if (!s.Cmd().GetPortRate(s.Port(), port.c_str(), readBack))
        return host.Fail("port-rate", "port " + port + " was set to " + std::to_string(rate) +
                                          ", but its rate cannot be read back" +
                                          (own ? " (the controller line is cut: reconnect with --baud " + std::to_string(rate) + ")" : ""));
    if (readBack != rate)
        return host.Fail("port-rate", "port " + port + " reads back " + std::to_string(readBack) + ", not " + std::to_string(rate));
    host.Out() << "Port " << port << " set to " << rate << " (read back)" << std::endl;
    return 0;
}

int JobInputMode(Host& host, const Words& words) {
    std::string error;
    auto args = ParseJobArgs(words, {}, {"set-cmd"}, error);
    if (!args) return host.Usage("input-mode", error);
    if (args->positional.size() != 1) return host.Usage("input-mode", "takes one receiver port");
    const EReceiverLanguage lang = host.Options().language;
    std::string port = ReceiverPortName(lang, args->positional[0]);
    if (port.empty())
        return host.Usage("input-mode", "no receiver port '" + args->positional[0] + "' (use " + ReceiverPortList(lang) + ")");

    ReceiverSession s(host);
    if (int status = s.Open("input-mode")) return status;
    if (args->Has("set-cmd")) {
        if (!s.Cmd().SetPortInputMode(s.Port(), port.c_str(), 0)) return host.Fail("input-mode", "cannot set command mode on port " + port);
        host.Out() << "Port " << port << " set to command mode" << std::endl;
        return 0;
    }
    int mode = -1;
    if (!s.Cmd().GetPortInputMode(s.Port(), port.c_str(), mode)) return host.Fail("input-mode", "cannot read the input mode of port " + port);
    host.Out() << "Port " << port << " input mode: " << ModeText(mode) << std::endl;
    return 0;
}

int JobPower(Host& host, const Words& args) {
    for (const std::string& w : args)
        if (w.size() > 1 && w[0] == '-' && w[1] == '-') return host.Usage("power", "unknown option " + w);
    if (args.size() != 2) return host.Usage("power", "takes COUNT and FLAGS, e.g. \"power 2 n,y\"");
    unsigned long count = 0;
    if (!ParseUnsigned(args[0], count, 3) || count == 0) return host.Usage("power", "COUNT is 1, 2 or 3, not '" + args[0] + "'");
    bool flags[3] = {false, false, false};
    std::size_t n = 0;
    std::string f = args[1];
    for (std::size_t i = 0; i < f.size(); ++i) {
        char c = static_cast<char>(std::tolower(static_cast<unsigned char>(f[i])));
        if (c == ',') continue;
        if ((c != 'y' && c != 'n') || n >= 3) return host.Usage("power", "FLAGS is a list of y and n, one per output, not '" + f + "'");
        flags[n++] = c == 'y';
    }
    if (n != count) return host.Usage("power", "FLAGS must give " + std::to_string(count) + " flag(s)");
    ReceiverSession s(host);
    if (int status = s.Open("power")) return status;
    qiv_logging::CaptureSink log(true);
    if (!s.Cmd().SetPowerState(s.Port(), static_cast<int>(count), flags[0], flags[1], flags[2]))
        return host.Fail("power", SawNoReply(log) ? "the receiver did not answer the power command"
                                                  : "the receiver refused the power settings");
    host.Out() << "Power outputs set." << std::endl;
    return 0;
}

int JobStopMessages(Host& host, const Words& args) {
    if (!args.empty()) return host.Usage("stop-messages", "takes no arguments, not '" + args[0] + "'");
    ReceiverSession s(host);
    if (int status = s.Open("stop-messages")) return status;
    s.Cmd().StopMessaging(s.Port());
    // A receiver that stopped its messages is silent, and so is a line with no receiver: the
    // receiver test tells them apart.
    host.Out() << "Stop command sent." << std::endl;
    if (!s.Cmd().TestReceiver(s.Port())) return host.Fail("stop-messages", "the receiver does not answer");
    host.Out() << "The receiver answers." << std::endl;
    return 0;
}

}  // namespace periphery_cli
