// The one blocking wait of the platform layer: poll() on a descriptor and a
// wake-up event, restarted after signals, bounded by a deadline. The serial
// device, the sockets, the port monitor, the termination signals, the
// message receiver and the settings watcher all sleep here. A hang-up or an
// error of the descriptor is reported as the loss of its far end at once,
// even when poll() also calls it readable: such a descriptor would be
// "readable" for ever. Thread-safe: each call works on its own descriptors;
// WakeEvent::set() may be called from any thread.
#pragma once

#include "platform/io_result.h"
#include "platform/result.h"
#include "platform/unique_fd.h"
#include "platform/waitable.h"

namespace vemo::platform {

// An eventfd that ends waits: once set, every wait that names it returns
// Cancelled until reset().
class WakeEvent {
public:
    static Result<WakeEvent> create();

    WakeEvent() = default;
    bool isValid() const { return static_cast<bool>(fd_); }
    int fd() const { return fd_.get(); }

    // Thread-safe.
    void set() const;
    // Clears the event (what was set before is forgotten).
    void reset() const;
    // Clears the event; true when it was set.
    bool consume() const;
    // Waits up to `timeout` for the event to be set, without clearing it.
    bool wait(Milliseconds timeout) const;

private:
    explicit WakeEvent(UniqueFd fd)
        : fd_(std::move(fd))
    {
    }
    UniqueFd fd_;
};

// Waits until `fd` has one of `events` (POLLIN, POLLOUT), `wake` or
// `secondWake` is set, or `timeout` passes (kInfinite: no limit). Ok when
// ready; Cancelled when a wake-up came (it wins over readiness); DeviceLost
// on POLLHUP, POLLERR or POLLNVAL; Timeout; Failed when poll() itself failed
// (errno kept). Either wake-up may be null.
IoStatus waitForDescriptor(int fd, short events, Milliseconds timeout, const WakeEvent* wake = nullptr,
    const WakeEvent* secondWake = nullptr);

// poll()'s time-out for what is left of a wait: -1 for no limit, capped so
// that a long wait cannot overflow it.
int pollTimeout(Milliseconds left);

} // namespace vemo::platform
