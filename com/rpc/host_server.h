// What this process offers first on every connection: each Connection
// makes one its bootstrap capability; Cap'n Proto calls it on the loop.
#pragma once

#include <memory>
#include <utility>

#include "com/rpc/wire.capnp.h"

namespace vemo::com::rpc {

class Connection;

class HostServer final : public wire::Host::Server {
public:
    explicit HostServer(std::weak_ptr<Connection> connection)
        : connection_(std::move(connection))
    {
    }

protected:
    kj::Promise<void> ping(PingContext) override { return kj::READY_NOW; }

    kj::Promise<void> getClassObject(GetClassObjectContext context) override;

private:
    std::weak_ptr<Connection> connection_;
};

} // namespace vemo::com::rpc
