// Jobs of the receiver-hosted networking:
//   gsm [--number NUM] [--pin SECRET] [--off] [--receiver-type default|satel|arwest|qiv|N]
//   gsm-state
//   ntrip-client (on|off) --caster HOST --port N --mount MP [--user U] [--password SECRET] [--data-port N]
//                [--format N] [--nmea] [--id1 T --id2 T]
//   tcpip (client|base|rover|N) [--off] [--address HOST] [--port N] [--data-port N] [--format N]
//         [--password SECRET] [--id1 T --id2 T]
//   network (internal-gprs|internal-cdma|external-cdma|external-gprs|N) [--off] [--modem-kind N]
//           [--from-stale] [--dial TEXT] [--user U] [--password SECRET] [--pin SECRET] [--apn APN]
//   switch-gsm [--from-stale]
//   power-slots
//   internal-modem --type ssout|fhout|ssin|fhin|off|N --power high|low|N --antenna int|ext|N
// The jobs with a modem take --slave PORT --rate N for the host's radio record (port c at 38400 when
// not given) or --no-radio for none. Secret options take VALUE, env:NAME or file:PATH and are never
// printed. Numbers where the job has words reach the library's own checks unchanged.
#include <algorithm>
#include <climits>
#include <memory>
#include <optional>
#include <string>

#include "cli/Interrupt.h"
#include "cli/Jobs.h"
#include "cli/ReceiverPorts.h"
#include "cli/Secrets.h"
#include "cli/Simulation.h"
#include "periphery/network/SetupGSM.h"
#include "periphery/network/SetupInternalModem.h"
#include "periphery/network/SetupNtripClient.h"
#include "platform/Window.h"
#include "sim/Bench.h"
#include "sim/RadioGsmUnit.h"

namespace periphery_cli {

namespace {

using CStringA = qiv_text::CQivStringT<char>;
using CStringW = qiv_text::CQivStringT<unsigned short>;

constexpr std::uint32_t kDefaultModemRate = 38400;

CStringW Wide(const std::string& text) { return CStringW::FromUtf8(text); }

/// A signed decimal number of an option (the library checks its range).
bool ParseNumber(const std::string& text, int& value) {
    const bool negative = !text.empty() && text[0] == '-';
    unsigned long n = 0;
    if (!ParseUnsigned(negative ? text.substr(1) : text, n, negative ? 2147483648ul : 2147483647ul)) return false;
    value = negative ? static_cast<int>(-static_cast<long long>(n)) : static_cast<int>(n);
    return true;
}

/// A word of a table, or a number.
bool ParseWordOrNumber(const std::string& text, std::initializer_list<const char*> words, int& value) {
    int i = 0;
    for (const char* w : words) {
        if (text == w) {
            value = i;
            return true;
        }
        ++i;
    }
    return ParseNumber(text, value);
}

/// The receiver port code of a port name: 1-4 for a Vesk letter, the Novatel codes for COM1-AUX.
int PortCode(EReceiverLanguage language, const std::string& name) {
    if (language == eLanguageVesk) return name[0] - 'a' + qiv_df::PortA;
    static const int kNovatel[] = {qiv_df::NovatelCOM1, qiv_df::NovatelCOM2, qiv_df::NovatelCOM3, qiv_df::NovatelAUX};
    for (int i = 0; i < kReceiverPortCount; ++i)
        if (name == ReceiverPortAt(language, i)) return kNovatel[i];
    return 0;
}

/// What a job with a modem shares: the radio record, the window that prints status texts, and the
/// helpers for its options.
class NetworkJob {
public:
    NetworkJob(Host& host, const char* name) : m_host(host), m_name(name) {}

    /// Splits the words; the radio options are added to valued and flags when withRadio.
    bool Parse(const Words& words, std::vector<std::string> valued, std::vector<std::string> flags, bool withRadio) {
        if (withRadio) {
            valued.insert(valued.end(), {"slave", "rate"});
            flags.push_back("no-radio");
        }
        std::string error;
        m_args = ParseJobArgs(words, valued, flags, error);
        if (!m_args) return Fail(error);
        if (!withRadio) return true;
        m_noRadio = m_args->Has("no-radio");
        if (m_noRadio && (m_args->Has("slave") || m_args->Has("rate")))
            return Fail("--no-radio and --slave/--rate exclude each other");
        const EReceiverLanguage lang = m_host.Options().language;
        m_slave = "c";
        if (m_args->Has("slave")) {
            m_slave = ReceiverPortName(lang, m_args->Get("slave"));
            if (m_slave.empty())
                return Fail("no receiver port '" + m_args->Get("slave") + "' (use " + ReceiverPortList(lang) + ")");
            m_radio.Port = PortCode(lang, m_slave);
        }
        unsigned long rate = kDefaultModemRate;
        if (m_args->Has("rate") && (!ParseUnsigned(m_args->Get("rate"), rate, 4000000) || rate == 0))
            return Fail("--rate takes a rate in bits per second, not '" + m_args->Get("rate") + "'");
        m_radio.BaudRate = static_cast<std::uint32_t>(rate);
        return true;
    }

    /// A secret option's value ("" when not given).
    bool Secret(const char* option, std::string& value) {
        value.clear();
        if (!m_args->Has(option)) return true;
        std::string error;
        auto secret = ReadSecret(std::string("--") + option, m_args->Get(option), error);
        if (!secret) return Fail(error);
        value = *secret;
        return true;
    }

    /// A number option, fallback when not given.
    bool Number(const char* option, int fallback, int& value) {
        value = fallback;
        if (!m_args->Has(option)) return true;
        if (!ParseNumber(m_args->Get(option), value))
            return Fail(std::string("--") + option + " takes a number, not '" + m_args->Get(option) + "'");
        return true;
    }

    /// The UID identifiers of --id1 and --id2 (both or neither).
    bool Ids(std::shared_ptr<CSetupNtripClient::LeicaGPUIDParams>& ids) {
        const bool one = m_args->Has("id1"), two = m_args->Has("id2");
        if (one != two) return Fail("--id1 and --id2 go together");
        if (one) ids = std::make_shared<CSetupNtripClient::LeicaGPUIDParams>(
                         CSetupNtripClient::LeicaGPUIDParams{Wide(m_args->Get("id1")), Wide(m_args->Get("id2"))});
        return true;
    }

    /// Connects the host; the window for status texts is made here, on the job's thread.
    bool Connect() {
        if (!m_host.Connect()) return false;
        m_window = MakeStatusTextWindow(m_host.Out());
        return true;
    }

    /// For a job that may open a chain through the receiver: from here a first Ctrl-C lets the
    /// library call end (the chain closed) and the job then ends with kInterruptedStatus.
    void GuardChain() { m_interrupt.emplace(m_name, m_slave); }

    /// Prints the status texts posted so far.
    void ShowStatus() {
        if (m_window) m_window->Pump();
    }

    /// Prints the reason; false (for the option helpers).
    bool Fail(const std::string& why) {
        m_host.Fail(m_name, why);
        return false;
    }
    /// Prints the reason; exit status 1.
    int Error(const std::string& why) { return m_host.Fail(m_name, why); }
    int Result(bool ok, const std::string& why) {
        ShowStatus();
        if (m_interrupt && InterruptScope::Requested()) return kInterruptedStatus;
        return ok ? 0 : m_host.Fail(m_name, why);
    }

    const JobArgs& Args() const { return *m_args; }
    RadioParameters* Radio() { return m_noRadio ? nullptr : &m_radio; }
    HWND Window() { return m_window.get(); }
    Host& GetHost() { return m_host; }
    const std::string& Slave() const { return m_slave; }
    EReceiverLanguage Language() const { return m_host.Options().language; }

private:
    Host& m_host;
    const char* m_name;
    std::optional<JobArgs> m_args;
    RadioParameters m_radio;
    bool m_noRadio = false;
    std::string m_slave;
    std::unique_ptr<qiv_platform::HostWindow> m_window;
    std::optional<ChainCallInterrupt> m_interrupt;
};

const char kSeeTheLog[] = " (the warnings above, and the log with --verbose, say why)";

}  // namespace

int JobGsm(Host& host, const Words& words) {
    NetworkJob job(host, "gsm");
    if (!job.Parse(words, {"number", "pin", "receiver-type"}, {"off"}, true)) return 1;
    std::string pin;
    if (!job.Secret("pin", pin)) return 1;
    int type = eRcvDefault;
    if (job.Args().Has("receiver-type") &&
        !ParseWordOrNumber(job.Args().Get("receiver-type"), {"default", "satel", "arwest", "qiv"}, type))
        return job.Error("--receiver-type takes default, satel, arwest, qiv or a number");
    if (RadioParameters* radio = job.Radio()) {
        radio->PhoneNumber = Wide(job.Args().Get("number"));
        radio->Pin = Wide(pin);
        radio->ModeFlag = job.Args().Has("off") ? 0 : 1;
    }
    if (!job.Connect()) return 1;
    job.GuardChain();  // a radio unit (arwest) is switched over through the chain
    CSetupGSM gsm(job.Language(), host.MasterSettings(), job.Radio(), INVALID_HANDLE_VALUE, job.Window());
    gsm.SetReceiverType(static_cast<ERCV_TYPE>(type));
    return job.Result(gsm.SetGSMCode() != 0, "the GSM modem was not set up" + std::string(kSeeTheLog));
}

int JobGsmState(Host& host, const Words& words) {
    NetworkJob job(host, "gsm-state");
    if (!job.Parse(words, {}, {}, true)) return 1;
    const std::string& slave = job.Slave();
    if (slave.size() != 1) return job.Error("--slave takes the modem's port a, b, c or d (the receiver's own commands name it so)");
    if (!job.Connect()) return 1;
    CSetupGSM gsm(job.Language(), host.MasterSettings(), job.Radio(), INVALID_HANDLE_VALUE, job.Window());
    CStringW state;
    if (!gsm.GetConditionModem(state, slave[0])) return job.Result(false, "the modem state was not read" + std::string(kSeeTheLog));
    job.ShowStatus();
    host.Out() << "state=" << (state.IsEmpty() ? std::string("unknown") : state.ToUtf8()) << std::endl;
    return 0;
}

int JobNtripClient(Host& host, const Words& words) {
    NetworkJob job(host, "ntrip-client");
    if (!job.Parse(words, {"caster", "port", "mount", "user", "password", "data-port", "format", "id1", "id2"}, {"nmea"},
                   true))
        return 1;
    const auto& a = job.Args();
    if (a.positional.size() != 1 || (a.positional[0] != "on" && a.positional[0] != "off"))
        return job.Error("takes on or off");
    const bool on = a.positional[0] == "on";
    if (on && (!a.Has("caster") || !a.Has("port") || !a.Has("mount")))
        return job.Error("on needs --caster HOST, --port N and --mount MP");
    std::string password;
    int port = 0, dataPort = 3, format = 1;
    std::shared_ptr<CSetupNtripClient::LeicaGPUIDParams> ids;
    if (!job.Secret("password", password) || !job.Number("port", 2101, port) || !job.Number("data-port", 3, dataPort) ||
        !job.Number("format", 1, format) || !job.Ids(ids))
        return 1;
    if (!job.Connect()) return 1;
    CSetupNtripClient client(job.Language(), host.MasterSettings(), job.Radio(), !on, INVALID_HANDLE_VALUE, job.Window());
    client.SetNtripParam(Wide(a.Get("caster")), Wide(a.Get("user")), Wide(password), Wide(a.Get("mount")), port,
                         a.Has("nmea"), dataPort, static_cast<CSetupNtripClient::ERoverDiffCors>(format), ids);
    return job.Result(client.SetNtripClientCode() != 0,
                      std::string("the receiver's NTRIP client was not ") + (on ? "started" : "stopped") + kSeeTheLog);
}

int JobTcpip(Host& host, const Words& words) {
    NetworkJob job(host, "tcpip");
    if (!job.Parse(words, {"address", "port", "data-port", "format", "password", "id1", "id2"}, {"off"}, true)) return 1;
    const auto& a = job.Args();
    int mode = 0;
    if (a.positional.size() != 1 || !ParseWordOrNumber(a.positional[0], {"client", "base", "rover"}, mode))
        return job.Error("takes the mode: client, base, rover or a number");
    std::string password;
    int port = 0, dataPort = 3, format = 1;
    std::shared_ptr<CSetupNtripClient::LeicaGPUIDParams> ids;
    if (!job.Secret("password", password) || !job.Number("port", 0, port) || !job.Number("data-port", 3, dataPort) ||
        !job.Number("format", 1, format) || !job.Ids(ids))
        return 1;
    if (!job.Connect()) return 1;
    CSetupNtripClient client(job.Language(), host.MasterSettings(), job.Radio(), a.Has("off"), INVALID_HANDLE_VALUE,
                             job.Window());
    client.SetTCPIPParam(Wide(a.Get("address")), port, dataPort, static_cast<CSetupNtripClient::ERoverDiffCors>(format),
                         static_cast<ERECEIVERTYPE>(mode), Wide(password), ids);
    return job.Result(client.SetTCPIPCode() != 0, "the TCP/IP mode was not set up" + std::string(kSeeTheLog));
}

int JobNetwork(Host& host, const Words& words) {
    NetworkJob job(host, "network");
    if (!job.Parse(words, {"modem-kind", "dial", "user", "password", "pin", "apn"}, {"off", "from-stale"}, true)) return 1;
    const auto& a = job.Args();
    int type = 0;
    // The names in the order of the network codes 0, 1, 2 and 4 (3 has no name).
    if (a.positional.size() != 1) return job.Error("takes the network: internal-gprs, internal-cdma, external-cdma, external-gprs or a number");
    const std::string& kind = a.positional[0];
    if (kind == "internal-gprs") type = eNetInternalGPRS;
    else if (kind == "internal-cdma") type = eNetInternalCDMA;
    else if (kind == "external-cdma") type = eNetExternalCDMA;
    else if (kind == "external-gprs") type = eNetExternalGPRS;
    else if (!ParseNumber(kind, type))
        return job.Error("takes the network: internal-gprs, internal-cdma, external-cdma, external-gprs or a number");
    std::string password, pin;
    int modemKind = 0;
    if (!job.Secret("password", password) || !job.Secret("pin", pin) || !job.Number("modem-kind", 0, modemKind)) return 1;
    if (!job.Connect()) return 1;
    CSetupNtripClient client(job.Language(), host.MasterSettings(), job.Radio(), false, INVALID_HANDLE_VALUE, job.Window());
    client.SetNetworkParam(Wide(a.Get("dial")), Wide(a.Get("user")), Wide(password), Wide(pin), Wide(a.Get("apn")),
                           modemKind, !a.Has("off"), static_cast<ENETWORKTYPE>(type));
    const bool ok = client.MakeNetworkConnection(a.Has("from-stale")) != 0;
    if (ok) host.Out() << (a.Has("off") ? "Network hung up." : "Network commands delivered.") << std::endl;
    return job.Result(ok, "the network set-up failed" + std::string(kSeeTheLog));
}

int JobSwitchGsm(Host& host, const Words& words) {
    NetworkJob job(host, "switch-gsm");
    if (!job.Parse(words, {}, {"from-stale"}, true)) return 1;
    if (!job.Connect()) return 1;
    // On the bench a radio unit with a GSM module is cabled to the modem's port when that is free
    // (the bench's own modem holds port c): switch-gsm --slave d reaches it.
    Simulation* bench = host.Bench();
    const auto names = bench ? bench->Receiver().PortNames() : std::vector<std::string>{};
    if (bench && std::find(names.begin(), names.end(), job.Slave()) != names.end()) {
        sim::PeerPort& port = bench->Receiver().Port(job.Slave());
        if (!port.IsConnected()) {
            sim::RadioGsmUnitOptions options;
            options.config.baudRate = job.Radio() ? job.Radio()->BaudRate : kDefaultModemRate;
            auto& unit = bench->Bench().AddDevice<sim::RadioGsmUnit>(options);
            bench->Bench().ConnectPeers(port, unit.Port());
        }
    }
    job.GuardChain();
    CSetupNtripClient client(job.Language(), host.MasterSettings(), job.Radio(), false, INVALID_HANDLE_VALUE, job.Window());
    if (!client.OpenReceiver("CSetupNtripClient::SwitchToGSM")) return job.Result(false, "the receiver does not answer");
    if (job.Args().Has("from-stale")) client.SwitchToGSMfromStale();
    if (!client.SwitchToGSM()) return job.Result(false, "the unit was not switched to GSM" + std::string(kSeeTheLog));
    job.ShowStatus();
    if (InterruptScope::Requested()) return kInterruptedStatus;
    int csq = 0;
    host.Out() << (client.GetCSQ(csq) ? "csq=" + std::to_string(csq) : std::string("csq=unknown")) << std::endl;
    return 0;
}

int JobPowerSlots(Host& host, const Words& words) {
    NetworkJob job(host, "power-slots");
    if (!job.Parse(words, {}, {}, false)) return 1;
    if (!job.Args().positional.empty()) return job.Error("takes no arguments");
    if (!job.Connect()) return 1;
    std::unique_ptr<CCommonFunc> link(CreateCommonFunc(job.Language(), nullptr));
    if (!link) return job.Error("no command layer for this receiver language");
    CommSettings line = host.MasterSettings();
    HANDLE port = link->InitPort(&line, line.ComPort);
    if (port == INVALID_HANDLE_VALUE) return job.Error("cannot open controller port COM" + std::to_string(line.ComPort));
    int ok = 0;
    {
        // The set-up works on the host's port; it is closed here, not by the set-up.
        CSetupNtripClient client(job.Language(), line, nullptr, false, port, job.Window());
        ok = client.SetPowerOnSlots(port);
    }
    link->ClosePort(port);
    if (ok) host.Out() << "Power slots cycled." << std::endl;
    return job.Result(ok != 0, "the power slots were not cycled");
}

int JobInternalModem(Host& host, const Words& words) {
    NetworkJob job(host, "internal-modem");
    if (!job.Parse(words, {"type", "power", "antenna"}, {}, false)) return 1;
    const auto& a = job.Args();
    if (!a.Has("type") || !a.Has("power") || !a.Has("antenna"))
        return job.Error("needs --type, --power and --antenna");
    int type = 0, power = 0, antenna = 0;
    if (!ParseWordOrNumber(a.Get("type"), {"ssout", "fhout", "ssin", "fhin", "off"}, type))
        return job.Error("--type takes ssout, fhout, ssin, fhin, off or a number");
    if (!ParseWordOrNumber(a.Get("power"), {"high", "low"}, power))
        return job.Error("--power takes high, low or a number");
    if (!ParseWordOrNumber(a.Get("antenna"), {"int", "ext"}, antenna))
        return job.Error("--antenna takes int, ext or a number");
    if (!job.Connect()) return 1;
    CSetupInternalModem modem(job.Language(), host.MasterSettings(), type, power, antenna, 0, INVALID_HANDLE_VALUE);
    if (!modem.SetInternalCode()) return job.Result(false, "the internal modem was not set" + std::string(kSeeTheLog));
    host.Out() << "Internal modem: type " << CSetupInternalModem::TypeWord(type) << ", power "
               << CSetupInternalModem::PowerWord(power) << ", antenna " << CSetupInternalModem::AntennaWord(antenna)
               << std::endl;
    return 0;
}

}  // namespace periphery_cli
