// One direction of a serial connection: bytes leave the sender one after another at the sender's
// character time and reach the receiver at their exact arrival times, garbled when the two ends
// disagree on rate or framing. A write burst is one entry on the wire and costs at most one clock
// event for the bytes its receiver must see on time (see Promptness); the other bytes are handed
// over whenever the bench lock is next taken, each with its own arrival time.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "sim/BenchCore.h"

namespace sim {

/// Paces and delivers the bytes of one direction. All members are called with the bench lock held;
/// the sink runs with the bench lock held, at or after each byte's arrival time and never before.
class Wire final : public Transit {
public:
    using Sink = std::function<void(const Arrival&)>;
    /// The receiver's settings at the moment a byte arrives.
    using ConfigSource = std::function<qiv_platform::LineConfig()>;
    /// Which bytes the receiver must be handed at their own arrival time.
    using PromptSource = std::function<Promptness()>;

    /// sink receives every byte that arrives. receiverConfig decides garbling; leave it empty for a
    /// wire that never garbles (a pty has no baud rate). prompt says which bytes need a clock event
    /// of their own; empty: every byte.
    Wire(BenchCore& core, Sink sink, ConfigSource receiverConfig, PromptSource prompt = {});
    /// Bytes still in flight are lost.
    ~Wire() override;
    Wire(const Wire&) = delete;
    Wire& operator=(const Wire&) = delete;

    /// Queues n bytes sent at config. The burst starts at max(notBeforeUs, now, end of the previous
    /// burst); byte i arrives BurstTimeUs(config, i + 1) after the start. Returns the arrival time of
    /// the last byte (the start time for n == 0).
    std::uint64_t Send(const std::uint8_t* data, std::size_t n, const qiv_platform::LineConfig& config,
                       std::uint64_t notBeforeUs = 0);
    /// Drops every byte not yet handed over; the next burst may start at once.
    void Purge();
    /// Time at which the last queued byte arrives (or the last one did).
    std::uint64_t BusyUntilUs() const { return m_busyUntilUs; }
    /// Bytes queued but not yet handed over (under the bench lock: not yet arrived).
    std::size_t InFlight() const { return m_undelivered; }
    /// Bytes dropped on the way because of a framing mismatch.
    std::uint64_t Dropped() const { return m_dropped; }

    /// Looks ahead at the bytes on the way, as HandOver will give them to the sink (bytes lost on
    /// the way skipped), for a reader that waits through them: the arrival time of the last byte of
    /// the run that starts with a byte arriving by firstByUs, goes on with each byte arriving within
    /// intervalUs of the one before it (0: any gap) and by endUs, and stops at count bytes. Sets
    /// taken to the bytes of the run; UINT64_MAX (taken 0) when no byte starts one.
    std::uint64_t RunEndUs(std::size_t count, std::uint64_t firstByUs, std::uint64_t intervalUs, std::uint64_t endUs,
                           std::size_t& taken) const;

    /// Arrival time of the next byte not yet handed over, or UINT64_MAX (Transit).
    std::uint64_t NextArrivalUs() const override;
    /// The same without the bench lock, for a look checked with BenchMutex::Unchanged.
    std::uint64_t NextArrivalUnlockedUs() const { return m_nextUs.load(std::memory_order_acquire); }
    /// Arrival time of the next byte not yet handed over whose value, as the receiver will take it,
    /// is one of values; UINT64_MAX when none is on the way.
    std::uint64_t NextArrivalOfUs(std::string_view values) const;
    /// Hands over the bytes that arrive no later than limitUs (Transit).
    void HandOver(std::uint64_t limitUs) override;
    /// Schedules the clock event for the next byte the receiver must see on time (Transit).
    void Rearm() override;

private:
    struct Burst {
        std::string bytes;
        std::uint64_t startUs;
        qiv_platform::LineConfig config;
        std::uint64_t tenthBits = 0;  // config.TenthBitsPerChar(), asked for every byte's arrival
        std::size_t next = 0;  // first byte not yet handed over
        // The arrival of byte next, kept up to date as next moves on, without a division per
        // byte: byte i arrives ceil((i + 1) * charNum / baud) after the start, where charNum /
        // baud = wholeUs rest partUs, and (next + 1) * partUs = carryUs * baud + leftover.
        std::uint64_t baud = 1;
        std::uint64_t wholeUs = 0;
        std::uint64_t partUs = 0;
        std::uint64_t carryUs = 0;
        std::uint64_t leftover = 0;
        // The next prompt byte at or after next, as last found for the prompt bytes of m_promptKey
        // version promptVersion (npos: none in the rest of the burst).
        std::size_t promptPos = 0;
        std::uint64_t promptVersion = 0;
    };
    static std::uint64_t ArrivalUs(const Burst& burst, std::size_t index);
    /// ArrivalUs(burst, burst.next), from the burst's running sums.
    static std::uint64_t NextOfBurstUs(const Burst& burst);
    /// The front burst or its next byte changed: recomputes m_nextUs.
    void FrontMoved();
    /// Arrival time of the next byte the receiver must be handed on time; false when none is on the way.
    bool NextPromptUs(std::uint64_t& atUs);

    BenchCore& m_core;
    Sink m_sink;
    ConfigSource m_receiverConfig;
    PromptSource m_prompt;
    std::deque<Burst> m_bursts;
    std::size_t m_undelivered = 0;
    // Arrival of the next byte not yet handed over. Written under the bench lock; an atomic, so that
    // a reader may look without the lock whether anything can have arrived (NextArrivalUnlockedUs).
    std::atomic<std::uint64_t> m_nextUs{UINT64_MAX};
    std::uint64_t m_busyUntilUs = 0;
    std::uint64_t m_garbled = 0;
    std::uint64_t m_dropped = 0;
    std::uint64_t m_wakeUs = 0;  // time of the latest wake-up event scheduled
    std::string m_promptKey;     // the prompt bytes the cached positions were found for
    std::uint64_t m_promptVersion = 1;
};

}  // namespace sim
