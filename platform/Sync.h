// Events and interlocked flags for the few places that run on more than one thread.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace qiv_platform {

/// A wait without a time limit.
inline constexpr std::uint32_t INFINITE = 0xFFFFFFFFu;

/// A manual- or auto-reset event. Waits are in real time.
class Event {
public:
    /// A manual-reset event stays set until Reset; an auto-reset one wakes one waiter and clears.
    explicit Event(bool manualReset = true, bool initial = false) : m_manual(manualReset), m_set(initial) {}
    /// Sets the event and wakes the waiters.
    void Set();
    /// Clears the event.
    void Reset();
    /// True when the event was set within timeoutMs (INFINITE waits for ever).
    bool Wait(std::uint32_t timeoutMs = INFINITE);
    /// True while the event is set (does not clear an auto-reset event).
    bool IsSet();

private:
    bool m_manual;
    bool m_set;
    std::mutex m_mutex;
    std::condition_variable m_cv;
};

/// Writes value into target atomically and returns the previous value.
inline std::int32_t InterlockedExchange(std::atomic<std::int32_t>& target, std::int32_t value) {
    return target.exchange(value);
}

}  // namespace qiv_platform
