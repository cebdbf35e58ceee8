// Objects a thread can wait on, alone or several at once, and the waits
// themselves. Every waitable object of the process shares one small lock
// (the wait kernel), which is what makes "wait for all" atomic and lets a
// wait on several objects sleep without polling. Objects must outlive the
// waits that name them. All members are thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "platform/win32_types.h"

namespace vemo::platform {

using Milliseconds = std::chrono::milliseconds;
using SteadyTime = std::chrono::steady_clock::time_point;

// A wait without a time limit.
inline constexpr Milliseconds kInfinite = Milliseconds::max();

// Converts a Win32-style millisecond count (INFINITE included).
constexpr Milliseconds fromDword(DWORD ms)
{
    return ms == INFINITE ? kInfinite : Milliseconds(ms);
}

enum class WaitStatus {
    Signaled, // `index` names the object that satisfied the wait
    Abandoned, // `index` names a mutex whose owner ended without releasing it
    Timeout,
    Failed, // bad arguments (no objects, too many, a null object)
};

struct WaitResult {
    WaitStatus status;
    std::size_t index = 0;

    bool signaled() const { return status == WaitStatus::Signaled; }
};

struct Waiter;

class Waitable {
public:
    Waitable() = default;
    Waitable(const Waitable&) = delete;
    Waitable& operator=(const Waitable&) = delete;
    virtual ~Waitable() = default;

protected:
    // The members below run with the wait kernel's lock held.
    virtual bool isSignaledLocked() const = 0;
    // Takes what a satisfied wait consumes (an auto-reset event's signal,
    // a semaphore's unit, a mutex's ownership).
    virtual void acquireLocked() { }
    // True when the acquired object was an abandoned mutex; clears the mark.
    virtual bool takeAbandonedLocked() { return false; }
    // An object whose state changes with time (timers) says when to look again.
    virtual std::optional<SteadyTime> nextChangeLocked() const { return std::nullopt; }

    // Wakes every thread waiting on this object; call with the lock held.
    void notifyLocked();

    // Holds the wait kernel's lock for a change of state.
    class KernelLock {
    public:
        KernelLock();
        ~KernelLock();
        KernelLock(const KernelLock&) = delete;
        KernelLock& operator=(const KernelLock&) = delete;
    };

private:
    friend class WaitKernel;
    std::vector<Waiter*> waiters_;
};

// Waits until one of the objects is signalled; when several are, the lowest
// index wins (and only that one is acquired).
WaitResult waitForAny(std::span<Waitable* const> objects, Milliseconds timeout);
// Waits until all objects are signalled at the same moment and acquires all.
WaitResult waitForAll(std::span<Waitable* const> objects, Milliseconds timeout);
WaitResult waitFor(Waitable& object, Milliseconds timeout);

// Most objects one wait may name, as on the platform the system came from.
inline constexpr std::size_t kMaximumWaitObjects = 64;

} // namespace vemo::platform

// The system's own spelling of the waits.
DWORD WaitForSingleObject(vemo::platform::Waitable* object, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, vemo::platform::Waitable* const* objects, BOOL waitAll, DWORD milliseconds);
