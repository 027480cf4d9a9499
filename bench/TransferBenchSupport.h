// Helpers of the file-transfer benchmark: child processes timed from their start to their exit
// (with their peak memory), pairs of processes that form the two ends of one transfer, scratch
// folders, and the spread (min, median, max) of repeated figures.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace transfer_bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

inline std::string RandomBytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

/// True when the file at path holds exactly data (compared in blocks, without reading it whole).
inline bool SameContent(const std::string& path, const std::string& data) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<char> block(1 << 20);
    std::size_t at = 0;
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const std::size_t n = static_cast<std::size_t>(in.gcount());
        if (n == 0) break;
        if (at + n > data.size() || data.compare(at, n, block.data(), n) != 0) return false;
        at += n;
    }
    return at == data.size();
}

/// A fresh folder, removed with its contents at the end.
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
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& n) const { return path + "/" + n; }
    std::string path;
};

inline void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(data.size()));
    ::chmod(path.c_str(), 0644);
}

/// A child process, from its spawn to its exit; killed at the end if still running.
class Child {
public:
    /// io: a tty for standard input and output (lrzsz), else both go to log. cwd: its folder.
    Child(const std::vector<std::string>& args, const std::string& io, const std::string& cwd, const std::string& log) {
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
        m_start = Clock::now();
        if (posix_spawnp(&m_pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Child() { Kill(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    /// Looks once whether it has exited (and notes when).
    bool Exited() {
        if (m_done || m_pid <= 0) return true;
        int st = 0;
        if (::waitpid(m_pid, &st, WNOHANG) == m_pid) {
            m_end = Clock::now();
            m_done = true;
            m_status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        return m_done;
    }
    /// Looks at the peak memory of the running process (VmHWM). The figure the kernel reports at the
    /// exit of a spawned child includes its parent's memory before the exec, so the benchmark samples
    /// it while the child runs instead; the peak of a process only grows, and the last sample is taken
    /// within a few milliseconds of the exit.
    void SampleMemory() {
        if (m_done || m_pid <= 0) return;
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmHWM:", 0) == 0) m_maxRssKiB = std::max(m_maxRssKiB, std::strtol(line.c_str() + 6, nullptr, 10));
    }
    void Kill() {
        if (m_pid > 0 && !m_done) {
            ::kill(m_pid, SIGKILL);
            int st = 0;
            ::waitpid(m_pid, &st, 0);
            m_end = Clock::now();
            m_done = true;
            m_killed = true;
            m_status = 128 + SIGKILL;
        }
    }
    int Status() const { return m_status; }
    bool Killed() const { return m_killed; }
    Clock::time_point StartTime() const { return m_start; }
    Clock::time_point EndTime() const { return m_end; }
    /// The largest peak memory sampled (KiB).
    long MaxRssKiB() const { return m_maxRssKiB; }

private:
    pid_t m_pid = -1;
    bool m_done = false;
    bool m_killed = false;
    int m_status = -1;
    long m_maxRssKiB = 0;
    Clock::time_point m_start{}, m_end{};
};

/// Waits until ready() holds, looking every 200 us; false after timeoutSeconds.
inline bool WaitFor(const std::function<bool()>& ready, double timeoutSeconds) {
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    while (Clock::now() < until) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return ready();
}

/// True when the file at path contains text.
inline bool FileContains(const std::string& path, const std::string& text) {
    return ReadAll(path).find(text) != std::string::npos;
}

/// True when a UDP socket of this host is bound to port (from /proc/net/udp).
inline bool UdpPortBound(std::uint16_t port) {
    std::ifstream in("/proc/net/udp");
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        // "  12: 0100007F:1B39 00000000:0000 07 ...": the second field is the local address.
        std::istringstream fields(line);
        std::string slot, local;
        fields >> slot >> local;
        const std::size_t colon = local.find(':');
        if (colon != std::string::npos && std::strtoul(local.c_str() + colon + 1, nullptr, 16) == port) return true;
    }
    return false;
}

/// The processes whose parent is pid.
inline std::vector<pid_t> ChildrenOf(pid_t pid) {
    std::vector<pid_t> out;
    DIR* d = ::opendir("/proc");
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        char* end = nullptr;
        const long p = std::strtol(e->d_name, &end, 10);
        if (!end || *end || p <= 0) continue;
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string text;
        std::getline(stat, text);
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid == pid) out.push_back(static_cast<pid_t>(p));
    }
    ::closedir(d);
    return out;
}

/// min, median and max of a set of figures.
struct Spread {
    double min = 0, median = 0, max = 0;
    int n = 0;
};
inline Spread SpreadOf(std::vector<double> v) {
    Spread s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.n = static_cast<int>(v.size());
    s.min = v.front();
    s.max = v.back();
    s.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    return s;
}

}  // namespace transfer_bench
