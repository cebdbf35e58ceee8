#include "sim/serial_link.h"

namespace vemo::sim {

Link::ReadResult SerialLink::read(std::span<std::uint8_t> buffer, Milliseconds timeout)
{
    const auto result = terminal_.master().read(buffer, timeout);
    if (result.ok() && result.count != 0) {
        if (const auto rate = terminal_.master().baudRate(); rate.ok()) {
            receiveLineRate_ = *rate;
        }
    }
    return fromIo(result);
}

bool SerialLink::write(ByteView bytes)
{
    return writeThroughWakes(bytes, [this](ByteView rest, Milliseconds timeout) {
        return terminal_.master().writeAll(rest, timeout);
    });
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
        if (closed_) {
            // Once only: by now the path may belong to another terminal.
            return;
        }
    }
    if (beforeDisconnect_) {
        beforeDisconnect_();
    }
    std::lock_guard lock(mutex_);
    closed_ = true;
    terminal_.master().close();
    terminal_.releaseSlave();
}

} // namespace vemo::sim
