// A wake-up signal a thread can add to its poll() waits (an eventfd): any
// thread signals it, the waiting thread sees it and consumes it. The
// receive loop of a port waits on its device and on one of these, so that
// a pause, a resume or a close reaches it at once. Thread-safe.
#pragma once

#include "platform/result.h"
#include "platform/waitable.h"

namespace vemo::platform {

class Wakeup {
public:
    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    bool valid() const { return fd_ >= 0; }
    void signal();
    // Clears what was signalled; true when something was.
    bool consume();
    // Waits up to `timeout` for a signal, without consuming it.
    bool wait(Milliseconds timeout) const;
    // For poll() beside other descriptors (readable while signalled).
    int descriptor() const { return fd_; }

private:
    int fd_ = -1;
};

} // namespace vemo::platform
