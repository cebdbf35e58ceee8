// A Link over one end of a local socket pair, for tests that run the phone
// without a pseudo-terminal. Owned by the test; see Link for threads.
#pragma once

#include "platform/local_socket.h"
#include "sim/link.h"

namespace vemo::sim {

class SocketLink final : public Link {
public:
    explicit SocketLink(platform::LocalSocket socket)
        : socket_(std::move(socket))
    {
    }

    ReadResult read(std::span<std::uint8_t> buffer, Milliseconds timeout) override;
    bool write(ByteView bytes) override;
    void wake() override { socket_.cancel(); }
    void rearm() override { socket_.resetCancel(); }
    void disconnect() override { socket_.shutdown(); }

private:
    platform::LocalSocket socket_;
};

} // namespace vemo::sim
