// One server per settings store: the machine hive, with its ports, may be
// shared by the users of a station (/var/lib/vemo), and two servers would
// open the same ports. The lock is a file beside the machine hive, so it
// follows the store (a test's private store gets a server of its own); a
// second lock in the runtime folder keeps one server on the user's socket,
// so a second store of the user needs a runtime folder of its own.
// The kernel drops the locks of a server that died, so a crashed server is
// replaced at once. Made and used on the main thread.
#pragma once

#include <string>

#include "platform/process_lock.h"

namespace vemo::server {

class InstanceLock {
public:
    enum class Outcome {
        Acquired,
        AnotherInstance, // another server serves the store or the socket
        Failed, // a lock could not be made
    };

    InstanceLock() = default;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Waits up to `wait` for both locks.
    Outcome acquire(platform::Milliseconds wait);
    // Why the server does not run, as a line for its user: which server
    // (its process, and its user when that is another) serves the store,
    // which store's server has the runtime folder, why a lock could not be
    // made.
    const std::string& refusal() const { return refusal_; }

private:
    platform::ProcessLock store_;
    platform::ProcessLock runtime_;
    std::string refusal_;
};

} // namespace vemo::server
