// str2str (Debian package rtklib) as an outside NTRIP caster on loopback for the interoperability
// tests: started on a free port with one mount point and its credentials, its input a feed this
// object serves on 127.0.0.1 (so that nothing but the caster port listens beyond loopback), stopped
// by its own process id in bounded time.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ntriptest {

/// A TCP port on 127.0.0.1 that nothing listens on now.
inline std::uint16_t FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

/// A request to a caster on 127.0.0.1:port by a plain client; everything it answers until it closes
/// (or 3 s pass).
inline std::string AskCaster(std::uint16_t port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        char buffer[4096];
        for (;;) {
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            pollfd p{fd, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, left) <= 0) break;
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            answer.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    return answer;
}

/// The text with its "Date:" header line taken out (a caster stamps each answer).
inline std::string WithoutDate(const std::string& text) {
    const std::size_t date = text.find("\r\nDate: ");
    if (date == std::string::npos) return text;
    const std::size_t end = text.find("\r\n", date + 2);
    return text.substr(0, date) + text.substr(end);
}

class Str2Str {
public:
    static constexpr char kMount[] = "MOUNT";
    static constexpr char kUser[] = "user";
    static constexpr char kPassword[] = "pass";
    /// The table request of a client, as the library sends it.
    static constexpr char kTableRequest[] =
        "GET / HTTP/1.0\r\nUser-Agent: NTRIP QuorinNtrip/1.0.3\r\nAccept: */*\r\nConnection: close\r\n\r\n";

    /// The program's path, or "" when it is not installed.
    static std::string Program() {
        const char* path = std::getenv("PATH");
        std::stringstream dirs(path ? path : "/usr/bin:/bin");
        std::string dir;
        while (std::getline(dirs, dir, ':')) {
            const std::string candidate = dir + "/str2str";
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        return "";
    }

    /// Starts it; false with why set. A few tries, in case another program takes the free port first.
    bool Start(std::string& why) {
        const std::string program = Program();
        if (program.empty()) {
            why = "str2str (Debian package rtklib) is not installed";
            return false;
        }
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (TryStart(program)) return true;
            Stop();
        }
        why = "str2str did not start serving";
        return false;
    }

    ~Str2Str() { Stop(); }

    std::uint16_t Port() const { return m_port; }

    /// Writes bytes to its input; it relays them to every client of the mount.
    bool Feed(const std::string& bytes) {
        return m_feed >= 0 && ::send(m_feed, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    /// Its table as a plain client gets it.
    std::string Table() const { return AskCaster(m_port, kTableRequest); }

private:
    bool TryStart(const std::string& program) {
        // The feed it connects to, on loopback.
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listener, 1) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return false;
        const std::uint16_t feed = ntohs(a.sin_port);
        m_port = FreeLoopbackPort();
        const std::string in = "tcpcli://127.0.0.1:" + std::to_string(feed);
        const std::string out = std::string("ntripc://") + kUser + ":" + kPassword + "@:" + std::to_string(m_port) + "/" +
                                kMount + ":" + kMount + ";RTCM 3.2;1004(1),1005(10);2;GPS;NET;DEU;50.00;8.00;1;0;sw;none;N;N;0;";
        m_pid = ::fork();
        if (m_pid == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl(program.c_str(), "str2str", "-in", in.c_str(), "-out", out.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (m_pid < 0) return false;
        // It connects to the feed, then serves the caster port.
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) return false;
        m_feed = ::accept(m_listener, nullptr, nullptr);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            if (Table().find("ENDSOURCETABLE") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    void Stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            bool gone = false;
            for (int i = 0; i < 40 && !gone; ++i) {
                gone = ::waitpid(m_pid, &status, WNOHANG) == m_pid;
                if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (!gone) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
            }
        }
        m_pid = -1;
        for (int* fd : {&m_feed, &m_listener}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
    }

    pid_t m_pid = -1;
    int m_listener = -1;
    int m_feed = -1;
    std::uint16_t m_port = 0;
};

}  // namespace ntriptest
