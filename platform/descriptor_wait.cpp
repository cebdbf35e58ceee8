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

int pollTimeout(Milliseconds left)
{
    if (left == kInfinite) {
        return -1;
    }
    return static_cast<int>(std::clamp<Milliseconds::rep>(left.count(), 0, 1 << 30));
}

IoStatus waitForDescriptor(int fd, short events, Milliseconds timeout, const WakeEvent* wake)
{
    const Deadline deadline(timeout);
    const int wakeFd = wake != nullptr ? wake->fd() : -1;
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, wakeFd >= 0 ? 2 : 1, pollTimeout(deadline.remaining()));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return IoStatus::Failed;
        }
        if (fds[1].revents & POLLIN) {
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
