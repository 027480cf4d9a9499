/*
 * Owns the devices, cables and port mappings of one simulated world and turns each open of a
 * mapped number into a new line. The factory given to the port map runs at open time and looks the
 * number up again under the bench lock. A mapping holds its latest line strongly, so settings and
 * counters outlive the close; m_lines holds weak references, used at teardown to reach every line
 * still alive.
 */
#include "sim/Bench.h"

#include <algorithm>

#include "platform/PortMap.h"

namespace sim {

Bench::Bench(std::uint64_t startUs) : m_core(std::make_shared<BenchCore>(startUs)) {}

Bench::~Bench() {
    // Goes first because the factories capture this.
    for (const auto& [number, mapping] : m_mappings) qiv_platform::UnmapPort(number);
    BenchLock lock(m_core->mutex);
    m_core->alive = false;
    // Lines and cables unplug from their ports, so both must go while the devices owning those
    // ports still exist.
    for (const auto& weak : m_lines) {
        if (auto line = weak.lock()) line->Shutdown();
    }
    m_mappings.clear();
    m_cables.clear();
    m_devices.clear();
    // An open pipe keeps the core alive past the bench, so the sink must not stay behind in it.
    m_core->trace = nullptr;
}

VeskReceiver& Bench::AddVeskReceiver(const VeskReceiver::Options& options) {
    return AddDevice<VeskReceiver>(options);
}

NovatelReceiver& Bench::AddNovatelReceiver(const NovatelReceiver::Options& options) {
    return AddDevice<NovatelReceiver>(options);
}

ScriptedPeer& Bench::AddScriptedPeer(std::string name, const qiv_platform::LineConfig& config) {
    return AddDevice<ScriptedPeer>(std::move(name), config);
}

void Bench::ConnectController(int comNumber, PeerPort& port) {
    {
        BenchLock lock(m_core->mutex);
        // Remapping keeps the old line: while that is open, opens of this number are still
        // refused, and its settings carry over to the new port.
        m_mappings[comNumber].port = &port;
    }
    const std::string name = "COM" + std::to_string(comNumber);
    qiv_platform::MapPortToFactory(comNumber, [this, comNumber, name](qiv_platform::DWORD& error)
                                                  -> std::unique_ptr<qiv_platform::BytePipe> {
        BenchLock lock(m_core->mutex);
        auto it = m_mappings.find(comNumber);
        if (it == m_mappings.end() || it->second.port == nullptr || !m_core->alive) {
            error = qiv_platform::ERROR_FILE_NOT_FOUND;
            return nullptr;
        }
        Mapping& mapping = it->second;
        if (mapping.line && mapping.line->ControllerOpen()) {
            error = qiv_platform::ERROR_SHARING_VIOLATION;
            return nullptr;
        }
        // A UART keeps its settings from one open to the next.
        const qiv_platform::LineConfig initial = mapping.line ? mapping.line->ControllerConfig() : qiv_platform::LineConfig{};
        std::shared_ptr<BenchLine> line;
        // Also fails when something else, such as a cable, occupies the port; the mapping then
        // keeps its previous line and settings.
        auto pipe = BenchLine::Open(m_core, *mapping.port, name, initial, error, &line);
        if (!pipe) return nullptr;
        // Usually frees the previous, closed line, whose expired entry the next statement drops,
        // so reopening does not grow m_lines.
        mapping.line = line;
        m_lines.erase(std::remove_if(m_lines.begin(), m_lines.end(), [](const auto& w) { return w.expired(); }),
                      m_lines.end());
        m_lines.push_back(line);
        return pipe;
    });
}

void Bench::DisconnectController(int comNumber) {
    qiv_platform::UnmapPort(comNumber);
    BenchLock lock(m_core->mutex);
    // Forgets the settings too: mapping the number again starts from the defaults.
    m_mappings.erase(comNumber);
}

std::shared_ptr<BenchLine> Bench::ControllerLine(int comNumber) const {
    BenchLock lock(m_core->mutex);
    auto it = m_mappings.find(comNumber);
    return it != m_mappings.end() ? it->second.line : nullptr;
}

std::unique_ptr<qiv_platform::BytePipe> Bench::OpenLine(PeerPort& port, qiv_platform::DWORD& error,
                                                        std::shared_ptr<BenchLine>* lineOut,
                                                        const qiv_platform::LineConfig& initial) {
    BenchLock lock(m_core->mutex);
    std::shared_ptr<BenchLine> line;
    auto pipe = BenchLine::Open(m_core, port, "line:" + port.PortName(), initial, error, &line);
    if (pipe) {
        m_lines.erase(std::remove_if(m_lines.begin(), m_lines.end(), [](const auto& w) { return w.expired(); }),
                      m_lines.end());
        m_lines.push_back(line);
        if (lineOut != nullptr) *lineOut = line;
    }
    return pipe;
}

PeerCable& Bench::ConnectPeers(PeerPort& a, PeerPort& b) {
    BenchLock lock(m_core->mutex);
    // A throwing constructor leaves m_cables unchanged.
    m_cables.push_back(std::make_unique<PeerCable>(*m_core, a, b));
    return *m_cables.back();
}

void Bench::SetTrace(std::function<void(const std::string&)> sink) {
    BenchLock lock(m_core->mutex);
    // The sink is called with this lock held, so it is not replaced in mid-call by another thread.
    m_core->trace = std::move(sink);
}

}  // namespace sim
