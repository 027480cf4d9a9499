// Jobs of the library's own NTRIP connection through a modem and of the caster's source table:
//   direct-dial (connect|disconnect) --caster HOST --port N --mount MP [--user U] [--password SECRET]
//               [--nmea] [--format N] [--no-imode] [--slave PORT --rate N | --direct] [--leave-open]
//               [--init-port] [--dial-wait S]
//   source-table FILE --caster HOST --port N [--via modem|firmware] [--user U --password SECRET]
//                [--slave PORT --rate N | --direct]
// The modem hangs on receiver port --slave (c on Vesk, COM2 on Novatel, at 38400) and is reached
// through the daisy chain, or with --direct sits on the controller line itself. Secret options take
// VALUE, env:NAME or file:PATH and are never printed. FILE "-" prints the table instead of keeping it.
//
// With --simulate and no --caster the bench starts a caster of its own on 127.0.0.1 (--port, 2101
// when not given): mount points MOUNT and the one named, user "demo", password "demo", a correction
// frame every second; with --caster 127.0.0.1 --port P the bench's modem and receiver reach a real
// caster on this machine's loopback (str2str, for example). After a connection on the bench the job
// lets the bench run a few simulated seconds and says what the receiver and the caster got.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "cli/Interrupt.h"
#include "cli/Jobs.h"
#include "cli/ReceiverPorts.h"
#include "cli/Secrets.h"
#include "cli/Simulation.h"
#include "periphery/network/SetupNtripClient.h"
#include "platform/Window.h"
#include "qivutils/Logging.h"
#include "sim/Bench.h"
#include "sim/NtripCaster.h"

namespace periphery_cli {

namespace {

using CStringW = qiv_text::CQivStringT<unsigned short>;

constexpr std::uint32_t kDefaultModemRate = 38400;
constexpr int kDefaultCasterPort = 2101;
constexpr int kDefaultFormat = 1;
constexpr int kDataPort = 3;  // the firmware's data port; the direct path hands over on the modem's port
// The bench's own caster.
constexpr char kBenchMount[] = "MOUNT";
constexpr char kBenchUser[] = "demo";
constexpr char kBenchPassword[] = "demo";
constexpr char kBenchAddress[] = "127.0.0.1";
constexpr std::uint32_t kCorrectionPeriodMs = 1000;
/// Simulated time the bench runs on after a connection: more than one GGA period of the receiver.
constexpr std::uint64_t kWatchUs = 6000000;
constexpr char kGgaStart[] = "$GPGGA";
constexpr char kPrintTable[] = "-";

CStringW Wide(const std::string& text) { return CStringW::FromUtf8(text); }

/// The receiver port code of a port name: 1-4 for a Vesk letter, the Novatel codes for COM1-AUX.
int PortCode(EReceiverLanguage language, const std::string& name) {
    if (language == eLanguageVesk) return name[0] - 'a' + qiv_df::PortA;
    static const int kNovatel[] = {qiv_df::NovatelCOM1, qiv_df::NovatelCOM2, qiv_df::NovatelCOM3, qiv_df::NovatelAUX};
    for (int i = 0; i < kReceiverPortCount; ++i)
        if (name == ReceiverPortAt(language, i)) return kNovatel[i];
    return 0;
}

/// What both jobs share: the options of the caster, the credentials and the modem, the set-up and
/// the bench's own caster.
class NtripJob {
public:
    NtripJob(Host& host, const char* name) : m_host(host), m_name(name) {}

    bool Parse(const Words& words, std::vector<std::string> valued, std::vector<std::string> flags) {
        valued.insert(valued.end(), {"caster", "port", "user", "password", "slave", "rate"});
        flags.push_back("direct");
        std::string error;
        m_args = ParseJobArgs(words, valued, flags, error);
        if (!m_args) return Usage(error);
        const EReceiverLanguage lang = m_host.Options().language;
        m_direct = m_args->Has("direct");
        if (m_direct && (m_args->Has("slave") || m_args->Has("rate")))
            return Usage("--direct and --slave/--rate exclude each other");
        m_slave = Simulation::ModemPort(lang);
        if (m_args->Has("slave")) {
            m_slave = ReceiverPortName(lang, m_args->Get("slave"));
            if (m_slave.empty())
                return Usage("no receiver port '" + m_args->Get("slave") + "' (use " + ReceiverPortList(lang) + ")");
        }
        m_radio.Port = PortCode(lang, m_slave);
        unsigned long rate = kDefaultModemRate;
        if (m_args->Has("rate") && (!ParseUnsigned(m_args->Get("rate"), rate, 4000000) || rate == 0))
            return Usage("--rate takes a rate in bits per second, not '" + m_args->Get("rate") + "'");
        m_radio.BaudRate = static_cast<std::uint32_t>(rate);
        if (m_args->Has("caster") != m_args->Has("port") && !m_host.Options().simulate)
            return Usage("--caster HOST and --port N go together");
        if (!m_args->Has("caster") && !m_host.Options().simulate) return Usage("needs --caster HOST --port N");
        if (!Number("port", kDefaultCasterPort, m_port)) return false;
        if (m_args->Has("password")) {
            auto secret = ReadSecret("--password", m_args->Get("password"), error);
            if (!secret) return Fail(error);
            m_password = *secret;
        }
        // The library's own refusals of host texts say why.
        m_host.ShowLogRecords(
            [](const qiv_logging::LogRecord& r) {
                return r.level == qiv_logging::LOG_FAILURE && r.text.rfind("CSetupNtripClient::", 0) == 0 &&
                       (r.text.find("nothing is sent") != std::string::npos ||
                        r.text.find(": cannot ") != std::string::npos);
            },
            std::string("periphery: ") + m_name + ": ");
        return true;
    }

    /// A number option, fallback when not given.
    bool Number(const char* option, int fallback, int& value) {
        value = fallback;
        if (!m_args->Has(option)) return true;
        const std::string text = m_args->Get(option);
        unsigned long n = 0;
        if (!ParseUnsigned(text, n, 2147483647ul))
            return Usage(std::string("--") + option + " takes a number, not '" + text + "'");
        value = static_cast<int>(n);
        return true;
    }

    /// Connects the host, starts the bench's own caster when the job names none, makes the window.
    /// The bench has no modem on the controller line: --direct is refused there.
    bool Connect() {
        if (m_direct && m_host.Options().simulate) {
            m_refused = true;
            return Fail("the bench has no modem beside the receiver on the controller line; use --slave PORT");
        }
        if (!m_host.Connect()) return false;
        // The bench's receiver port for the modem runs at the modem's rate, as a set-up in the field
        // is configured: the receiver keeps talking to the modem after the chain gives the port back.
        if (Simulation* bench = m_host.Bench(); bench && !m_direct) bench->SetReceiverPortRate(m_slave, Simulation::kModemRate);
        if (Simulation* bench = m_host.Bench(); bench && !m_args->Has("caster")) {
            sim::NtripCasterOptions options;
            options.mounts = {{kBenchMount, kBenchUser, kBenchPassword}};
            const std::string mount = m_args->Get("mount");
            if (!mount.empty() && mount != kBenchMount) options.mounts.push_back({mount, kBenchUser, kBenchPassword});
            m_caster = &bench->Bench().AddDevice<sim::NtripCaster>(options);
            m_caster->ListenOnBench(static_cast<std::uint16_t>(m_port));
            m_caster->StartCorrections(kBenchMount, kCorrectionPeriodMs);
            if (!mount.empty()) m_caster->StartCorrections(mount, kCorrectionPeriodMs);
        }
        m_window = MakeStatusTextWindow(m_host.Out());
        return true;
    }

    /// The set-up with the host's parameters.
    std::unique_ptr<CSetupNtripClient> Make(bool disconnect, bool nmea, int format) {
        auto client = std::make_unique<CSetupNtripClient>(m_host.Options().language, m_host.MasterSettings(), &m_radio,
                                                          disconnect, INVALID_HANDLE_VALUE, m_window.get());
        const std::string caster = m_args->Has("caster") ? m_args->Get("caster") : kBenchAddress;
        client->SetNtripParam(Wide(caster), Wide(m_args->Get("user")), Wide(m_password), Wide(m_args->Get("mount")),
                              m_port, nmea, kDataPort, static_cast<CSetupNtripClient::ERoverDiffCors>(format), nullptr);
        client->SetDaisyNeeded(!m_direct);
        return client;
    }

    /// When the modem is behind the receiver: from here a first Ctrl-C lets the library call run to
    /// its end (the chain closed) and the job then ends with kInterruptedStatus.
    void GuardChain() {
        if (!m_direct) m_interrupt.emplace(m_name, m_slave);
    }
    /// True when a guarded call was interrupted.
    bool Interrupted() const { return m_interrupt && InterruptScope::Requested(); }

    void ShowStatus() {
        if (m_window) m_window->Pump();
    }
    bool Fail(const std::string& why) {
        m_host.Fail(m_name, why);
        return false;
    }
    bool Usage(const std::string& why) {
        m_usage = true;
        m_host.Usage(m_name, why);
        return false;
    }
    /// The exit status of a failed Parse.
    int ParseFailure() const { return m_usage ? 2 : 1; }
    /// The exit status of a failed Connect.
    int ConnectFailure() const { return m_refused ? 1 : m_host.ConnectFailure(); }

    const JobArgs& Args() const { return *m_args; }
    Host& GetHost() { return m_host; }
    const std::string& Slave() const { return m_slave; }
    sim::NtripCaster* BenchCaster() { return m_caster; }

private:
    Host& m_host;
    const char* m_name;
    std::optional<JobArgs> m_args;
    RadioParameters m_radio;
    std::string m_slave;
    bool m_direct = false;
    bool m_usage = false;
    bool m_refused = false;
    int m_port = kDefaultCasterPort;
    std::string m_password;
    sim::NtripCaster* m_caster = nullptr;
    std::unique_ptr<qiv_platform::HostWindow> m_window;
    std::optional<ChainCallInterrupt> m_interrupt;
};

/// Correction bytes a bench receiver port has taken as data.
std::uint64_t ReceiverData(Simulation& bench, const std::string& port) {
    if (auto* vesk = dynamic_cast<sim::VeskReceiver*>(&bench.Receiver())) return vesk->DataBytes(port);
    if (auto* novatel = dynamic_cast<sim::NovatelReceiver*>(&bench.Receiver())) return novatel->DataBytes(port);
    return 0;
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

const char kSeeTheLog[] = " (the status lines above, and the log with --verbose, say why)";

}  // namespace

int JobDirectDial(Host& host, const Words& words) {
    NtripJob job(host, "direct-dial");
    if (!job.Parse(words, {"mount", "format", "dial-wait"}, {"nmea", "no-imode", "leave-open", "init-port"}))
        return job.ParseFailure();
    const JobArgs& a = job.Args();
    if (a.positional.size() != 1 || (a.positional[0] != "connect" && a.positional[0] != "disconnect")) {
        job.Usage("takes connect or disconnect");
        return 2;
    }
    const bool connect = a.positional[0] == "connect";
    if (connect && !a.Has("mount")) {
        job.Usage("connect needs --mount MP");
        return 2;
    }
    int format = kDefaultFormat, dialWait = 100;
    if (!job.Number("format", kDefaultFormat, format) || !job.Number("dial-wait", 100, dialWait)) return job.ParseFailure();
    if (!job.Connect()) return job.ConnectFailure();

    auto client = job.Make(!connect, a.Has("nmea"), format);
    client->SetSetIMode(!a.Has("no-imode"));
    client->SetLeaveDaisyOpen(a.Has("leave-open"));
    client->SetDoInitPort(a.Has("init-port"));
    client->SetDialWaitSeconds(dialWait);
    job.GuardChain();
    const bool ok = client->DirectDialFunc(false, nullptr) != 0;
    job.ShowStatus();
    if (job.Interrupted()) return kInterruptedStatus;
    if (!ok) return host.Fail("direct-dial", std::string(connect ? "not connected" : "not disconnected") + kSeeTheLog);

    Simulation* bench = host.Bench();
    if (bench && connect && !a.Has("leave-open")) {
        // The receiver has the stream now: a few seconds of it on the bench.
        bench->Bench().Advance(kWatchUs);
        host.Out() << "bench: after " << kWatchUs / 1000000 << " s the receiver's port " << job.Slave() << " took "
                   << ReceiverData(*bench, job.Slave()) << " bytes of corrections";
        if (sim::NtripCaster* caster = job.BenchCaster()) {
            std::size_t gga = 0;
            for (const auto& s : caster->Sessions()) gga += Count(s.after, kGgaStart);
            host.Out() << "; the caster got " << gga << " GGA sentences";
        }
        host.Out() << std::endl;
    }
    return 0;
}

int JobSourceTable(Host& host, const Words& words) {
    NtripJob job(host, "source-table");
    if (!job.Parse(words, {"via"}, {})) return job.ParseFailure();
    const JobArgs& a = job.Args();
    if (a.positional.size() != 1) {
        job.Usage("takes the file to write the table to (- prints it)");
        return 2;
    }
    const std::string via = a.Get("via", "modem");
    if (via != "modem" && via != "firmware") {
        job.Usage("--via takes modem or firmware");
        return 2;
    }
    if (via == "firmware" && a.Has("direct")) {
        job.Usage("--direct goes with --via modem (the receiver's own client needs no modem)");
        return 2;
    }
    // "-": the table goes to a file of the job's own and is printed.
    const bool print = a.positional[0] == kPrintTable;
    std::string file = a.positional[0];
    if (print) {
        std::error_code ec;
        file = (std::filesystem::temp_directory_path(ec) / ("periphery-sourcetable-" + std::to_string(::getpid()) + ".txt")).string();
    }
    if (!job.Connect()) return job.ConnectFailure();

    auto client = job.Make(false, false, kDefaultFormat);
    const CStringW name = Wide(file);
    if (via == "modem") job.GuardChain();
    const bool ok = (via == "firmware" ? client->GetSourceTable(name.GetString()) : client->DirectDialFunc(true, name.GetString())) != 0;
    job.ShowStatus();
    if (job.Interrupted()) {
        std::error_code ec;
        if (print) std::filesystem::remove(file, ec);
        return kInterruptedStatus;
    }
    if (!ok) return host.Fail("source-table", "no complete table" + std::string(kSeeTheLog));
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (print) {
        std::ifstream in(file, std::ios::binary);
        host.Out() << in.rdbuf();
        std::filesystem::remove(file, ec);
    } else {
        host.Out() << "Source table written to " << file << " (" << size << " bytes)." << std::endl;
    }
    return 0;
}

}  // namespace periphery_cli
