// The shared heart of a bench: its virtual clock and the one lock that guards every simulated
// device, line and cable on it. Everything a peer does runs under this lock, whether it is driven by
// a clock event, by the library writing to a line, or by a test reading a transcript.
//
// Bytes on a wire are handed to their receiver lazily: a burst written to a line costs one clock
// event, not one per byte. A receiver says which bytes it must be handed at their own arrival time
// (a line end, the first byte of a burst, every byte); the wire wakes the bench for those, and every
// other byte is handed over, with its exact arrival time, the next time anyone takes the bench lock
// (a clock event, a read by the library, a test looking at a transcript). Since nothing can see a
// device without the lock, what anyone sees is what per-byte delivery would have shown.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/BytePipe.h"
#include "platform/Clock.h"

namespace sim {

/// Bytes on their way through the bench (one direction of a wire). Called with the bench lock held.
class Transit {
public:
    virtual ~Transit() = default;
    /// Arrival time of the next byte not yet handed over; UINT64_MAX when none is on the way.
    virtual std::uint64_t NextArrivalUs() const = 0;
    /// Hands over, in order, every byte that arrives no later than limitUs (at least the next one).
    virtual void HandOver(std::uint64_t limitUs) = 0;
    /// Makes sure a clock event wakes the bench when the next byte its receiver must see on time
    /// arrives.
    virtual void Rearm() = 0;
};

/// The bench lock: a recursive mutex that, when first taken by a thread, hands over every byte that
/// has arrived on any wire of the bench (in time order across wires), and, when last released, lets
/// every wire with bytes on the way schedule the clock event its receiver needs.
class BenchMutex {
public:
    explicit BenchMutex(qiv_platform::VirtualClock& clock) : m_clock(clock) {}
    BenchMutex(const BenchMutex&) = delete;
    BenchMutex& operator=(const BenchMutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();

    /// The clock time up to which the current holder's first taking of the lock handed bytes over
    /// (lock held). The clock may have moved on since only by another thread, whose events then wait
    /// for this lock.
    std::uint64_t SettledUs() const { return m_settledUs; }
    /// A transit with bytes on the way joins the hand-over (joining twice is harmless).
    void Join(Transit* transit);
    /// A transit with nothing left on the way, or going away, leaves it (leaving twice is harmless).
    /// Takes the lock without handing anything over.
    void Leave(Transit* transit);

    /// For a look at bench state without the lock: a count that is odd while a thread holds the
    /// lock and moves on at every taking and letting go. A look that reads atomics only, each with
    /// acquire order (state written under the lock with release order), and finds the same even
    /// count before and after saw no change made under the lock meanwhile.
    std::uint64_t Generation() const { return m_generation.load(std::memory_order_acquire); }
    /// True when a look begun at Generation() == before saw state no holder of the lock changed
    /// meanwhile (call after the look).
    bool Unchanged(std::uint64_t before) const {
        return (before & 1) == 0 && m_generation.load(std::memory_order_acquire) == before;
    }

private:
    void Entered();
    void Settle();
    void RearmAll();

    std::recursive_mutex m_mutex;
    qiv_platform::VirtualClock& m_clock;
    // Touched only by the thread holding the lock.
    int m_depth = 0;
    bool m_inHook = false;
    std::uint64_t m_settledUs = 0;
    std::vector<Transit*> m_transits;
    std::atomic<std::uint64_t> m_generation{0};
};

/// The clock and lock of one bench. Devices hold a reference; lines hold a shared pointer, so a port
/// handle the library forgot to close can outlive its bench without dangling.
struct BenchCore {
    explicit BenchCore(std::uint64_t startUs = 0) : clock(startUs) {}

    qiv_platform::VirtualClock clock;
    /// Guards all bench state. Never held while the clock is advanced from another thread's view:
    /// WaitReadable releases it before waiting, and wait predicates read atomics only.
    BenchMutex mutex{clock};
    /// False once the bench is gone: lines then fail every operation.
    std::atomic<bool> alive{true};
    /// Receives one line per bench event (opens, closes, line settings, breaks); empty: off.
    std::function<void(const std::string&)> trace;

    std::uint64_t NowUs() { return clock.NowUs(); }
};

using BenchLock = std::lock_guard<BenchMutex>;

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

/// Which arriving bytes a receiver must be handed at their own arrival time. The others it may be
/// handed later (with their own arrival time), but always before anyone looks at it and before any
/// other event of the bench runs: so a byte may be left for later only when what the receiver does
/// with it depends on nothing but the byte and its arrival time (a character added to a line, a byte
/// counted or recorded), never when it answers, forwards or schedules something.
struct Promptness {
    /// Every byte (the default, always exact; one clock event per byte).
    bool everyByte = true;
    /// Otherwise these byte values (line ends, the last byte of a pattern)...
    std::string_view bytes;
    /// ...and the first byte of every burst (a reader waiting for input).
    bool burstStart = false;
};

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
