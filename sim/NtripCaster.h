// A simulated NTRIP caster for the bench, written from the protocol alone (NTRIP 1.0: a revision 1
// caster answering HTTP/1.0 requests). A request for "/" (or for a mount point it does not have)
// gets the source table: "SOURCETABLE 200 OK", a few header lines, the CAS, NET and STR records and
// "ENDSOURCETABLE", and the connection is closed. A request for one of its mount points with the
// right Basic credentials gets "ICY 200 OK" and from then on the corrections the caster is fed;
// without them, or with wrong ones, "HTTP/1.0 401 Unauthorized" and the close. Every request is
// recorded with what the client sent after it (a rover's GGA sentences).
//
// The caster serves bench devices through the bench's network (ListenOnBench: on the virtual clock,
// no socket), a real TCP port on 127.0.0.1 (ServeOnLoopback: a thread of its own, in real time), or
// both. Knobs make it send its answers in pieces of a chosen size with pauses between them, leave the
// end marker off, answer nothing at all, put caster text holding "RE" into the table, or pad the
// table to a size that spans several of a reader's chunks.
//
// The caster's state has a lock of its own, taken after the bench lock where both are needed; its
// thread takes only the caster's, so the bench can stop the caster while it holds its own lock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/BenchNetwork.h"
#include "sim/PeerPort.h"

namespace sim {

/// How an NtripCaster is set up.
struct NtripCasterOptions {
    /// Device name in traces.
    std::string name = "caster";
    /// The "Server:" header of its answers.
    std::string server = "PERIPHERY-BENCH-CASTER/1.0";
    /// One mount point: its name, the credentials it takes, and what its STR record says it carries.
    struct Mount {
        std::string name;
        std::string user;
        std::string password;
        std::string format = "RTCM 3.2";
    };
    std::vector<Mount> mounts = {{"MOUNT", "user", "pass"}};
};

class NtripCaster final : public Device, public NetServer {
public:
    using Options = NtripCasterOptions;

    /// Ways to make the caster misbehave. The defaults describe a caster that answers at once.
    struct Knobs {
        /// When non-zero, every answer (a source table, "ICY 200 OK", a refusal) goes out in pieces of
        /// this many bytes...
        std::size_t pieceBytes = 0;
        /// ...with this much silence after each piece (real time on the loopback port).
        std::uint32_t pauseMs = 0;
        /// The table's "ENDSOURCETABLE" line is left off.
        bool noEndMarker = false;
        /// Requests are read and recorded but never answered.
        bool silent = false;
        /// The table holds a network record whose texts contain "RE" (also followed by hex digits).
        bool textWithRE = false;
        /// When non-zero, the table is padded with further STR records to at least this many bytes.
        std::size_t tableBytes = 0;
    };

    /// One request and what followed it.
    struct Session {
        std::string request;  ///< the request head as received, up to and with the empty line
        std::string path;     ///< "/" or "/MOUNT"
        std::string user;     ///< the user of the Basic credentials ("" when none came)
        std::string answer;   ///< the status line sent ("ICY 200 OK"); empty while unanswered
        std::string after;    ///< every byte the client sent after the request (at most 64 KiB)
        bool onLoopback;      ///< came over the real loopback port (else from a bench device)
    };

    NtripCaster(BenchCore& core, const Options& options = {});
    /// Stops serving: its thread ends, its sockets and connections close.
    ~NtripCaster() override;

    std::string Name() const override { return m_options.name; }
    std::string ServerName() const override { return "bench caster"; }

    /// Serves port on the bench's loopback addresses (bench devices dialling 127.0.0.1/port).
    void ListenOnBench(std::uint16_t port);
    /// Serves a real TCP port on 127.0.0.1 (0: one the system picks) from a thread of its own.
    /// Returns the port, or 0 when it cannot listen.
    std::uint16_t ServeOnLoopback(std::uint16_t port = 0);

    /// Sends bytes to every client of mount that was answered "ICY 200 OK".
    void Feed(const std::string& mount, std::string_view bytes);
    /// From now on, every periodMs of bench time, feeds mount one RTCM 3 frame (a station message
    /// with its CRC). Stopped by StopCorrections or the caster's end.
    void StartCorrections(const std::string& mount, std::uint32_t periodMs);
    void StopCorrections();
    /// The frame StartCorrections feeds.
    static std::string CorrectionFrame();
    /// Bytes fed to clients so far (each client counted).
    std::uint64_t BytesFed() const;

    /// Every request so far, in order.
    std::vector<Session> Sessions() const;
    /// The answer to a table request as the knobs make it now (what a client receives).
    std::string TableAnswer() const;

    Knobs GetKnobs() const;
    void SetKnobs(const Knobs& knobs);

    /// A bench device connected (NetServer).
    void Accept(std::unique_ptr<NetConnection> connection) override;

private:
    struct Client;
    struct Answer {
        std::vector<std::string> pieces;
        std::uint32_t pauseMs = 0;
        bool stream = false;  // keeps the connection for the mount's corrections
        bool close = true;
    };

    void OnBytes(Client& client, std::string_view bytes);
    Answer Respond(Client& client, const std::string& head);
    std::string TableText() const;
    void SendBench(Client& client, const Answer& answer);
    void Drop(Client* client);
    void Run();
    void ServeLoopbackClient(Client& client, std::int64_t nowMs);

    BenchCore& m_core;
    Options m_options;
    Knobs m_knobs;
    std::shared_ptr<BenchNetwork> m_network;
    std::vector<std::uint16_t> m_benchPorts;
    std::vector<std::unique_ptr<Client>> m_clients;
    std::vector<Session> m_sessions;
    std::uint64_t m_bytesFed = 0;
    std::string m_correctionMount;
    std::uint64_t m_correctionGeneration = 0;
    LifeToken m_token;
    // The loopback port.
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::recursive_mutex m_mutex;
};

}  // namespace sim
