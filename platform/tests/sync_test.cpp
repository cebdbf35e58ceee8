/*
 * Tests the platform's wait objects (events, a semaphore, a recursive mutex, threads and a
 * critical section), both through its own calls waitFor, waitForAny and waitForAll and through
 * Win32-named calls that take Waitable pointers. Zero or short timeouts check an object's state
 * without blocking. The 5000 and 10000 ms timeouts only bound a hung case and are not expected
 * durations. Cases with threads order their steps through events, so each outcome does not depend
 * on scheduling.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/critical_section.h"
#include "platform/event.h"
#include "platform/last_error.h"
#include "platform/mutex.h"
#include "platform/semaphore.h"
#include "platform/thread.h"

namespace vemo::platform {
namespace {

using namespace std::chrono_literals;

TEST(WaitTest, AnyReturnsLowestSignalledIndex)
{
    Event first(Event::Reset::Manual), second(Event::Reset::Manual), third(Event::Reset::Manual);
    second.set();
    third.set();
    Waitable* objects[] = {&first, &second, &third};
    // Both second and third are signalled; the any-wait reports the lowest index, 1, and the Win32
    // form reports WAIT_OBJECT_0 + 1.
    auto result = waitForAny(objects, 0ms);
    EXPECT_EQ(result.status, WaitStatus::Signaled);
    EXPECT_EQ(result.index, 1u);
    EXPECT_EQ(WaitForMultipleObjects(3, objects, FALSE, 0), WAIT_OBJECT_0 + 1);
}

TEST(WaitTest, AnyAcquiresOnlyTheWinner)
{
    // Both auto-reset events start set. The any-wait takes only the winner, a at index 0, which
    // resets it; b stays set.
    Event a(Event::Reset::Auto, true), b(Event::Reset::Auto, true);
    Waitable* objects[] = {&a, &b};
    EXPECT_EQ(waitForAny(objects, 0ms).index, 0u);
    EXPECT_FALSE(a.isSet());
    EXPECT_TRUE(b.isSet());
}

TEST(WaitTest, AllWaitsForEveryObjectAndTakesThemTogether)
{
    Event a(Event::Reset::Auto, true), b(Event::Reset::Auto);
    Semaphore units(1, 2);
    Waitable* objects[] = {&a, &b, &units};
    // b is unset, so the all-wait times out at 0 ms.
    EXPECT_EQ(waitForAll(objects, 0ms).status, WaitStatus::Timeout);
    // A failed "all" wait takes nothing.
    EXPECT_TRUE(a.isSet());
    EXPECT_EQ(units.count(), 1);

    Thread setter("setter", [&] {
        b.set();
        return DWORD{0};
    });
    // Once the setter sets b, the all-wait succeeds and takes one from each object: both auto
    // events reset, and the semaphore goes from 1 to 0.
    EXPECT_EQ(waitForAll(objects, 5000ms).status, WaitStatus::Signaled);
    EXPECT_FALSE(a.isSet());
    EXPECT_FALSE(b.isSet());
    EXPECT_EQ(units.count(), 0);
}

TEST(WaitTest, TimeoutAndFailureAreDistinguished)
{
    Event never(Event::Reset::Manual);
    EXPECT_EQ(waitFor(never, 20ms).status, WaitStatus::Timeout);
    EXPECT_EQ(WaitForSingleObject(&never, 0), WAIT_TIMEOUT);
    // An empty object list is a failure, not a timeout.
    EXPECT_EQ(waitForAny({}, 0ms).status, WaitStatus::Failed);
    Waitable* nullObject[] = {nullptr};
    EXPECT_EQ(WaitForMultipleObjects(1, nullObject, FALSE, 0), WAIT_FAILED);
    // A null entry fails the wait and sets the last error to ERROR_INVALID_PARAMETER.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(EventTest, AutoResetWakesExactlyOneWaiter)
{
    Event autoEvent(Event::Reset::Auto);
    Event stop(Event::Reset::Manual);
    Event oneThrough(Event::Reset::Manual);
    std::atomic<int> through{0};
    std::vector<std::unique_ptr<Thread>> waiters;
    for (int i = 0; i < 4; ++i) {
        // Each waiter waits on the auto event or on stop, and counts itself only when the auto
        // event (index 0) wakes it.
        waiters.push_back(std::make_unique<Thread>("waiter", [&] {
            Waitable* objects[] = {&autoEvent, &stop};
            if (waitForAny(objects, 10000ms).index == 0) {
                ++through;
                oneThrough.set();
            }
            return DWORD{0};
        }));
    }
    autoEvent.set();
    // Waiting for the one waiter to get through before setting stop ensures the auto event has
    // already been consumed when the other three are released through stop (index 1), so they exit
    // without counting.
    ASSERT_TRUE(oneThrough.wait(10000ms));
    stop.set();
    for (auto& waiter : waiters) {
        ASSERT_TRUE(waiter->join(10000ms));
    }
    EXPECT_EQ(through.load(), 1);
    // The single set was consumed by the one waiter it woke.
    EXPECT_FALSE(autoEvent.isSet());
}

TEST(EventTest, ManualResetReleasesEveryWaiterUntilReset)
{
    Event gate(Event::Reset::Manual);
    std::atomic<int> through{0};
    std::vector<std::unique_ptr<Thread>> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.push_back(std::make_unique<Thread>("waiter", [&] {
            if (gate.wait(10000ms)) {
                ++through;
            }
            return DWORD{0};
        }));
    }
    gate.set();
    for (auto& waiter : waiters) {
        ASSERT_TRUE(waiter->join(10000ms));
    }
    EXPECT_EQ(through.load(), 3);
    // A manual-reset event stays set after releasing all three waiters; only reset() clears it,
    // after which a 0 ms wait fails.
    EXPECT_TRUE(gate.isSet());
    gate.reset();
    EXPECT_FALSE(gate.wait(0ms));
}

TEST(SemaphoreTest, AcquireTimesOutAndReleasePastMaximumChangesNothing)
{
    // The semaphore starts at count 1 with a maximum of 2. The first acquire takes the count to 0,
    // and the second times out.
    Semaphore units(1, 2);
    EXPECT_TRUE(units.acquire(0ms));
    EXPECT_FALSE(units.acquire(10ms));

    std::int32_t previous = -1;
    // Releasing 2 from a count of 0 reaches the maximum and reports the previous count, 0.
    EXPECT_TRUE(units.release(2, &previous));
    EXPECT_EQ(previous, 0);
    // Releasing 1 more would exceed the maximum of 2, so it fails and the count stays at 2.
    EXPECT_FALSE(units.release(1, &previous));
    EXPECT_EQ(previous, 0);
    EXPECT_EQ(units.count(), 2);
    EXPECT_FALSE(units.release(0));
    // A starting count above the maximum throws.
    EXPECT_THROW(Semaphore(3, 2), std::invalid_argument);
}

TEST(MutexTest, IsRecursiveAndOwnedByOneThread)
{
    Mutex mutex;
    // The same thread locks twice, because the mutex is recursive and counts its locks.
    ASSERT_TRUE(mutex.lock(0ms));
    ASSERT_TRUE(mutex.lock(0ms));
    bool otherGotIt = true;
    bool otherCouldUnlock = true;
    Thread other("other", [&] {
        otherGotIt = mutex.lock(0ms);
        otherCouldUnlock = mutex.unlock();
        return DWORD{0};
    });
    ASSERT_TRUE(other.join(10000ms));
    EXPECT_FALSE(otherGotIt);
    // Another thread can neither take the mutex within 0 ms nor unlock a mutex it does not own.
    EXPECT_FALSE(otherCouldUnlock);
    EXPECT_TRUE(mutex.unlock());
    EXPECT_TRUE(mutex.unlock());
    // Two unlocks balance the two locks; a third fails because no lock is held.
    EXPECT_FALSE(mutex.unlock());
}

TEST(MutexTest, OwnerEndingWithoutReleaseAbandonsIt)
{
    Mutex mutex;
    // The owner thread locks the mutex and ends without unlocking it; exit code 0 confirms that
    // the lock succeeded.
    Thread owner("owner", [&] { return mutex.lock(0ms) ? DWORD{0} : DWORD{1}; });
    ASSERT_TRUE(owner.join(10000ms));
    ASSERT_EQ(owner.exitCode(), DWORD{0});
    // The next wait on the mutex reports WAIT_ABANDONED_0 instead of WAIT_OBJECT_0.
    EXPECT_EQ(WaitForSingleObject(&mutex, 5000), WAIT_ABANDONED_0);
    // Ownership passed with the abandonment report.
    EXPECT_TRUE(mutex.unlock());
}

TEST(ThreadTest, EndIsWaitableAndCarriesTheExitCode)
{
    Event release(Event::Reset::Manual);
    // The name is longer than 15 characters, and the thread checks that it sees only the first 15,
    // "worker-name-lon". Exit code 7 therefore means the shortened name matched.
    Thread worker("worker-name-longer-than-fifteen", [&] {
        release.wait(10000ms);
        return currentThreadName() == "worker-name-lon" ? DWORD{7} : DWORD{1};
    });
    EXPECT_NE(worker.id(), 0u);
    // While the thread runs, it has no exit code and a 0 ms join fails.
    EXPECT_FALSE(worker.exitCode().has_value());
    EXPECT_FALSE(worker.join(0ms));
    release.set();
    // A thread can be waited on like any other object; it becomes signalled when it ends.
    EXPECT_EQ(WaitForSingleObject(&worker, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(worker.exitCode(), DWORD{7});
}

TEST(CriticalSectionTest, IsRecursive)
{
    CriticalSection section;
    CriticalSectionLock outer(section);
    // With the outer lock held, the same thread enters again; Leave balances that entry, and the
    // outer lock releases the section at the end of the scope.
    EXPECT_TRUE(section.TryEnter());
    section.Leave();
}

} // namespace
} // namespace vemo::platform
