#include "sim/Wire.h"

#include <algorithm>
#include <limits>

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

namespace {

// char time = tenthBits / (10 * baud) s = tenthBits * 100000 / baud us
std::uint64_t BurstTimeUs(std::uint32_t baudRate, std::uint64_t tenthBits, std::uint64_t count) {
    const std::uint64_t baud = std::max<std::uint64_t>(baudRate, 1);
    const std::uint64_t num = count * tenthBits * 100000u;
    return (num + baud - 1) / baud;
}

}  // namespace

std::uint64_t BurstTimeUs(const qiv_platform::LineConfig& config, std::uint64_t count) {
    return BurstTimeUs(config.baudRate, config.TenthBitsPerChar(), count);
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

Wire::Wire(BenchCore& core, Sink sink, ConfigSource receiverConfig, PromptSource prompt)
    : m_core(core), m_sink(std::move(sink)), m_receiverConfig(std::move(receiverConfig)), m_prompt(std::move(prompt)) {}

// Wake-up events still on the clock only take the bench lock; they need nothing of the wire.
Wire::~Wire() { m_core.mutex.Leave(this); }

std::uint64_t Wire::ArrivalUs(const Burst& burst, std::size_t index) {
    return SatAdd(burst.startUs, BurstTimeUs(burst.config.baudRate, burst.tenthBits, index + 1));
}

std::uint64_t Wire::NextOfBurstUs(const Burst& burst) {
    const std::uint64_t count = burst.next + 1;
    return SatAdd(burst.startUs, count * burst.wholeUs + burst.carryUs + (burst.leftover > 0 ? 1 : 0));
}

std::uint64_t Wire::Send(const std::uint8_t* data, std::size_t n, const qiv_platform::LineConfig& config,
                         std::uint64_t notBeforeUs) {
    const std::uint64_t now = m_core.clock.NowUs();
    const std::uint64_t start = std::max({now, notBeforeUs, m_busyUntilUs});
    if (n == 0) return start;
    Burst burst;
    burst.bytes.assign(reinterpret_cast<const char*>(data), n);
    burst.startUs = start;
    burst.config = config;
    burst.tenthBits = config.TenthBitsPerChar();
    burst.baud = std::max<std::uint64_t>(config.baudRate, 1);
    const std::uint64_t charNum = burst.tenthBits * 100000u;
    burst.wholeUs = charNum / burst.baud;
    burst.partUs = charNum % burst.baud;
    burst.leftover = burst.partUs;  // byte 0: 1 * partUs, less than baud
    const std::uint64_t last = ArrivalUs(burst, n - 1);
    m_bursts.push_back(std::move(burst));
    if (m_bursts.size() == 1) FrontMoved();
    m_undelivered += n;
    m_busyUntilUs = last;
    // The wake-up event, if the receiver needs one, is scheduled when the bench lock is let go.
    m_core.mutex.Join(this);
    return last;
}

std::uint64_t Wire::NextArrivalUs() const { return m_nextUs.load(std::memory_order_relaxed); }

std::uint64_t Wire::NextArrivalOfUs(std::string_view values) const {
    // A mangled byte always has bit 7 set: it can only be taken for a value that has it too.
    const bool high = std::any_of(values.begin(), values.end(), [](char c) { return (c & 0x80) != 0; });
    for (const Burst& burst : m_bursts) {
        if (m_receiverConfig && !SameFraming(burst.config, m_receiverConfig())) {
            if (high) return ArrivalUs(burst, burst.next);
            continue;
        }
        const std::size_t pos = burst.bytes.find_first_of(values, burst.next);
        if (pos != std::string::npos) return ArrivalUs(burst, pos);
    }
    return std::numeric_limits<std::uint64_t>::max();
}

void Wire::FrontMoved() {
    m_nextUs.store(m_bursts.empty() ? std::numeric_limits<std::uint64_t>::max() : NextOfBurstUs(m_bursts.front()),
                   std::memory_order_release);
}

void Wire::HandOver(std::uint64_t limitUs) {
    while (!m_bursts.empty() && NextArrivalUs() <= limitUs) {
        Burst& burst = m_bursts.front();
        Arrival arrival;
        arrival.atUs = NextArrivalUs();
        arrival.byte = static_cast<std::uint8_t>(burst.bytes[burst.next]);
        arrival.sender = burst.config;
        // The wire is up to date before the receiver runs: it may send, purge or re-rate at once.
        if (++burst.next == burst.bytes.size()) {
            m_bursts.pop_front();
        } else {
            burst.leftover += burst.partUs;
            if (burst.leftover >= burst.baud) {
                burst.leftover -= burst.baud;
                ++burst.carryUs;
            }
        }
        FrontMoved();
        --m_undelivered;
        if (m_receiverConfig && !SameFraming(arrival.sender, m_receiverConfig())) {
            arrival.garbled = true;
            arrival.byte = GarbleByte(arrival.byte);
            // Every fifth mangled character is lost altogether (a framing error the UART discards).
            if (++m_garbled % 5 == 0) {
                ++m_dropped;
                continue;
            }
        }
        if (m_sink) m_sink(arrival);
    }
    if (m_undelivered == 0) m_core.mutex.Leave(this);
}

std::uint64_t Wire::RunEndUs(std::size_t count, std::uint64_t firstByUs, std::uint64_t intervalUs,
                             std::uint64_t endUs, std::size_t& taken) const {
    taken = 0;
    std::uint64_t lastUs = std::numeric_limits<std::uint64_t>::max();
    if (count == 0 || m_bursts.empty()) return lastUs;
    const bool framed = static_cast<bool>(m_receiverConfig);
    const qiv_platform::LineConfig receiver = framed ? m_receiverConfig() : qiv_platform::LineConfig{};
    std::uint64_t garbled = m_garbled;  // HandOver's count of mangled bytes, every fifth of which is lost
    for (const Burst& burst : m_bursts) {
        const bool mangled = framed && !SameFraming(burst.config, receiver);
        for (std::size_t i = burst.next; i < burst.bytes.size(); ++i) {
            if (mangled && ++garbled % 5 == 0) continue;
            const std::uint64_t atUs = ArrivalUs(burst, i);
            const std::uint64_t limitUs =
                taken == 0 ? firstByUs : (intervalUs == 0 ? endUs : std::min(endUs, SatAdd(lastUs, intervalUs)));
            if (atUs > limitUs) return lastUs;
            lastUs = atUs;
            if (++taken == count) return lastUs;
        }
    }
    return lastUs;
}

bool Wire::NextPromptUs(std::uint64_t& atUs) {
    if (m_bursts.empty()) return false;
    const Promptness prompt = m_prompt ? m_prompt() : Promptness{};
    if (prompt.everyByte) {
        atUs = NextArrivalUs();
        return true;
    }
    if (prompt.bytes.empty() && m_promptKey.empty()) {
        // Only burst starts (a reader) or nothing: no byte values to look for.
        if (!prompt.burstStart) return false;
        const Burst& first = m_bursts.front().next == 0 ? m_bursts.front() : (m_bursts.size() > 1 ? m_bursts[1] : m_bursts.front());
        if (first.next != 0) return false;
        atUs = ArrivalUs(first, 0);
        return true;
    }
    if (prompt.bytes != m_promptKey) {
        m_promptKey.assign(prompt.bytes);
        ++m_promptVersion;  // every cached position is stale
    }
    // A mangled byte always has bit 7 set: it can only be taken for a prompt byte that has it too.
    const bool highPrompt = std::any_of(m_promptKey.begin(), m_promptKey.end(), [](char c) { return (c & 0x80) != 0; });
    for (Burst& burst : m_bursts) {
        if (prompt.burstStart && burst.next == 0) {
            atUs = ArrivalUs(burst, 0);
            return true;
        }
        if (highPrompt && m_receiverConfig && !SameFraming(burst.config, m_receiverConfig())) {
            atUs = ArrivalUs(burst, burst.next);
            return true;
        }
        if (m_promptKey.empty()) continue;
        if (burst.promptVersion != m_promptVersion || burst.promptPos < burst.next) {
            burst.promptPos = burst.bytes.find_first_of(m_promptKey, burst.next);
            burst.promptVersion = m_promptVersion;
        }
        if (burst.promptPos != std::string::npos) {
            atUs = ArrivalUs(burst, burst.promptPos);
            return true;
        }
    }
    return false;
}

void Wire::Rearm() {
    std::uint64_t wake = 0;
    if (!NextPromptUs(wake)) return;
    // A wake-up due after the time this lock was taken at has not run yet (or waits for the lock).
    const std::uint64_t now = m_core.mutex.SettledUs();
    if (m_wakeUs > now && m_wakeUs <= wake) return;  // an event already comes in time
    m_wakeUs = wake;
    // Taking the lock is the whole event: it hands over what has arrived.
    BenchMutex* mutex = &m_core.mutex;
    m_core.clock.ScheduleAt(wake, [mutex] { BenchLock lock(*mutex); });
}

void Wire::Purge() {
    m_bursts.clear();
    FrontMoved();
    m_undelivered = 0;
    m_busyUntilUs = std::min(m_busyUntilUs, m_core.clock.NowUs());
    m_core.mutex.Leave(this);
}

}  // namespace sim
