/*
 * Wraps POSIX IPv4 datagram sockets in calls that take and return host-order addresses, converting
 * to network order only at the edge of the system calls. A failing socket call passes its errno
 * through one helper, which records the platform error and yields the common failure value. The
 * text parsing and formatting functions touch no socket and set no error. The start-up count
 * stands apart: opening a socket does not consult it.
 */
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qiv_platform {

namespace {

std::atomic<int> g_started{0};

// Returns SOCKET_ERROR itself, so a caller can write "return Fail(errno)" straight after the
// failing call, before anything else can change errno. Codes without a case of their own go
// through the general errno mapping.
int Fail(int err) {
    switch (err) {
        case EAGAIN: SetLastError(ERROR_NO_DATA); break;
        case EADDRINUSE: SetLastError(WSAEADDRINUSE); break;
        case EADDRNOTAVAIL: SetLastError(WSAEADDRNOTAVAIL); break;
        default: SetLastError(ErrorFromErrno(err));
    }
    return SOCKET_ERROR;
}

sockaddr_in ToNative(const SockAddrIn& a) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(a.address);
    sa.sin_port = htons(a.port);
    return sa;
}

SockAddrIn FromNative(const sockaddr_in& sa) {
    SockAddrIn a;
    a.address = ntohl(sa.sin_addr.s_addr);
    a.port = ntohs(sa.sin_port);
    return a;
}

}  // namespace

bool ParseIPv4(const std::string& text, std::uint32_t& address) {
    if (text == "any") {
        address = kAnyAddress;
        return true;
    }
    if (text == "broadcast") {
        address = kBroadcastAddress;
        return true;
    }
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    address = ntohl(a.s_addr);
    return true;
}

bool ParseSockAddr(const std::string& text, std::uint16_t defaultPort, SockAddrIn& out) {
    std::string host = text;
    std::uint16_t port = defaultPort;
    const std::size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        host = text.substr(0, colon);
        const std::string digits = text.substr(colon + 1);
        if (digits.empty() || digits.size() > 5) return false;
        unsigned long v = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + static_cast<unsigned>(c - '0');
        }
        if (v == 0 || v > 65535) return false;
        port = static_cast<std::uint16_t>(v);
    }
    std::uint32_t address = 0;
    if (!ParseIPv4(host, address)) return false;
    out.address = address;
    out.port = port;
    return true;
}

std::string FormatIPv4(std::uint32_t address) {
    char text[20];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
                  (address >> 8) & 0xFF, address & 0xFF);
    return text;
}

std::string FormatSockAddr(const SockAddrIn& addr) { return FormatIPv4(addr.address) + ":" + std::to_string(addr.port); }

int WSAStartup(std::uint16_t version) {
    // Any version from 1.1 up is served by the same sockets.
    const unsigned major = version & 0xFF, minor = (version >> 8) & 0xFF;
    // The major version is in the low byte: 0x0101 is 1.1 and 0x0002 is 2.0, both accepted, while
    // 0x0001 is 1.0 and is refused without counting.
    if (major < 1 || (major == 1 && minor < 1)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return static_cast<int>(ERROR_NOT_SUPPORTED);
    }
    ++g_started;
    return 0;
}

int WSACleanup() {
    int n = g_started.load();
    // A failed exchange reloads n with the current count, so the loop retries on fresh data and
    // stops at zero. A plain decrement would let an unmatched clean-up drive the count negative.
    while (n > 0 && !g_started.compare_exchange_weak(n, n - 1)) {
    }
    if (n <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return SOCKET_ERROR;
    }
    return 0;
}

SOCKET OpenUdpSocket() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Fail(errno);
        return INVALID_SOCKET;
    }
    return fd;
}

int BindSocket(SOCKET s, const SockAddrIn& local) {
    sockaddr_in sa = ToNative(local);
    if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return Fail(errno);
    return 0;
}

int SetSocketNonBlocking(SOCKET s, bool on) {
    int flags = ::fcntl(s, F_GETFL, 0);
    if (flags < 0) return Fail(errno);
    // Starts from the flags just read, so that the descriptor's other status flags survive the
    // change.
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (::fcntl(s, F_SETFL, flags) != 0) return Fail(errno);
    return 0;
}

int SetSocketBroadcast(SOCKET s, bool on) {
    int v = on ? 1 : 0;
    if (::setsockopt(s, SOL_SOCKET, SO_BROADCAST, &v, sizeof v) != 0) return Fail(errno);
    return 0;
}

bool GetSocketName(SOCKET s, SockAddrIn& local) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        Fail(errno);
        return false;
    }
    local = FromNative(sa);
    return true;
}

int SendTo(SOCKET s, const void* data, std::size_t n, const SockAddrIn& to) {
    sockaddr_in sa = ToNative(to);
    ssize_t k = ::sendto(s, data, n, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (k < 0) return Fail(errno);
    return static_cast<int>(k);
}

int RecvFrom(SOCKET s, void* buffer, std::size_t n, SockAddrIn* from) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // MSG_TRUNC: the result is the datagram's real length, so an oversized one is seen as such.
    ssize_t k = ::recvfrom(s, buffer, n, MSG_TRUNC | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sa), &len);
    // An empty queue arrives here as EAGAIN and becomes ERROR_NO_DATA; from is then left
    // untouched.
    if (k < 0) return Fail(errno);
    if (from) *from = FromNative(sa);
    return static_cast<int>(k);
}

int WaitSocketReadable(SOCKET s, std::uint32_t timeoutMs) {
    pollfd p{};
    p.fd = s;
    p.events = POLLIN;
    for (;;) {
        // poll takes a signed int and treats a negative value as no time limit, so larger values
        // are capped: 0xFFFFFFFF becomes 0x7FFFFFFF ms, about 24.8 days.
        int r = ::poll(&p, 1, static_cast<int>(timeoutMs > 0x7FFFFFFFu ? 0x7FFFFFFF : timeoutMs));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return Fail(errno);
        return r > 0 ? 1 : 0;
    }
}

int CloseSocket(SOCKET s) {
    // INVALID_SOCKET never reaches close, so errno says nothing about it and EBADF is supplied
    // instead.
    if (s == INVALID_SOCKET || ::close(s) != 0) return Fail(s == INVALID_SOCKET ? EBADF : errno);
    return 0;
}

// Returns an empty list when the interfaces cannot be read. Entries without an address or of
// another family are skipped, and an interface with several IPv4 addresses contributes each of
// them.
std::vector<std::uint32_t> LocalAddresses() {
    std::vector<std::uint32_t> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        const auto* sa = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        out.push_back(ntohl(sa->sin_addr.s_addr));
    }
    ::freeifaddrs(list);
    return out;
}

bool IsLocalAddress(std::uint32_t address) {
    if ((address >> 24) == 127) return true;
    for (std::uint32_t a : LocalAddresses())
        if (a == address) return true;
    return false;
}

}  // namespace qiv_platform
