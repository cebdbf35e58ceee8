/*
 * Blocks SIGINT, SIGTERM and SIGHUP in the constructing thread and reads them from a signalfd, so
 * wait() receives them as data. A WakeEvent lets interrupt() end that wait from another thread.
 * The destructor clears the event under the lock that interrupt() holds, then restores the signal
 * mask saved at construction.
 */
#include "platform/termination_signals.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace vemo::platform {

TerminationSignals::TerminationSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    // The old mask is saved in previous_ so the destructor can put it back.
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
    signalFd_.reset(::signalfd(-1, &set, SFD_CLOEXEC));
    if (auto wake = WakeEvent::create()) {
        wake_ = std::move(*wake);
    }
}

TerminationSignals::~TerminationSignals()
{
    {
        // An interrupt() that woke wait() may still be writing the event.
        const std::lock_guard lock(wakeLock_);
        wake_ = WakeEvent();
    }
    signalFd_.reset();
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

int TerminationSignals::wait()
{
    for (;;) {
        // Any result other than Ok, whether a wake-up or a failure, ends the wait with 0.
        if (waitForDescriptor(signalFd_.get(), POLLIN, kInfinite, &wake_) != IoStatus::Ok) {
            return 0;
        }
        signalfd_siginfo info{};
        // A read that brings less than one whole record waits again.
        if (::read(signalFd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            return static_cast<int>(info.ssi_signo);
        }
    }
}

void TerminationSignals::interrupt()
{
    const std::lock_guard lock(wakeLock_);
    wake_.set();
}

} // namespace vemo::platform
