// Virtual serial lines of the bench. A BenchLine joins a controller-side end, which the library
// opens as a serial port ("COM1:") and sees as a BytePipe, to a peer port of a simulated device. A
// PeerCable joins two device ports (a receiver port and the modem cabled to it).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/BytePipe.h"
#include "sim/BenchCore.h"
#include "sim/PeerPort.h"
#include "sim/Wire.h"

namespace sim {

/// Writes one bench trace line ("[    1.234567] COM1 config 9600,8,N,1") to the core's sink.
void BenchTrace(BenchCore& core, const std::string& what);

/// "9600,8,N,1" (with ",rtscts" or ",xonxoff" when flow control is on).
std::string FormatLineConfig(const qiv_platform::LineConfig& config);

/// One open of a controller port: a line from the controller end to a peer port. Made by
/// BenchLine::Open (the bench's port map calls it for every open of "COM<n>:"); lives as long as
/// the controller end the library holds. Closing the end unplugs the line from the peer port and
/// drops whatever was still on the wire in either direction.
class BenchLine final : public PeerLink {
public:
    /// Input the controller end holds before it drops the newest bytes.
    static constexpr std::size_t kInputCapacity = 64 * 1024;

    struct ConfigChange {
        std::uint64_t atUs;
        qiv_platform::LineConfig config;
    };

    /// Makes a controller end on a new line to port, starting with the settings initial. name is
    /// the controller's name of the port ("COM1") for traces. Returns null with error
    /// ERROR_SHARING_VIOLATION when the port already has something plugged in. When line is given it
    /// receives the line, for tests that look at the controller end's state.
    static std::unique_ptr<qiv_platform::BytePipe> Open(const std::shared_ptr<BenchCore>& core, PeerPort& port,
                                                        const std::string& name,
                                                        const qiv_platform::LineConfig& initial,
                                                        qiv_platform::DWORD& error,
                                                        std::shared_ptr<BenchLine>* line = nullptr);
    ~BenchLine() override;

    // State of the controller end (each takes the bench lock).
    /// Settings the controller last applied.
    qiv_platform::LineConfig ControllerConfig() const;
    /// Every Configure of the controller end, in order (at most the last 1000).
    std::vector<ConfigChange> ConfigHistory() const;
    /// True while the controller holds the line in break.
    bool ControllerBreak() const;
    /// How many times the controller set the break state.
    std::size_t BreakCount() const;
    /// Bytes arrived at the controller end and not yet read.
    std::size_t InputPending() const;
    /// Bytes dropped because the controller end's input was full.
    std::uint64_t OverflowBytes() const;
    /// Bytes written by the controller that have not reached the peer yet.
    std::size_t OutputInFlight() const;
    /// False once the controller end is closed.
    bool ControllerOpen() const;
    /// The peer port, or null once it is gone.
    PeerPort* Port() const;

    /// Carries what the peer port sends toward the controller end (PeerLink).
    std::uint64_t Transmit(PeerPort& from, const std::uint8_t* data, std::size_t n,
                           const qiv_platform::LineConfig& config, std::uint64_t notBeforeUs) override;
    /// The peer port is being destroyed: the line forgets it (PeerLink).
    void PortGone(PeerPort& port) override;
    /// The controller's name of the port ("COM1").
    std::string Describe() const override { return m_name; }

    /// The bench is going away: unplug and refuse everything from now on.
    void Shutdown();

private:
    friend class ControllerEnd;
    BenchLine(std::shared_ptr<BenchCore> core, PeerPort& port, std::string name, const qiv_platform::LineConfig& initial);
    void CloseController();
    void Unplug();

    std::shared_ptr<BenchCore> m_core;
    PeerPort* m_port;
    std::string m_name;
    qiv_platform::LineConfig m_config;
    std::vector<ConfigChange> m_history;
    bool m_open = true;
    bool m_break = false;
    std::size_t m_breaks = 0;
    std::deque<std::uint8_t> m_input;
    std::atomic<std::size_t> m_available{0};
    std::uint64_t m_overflow = 0;
    Wire m_toPeer;
    Wire m_toController;
};

/// A cable between two device ports: what one sends the other receives, paced at the sender's
/// settings and garbled when the two disagree.
class PeerCable final : public PeerLink {
public:
    /// Plugs a and b together. Throws std::invalid_argument when either has something plugged in.
    PeerCable(BenchCore& core, PeerPort& a, PeerPort& b);
    /// Unplugs both ends; bytes in flight are lost.
    ~PeerCable() override;

    /// Carries what one end sends to the other.
    std::uint64_t Transmit(PeerPort& from, const std::uint8_t* data, std::size_t n,
                           const qiv_platform::LineConfig& config, std::uint64_t notBeforeUs) override;
    /// One end is being destroyed: the cable forgets it.
    void PortGone(PeerPort& port) override;
    /// "cable vesk/c <-> modem".
    std::string Describe() const override { return m_name; }

private:
    BenchCore& m_core;
    PeerPort* m_a;
    PeerPort* m_b;
    std::string m_name;
    Wire m_aToB;
    Wire m_bToA;
};

}  // namespace sim
