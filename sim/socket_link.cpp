/*
 * Passes Link reads and writes to one local socket end; writes go through writeThroughWakes over
 * writeAll.
 */
#include "sim/socket_link.h"

namespace vemo::sim {

Link::ReadResult SocketLink::read(std::span<std::uint8_t> buffer, Milliseconds timeout)
{
    return fromIo(socket_.read(buffer, timeout));
}

bool SocketLink::write(ByteView bytes)
{
    return writeThroughWakes(bytes,
        [this](ByteView rest, Milliseconds timeout) { return socket_.writeAll(rest, timeout); });
}

} // namespace vemo::sim
