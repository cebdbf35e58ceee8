#include "sim/socket_link.h"

namespace vemo::sim {

Link::ReadResult SocketLink::read(std::span<std::uint8_t> buffer, Milliseconds timeout)
{
    return fromIo(socket_.read(buffer, timeout));
}

bool SocketLink::write(ByteView bytes)
{
    return usable(socket_.writeAll(bytes, Milliseconds(2000)));
}

} // namespace vemo::sim
