// A waitable, recursive mutex owned by a thread, usable in waits on several
// objects. When its owner ends without releasing it, the next wait that
// takes it reports it as abandoned (and owns it). Thread-safe.
#pragma once

#include <sys/types.h>

#include "platform/waitable.h"

namespace vemo::platform {

class Mutex final : public Waitable {
public:
    explicit Mutex(bool initiallyOwned = false);
    ~Mutex() override;

    bool lock(Milliseconds timeout = kInfinite);
    // False when the calling thread does not own the mutex.
    bool unlock();

    // Called when a thread ends: every mutex it still owns becomes abandoned.
    static void abandonAllOwnedBy(pid_t thread);

private:
    bool isSignaledLocked() const override;
    void acquireLocked() override;
    bool takeAbandonedLocked() override;

    pid_t owner_ = 0;
    unsigned recursion_ = 0;
    bool abandoned_ = false;
};

} // namespace vemo::platform
