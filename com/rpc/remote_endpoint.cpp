// RemoteEndpoint (declared in connection.h): a proxy's calls over its
// connection, and the release of the object when the proxy goes.
#include "com/rpc/connection.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "com/rpc/rpc_runtime.h"

namespace vemo::com::rpc {

namespace {

// A capability released after the loop stopped cannot be dropped any more
// (its connection's state is gone with the loop); it is kept, reachable,
// until the process ends.
void abandonAtExit(wire::Object::Client* client)
{
    static std::mutex mutex;
    static auto* const abandoned = new std::vector<wire::Object::Client*>;
    std::lock_guard guard(mutex);
    abandoned->push_back(client);
}

} // namespace

RemoteEndpoint::RemoteEndpoint(std::shared_ptr<Connection> connection, wire::Object::Client client,
    std::uint64_t origin, std::uint64_t id, bool direct)
    : connection_(std::move(connection))
    , client_(new wire::Object::Client(kj::mv(client)))
    , origin_(origin)
    , id_(id)
    , direct_(direct)
{
}

RemoteEndpoint::~RemoteEndpoint()
{
    connection_->forgetProxy(origin_, id_, manager_);
    // The capability belongs to the loop; dropping it there tells
    // the peer this process let go of the object. Once the loop has
    // stopped (the process is ending) it is left alone.
    wire::Object::Client* client = client_;
    auto& loop = connection_->runtime().loop();
    const Causality chain = ThreadContext::current()->causality();
    const auto drop = [connection = connection_, client, direct = direct_, count = imports_.load(), chain] {
        // The references this process received come back to the object's
        // owner, in order with everything it sends after.
        if (direct && connection->alive()) {
            auto request = client->releaseRequest();
            request.setCount(static_cast<std::uint32_t>(std::min<std::uint64_t>(count, 0xFFFFFFFFu)));
            putCausality(request.initCausality(), chain);
            connection->addTask(request.send().ignoreResult().catch_([](kj::Exception&&) {}));
        }
        delete client;
    };
    if (loop.isCurrent()) {
        drop();
    } else if (!loop.post(drop)) {
        abandonAtExit(client);
    }
}

void RemoteEndpoint::call(const IID& iid, std::uint16_t method, Writer& in, Reply& reply)
{
    if (!connection_->alive()) {
        reply.transport = RPC_E_DISCONNECTED;
        return;
    }
    std::vector<PreparedInterface> prepared;
    if (const HRESULT hr = prepareInterfaces(in.interfaces(), prepared); FAILED(hr)) {
        reply.transport = hr;
        return;
    }
    const auto& bytes = in.bytes();
    connection_->runtime().roundTrip(
        connection_,
        [this, &iid, method, &bytes, &prepared](Connection& connection, const std::shared_ptr<PendingCall>& pending,
            const Causality& chain) {
            auto request = client_->callRequest();
            putGuid(request.initIid(), iid);
            request.setMethod(method);
            putCausality(request.initCausality(), chain);
            request.setArgs(kj::arrayPtr(bytes.data(), bytes.size()));
            auto refs = request.initObjects(static_cast<unsigned>(prepared.size()));
            for (unsigned i = 0; i < prepared.size(); ++i) {
                connection.exportInterface(prepared[i], refs[i]);
            }
            auto sent = request.send();
            pending->markSent();
            connection.track(pending, chain, kj::mv(sent),
                [](Connection& connection, capnp::Response<wire::Object::CallResults>& response) -> kj::Promise<Reply> {
                    Reply reply;
                    reply.result = response.getResult();
                    const auto data = response.getData();
                    reply.data.assign(data.begin(), data.end());
                    if (response.hasError()) {
                        reply.error = getError(response.getError());
                    }
                    if (!response.hasObjects() || response.getObjects().size() == 0) {
                        return kj::mv(reply);
                    }
                    return connection.importObjects(response.getObjects())
                        .then([reply = std::move(reply)](std::vector<ComPtr<IUnknown>>&& objects) mutable {
                            reply.interfaces = std::move(objects);
                            return std::move(reply);
                        });
                });
        },
        reply);
}

HRESULT RemoteEndpoint::queryInterface(const IID& iid)
{
    if (!connection_->alive()) {
        return RPC_E_DISCONNECTED;
    }
    Reply reply;
    connection_->runtime().roundTrip(
        connection_,
        [this, &iid](Connection& connection, const std::shared_ptr<PendingCall>& pending, const Causality& chain) {
            auto request = client_->queryInterfaceRequest();
            putGuid(request.initIid(), iid);
            putCausality(request.initCausality(), chain);
            auto sent = request.send();
            pending->markSent();
            connection.track(pending, chain, kj::mv(sent),
                [](Connection&, capnp::Response<wire::Object::QueryInterfaceResults>& response) -> kj::Promise<Reply> {
                    Reply reply;
                    reply.result = response.getResult();
                    return kj::mv(reply);
                });
        },
        reply);
    return FAILED(reply.transport) ? reply.transport : reply.result;
}

} // namespace vemo::com::rpc
