#include "platform/UiThread.h"

#include <chrono>
#include <memory>

#include "platform/Window.h"

namespace qiv_platform {

namespace {
// Private message of Flush: lParam is a heap std::shared_ptr<Event> that the handler sets and frees.
constexpr std::uint32_t kFlushMessage = 0x7FFF0001u;
}  // namespace

UiThread::UiThread() = default;

UiThread::~UiThread() { StopAndJoin(); }

bool UiThread::CreateThread() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_started) return false;
    try {
        m_thread = std::thread([this] { ThreadMain(); });
    } catch (...) {
        return false;
    }
    m_started = true;
    // Messages may be posted as soon as this returns: wait until the thread has its queue.
    m_cv.wait(lock, [this] { return m_queue != nullptr || m_ended; });
    return true;
}

void UiThread::ThreadMain() {
    auto queue = std::make_unique<HostWindow>([this](std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
        if (msg == kFlushMessage) {
            auto* done = reinterpret_cast<std::shared_ptr<Event>*>(lParam);
            (*done)->Set();
            delete done;
        } else if (msg == WM_QUIT) {
            m_quit = true;
            m_quitCode = static_cast<int>(wParam);
        } else {
            OnThreadMessage(msg, wParam, lParam);
        }
        return std::intptr_t{0};
    });
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_id = std::this_thread::get_id();
        m_queue = queue.get();
    }
    m_cv.notify_all();
    int code = 0;
    if (InitInstance()) code = Run();
    int exitCode = ExitInstance();
    if (exitCode == 0) exitCode = code;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue = nullptr;
    }
    // Whatever is still queued reaches the handler now, so heap payloads are freed.
    queue.reset();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_exitCode = static_cast<DWORD>(exitCode) == STILL_ACTIVE ? 0 : static_cast<DWORD>(exitCode);
        m_ended = true;
    }
    m_cv.notify_all();
}

int UiThread::Run() {
    while (PumpMessages(1000)) {
    }
    return m_quitCode;
}

bool UiThread::PumpMessages(std::uint32_t timeoutMs) {
    HostWindow* queue;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        queue = m_queue;
    }
    // Only this thread clears the queue pointer, so it stays valid here.
    if (queue && !m_quit) queue->PumpWait(timeoutMs);
    return !m_quit;
}

void UiThread::OnThreadMessage(std::uint32_t, std::uintptr_t, std::intptr_t) {}

bool UiThread::PostThreadMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_queue) return false;
    m_queue->Post(msg, wParam, lParam);
    return true;
}

DWORD UiThread::GetExitCode() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ended ? m_exitCode : STILL_ACTIVE;
}

bool UiThread::HasEnded() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ended;
}

bool UiThread::IsStarted() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_started;
}

void UiThread::Join() {
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

void UiThread::StopAndJoin() {
    if (!m_thread.joinable()) return;
    PostThreadMessage(WM_QUIT, 0, 0);
    Join();
}

bool UiThread::WaitForEventOrEnd(Event& event) const {
    // The event has a waiter of its own, so the thread's end is looked at between short waits; a set
    // event ends the wait at once.
    for (;;) {
        if (event.Wait(5)) return true;
        if (HasEnded() || !IsStarted()) return event.IsSet();
    }
}

bool UiThread::Flush(std::uint32_t timeoutMs) {
    auto done = std::make_shared<Event>(true, false);
    auto* heap = new std::shared_ptr<Event>(done);
    if (!PostThreadMessage(kFlushMessage, 0, reinterpret_cast<std::intptr_t>(heap))) {
        delete heap;
        return false;
    }
    return done->Wait(timeoutMs);
}

std::thread::id UiThread::ThreadId() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_id;
}

}  // namespace qiv_platform
