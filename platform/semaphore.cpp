/*
 * Checks the semaphore's counts at construction and adds units under a KernelLock; taking a unit
 * goes through the Waitable overrides.
 */
#include "platform/semaphore.h"

#include <stdexcept>

namespace vemo::platform {

Semaphore::Semaphore(std::int32_t initialCount, std::int32_t maximumCount)
    : count_(initialCount)
    , maximum_(maximumCount)
{
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        throw std::invalid_argument("semaphore counts out of range");
    }
}

bool Semaphore::release(std::int32_t count, std::int32_t* previous)
{
    KernelLock lock;
    // Comparing against maximum_ - count_ avoids overflowing count_ + count; e.g. maximum 5, count
    // 3, release 3 fails because 3 > 2.
    if (count <= 0 || count > maximum_ - count_) {
        return false;
    }
    if (previous) {
        *previous = count_;
    }
    count_ += count;
    // Notifies while still holding the lock, after the count has grown.
    notifyLocked();
    return true;
}

std::int32_t Semaphore::count() const
{
    KernelLock lock;
    return count_;
}

} // namespace vemo::platform
