// Exposes one device port of the bench as a pseudo-terminal, so that an outside program (or the
// library with --device /dev/pts/N) can talk to the simulated device. While the bridge runs, a
// thread of its own drives the bench's virtual clock in step with the wall clock; the virtual clock
// is not the process clock then (the program on the pty uses real time).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "sim/Bench.h"
#include "sim/PeerPort.h"
#include "sim/Wire.h"

namespace sim {

class PtyBridge final : public PeerLink {
public:
    /// Bytes for the pty kept while nobody reads them; older ones are dropped beyond this.
    static constexpr std::size_t kMaxPending = 1 << 20;

    /// Opens a pty (raw mode on its slave side), plugs it into port and starts the clock thread.
    /// Bytes read from the pty reach the port as if sent at the port's own settings; bytes the port
    /// sends are written to the pty when they are due. Throws std::system_error when no pty can be
    /// had, std::invalid_argument when port has something plugged in.
    PtyBridge(Bench& bench, PeerPort& port);
    /// Stops the thread, unplugs the port and closes the pty.
    ~PtyBridge() override;
    PtyBridge(const PtyBridge&) = delete;
    PtyBridge& operator=(const PtyBridge&) = delete;

    /// The slave device path to open ("/dev/pts/4").
    const std::string& SlavePath() const { return m_path; }

    /// Queues what the port sends for the pty; each byte is written when it is due.
    std::uint64_t Transmit(PeerPort& from, const std::uint8_t* data, std::size_t n,
                           const qiv_platform::LineConfig& config, std::uint64_t notBeforeUs) override;
    /// The port is being destroyed: input from the pty is dropped from now on.
    void PortGone(PeerPort& port) override;
    /// The slave path.
    std::string Describe() const override { return m_path; }

private:
    void Run();
    void ReadMaster();
    void FlushMaster();

    BenchCore& m_core;
    PeerPort* m_port;
    int m_master = -1;
    int m_slave = -1;  // kept open so the master never sees a hang-up between clients
    int m_wake[2] = {-1, -1};
    std::string m_path;
    std::unique_ptr<Wire> m_toPeer;
    std::unique_ptr<Wire> m_toPty;
    std::string m_out;  // bytes due for the pty, not yet written
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace sim
