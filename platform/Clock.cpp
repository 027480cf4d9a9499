/*
 * Supplies the process-wide time source and a simulated clock that runs callbacks in order of
 * their due time. GetTickCount and Sleep look up the installed clock on each call and fall back to
 * the real one when none is set. On the simulated clock SleepUs ends in AdvanceTo, which, like
 * WaitUntil, marks its thread as the one moving time and then calls RunNextDue until nothing more
 * is due. The event tables are guarded by one recursive mutex, which is released before a callback
 * runs.
 */
#include "platform/Clock.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <thread>

namespace qiv_platform {

std::uint64_t RealClock::NowUs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

void RealClock::SleepUs(std::uint64_t us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); }

RealClock& RealClock::Instance() {
    static RealClock clock;
    return clock;
}

// Marks the calling thread as the one moving time for its scope. The same thread may enter again
// (an event that sleeps); another thread entering meanwhile is reported.
class VirtualClock::Advancing {
public:
    explicit Advancing(VirtualClock& clock) : m_clock(clock) {
        std::thread::id idle;
        const std::thread::id self = std::this_thread::get_id();
        // On failure the exchange writes the current holder's id into idle, so the next test can
        // tell a nested entry by the same thread from a second thread.
        if (m_clock.m_advancer.compare_exchange_strong(idle, self)) {
            m_outermost = true;
        } else if (idle != self) {
            m_clock.ReportMisuse("two threads move the virtual clock at once");
        }
    }
    ~Advancing() {
        // Only the entry that took the mark clears it. A nested sleep that cleared it would make
        // the clock look idle while the outer advance is still running.
        if (m_outermost) m_clock.m_advancer.store(std::thread::id());
    }
    Advancing(const Advancing&) = delete;
    Advancing& operator=(const Advancing&) = delete;

private:
    VirtualClock& m_clock;
    bool m_outermost = false;
};

VirtualClock::VirtualClock(std::uint64_t startUs) : m_nowUs(startUs) {}

void VirtualClock::SetMisuseHandler(MisuseHandler handler) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_misuse = std::move(handler);
}

void VirtualClock::ReportMisuse(const char* what) {
    MisuseHandler handler;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // Copied so that the handler runs without the lock and may replace itself. If it returns,
        // the reported thread goes on moving time.
        handler = m_misuse;
    }
    if (handler) {
        handler(what);
        return;
    }
    std::fprintf(stderr, "VirtualClock: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

std::uint64_t VirtualClock::NowUs() {
    // Read without the lock: it is taken for every byte a simulated line hands over, and the time
    // is one word that only moves forward (written under the lock, with release order).
    return m_nowUs.load(std::memory_order_acquire);
}

void VirtualClock::SleepUs(std::uint64_t us) {
    std::uint64_t target;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        const std::uint64_t now = m_nowUs.load(std::memory_order_relaxed);
        // Stops at the maximum instead of wrapping: at time 1000 a sleep of UINT64_MAX would
        // otherwise give the target 999.
        target = us > std::numeric_limits<std::uint64_t>::max() - now ? std::numeric_limits<std::uint64_t>::max() : now + us;
    }
    AdvanceTo(target);
}

VirtualClock::EventId VirtualClock::ScheduleAt(std::uint64_t atUs, std::function<void()> fn) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    EventId id = m_nextId++;
    const std::uint64_t now = m_nowUs.load(std::memory_order_relaxed);
    // A due time in the past becomes the present, so running the event cannot ask for an earlier
    // time.
    if (atUs < now) atUs = now;
    m_events.emplace(std::make_pair(atUs, id), std::move(fn));
    m_dueById.emplace(id, atUs);
    return id;
}

VirtualClock::EventId VirtualClock::ScheduleIn(std::uint64_t inUs, std::function<void()> fn) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The lock is held across both steps so that time cannot move between reading it and
    // scheduling; ScheduleAt locks again, which needs the recursive mutex.
    return ScheduleAt(m_nowUs.load(std::memory_order_relaxed) + inUs, std::move(fn));
}

void VirtualClock::Cancel(EventId id) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto due = m_dueById.find(id);
    if (due == m_dueById.end()) return;
    // The event map is keyed by time and id, so the time comes from m_dueById. Both tables must
    // lose the event together.
    m_events.erase(std::make_pair(due->second, id));
    m_dueById.erase(due);
}

bool VirtualClock::RunNextDue(std::uint64_t limitUs, bool moveToLimit) {
    std::function<void()> fn;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        auto it = m_events.begin();
        if (it == m_events.end() || it->first.first > limitUs) {
            if (moveToLimit) MoveTo(limitUs);
            return false;
        }
        // Time moves before the callback runs, so the callback sees its own due time as the
        // present.
        MoveTo(it->first.first);
        // The event leaves both tables before it runs: cancelling its id from inside the callback
        // does nothing, and the callback may schedule freely.
        fn = std::move(it->second);
        m_dueById.erase(it->first.second);
        m_events.erase(it);
    }
    if (fn) fn();
    return true;
}

void VirtualClock::AdvanceTo(std::uint64_t atUs) {
    Advancing advancing(*this);
    // Each round looks at the table afresh. With a limit of 30, an event at 10 that schedules
    // another for 20 gets both run before the time is set to 30.
    while (RunNextDue(atUs, true)) {
    }
}

bool VirtualClock::WaitUntil(std::uint64_t deadlineUs, const std::function<bool()>& ready) {
    Advancing advancing(*this);
    // A wait without deadline that runs out of events would last for ever: moving the time to its
    // end would make every later deadline pass at once, and hide the hang.
    const bool moveToDeadline = deadlineUs != std::numeric_limits<std::uint64_t>::max();
    for (;;) {
        if (ready()) return true;
        if (!RunNextDue(deadlineUs, moveToDeadline)) break;
    }
    // Asked once more because the last step may have moved the time to the deadline, which can
    // itself make the condition true.
    return ready();
}

std::uint64_t VirtualClock::NextEventUs() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_events.empty() ? std::numeric_limits<std::uint64_t>::max() : m_events.begin()->first.first;
}

std::size_t VirtualClock::PendingEvents() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_events.size();
}

namespace {
std::atomic<Clock*> g_clock{nullptr};
}

Clock& CurrentClock() {
    Clock* c = g_clock.load(std::memory_order_acquire);
    return c ? *c : RealClock::Instance();
}

void InstallClock(Clock* clock) { g_clock.store(clock, std::memory_order_release); }

// Guards must end in the reverse order of their creation, since each puts back the pointer it
// found.
ScopedClock::ScopedClock(Clock& clock) : m_previous(g_clock.load()) { InstallClock(&clock); }
ScopedClock::~ScopedClock() { InstallClock(m_previous); }

std::uint32_t GetTickCount() {
    Clock& c = CurrentClock();
    // The sum wraps in 32 bits: a tickBase of 0xFFFFFFFF and 2000 microseconds give tick 1.
    return static_cast<std::uint32_t>(c.tickBase + static_cast<std::uint32_t>(c.NowUs() / 1000));
}

// Widened before multiplying, since 5,000,000 ms is 5,000,000,000 microseconds and does not fit 32
// bits.
void Sleep(std::uint32_t ms) { CurrentClock().SleepUs(static_cast<std::uint64_t>(ms) * 1000); }

}  // namespace qiv_platform
