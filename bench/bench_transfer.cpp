// The file transfer in real time, beside outside programs that do the same job on the same link,
// every contender run in turn inside each repetition so that they share the machine's load:
//
//   serial, 115200 baud, on an exactly paced pty bridge (every byte one character time after the
//   previous one in its direction, no burst credit: 11,520 bytes/s each way):
//     - the protocol's own ceiling in its data phase, computed: 512 payload bytes per 515 bytes
//       out and 1 byte back;
//     - two trivial blocking peers on a fresh bridge (one writes 515 bytes and waits for 1, the
//       other reads 515 and writes 1), the floor that any implementation reaches on this bridge;
//     - the library sending to the bench's transfer peer in this process (data phase and the fixed
//       costs around it);
//     - two `periphery` processes, receive-file and send-file;
//     - lrzsz: XMODEM-1K, YMODEM-1K and ZMODEM (sz and rz on the two ends of the bridge);
//   UDP on loopback, at 64 KiB, 1 MiB, 4 MiB and 16 MiB:
//     - tftp-hpa (in.tftpd -L and tftp, 512-byte blocks);
//     - two `periphery` processes;
//     - the library sending to the bench's transfer peer in this process (data phase, fixed costs);
//   and the peak memory of both `periphery` processes moving 100 MB over UDP, beside 1 MiB.
//
// Whole transfers are timed the same way for every pair of programs: from the start of the first
// process (the receiving end, or tftp's server) to the exit of both ends, the second process being
// started as soon as the first is ready (ours: its panel shows "Waiting ..."; rz: its first byte is
// on the line; in.tftpd: its port is bound); the file is compared afterwards and a run whose file
// differs is an error. tftp's end is the client's exit with no transfer child of the server left;
// sz sometimes never exits after rz has finished: it gets two seconds, is then stopped, and the
// run ends at rz's exit (the table says how often). Data phases: the bench peer's own time stamps
// (from its acknowledgement of the file information to the last data packet it accepted), or the
// receiving process's log stamps (millisecond resolution). Whole transfers are only compared with
// whole transfers; data phases with the ceiling, the trivial pair, or (UDP) tftp's whole rate, as
// each label says. Every figure is printed as min / median / max over the repetitions.
//
// Environment: PERIPHERY_BENCH_SERIAL_BYTES (default 262144) and PERIPHERY_BENCH_SERIAL_RUNS
// (default 3, at least 3), PERIPHERY_BENCH_UDP_RUNS (default 5, at least 5).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/TransferBenchSupport.h"
#include "periphery/transfer/IEDevice.h"
#include "periphery/transfer/IEFileStatusDlg.h"
#include "platform/Dialog.h"
#include "platform/PortMap.h"
#include "platform/Settings.h"
#include "platform/Socket.h"
#include "qivutils/Logging.h"
#include "sim/TransferRealTimePeer.h"

namespace {

using namespace transfer_bench;
namespace plat = qiv_platform;
using CStringW = qiv_text::CQivStringW;
using Role = sim::TransferPeerEngine::Role;
using State = sim::TransferPeerEngine::State;

constexpr double kLineBytesPerSecond = 11520.0;  // 115200 baud, 10 bits a character
constexpr int kPayload = 512, kPacket = 515;
/// The data phase's ceiling on the line: every 512 payload bytes cost 515 bytes out and 1 back.
constexpr double kCeiling = kLineBytesPerSecond * kPayload / (kPacket + 1);

std::size_t EnvSize(const char* name, std::size_t fallback, std::size_t least) {
    const char* v = std::getenv(name);
    std::size_t n = v && *v ? std::strtoull(v, nullptr, 10) : fallback;
    return std::max(n, least);
}

const std::size_t kSerialBytes = EnvSize("PERIPHERY_BENCH_SERIAL_BYTES", 256 * 1024, 1024);
const int kSerialRuns = static_cast<int>(EnvSize("PERIPHERY_BENCH_SERIAL_RUNS", 3, 3));
const int kUdpRuns = static_cast<int>(EnvSize("PERIPHERY_BENCH_UDP_RUNS", 5, 5));

std::uint64_t NowUs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

const std::string& Payload(std::size_t size) {
    static std::map<std::size_t, std::string> files;
    auto it = files.find(size);
    if (it == files.end()) it = files.emplace(size, RandomBytes(size, static_cast<std::uint32_t>(size) ^ 2024u)).first;
    return it->second;
}

bool Have(const char* tool) {
    for (const char* dir : {"/usr/bin/", "/usr/sbin/", "/bin/", "/sbin/", "/usr/local/bin/"})
        if (::access((std::string(dir) + tool).c_str(), X_OK) == 0) return true;
    return false;
}

/// The `periphery` host next to this benchmark's build tree.
std::string PeripheryExe() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (self.parent_path().parent_path() / "cli" / "periphery").string();
}

std::uint16_t FreePort() {
    plat::SOCKET s = plat::OpenUdpSocket();
    plat::BindSocket(s, {plat::kLoopbackAddress, 0});
    plat::SockAddrIn a;
    plat::GetSocketName(s, a);
    plat::CloseSocket(s);
    return a.port;
}

std::string UserName() {
    const passwd* pw = ::getpwuid(::getuid());
    return pw ? pw->pw_name : "root";
}

/// Seconds between the receiver's log lines that open and close its data phase
/// ("ReceiveData:FileName: ..." and "ReceiveData: Exiting"), from their millisecond time stamps.
double DataPhaseFromLog(const std::string& log) {
    const std::string text = ReadAll(log);
    auto stamp = [&](const std::string& marker) -> double {
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            if (line.find(marker) == std::string::npos || line.size() < 23) continue;
            // "YYYY-MM-DD HH:MM:SS.mmm"
            const int h = std::stoi(line.substr(11, 2)), m = std::stoi(line.substr(14, 2));
            const double sec = std::stod(line.substr(17, 6));
            return h * 3600.0 + m * 60.0 + sec;
        }
        return -1;
    };
    const double a = stamp("ReceiveData:FileName:"), b = stamp("ReceiveData: Exiting");
    return a >= 0 && b >= a ? b - a : -1;
}

// ---- two ends of one transfer -------------------------------------------------------------------

enum class Ends {
    Both,           ///< both processes exit by themselves
    SecondMayHang,  ///< sz: once the first has exited, the second gets two seconds
    FirstIsServer,  ///< in.tftpd -L: the end is the second's exit with no child of the first left
};

struct PairRun {
    bool ok = false;
    double whole = 0;  // first start to the exit of both ends
    long firstRssKiB = 0, secondRssKiB = 0;
    bool secondStopped = false;
    std::string failure;
};

using ChildPtr = std::unique_ptr<Child>;

PairRun RunPair(const std::function<ChildPtr()>& startFirst, const std::function<bool()>& ready,
                const std::function<ChildPtr()>& startSecond, Ends ends, double timeoutSeconds) {
    PairRun r;
    ChildPtr first = startFirst();
    if (!first->Started()) {
        r.failure = "the first process did not start";
        return r;
    }
    if (!WaitFor([&] { return ready() || first->Exited(); }, 10) || first->Exited()) {
        r.failure = "the first process did not get ready";
        return r;
    }
    ChildPtr second = startSecond();
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    Clock::time_point end{};
    Clock::time_point sampled{};
    for (;;) {
        if (Clock::now() - sampled > std::chrono::milliseconds(5)) {
            first->SampleMemory();
            second->SampleMemory();
            sampled = Clock::now();
        }
        const bool a = first->Exited(), b = second->Exited();
        if (ends == Ends::Both && a && b) {
            end = std::max(first->EndTime(), second->EndTime());
            break;
        }
        if (ends == Ends::SecondMayHang && a) {
            if (!WaitFor([&] { return second->Exited(); }, 2.0)) {
                second->Kill();
                r.secondStopped = true;
                end = first->EndTime();
            } else {
                end = std::max(first->EndTime(), second->EndTime());
            }
            break;
        }
        if (ends == Ends::FirstIsServer && b && ChildrenOf(first->Pid()).empty()) {
            end = Clock::now();
            first->Kill();
            break;
        }
        if (Clock::now() > deadline) {
            r.failure = "no end within the time limit";
            return r;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    r.whole = Seconds(end - first->StartTime());
    r.firstRssKiB = first->MaxRssKiB();
    r.secondRssKiB = second->MaxRssKiB();
    const bool statusOk = ends == Ends::FirstIsServer ? second->Status() == 0
                          : ends == Ends::SecondMayHang ? first->Status() == 0
                                                        : first->Status() == 0 && second->Status() == 0;
    r.ok = statusOk;
    if (!statusOk) r.failure = "a process failed";
    return r;
}

// ---- the library in this process ----------------------------------------------------------------

/// Where the time of one send from this process to the bench peer goes.
struct Phases {
    bool ok = false;
    double prepare = 0;  // ToFromDevice called until the panel shows "Waiting ..." (open, drain, threads)
    double pause = 0;    // until the peer has the first SOH (the 100 ms before connecting, the SOH)
    double connect = 0;  // until the peer has accepted the file information (serial: the 3 s after SOH)
    double data = 0;     // until the peer has accepted the last data packet
    double end = 0;      // until ToFromDevice has returned (ETX, "Final", the threads ended)
    double whole = 0;
};

struct Quiet {
    plat::RecordingDialogService dialogs;
    plat::ScopedDialogService scope{dialogs};
    Quiet() { qiv_logging::SetLogToStderr(false); }
};

Phases SendInProcess(sim::RealTimeTransferPeer& peer, qiv_df::ECommPort port, const std::string& source,
                     const std::string& expected) {
    Quiet quiet;
    std::atomic<std::uint64_t> waitingUs{0};
    CIEFileStatusDlg::SetObserver([&waitingUs](const StatusDialogView& v) {
        std::uint64_t none = 0;
        if (v.state == "Waiting ...") waitingUs.compare_exchange_strong(none, NowUs());
    });
    peer.Start();
    const std::uint64_t t0 = NowUs();
    bool succeeded = false;
    {
        CIEDevice device(port, 0, CStringW::FromUtf8(source), CStringW("bench.bin"));
        device.ToFromDevice();
        succeeded = device.LastTransferSucceeded();
    }
    const std::uint64_t t5 = NowUs();
    CIEFileStatusDlg::SetObserver(nullptr);
    peer.WaitFinished(5000);
    Phases p;
    p.ok = succeeded && peer.GetState() == State::Done && peer.ReceivedData() == expected;
    if (!p.ok) return p;
    const std::uint64_t t1 = waitingUs, t2 = peer.StateTimeUs(State::Info), t3 = peer.StateTimeUs(State::Data),
                        t4 = peer.StateTimeUs(State::Ending);
    p.prepare = (t1 - t0) / 1e6;
    p.pause = (t2 - t1) / 1e6;
    p.connect = (t3 - t2) / 1e6;
    p.data = (t4 - t3) / 1e6;
    p.end = (t5 - t4) / 1e6;
    p.whole = (t5 - t0) / 1e6;
    return p;
}

struct PhaseSeries {
    std::vector<double> prepare, pause, connect, data, end, whole;
    void Add(const Phases& p) {
        prepare.push_back(p.prepare);
        pause.push_back(p.pause);
        connect.push_back(p.connect);
        data.push_back(p.data);
        end.push_back(p.end);
        whole.push_back(p.whole);
    }
};

// ---- the trivial pair ---------------------------------------------------------------------------

int OpenRaw(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (fd >= 0 && ::tcgetattr(fd, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
    }
    return fd;
}

bool ReadExactly(int fd, char* buffer, std::size_t n) {
    std::size_t have = 0;
    while (have < n) {
        ssize_t k = ::read(fd, buffer + have, n - have);
        if (k <= 0) return false;
        have += static_cast<std::size_t>(k);
    }
    return true;
}

bool WriteExactly(int fd, const char* data, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t k = ::write(fd, data + done, n - done);
        if (k <= 0) return false;
        done += static_cast<std::size_t>(k);
    }
    return true;
}

/// Seconds the trivial pair takes for the data packets of a file of size bytes, or -1.
double TrivialPair(std::size_t size) {
    std::string error;
    auto bridge = sim::TransferPtyBridge::Create(115200, error);
    if (!bridge) return -1;
    const int a = OpenRaw(bridge->PathA()), b = OpenRaw(bridge->PathB());
    if (a < 0 || b < 0) return -1;
    std::vector<std::size_t> lengths;
    for (std::size_t at = 0; at < size; at += kPayload) lengths.push_back(std::min<std::size_t>(kPayload, size - at) + 3);
    std::atomic<bool> ok{true};
    std::thread answerer([&] {
        char packet[kPacket];
        for (std::size_t n : lengths)
            if (!ReadExactly(b, packet, n) || !WriteExactly(b, "\x06", 1)) {
                ok = false;
                return;
            }
    });
    const char packet[kPacket] = {};
    const auto t0 = Clock::now();
    for (std::size_t n : lengths) {
        char ack = 0;
        if (!WriteExactly(a, packet, n) || !ReadExactly(a, &ack, 1)) {
            ok = false;
            break;
        }
    }
    const double seconds = Seconds(Clock::now() - t0);
    answerer.join();
    ::close(a);
    ::close(b);
    return ok ? seconds : -1;
}

// ---- the results, printed at the end ------------------------------------------------------------

struct SerialResults {
    bool ran = false;
    std::vector<double> trivial, oursData, libWhole, libData;
    PhaseSeries phases;
    std::map<std::string, std::vector<double>> lrzsz;
    std::map<std::string, int> szStopped;
    std::string skipped;
};
SerialResults g_serial;

struct UdpResults {
    std::vector<double> tftp, libWhole, libData, oursData;
    PhaseSeries phases;
    long senderRssKiB = 0, receiverRssKiB = 0;
};
std::map<std::size_t, UdpResults> g_udp;
struct MemoryResult {
    bool ran = false;
    double seconds = 0;
    long senderRssKiB = 0, receiverRssKiB = 0;
};
MemoryResult g_memory;

// ---- serial -------------------------------------------------------------------------------------

PairRun OursSerial(const std::string& exe, const std::string& source, const TempDir& logs, const TempDir& dst,
                   double& dataSeconds) {
    std::string error;
    auto bridge = sim::TransferPtyBridge::Create(115200, error);
    if (!bridge) return {};
    const std::string out = logs / "receiver.out";
    PairRun r = RunPair([&] { return std::make_unique<Child>(std::vector<std::string>{exe, "--log", logs / "receiver.log", "--device",
                                                                                      bridge->PathB(), "receive-file", dst.path},
                                                             "", "", out); },
                        [&] { return FileContains(out, "Waiting ..."); },
                        [&] { return std::make_unique<Child>(std::vector<std::string>{exe, "--device", bridge->PathA(), "send-file", source},
                                                             "", "", logs / "sender.out"); },
                        Ends::Both, 600);
    dataSeconds = DataPhaseFromLog(logs / "receiver.log");
    return r;
}

PairRun Lrzsz(const std::vector<std::string>& sz, const std::vector<std::string>& rz, const std::string& source,
              const TempDir& logs, const TempDir& dst) {
    std::string error;
    auto bridge = sim::TransferPtyBridge::Create(115200, error);
    if (!bridge) return {};
    std::vector<std::string> rzArgs = {"rz"}, szArgs = {"sz"};
    rzArgs.insert(rzArgs.end(), rz.begin(), rz.end());
    szArgs.insert(szArgs.end(), sz.begin(), sz.end());
    szArgs.push_back(source);
    sim::TransferPtyBridge* b = bridge.get();
    return RunPair([&] { return std::make_unique<Child>(rzArgs, b->PathB(), dst.path, logs / "rz.log"); },
                   [b] { return b->CarriedBtoA() > 0; },
                   [&] { return std::make_unique<Child>(szArgs, b->PathA(), "", logs / "sz.log"); }, Ends::SecondMayHang, 900);
}

void BM_Serial115200(benchmark::State& st) {
    const std::string exe = PeripheryExe();
    const bool lrzsz = Have("sz") && Have("rz");
    if (!lrzsz) g_serial.skipped = "lrzsz is not installed";
    g_serial.ran = true;
    const std::string& data = Payload(kSerialBytes);
    for (auto _ : st) {
        TempDir src, logs;
        const std::string source = src / "bench.bin";
        WriteFile(source, data);

        const double trivial = TrivialPair(kSerialBytes);
        if (trivial < 0) {
            st.SkipWithError("the trivial pair failed");
            return;
        }
        g_serial.trivial.push_back(trivial);

        {
            std::string error;
            auto bridge = sim::TransferPtyBridge::Create(115200, error);
            auto peer = bridge ? sim::RealTimeTransferPeer::OverDevice(Role::Import, {}, bridge->PathB(), error) : nullptr;
            if (!peer) {
                st.SkipWithError(error.c_str());
                return;
            }
            plat::MapPortToDevice(1, bridge->PathA());
            const Phases p = SendInProcess(*peer, static_cast<qiv_df::ECommPort>(1), source, data);
            plat::UnmapPort(1);
            if (!p.ok) {
                st.SkipWithError("library to bench peer: the file did not arrive bit-exact");
                return;
            }
            g_serial.oursData.push_back(p.data);
            g_serial.phases.Add(p);
            st.SetIterationTime(p.whole);
        }

        if (::access(exe.c_str(), X_OK) == 0) {
            TempDir dst;
            double dataSeconds = -1;
            const PairRun r = OursSerial(exe, source, logs, dst, dataSeconds);
            if (!r.ok || !SameContent(dst / "bench.bin", data)) {
                st.SkipWithError(("periphery to periphery: " + (r.failure.empty() ? "the file differs" : r.failure)).c_str());
                return;
            }
            g_serial.libWhole.push_back(r.whole);
            if (dataSeconds > 0) g_serial.libData.push_back(dataSeconds);
        }

        if (lrzsz) {
            struct Variant {
                const char* name;
                std::vector<std::string> sz, rz;
            } variants[] = {{"XMODEM-1K", {"-X", "-k"}, {"-X", "bench.bin"}},
                            {"YMODEM-1K", {"--ymodem", "-k"}, {"--ymodem"}},
                            {"ZMODEM", {}, {}}};
            for (const Variant& v : variants) {
                TempDir dst;
                const PairRun r = Lrzsz(v.sz, v.rz, source, logs, dst);
                if (!r.ok || !SameContent(dst / "bench.bin", data)) {
                    st.SkipWithError((std::string(v.name) + ": " + (r.failure.empty() ? "the file differs" : r.failure)).c_str());
                    return;
                }
                g_serial.lrzsz[v.name].push_back(r.whole);
                if (r.secondStopped) ++g_serial.szStopped[v.name];
            }
        }
    }
}

// ---- UDP ----------------------------------------------------------------------------------------

void BM_Udp(benchmark::State& st) {
    const std::size_t size = static_cast<std::size_t>(st.range(0));
    const std::string exe = PeripheryExe();
    const bool tftp = Have("in.tftpd") && Have("tftp");
    if (!tftp) {
        st.SkipWithError("tftp-hpa (tftp-hpa, tftpd-hpa) is not installed");
        return;
    }
    if (::access(exe.c_str(), X_OK) != 0) {
        st.SkipWithError("no periphery host next to the benchmark");
        return;
    }
    const std::string& data = Payload(size);
    UdpResults& res = g_udp[size];
    for (auto _ : st) {
        TempDir src, logs;
        const std::string source = src / "bench.bin";
        WriteFile(source, data);

        {  // tftp-hpa
            TempDir out;
            const std::uint16_t port = FreePort();
            const std::string user = UserName();
            const PairRun r = RunPair(
                [&] { return std::make_unique<Child>(std::vector<std::string>{"in.tftpd", "-L", "-a", "127.0.0.1:" + std::to_string(port), "-s",
                                                                              "-c", "-u", user, src.path},
                                                     "", "", logs / "tftpd.log"); },
                [port] { return UdpPortBound(port); },
                [&] { return std::make_unique<Child>(std::vector<std::string>{"tftp", "-m", "binary", "127.0.0.1", std::to_string(port), "-c",
                                                                              "get", "bench.bin"},
                                                     "", out.path, logs / "tftp.log"); },
                Ends::FirstIsServer, 120);
            if (!r.ok || !SameContent(out / "bench.bin", data)) {
                st.SkipWithError(("tftp-hpa: " + (r.failure.empty() ? "the file differs" : r.failure)).c_str());
                return;
            }
            res.tftp.push_back(r.whole);
        }
        {  // periphery to periphery
            TempDir dst;
            const std::string a = std::to_string(FreePort()), b = std::to_string(FreePort());
            const std::string out = logs / "receiver.out";
            const PairRun r = RunPair(
                [&] { return std::make_unique<Child>(std::vector<std::string>{exe, "--log", logs / "receiver.log", "receive-file", dst.path, "--udp",
                                                                              "--udp-port", a, "--bind", "127.0.0.1", "--peer", "127.0.0.1:" + b},
                                                     "", "", out); },
                [&] { return FileContains(out, "Waiting ..."); },
                [&] { return std::make_unique<Child>(std::vector<std::string>{exe, "send-file", source, "--udp", "--udp-port", b, "--bind",
                                                                              "127.0.0.1", "--peer", "127.0.0.1:" + a},
                                                     "", "", logs / "sender.out"); },
                Ends::Both, 120);
            if (!r.ok || !SameContent(dst / "bench.bin", data)) {
                st.SkipWithError(("periphery to periphery: " + (r.failure.empty() ? "the file differs" : r.failure)).c_str());
                return;
            }
            res.libWhole.push_back(r.whole);
            const double d = DataPhaseFromLog(logs / "receiver.log");
            if (d >= 0) res.libData.push_back(d);
            res.receiverRssKiB = std::max(res.receiverRssKiB, r.firstRssKiB);
            res.senderRssKiB = std::max(res.senderRssKiB, r.secondRssKiB);
            st.SetIterationTime(r.whole);
        }
        {  // the library in this process to the bench peer
            std::string error;
            const std::uint16_t port = FreePort();
            auto peer = sim::RealTimeTransferPeer::OverUdp(Role::Import, {}, {plat::kLoopbackAddress, 0},
                                                          {plat::kLoopbackAddress, port}, error);
            if (!peer) {
                st.SkipWithError(error.c_str());
                return;
            }
            plat::SetSetting("transfer.udp.port", std::to_string(port));
            plat::SetSetting("transfer.udp.bind", "127.0.0.1");
            plat::SetSetting("transfer.udp.peer", "127.0.0.1:" + std::to_string(peer->LocalAddress().port));
            const Phases p = SendInProcess(*peer, qiv_df::PortNetwork, source, data);
            for (const char* n : {"transfer.udp.port", "transfer.udp.bind", "transfer.udp.peer"}) plat::ClearSetting(n);
            if (!p.ok) {
                st.SkipWithError("library to bench peer: the file did not arrive bit-exact");
                return;
            }
            res.oursData.push_back(p.data);
            res.phases.Add(p);
        }
    }
    st.counters["tftp_s"] = SpreadOf(res.tftp).median;
    st.counters["ours_s"] = SpreadOf(res.libWhole).median;
    st.counters["ours_data_s"] = SpreadOf(res.oursData).median;
}

void BM_UdpMemory100MB(benchmark::State& st) {
    const std::string exe = PeripheryExe();
    if (::access(exe.c_str(), X_OK) != 0) {
        st.SkipWithError("no periphery host next to the benchmark");
        return;
    }
    constexpr std::size_t kSize = 100'000'000;
    const std::string data = RandomBytes(kSize, 100);
    for (auto _ : st) {
        TempDir src, dst, logs;
        const std::string source = src / "bench.bin";
        WriteFile(source, data);
        const std::string a = std::to_string(FreePort()), b = std::to_string(FreePort());
        const std::string out = logs / "receiver.out";
        const PairRun r = RunPair(
            [&] { return std::make_unique<Child>(std::vector<std::string>{exe, "receive-file", dst.path, "--udp", "--udp-port", a, "--bind",
                                                                          "127.0.0.1", "--peer", "127.0.0.1:" + b},
                                                 "", "", out); },
            [&] { return FileContains(out, "Waiting ..."); },
            [&] { return std::make_unique<Child>(std::vector<std::string>{exe, "send-file", source, "--udp", "--udp-port", b, "--bind",
                                                                          "127.0.0.1", "--peer", "127.0.0.1:" + a},
                                                 "", "", logs / "sender.out"); },
            Ends::Both, 600);
        if (!r.ok || !SameContent(dst / "bench.bin", data)) {
            st.SkipWithError(("100 MB: " + (r.failure.empty() ? "the file differs" : r.failure)).c_str());
            return;
        }
        g_memory = {true, r.whole, r.secondRssKiB, r.firstRssKiB};
        st.SetIterationTime(r.whole);
        st.counters["sender_maxrss_KiB"] = static_cast<double>(r.secondRssKiB);
        st.counters["receiver_maxrss_KiB"] = static_cast<double>(r.firstRssKiB);
    }
}

// ---- printing -----------------------------------------------------------------------------------

std::string Fmt(const Spread& s, const char* unit = "s", double scale = 1) {
    char b[128];
    if (s.n == 0) return "-";
    std::snprintf(b, sizeof b, "%.4g / %.4g / %.4g %s", s.min * scale, s.median * scale, s.max * scale, unit);
    return b;
}

/// bytes per second of size bytes over the times, as a spread (fastest first is the max).
Spread Rates(std::size_t size, const std::vector<double>& seconds) {
    std::vector<double> r;
    for (double s : seconds)
        if (s > 0) r.push_back(size / s);
    return SpreadOf(r);
}

/// Per-run ratios a[i] / b[i] (runs are interleaved, so run i of each shared the machine's load).
Spread Ratios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (b[i] > 0) r.push_back(a[i] / b[i]);
    return SpreadOf(r);
}

void Line(const char* label, const std::string& figures) { std::printf("  %-58s %s\n", label, figures.c_str()); }

void PrintPhases(const PhaseSeries& p) {
    Line("  prepare (open, pre-connection drain, threads)", Fmt(SpreadOf(p.prepare), "ms", 1e3));
    Line("  pre-connect pause (the protocol's 100 ms, then SOH)", Fmt(SpreadOf(p.pause), "ms", 1e3));
    Line("  connect (SOH echo, file information)", Fmt(SpreadOf(p.connect), "ms", 1e3));
    Line("  data phase", Fmt(SpreadOf(p.data), "ms", 1e3));
    Line("  end (ETX, Final, threads ended)", Fmt(SpreadOf(p.end), "ms", 1e3));
    Line("  whole", Fmt(SpreadOf(p.whole), "ms", 1e3));
}

void PrintSerial() {
    if (!g_serial.ran || g_serial.trivial.empty()) return;
    const std::size_t n = kSerialBytes;
    std::printf("\nSerial, 115200 baud on the paced bridge, %zu bytes, %zu runs (min / median / max)\n", n, g_serial.trivial.size());
    std::printf("  protocol ceiling of the data phase: %.1f B/s (11,520 B/s x 512 / (515 + 1))\n", kCeiling);
    Line("data phase, trivial blocking pair", Fmt(SpreadOf(g_serial.trivial)) + "  = " + Fmt(Rates(n, g_serial.trivial), "B/s"));
    Line("data phase, library -> bench peer", Fmt(SpreadOf(g_serial.oursData)) + "  = " + Fmt(Rates(n, g_serial.oursData), "B/s"));
    Line("data phase, periphery -> periphery (receiver log, ms)", Fmt(SpreadOf(g_serial.libData)) + "  = " + Fmt(Rates(n, g_serial.libData), "B/s"));
    std::vector<double> ceilingTime(g_serial.trivial.size(), n / kCeiling);
    Line("ratio: data rate, trivial pair / ceiling", Fmt(Ratios(ceilingTime, g_serial.trivial), "", 1));
    Line("ratio: data rate, library -> bench peer / ceiling", Fmt(Ratios(ceilingTime, g_serial.oursData), "", 1));
    Line("ratio: data rate, library -> bench peer / trivial pair", Fmt(Ratios(g_serial.trivial, g_serial.oursData), "", 1));
    Line("ratio: data rate, periphery -> periphery / trivial pair", Fmt(Ratios(g_serial.trivial, g_serial.libData), "", 1));
    std::printf("  whole transfers (first process start to exit of both ends):\n");
    Line("  periphery -> periphery", Fmt(SpreadOf(g_serial.libWhole)) + "  = " + Fmt(Rates(n, g_serial.libWhole), "B/s"));
    for (auto& [name, times] : g_serial.lrzsz) {
        std::string label = "  lrzsz " + name;
        const int stopped = g_serial.szStopped[name];
        if (stopped) label += " (sz stopped " + std::to_string(stopped) + "x)";
        Line(label.c_str(), Fmt(SpreadOf(times)) + "  = " + Fmt(Rates(n, times), "B/s"));
        Line(("  ratio: whole rate, periphery / " + name).c_str(), Fmt(Ratios(times, g_serial.libWhole), "", 1));
    }
    if (!g_serial.skipped.empty()) std::printf("  (%s)\n", g_serial.skipped.c_str());
    std::printf("  fixed costs, library -> bench peer:\n");
    PrintPhases(g_serial.phases);
}

void PrintUdp() {
    if (g_udp.empty()) return;
    std::printf("\nUDP on loopback, 512-byte packets (min / median / max)\n");
    for (auto& [size, r] : g_udp) {
        if (r.tftp.empty()) continue;
        std::printf(" %zu bytes, %zu runs\n", size, r.tftp.size());
        Line("whole, tftp-hpa (server start to exit of both ends)", Fmt(SpreadOf(r.tftp), "ms", 1e3) + "  = " + Fmt(Rates(size, r.tftp), "B/s"));
        Line("whole, periphery -> periphery", Fmt(SpreadOf(r.libWhole), "ms", 1e3) + "  = " + Fmt(Rates(size, r.libWhole), "B/s"));
        Line("ratio: whole rate, periphery / tftp-hpa", Fmt(Ratios(r.tftp, r.libWhole), "", 1));
        Line("data phase, library -> bench peer", Fmt(SpreadOf(r.oursData), "ms", 1e3) + "  = " + Fmt(Rates(size, r.oursData), "B/s"));
        Line("data phase, periphery -> periphery (receiver log, ms)", Fmt(SpreadOf(r.libData), "ms", 1e3));
        Line("ratio: data rate, library -> bench peer / tftp-hpa whole rate", Fmt(Ratios(r.tftp, r.oursData), "", 1));
        std::printf("  fixed costs, library -> bench peer:\n");
        PrintPhases(r.phases);
        std::printf("  peak memory: sender %ld KiB, receiver %ld KiB\n", r.senderRssKiB, r.receiverRssKiB);
    }
    if (g_memory.ran)
        std::printf(" 100,000,000 bytes, periphery -> periphery: %.2f s, peak memory: sender %ld KiB, receiver %ld KiB\n",
                    g_memory.seconds, g_memory.senderRssKiB, g_memory.receiverRssKiB);
}

}  // namespace

// UDP first (seconds), then the memory run, then the paced serial line (minutes).
BENCHMARK(BM_Udp)->Arg(64 * 1024)->Arg(1024 * 1024)->Arg(4 * 1024 * 1024)->Arg(16 * 1024 * 1024)->Iterations(kUdpRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UdpMemory100MB)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Serial115200)->Iterations(kSerialRuns)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintUdp();
    PrintSerial();
    return 0;
}
