/*
 * Keeps the signalled state in signaled_ under KernelLock; set() wakes waiters through
 * notifyLocked().
 */
#include "platform/event.h"

namespace vemo::platform {

Event::Event(Reset reset, bool initiallySignaled)
    : reset_(reset)
    , signaled_(initiallySignaled)
{
}

void Event::set()
{
    KernelLock lock;
    signaled_ = true;
    notifyLocked();
}

void Event::reset()
{
    KernelLock lock;
    signaled_ = false;
}

bool Event::isSet() const
{
    KernelLock lock;
    return signaled_;
}

void Event::acquireLocked()
{
    // An auto-reset wait consumes the signal, so one waiter passes.
    if (reset_ == Reset::Auto) {
        signaled_ = false;
    }
}

} // namespace vemo::platform
