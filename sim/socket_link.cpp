#include "sim/socket_link.h"

namespace vemo::sim {

using platform::SocketStatus;

Link::ReadResult SocketLink::read(std::span<std::uint8_t> buffer, Milliseconds timeout)
{
    const auto io = socket_.read(buffer, timeout);
    switch (io.status) {
    case SocketStatus::Ok:
        return {ReadStatus::Data, io.count};
    case SocketStatus::Timeout:
        return {ReadStatus::Timeout, 0};
    case SocketStatus::Cancelled:
        return {ReadStatus::Woken, 0};
    case SocketStatus::Closed:
    case SocketStatus::Failed:
        break;
    }
    return {ReadStatus::Lost, 0};
}

bool SocketLink::write(ByteView bytes)
{
    const auto io = socket_.writeAll(bytes, Milliseconds(2000));
    return io.status == SocketStatus::Ok || io.status == SocketStatus::Timeout;
}

} // namespace vemo::sim
