/*
 * Queues messages from other threads and runs the handler on the thread that pumps. Post and Send
 * append a Pending record to one deque, and Pump takes records off the front in order and passes
 * each to Dispatch. A sender sleeps until its record is marked done. One mutex guards the queue,
 * the results and the sender count, and one condition variable serves pumpers, senders and the
 * destructor, so each wait tests its own predicate.
 */
#include "platform/Window.h"

#include <chrono>

namespace qiv_platform {

HostWindow::HostWindow(Handler handler) : m_handler(std::move(handler)), m_owner(std::this_thread::get_id()) {}

HostWindow::~HostWindow() {
    // Handle what is queued, including what the handler posts meanwhile, so every payload is freed
    // and every waiting sender gets its result.
    for (;;) {
        std::deque<std::shared_ptr<Pending>> rest;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_queue.empty()) break;
            // Takes the whole batch so the handler runs unlocked; it may post to this window,
            // which needs the same mutex. Such posts land in the emptied queue and the next round
            // handles them.
            rest.swap(m_queue);
        }
        for (auto& p : rest) {
            std::intptr_t r = Dispatch(p->msg, p->wParam, p->lParam);
            if (p->sync) {
                std::lock_guard<std::mutex> lock(m_mutex);
                p->result = r;
                p->done = true;
            }
        }
        m_cv.notify_all();
    }
    // A sender woken above still needs the mutex to return; the members must outlive it.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [&] { return m_senders == 0; });
}

std::intptr_t HostWindow::Dispatch(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
    return m_handler ? m_handler(msg, wParam, lParam) : 0;
}

void HostWindow::Post(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
    auto p = std::make_shared<Pending>();
    p->msg = msg;
    p->wParam = wParam;
    p->lParam = lParam;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(p));
    }
    m_cv.notify_all();
}

std::intptr_t HostWindow::Send(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
    // Queuing here would make the owner wait for itself. The inline call overtakes messages
    // already queued.
    if (std::this_thread::get_id() == m_owner) return Dispatch(msg, wParam, lParam);
    auto p = std::make_shared<Pending>();
    p->msg = msg;
    p->wParam = wParam;
    p->lParam = lParam;
    p->sync = true;
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_senders;
    // The sender keeps its own reference, so the record outlives its removal from the queue and
    // the result can still be read.
    m_queue.push_back(p);
    m_cv.notify_all();
    m_cv.wait(lock, [&] { return p->done; });
    --m_senders;
    std::intptr_t result = p->result;
    // Wakes a destructor that waits for the sender count to reach zero.
    m_cv.notify_all();
    return result;
}

std::size_t HostWindow::Pump() {
    std::size_t n = 0;
    for (;;) {
        std::shared_ptr<Pending> p;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_queue.empty()) break;
            p = m_queue.front();
            m_queue.pop_front();
        }
        // Runs without the lock, so the handler may post, send or pump again.
        std::intptr_t r = Dispatch(p->msg, p->wParam, p->lParam);
        ++n;
        if (p->sync) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                p->result = r;
                p->done = true;
            }
            m_cv.notify_all();
        }
    }
    return n;
}

std::size_t HostWindow::PumpWait(std::uint32_t timeoutMs) {
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate ignores wake-ups meant for senders; after a timeout Pump usually finds
        // nothing and returns 0.
        m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !m_queue.empty(); });
    }
    return Pump();
}

std::size_t HostWindow::QueuedMessages() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.size();
}

bool PostMessage(HWND wnd, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
    if (!wnd) return false;
    wnd->Post(msg, wParam, lParam);
    return true;
}

std::intptr_t SendMessage(HWND wnd, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
    if (!wnd) return 0;
    return wnd->Send(msg, wParam, lParam);
}

}  // namespace qiv_platform
