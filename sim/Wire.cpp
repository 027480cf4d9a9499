#include "sim/Wire.h"

#include <algorithm>

namespace sim {

bool SameFraming(const qiv_platform::LineConfig& a, const qiv_platform::LineConfig& b) {
    return a.baudRate == b.baudRate && a.dataBits == b.dataBits && a.parity == b.parity &&
           a.stopBits == b.stopBits;
}

std::uint8_t GarbleByte(std::uint8_t byte) {
    // Sampling at the wrong rate smears the bits: a fixed mix of the low seven bits, always with
    // bit 7 set, so the result is never plain text (nor a line end) and never the original byte.
    const std::uint8_t low = static_cast<std::uint8_t>(byte & 0x7F);
    std::uint8_t mixed = static_cast<std::uint8_t>((((low << 3) | (low >> 4)) ^ 0x55) & 0x7F);
    if ((byte & 0x80) != 0 && mixed == low) mixed ^= 0x01;
    return static_cast<std::uint8_t>(0x80 | mixed);
}

std::uint64_t BurstTimeUs(const qiv_platform::LineConfig& config, std::uint64_t count) {
    const std::uint64_t baud = std::max<std::uint64_t>(config.baudRate, 1);
    const std::uint64_t tenthBits = config.TenthBitsPerChar();
    // char time = tenthBits / (10 * baud) s = tenthBits * 100000 / baud us
    const std::uint64_t num = count * tenthBits * 100000u;
    return (num + baud - 1) / baud;
}

qiv_platform::VirtualClock::EventId Schedule(BenchCore& core, std::uint64_t atUs, const LifeToken& token,
                                             std::function<void()> fn) {
    std::weak_ptr<int> weak = token;
    BenchCore* c = &core;
    return core.clock.ScheduleAt(std::max(atUs, core.clock.NowUs()), [c, weak, fn = std::move(fn)] {
        BenchLock lock(c->mutex);
        if (weak.lock()) fn();
    });
}

Wire::Wire(BenchCore& core, Sink sink, ConfigSource receiverConfig)
    : m_core(core), m_sink(std::move(sink)), m_receiverConfig(std::move(receiverConfig)),
      m_self(std::make_shared<Wire*>(this)) {}

Wire::~Wire() = default;  // events still on the clock find the wire gone and do nothing

std::uint64_t Wire::Send(const std::uint8_t* data, std::size_t n, const qiv_platform::LineConfig& config,
                         std::uint64_t notBeforeUs) {
    const std::uint64_t now = m_core.clock.NowUs();
    const std::uint64_t start = std::max({now, notBeforeUs, m_busyUntilUs});
    if (n == 0) return start;
    std::weak_ptr<Wire*> weak = m_self;
    std::uint64_t last = start;
    for (std::size_t i = 0; i < n; ++i) {
        Arrival a;
        a.byte = data[i];
        a.atUs = SatAdd(start, BurstTimeUs(config, i + 1));
        a.sender = config;
        const std::uint64_t seq = m_nextSeq++;
        BenchCore* core = &m_core;
        m_core.clock.ScheduleAt(a.atUs, [weak, seq, a, core] {
            BenchLock lock(core->mutex);
            if (auto self = weak.lock()) (*self)->Fire(seq, a);
        });
        m_pending.push_back(seq);
        last = a.atUs;
    }
    m_busyUntilUs = last;
    return last;
}

void Wire::Fire(std::uint64_t seq, Arrival arrival) {
    // Bytes arrive in the order they were sent, so a live byte is at the front; anything else was purged.
    if (m_pending.empty() || m_pending.front() != seq) return;
    m_pending.pop_front();
    if (m_receiverConfig && !SameFraming(arrival.sender, m_receiverConfig())) {
        arrival.garbled = true;
        arrival.byte = GarbleByte(arrival.byte);
        // Every fifth mangled character is lost altogether (a framing error the UART discards).
        if (++m_garbled % 5 == 0) {
            ++m_dropped;
            return;
        }
    }
    if (m_sink) m_sink(arrival);
}

void Wire::Purge() {
    // The purged bytes' events stay on the clock and find nothing to deliver (cancelling each one
    // would cost a scan of the clock's whole queue per byte).
    m_pending.clear();
    m_busyUntilUs = std::min(m_busyUntilUs, m_core.clock.NowUs());
}

}  // namespace sim
