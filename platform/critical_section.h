// A recursive lock that is not waitable, as the system's critical sections
// are, with a scoped guard. Thread-safe.
#pragma once

#include <mutex>

namespace vemo::platform {

class CriticalSection {
public:
    void Enter() { mutex_.lock(); }
    bool TryEnter() { return mutex_.try_lock(); }
    void Leave() { mutex_.unlock(); }

    // Standard lockable names, so std::scoped_lock and friends accept it.
    void lock() { mutex_.lock(); }
    bool try_lock() { return mutex_.try_lock(); }
    void unlock() { mutex_.unlock(); }

private:
    std::recursive_mutex mutex_;
};

// Holds a critical section for the guard's scope.
class CriticalSectionLock {
public:
    explicit CriticalSectionLock(CriticalSection& section)
        : section_(section)
    {
        section_.Enter();
    }
    ~CriticalSectionLock() { section_.Leave(); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

private:
    CriticalSection& section_;
};

} // namespace vemo::platform
