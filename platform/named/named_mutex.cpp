#include "platform/named/named_mutex.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <new>

#include "platform/named/named_path.h"
#include "platform/sanitizers.h"

#ifdef VEMO_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace vemo::platform {

namespace {

// The block's contents: the mutex and its owner, which only the owner
// writes (while it holds the mutex) and any thread may read.
struct Shared {
    pthread_mutex_t mutex;
    std::atomic<pid_t> owner;
    std::atomic<std::uint32_t> depth;
};
static_assert(std::atomic<pid_t>::is_always_lock_free);

Shared* sharedIn(const SharedBlock& block)
{
    return static_cast<Shared*>(block.data());
}

// pthread_mutex_timedlock takes a wall-clock deadline.
timespec wallDeadline(Milliseconds timeout)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const auto count = timeout.count();
    now.tv_sec += static_cast<time_t>(count / 1000);
    now.tv_nsec += static_cast<long>(count % 1000) * 1000000L;
    if (now.tv_nsec >= 1000000000L) {
        now.tv_sec += 1;
        now.tv_nsec -= 1000000000L;
    }
    return now;
}

} // namespace

Result<NamedMutex> NamedMutex::open(std::string_view name, bool initiallyOwned)
{
    auto path = namedObjectPath(name, ".mutex");
    if (!path) {
        return path.error();
    }
    int initError = 0;
    auto block = SharedBlock::openFile(*path, sizeof(Shared), [&](void* data, std::size_t) {
        auto* shared = new (data) Shared{};
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
        initError = pthread_mutex_init(&shared->mutex, &attributes);
        pthread_mutexattr_destroy(&attributes);
        if (initError == 0 && initiallyOwned) {
            initError = pthread_mutex_lock(&shared->mutex);
            shared->owner = ::gettid();
            shared->depth = 1;
        }
    });
    if (!block) {
        return block.error();
    }
    if (initError != 0) {
        return systemError(initError, "making the mutex " + std::string(name));
    }
    NamedMutex mutex;
    mutex.block_ = std::move(*block);
    return mutex;
}

WaitStatus NamedMutex::lock(Milliseconds timeout)
{
    if (!block_.isOpen()) {
        return WaitStatus::Failed;
    }
    Shared* shared = sharedIn(block_);
    int result;
    if (timeout == kInfinite) {
        result = pthread_mutex_lock(&shared->mutex);
    } else {
        const timespec deadline = wallDeadline(timeout);
        result = pthread_mutex_timedlock(&shared->mutex, &deadline);
    }
    WaitStatus status;
    switch (result) {
    case 0: status = WaitStatus::Signaled; break;
    case EOWNERDEAD:
#ifdef VEMO_TSAN
        // ThreadSanitizer's timedlock does not count a lock that reports its
        // owner's death; tell it that this thread holds the mutex now.
        if (timeout != kInfinite) {
            __tsan_mutex_pre_lock(&shared->mutex, 0);
            __tsan_mutex_post_lock(&shared->mutex, 0, 0);
        }
#endif
        pthread_mutex_consistent(&shared->mutex);
        shared->depth = 0; // the dead owner's count
        status = WaitStatus::Abandoned;
        break;
    case ETIMEDOUT: return WaitStatus::Timeout;
    default: return WaitStatus::Failed;
    }
    shared->owner = ::gettid();
    shared->depth = shared->depth + 1;
    return status;
}

bool NamedMutex::unlock()
{
    if (!block_.isOpen()) {
        return false;
    }
    Shared* shared = sharedIn(block_);
    // Checked here rather than by pthread_mutex_unlock's own error, so a
    // wrong unlock is a plain false result.
    if (shared->owner != ::gettid()) {
        return false;
    }
    if (shared->depth.fetch_sub(1) == 1) {
        shared->owner = 0;
    }
    return pthread_mutex_unlock(&shared->mutex) == 0;
}

} // namespace vemo::platform
