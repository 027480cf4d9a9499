// Throughput of the file transfer with a 1 MiB file, in real time:
//   - over a serial line at 115200 baud, emulated exactly by a paced pty bridge (every byte one
//     character time after the previous, no burst credit: 11,520 bytes/s each way), against the
//     line's rate and, in the same run and on the same kind of link, against lrzsz (ZMODEM,
//     YMODEM-1K, XMODEM-1K);
//   - over UDP on loopback, against tftp-hpa (512-byte blocks).
// Ours runs library to bench peer in this process, and library to library as two `periphery`
// processes. Every figure is a wall time measured here; a run whose file does not arrive
// bit-exact is reported as an error. Counters: B/s (payload bytes per second of the whole
// transfer), data_B/s (of the data phase, from the accepted file information to the last packet),
// and the ratios to the line rate or to tftp-hpa's median.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "periphery/transfer/IEDevice.h"
#include "platform/PortMap.h"
#include "platform/Settings.h"
#include "platform/Socket.h"
#include "qivutils/Logging.h"
#include "sim/TransferRealTimePeer.h"

extern char** environ;

namespace {

namespace plat = qiv_platform;
using CStringW = qiv_text::CQivStringW;
using Clock = std::chrono::steady_clock;
using Role = sim::TransferPeerEngine::Role;
using State = sim::TransferPeerEngine::State;

constexpr std::size_t kFileSize = 1024 * 1024;
constexpr double kLineBytesPerSecond = 11520.0;  // 115200 baud, 10 bits a character

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string RandomBytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct TempDir {
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "bench-transfer-XXXXXX").string();
        std::vector<char> b(pattern.begin(), pattern.end());
        b.push_back('\0');
        if (::mkdtemp(b.data())) path = b.data();
        ::chmod(path.c_str(), 0755);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string operator/(const std::string& n) const { return path + "/" + n; }
    std::string path;
};

const std::string& Payload() {
    static const std::string data = RandomBytes(kFileSize, 2024);
    return data;
}

std::string WriteSource(const TempDir& dir) {
    const std::string path = dir / "bench.bin";
    std::ofstream(path, std::ios::binary) << Payload();
    ::chmod(path.c_str(), 0644);
    return path;
}

/// A child process; killed at the end if still running.
struct Process {
    pid_t pid = -1;
    bool done = false;
    int status = -1;
    Process(const std::vector<std::string>& args, const std::string& io = "", const std::string& cwd = "",
            const std::string& log = "/dev/null") {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        if (!io.empty()) {
            posix_spawn_file_actions_addopen(&fa, 0, io.c_str(), O_RDWR | O_NOCTTY, 0);
            posix_spawn_file_actions_adddup2(&fa, 0, 1);
        } else {
            posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
        if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Process() { Kill(); }
    bool Wait(double timeoutSeconds) {
        const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
        while (!done && pid > 0 && Clock::now() < until) {
            int st = 0;
            if (::waitpid(pid, &st, WNOHANG) == pid) {
                done = true;
                status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done;
    }
    void Kill() {
        if (pid > 0 && !done) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            done = true;
        }
    }
};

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

/// Seconds between the receiver's log lines that open and close its data phase
/// ("ReceiveData:FileName: ..." and "ReceiveData: Exiting"), from their millisecond time stamps.
double DataPhaseFromLog(const std::string& log) {
    auto stamp = [&](const std::string& marker) -> double {
        std::istringstream in(ReadAll(log));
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
    return a >= 0 && b >= a ? b - a : 0;
}

/// Waits until the file at path has size bytes; the time it took, or a negative value.
double TimeUntilSize(const std::string& path, std::size_t size, Clock::time_point start, double timeoutSeconds,
                     Process& receiver) {
    while (Seconds(Clock::now() - start) < timeoutSeconds) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && static_cast<std::size_t>(st.st_size) >= size) return Seconds(Clock::now() - start);
        if (receiver.Wait(0)) {
            if (::stat(path.c_str(), &st) == 0 && static_cast<std::size_t>(st.st_size) >= size)
                return Seconds(Clock::now() - start);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

/// Collects the iterations of one benchmark and reports the medians once it is done.
class Figures {
public:
    Figures(benchmark::State& st, double reference, const char* refName) : m_st(st), m_reference(reference), m_ref(refName) {}
    ~Figures() {
        if (m_seconds.empty()) return;
        const double seconds = Median(m_seconds), data = Median(m_data);
        m_st.counters["seconds"] = seconds;
        m_st.counters["B/s"] = kFileSize / seconds;
        if (data > 0) m_st.counters["data_B/s"] = kFileSize / data;
        if (m_reference > 0) {
            m_st.counters[m_ref + "_ratio"] = (kFileSize / seconds) / m_reference;
            if (data > 0) m_st.counters["data_" + m_ref + "_ratio"] = (kFileSize / data) / m_reference;
        }
    }
    void Add(double seconds, double dataSeconds = 0) {
        m_st.SetIterationTime(seconds);
        m_seconds.push_back(seconds);
        if (dataSeconds > 0) m_data.push_back(dataSeconds);
    }

private:
    benchmark::State& m_st;
    double m_reference;
    std::string m_ref;
    std::vector<double> m_seconds, m_data;
};

// ---- serial, paced ------------------------------------------------------------------------------

void BM_Serial115200_LibraryToBenchPeer(benchmark::State& st) {
    qiv_logging::SetLogToStderr(false);
    Figures figures(st, kLineBytesPerSecond, "line");
    for (auto _ : st) {
        std::string error;
        auto bridge = sim::TransferPtyBridge::Create(115200, error);
        if (!bridge) {
            st.SkipWithError(error.c_str());
            return;
        }
        auto peer = sim::RealTimeTransferPeer::OverDevice(Role::Import, {}, bridge->PathB(), error);
        TempDir dir;
        const std::string source = WriteSource(dir);
        plat::MapPortToDevice(1, bridge->PathA());
        peer->Start();
        const auto t0 = Clock::now();
        CIEDevice device(static_cast<qiv_df::ECommPort>(1), 0, CStringW::FromUtf8(source), CStringW("bench.bin"));
        device.ToFromDevice();
        const double seconds = Seconds(Clock::now() - t0);
        peer->WaitFinished(5000);
        plat::UnmapPort(1);
        if (!device.LastTransferSucceeded() || peer->ReceivedData() != Payload()) {
            st.SkipWithError("the file did not arrive bit-exact");
            return;
        }
        const double data = (peer->StateTimeUs(State::Ending) - peer->StateTimeUs(State::Data)) / 1e6;
        figures.Add(seconds, data);
    }
}

void BM_Serial115200_LibraryToLibrary(benchmark::State& st) {
    const std::string exe = PeripheryExe();
    Figures figures(st, kLineBytesPerSecond, "line");
    for (auto _ : st) {
        std::string error;
        auto bridge = sim::TransferPtyBridge::Create(115200, error);
        if (!bridge || ::access(exe.c_str(), X_OK) != 0) {
            st.SkipWithError(bridge ? "no periphery host next to the benchmark" : error.c_str());
            return;
        }
        TempDir src, dst;
        const std::string source = WriteSource(src);
        Process receiver({exe, "--log", src / "receiver-lib.log", "--device", bridge->PathB(), "receive-file", dst.path}, "", "",
                         src / "receiver.log");
        std::this_thread::sleep_for(std::chrono::milliseconds(1600));  // its port is open and drained
        const auto t0 = Clock::now();
        Process sender({exe, "--device", bridge->PathA(), "send-file", source}, "", "", src / "sender.log");
        const bool ok = sender.Wait(300) && receiver.Wait(30) && sender.status == 0 && receiver.status == 0;
        const double seconds = Seconds(Clock::now() - t0);
        if (!ok || ReadAll(dst / "bench.bin") != Payload()) {
            st.SkipWithError("the file did not arrive bit-exact");
            return;
        }
        figures.Add(seconds, DataPhaseFromLog(src / "receiver-lib.log"));
    }
}

/// lrzsz on the same paced link: sz on one end, rz on the other.
void Lrzsz(benchmark::State& st, const std::vector<std::string>& szArgs, const std::vector<std::string>& rzArgs) {
    if (!Have("sz") || !Have("rz")) {
        st.SkipWithError("lrzsz is not installed");
        return;
    }
    Figures figures(st, kLineBytesPerSecond, "line");
    for (auto _ : st) {
        std::string error;
        auto bridge = sim::TransferPtyBridge::Create(115200, error);
        TempDir src, dst;
        const std::string source = WriteSource(src);
        std::vector<std::string> rz = {"rz"};
        rz.insert(rz.end(), rzArgs.begin(), rzArgs.end());
        std::vector<std::string> sz = {"sz"};
        sz.insert(sz.end(), szArgs.begin(), szArgs.end());
        sz.push_back(source);
        Process receiver(rz, bridge->PathB(), dst.path, src / "rz.log");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto t0 = Clock::now();
        Process sender(sz, bridge->PathA(), src.path, src / "sz.log");
        // The time until the whole file is there (rz may exit late, sz sometimes never).
        const double seconds = TimeUntilSize(dst / "bench.bin", kFileSize, t0, 300, receiver);
        receiver.Wait(40);
        sender.Wait(2);
        if (seconds < 0 || ReadAll(dst / "bench.bin") != Payload()) {
            st.SkipWithError("the file did not arrive bit-exact");
            return;
        }
        figures.Add(seconds);
    }
}

void BM_Serial115200_Lrzsz_ZMODEM(benchmark::State& st) { Lrzsz(st, {}, {}); }
void BM_Serial115200_Lrzsz_YMODEM1K(benchmark::State& st) { Lrzsz(st, {"--ymodem", "-k"}, {"--ymodem"}); }
void BM_Serial115200_Lrzsz_XMODEM1K(benchmark::State& st) { Lrzsz(st, {"-X", "-k"}, {"-X", "bench.bin"}); }

// ---- UDP on loopback ----------------------------------------------------------------------------

double g_tftpMedian = 0;

void BM_Udp_TftpHpa(benchmark::State& st) {
    if (!Have("in.tftpd") || !Have("tftp")) {
        st.SkipWithError("tftp-hpa (tftp-hpa, tftpd-hpa) is not installed");
        return;
    }
    std::vector<double> times;
    Figures figures(st, 0, "");
    for (auto _ : st) {
        TempDir root, out;
        WriteSource(root);
        const std::uint16_t port = FreePort();
        const std::string address = "127.0.0.1:" + std::to_string(port);
        Process server({"in.tftpd", "-L", "-a", address, "-s", "-c", "-u", "root", root.path}, "", "", root / "tftpd.log");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto t0 = Clock::now();
        Process client({"tftp", "-m", "binary", "127.0.0.1", std::to_string(port), "-c", "get", "bench.bin"}, "",
                       out.path, root / "tftp.log");
        const bool ok = client.Wait(30);
        const double seconds = Seconds(Clock::now() - t0);
        server.Kill();
        if (!ok || ReadAll(out / "bench.bin") != Payload()) {
            st.SkipWithError("the file did not arrive bit-exact");
            return;
        }
        times.push_back(seconds);
        figures.Add(seconds);
    }
    std::sort(times.begin(), times.end());
    if (!times.empty()) g_tftpMedian = times[times.size() / 2];
}

void BM_Udp_LibraryToBenchPeer(benchmark::State& st) {
    qiv_logging::SetLogToStderr(false);
    Figures figures(st, g_tftpMedian > 0 ? kFileSize / g_tftpMedian : 0, "tftp");
    for (auto _ : st) {
        std::string error;
        const std::uint16_t port = FreePort();
        auto peer = sim::RealTimeTransferPeer::OverUdp(Role::Import, {}, {plat::kLoopbackAddress, 0},
                                                      {plat::kLoopbackAddress, port}, error);
        plat::SetSetting("transfer.udp.port", std::to_string(port));
        plat::SetSetting("transfer.udp.bind", "127.0.0.1");
        plat::SetSetting("transfer.udp.peer", "127.0.0.1:" + std::to_string(peer->LocalAddress().port));
        TempDir dir;
        const std::string source = WriteSource(dir);
        peer->Start();
        const auto t0 = Clock::now();
        CIEDevice device(qiv_df::PortNetwork, 0, CStringW::FromUtf8(source), CStringW("bench.bin"));
        device.ToFromDevice();
        const double seconds = Seconds(Clock::now() - t0);
        peer->WaitFinished(5000);
        if (!device.LastTransferSucceeded() || peer->ReceivedData() != Payload()) {
            st.SkipWithError("the file did not arrive bit-exact");
            return;
        }
        const double data = (peer->StateTimeUs(State::Ending) - peer->StateTimeUs(State::Data)) / 1e6;
        figures.Add(seconds, data);
    }
    for (const char* n : {"transfer.udp.port", "transfer.udp.bind", "transfer.udp.peer"}) plat::ClearSetting(n);
}

void BM_Udp_LibraryToLibrary(benchmark::State& st) {
    const std::string exe = PeripheryExe();
    if (::access(exe.c_str(), X_OK) != 0) {
        st.SkipWithError("no periphery host next to the benchmark");
        return;
    }
    Figures figures(st, g_tftpMedian > 0 ? kFileSize / g_tftpMedian : 0, "tftp");
    for (auto _ : st) {
        TempDir src, dst;
        const std::string source = WriteSource(src);
        const std::string a = std::to_string(FreePort()), b = std::to_string(FreePort());
        Process receiver({exe, "--log", src / "receiver-lib.log", "receive-file", dst.path, "--udp", "--udp-port", a, "--bind",
                          "127.0.0.1", "--peer", "127.0.0.1:" + b},
                         "", "", src / "receiver.log");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto t0 = Clock::now();
        Process sender({exe, "send-file", source, "--udp", "--udp-port", b, "--bind", "127.0.0.1", "--peer", "127.0.0.1:" + a},
                       "", "", src / "sender.log");
        const bool ok = sender.Wait(60) && receiver.Wait(10) && sender.status == 0 && receiver.status == 0;
        const double seconds = Seconds(Clock::now() - t0);
        if (!ok || ReadAll(dst / "bench.bin") != Payload()) {
            st.SkipWithError("the file did not arrive bit-exact");
            return;
        }
        figures.Add(seconds, DataPhaseFromLog(src / "receiver-lib.log"));
    }
}

}  // namespace

// UDP first: the tftp-hpa median is the reference of the two runs after it.
BENCHMARK(BM_Udp_TftpHpa)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Udp_LibraryToBenchPeer)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Udp_LibraryToLibrary)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
// Each serial run moves 1 MiB at 11,520 bytes/s: about a minute and a half.
BENCHMARK(BM_Serial115200_LibraryToBenchPeer)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Serial115200_LibraryToLibrary)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Serial115200_Lrzsz_ZMODEM)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Serial115200_Lrzsz_YMODEM1K)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Serial115200_Lrzsz_XMODEM1K)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
