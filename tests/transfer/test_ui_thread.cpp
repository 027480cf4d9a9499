// The user-interface threads the transfer runs on: waits that end when the thread does, posts
// to a thread without a queue, and messages left at the end reaching the handler.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "platform/Sync.h"
#include "platform/UiThread.h"

namespace plat = qiv_platform;

namespace {

class Worker : public plat::UiThread {
public:
    explicit Worker(bool start) : m_start(start) {}
    ~Worker() override { StopAndJoin(); }
    std::vector<std::uint32_t> handled;
    plat::Event block{true, false};
    std::atomic<bool> inHandler{false};

protected:
    bool InitInstance() override { return m_start; }
    int ExitInstance() override { return 7; }
    void OnThreadMessage(std::uint32_t msg, std::uintptr_t, std::intptr_t) override {
        if (msg == plat::WM_USER + 1) {
            inHandler = true;
            block.Wait();
        }
        handled.push_back(msg);
    }

private:
    bool m_start;
};

TEST(UiThread, WaitsEndWhenTheThreadFailsToStart) {
    Worker w(false);
    plat::Event never;
    EXPECT_FALSE(w.WaitForEventOrEnd(never));  // not started: no wait at all
    ASSERT_TRUE(w.CreateThread());
    EXPECT_FALSE(w.CreateThread());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(w.WaitForEventOrEnd(never));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    w.Join();
    EXPECT_TRUE(w.HasEnded());
    EXPECT_EQ(w.GetExitCode(), 7u);
    EXPECT_FALSE(w.PostThreadMessage(plat::WM_USER, 0, 0));  // the caller keeps its payload
}

TEST(UiThread, MessagesQueuedAtTheEndStillReachTheHandler) {
    Worker w(true);
    EXPECT_EQ(w.GetExitCode(), plat::STILL_ACTIVE);
    ASSERT_TRUE(w.CreateThread());
    ASSERT_TRUE(w.PostThreadMessage(plat::WM_USER + 1, 0, 0));  // holds the thread in its handler
    while (!w.inHandler) std::this_thread::yield();
    ASSERT_TRUE(w.PostThreadMessage(plat::WM_QUIT, 0, 0));
    ASSERT_TRUE(w.PostThreadMessage(plat::WM_USER + 2, 0, 0));  // behind the quit
    w.block.Set();
    w.Join();
    EXPECT_EQ(w.handled, (std::vector<std::uint32_t>{plat::WM_USER + 1, plat::WM_USER + 2}));
    EXPECT_EQ(w.GetExitCode(), 7u);
    EXPECT_FALSE(w.Flush(100));
}

TEST(UiThread, FlushWaitsForEverythingPostedBefore) {
    Worker w(true);
    ASSERT_TRUE(w.CreateThread());
    for (std::uint32_t i = 0; i < 100; ++i) w.PostThreadMessage(plat::WM_USER + 10 + i, 0, 0);
    ASSERT_TRUE(w.Flush(5000));
    EXPECT_EQ(w.handled.size(), 100u);
}

}  // namespace
