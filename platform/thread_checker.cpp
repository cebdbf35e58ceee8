/*
 * Enforces the thread rules: calledOnOwnerThread adopts the first caller of a detached checker,
 * and threadCheckFailed reports a broken rule and ends the process.
 */
#include "platform/thread_checker.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/folders.h"

namespace vemo::platform {

bool ThreadChecker::calledOnOwnerThread() const noexcept
{
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id owner = owner_.load(std::memory_order_relaxed);
    // An empty id means detached. The compare-exchange lets only one of several racing first
    // callers become owner; a loser gets the winner's id back in owner, so the compare below fails
    // unless it is that winner.
    if (owner == std::thread::id() && owner_.compare_exchange_strong(owner, self, std::memory_order_relaxed)) {
        return true;
    }
    return owner == self;
}

void threadCheckFailed(const char* owner, const char* file, int line, const char* function, std::thread::id ownerId)
{
    // Starts as "?" in case the name lookup fails and leaves the buffer alone.
    char name[16] = "?";
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    std::ostringstream self;
    self << std::this_thread::get_id();
    std::ostringstream owning;
    if (ownerId != std::thread::id()) {
        owning << " (thread " << ownerId << ")";
    }
    char text[1024];
    const int length = std::snprintf(text, sizeof text,
        "vemo: thread rule broken: %s:%d: %s called off the thread of %s%s, on thread %s (tid %d, \"%s\")\n", file,
        line, function, owner, owning.str().c_str(), self.str().c_str(), static_cast<int>(::gettid()), name);
    // snprintf returns the length it wanted, not what it wrote: a longer message is sent cut to
    // 1023 bytes, and an error sends nothing.
    const std::size_t size = length < 0 ? 0 : std::min(static_cast<std::size_t>(length), sizeof text - 1);
    // Straight to stderr and the file: the logger may be what runs on the
    // wrong thread.
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, text, size);
    if (const auto folder = logDirectory()) {
        const int fd = ::open((*folder / kThreadRulesLog).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            written = ::write(fd, text, size);
            ::close(fd);
        }
    }
    std::abort();
}

} // namespace vemo::platform
