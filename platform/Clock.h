// One clock for the whole library: GetTickCount and Sleep go through it. The real clock is the
// default; tests and the bench install a VirtualClock, a discrete-event scheduler on which time only
// moves when a thread sleeps or waits, so a job that waits ten seconds on a device finishes at once
// and is still timed exactly.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace qiv_platform {

/// The interface of a clock: time in microseconds and sleeping.
class Clock {
public:
    virtual ~Clock() = default;
    /// Monotonic time in microseconds.
    virtual std::uint64_t NowUs() = 0;
    /// Blocks the caller for the given time.
    virtual void SleepUs(std::uint64_t us) = 0;
    /// True for a virtual clock, on which time moves only when a thread sleeps or waits.
    virtual bool IsVirtual() const { return false; }
    /// Added to NowUs()/1000 to form the 32-bit tick count (lets tests start near the wrap).
    std::uint32_t tickBase = 0;
};

/// The system's monotonic clock.
class RealClock final : public Clock {
public:
    /// The steady clock's time in microseconds.
    std::uint64_t NowUs() override;
    /// Sleeps the calling thread in real time.
    void SleepUs(std::uint64_t us) override;
    /// The one real clock of the process.
    static RealClock& Instance();
};

/// Discrete-event clock. Events are callbacks due at a time; advancing the clock runs them in time
/// order (ties in scheduling order) with no lock held, so an event may schedule further events.
/// One thread at a time moves time (sleeps, waits, advances); an event may sleep on the thread that
/// runs it, but a second thread moving time meanwhile is a fault of the program: it is reported to
/// the misuse handler, which by default writes the report to standard error and aborts.
class VirtualClock final : public Clock {
public:
    /// Names a scheduled event, for Cancel.
    using EventId = std::uint64_t;
    /// Called with a description of the misuse.
    using MisuseHandler = std::function<void(const char* what)>;

    /// A clock that starts at startUs with no events.
    explicit VirtualClock(std::uint64_t startUs = 0);
    /// The virtual time in microseconds.
    std::uint64_t NowUs() override;
    /// Advances time by us (at most to UINT64_MAX), running every event that falls due on the way.
    void SleepUs(std::uint64_t us) override;
    /// Always true.
    bool IsVirtual() const override { return true; }

    /// Schedules fn to run when time reaches atUs (now, when atUs has passed). Returns its id.
    EventId ScheduleAt(std::uint64_t atUs, std::function<void()> fn);
    /// Schedules fn to run inUs microseconds from now. Returns its id.
    EventId ScheduleIn(std::uint64_t inUs, std::function<void()> fn);
    /// Removes a pending event; an id that ran or is unknown is ignored.
    void Cancel(EventId id);
    /// Runs every event due at or before atUs, then sets the time to atUs (never backwards).
    void AdvanceTo(std::uint64_t atUs);
    /// Moves time event by event until ready() holds or deadlineUs is reached. Returns ready().
    /// Without a deadline (UINT64_MAX) a wait that runs out of events returns false at once and
    /// leaves the time where it is: nothing on the clock can end it any more.
    bool WaitUntil(std::uint64_t deadlineUs, const std::function<bool()>& ready);
    /// Replaces what happens when two threads move time at once (empty: report and abort).
    void SetMisuseHandler(MisuseHandler handler);
    /// Time of the next pending event, or UINT64_MAX.
    std::uint64_t NextEventUs();
    /// Number of events not run yet.
    std::size_t PendingEvents();

private:
    class Advancing;
    /// Runs the first event due no later than limitUs and returns true; false when there is none,
    /// having set the time to limitUs with moveToLimit (unless it is already later).
    bool RunNextDue(std::uint64_t limitUs, bool moveToLimit);
    void ReportMisuse(const char* what);
    /// Sets the time to atUs unless it is already later (lock held).
    void MoveTo(std::uint64_t atUs) {
        if (atUs > m_nowUs.load(std::memory_order_relaxed)) m_nowUs.store(atUs, std::memory_order_release);
    }

    std::recursive_mutex m_mutex;
    std::atomic<std::thread::id> m_advancer{};  // the thread moving time now; none when idle
    MisuseHandler m_misuse;
    std::atomic<std::uint64_t> m_nowUs;  // written under m_mutex, read by NowUs without it
    EventId m_nextId = 1;
    // key: (due time, sequence) keeps ties in scheduling order
    std::map<std::pair<std::uint64_t, EventId>, std::function<void()>> m_events;
    std::unordered_map<EventId, std::uint64_t> m_dueById;  // lets Cancel find an event at once
};

/// The clock in force (the real clock unless one was installed).
Clock& CurrentClock();
/// Installs a clock for the whole process; nullptr restores the real clock.
void InstallClock(Clock* clock);

/// Installs a clock for the lifetime of the object and restores the previous one after.
class ScopedClock {
public:
    /// Installs clock (the caller keeps it alive for the guard's lifetime).
    explicit ScopedClock(Clock& clock);
    /// Puts the clock that was in force before back.
    ~ScopedClock();
    /// Not copyable: one guard restores once.
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* m_previous;
};

/// Milliseconds since an arbitrary start, wrapping at 2^32 as the controller's tick count does.
std::uint32_t GetTickCount();
/// Sleeps on the current clock.
void Sleep(std::uint32_t ms);

}  // namespace qiv_platform
