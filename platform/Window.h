// Host windows: a message queue owned by one thread. The library reports to the host by posting
// (asynchronous; the receiver owns heap payloads) or sending (synchronous; handled on the window's
// own thread, inline when the sender is that thread) messages to a window.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Types.h"

namespace qiv_platform {

/// A host window: a message queue with a handler, owned by the thread that creates it.
class HostWindow {
public:
    /// Handles one message on the owning thread; the result goes back to a sender.
    using Handler = std::function<std::intptr_t(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam)>;

    /// The window belongs to the thread that creates it; the handler runs on that thread.
    explicit HostWindow(Handler handler);
    /// Messages still queued are handed to the handler before the window goes (so payloads are freed),
    /// also those the handler posts meanwhile; senders waiting on other threads get their results.
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    /// Queues a message from any thread; the handler sees it at the owner's next Pump.
    void Post(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);
    /// Handles a message and returns the handler's result: at once on the owning thread, else
    /// queued and waited for until the owner pumps it (an owner that never pumps blocks the sender).
    std::intptr_t Send(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);
    /// Handles every queued message; returns how many. Only on the owning thread.
    std::size_t Pump();
    /// Waits up to timeoutMs (real time) for a message, then pumps. Returns how many were handled.
    std::size_t PumpWait(std::uint32_t timeoutMs);
    /// The owning thread.
    std::thread::id Owner() const { return m_owner; }
    /// How many messages wait in the queue now (posted and sent from other threads).
    std::size_t QueuedMessages();

private:
    struct Pending {
        std::uint32_t msg;
        std::uintptr_t wParam;
        std::intptr_t lParam;
        bool sync = false;
        bool done = false;
        std::intptr_t result = 0;
    };
    std::intptr_t Dispatch(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);

    Handler m_handler;
    std::thread::id m_owner;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::shared_ptr<Pending>> m_queue;
    int m_senders = 0;  // threads waiting in Send
};

/// Posts a message; false for a null window.
bool PostMessage(HWND wnd, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);
/// Sends a message and returns the handler's result; 0 for a null window.
std::intptr_t SendMessage(HWND wnd, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);

}  // namespace qiv_platform
