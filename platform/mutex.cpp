/*
 * Implements the recursive waitable mutex on the wait kernel's lock. Ownership is a thread id plus
 * a recursion count, and every owned mutex is listed in one process-wide vector. A thread_local
 * watch object, armed on a thread's first lock or initial ownership, runs as that thread ends and
 * marks the mutexes it still owns as abandoned. The next taker sees the abandonment once through
 * takeAbandonedLocked.
 */
#include "platform/mutex.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

namespace vemo::platform {

namespace {

pid_t currentThread()
{
    return gettid();
}

// Mutexes each thread owns, so that the thread's end can abandon them.
// Touched only with the wait kernel's lock held.
std::vector<Mutex*>& ownedRegistry()
{
    static std::vector<Mutex*> owned;
    return owned;
}

struct ThreadExitWatch {
    ~ThreadExitWatch() { Mutex::abandonAllOwnedBy(currentThread()); }
};

// Arming the watch before taking the mutex ensures its destructor exists when the thread ends, so
// a mutex the thread forgets to release still gets abandoned.
void watchThreadExit()
{
    thread_local ThreadExitWatch watch;
    (void)watch;
}

} // namespace

Mutex::Mutex(bool initiallyOwned)
{
    if (initiallyOwned) {
        watchThreadExit();
        KernelLock lock;
        acquireLocked();
    }
}

Mutex::~Mutex()
{
    KernelLock lock;
    auto& owned = ownedRegistry();
    owned.erase(std::remove(owned.begin(), owned.end(), this), owned.end());
}

bool Mutex::lock(Milliseconds timeout)
{
    watchThreadExit();
    const auto result = waitFor(*this, timeout);
    return result.status == WaitStatus::Signaled || result.status == WaitStatus::Abandoned;
}

// Only the last matching unlock frees the mutex and wakes waiters. For example, two locks need two
// unlocks.
bool Mutex::unlock()
{
    KernelLock lock;
    if (owner_ != currentThread() || recursion_ == 0) {
        return false;
    }
    if (--recursion_ == 0) {
        owner_ = 0;
        auto& owned = ownedRegistry();
        owned.erase(std::remove(owned.begin(), owned.end(), this), owned.end());
        notifyLocked();
    }
    return true;
}

// Owner and count are cleared and waiters woken, so the mutex is free again with the abandoned
// flag set.
void Mutex::abandonAllOwnedBy(pid_t thread)
{
    KernelLock lock;
    auto& owned = ownedRegistry();
    for (auto it = owned.begin(); it != owned.end();) {
        Mutex* mutex = *it;
        if (mutex->owner_ == thread) {
            mutex->owner_ = 0;
            mutex->recursion_ = 0;
            mutex->abandoned_ = true;
            mutex->notifyLocked();
            it = owned.erase(it);
        } else {
            ++it;
        }
    }
}

// Signaled to its owner as well, which is what lets the owning thread lock it recursively.
bool Mutex::isSignaledLocked() const
{
    return owner_ == 0 || owner_ == currentThread();
}

void Mutex::acquireLocked()
{
    if (owner_ == 0) {
        owner_ = currentThread();
        ownedRegistry().push_back(this);
    }
    ++recursion_;
}

// Clears the flag as it reads it, so only the first taker after an abandonment reports it.
bool Mutex::takeAbandonedLocked()
{
    const bool abandoned = abandoned_;
    abandoned_ = false;
    return abandoned;
}

} // namespace vemo::platform
