// Checks that members documented as "owner thread only" or "loop thread
// only" run on that thread. The checks are on in every build (the CMake
// option VEMO_THREAD_CHECKS, ON by default, OFF defines
// VEMO_NO_THREAD_CHECKS and compiles them and the checker member out); a
// check is one relaxed atomic load and a thread-id compare. A class
// declares its checker with VEMO_THREAD_CHECKER(name); it is bound to the
// thread that makes the object, or, when made detached
// (VEMO_DETACH_THREAD_CHECKER in the constructor), to the first thread that
// checks it or binds it with VEMO_BIND_THREAD_CHECKER.
// VEMO_CHECK_THREAD(name) at the top of a member ends the process with the
// member's place and both threads when another thread calls it;
// VEMO_CHECK_THREAD_RULE(condition, rule) does the same for a rule that is
// not one fixed thread (the loop holder, the worker or its stand-in).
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
    std::thread::id owner() const noexcept { return owner_.load(std::memory_order_relaxed); }

private:
    mutable std::atomic<std::thread::id> owner_;
};

// The file in the log folder (platform::logDirectory()) that a broken rule
// is added to: a process started without a terminal (the server the first
// client starts) has its standard error on /dev/null.
inline constexpr const char* kThreadRulesLog = "vemo-thread-rules.log";

// Writes the broken rule to standard error and to kThreadRulesLog, and
// aborts: "vemo: thread rule broken: FILE:LINE: FUNCTION called off the
// thread of OWNER (thread O), on thread T (tid N, "name")"; `ownerId`, when
// the rule is one fixed thread, is that thread.
[[noreturn]] void threadCheckFailed(const char* owner, const char* file, int line, const char* function,
    std::thread::id ownerId = {});

} // namespace vemo::platform

#ifdef VEMO_NO_THREAD_CHECKS
#define VEMO_THREAD_CHECKER(name) static_assert(true, "")
#define VEMO_CHECK_THREAD(name) static_cast<void>(0)
#define VEMO_CHECK_THREAD_RULE(condition, rule) static_cast<void>(0)
#define VEMO_DETACH_THREAD_CHECKER(name) static_cast<void>(0)
#define VEMO_BIND_THREAD_CHECKER(name) static_cast<void>(0)
#else
#define VEMO_THREAD_CHECKER(name) ::vemo::platform::ThreadChecker name
#define VEMO_CHECK_THREAD(name)                                                                                        \
    do {                                                                                                               \
        if (!(name).calledOnOwnerThread()) [[unlikely]] {                                                              \
            ::vemo::platform::threadCheckFailed(#name, __FILE__, __LINE__, __func__, (name).owner());                  \
        }                                                                                                              \
    } while (false)
#define VEMO_CHECK_THREAD_RULE(condition, rule)                                                                        \
    do {                                                                                                               \
        if (!(condition)) [[unlikely]] {                                                                               \
            ::vemo::platform::threadCheckFailed(rule, __FILE__, __LINE__, __func__);                                   \
        }                                                                                                              \
    } while (false)
#define VEMO_DETACH_THREAD_CHECKER(name) (name).detach()
#define VEMO_BIND_THREAD_CHECKER(name) (name).bindToCurrentThread()
#endif
