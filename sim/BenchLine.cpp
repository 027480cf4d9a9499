#include "sim/BenchLine.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace sim {

using qiv_platform::DWORD;
using qiv_platform::LineConfig;

void BenchTrace(BenchCore& core, const std::string& what) {
    if (!core.trace) return;
    const std::uint64_t now = core.clock.NowUs();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%6llu.%06llu] ", static_cast<unsigned long long>(now / 1000000),
                  static_cast<unsigned long long>(now % 1000000));
    core.trace(stamp + what);
}

std::string FormatLineConfig(const LineConfig& config) {
    static const char kParity[] = "NOEMS";
    static const char* const kStop[] = {"1", "1.5", "2"};
    std::string text = std::to_string(config.baudRate) + "," + std::to_string(config.dataBits) + ",";
    const auto parity = static_cast<std::size_t>(config.parity);
    const auto stopBits = static_cast<std::size_t>(config.stopBits);
    text += parity < 5 ? kParity[parity] : '?';
    text += ",";
    text += stopBits < 3 ? kStop[stopBits] : "?";
    if (config.rtsCtsFlow) text += ",rtscts";
    if (config.xonXoff) text += ",xonxoff";
    return text;
}

namespace {

bool ValidConfig(const LineConfig& c) {
    return c.baudRate > 0 && c.dataBits >= 5 && c.dataBits <= 8 && c.parity <= qiv_platform::Parity::Space &&
           c.stopBits <= qiv_platform::StopBits::Two;
}

}  // namespace

/// The controller's side of a bench line, as the serial layer sees it.
class ControllerEnd final : public qiv_platform::BytePipe {
public:
    explicit ControllerEnd(std::shared_ptr<BenchLine> line) : m_line(std::move(line)) {}
    ~ControllerEnd() override {
        BenchLock lock(m_line->m_core->mutex);
        m_line->CloseController();
    }

    bool Configure(const LineConfig& config, DWORD& error) override {
        BenchLock lock(m_line->m_core->mutex);
        if (!Usable(error)) return false;
        if (!ValidConfig(config)) {
            error = qiv_platform::ERROR_INVALID_PARAMETER;
            return false;
        }
        BenchLine& l = *m_line;
        l.m_config = config;
        if (l.m_history.size() >= 1000) l.m_history.erase(l.m_history.begin());
        l.m_history.push_back({l.m_core->NowUs(), config});
        BenchTrace(*l.m_core, l.m_name + " config " + FormatLineConfig(config));
        return true;
    }

    LineConfig Config() const override {
        BenchLock lock(m_line->m_core->mutex);
        return m_line->m_config;
    }

    long Write(const std::uint8_t* data, std::size_t n, std::uint64_t, DWORD& error) override {
        BenchLock lock(m_line->m_core->mutex);
        if (!Usable(error)) return -1;
        if (n == 0) return 0;
        // The line takes everything at once; the bytes then leave one character time apart.
        m_line->m_toPeer.Send(data, n, m_line->m_config);
        return static_cast<long>(n);
    }

    long ReadAvailable(std::uint8_t* data, std::size_t n, DWORD& error) override {
        // Nothing to read, and nothing on the way has arrived by now: the lock would hand nothing
        // over to this end (what other ends have coming is handed over when someone looks there).
        // A timed read on an idle line asks twice for every wait.
        if (NothingArrived()) return 0;
        BenchLock lock(m_line->m_core->mutex);
        if (!Usable(error)) return -1;
        BenchLine& l = *m_line;
        const std::size_t count = std::min(n, l.m_input.size());
        std::copy_n(l.m_input.begin(), count, data);
        l.m_input.erase(l.m_input.begin(), l.m_input.begin() + static_cast<std::ptrdiff_t>(count));
        l.m_available.store(l.m_input.size(), std::memory_order_release);
        return static_cast<long>(count);
    }

    bool WaitReadable(std::uint64_t deadlineUs, DWORD& error) override { return Wait(deadlineUs, nullptr, error); }

    bool WaitForRead(std::uint64_t deadlineUs, const ReadGoal& goal, DWORD& error) override {
        return Wait(deadlineUs, &goal, error);
    }

    std::uint64_t NextArrivalUs(std::string_view values) override {
        BenchLock lock(m_line->m_core->mutex);  // hands over whatever has arrived by now
        BenchLine& l = *m_line;
        if (values.empty()) {
            if (!l.m_input.empty()) return l.m_core->NowUs();
            return l.m_toController.NextArrivalUs();
        }
        if (std::any_of(l.m_input.begin(), l.m_input.end(),
                        [values](std::uint8_t b) { return values.find(static_cast<char>(b)) != std::string_view::npos; }))
            return l.m_core->NowUs();
        return l.m_toController.NextArrivalOfUs(values);
    }

    void Purge(bool input, bool output) override {
        BenchLock lock(m_line->m_core->mutex);
        BenchLine& l = *m_line;
        if (input) {
            l.m_input.clear();
            l.m_available.store(0, std::memory_order_release);
        }
        if (output) l.m_toPeer.Purge();
    }

    bool SetBreak(bool on, DWORD& error) override {
        BenchLock lock(m_line->m_core->mutex);
        if (!Usable(error)) return false;
        BenchLine& l = *m_line;
        if (on != l.m_break) {
            l.m_break = on;
            if (on) ++l.m_breaks;
            BenchTrace(*l.m_core, l.m_name + (on ? " break on" : " break off"));
            if (l.m_port != nullptr) l.m_port->DeliverBreak(on, l.m_core->NowUs());
        }
        return true;
    }

    std::string Describe() const override {
        BenchLock lock(m_line->m_core->mutex);
        return m_line->m_port != nullptr ? "bench:" + m_line->m_port->PortName() : "bench:(unplugged)";
    }

private:
    /// Waits until the first byte can be read or, for a read's goal, until the byte that ends the
    /// run of bytes the read would take one after another (see BytePipe::WaitForRead); in any case
    /// no later than deadlineUs.
    bool Wait(std::uint64_t deadlineUs, const ReadGoal* goal, DWORD& error) {
        BenchLine& l = *m_line;
        std::uint64_t target = deadlineUs;
        std::size_t wanted = 1;  // bytes readable at the target
        {
            BenchLock lock(l.m_core->mutex);  // hands over whatever has arrived by now
            if (!Usable(error)) return false;
            if (!l.m_input.empty() || l.m_core->mutex.SettledUs() >= deadlineUs) return true;
            // The bytes already on their way that the read would take, each before its time-outs
            // end; no more than the input holds. A burst sent meanwhile comes after them (a wire
            // sends in order), so they arrive exactly as looked up here.
            std::size_t run = 0;
            if (goal != nullptr && goal->bytes > 1 && l.m_open) {
                const std::size_t count = std::min(goal->bytes, BenchLine::kInputCapacity);
                const std::uint64_t end = l.m_toController.RunEndUs(count, deadlineUs, goal->intervalUs, goal->endUs, run);
                if (run > 0) {
                    target = end;
                    wanted = run;
                }
            }
            // Otherwise no later than the next byte already on its way; a burst sent meanwhile comes
            // with a wake-up event at its first byte.
            if (run == 0) target = std::min(l.m_toController.NextArrivalUs(), deadlineUs);
        }
        // Not under the bench lock: waiting runs the clock's events, and other threads may need the
        // bench meanwhile. The predicate reads an atomic only. The wait ends at the target, where
        // the bytes can be read (the read hands them over), or earlier once they have been.
        const std::atomic<std::size_t>& available = l.m_available;
        l.m_core->clock.WaitUntil(target, [&available, wanted] { return available.load(std::memory_order_acquire) >= wanted; });
        return true;
    }

    /// True when, seen without the lock, the bench lives and nothing has arrived at this end: none
    /// is in its input, and the next byte on the way arrives later than now. False also when a
    /// holder of the lock may have been changing either meanwhile.
    bool NothingArrived() const {
        const BenchLine& l = *m_line;
        const BenchMutex& mutex = l.m_core->mutex;
        const std::uint64_t generation = mutex.Generation();
        const bool nothing = l.m_core->alive && l.m_available.load(std::memory_order_acquire) == 0 &&
                             l.m_toController.NextArrivalUnlockedUs() > l.m_core->clock.NowUs();
        return nothing && mutex.Unchanged(generation);
    }

    bool Usable(DWORD& error) const {
        if (!m_line->m_core->alive) {
            error = qiv_platform::ERROR_IO_DEVICE;
            return false;
        }
        return true;
    }

    std::shared_ptr<BenchLine> m_line;
};

BenchLine::BenchLine(std::shared_ptr<BenchCore> core, PeerPort& port, std::string name, const LineConfig& initial)
    : m_core(std::move(core)),
      m_port(&port),
      m_name(std::move(name)),
      m_config(initial),
      m_toPeer(
          *m_core,
          [this](const Arrival& a) {
              if (m_port != nullptr) m_port->Deliver(a);
          },
          [this] { return m_port != nullptr ? m_port->ConfigHeld() : m_config; },
          [this] { return m_port != nullptr ? m_port->PromptBytes() : Promptness{}; }),
      m_toController(
          *m_core,
          [this](const Arrival& a) {
              if (!m_open) return;
              if (m_input.size() >= kInputCapacity) {
                  ++m_overflow;
                  return;
              }
              m_input.push_back(a.byte);
              m_available.store(m_input.size(), std::memory_order_release);
          },
          [this] { return m_config; },
          // A reader waits for the first byte of a burst; the rest it finds by their times.
          [] {
              Promptness prompt;
              prompt.everyByte = false;
              prompt.burstStart = true;
              return prompt;
          }) {}

std::unique_ptr<qiv_platform::BytePipe> BenchLine::Open(const std::shared_ptr<BenchCore>& core, PeerPort& port,
                                                        const std::string& name, const LineConfig& initial,
                                                        DWORD& error, std::shared_ptr<BenchLine>* lineOut) {
    BenchLock lock(core->mutex);
    if (!core->alive) {
        error = qiv_platform::ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    std::shared_ptr<BenchLine> line(new BenchLine(core, port, name, initial));
    if (!port.Plug(line.get())) {
        line->m_port = nullptr;
        error = qiv_platform::ERROR_SHARING_VIOLATION;
        return nullptr;
    }
    BenchTrace(*core, name + " open to " + port.PortName() + " at " + FormatLineConfig(initial));
    if (lineOut != nullptr) *lineOut = line;
    return std::make_unique<ControllerEnd>(std::move(line));
}

BenchLine::~BenchLine() {
    BenchLock lock(m_core->mutex);
    Unplug();
}

void BenchLine::Unplug() {
    if (m_port != nullptr) {
        PeerPort* port = m_port;
        m_port = nullptr;
        port->Unplug(this);
    }
    m_toPeer.Purge();
    m_toController.Purge();
}

void BenchLine::CloseController() {
    if (!m_open) return;
    m_open = false;
    BenchTrace(*m_core, m_name + " closed");
    if (m_break && m_port != nullptr) m_port->DeliverBreak(false, m_core->NowUs());
    m_break = false;
    Unplug();
    m_input.clear();
    m_available.store(0, std::memory_order_release);
}

void BenchLine::Shutdown() {
    Unplug();
    m_open = false;
}

LineConfig BenchLine::ControllerConfig() const {
    BenchLock lock(m_core->mutex);
    return m_config;
}

std::vector<BenchLine::ConfigChange> BenchLine::ConfigHistory() const {
    BenchLock lock(m_core->mutex);
    return m_history;
}

bool BenchLine::ControllerBreak() const {
    BenchLock lock(m_core->mutex);
    return m_break;
}

std::size_t BenchLine::BreakCount() const {
    BenchLock lock(m_core->mutex);
    return m_breaks;
}

std::size_t BenchLine::InputPending() const {
    BenchLock lock(m_core->mutex);
    return m_input.size();
}

std::uint64_t BenchLine::OverflowBytes() const {
    BenchLock lock(m_core->mutex);
    return m_overflow;
}

std::size_t BenchLine::OutputInFlight() const {
    BenchLock lock(m_core->mutex);
    return m_toPeer.InFlight();
}

bool BenchLine::ControllerOpen() const {
    BenchLock lock(m_core->mutex);
    return m_open;
}

PeerPort* BenchLine::Port() const {
    BenchLock lock(m_core->mutex);
    return m_port;
}

std::uint64_t BenchLine::Transmit(PeerPort&, const std::uint8_t* data, std::size_t n, const LineConfig& config,
                                  std::uint64_t notBeforeUs) {
    if (!m_open) return m_core->NowUs();
    return m_toController.Send(data, n, config, notBeforeUs);
}

void BenchLine::PortGone(PeerPort& port) {
    if (m_port == &port) {
        m_port = nullptr;
        m_toPeer.Purge();
    }
}

PeerCable::PeerCable(BenchCore& core, PeerPort& a, PeerPort& b)
    : m_core(core),
      m_a(&a),
      m_b(&b),
      m_name("cable " + a.PortName() + " <-> " + b.PortName()),
      m_aToB(
          core,
          [this](const Arrival& x) {
              if (m_b != nullptr) m_b->Deliver(x);
          },
          [this] { return m_b != nullptr ? m_b->ConfigHeld() : LineConfig{}; },
          [this] { return m_b != nullptr ? m_b->PromptBytes() : Promptness{}; }),
      m_bToA(
          core,
          [this](const Arrival& x) {
              if (m_a != nullptr) m_a->Deliver(x);
          },
          [this] { return m_a != nullptr ? m_a->ConfigHeld() : LineConfig{}; },
          [this] { return m_a != nullptr ? m_a->PromptBytes() : Promptness{}; }) {
    BenchLock lock(core.mutex);
    if (&a == &b || a.IsConnected() || b.IsConnected()) {
        throw std::invalid_argument("sim::PeerCable: " + m_name + ": a port already has something plugged in");
    }
    a.Plug(this);
    b.Plug(this);
}

PeerCable::~PeerCable() {
    BenchLock lock(m_core.mutex);
    m_aToB.Purge();
    m_bToA.Purge();
    if (m_a != nullptr) m_a->Unplug(this);
    if (m_b != nullptr) m_b->Unplug(this);
}

std::uint64_t PeerCable::Transmit(PeerPort& from, const std::uint8_t* data, std::size_t n, const LineConfig& config,
                                  std::uint64_t notBeforeUs) {
    if (&from == m_a) return m_aToB.Send(data, n, config, notBeforeUs);
    if (&from == m_b) return m_bToA.Send(data, n, config, notBeforeUs);
    return m_core.NowUs();
}

void PeerCable::PortGone(PeerPort& port) {
    if (m_a == &port) {
        m_a = nullptr;
        m_bToA.Purge();
    }
    if (m_b == &port) {
        m_b = nullptr;
        m_aToB.Purge();
    }
}

}  // namespace sim
