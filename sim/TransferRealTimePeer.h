// The file-transfer peer of FileTransferPeer.h in real time, outside the bench: on a UDP socket
// (each datagram one unit) or behind a pty (the library, or any program, opens the pty's device
// path; units are cut from the byte stream by count or by a quiet gap). It runs on a thread of its
// own from Start until it has finished or is stopped.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Socket.h"
#include "sim/FileTransferPeer.h"

namespace sim {

class RealTimeTransferPeer {
public:
    using Role = TransferPeerEngine::Role;
    using Faults = TransferPeerEngine::Faults;
    using State = TransferPeerEngine::State;

    /// A peer on a UDP socket bound to local (port 0: any free port). Its datagrams go to peer
    /// until one arrives; from then on to the source of the datagrams it accepts. Null with error.
    static std::unique_ptr<RealTimeTransferPeer> OverUdp(Role role, const Faults& faults,
                                                         const qiv_platform::SockAddrIn& local,
                                                         const qiv_platform::SockAddrIn& peer, std::string& error);
    /// A peer behind a new pty; the other side opens DevicePath(). Null with error.
    static std::unique_ptr<RealTimeTransferPeer> OverPty(Role role, const Faults& faults, std::string& error);
    /// A peer on an existing terminal device (one end of a TransferPtyBridge, a serial port), put
    /// in raw mode. Null with error.
    static std::unique_ptr<RealTimeTransferPeer> OverDevice(Role role, const Faults& faults, const std::string& path,
                                                            std::string& error);
    ~RealTimeTransferPeer();
    RealTimeTransferPeer(const RealTimeTransferPeer&) = delete;
    RealTimeTransferPeer& operator=(const RealTimeTransferPeer&) = delete;

    void SetFile(std::string name, std::string data);
    /// Starts the peer's thread and the protocol.
    void Start();
    /// Waits (real time) until the engine has finished. True when it did within timeoutMs.
    bool WaitFinished(std::uint32_t timeoutMs);
    /// Stops the thread (the protocol stays where it is).
    void Stop();

    /// The bound UDP address (UDP) or "" (pty).
    qiv_platform::SockAddrIn LocalAddress() const { return m_local; }
    /// The pty's device path (pty) or "".
    const std::string& DevicePath() const { return m_devicePath; }

    State GetState() const;
    std::string ReceivedName() const;
    long long AnnouncedSize() const;
    std::string ReceivedData() const;
    TransferPeerEngine::Stats GetStats() const;
    std::string FailReason() const;
    /// When the engine first entered state (steady-clock microseconds), 0 when it has not.
    std::uint64_t StateTimeUs(State state) const;

private:
    RealTimeTransferPeer(Role role, const Faults& faults);
    void Run();
    void Emit(const std::string& bytes);
    void HandleInput(const char* data, std::size_t n, const qiv_platform::SockAddrIn* from);

    bool m_datagram = false;
    int m_fd = -1;       // socket, or pty master
    int m_slaveFd = -1;  // kept open so the master never sees a hang-up
    std::string m_devicePath;
    qiv_platform::SockAddrIn m_local;
    qiv_platform::SockAddrIn m_peer;
    bool m_peerKnown = false;

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    TransferPeerEngine m_engine;
    std::uint64_t m_timerDueUs = 0;  // 0: not armed
    struct Delayed {
        std::uint64_t dueUs;
        std::string bytes;
    };
    std::vector<Delayed> m_delayed;
    std::string m_rx;
    std::uint64_t m_lastByteUs = 0;
    std::uint64_t m_stateTimes[8] = {};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

/// Two ptys joined back to back, as a serial cable between two programs: what is written to one
/// pty's device can be read from the other's. With a rate, every byte is held back until one
/// character time (10 bits at the rate) after the previous one in its direction, with no burst
/// credit, as a real line at that rate would; without, bytes pass at once.
class TransferPtyBridge {
public:
    /// Null with error when the ptys cannot be made. bitsPerSecond 0: no pacing.
    static std::unique_ptr<TransferPtyBridge> Create(std::uint32_t bitsPerSecond, std::string& error);
    ~TransferPtyBridge();
    TransferPtyBridge(const TransferPtyBridge&) = delete;
    TransferPtyBridge& operator=(const TransferPtyBridge&) = delete;

    const std::string& PathA() const { return m_path[0]; }
    const std::string& PathB() const { return m_path[1]; }
    /// Bytes carried from A to B and from B to A so far.
    std::uint64_t CarriedAtoB() const { return m_carried[0]; }
    std::uint64_t CarriedBtoA() const { return m_carried[1]; }

private:
    TransferPtyBridge() = default;
    void Run();

    std::uint32_t m_rate = 0;
    int m_master[2] = {-1, -1};
    int m_slave[2] = {-1, -1};
    std::string m_path[2];
    std::atomic<std::uint64_t> m_carried[2] = {0, 0};
    std::atomic<bool> m_stop{false};
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
};

/// Makes a pty, puts it in raw mode and returns its master; path receives the device path and
/// slaveFd an open descriptor of the device (keep it open while the pty is in use). -1 on failure.
int OpenRawPty(std::string& path, int& slaveFd, std::string& error);

}  // namespace sim
