/*
 * Tests a thread message queue with a Windows-style interface: posting, GetMessage and PeekMessage
 * loops, quit, timers, MsgWaitForMultipleObjects, per-thread message filters and window dispatch,
 * all built on MessageQueue and the platform headers. QueueThread starts a thread whose queue
 * exists before the constructor returns, so tests can post to it at once. The tests cover order
 * per sender under several posters, quit after posted messages, refusal to post to a thread that
 * never made a queue, the capacity limit and its error, peek filters and PM_NOREMOVE, and timer
 * order under a shortened time scale. Killed timers, waits that tell objects from input, and
 * filter and dispatch scoping are checked last.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

#include "platform/event.h"
#include "platform/last_error.h"
#include "platform/message_queue.h"
#include "platform/thread.h"
#include "platform/tick.h"
#include "platform/time_scale.h"

namespace vemo::platform {
namespace {

using namespace std::chrono_literals;

// Runs a body on a thread that owns a message queue, once the queue exists.
class QueueThread {
public:
    // The thread calls MessageQueue::current() before it sets ready_, and the constructor waits on
    // ready_. Posts made after construction therefore reach a thread that already has a queue. The
    // wait gives up after 10 s.
    explicit QueueThread(std::function<void()> body)
        : thread_("queue-owner", [this, body = std::move(body)] {
            MessageQueue::current();
            ready_.set();
            body();
            return DWORD{0};
        })
    {
        ready_.wait(10000ms);
    }
    DWORD id() const { return thread_.id(); }
    // Waits at most 10 s for the thread; callers assert on the result so that a hung body fails
    // the test.
    bool join() { return thread_.join(10000ms); }

private:
    // ready_ is declared before thread_, so it is constructed before the thread that sets it
    // starts; swapping the two would let the thread touch an unbuilt event.
    Event ready_{Event::Reset::Manual};
    Thread thread_;
};

TEST(MessageQueueTest, MessagesFromSeveralSendersArriveInOrderPerSender)
{
    constexpr int kSenders = 4;
    constexpr int kEach = 500;
    // Keyed by wParam, the sender's index; each vector holds that sender's lParam sequence numbers
    // in arrival order.
    std::map<WPARAM, std::vector<LPARAM>> received;
    QueueThread receiver([&] {
        MSG message;
        // GetMessage returns false on WM_QUIT, which ends the loop.
        while (GetMessage(&message, nullptr, 0, 0)) {
            received[message.wParam].push_back(message.lParam);
        }
    });
    {
        std::vector<std::unique_ptr<Thread>> senders;
        for (int s = 0; s < kSenders; ++s) {
            senders.push_back(std::make_unique<Thread>("sender", [&, s] {
                for (int i = 0; i < kEach; ++i) {
                    // Four senders post 2000 messages in all, which can fill the queue. A refused
                    // post is retried after yielding, so no number is skipped.
                    while (!PostThreadMessage(receiver.id(), WM_APP, s, i)) {
                        Sleep(0); // queue full: let the receiver drain it
                    }
                }
                return DWORD{0};
            }));
        }
        // Every sender finishes before WM_QUIT is posted, so the quit comes after all 2000
        // messages.
        for (auto& sender : senders) {
            ASSERT_TRUE(sender->join(10000ms));
        }
    }
    // A posted WM_QUIT ends the loop after everything posted before it.
    ASSERT_TRUE(PostThreadMessage(receiver.id(), WM_QUIT, 0, 0));
    ASSERT_TRUE(receiver.join());
    ASSERT_EQ(received.size(), std::size_t{kSenders});
    // Messages from different senders may interleave, but each sender's numbers must arrive as 0
    // to 499 in order, with none lost.
    for (auto& [sender, values] : received) {
        ASSERT_EQ(values.size(), std::size_t{kEach}) << "sender " << sender;
        for (int i = 0; i < kEach; ++i) {
            ASSERT_EQ(values[i], i) << "sender " << sender;
        }
    }
}

TEST(MessageQueueTest, QuitEndsTheGetLoopAfterPostedMessages)
{
    std::vector<UINT> seen;
    WPARAM exitCode = 0;
    QueueThread owner([&] {
        MSG message;
        while (GetMessage(&message, nullptr, 0, 0)) {
            seen.push_back(message.message);
            if (message.message == WM_APP + 1) {
                // WM_APP + 2 is posted after the quit request yet still reaches the loop, as seen
                // expects. Messages already waiting come before WM_QUIT.
                PostQuitMessage(42);
                PostThreadMessage(GetCurrentThreadId(), WM_APP + 2, 0, 0);
            }
        }
        // The loop ends on WM_QUIT, whose wParam carries the 42 passed to PostQuitMessage.
        exitCode = message.wParam;
    });
    ASSERT_TRUE(PostThreadMessage(owner.id(), WM_APP, 0, 0));
    ASSERT_TRUE(PostThreadMessage(owner.id(), WM_APP + 1, 0, 0));
    ASSERT_TRUE(owner.join());
    EXPECT_EQ(seen, (std::vector<UINT>{WM_APP, WM_APP + 1, WM_APP + 2}));
    EXPECT_EQ(exitCode, 42u);
}

TEST(MessageQueueTest, PostingToAThreadWithoutAQueueFails)
{
    // This thread never calls MessageQueue::current(), so it has no queue; posting to it fails
    // with ERROR_INVALID_THREAD_ID.
    Thread plain("plain", [] { return DWORD{0}; });
    ASSERT_TRUE(plain.join(10000ms));
    EXPECT_FALSE(PostThreadMessage(plain.id(), WM_APP, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

TEST(MessageQueueTest, FullQueueRefusesFurtherPosts)
{
    MessageQueue queue;
    // Fills the queue to exactly kCapacity, with no reader draining it.
    for (std::size_t i = 0; i < MessageQueue::kCapacity; ++i) {
        ASSERT_TRUE(queue.post(MSG{nullptr, WM_APP, i, 0}));
    }
    // One more post is refused with ERROR_TOO_MANY_POSTS. The message at the head (wParam 0) is
    // still there, so a full queue drops nothing already in it.
    EXPECT_FALSE(queue.post(MSG{nullptr, WM_APP, 0, 0}));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    MSG first;
    ASSERT_TRUE(queue.peek(first));
    EXPECT_EQ(first.wParam, 0u);
}

TEST(MessageQueueTest, PeekHonoursFiltersAndNoRemove)
{
    MessageQueue queue;
    queue.post(MSG{nullptr, WM_USER, 1, 0});
    queue.post(MSG{nullptr, WM_APP, 2, 0});
    MSG message;
    // The range WM_APP to WM_APP + 10 skips the earlier WM_USER message, and PM_NOREMOVE leaves
    // WM_APP in place for the next peek.
    ASSERT_TRUE(queue.peek(message, nullptr, WM_APP, WM_APP + 10, PM_NOREMOVE));
    EXPECT_EQ(message.wParam, 2u);
    ASSERT_TRUE(queue.peek(message, nullptr, WM_APP, WM_APP + 10, PM_REMOVE));
    EXPECT_FALSE(queue.peek(message, nullptr, WM_APP, WM_APP + 10));
    // A peek with default arguments takes any message and removes it, which leaves the queue
    // without input.
    ASSERT_TRUE(queue.peek(message));
    EXPECT_EQ(message.message, WM_USER);
    EXPECT_FALSE(queue.hasInput());
}

// Three timers set out of their due order fire first in their due order.
// The due times lie 10 ms apart (scaled): a run whose three SetTimer calls
// took longer than that (a thread held off on a loaded machine) has them due
// in another order, so it is tried again.
TEST(MessageQueueTest, TimersFireInOrderUnderAShortenedScale)
{
    const double saved = timeScale();
    // At scale 0.01, scaledMs turns 1000, 2000 and 3000 into 10, 20 and 30 ms.
    setTimeScale(0.01);
    constexpr int kTries = 5;
    std::vector<int> order; // the timers' names in the order they first fired
    for (int tries = 0; tries < kTries && order.empty(); ++tries) {
        QueueThread owner([&] {
            const auto start = std::chrono::steady_clock::now();
            // The timers are set slow, fast, middle, out of due order, so a queue that fired in
            // setting order would fail.
            const UINT_PTR slow = SetTimer(nullptr, 0, scaledMs(3000), nullptr);
            const UINT_PTR fast = SetTimer(nullptr, 0, scaledMs(1000), nullptr);
            const UINT_PTR middle = SetTimer(nullptr, 0, scaledMs(2000), nullptr);
            // setInTime is true when all three timers were set within the scaled 1000 ms (10 ms at
            // this scale), so their due order is still fast, middle, slow.
            const bool setInTime = std::chrono::steady_clock::now() - start < std::chrono::milliseconds(scaledMs(1000));
            std::map<UINT_PTR, int> names = {{fast, 1}, {middle, 2}, {slow, 3}};
            std::vector<int> fired;
            MSG message;
            while (fired.size() < 3 && GetMessage(&message, nullptr, 0, 0)) {
                // Only a timer's first firing is recorded; later firings of a repeating timer are
                // skipped by the find.
                if (message.message == WM_TIMER
                    && std::find(fired.begin(), fired.end(), names[message.wParam]) == fired.end()) {
                    fired.push_back(names[message.wParam]);
                }
            }
            for (auto& [id, name] : names) {
                KillTimer(nullptr, id);
            }
            // A run that took too long to set its timers leaves order empty, so the outer loop
            // tries again.
            if (setInTime) {
                order = fired;
            }
        });
        ASSERT_TRUE(owner.join());
    }
    // The saved scale is restored before the test can skip, so later tests run at the normal
    // scale.
    setTimeScale(saved);
    if (order.empty()) {
        GTEST_SKIP() << "setting three timers took longer than the 10 ms between their due times in each of " << kTries
                     << " tries: the machine held the thread off";
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(MessageQueueTest, KilledTimerStopsAndUnknownTimerIsRefused)
{
    auto& queue = MessageQueue::current();
    const UINT_PTR id = queue.setTimer(nullptr, 0, 10ms);
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(queue.killTimer(nullptr, id));
    // A second kill of the same id fails, because the timer is no longer known.
    EXPECT_FALSE(queue.killTimer(nullptr, id));
    MSG message;
    // After the kill, no WM_TIMER is waiting in this thread's queue.
    EXPECT_FALSE(queue.peek(message));
}

TEST(MessageQueueTest, MsgWaitReportsObjectsAndQueueInput)
{
    Event event(Event::Reset::Manual);
    Waitable* objects[] = {&event};
    MSG drain;
    // Empties this thread's queue of anything earlier tests left, so only the poster's message
    // counts as input.
    while (PeekMessage(&drain, nullptr, 0, 0, PM_REMOVE)) { }
    // No object is set and no input is waiting, so a 0 ms wait times out.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, objects, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
    Thread poster("poster",
        [target = GetCurrentThreadId()] { return PostThreadMessage(target, WM_APP, 0, 0) ? DWORD{0} : DWORD{1}; });
    // Queue input is reported as WAIT_OBJECT_0 plus the object count, here WAIT_OBJECT_0 + 1.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, objects, FALSE, 10000, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    ASSERT_TRUE(poster.join(10000ms));
    EXPECT_EQ(poster.exitCode(), DWORD{0});
    // Removing the message keeps it from being reported again as input by the waits below.
    ASSERT_TRUE(PeekMessage(&drain, nullptr, 0, 0, PM_REMOVE));
    event.set();
    EXPECT_EQ(MsgWaitForMultipleObjects(1, objects, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0);
    // A wait for all objects is answered with WAIT_FAILED, even though the only object is set.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, objects, TRUE, 0, QS_ALLINPUT), WAIT_FAILED);
}

TEST(MessageQueueTest, ThreadFilterIsOfferedFirstAndWindowDispatchRoutesWindowMessages)
{
    // Another thread's filter is not this thread's.
    std::vector<UINT> filtered;
    // The filter is installed on another thread, so CallMsgFilter here finds none and returns
    // false.
    QueueThread other([] { setThreadMessageFilter([](int, MSG&) { return true; }); });
    MSG own{nullptr, WM_APP, 1, 0, 0};
    EXPECT_FALSE(CallMsgFilter(&own, MSGF_DIALOGBOX));

    setThreadMessageFilter([&](int code, MSG& message) {
        filtered.push_back(message.message);
        // The filter's answer becomes CallMsgFilter's result: true only for MSGF_DIALOGBOX with
        // WM_APP.
        return code == MSGF_DIALOGBOX && message.message == WM_APP;
    });
    EXPECT_TRUE(CallMsgFilter(&own, MSGF_DIALOGBOX));
    MSG timer{nullptr, WM_TIMER, 1, 0, 0};
    EXPECT_FALSE(CallMsgFilter(&timer, MSGF_DIALOGBOX));
    // A null message is refused without being offered to the filter, so filtered holds only two
    // entries.
    EXPECT_FALSE(CallMsgFilter(nullptr, MSGF_DIALOGBOX));
    EXPECT_EQ(filtered, (std::vector<UINT>{WM_APP, WM_TIMER}));
    // Installing an empty filter removes the current one.
    EXPECT_TRUE(setThreadMessageFilter({}));
    EXPECT_FALSE(CallMsgFilter(&own, MSGF_DIALOGBOX));

    // Without a dispatch a window's message is dropped; thread messages never go there.
    const HWND window = reinterpret_cast<HWND>(std::uintptr_t{0x10});
    MSG forWindow{window, WM_USER + 1, 2, 0, 0};
    // With no dispatch installed, a window message is dropped and 0 is returned.
    EXPECT_EQ(DispatchMessage(&forWindow), 0);
    std::vector<HWND> dispatched;
    setWindowDispatch([&](const MSG& message) {
        dispatched.push_back(message.hwnd);
        return LRESULT{7};
    });
    EXPECT_EQ(DispatchMessage(&forWindow), 7);
    // A thread message, which has a null hwnd, is never routed to the dispatch, so dispatched
    // holds only the window.
    EXPECT_EQ(DispatchMessage(&own), 0);
    EXPECT_EQ(dispatched, std::vector<HWND>{window});
    EXPECT_TRUE(setWindowDispatch({}));
    EXPECT_EQ(DispatchMessage(&forWindow), 0);
}

} // namespace
} // namespace vemo::platform
