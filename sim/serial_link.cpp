#include "sim/serial_link.h"

namespace vemo::sim {

Link::ReadResult SerialLink::read(std::span<std::uint8_t> buffer, Milliseconds timeout)
{
    const auto result = terminal_.master().read(buffer, timeout);
    if (result.ok() && result.count != 0) {
        if (const auto rate = terminal_.master().baudRate(); rate.ok()) {
            receiveLineRate_ = *rate;
            const std::uint32_t only = onlyLineRate_.load();
            if (only != 0 && *rate != only) {
                return {ReadStatus::Timeout, 0}; // garbled at the wrong rate
            }
        }
    }
    return fromIo(result);
}

bool SerialLink::write(ByteView bytes)
{
    return writeThroughWakes(bytes,
        [this](ByteView rest, Milliseconds timeout) { return terminal_.master().writeAll(rest, timeout); });
}

std::uint32_t SerialLink::lineRate()
{
    // The pair shares one set of line settings: the host's rate reads back here.
    const auto rate = terminal_.master().baudRate();
    return rate.ok() ? *rate : 0;
}

void SerialLink::wake()
{
    std::lock_guard lock(mutex_);
    if (!closed_) {
        terminal_.master().cancel();
    }
}

bool SerialLink::disconnected() const
{
    std::lock_guard lock(mutex_);
    return closed_;
}

void SerialLink::rearm()
{
    terminal_.master().resetCancel();
}

void SerialLink::disconnect()
{
    {
        std::lock_guard lock(mutex_);
        if (closed_ && !hungUp_) {
            // Once only: by now the path may belong to another terminal.
            return;
        }
    }
    // After a hang-up the slave's hold still keeps the path ours.
    if (beforeDisconnect_) {
        beforeDisconnect_();
    }
    std::lock_guard lock(mutex_);
    closed_ = true;
    hungUp_ = false;
    terminal_.master().close();
    terminal_.releaseSlave();
}

void SerialLink::hangUp()
{
    std::lock_guard lock(mutex_);
    if (closed_) {
        return;
    }
    closed_ = true;
    hungUp_ = true;
    terminal_.master().close();
}

} // namespace vemo::sim
