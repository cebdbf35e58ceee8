// The worker thread: calls run on it (or, without a time-out, in its place)
// one at a time, a call that outlasts its time-out goes on while the next
// call waits for its own completion, and the object of an abandoned call
// outlives it.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

#include "client/server/ComThreadManager.h"
#include "platform/event.h"
#include "platform/message_queue.h"
#include "platform/thread.h"

namespace {

using vemo::platform::Event;

// A server-backed object in miniature: its functions record the order they
// ran in; `blocking` waits for the gate first.
class Target : public FunctionDispatcherHelper<Target> {
public:
    ~Target() override { waitForPendingCalls(); }

    void blocking()
    {
        started.set();
        gate.wait();
        order.push_back(1);
    }
    void plain() { order.push_back(2); }
    void withArgument(std::uintptr_t argument) { received = argument; }
    void onWhichThread() { workerThread = std::this_thread::get_id(); }
    void alone()
    {
        if (inside.fetch_add(1) != 0) {
            overlapped = true;
        }
        std::this_thread::yield();
        inside.fetch_sub(1);
    }
    void nested()
    {
        try {
            ComThreadManager::GetInstance()->executeFunction(this, &Target::plain, ComThreadManager::kInfinite);
        } catch (const ComThreadManager::ComThreadManagerException&) {
            nestedRefused = true;
        }
        ComThreadManager::ReleaseInstance();
    }

    Event started{Event::Reset::Manual};
    Event gate{Event::Reset::Manual};
    std::vector<int> order;
    std::uintptr_t received = 0;
    std::thread::id workerThread;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    bool nestedRefused = false;
};

class ComThreadManagerTest : public ::testing::Test {
protected:
    void SetUp() override { worker = ComThreadManager::GetInstance(); }
    void TearDown() override { ComThreadManager::ReleaseInstance(); }

    ComThreadManager* worker = nullptr;
};

TEST_F(ComThreadManagerTest, ACallAfterATimeOutWaitsForItsOwnCompletion)
{
    Target target;
    EXPECT_THROW(worker->executeFunction(&target, &Target::blocking, 20), ComThreadManager::TimeoutException);
    ASSERT_TRUE(target.started.wait());
    // Posted while the abandoned call still runs: it is neither dropped nor
    // finished by the abandoned call's completion.
    auto second = std::async(std::launch::async,
        [&] { worker->executeFunction(&target, &Target::plain, ComThreadManager::kInfinite); });
    target.gate.set();
    second.get();
    EXPECT_EQ(target.order, (std::vector<int>{1, 2}));
}

TEST_F(ComThreadManagerTest, AnAbandonedCallsObjectEndsOnlyAfterTheCall)
{
    auto* target = new Target;
    EXPECT_THROW(worker->executeFunction(target, &Target::blocking, 10), ComThreadManager::TimeoutException);
    ASSERT_TRUE(target->started.wait());
    Event& gate = target->gate;
    auto ending = std::async(std::launch::async, [target] { delete target; });
    gate.set(); // the call writes into the object after this
    ending.get();
}

TEST_F(ComThreadManagerTest, CallsWithATimeOutRunOnTheOneWorkerWithTheirArgument)
{
    Target target;
    const std::uintptr_t argument = static_cast<std::uintptr_t>(0x1234567890ABCDEFull & UINTPTR_MAX);
    worker->executeFunction(&target, &Target::withArgument, argument, 10000);
    EXPECT_EQ(target.received, argument);

    // A second user shares the worker; messages posted to its thread do not
    // keep it from its calls.
    ComThreadManager* again = ComThreadManager::GetInstance();
    EXPECT_EQ(again, worker);
    EXPECT_TRUE(PostThreadMessage(worker->threadId(), WM_USER, 1, 2));
    worker->executeFunction(&target, &Target::onWhichThread, 10000);
    EXPECT_NE(target.workerThread, std::this_thread::get_id());
    EXPECT_NE(target.workerThread, std::thread::id());
    ComThreadManager::ReleaseInstance();
}

TEST_F(ComThreadManagerTest, CallsWithoutATimeOutRunInTheIdleWorkersPlaceStillOneAtATime)
{
    Target target;
    worker->executeFunction(&target, &Target::onWhichThread, ComThreadManager::kInfinite);
    EXPECT_EQ(target.workerThread, std::this_thread::get_id());

    // A body run in the worker's place counts as the worker: a call it makes
    // would wait for itself and fails at once.
    worker->executeFunction(&target, &Target::nested, ComThreadManager::kInfinite);
    EXPECT_TRUE(target.nestedRefused);
    EXPECT_TRUE(target.order.empty());

    // Callers on many threads, in place and on the worker mixed, never run
    // two bodies at once.
    std::vector<std::future<void>> callers;
    for (int thread = 0; thread < 6; ++thread) {
        callers.push_back(std::async(std::launch::async, [&, thread] {
            for (int call = 0; call < 300; ++call) {
                worker->executeFunction(&target, &Target::alone,
                    (thread + call) % 3 == 0 ? 10000 : ComThreadManager::kInfinite);
            }
        }));
    }
    for (auto& caller : callers) {
        caller.get();
    }
    EXPECT_FALSE(target.overlapped);
}

TEST(ComThreadManagerLifetime, TheLastUserEndsTheWorkerAndTheNextMakesANewOne)
{
    Target target;
    ComThreadManager* first = ComThreadManager::GetInstance();
    first->executeFunction(&target, &Target::onWhichThread, 10000);
    const std::thread::id firstThread = target.workerThread;
    ComThreadManager::ReleaseInstance();

    ComThreadManager* second = ComThreadManager::GetInstance();
    second->executeFunction(&target, &Target::plain, ComThreadManager::kInfinite);
    EXPECT_EQ(target.order, (std::vector<int>{2}));
    EXPECT_NE(firstThread, std::thread::id());
    ComThreadManager::ReleaseInstance();
}

TEST(ComThreadManagerWait, TheMessageLoopWaitTakesMessagesAndEndsOnTheObjectOrTheTimeOut)
{
    Event object(Event::Reset::Manual);
    MSG left;
    PeekMessage(&left, nullptr, 0, 0, PM_REMOVE); // makes this thread's queue
    EXPECT_TRUE(PostThreadMessage(GetCurrentThreadId(), WM_USER, 0, 0));
    EXPECT_FALSE(ComThreadManager::waitWithMessageLoop(object, 10));
    EXPECT_FALSE(PeekMessage(&left, nullptr, 0, 0, PM_REMOVE)); // taken by the wait
    object.set();
    EXPECT_TRUE(ComThreadManager::waitWithMessageLoop(object, ComThreadManager::kInfinite));
}

} // namespace
