#include "platform/thread_checker.h"

#include <cstdio>
#include <cstdlib>

namespace vemo::platform {

bool ThreadChecker::calledOnOwnerThread() const noexcept
{
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id owner = owner_.load(std::memory_order_relaxed);
    if (owner == std::thread::id() &&
        owner_.compare_exchange_strong(owner, self, std::memory_order_relaxed)) {
        return true;
    }
    return owner == self;
}

void threadCheckFailed(const char* checker, const char* file, int line, const char* function)
{
    // Straight to stderr: the logger may be what runs on the wrong thread.
    std::fprintf(stderr, "%s:%d: %s called off the thread of %s\n", file, line, function, checker);
    std::abort();
}

} // namespace vemo::platform
