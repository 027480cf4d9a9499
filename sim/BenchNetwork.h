// The bench's network: TCP connections that bench devices open (the AT modem's data calls, the
// receiver's own NTRIP client) to servers on the bench or, on a loopback address, to real programs
// on this machine (a caster such as str2str).
//
// Only loopback addresses are reached ("127.x.y.z", "::1", "localhost"); any other address is
// refused, so the bench never talks to a real network. A connection to a port that a bench server
// listens on stays inside the bench: its bytes arrive as clock events a short latency later, so a
// test runs on the virtual clock alone. Any other loopback port is a real TCP connection.
//
// Real sockets and the virtual clock meet in one rule: virtual time may jump over a quiet stretch
// only after the real sockets have been quiet for a short real interval. While a real connection
// is open, a clock event of the network watches its sockets. When it runs with no other bench
// event due soon (the clock is about to jump over a wait of the library's), it first waits, in
// real time, until the sockets have been quiet for the interval (setting bench.socket_quiet_ms,
// default 200 ms; 0 when the clock already follows the wall clock, as behind a pty). A real peer
// that answers within the interval is therefore always heard before the jump, the design's long
// sleeps still cost nothing, and while a real peer keeps sending, virtual time runs no slower than
// real time. A socket quiet for an hour of virtual time is no longer watched until it is used again,
// so a wait without any limit still ends.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/BenchCore.h"

namespace sim {

/// One end of a TCP connection as a bench device holds it. Every call is made with the bench lock
/// held; the handlers run with it held, from clock events.
class NetConnection {
public:
    struct Handlers {
        /// Bytes from the far end, in order.
        std::function<void(std::string_view bytes)> data;
        /// The far end closed (after its last data) or the connection failed; no call follows.
        std::function<void()> closed;
    };
    /// Closes the connection (no handler runs after).
    virtual ~NetConnection() = default;
    /// Sets what is called on data and close.
    virtual void SetHandlers(Handlers handlers) = 0;
    /// Sends bytes to the far end (nothing once closed).
    virtual void Send(std::string_view bytes) = 0;
    /// Closes this end; the far end sees the close after the data already sent. No handler runs after.
    virtual void Close() = 0;
    /// False once either end closed.
    virtual bool IsOpen() const = 0;
    /// "127.0.0.1:2101 (bench caster)" or "127.0.0.1:2101 (loopback)".
    virtual std::string Describe() const = 0;
};

/// A server on the bench's loopback addresses.
class NetServer {
public:
    virtual ~NetServer() = default;
    /// A bench device connected (called with the bench lock held); the server keeps the connection.
    virtual void Accept(std::unique_ptr<NetConnection> connection) = 0;
    /// The server's name for Describe ("bench caster").
    virtual std::string ServerName() const = 0;
};

class BenchNetwork : public std::enable_shared_from_this<BenchNetwork> {
public:
    /// Latency of a connection inside the bench, each way.
    static constexpr std::uint64_t kBenchLatencyUs = 1000;
    /// Real quiet time before the clock may jump while a real connection is open, unless the setting
    /// bench.socket_quiet_ms says otherwise.
    static constexpr std::uint32_t kDefaultQuietMs = 200;

    /// The network of the bench whose core this is, made at the first use; every device of the
    /// bench that asks gets the same one, and it lives as long as one of them holds it.
    static std::shared_ptr<BenchNetwork> Of(BenchCore& core);
    /// Use Of.
    explicit BenchNetwork(BenchCore& core);
    ~BenchNetwork();
    BenchNetwork(const BenchNetwork&) = delete;
    BenchNetwork& operator=(const BenchNetwork&) = delete;

    /// True for "localhost", an address in 127.0.0.0/8 and "::1".
    static bool IsLoopback(const std::string& host);

    /// Makes connections to port on the bench's loopback addresses reach server (replacing an
    /// earlier server of the port). Takes the bench lock.
    void Listen(std::uint16_t port, NetServer& server);
    /// Ends server's listening on port (a no-op when another server has it now).
    void Unlisten(std::uint16_t port, NetServer& server);

    /// Connects to host:port (call with the bench lock held): to the bench server of the port, else
    /// a real TCP connection on loopback. Null with why set when the host is not a loopback address
    /// or the connection is refused.
    std::unique_ptr<NetConnection> Connect(const std::string& host, std::uint16_t port, std::string& why);

    /// The real quiet time that must pass before the clock jumps (see the top of the file).
    void SetQuietMs(std::uint32_t ms);
    std::uint32_t QuietMs() const;
    /// Real connections open now.
    std::size_t RealConnections() const;

private:
    friend class RealConnection;
    class RealConnection;

    void Watch(std::uint64_t generation);
    void ScheduleWatch(std::uint64_t atUs);
    void NoteActivity();
    void Forget(RealConnection* connection);

    BenchCore& m_core;
    std::map<std::uint16_t, NetServer*> m_servers;
    std::vector<RealConnection*> m_real;
    std::uint32_t m_quietMs;
    // The watch: at most one pending event, identified by its generation.
    bool m_watching = false;
    std::uint64_t m_watchGeneration = 0;
    std::uint64_t m_idleStepUs = 0;
    std::int64_t m_lastActivityRealUs = 0;      // steady clock
    std::uint64_t m_lastActivityVirtualUs = 0;  // bench clock
};

}  // namespace sim
