// The clock: the virtual clock's event order and waits, the tick count and the installed clock.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"

namespace qiv_platform {
namespace {

TEST(VirtualClock, RunsEventsInTimeOrderAndTiesInSchedulingOrder) {
    VirtualClock clock(1000);
    std::vector<std::string> log;
    auto note = [&](std::string what) {
        return [&, what] { log.push_back(what + "@" + std::to_string(clock.NowUs())); };
    };
    clock.ScheduleAt(5000, note("c"));
    clock.ScheduleAt(2000, note("a"));
    clock.ScheduleAt(5000, note("d"));
    clock.ScheduleIn(1000, note("b"));   // due at 2000, after "a"
    clock.ScheduleAt(10, note("late"));  // in the past: runs at the current time, first
    clock.AdvanceTo(5000);
    EXPECT_EQ(log, (std::vector<std::string>{"late@1000", "a@2000", "b@2000", "c@5000", "d@5000"}));
    EXPECT_EQ(clock.NowUs(), 5000u);
    EXPECT_EQ(clock.PendingEvents(), 0u);
}

TEST(VirtualClock, EventsMayScheduleEventsThatRunInTheSameAdvance) {
    VirtualClock clock;
    std::vector<std::uint64_t> at;
    std::function<void()> tick = [&] {
        at.push_back(clock.NowUs());
        if (at.size() < 5) clock.ScheduleIn(100, tick);
    };
    clock.ScheduleAt(100, tick);
    // An event scheduled for "now" from inside an event runs after it, in the same advance.
    clock.ScheduleAt(150, [&] { clock.ScheduleIn(0, [&] { at.push_back(clock.NowUs() + 1); }); });
    clock.AdvanceTo(350);
    EXPECT_EQ(at, (std::vector<std::uint64_t>{100, 151, 200, 300}));
    EXPECT_EQ(clock.NextEventUs(), 400u);
    EXPECT_EQ(clock.NowUs(), 350u);
}

TEST(VirtualClock, CancelRemovesOnlyThatEvent) {
    VirtualClock clock;
    int ran = 0;
    auto a = clock.ScheduleAt(10, [&] { ran += 1; });
    clock.ScheduleAt(10, [&] { ran += 10; });
    auto c = clock.ScheduleAt(20, [&] { ran += 100; });
    clock.Cancel(a);
    clock.Cancel(a);       // twice is harmless
    clock.Cancel(999999);  // unknown id is harmless
    EXPECT_EQ(clock.PendingEvents(), 2u);
    clock.AdvanceTo(15);
    clock.Cancel(c);
    clock.AdvanceTo(100);
    EXPECT_EQ(ran, 10);
    EXPECT_EQ(clock.NextEventUs(), UINT64_MAX);
}

TEST(VirtualClock, WaitUntilStopsAtReadyOrAtTheDeadline) {
    VirtualClock clock;
    bool flag = false;
    int after = 0;
    clock.ScheduleAt(300, [&] { flag = true; });
    clock.ScheduleAt(300, [&] { ++after; });  // same time, scheduled later: not run yet
    clock.ScheduleAt(900, [&] { ++after; });
    EXPECT_TRUE(clock.WaitUntil(1000, [&] { return flag; }));
    EXPECT_EQ(clock.NowUs(), 300u);
    EXPECT_EQ(after, 0);

    flag = false;
    EXPECT_FALSE(clock.WaitUntil(800, [&] { return flag; }));
    EXPECT_EQ(clock.NowUs(), 800u);  // the deadline, not the next event at 900
    EXPECT_EQ(after, 1);
    EXPECT_TRUE(clock.WaitUntil(100, [] { return true; }));  // ready at once; time never goes back
    EXPECT_EQ(clock.NowUs(), 800u);
}

TEST(VirtualClock, AWaitWithoutDeadlineThatNothingCanEndLeavesTimeAlone) {
    VirtualClock clock(700);
    bool flag = false;
    clock.ScheduleAt(900, [&] { flag = true; });
    EXPECT_TRUE(clock.WaitUntil(UINT64_MAX, [&] { return flag; }));  // an event ends it
    EXPECT_EQ(clock.NowUs(), 900u);
    flag = false;
    // No event is left that could make it ready: the wait fails at once instead of moving time to
    // its end, where every later deadline would already have passed.
    EXPECT_FALSE(clock.WaitUntil(UINT64_MAX, [&] { return flag; }));
    EXPECT_EQ(clock.NowUs(), 900u);
    clock.SleepUs(100);
    EXPECT_EQ(clock.NowUs(), 1000u);
}

TEST(VirtualClock, OnlyOneThreadMovesTimeAtOnce) {
    VirtualClock clock;
    std::vector<std::string> misuse;
    clock.SetMisuseHandler([&](const char* what) { misuse.push_back(what); });
    // An event may sleep on the thread that runs it...
    clock.ScheduleAt(10, [&] { clock.SleepUs(5); });
    clock.AdvanceTo(100);
    EXPECT_TRUE(misuse.empty());
    EXPECT_EQ(clock.NowUs(), 100u);
    // ...and other threads may move time when nobody else does...
    std::thread([&] { clock.SleepUs(50); }).join();
    EXPECT_TRUE(misuse.empty());
    // ...but a second thread moving time while the first is at it is reported.
    clock.ScheduleAt(200, [&] { std::thread([&] { clock.SleepUs(1); }).join(); });
    clock.AdvanceTo(300);
    ASSERT_EQ(misuse.size(), 1u);
    EXPECT_NE(misuse[0].find("two threads"), std::string::npos) << misuse[0];
}

TEST(VirtualClockDeathTest, ASecondThreadMovingTimeStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            VirtualClock clock;
            clock.ScheduleAt(10, [&] { std::thread([&] { clock.SleepUs(1); }).join(); });
            clock.AdvanceTo(20);
        },
        "two threads");
}

TEST(VirtualClock, SleepRunsDueEventsAndEndsAtTheTarget) {
    VirtualClock clock(50);
    std::vector<std::uint64_t> at;
    for (std::uint64_t t : {60u, 1050u, 1051u}) clock.ScheduleAt(t, [&] { at.push_back(clock.NowUs()); });
    ScopedClock scoped(clock);
    Sleep(1);  // 50 + 1000 us
    EXPECT_EQ(at, (std::vector<std::uint64_t>{60, 1050}));
    EXPECT_EQ(clock.NowUs(), 1050u);
    clock.SleepUs(0);
    EXPECT_EQ(at.size(), 2u);
}

TEST(Clock, TickCountWrapsAt32Bits) {
    VirtualClock clock;
    clock.tickBase = 0xFFFFFFFFu - 99;  // 100 ms before the wrap
    ScopedClock scoped(clock);
    EXPECT_EQ(GetTickCount(), 0xFFFFFFFFu - 99);
    Sleep(99);
    EXPECT_EQ(GetTickCount(), 0xFFFFFFFFu);
    Sleep(1);
    EXPECT_EQ(GetTickCount(), 0u);
    Sleep(250);
    EXPECT_EQ(GetTickCount(), 250u);
    // Differences across the wrap stay right in 32-bit arithmetic.
    std::uint32_t before = GetTickCount();
    clock.SleepUs(std::uint64_t(1) << 32 << 10);  // far beyond one wrap of the millisecond count
    EXPECT_EQ(static_cast<std::uint32_t>(GetTickCount() - before), static_cast<std::uint32_t>((std::uint64_t(1) << 42) / 1000));
}

TEST(Clock, ScopedClockRestoresThePreviousClock) {
    Clock* real = &CurrentClock();
    EXPECT_FALSE(real->IsVirtual());
    VirtualClock outer(1'000'000), inner(5'000'000);
    {
        ScopedClock a(outer);
        EXPECT_EQ(&CurrentClock(), &outer);
        EXPECT_EQ(GetTickCount(), 1000u);
        {
            ScopedClock b(inner);
            EXPECT_EQ(&CurrentClock(), &inner);
            Sleep(7);
            EXPECT_EQ(inner.NowUs(), 5'007'000u);
        }
        EXPECT_EQ(&CurrentClock(), &outer);
        EXPECT_EQ(outer.NowUs(), 1'000'000u);
    }
    EXPECT_EQ(&CurrentClock(), real);
    std::uint64_t t0 = CurrentClock().NowUs();
    Sleep(2);
    EXPECT_GE(CurrentClock().NowUs() - t0, 2000u);
}

}  // namespace
}  // namespace qiv_platform
