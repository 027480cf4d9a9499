// One direction of a serial connection: bytes leave the sender one after another at the sender's
// character time and arrive at the receiver as clock events, garbled when the two ends disagree on
// rate or framing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "sim/BenchCore.h"

namespace sim {

/// Paces and delivers the bytes of one direction. All members are called with the bench lock held;
/// the sink runs from a clock event with the bench lock held.
class Wire {
public:
    using Sink = std::function<void(const Arrival&)>;
    /// The receiver's settings at the moment a byte arrives.
    using ConfigSource = std::function<qiv_platform::LineConfig()>;

    /// sink receives every byte that arrives. receiverConfig decides garbling; leave it empty for a
    /// wire that never garbles (a pty has no baud rate).
    Wire(BenchCore& core, Sink sink, ConfigSource receiverConfig);
    /// Bytes still in flight are lost.
    ~Wire();
    Wire(const Wire&) = delete;
    Wire& operator=(const Wire&) = delete;

    /// Queues n bytes sent at config. The burst starts at max(notBeforeUs, now, end of the previous
    /// burst); byte i arrives BurstTimeUs(config, i + 1) after the start. Returns the arrival time of
    /// the last byte (the start time for n == 0).
    std::uint64_t Send(const std::uint8_t* data, std::size_t n, const qiv_platform::LineConfig& config,
                       std::uint64_t notBeforeUs = 0);
    /// Drops every byte not yet arrived; the next burst may start at once.
    void Purge();
    /// Time at which the last queued byte arrives (or the last one did).
    std::uint64_t BusyUntilUs() const { return m_busyUntilUs; }
    /// Bytes queued but not yet arrived.
    std::size_t InFlight() const { return m_pending.size(); }
    /// Bytes dropped on the way because of a framing mismatch.
    std::uint64_t Dropped() const { return m_dropped; }

private:
    void Fire(std::uint64_t seq, Arrival arrival);

    BenchCore& m_core;
    Sink m_sink;
    ConfigSource m_receiverConfig;
    std::uint64_t m_busyUntilUs = 0;
    std::uint64_t m_nextSeq = 1;
    std::uint64_t m_garbled = 0;
    std::uint64_t m_dropped = 0;
    std::deque<std::uint64_t> m_pending;  // sequence numbers of the bytes in flight, oldest first
    // Events hold a weak reference so a wire may go away with bytes in flight.
    std::shared_ptr<Wire*> m_self;
};

}  // namespace sim
