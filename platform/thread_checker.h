// Checks in debug builds that members documented as "owner thread only" or
// "loop thread only" run on that thread; release builds compile the checks
// and the checker member out. A class declares its checker with
// VEMO_THREAD_CHECKER(name); it is bound to the thread that makes the
// object, or, when made detached (VEMO_DETACH_THREAD_CHECKER in the
// constructor), to the first thread that checks it or binds it with
// VEMO_BIND_THREAD_CHECKER. VEMO_CHECK_THREAD(name) at the top of a member
// ends the process with the member's place when another thread calls it.
// The checker itself is thread-safe.
#pragma once

#include <atomic>
#include <thread>

namespace vemo::platform {

class ThreadChecker {
public:
    ThreadChecker() noexcept
        : owner_(std::this_thread::get_id())
    {
    }
    ThreadChecker(const ThreadChecker&) = delete;
    ThreadChecker& operator=(const ThreadChecker&) = delete;

    // True on the owner thread; a detached checker takes the caller as owner.
    bool calledOnOwnerThread() const noexcept;
    // Forgets the owner: the next check or bind sets it.
    void detach() noexcept { owner_.store(std::thread::id(), std::memory_order_relaxed); }
    void bindToCurrentThread() noexcept { owner_.store(std::this_thread::get_id(), std::memory_order_relaxed); }

private:
    mutable std::atomic<std::thread::id> owner_;
};

// Logs the broken rule and aborts.
[[noreturn]] void threadCheckFailed(const char* checker, const char* file, int line, const char* function);

} // namespace vemo::platform

#ifdef NDEBUG
#define VEMO_THREAD_CHECKER(name) static_assert(true, "")
#define VEMO_CHECK_THREAD(name) static_cast<void>(0)
#define VEMO_DETACH_THREAD_CHECKER(name) static_cast<void>(0)
#define VEMO_BIND_THREAD_CHECKER(name) static_cast<void>(0)
#else
#define VEMO_THREAD_CHECKER(name) ::vemo::platform::ThreadChecker name
#define VEMO_CHECK_THREAD(name)                                                                                 \
    do {                                                                                                        \
        if (!(name).calledOnOwnerThread()) {                                                                    \
            ::vemo::platform::threadCheckFailed(#name, __FILE__, __LINE__, __func__);                           \
        }                                                                                                       \
    } while (false)
#define VEMO_DETACH_THREAD_CHECKER(name) (name).detach()
#define VEMO_BIND_THREAD_CHECKER(name) (name).bindToCurrentThread()
#endif
