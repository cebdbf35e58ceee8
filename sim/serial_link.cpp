#include "sim/serial_link.h"

namespace vemo::sim {

using platform::IoStatus;

Link::ReadResult SerialLink::read(std::span<std::uint8_t> buffer, Milliseconds timeout)
{
    const auto io = terminal_.master().read(buffer, timeout);
    switch (io.status) {
    case IoStatus::Ok:
        return {io.count > 0 ? ReadStatus::Data : ReadStatus::Timeout, io.count};
    case IoStatus::Timeout:
        return {ReadStatus::Timeout, 0};
    case IoStatus::Cancelled:
        return {ReadStatus::Woken, 0};
    case IoStatus::DeviceLost:
    case IoStatus::Failed:
        break;
    }
    return {ReadStatus::Lost, 0};
}

bool SerialLink::write(ByteView bytes)
{
    // A host that stops reading fills the terminal; its bytes are then
    // dropped, as a phone's would be, rather than stopping the phone.
    const auto io = terminal_.master().writeAll(bytes, Milliseconds(2000));
    return io.status != IoStatus::DeviceLost && io.status != IoStatus::Failed;
}

void SerialLink::wake()
{
    std::lock_guard lock(mutex_);
    if (!closed_) {
        terminal_.master().cancel();
    }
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
