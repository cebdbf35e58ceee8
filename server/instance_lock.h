// One server per settings scope: an exclusive lock on a file in the runtime
// folder. The kernel drops the lock of a process that died, so a crashed
// server is replaced at once.
#pragma once

#include "platform/unique_fd.h"
#include "platform/waitable.h"

namespace vemo::server {

class InstanceLock {
public:
    InstanceLock() = default;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    // Waits up to `wait` for the lock; true when this process holds it.
    bool acquire(platform::Milliseconds wait);

private:
    platform::UniqueFd fd_; // holds the lock while open
};

} // namespace vemo::server
