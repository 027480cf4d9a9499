// Host windows and their message queues, the dialog service, and events.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Dialog.h"
#include "platform/Sync.h"
#include "platform/Window.h"

namespace qiv_platform {
namespace {

// One handler call as it arrived; thread tells whether the poster or the pumping owner ran the
// handler.
struct Seen {
    std::uint32_t msg;
    std::uintptr_t wParam;
    std::intptr_t lParam;
    std::thread::id thread;
};

// ---- HostWindow -----------------------------------------------------------------------------

TEST(HostWindow, PostQueuesUntilTheOwnerPumpsInOrder) {
    std::vector<Seen> seen;
    HostWindow wnd([&](std::uint32_t m, std::uintptr_t w, std::intptr_t l) -> std::intptr_t {
        seen.push_back({m, w, l, std::this_thread::get_id()});
        return 0;
    });
    EXPECT_EQ(wnd.Owner(), std::this_thread::get_id());
    // Joining the other thread before Pump fixes the order of the two posts, so 3533 must come
    // ahead of 3531. Posting runs no handler, even on the owner's own thread: seen stays empty
    // until Pump.
    EXPECT_TRUE(PostMessage(&wnd, 3533, 1, 11));
    std::thread other([&] { PostMessage(&wnd, 3531, 0, 5); });
    other.join();
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(wnd.Pump(), 2u);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].msg, 3533u);
    EXPECT_EQ(seen[0].lParam, 11);
    EXPECT_EQ(seen[1].msg, 3531u);
    EXPECT_EQ(seen[1].wParam, 0u);
    EXPECT_EQ(seen[1].thread, std::this_thread::get_id());
    EXPECT_EQ(wnd.Pump(), 0u);
    EXPECT_FALSE(PostMessage(nullptr, 1, 0, 0));
    EXPECT_EQ(SendMessage(nullptr, 1, 0, 0), 0);
}

TEST(HostWindow, SendFromTheOwnerRunsInline) {
    int calls = 0;
    HostWindow wnd([&](std::uint32_t m, std::uintptr_t w, std::intptr_t l) -> std::intptr_t {
        ++calls;
        return static_cast<std::intptr_t>(m + w) * l;
    });
    // This post does not hold up the send: on the owner's thread SendMessage calls the handler
    // directly, past the queue, and returns (10 + 2) * 3 = 36. Had it drained the queue first,
    // calls would be 2.
    wnd.Post(1, 0, 0);
    EXPECT_EQ(SendMessage(&wnd, 10, 2, 3), 36);
    EXPECT_EQ(calls, 1);        // the posted message is still queued
    EXPECT_EQ(wnd.Pump(), 1u);  // and handled now
}

TEST(HostWindow, SendFromAnotherThreadWaitsForTheOwnerAndReturnsTheResult) {
    // Set on the owner's thread and read on the worker's, hence atomic. result and
    // handledBeforeReturn can be plain because the test reads them only after join.
    std::atomic<bool> handled{false};
    std::thread::id handlerThread;
    HostWindow wnd([&](std::uint32_t m, std::uintptr_t, std::intptr_t l) -> std::intptr_t {
        handlerThread = std::this_thread::get_id();
        handled = true;
        return m == 3533 ? l * 2 : -1;
    });
    std::intptr_t result = 0;
    bool handledBeforeReturn = false;
    std::thread worker([&] {
        // The flag is sampled right after SendMessage returns, so a send that merely queued its
        // message could come back with it still false. The handler's value must come back too: 21
        // * 2 = 42.
        result = SendMessage(&wnd, 3533, 1, 21);
        handledBeforeReturn = handled.load();
    });
    // The owner pumps until the sent message has been handled.
    for (int i = 0; i < 100 && !handled; ++i) wnd.PumpWait(50);
    worker.join();
    EXPECT_TRUE(handled);
    EXPECT_TRUE(handledBeforeReturn);
    EXPECT_EQ(handlerThread, std::this_thread::get_id());
    EXPECT_EQ(result, 42);
}

TEST(HostWindow, PumpWaitReturnsAfterItsTimeoutWithNothingQueued) {
    HostWindow wnd([](std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t { return 0; });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(wnd.PumpWait(30), 0u);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // The lower bound sits 1 ms under the timeout because duration_cast drops the fraction: 29.9
    // ms counts as 29. The upper one allows for a late wake-up.
    EXPECT_GE(ms, 29);
    EXPECT_LE(ms, 30 + 100);
}

TEST(HostWindow, DestructionHandsQueuedPayloadsToTheHandler) {
    std::vector<std::string> freed;
    {
        HostWindow wnd([&](std::uint32_t m, std::uintptr_t, std::intptr_t l) -> std::intptr_t {
            // lParam carries a heap string that the handler owns and deletes. Nobody pumps here,
            // so the destructor must run the handler for each queued message, in posting order;
            // dropping them would leak both strings.
            auto* text = reinterpret_cast<std::string*>(l);
            freed.push_back(*text);
            delete text;
            return m;
        });
        wnd.Post(3533, 1, reinterpret_cast<std::intptr_t>(new std::string("Opening Daisy Chain")));
        wnd.Post(3533, 1, reinterpret_cast<std::intptr_t>(new std::string("Sending Radio Command")));
    }
    EXPECT_EQ(freed, (std::vector<std::string>{"Opening Daisy Chain", "Sending Radio Command"}));
}

TEST(HostWindow, MessagesPostedByTheHandlerDuringDestructionAreHandledToo) {
    std::vector<std::uint32_t> handled;
    // The handler posts to its own window, whose address is not known yet when the lambda is
    // built; self is filled in before the first message.
    HostWindow* self = nullptr;
    auto* wnd = new HostWindow([&](std::uint32_t m, std::uintptr_t, std::intptr_t) -> std::intptr_t {
        handled.push_back(m);
        if (m < 3) self->Post(m + 1, 0, 0);
        return 0;
    });
    self = wnd;
    wnd->Post(1, 0, 0);
    // Only message 1 is queued here. Its handler posts 2, whose handler posts 3, which posts
    // nothing more. Handling just what was queued at the start would stop at 1, so the destructor
    // has to go on until the queue is empty.
    delete wnd;
    EXPECT_EQ(handled, (std::vector<std::uint32_t>{1, 2, 3}));
}

TEST(HostWindow, ASenderWaitingWhenTheWindowGoesGetsTheResult) {
    // On the heap, so that a sender still touching the window after it went is caught by the
    // address sanitizer.
    auto* wnd = new HostWindow([](std::uint32_t, std::uintptr_t, std::intptr_t l) -> std::intptr_t { return l + 1; });
    std::intptr_t result = 0;
    // A send from another thread counts in QueuedMessages, so the loop below holds back the delete
    // until the worker's message is in; deleting earlier could let Send start on a destroyed
    // window. The destructor then runs the handler and the sender gets 99 + 1 = 100.
    std::thread worker([&] { result = wnd->Send(7, 0, 99); });
    while (wnd->QueuedMessages() == 0) std::this_thread::yield();
    delete wnd;
    worker.join();
    EXPECT_EQ(result, 100);
}

// ---- Dialog service -------------------------------------------------------------------------

TEST(Dialog, DefaultButtonIsTheFirstOfTheSetUnlessAnotherIsMarked) {
    // Button set, icon, default-button mark and topmost bit share one flag word, so each lookup
    // must ignore the others' bits: 0x40030 is topmost 0x40000 plus exclamation 0x30, and its
    // button bits are 0, which is MB_OK.
    struct Case {
        std::uint32_t flags;
        int button;
    } cases[] = {
        {MB_OK, IDOK},
        {MB_OKCANCEL, IDOK},
        {MB_ABORTRETRYIGNORE, IDABORT},
        {MB_YESNOCANCEL, IDYES},
        {MB_YESNO, IDYES},
        {MB_RETRYCANCEL, IDRETRY},
        {0x40030, IDOK},  // the library's warning: exclamation, topmost
        {MB_YESNO | MB_ICONQUESTION | MB_TOPMOST, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, IDNO},
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDIGNORE},
        {MB_RETRYCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_OK | MB_DEFBUTTON2, IDOK},      // no second button: the first
        {MB_YESNO | MB_DEFBUTTON3, IDYES},  // no third button: the first
    };
    for (const Case& c : cases) EXPECT_EQ(DefaultButton(c.flags), c.button) << std::hex << c.flags;
    EXPECT_STREQ(IconName(0x40010), "stop");
    EXPECT_STREQ(IconName(MB_ICONQUESTION), "question");
    EXPECT_STREQ(IconName(0x40030), "exclamation");
    EXPECT_STREQ(IconName(MB_ICONINFORMATION | MB_SYSTEMMODAL | MB_TOPMOST), "information");
    EXPECT_EQ(MB_ICONINFORMATION | MB_SYSTEMMODAL | MB_TOPMOST, 0x41040u);
    EXPECT_STREQ(IconName(MB_OK), "");
}

TEST(Dialog, RecordingServiceRecordsAndAnswersFromItsQueue) {
    RecordingDialogService rec;
    // Declared after rec, so it is destroyed first and restores the previous service while rec
    // still exists.
    ScopedDialogService scoped(rec);
    HostWindow wnd([](std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t { return 0; });
    // Answers come out in the order they were queued. The third box finds none left and gets the
    // default button of its flags, IDOK for 0x41040.
    rec.QueueAnswer(IDNO);
    rec.QueueAnswer(IDCANCEL);
    DialogService& s = CurrentDialogService();
    EXPECT_EQ(s.MessageBox(&wnd, u"Keep the radio settings?", u"Question", MB_YESNO), IDNO);
    EXPECT_EQ(s.MessageBox(nullptr, u"Stör\u00fcng \u2013 \U0001F4E1", u"Warning", 0x40030), IDCANCEL);
    EXPECT_EQ(s.MessageBox(nullptr, u"Radio Setup Successfully!", u"Message", 0x41040), IDOK);  // queue empty
    auto shown = rec.Messages();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].owner, &wnd);
    EXPECT_EQ(shown[0].text, "Keep the radio settings?");
    EXPECT_EQ(shown[0].caption, "Question");
    EXPECT_EQ(shown[0].flags, MB_YESNO);
    EXPECT_EQ(shown[1].owner, nullptr);
    EXPECT_EQ(shown[1].text, "St\xc3\xb6r\xc3\xbcng \xe2\x80\x93 \xf0\x9f\x93\xa1");
    EXPECT_EQ(shown[2].flags, 0x41040u);
    rec.QueueAnswer(IDNO);
    rec.Clear();
    EXPECT_TRUE(rec.Messages().empty());
    EXPECT_EQ(s.MessageBox(nullptr, u"again", u"Question", MB_YESNO), IDYES);  // Clear dropped the answer
}

TEST(Dialog, ScopedServicesNestAndRestore) {
    DialogService* fallback = &CurrentDialogService();
    RecordingDialogService a, b;
    {
        ScopedDialogService sa(a);
        EXPECT_EQ(&CurrentDialogService(), &a);
        {
            ScopedDialogService sb(b);
            EXPECT_EQ(&CurrentDialogService(), &b);
            CurrentDialogService().MessageBox(nullptr, u"x", u"y", MB_OK);
        }
        EXPECT_EQ(&CurrentDialogService(), &a);
    }
    EXPECT_EQ(&CurrentDialogService(), fallback);
    EXPECT_EQ(a.Messages().size(), 0u);
    EXPECT_EQ(b.Messages().size(), 1u);
}

// ---- Event ----------------------------------------------------------------------------------

TEST(Event, ManualResetStaysSetUntilReset) {
    // The first argument selects manual reset, the second the initial state. A wait does not
    // consume a manual event, so two waits succeed after one Set.
    Event e(true, false);
    EXPECT_FALSE(e.IsSet());
    EXPECT_FALSE(e.Wait(0));
    e.Set();
    EXPECT_TRUE(e.Wait(0));
    EXPECT_TRUE(e.Wait(0));
    EXPECT_TRUE(e.IsSet());
    e.Reset();
    EXPECT_FALSE(e.Wait(0));
    Event initial(true, true);
    EXPECT_TRUE(initial.Wait(INFINITE));
}

TEST(Event, AutoResetReleasesOneWaiterPerSet) {
    Event e(false, false);
    e.Set();
    EXPECT_TRUE(e.Wait(0));
    EXPECT_FALSE(e.Wait(0));  // consumed
    // Three waiters share one Set: one takes it and the others run out their 300 ms. The sleep
    // gives them time to block first; an unclaimed Set stays until a waiter takes it.
    std::atomic<int> woke{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) waiters.emplace_back([&] {
        if (e.Wait(300)) ++woke;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    e.Set();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woke.load(), 1);
    EXPECT_FALSE(e.IsSet());
}

TEST(Event, WaitTimesOutOrWakesWhenSetFromAnotherThread) {
    Event e;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(e.Wait(40));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 39);
    EXPECT_LE(ms, 40 + 100);
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        e.Set();
    });
    t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(e.Wait(2000));
    ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // Far below the 2000 ms limit, so it was Set that ended the wait.
    EXPECT_LT(ms, 1000);
    setter.join();
    std::atomic<std::int32_t> flag{0};
    // InterlockedExchange returns the value it replaced: 0 first, then the 1 just stored.
    EXPECT_EQ(InterlockedExchange(flag, 1), 0);
    EXPECT_EQ(InterlockedExchange(flag, 0), 1);
}

}  // namespace
}  // namespace qiv_platform
