// The bench: a simulated world of devices on virtual serial lines, all on one virtual clock. A test
// makes a bench, adds devices, connects a device port to a controller port number and installs the
// bench's clock; the library then opens "COM<n>:" and talks to the device as to real hardware:
//
//     sim::Bench bench;
//     auto& receiver = bench.AddVeskReceiver();
//     bench.ConnectController(1, receiver.Port("a"));
//     qiv_platform::ScopedClock clock(bench.Clock());
//     HANDLE h = qiv_platform::OpenComm("COM1:");
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/BytePipe.h"
#include "platform/Clock.h"
#include "sim/BenchCore.h"
#include "sim/BenchLine.h"
#include "sim/NovatelReceiver.h"
#include "sim/PeerPort.h"
#include "sim/ScriptedPeer.h"
#include "sim/VeskReceiver.h"

namespace sim {

class Bench {
public:
    /// An empty bench whose clock starts at startUs.
    explicit Bench(std::uint64_t startUs = 0);
    /// Unmaps its controller ports, unplugs every line (port handles still open then fail every
    /// call) and destroys its devices. Destroy any PtyBridge on the bench first.
    ~Bench();
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    /// The bench's virtual clock (install it with qiv_platform::ScopedClock for the library).
    qiv_platform::VirtualClock& Clock() { return m_core->clock; }
    /// The clock and lock shared by everything on the bench.
    BenchCore& Core() { return *m_core; }
    /// Advances the clock by us, running every event on the way.
    void Advance(std::uint64_t us) { m_core->clock.SleepUs(us); }

    /// Adds a receiver of the maker's language (ports "a".."d").
    VeskReceiver& AddVeskReceiver(const VeskReceiver::Options& options = {});
    /// Adds a Novatel receiver (ports "COM1", "COM2", "COM3", "AUX").
    NovatelReceiver& AddNovatelReceiver(const NovatelReceiver::Options& options = {});
    /// Adds a table-driven test peer with one port at config.
    ScriptedPeer& AddScriptedPeer(std::string name = "peer", const qiv_platform::LineConfig& config = {});
    /// Adds any device constructed as D(BenchCore&, args...); the bench owns it.
    template <class D, class... Args>
    D& AddDevice(Args&&... args) {
        auto device = std::make_unique<D>(*m_core, std::forward<Args>(args)...);
        D& ref = *device;
        BenchLock lock(m_core->mutex);
        m_devices.push_back(std::move(device));
        return ref;
    }

    /// Makes "COM<comNumber>:" lead to port: every open of the name gets a fresh controller end on a
    /// new line to port, starting with the settings the previous open left (115200 8N1 at first).
    /// While one open is live a second is refused. Replaces an earlier mapping of the number.
    void ConnectController(int comNumber, PeerPort& port);
    /// Removes the mapping of "COM<comNumber>:" (an open line stays until it is closed).
    void DisconnectController(int comNumber);
    /// The line of the latest open of "COM<comNumber>:" (open or already closed), or null.
    std::shared_ptr<BenchLine> ControllerLine(int comNumber) const;
    /// Opens a controller end to port directly, without the port map (pipe-level tests). Returns
    /// null with error set when the port has something plugged in.
    std::unique_ptr<qiv_platform::BytePipe> OpenLine(PeerPort& port, qiv_platform::DWORD& error,
                                                     std::shared_ptr<BenchLine>* line = nullptr,
                                                     const qiv_platform::LineConfig& initial = {});

    /// Cables two device ports together (a receiver port and the modem on it). Throws
    /// std::invalid_argument when either has something plugged in.
    PeerCable& ConnectPeers(PeerPort& a, PeerPort& b);

    /// Receives a line for every bench event (opens, closes, line settings, breaks); empty: off.
    void SetTrace(std::function<void(const std::string&)> sink);

private:
    struct Mapping {
        PeerPort* port = nullptr;
        std::shared_ptr<BenchLine> line;  // latest open
    };

    std::shared_ptr<BenchCore> m_core;
    std::vector<std::unique_ptr<Device>> m_devices;
    std::vector<std::unique_ptr<PeerCable>> m_cables;
    std::map<int, Mapping> m_mappings;
    std::vector<std::weak_ptr<BenchLine>> m_lines;
};

}  // namespace sim
