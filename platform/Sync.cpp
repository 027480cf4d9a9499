/*
 * Builds an event from a flag, a mutex and a condition variable. Set raises the flag and wakes
 * every waiter; Wait rechecks it under the lock, so spurious wake-ups do no harm and an event set
 * beforehand returns at once.
 */
#include "platform/Sync.h"

#include <chrono>

namespace qiv_platform {

void Event::Set() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_set = true;
    }
    m_cv.notify_all();
}

void Event::Reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_set = false;
}

bool Event::Wait(std::uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    bool ok;
    if (timeoutMs == INFINITE) {
        m_cv.wait(lock, [&] { return m_set; });
        ok = true;
    } else {
        ok = m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_set; });
    }
    // Cleared under the same lock that saw it set, so one Set lets just one waiter of an
    // auto-reset event through.
    if (ok && !m_manual) m_set = false;
    return ok;
}

bool Event::IsSet() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_set;
}

}  // namespace qiv_platform
