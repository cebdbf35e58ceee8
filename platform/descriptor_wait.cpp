/*
 * Wake-up events built on eventfd, and waits on a descriptor that such an event can cut short. A
 * WakeEvent's counter is raised by set and emptied by reset or consume. wait and waitForDescriptor
 * poll with a Deadline, so a wait that a signal interrupts resumes with only the time left.
 * waitForDescriptor watches one descriptor and up to two wake events, and a set wake event
 * outranks anything the descriptor reports.
 */
#include "platform/descriptor_wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/tick.h"

namespace vemo::platform {

Result<WakeEvent> WakeEvent::create()
{
    // Non-blocking, so reset and consume on an unset event return at once instead of waiting for a
    // set.
    UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd) {
        return lastSystemError("making a wake-up event");
    }
    return WakeEvent(std::move(fd));
}

void WakeEvent::set() const
{
    if (fd_) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(fd_.get(), &one, sizeof one);
    }
}

void WakeEvent::reset() const
{
    if (fd_) {
        std::uint64_t value = 0;
        [[maybe_unused]] const ssize_t got = ::read(fd_.get(), &value, sizeof value);
    }
}

bool WakeEvent::consume() const
{
    std::uint64_t value = 0;
    // True only when this call found the event set and emptied it; an invalid or unset event gives
    // false.
    return fd_ && ::read(fd_.get(), &value, sizeof value) == static_cast<ssize_t>(sizeof value) && value != 0;
}

bool WakeEvent::wait(Milliseconds timeout) const
{
    const Deadline deadline(timeout);
    for (;;) {
        pollfd entry{fd_.get(), POLLIN, 0};
        const int ready = ::poll(&entry, 1, pollTimeout(deadline.remaining()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready > 0) {
            return true;
        }
        if (ready < 0 || deadline.expired()) {
            return false;
        }
    }
}

int pollTimeout(Milliseconds left)
{
    if (left == kInfinite) {
        return -1;
    }
    // A negative time left becomes 0, which polls once. A larger one is capped at 2^30 ms so it
    // fits poll's int.
    return static_cast<int>(std::clamp<Milliseconds::rep>(left.count(), 0, 1 << 30));
}

IoStatus waitForDescriptor(int fd, short events, Milliseconds timeout, const WakeEvent* wake,
    const WakeEvent* secondWake)
{
    const Deadline deadline(timeout);
    // Unused slots keep fd -1, which poll skips.
    pollfd fds[3] = {{fd, events, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
    nfds_t count = 1;
    for (const WakeEvent* event : {wake, secondWake}) {
        if (event != nullptr && event->isValid()) {
            fds[count++].fd = event->fd();
        }
    }
    for (;;) {
        const int ready = ::poll(fds, count, pollTimeout(deadline.remaining()));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return IoStatus::Failed;
        }
        // A wake event is not read here, so it stays set for its owner to reset.
        if ((fds[1].revents & POLLIN) || (fds[2].revents & POLLIN)) {
            return IoStatus::Cancelled;
        }
        // Checked before readiness: a hung-up tty or socket also reports
        // POLLIN, and a caller that trusted it would read 0 bytes for ever.
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            return IoStatus::DeviceLost;
        }
        if (fds[0].revents & events) {
            return IoStatus::Ok;
        }
        // poll() may round a time-out down and wake a little early.
        if (ready == 0 && deadline.expired()) {
            return IoStatus::Timeout;
        }
    }
}

} // namespace vemo::platform
