// The bench lock and its two hooks: handing over what has arrived when a thread first takes it, and
// letting the wires schedule their wake-up events when the thread lets it go.
#include "sim/BenchCore.h"

#include <algorithm>
#include <limits>

namespace sim {

void BenchMutex::lock() {
    m_mutex.lock();
    Entered();
}

bool BenchMutex::try_lock() {
    if (!m_mutex.try_lock()) return false;
    Entered();
    return true;
}

void BenchMutex::Entered() {
    // Odd from here on (nothing written under the lock goes before it): a look without the lock
    // (Unchanged) knows that state may change.
    if (m_depth == 0) m_generation.fetch_add(1, std::memory_order_acq_rel);
    if (++m_depth != 1 || m_inHook) return;
    m_inHook = true;
    try {
        Settle();
    } catch (...) {
        // A device threw while taking a byte: the lock must not stay held by a guard never made.
        m_inHook = false;
        if (--m_depth == 0) m_generation.store(m_generation.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        m_mutex.unlock();
        throw;
    }
    m_inHook = false;
}

void BenchMutex::unlock() {
    if (m_depth == 1 && !m_inHook) {
        m_inHook = true;
        RearmAll();
        m_inHook = false;
    }
    if (--m_depth == 0) m_generation.store(m_generation.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    m_mutex.unlock();
}

void BenchMutex::Join(Transit* transit) {
    std::lock_guard<std::recursive_mutex> raw(m_mutex);
    if (std::find(m_transits.begin(), m_transits.end(), transit) == m_transits.end()) m_transits.push_back(transit);
}

void BenchMutex::Leave(Transit* transit) {
    std::lock_guard<std::recursive_mutex> raw(m_mutex);  // no hand-over: a wire may be half destroyed
    m_transits.erase(std::remove(m_transits.begin(), m_transits.end(), transit), m_transits.end());
}

void BenchMutex::Settle() {
    const std::uint64_t now = m_settledUs = m_clock.NowUs();
    if (m_transits.empty()) return;
    constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
    // In time order across wires: the earliest one hands over up to the next arrival on any other.
    // The list is read afresh each round, since handing a byte over may start or end other transits.
    for (;;) {
        Transit* first = nullptr;
        std::uint64_t firstAt = kNone, secondAt = kNone;
        for (Transit* t : m_transits) {
            const std::uint64_t at = t->NextArrivalUs();
            // (At the very end of virtual time bytes arrive at UINT64_MAX itself.)
            if (first == nullptr || at < firstAt) {
                secondAt = firstAt;
                firstAt = at;
                first = t;
            } else if (at < secondAt) {
                secondAt = at;
            }
        }
        if (first == nullptr || firstAt > now) return;
        first->HandOver(std::min(now, secondAt));
    }
}

void BenchMutex::RearmAll() {
    for (std::size_t i = 0; i < m_transits.size(); ++i) m_transits[i]->Rearm();
}

}  // namespace sim
