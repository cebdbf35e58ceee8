/*
 * Wraps a non-blocking eventfd. signal adds one to its counter, consume reads the counter and so
 * resets it, and wait polls the descriptor until it is readable or the time runs out, leaving the
 * counter as it is.
 */
#include "platform/wakeup.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/tick.h"

namespace vemo::platform {

Wakeup::Wakeup()
    : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

Wakeup::~Wakeup()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void Wakeup::signal()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd_, &one, sizeof one);
}

bool Wakeup::consume()
{
    std::uint64_t value = 0;
    // A read returns and clears the whole counter, so several signals are consumed at once. With
    // nothing signalled, the non-blocking read fails and the result is false.
    return ::read(fd_, &value, sizeof value) == static_cast<ssize_t>(sizeof value) && value != 0;
}

bool Wakeup::wait(Milliseconds timeout) const
{
    const Deadline deadline(timeout);
    for (;;) {
        pollfd entry{fd_, POLLIN, 0};
        const Milliseconds left = deadline.remaining();
        // poll takes an int number of milliseconds. Longer waits are capped at 2^30 ms, and the
        // loop polls again until the deadline passes.
        const int wait = left == kInfinite ? -1 : static_cast<int>(std::min<Milliseconds::rep>(left.count(), 1 << 30));
        const int ready = ::poll(&entry, 1, wait);
        // An interrupted poll is retried with the time that is left.
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready > 0) {
            return true;
        }
        // If poll returns 0 before the deadline has passed, the loop polls again.
        if (ready < 0 || deadline.expired()) {
            return false;
        }
    }
}

} // namespace vemo::platform
