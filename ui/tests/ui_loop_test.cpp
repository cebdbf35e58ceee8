#include "ui/ui_loop.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vemo::ui {
namespace {

using namespace std::chrono_literals;

TEST(QueueUiLoopTest, TasksFromManyThreadsRunOnTheUiThreadInEachThreadsOrder)
{
    QueueUiLoop loop;
    constexpr int kThreads = 4;
    // More tasks than the thread's message queue holds: only one wake-up
    // sits in that queue at a time.
    constexpr int kTasks = 4000;
    const auto uiThread = std::this_thread::get_id();
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<bool> offThread{false};
    std::atomic<int> refused{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kTasks; ++i) {
                if (!loop.post([&, t, i] {
                        offThread = offThread || std::this_thread::get_id() != uiThread;
                        seen[t].push_back(i);
                    })) {
                    ++refused;
                }
            }
        });
    }
    for (auto& poster : posters) {
        poster.join();
    }
    EXPECT_TRUE(loop.runUntil(
        [&] {
            for (const auto& list : seen) {
                if (list.size() != kTasks) {
                    return false;
                }
            }
            return true;
        },
        10s));
    EXPECT_EQ(refused, 0);
    EXPECT_FALSE(offThread);
    for (const auto& list : seen) {
        ASSERT_EQ(list.size(), static_cast<size_t>(kTasks));
        for (int i = 0; i < kTasks; ++i) {
            ASSERT_EQ(list[i], i);
        }
    }
    EXPECT_TRUE(loop.onUiThread());
    bool other = true;
    std::thread([&] { other = loop.onUiThread(); }).join();
    EXPECT_FALSE(other);
}

TEST(QueueUiLoopTest, TheThreadsOwnMessageLoopRunsTasksAndKeepsItsOtherMessages)
{
    QueueUiLoop loop;
    int ran = 0;
    platform::MessageQueue::current().post(
        MSG{nullptr, WM_USER + 5, 1, 2, 0}); // the thread's own message, posted first
    std::thread([&] { loop.post([&] { ++ran; }); }).join();

    MSG message;
    ASSERT_TRUE(GetMessage(&message, nullptr, 0, 0));
    EXPECT_FALSE(loop.dispatch(message));
    EXPECT_EQ(message.message, WM_USER + 5u);
    ASSERT_TRUE(GetMessage(&message, nullptr, 0, 0));
    EXPECT_TRUE(loop.dispatch(message));
    EXPECT_EQ(ran, 1);
}

TEST(QueueUiLoopTest, RunUntilGivesUpAtItsBoundAndLeavesOtherMessagesQueued)
{
    QueueUiLoop loop;
    platform::MessageQueue::current().post(MSG{nullptr, WM_USER + 6, 0, 0, 0});
    EXPECT_FALSE(loop.runUntil([] { return false; }, 20ms));
    MSG message;
    ASSERT_TRUE(PeekMessage(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, WM_USER + 6u);
}

TEST(QueueUiLoopTest, TasksLeftWhenTheLoopEndsAreDroppedUnrun)
{
    auto witness = std::make_shared<int>(0);
    bool ran = false;
    {
        QueueUiLoop loop;
        loop.post([&ran, witness] { ran = true; });
        EXPECT_EQ(witness.use_count(), 2);
    }
    EXPECT_FALSE(ran);
    EXPECT_EQ(witness.use_count(), 1);
    // Its wake-up went with it: a later loop of the thread does not run on it.
    MSG message;
    EXPECT_FALSE(PeekMessage(&message, nullptr, 0, 0, PM_REMOVE));
}

// The owner may end its loop as soon as a posted task has run: the post
// that queued it must be done with the loop by then (ASan sees a late use).
TEST(QueueUiLoopTest, AnOwnerMayDestroyItsLoopOnceAPostedTaskRan)
{
    for (int round = 0; round < 200; ++round) {
        std::atomic<QueueUiLoop*> made{nullptr};
        std::atomic<bool> go{false};
        std::atomic<bool> ran{false};
        std::thread owner([&] {
            auto loop = std::make_unique<QueueUiLoop>();
            made = loop.get();
            while (!go.load()) {
                std::this_thread::yield();
            }
            // The task may run before post() has returned.
            EXPECT_TRUE(loop->runUntil([&] { return ran.load(); }, 10s));
            loop.reset();
        });
        while (made.load() == nullptr) {
            std::this_thread::yield();
        }
        go = true;
        EXPECT_TRUE(made.load()->post([&ran] { ran = true; }));
        owner.join();
    }
}

} // namespace
} // namespace vemo::ui
