/*
 * One process-wide mutex guards the state and waiter list of every Waitable. A wait checks its
 * objects under that lock. If none satisfies it, the wait puts one Waiter, with its own condition
 * variable, on each object's list and sleeps. An object whose state changes calls notifyLocked
 * under the same lock, which wakes each registered waiter to check again. Checking, acquiring and
 * sleeping all happen under the one lock, so a wait for all takes every object in a single step.
 * The Win32-named functions at the end translate results into WAIT_* codes.
 */
#include "platform/waitable.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "platform/last_error.h"

namespace vemo::platform {

struct Waiter {
    std::condition_variable wake;
};

// The one lock behind every waitable object of the process. It lives as long
// as the process; its critical sections are a few instructions long.
class WaitKernel {
public:
    static std::mutex& mutex()
    {
        // A function-local static, built on first use and shared by every object and every wait.
        static std::mutex kernel;
        return kernel;
    }

    static WaitResult wait(std::span<Waitable* const> objects, bool all, Milliseconds timeout)
    {
        // Bad arguments fail at once with the last error set, before the lock is taken.
        if (objects.empty() || objects.size() > kMaximumWaitObjects
            || std::any_of(objects.begin(), objects.end(), [](Waitable* o) { return o == nullptr; })) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return {WaitStatus::Failed};
        }
        const bool limited = timeout != kInfinite;
        // An unlimited wait gets the largest time point, so the time-out branch below never fires.
        const SteadyTime deadline = limited ? std::chrono::steady_clock::now() + timeout : SteadyTime::max();

        std::unique_lock lock(mutex());
        // The Waiter lives in this stack frame. unregister must remove it from every object's list
        // before returning, or a later notifyLocked would reach a destroyed object.
        Waiter waiter;
        bool registered = false;
        auto unregister = [&] {
            if (!registered) {
                return;
            }
            for (Waitable* object : objects) {
                auto& list = object->waiters_;
                list.erase(std::remove(list.begin(), list.end(), &waiter), list.end());
            }
        };

        // Satisfaction is checked before the deadline, so a zero time-out still looks once. A
        // wake-up that changes nothing simply goes round again.
        for (;;) {
            if (auto result = trySatisfy(objects, all)) {
                unregister();
                return *result;
            }
            const SteadyTime now = std::chrono::steady_clock::now();
            if (limited && now >= deadline) {
                unregister();
                return {WaitStatus::Timeout};
            }
            // The Waiter is registered only once, on the first sleep; later rounds reuse it.
            if (!registered) {
                for (Waitable* object : objects) {
                    object->waiters_.push_back(&waiter);
                }
                registered = true;
            }
            // A timer may become signalled without anyone calling notifyLocked, so the sleep ends
            // at the earliest change any object reports, or at the deadline.
            SteadyTime wakeAt = deadline;
            for (Waitable* object : objects) {
                if (auto change = object->nextChangeLocked()) {
                    wakeAt = std::min(wakeAt, *change);
                }
            }
            if (wakeAt == SteadyTime::max()) {
                waiter.wake.wait(lock);
            } else {
                waiter.wake.wait_until(lock, wakeAt);
            }
        }
    }

private:
    static std::optional<WaitResult> trySatisfy(std::span<Waitable* const> objects, bool all)
    {
        // Scans in index order and acquires only the first signalled object: if objects 1 and 2
        // are both signalled, the result is index 1.
        if (!all) {
            for (std::size_t i = 0; i < objects.size(); ++i) {
                if (objects[i]->isSignaledLocked()) {
                    objects[i]->acquireLocked();
                    const bool abandoned = objects[i]->takeAbandonedLocked();
                    return WaitResult{abandoned ? WaitStatus::Abandoned : WaitStatus::Signaled, i};
                }
            }
            return std::nullopt;
        }
        // Nothing is acquired unless every object is signalled, so an unsatisfied wait for all
        // consumes nothing.
        for (Waitable* object : objects) {
            if (!object->isSignaledLocked()) {
                return std::nullopt;
            }
        }
        // Every object is acquired. The lowest abandoned index is reported if any object was
        // abandoned; otherwise the result is index 0.
        std::optional<std::size_t> abandonedIndex;
        for (std::size_t i = 0; i < objects.size(); ++i) {
            objects[i]->acquireLocked();
            if (objects[i]->takeAbandonedLocked() && !abandonedIndex) {
                abandonedIndex = i;
            }
        }
        if (abandonedIndex) {
            return WaitResult{WaitStatus::Abandoned, *abandonedIndex};
        }
        return WaitResult{WaitStatus::Signaled, 0};
    }
};

// Derived objects take the same kernel mutex through this guard when they change state and then
// call notifyLocked.
Waitable::KernelLock::KernelLock()
{
    WaitKernel::mutex().lock();
}
Waitable::KernelLock::~KernelLock()
{
    WaitKernel::mutex().unlock();
}

void Waitable::notifyLocked()
{
    // Each waiter sleeps on its own condition variable, so every registered wait is woken to
    // recheck.
    for (Waiter* waiter : waiters_) {
        waiter->wake.notify_all();
    }
}

WaitResult waitForAny(std::span<Waitable* const> objects, Milliseconds timeout)
{
    return WaitKernel::wait(objects, false, timeout);
}

WaitResult waitForAll(std::span<Waitable* const> objects, Milliseconds timeout)
{
    return WaitKernel::wait(objects, true, timeout);
}

WaitResult waitFor(Waitable& object, Milliseconds timeout)
{
    Waitable* one[] = {&object};
    return WaitKernel::wait(one, false, timeout);
}

} // namespace vemo::platform

namespace {

DWORD toWin32(const vemo::platform::WaitResult& result)
{
    using vemo::platform::WaitStatus;
    switch (result.status) {
    // Adds the index to the base code: signalled object 3 gives WAIT_OBJECT_0 + 3, which is 3.
    case WaitStatus::Signaled: return WAIT_OBJECT_0 + static_cast<DWORD>(result.index);
    case WaitStatus::Abandoned: return WAIT_ABANDONED_0 + static_cast<DWORD>(result.index);
    case WaitStatus::Timeout: return WAIT_TIMEOUT;
    case WaitStatus::Failed: break;
    }
    return WAIT_FAILED;
}

} // namespace

DWORD WaitForSingleObject(vemo::platform::Waitable* object, DWORD milliseconds)
{
    return WaitForMultipleObjects(1, &object, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, vemo::platform::Waitable* const* objects, BOOL waitAll, DWORD milliseconds)
{
    // A null array becomes an empty span, which the wait rejects as Failed.
    std::span<vemo::platform::Waitable* const> list(objects, objects ? count : 0);
    const auto timeout = vemo::platform::fromDword(milliseconds);
    return toWin32(waitAll ? vemo::platform::waitForAll(list, timeout) : vemo::platform::waitForAny(list, timeout));
}
