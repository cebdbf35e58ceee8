// Lets a program end cleanly on SIGINT, SIGTERM or SIGHUP: construct it in
// main before any thread starts (the signals are blocked in this thread and
// every thread started later), then wait() returns the signal that came, or
// 0 once interrupt() was called. wait() belongs to one thread; interrupt()
// is thread-safe, and the owner may end the object as soon as wait() has
// returned: its end waits for an interrupt() still in progress.
#pragma once

#include <signal.h>

#include <mutex>

#include "platform/descriptor_wait.h"
#include "platform/unique_fd.h"

namespace vemo::platform {

class TerminationSignals {
public:
    TerminationSignals();
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    int wait();
    void interrupt();

private:
    sigset_t previous_;
    UniqueFd signalFd_;
    std::mutex wakeLock_; // interrupt() against the end
    WakeEvent wake_;
};

} // namespace vemo::platform
