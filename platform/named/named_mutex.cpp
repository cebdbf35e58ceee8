#include "platform/named/named_mutex.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

#include "platform/named/named_path.h"

namespace vemo::platform {

namespace {

pthread_mutex_t* mutexIn(const SharedBlock& block) { return static_cast<pthread_mutex_t*>(block.data()); }

// pthread_mutex_timedlock takes a wall-clock deadline.
timespec wallDeadline(Milliseconds timeout)
{
    timespec now {};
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
    auto block = SharedBlock::openFile(*path, sizeof(pthread_mutex_t), [&](void* data, std::size_t) {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
        initError = pthread_mutex_init(static_cast<pthread_mutex_t*>(data), &attributes);
        pthread_mutexattr_destroy(&attributes);
        if (initError == 0 && initiallyOwned) {
            initError = pthread_mutex_lock(static_cast<pthread_mutex_t*>(data));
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
    pthread_mutex_t* mutex = mutexIn(block_);
    int result;
    if (timeout == kInfinite) {
        result = pthread_mutex_lock(mutex);
    } else {
        const timespec deadline = wallDeadline(timeout);
        result = pthread_mutex_timedlock(mutex, &deadline);
    }
    switch (result) {
    case 0:
        return WaitStatus::Signaled;
    case EOWNERDEAD:
        pthread_mutex_consistent(mutex);
        return WaitStatus::Abandoned;
    case ETIMEDOUT:
        return WaitStatus::Timeout;
    default:
        return WaitStatus::Failed;
    }
}

bool NamedMutex::unlock() { return block_.isOpen() && pthread_mutex_unlock(mutexIn(block_)) == 0; }

} // namespace vemo::platform
