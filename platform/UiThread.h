// User-interface threads: a std::thread with a message queue of its own (a HostWindow owned by the
// thread) and a message loop, in the manner of the controller's class framework. A derived class
// handles its thread messages in OnThreadMessage; the owner posts to it with PostThreadMessage,
// stops it with WM_QUIT and waits for its end. Nothing here deletes the object: its owner does,
// after the thread has ended.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/Sync.h"
#include "platform/Types.h"

namespace qiv_platform {

class HostWindow;

/// Thread messages, numbered as on the controller's platform: the end of the message loop, a
/// control's command, and the first number free for a program's own messages.
inline constexpr std::uint32_t WM_QUIT = 0x0012;
inline constexpr std::uint32_t WM_COMMAND = 0x0111;
inline constexpr std::uint32_t WM_USER = 0x0400;
/// The exit code of a thread that is still running.
inline constexpr DWORD STILL_ACTIVE = 259;

/// A thread with a message loop; derive and handle OnThreadMessage.
class UiThread {
public:
    /// A thread object that has not been started (CreateThread starts it).
    UiThread();
    /// Stops and joins a thread still running (a derived class stops it in its own destructor,
    /// before its members go).
    virtual ~UiThread();
    UiThread(const UiThread&) = delete;
    UiThread& operator=(const UiThread&) = delete;

    /// Starts the thread: it makes its queue, runs InitInstance, then Run while InitInstance
    /// succeeded, then ExitInstance. Returns once the queue exists, so messages can be posted at
    /// once. False when the thread could not be started (or was already).
    bool CreateThread();
    /// Queues a message for the thread. False when the thread has no queue (not started, or
    /// ended); the caller then still owns any heap payload.
    bool PostThreadMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);
    /// STILL_ACTIVE while the thread runs (or has not been started), else its exit code.
    DWORD GetExitCode() const;
    /// True once the thread has run to its end.
    bool HasEnded() const;
    /// True once CreateThread has started the thread.
    bool IsStarted() const;
    /// Waits (real time) for the end of a started thread and joins it. Harmless when not started.
    void Join();
    /// Posts WM_QUIT and joins.
    void StopAndJoin();
    /// Waits (real time) until the event is set or this thread has ended, whichever comes first.
    /// True when the event was set.
    bool WaitForEventOrEnd(Event& event) const;
    /// Waits (real time, up to timeoutMs) until the thread has handled every message posted before.
    /// False when the thread has no queue or the time ran out.
    bool Flush(std::uint32_t timeoutMs = INFINITE);
    /// The id of the thread (default id before it starts).
    std::thread::id ThreadId() const;

protected:
    /// Runs first on the new thread. False ends the thread at once (after ExitInstance).
    virtual bool InitInstance() { return true; }
    /// Runs last on the thread; its result is the exit code.
    virtual int ExitInstance() { return 0; }
    /// The message loop: handles messages until WM_QUIT. The result becomes the exit code when
    /// ExitInstance returns 0.
    virtual int Run();
    /// Handles one thread message. Messages left in the queue at the end of the thread are handed
    /// here too, so their payloads can be freed.
    virtual void OnThreadMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);
    /// Handles the messages queued now, waiting up to timeoutMs (real time) for the first.
    /// Returns false once WM_QUIT has been taken.
    bool PumpMessages(std::uint32_t timeoutMs);

private:
    void ThreadMain();

    std::thread m_thread;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    HostWindow* m_queue = nullptr;
    bool m_started = false;
    bool m_ended = false;
    bool m_quit = false;
    int m_quitCode = 0;
    DWORD m_exitCode = STILL_ACTIVE;
    std::thread::id m_id;
};

}  // namespace qiv_platform
