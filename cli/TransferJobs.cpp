// File transfer with an external device: send a file or receive one over a serial line (a tty, a
// pty) or UDP, with the status dialog drawn in the terminal as a small panel that updates in place.
// Ctrl-C presses the dialog's Cancel, and so do SIGTERM and SIGHUP (a receive that is stopped that
// way removes its unfinished file and tells the other device). --timeout SECONDS presses it when
// the other device has not answered the connection by then.
#include <semaphore.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <iterator>
#include <thread>
#include <vector>

#include "cli/Jobs.h"
#include "periphery/transfer/IEDevice.h"
#include "periphery/transfer/IEFileStatusDlg.h"
#include "periphery/transfer/TransferRecord.h"
#include "platform/Clock.h"
#include "platform/PortMap.h"
#include "platform/Settings.h"
#include "platform/Socket.h"
#include "sim/BenchLine.h"
#include "sim/FileTransferPeer.h"

namespace periphery_cli {

namespace {

namespace plat = qiv_platform;
using CStringW = qiv_text::CQivStringW;

constexpr int kPanelWidth = 48;

/// A text from the other device, safe to print: control characters become '?'.
std::string Printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) out += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    return out;
}

/// The number of characters of UTF-8 text (continuation bytes do not count).
std::size_t Columns(const std::string& text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

/// text cut or padded to width columns.
std::string Fit(std::string text, std::size_t width) {
    while (Columns(text) > width) {
        do text.pop_back();
        while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80);
        if (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0xC0) text.pop_back();
    }
    return text + std::string(width - Columns(text), ' ');
}

/// The status dialog as a terminal panel.
class TerminalPanel {
public:
    TerminalPanel(std::ostream& out, bool inPlace) : m_out(out), m_inPlace(inPlace) {}

    void Show(const StatusDialogView& v) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_last = v;
        m_have = true;
        const auto now = std::chrono::steady_clock::now();
        const bool stateChanged = v.state != m_drawn.state;
        if (m_inPlace) {
            // Progress is redrawn at most ten times a second; a new state at once.
            if (!stateChanged && v.caption == m_drawn.caption && now - m_drawnAt < std::chrono::milliseconds(100)) return;
        } else if (!stateChanged || v.state.empty()) {
            return;  // a log or a pipe gets one panel per state
        }
        Draw(v);
        m_drawnAt = now;
    }
    /// Draws the last view once more (the final state with its last progress).
    void Close() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_have && !Same(m_last, m_drawn)) Draw(m_last);
    }

private:
    void Draw(const StatusDialogView& v) {
        const std::size_t inner = kPanelWidth - 4;
        std::ostringstream s;
        if (m_inPlace && m_lines > 0) s << "\x1b[" << m_lines << "A";
        auto line = [&](const std::string& text) { s << (m_inPlace ? "\x1b[2K" : "") << text << "\n"; };
        // "+- Caption ------+": the caption cut to the panel, then dashes to its edge.
        std::string caption("+- ");
        caption.append(Printable(v.caption));
        caption = Fit(caption, kPanelWidth - 3);
        while (!caption.empty() && caption.back() == ' ') caption.pop_back();
        caption.push_back(' ');
        caption.append(kPanelWidth - 1 - Columns(caption), '-');
        caption.push_back('+');
        line(caption);
        line("| " + Fit(Printable(v.fileNameLabel) + " " + Printable(v.fileName), inner) + " |");
        line("| " + Fit(Printable(v.fileSizeLabel) + " " + Printable(v.fileSize), inner) + " |");
        const std::string state = Printable(v.state);
        const std::size_t pad = Columns(state) < inner ? (inner - Columns(state)) / 2 : 0;
        line("| " + Fit(std::string(pad, ' ') + state, inner) + " |");
        const int span = v.rangeUpper - v.rangeLower;
        int filled = span > 0 ? static_cast<int>(static_cast<long long>(v.position - v.rangeLower) * 30 / span) : 0;
        filled = std::clamp(filled, 0, 30);
        std::string bar(1, '[');
        bar.append(static_cast<std::size_t>(filled), '#');
        bar.append(static_cast<std::size_t>(30 - filled), '.');
        bar.append("] ");
        bar.append(v.percent.empty() ? std::string("0%") : Printable(v.percent));
        line("| " + Fit(bar, inner) + " |");
        line("| " + Fit(v.cancelEnabled ? "[Cancel]  (Ctrl-C)" : "[Cancel]  -", inner) + " |");
        std::string bottom(1, '+');
        bottom.append(kPanelWidth - 2, '-');
        bottom.push_back('+');
        line(bottom);
        m_lines = 7;
        m_out << s.str() << std::flush;
        m_drawn = v;
    }
    static bool Same(const StatusDialogView& a, const StatusDialogView& b) {
        return a.caption == b.caption && a.fileName == b.fileName && a.fileSize == b.fileSize && a.state == b.state &&
               a.position == b.position && a.rangeUpper == b.rangeUpper && a.percent == b.percent &&
               a.cancelEnabled == b.cancelEnabled;
    }

    std::ostream& m_out;
    bool m_inPlace;
    std::mutex m_mutex;
    int m_lines = 0;
    StatusDialogView m_last;
    bool m_have = false;
    StatusDialogView m_drawn;
    std::chrono::steady_clock::time_point m_drawnAt{};
};

// The signals that press Cancel. Their handler only posts the semaphore (which is safe in a signal
// handler, where a mutex or a condition variable is not); the watcher thread sleeps on it.
constexpr int kCancelSignals[] = {SIGINT, SIGTERM, SIGHUP};
std::atomic<int> g_signal{0};
sem_t g_wake;
extern "C" void OnCancelSignal(int sig) {
    g_signal = sig;
    sem_post(&g_wake);
}

const char* SignalName(int sig) {
    switch (sig) {
        case SIGINT: return "Ctrl-C";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: return "a signal";
    }
}

/// While it lives: the panel receives the dialog's views, a cancel signal presses Cancel, and so
/// does the end of the connection time (connectTimeoutS > 0) while the other device has not
/// answered.
class TransferSurroundings {
public:
    TransferSurroundings(Host& host, double connectTimeoutS)
        : m_panel(host.Out(), &host.Out() == &std::cout && ::isatty(STDOUT_FILENO)) {
        CIEFileStatusDlg::SetObserver([this](const StatusDialogView& v) {
            // Past "Waiting ...": the other device has answered the connection.
            if (!v.state.empty() && v.state != "Waiting ...") m_connected = true;
            m_panel.Show(v);
        });
        static const bool semaphore = sem_init(&g_wake, 0, 0) == 0;
        (void)semaphore;
        while (sem_trywait(&g_wake) == 0) {
        }
        g_signal = 0;
        struct sigaction sa {};
        sa.sa_handler = OnCancelSignal;
        sigemptyset(&sa.sa_mask);
        for (std::size_t i = 0; i < std::size(kCancelSignals); ++i)
            m_haveOld[i] = ::sigaction(kCancelSignals[i], &sa, &m_old[i]) == 0;
        timespec deadline{};
        ::clock_gettime(CLOCK_MONOTONIC, &deadline);
        if (connectTimeoutS > 0) {
            const double whole = std::floor(connectTimeoutS);
            deadline.tv_sec += static_cast<time_t>(whole);
            deadline.tv_nsec += static_cast<long>((connectTimeoutS - whole) * 1e9);
            if (deadline.tv_nsec >= 1000000000L) {
                deadline.tv_sec += 1;
                deadline.tv_nsec -= 1000000000L;
            }
        }
        m_watcher = std::thread([this, deadline, timed = connectTimeoutS > 0] { Watch(deadline, timed); });
    }
    ~TransferSurroundings() {
        m_stop = true;
        sem_post(&g_wake);
        m_watcher.join();
        for (std::size_t i = 0; i < std::size(kCancelSignals); ++i)
            if (m_haveOld[i]) ::sigaction(kCancelSignals[i], &m_old[i], nullptr);
        CIEFileStatusDlg::SetObserver(nullptr);
        m_panel.Close();
    }
    /// The signal that cancelled the transfer, or 0.
    int Signal() const { return m_cancelledBy; }
    /// True when the connection time ran out and Cancel was pressed for it.
    bool TimedOut() const { return m_timedOut; }

private:
    void Watch(timespec deadline, bool timed) {
        bool pressed = false;
        bool wantPress = false;
        while (!m_stop) {
            // Asleep until a signal, the end of the job, the connection deadline, or (while the
            // dialog that takes the press is not up yet) a short retry.
            int r;
            if (wantPress && !pressed) {
                timespec retry{};
                ::clock_gettime(CLOCK_MONOTONIC, &retry);
                retry.tv_nsec += 5 * 1000000L;
                if (retry.tv_nsec >= 1000000000L) {
                    retry.tv_sec += 1;
                    retry.tv_nsec -= 1000000000L;
                }
                r = sem_clockwait(&g_wake, CLOCK_MONOTONIC, &retry);
            } else if (timed && !m_connected && !pressed) {
                r = sem_clockwait(&g_wake, CLOCK_MONOTONIC, &deadline);
            } else {
                r = sem_wait(&g_wake);
            }
            if (m_stop) break;
            if (r != 0 && errno == EINTR) continue;
            if (r != 0 && errno == ETIMEDOUT && timed && !m_connected && !wantPress) {
                timespec now{};
                ::clock_gettime(CLOCK_MONOTONIC, &now);
                if (now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec)) {
                    m_timedOut = true;
                    wantPress = true;
                }
            }
            if (const int sig = g_signal.exchange(0)) {
                if (!m_cancelledBy && !m_timedOut) m_cancelledBy = sig;
                wantPress = true;
            }
            if (wantPress && !pressed) pressed = periphery_transfer::PressTransferCancel();
        }
    }

    TerminalPanel m_panel;
    struct sigaction m_old[std::size(kCancelSignals)] {};
    bool m_haveOld[std::size(kCancelSignals)] = {};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_connected{false};
    std::atomic<int> m_cancelledBy{0};
    std::atomic<bool> m_timedOut{false};
    std::thread m_watcher;
};

/// The UDP settings of a job, set for its duration.
class NetOptions {
public:
    ~NetOptions() {
        for (const char* name : {"transfer.udp.port", "transfer.udp.bind", "transfer.udp.peer"})
            if (m_set) plat::ClearSetting(name);
    }
    bool Apply(const JobArgs& args, std::string& error) {
        m_set = true;
        std::string port = args.Get("udp-port", plat::GetSetting("transfer.udp.port", "5000"));
        unsigned long n = 0;
        if (!ParseUnsigned(port, n, 65535) || n == 0) {
            error = "--udp-port takes a port number 1-65535, not '" + port + "'";
            return false;
        }
        plat::SetSetting("transfer.udp.port", port);
        if (args.Has("bind")) {
            std::uint32_t a = 0;
            if (!plat::ParseIPv4(args.Get("bind"), a)) {
                error = "--bind takes an IPv4 address, not '" + args.Get("bind") + "'";
                return false;
            }
            plat::SetSetting("transfer.udp.bind", args.Get("bind"));
        }
        if (args.Has("peer")) {
            plat::SockAddrIn peer;
            if (!plat::ParseSockAddr(args.Get("peer"), static_cast<std::uint16_t>(n), peer)) {
                error = "--peer takes ADDR or ADDR:PORT, not '" + args.Get("peer") + "'";
                return false;
            }
            plat::SetSetting("transfer.udp.peer", args.Get("peer"));
        }
        return true;
    }

private:
    bool m_set = false;
};

/// The bench's file-transfer device on controller port COM<com>, on the bench's clock (--simulate).
class BenchCollector {
public:
    BenchCollector(int com, sim::TransferPeerEngine::Role role)
        : m_core(std::make_shared<sim::BenchCore>()), m_clock(m_core->clock), m_com(com) {
        m_peer = std::make_unique<sim::FileTransferPeer>(*m_core, "collector", role);
        std::shared_ptr<sim::BenchCore> core = m_core;
        sim::FileTransferPeer* peer = m_peer.get();
        plat::MapPortToFactory(com, [core, peer](plat::DWORD& error) {
            return sim::BenchLine::Open(core, *peer, "COM", plat::LineConfig{}, error);
        });
    }
    ~BenchCollector() { plat::UnmapPort(m_com); }
    sim::FileTransferPeer& Peer() { return *m_peer; }
    /// Lets the line carry its last bytes.
    void Settle() { m_core->clock.SleepUs(200000); }

private:
    std::shared_ptr<sim::BenchCore> m_core;
    plat::ScopedClock m_clock;
    int m_com;
    std::unique_ptr<sim::FileTransferPeer> m_peer;
};

struct Transport {
    bool udp = false;
    bool simulate = false;
};

/// Chooses the transport from the options. 0 when it is chosen; else the exit status (2 for a
/// malformed command line, 1 for a device that cannot be used), the reason printed.
int ChooseTransport(Host& host, const std::string& job, const JobArgs& args, Transport& t, NetOptions& net) {
    t.udp = args.Has("udp");
    t.simulate = host.Options().simulate;
    const bool device = !host.Options().device.empty();
    if ((t.udp ? 1 : 0) + (device ? 1 : 0) + (t.simulate ? 1 : 0) != 1) {
        return host.Usage(job, "takes one of --device TTY, --udp or --simulate");
    }
    if (!t.udp && (args.Has("peer") || args.Has("udp-port") || args.Has("bind"))) {
        return host.Usage(job, "--peer, --udp-port and --bind go with --udp");
    }
    std::string error;
    if (t.udp && !net.Apply(args, error)) return host.Usage(job, error);
    if (!t.udp && !t.simulate && !host.Connect()) return 1;
    return 0;
}

long long FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

std::string BaseName(const std::string& path) {
    const std::size_t cut = path.find_last_of('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

/// The --timeout of a job in seconds (0: none, wait as the protocol does); false with error.
bool ConnectTimeout(const JobArgs& args, double& seconds, std::string& error) {
    seconds = 0;
    if (!args.Has("timeout")) return true;
    const std::string text = args.Get("timeout");
    char* end = nullptr;
    errno = 0;
    const double v = text.empty() ? 0 : std::strtod(text.c_str(), &end);
    if (text.empty() || errno != 0 || *end != '\0' || !std::isfinite(v) || v <= 0 || v > 30 * 86400.0) {
        error = "--timeout takes a number of seconds above 0, not '" + text + "'";
        return false;
    }
    seconds = v;
    return true;
}

std::string SecondsText(double s) {
    std::ostringstream t;
    t << s;
    return t.str();
}

int RunDevice(Host& host, const std::string& job, CIEDevice& device, bool udp, double connectTimeoutS) {
    if (!udp) device.SetCommSettings(host.MasterSettings());
    int result;
    int signal = 0;
    bool timedOut = false;
    {
        TransferSurroundings surroundings(host, connectTimeoutS);
        result = device.ToFromDevice();
        signal = surroundings.Signal();
        timedOut = surroundings.TimedOut();
    }
    if (result == 0) return host.Fail(job, "the transfer could not be prepared (the port or socket is not usable)");
    if (!device.LastTransferSucceeded()) {
        if (timedOut)
            return host.Fail(job, "the other device did not answer the connection within " + SecondsText(connectTimeoutS) +
                                      " s (--timeout); nothing was transferred");
        if (signal) return host.Fail(job, std::string("the transfer did not complete (Abort): cancelled by ") + SignalName(signal));
        return host.Fail(job, "the transfer did not complete (Abort)");
    }
    return 0;
}

/// Empty when a file can be made in dir; else why not.
std::string WhyNotWritable(const std::string& dir) {
    std::string probe = dir + (dir.empty() || dir.back() == '/' ? "" : "/") + ".periphery-probe-XXXXXX";
    std::vector<char> name(probe.begin(), probe.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        switch (errno) {
            case EACCES:
            case EPERM: return "no permission to write there (check the folder's owner and mode)";
            case EROFS: return "it is on a read-only file system";
            case ENOSPC: return "the disk is full";
            case EDQUOT: return "the disk quota is used up";
            case ENOENT:
            case ENOTDIR:
            case EINVAL: return "it cannot hold files (a system folder such as /proc or /sys?)";
            default: return "the system refused a file there (error " + std::to_string(errno) + ")";
        }
    }
    ::close(fd);
    ::unlink(name.data());
    return "";
}

}  // namespace

int JobSendFile(Host& host, const Words& words) {
    const std::string job = "send-file";
    std::string error;
    auto args = ParseJobArgs(words, {"name", "peer", "udp-port", "bind", "timeout"}, {"udp"}, error);
    if (!args) return host.Usage(job, error);
    if (args->positional.size() != 1) return host.Usage(job, "takes the PATH of the file to send");
    double timeout = 0;
    if (!ConnectTimeout(*args, timeout, error)) return host.Usage(job, error);
    const std::string path = args->positional[0];
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return host.Fail(job, "no file " + path);
    const std::string name = args->Get("name", BaseName(path));
    if (name.empty() || name.find(',') != std::string::npos)
        return host.Fail(job, "the name '" + name + "' cannot be announced (it is empty or holds a comma)");

    Transport t;
    NetOptions net;
    if (int status = ChooseTransport(host, job, *args, t, net)) return status;
    std::unique_ptr<BenchCollector> bench;
    if (t.simulate) {
        bench = std::make_unique<BenchCollector>(host.Options().com, sim::TransferPeerEngine::Role::Import);
        bench->Peer().Start();
    }
    CIEDevice device(t.udp ? qiv_df::PortNetwork : static_cast<qiv_df::ECommPort>(host.Options().com), 0,
                     CStringW::FromUtf8(path), CStringW::FromUtf8(name));
    const int status = RunDevice(host, job, device, t.udp, timeout);
    if (bench) {
        bench->Settle();
        host.Out() << "The bench collector received " << Printable(bench->Peer().ReceivedName()) << " ("
                   << bench->Peer().ReceivedData().size() << " bytes)." << std::endl;
    }
    if (status == 0) host.Out() << "Sent " << path << " as " << Printable(name) << " (" << st.st_size << " bytes)." << std::endl;
    return status;
}

int JobReceiveFile(Host& host, const Words& words) {
    const std::string job = "receive-file";
    std::string error;
    auto args = ParseJobArgs(words, {"peer", "udp-port", "bind", "timeout"}, {"udp"}, error);
    if (!args) return host.Usage(job, error);
    if (args->positional.size() != 1) return host.Usage(job, "takes the folder DIR to receive into");
    double timeout = 0;
    if (!ConnectTimeout(*args, timeout, error)) return host.Usage(job, error);
    const std::string dir = args->positional[0];
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return host.Fail(job, "no folder " + dir);
    // Before any device is asked: a folder that cannot take the file would only fail at the end.
    const std::string why = WhyNotWritable(dir);
    if (!why.empty()) return host.Fail(job, "cannot write into the folder " + dir + ": " + why);

    Transport t;
    NetOptions net;
    if (int status = ChooseTransport(host, job, *args, t, net)) return status;
    std::unique_ptr<BenchCollector> bench;
    if (t.simulate) {
        bench = std::make_unique<BenchCollector>(host.Options().com, sim::TransferPeerEngine::Role::Export);
        std::string sample;
        for (int i = 0; i < 40; ++i) sample += "bench sample line " + std::to_string(i) + "\n";
        bench->Peer().SetFile("bench-sample.txt", sample);
        bench->Peer().Start(5'000'000);
    }
    CIEDevice device(t.udp ? qiv_df::PortNetwork : static_cast<qiv_df::ECommPort>(host.Options().com), 1,
                     CStringW::FromUtf8(dir), CStringW());
    const int status = RunDevice(host, job, device, t.udp, timeout);
    if (status == 0) {
        const std::string stored = device.LastReceivedPath().ToUtf8();
        host.Out() << "Received " << Printable(stored) << " (" << FileSize(stored) << " bytes)." << std::endl;
    }
    return status;
}

}  // namespace periphery_cli
