// The bench's network (see BenchNetwork.h): connections inside the bench, real loopback
// connections, and the watch that lets the virtual clock jump only over quiet real sockets.
#include "sim/BenchNetwork.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>

#include "platform/Settings.h"

namespace sim {

namespace {

constexpr char kQuietSetting[] = "bench.socket_quiet_ms";
constexpr char kLocalhost[] = "localhost";
// Both the setting and SetQuietMs are capped here, so one watch never asks poll to wait longer
// than ten real seconds.
constexpr std::uint32_t kMaxQuietMs = 10000;
/// Real time a connect to a loopback port may take.
constexpr int kConnectTimeoutMs = 2000;
/// Another bench event this close ahead means the clock is not about to jump: no waiting then.
constexpr std::uint64_t kBusyHorizonUs = 2000;
/// Next watch after activity (and at least the real time the watch waited).
constexpr std::uint64_t kActiveStepUs = 1000;
/// Next watch over a quiet socket: from this, doubling up to the maximum.
constexpr std::uint64_t kMinIdleStepUs = 1000;
// The doubling gives steps of 1, 2, 4, 8, 16, 32 and 64 ms, then stays at 100 ms because 128 is
// cut to this value.
constexpr std::uint64_t kMaxIdleStepUs = 100000;
/// A socket quiet for this much virtual time is no longer watched until it is used again.
constexpr std::uint64_t kGiveUpUs = 3600ull * 1000000;
/// Most bytes taken from one socket per watch.
constexpr std::size_t kReadPerWatch = 64 * 1024;

// Only differences between two of these readings are used. The steady clock never steps backwards,
// so setting the system time cannot stretch or cut short a wait.
std::int64_t RealNowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

std::mutex g_registryMutex;
// The entries are weak, so the registry does not keep a network alive. Read or change the map only
// with g_registryMutex held.
std::map<BenchCore*, std::weak_ptr<BenchNetwork>>& Registry() {
    static std::map<BenchCore*, std::weak_ptr<BenchNetwork>> registry;
    return registry;
}

// Accepts one to six digits and nothing else, which means stoul cannot throw here. "0" is a valid
// value and turns the real wait off, "15000" becomes 10000, and "-5" or "2s" gives the default.
std::uint32_t QuietFromSetting() {
    const std::string text = qiv_platform::GetSetting(kQuietSetting, "");
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
        return BenchNetwork::kDefaultQuietMs;
    return std::min<std::uint32_t>(static_cast<std::uint32_t>(std::stoul(text)), kMaxQuietMs);
}

/// The socket address of a loopback host, or false.
bool LoopbackAddress(const std::string& host, std::uint16_t port, sockaddr_storage& address, socklen_t& length) {
    // Clears the fields that are not set below, such as the IPv6 scope and flow information, so
    // connect does not read leftover stack bytes.
    std::memset(&address, 0, sizeof address);
    // The name is replaced by hand because inet_pton takes numeric addresses only. No name lookup
    // happens, and any other host name ends in false.
    const std::string name = host == kLocalhost ? "127.0.0.1" : host;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    if (inet_pton(AF_INET, name.c_str(), &v4->sin_addr) == 1) {
        if ((ntohl(v4->sin_addr.s_addr) >> 24) != 127) return false;
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof(sockaddr_in);
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (inet_pton(AF_INET6, name.c_str(), &v6->sin6_addr) == 1) {
        if (!IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) return false;
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

/// A connected TCP socket to a loopback address, or -1 with why set.
int ConnectLoopback(const sockaddr_storage& address, socklen_t length, std::string& why) {
    // The socket is non-blocking so that connect returns at once and the poll below can bound the
    // wait.
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        why = std::string("no socket: ") + std::strerror(errno);
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        if (errno != EINPROGRESS) {
            why = std::strerror(errno);
            ::close(fd);
            return -1;
        }
        pollfd p{fd, POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&p, 1, kConnectTimeoutMs);
        } while (ready < 0 && errno == EINTR);
        // A finished poll does not prove that the connection was made, since a refused connect
        // wakes it too. SO_ERROR holds the real outcome, and its value is preferred over errno for
        // the message.
        int error = 0;
        socklen_t size = sizeof error;
        if (ready <= 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            why = ready == 0 ? "connect timed out" : std::strerror(error != 0 ? error : errno);
            ::close(fd);
            return -1;
        }
    }
    // Without this option the kernel may hold back a small write until earlier data is
    // acknowledged, and that delay would count against the quiet interval.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

std::string HostPort(const std::string& host, std::uint16_t port) { return host + ":" + std::to_string(port); }

// ---- connections inside the bench -----------------------------------------------------------

/// What both ends of a bench connection share.
struct VirtualPipe {
    // The two ends own the pipe together through shared_ptr, while scheduled events hold it
    // weakly. The pipe therefore goes away with its second end, and events still pending then do
    // nothing.
    explicit VirtualPipe(BenchCore& c) : core(c), token(MakeLifeToken()) {}
    BenchCore& core;
    LifeToken token;
    // One flag serves both directions. The first Close from either end clears it, and later sends
    // from both ends are dropped.
    bool open = true;
    struct Side {
        NetConnection::Handlers handlers;
        // Becomes false when the end object is destroyed. The pipe may live on through the other
        // end, so arrival events check this before they call a handler.
        bool present = true;
        std::uint64_t lastArrivalUs = 0;  // arrivals at this side keep their order
    } side[2];
};

// An end never calls the other one directly. It schedules a clock event that runs the handlers
// stored in the other side's slot, with index 0 for the connecting client and 1 for the server.
class VirtualEnd final : public NetConnection {
public:
    VirtualEnd(std::shared_ptr<VirtualPipe> pipe, int me, std::string description)
        : m_pipe(std::move(pipe)), m_me(me), m_description(std::move(description)) {}
    ~VirtualEnd() override {
        Close();
        m_pipe->side[m_me].present = false;
    }
    void SetHandlers(Handlers handlers) override { m_pipe->side[m_me].handlers = std::move(handlers); }
    // The bytes are copied into the event because the caller's view may be gone when it runs. The
    // handler is looked up on arrival, not at the send, so one set in between still gets the data;
    // with none set by then, the bytes are lost.
    void Send(std::string_view bytes) override {
        if (!m_pipe->open || bytes.empty()) return;
        const int other = 1 - m_me;
        std::weak_ptr<VirtualPipe> weak = m_pipe;
        Schedule(m_pipe->core, ArrivalAt(other), m_pipe->token, [weak, other, data = std::string(bytes)] {
            auto pipe = weak.lock();
            if (!pipe || !pipe->side[other].present || !pipe->side[other].handlers.data) return;
            auto handler = pipe->side[other].handlers.data;  // the handler may close or destroy its end
            handler(data);
        });
    }
    // This end's handlers are dropped even when the far end closed first, so a notice already on
    // its way here finds nothing to call. The open flag ensures that just one close notice is
    // scheduled per pipe.
    void Close() override {
        VirtualPipe::Side& mine = m_pipe->side[m_me];
        mine.handlers = {};
        if (!m_pipe->open) return;
        m_pipe->open = false;
        const int other = 1 - m_me;
        std::weak_ptr<VirtualPipe> weak = m_pipe;
        Schedule(m_pipe->core, ArrivalAt(other), m_pipe->token, [weak, other] {
            auto pipe = weak.lock();
            if (!pipe || !pipe->side[other].present || !pipe->side[other].handlers.closed) return;
            // The copy keeps the function alive while the slot is emptied. Emptying it before the
            // call means the side gets nothing more, whatever the handler does.
            auto handler = pipe->side[other].handlers.closed;
            pipe->side[other].handlers = {};
            handler();
        });
    }
    bool IsOpen() const override { return m_pipe->open; }
    std::string Describe() const override { return m_description; }

private:
    // A send at 5000 us arrives at 6000 us. The result is never earlier than the last arrival
    // given to that side, so a close cannot be timed ahead of data sent before it.
    std::uint64_t ArrivalAt(int side) {
        VirtualPipe::Side& s = m_pipe->side[side];
        s.lastArrivalUs = std::max(SatAdd(m_pipe->core.NowUs(), BenchNetwork::kBenchLatencyUs), s.lastArrivalUs);
        return s.lastArrivalUs;
    }

    std::shared_ptr<VirtualPipe> m_pipe;
    int m_me;
    std::string m_description;
};

}  // namespace

// ---- real loopback connections ----------------------------------------------------------------

class BenchNetwork::RealConnection final : public NetConnection {
public:
    // Takes over the connected descriptor. The shared pointer keeps the network alive as long as
    // the connection exists, which makes the calls back into it valid.
    RealConnection(std::shared_ptr<BenchNetwork> network, int fd, std::string description)
        : m_fd(fd), m_network(std::move(network)), m_description(std::move(description)) {}
    ~RealConnection() override { Close(); }

    void SetHandlers(Handlers handlers) override { m_handlers = std::move(handlers); }
    // Tries to write at once and leaves the remainder in m_out, where the watch finds it and polls
    // for room. Noting the activity restarts the quiet interval, so the peer gets real time to
    // answer before the clock jumps.
    void Send(std::string_view bytes) override {
        if (m_fd < 0 || m_failed || bytes.empty()) return;
        m_out.append(bytes);
        Flush();
        m_network->NoteActivity();
    }
    // Handlers go first, even when the watch has already closed the descriptor. The connection
    // must leave the network's list before it goes away, because that list holds plain pointers.
    void Close() override {
        m_handlers = {};
        if (m_fd < 0) return;
        m_network->Forget(this);
        ::close(m_fd);
        m_fd = -1;
    }
    bool IsOpen() const override { return m_fd >= 0 && !m_failed; }
    std::string Describe() const override { return m_description; }

    /// Writes what the socket takes now.
    void Flush() {
        while (!m_out.empty() && m_fd >= 0 && !m_failed) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
            // could end the process.
            const ssize_t put = ::send(m_fd, m_out.data(), m_out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (put > 0) {
                m_out.erase(0, static_cast<std::size_t>(put));
            } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                return;
            } else {
                m_failed = true;  // reported as a close by the next watch
            }
        }
    }

    int m_fd;
    bool m_failed = false;
    std::string m_out;
    Handlers m_handlers;

private:
    std::shared_ptr<BenchNetwork> m_network;
    std::string m_description;
};

// ---- the network ------------------------------------------------------------------------------

std::shared_ptr<BenchNetwork> BenchNetwork::Of(BenchCore& core) {
    // The lock covers both the lookup and the creation, so two devices asking at the same time
    // cannot end up with two networks for one core.
    std::lock_guard<std::mutex> lock(g_registryMutex);
    auto& registry = Registry();
    for (auto it = registry.begin(); it != registry.end();) it = it->second.expired() ? registry.erase(it) : std::next(it);
    std::weak_ptr<BenchNetwork>& entry = registry[&core];
    if (auto network = entry.lock()) return network;
    auto network = std::make_shared<BenchNetwork>(core);
    entry = network;
    return network;
}

BenchNetwork::BenchNetwork(BenchCore& core)
    : m_core(core), m_quietMs(QuietFromSetting()), m_idleStepUs(kMinIdleStepUs) {}

BenchNetwork::~BenchNetwork() {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    auto& registry = Registry();
    // This network's own entry has already expired when its destructor runs, so the sweep removes
    // it. Erasing by core instead could hit a newer network that Of has stored under the same key
    // in the meantime.
    for (auto it = registry.begin(); it != registry.end();) it = it->second.expired() ? registry.erase(it) : std::next(it);
}

bool BenchNetwork::IsLoopback(const std::string& host) {
    sockaddr_storage address;
    socklen_t length = 0;
    return LoopbackAddress(host, 0, address, length);
}

void BenchNetwork::Listen(std::uint16_t port, NetServer& server) {
    BenchLock lock(m_core.mutex);
    // The map does not own the server, so it has to stay alive until it is unlistened or replaced.
    m_servers[port] = &server;
}

void BenchNetwork::Unlisten(std::uint16_t port, NetServer& server) {
    BenchLock lock(m_core.mutex);
    auto it = m_servers.find(port);
    if (it != m_servers.end() && it->second == &server) m_servers.erase(it);
}

// A watch that is already waiting keeps the timeout it computed; the new value counts from the
// next one.
void BenchNetwork::SetQuietMs(std::uint32_t ms) {
    BenchLock lock(m_core.mutex);
    m_quietMs = std::min(ms, kMaxQuietMs);
}

std::uint32_t BenchNetwork::QuietMs() const {
    BenchLock lock(m_core.mutex);
    return m_quietMs;
}

std::size_t BenchNetwork::RealConnections() const {
    BenchLock lock(m_core.mutex);
    return m_real.size();
}

std::unique_ptr<NetConnection> BenchNetwork::Connect(const std::string& host, std::uint16_t port, std::string& why) {
    BenchLock lock(m_core.mutex);
    sockaddr_storage address;
    socklen_t length = 0;
    if (!LoopbackAddress(host, port, address, length)) {
        why = host + " is not a loopback address";
        return nullptr;
    }
    if (port == 0) {
        why = "port 0";
        return nullptr;
    }
    auto server = m_servers.find(port);
    if (server != m_servers.end()) {
        auto pipe = std::make_shared<VirtualPipe>(m_core);
        const std::string description = HostPort(host, port) + " (" + server->second->ServerName() + ")";
        auto client = std::make_unique<VirtualEnd>(pipe, 0, description);
        // Accept runs before the caller has its end and could set handlers. Whatever the server
        // sends from inside it arrives one latency later, which leaves the caller that much
        // virtual time to set them.
        server->second->Accept(std::make_unique<VirtualEnd>(pipe, 1, "bench client of " + description));
        return client;
    }
    const int fd = ConnectLoopback(address, length, why);
    if (fd < 0) return nullptr;
    auto connection = std::make_unique<RealConnection>(shared_from_this(), fd, HostPort(host, port) + " (loopback)");
    // The list keeps a plain pointer, which Close or the watch takes out again through Forget.
    m_real.push_back(connection.get());
    NoteActivity();
    return connection;
}

// The real time feeds the quiet interval and the virtual time feeds the give-up limit. This call
// also resumes watching after the limit was reached; a watch that is already pending keeps its
// time.
void BenchNetwork::NoteActivity() {
    m_lastActivityRealUs = RealNowUs();
    m_lastActivityVirtualUs = m_core.NowUs();
    m_idleStepUs = kMinIdleStepUs;
    if (!m_watching && !m_real.empty()) ScheduleWatch(SatAdd(m_core.NowUs(), kActiveStepUs));
}

void BenchNetwork::Forget(RealConnection* connection) {
    m_real.erase(std::remove(m_real.begin(), m_real.end(), connection), m_real.end());
}

void BenchNetwork::ScheduleWatch(std::uint64_t atUs) {
    // Raising the generation makes an older pending event stale, and Watch returns at once when
    // its number no longer matches.
    const std::uint64_t generation = ++m_watchGeneration;
    m_watching = true;
    std::weak_ptr<BenchNetwork> weak = weak_from_this();
    // Not through Schedule: the watch waits on the sockets without the bench lock.
    m_core.clock.ScheduleAt(std::max(atUs, m_core.NowUs()), [weak, generation] {
        if (auto network = weak.lock()) network->Watch(generation);
    });
}

// Works in three stages: it takes a snapshot of the sockets and computes the timeout under the
// bench lock, polls without the lock, then locks again to deliver what came. Connections can
// change during the poll, so the snapshot is checked against m_real afterwards.
void BenchNetwork::Watch(std::uint64_t generation) {
    std::vector<pollfd> fds;
    std::vector<RealConnection*> watched;
    int timeoutMs = 0;
    bool busy = false;
    {
        BenchLock lock(m_core.mutex);
        if (generation != m_watchGeneration) return;
        // Cleared before the wait, so a send made during the poll or from a handler can schedule
        // the next watch itself.
        m_watching = false;
        const std::uint64_t now = m_core.NowUs();
        // The inner min keeps the unsigned subtraction from wrapping. Returning here schedules
        // nothing, so watching rests until NoteActivity starts it again.
        if (m_real.empty() || now - std::min(now, m_lastActivityVirtualUs) > kGiveUpUs) return;
        for (RealConnection* c : m_real) {
            // Room to write is asked for only while bytes are queued. An idle socket is nearly
            // always writable, so asking every time would end the poll at once and defeat the
            // quiet wait.
            fds.push_back({c->m_fd, static_cast<short>(POLLIN | (c->m_out.empty() ? 0 : POLLOUT)), 0});
            watched.push_back(c);
        }
        const std::uint64_t next = m_core.clock.NextEventUs();
        // The maximum value stands for no pending event. At 10000 us, an event due at 11500 us
        // lies within the horizon of 12000 us, so the watch polls without waiting.
        busy = next != std::numeric_limits<std::uint64_t>::max() && next <= SatAdd(now, kBusyHorizonUs);
        const std::int64_t quietUs = static_cast<std::int64_t>(m_quietMs) * 1000;
        const std::int64_t since = RealNowUs() - m_lastActivityRealUs;
        // Rounds up so the wait does not end just short of the interval: with 200 ms wanted and
        // 50.3 ms already quiet, 149.7 ms becomes 150.
        if (!busy && since < quietUs) timeoutMs = static_cast<int>((quietUs - since + 999) / 1000);
    }

    const std::int64_t start = RealNowUs();
    for (;;) {
        // The remaining time is worked out afresh after a signal, so interruptions do not lengthen
        // the wait. It is held at zero or above below, because a negative timeout makes poll wait
        // forever.
        const int left = timeoutMs - static_cast<int>((RealNowUs() - start) / 1000);
        const int ready = ::poll(fds.data(), fds.size(), std::max(left, 0));
        if (ready >= 0 || errno != EINTR) break;
    }
    const std::uint64_t waitedUs = static_cast<std::uint64_t>(std::max<std::int64_t>(RealNowUs() - start, 0));

    BenchLock lock(m_core.mutex);
    bool got = false;
    for (std::size_t i = 0; i < watched.size(); ++i) {
        RealConnection* c = watched[i];
        // The connection may have been closed since (a handler of an earlier one in this loop).
        if (std::find(m_real.begin(), m_real.end(), c) == m_real.end()) continue;
        if ((fds[i].revents & POLLOUT) != 0) c->Flush();
        std::string data;
        // Read after the flush, so a write that failed just now is reported in this same round.
        bool ended = c->m_failed;
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char buffer[4096];
            // The limit is tested before each read, so the total can pass it by less than one
            // buffer. The rest stays in the socket for the next watch.
            while (data.size() < kReadPerWatch) {
                const ssize_t n = ::recv(c->m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0) {
                    data.append(buffer, static_cast<std::size_t>(n));
                    continue;
                }
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
                ended = true;  // the far end closed (0) or the connection failed
                break;
            }
        }
        if (!data.empty()) {
            got = true;
            // Calls a copy, because the handler may close or destroy its connection and so clear
            // the stored function while it runs. Data is handed over before the close is reported.
            auto handler = c->m_handlers.data;
            if (handler) handler(data);
        }
        // The data handler may have destroyed the connection, so c must be found in the list again
        // before it is touched.
        if (!ended || std::find(m_real.begin(), m_real.end(), c) == m_real.end()) continue;
        auto closed = c->m_handlers.closed;
        // All cleanup comes before the callback, which may destroy the connection. With m_fd at
        // -1, its Close then has no descriptor left to close.
        c->m_handlers = {};
        Forget(c);
        ::close(c->m_fd);
        c->m_fd = -1;
        if (closed) closed();
    }
    if (got) {
        m_lastActivityRealUs = RealNowUs();
        m_lastActivityVirtualUs = m_core.NowUs();
    }
    if (m_watching || m_real.empty()) return;  // a handler's send already scheduled the next watch
    std::uint64_t step;
    // With data received after a 35 ms wait, the next watch comes 35000 us later in virtual time.
    // With a bench event close ahead and hardly any wait, it comes after 1000 us.
    if (got || busy) {
        // While a peer keeps sending, virtual time runs at least as fast as the real time spent here.
        step = std::max(kActiveStepUs, waitedUs);
        m_idleStepUs = kMinIdleStepUs;
    } else {
        // Once the interval has passed without activity, later watches compute no timeout, so a
        // long quiet stretch costs real waiting just once.
        step = m_idleStepUs;
        m_idleStepUs = std::min(m_idleStepUs * 2, kMaxIdleStepUs);
    }
    ScheduleWatch(SatAdd(m_core.NowUs(), step));
}

}  // namespace sim
