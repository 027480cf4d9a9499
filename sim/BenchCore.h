// The shared heart of a bench: its virtual clock and the one lock that guards every simulated
// device, line and cable on it. Everything a peer does runs under this lock, whether it is driven by
// a clock event, by the library writing to a line, or by a test reading a transcript.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/BytePipe.h"
#include "platform/Clock.h"

namespace sim {

/// The clock and lock of one bench. Devices hold a reference; lines hold a shared pointer, so a port
/// handle the library forgot to close can outlive its bench without dangling.
struct BenchCore {
    explicit BenchCore(std::uint64_t startUs = 0) : clock(startUs) {}

    qiv_platform::VirtualClock clock;
    /// Guards all bench state. Never held while the clock is advanced from another thread's view:
    /// WaitReadable releases it before waiting, and wait predicates read atomics only.
    std::recursive_mutex mutex;
    /// False once the bench is gone: lines then fail every operation.
    std::atomic<bool> alive{true};
    /// Receives one line per bench event (opens, closes, line settings, breaks); empty: off.
    std::function<void(const std::string&)> trace;

    std::uint64_t NowUs() { return clock.NowUs(); }
};

using BenchLock = std::lock_guard<std::recursive_mutex>;

/// a + b, stopping at the end of time instead of wrapping (a read without time-outs may move the
/// virtual clock to its very end).
inline std::uint64_t SatAdd(std::uint64_t a, std::uint64_t b) {
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

/// Something whose events must not run after it is gone: a device holds one and hands its clock
/// events a weak reference through Schedule.
using LifeToken = std::shared_ptr<int>;
inline LifeToken MakeLifeToken() { return std::make_shared<int>(0); }

/// Schedules fn at clock time atUs (at once when that has passed); it runs under the bench lock and
/// only while token lives. Returns the event id (for VirtualClock::Cancel).
qiv_platform::VirtualClock::EventId Schedule(BenchCore& core, std::uint64_t atUs, const LifeToken& token,
                                             std::function<void()> fn);

/// One byte as it reaches the far end of a wire.
struct Arrival {
    std::uint8_t byte = 0;
    /// Clock time at which the byte's last stop bit arrived.
    std::uint64_t atUs = 0;
    /// The line settings the sender used.
    qiv_platform::LineConfig sender;
    /// True when sender and receiver settings differ and the byte was mangled on the way.
    bool garbled = false;
};

/// True when two ends with these settings understand each other's characters (rate, data bits,
/// parity and stop bits agree; flow control does not change the characters).
bool SameFraming(const qiv_platform::LineConfig& a, const qiv_platform::LineConfig& b);

/// What a character turns into when it is sampled at the wrong rate or framing. Never equal to the
/// original byte; bit 7 is always set, so it is never plain text or a line end.
std::uint8_t GarbleByte(std::uint8_t byte);

/// Microseconds from the start of a burst until the end of its count-th character at config
/// (rounded up: a character is never available before its last stop bit). Rates below 1 count as 1.
std::uint64_t BurstTimeUs(const qiv_platform::LineConfig& config, std::uint64_t count);

}  // namespace sim
