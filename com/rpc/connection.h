// One connection to another process, on Cap'n Proto two-party RPC.
//
// The connection exports this process's objects to the peer (one Stub per
// object identity, so the peer keeps one proxy per object) and imports the
// peer's (one ProxyManager per remote identity, found again when the same
// object comes back). It watches the peer: a peer that goes away fails
// every call into it at once; a peer that answers no ping for the peer
// timeout while calls into it are pending is cut off. When it ends, every
// export is dropped, so the objects it kept alive see their releases.
//
// Loop holder only (Loop::isCurrent()), except where a member says otherwise.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <capnp/rpc-twoparty.h>

#include "com/rpc/call_dispatcher.h"
#include "com/rpc/proxy.h"
#include "com/rpc/runtime.h"
#include "com/rpc/wire.capnp.h"
#include "platform/socket.h"
#include "platform/thread_checker.h"

namespace vemo::com::rpc {

class Runtime;
class RemoteEndpoint;
class Stub;

// An interface pointer about to travel, examined on the sending thread:
// its identity, or the connection it already leads to when it is a proxy.
// The sender keeps `pointer` alive until the message is built.
struct PreparedInterface {
    IUnknown* pointer = nullptr;
    IID iid{};
    ComPtr<IUnknown> identity;
    ComPtr<ProxyManager> proxy;
    RemoteEndpoint* remote = nullptr; // set when `proxy` leads over a connection
};
HRESULT prepareInterfaces(std::vector<OutgoingInterface>& items, std::vector<PreparedInterface>& prepared);

// What an incoming call produced. The thread that ran the call hands it to
// the loop and waits until the reply is built from it (the reply's
// stubs then hold the objects it returns); then that thread releases its
// own references. So no release of this process's objects runs on the loop
// thread. Those references count as a release of the call's chain from
// the moment the reply is built until they are gone, so what the peer
// sends after the reply waits for them as it waits for a release.
struct IncomingResult {
    StubResult stub;
    std::vector<PreparedInterface> prepared;
    Causality chain;

    std::mutex mutex;
    std::condition_variable changed;
    bool built = false;
    std::uint64_t dropping = 0; // the release the references count as; 0 none
};

// The loop's hold on a result; letting go of it says that the reply
// is built, or never will be.
class IncomingHandle {
public:
    explicit IncomingHandle(std::shared_ptr<IncomingResult> result)
        : result_(std::move(result))
    {
    }
    ~IncomingHandle()
    {
        {
            std::lock_guard guard(result_->mutex);
            result_->built = true;
        }
        result_->changed.notify_all();
    }
    IncomingHandle(const IncomingHandle&) = delete;
    IncomingHandle& operator=(const IncomingHandle&) = delete;
    IncomingResult& operator*() const { return *result_; }

private:
    std::shared_ptr<IncomingResult> result_;
};
using IncomingPtr = std::unique_ptr<IncomingHandle>;

class Connection : public std::enable_shared_from_this<Connection> {
public:
    using Side = capnp::rpc::twoparty::Side;

    Connection(Runtime& runtime, platform::UniqueFd socket, Side side, std::string peer,
        platform::Milliseconds peerTimeout);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void start();
    // Ends the connection; pending calls into the peer fail with `why`.
    void abort(HRESULT why, const char* reason);

    // Any thread.
    bool alive() const { return alive_.load(std::memory_order_acquire); }
    HRESULT failure() const { return failure_.load(std::memory_order_acquire); }
    // Why the peer refused this process (its words), once a call failed
    // with E_ACCESSDENIED for it; empty before.
    std::string refusal() const;
    // Server side: why this process refuses the peer, set before start;
    // every class object it asks for fails with these words (HostServer).
    void refuse(std::string why) { refusing_ = std::move(why); }
    const std::string& refusing() const { return refusing_; }
    const std::string& peer() const { return peer_; }
    // The connection's number for the life of the process (callingConnection).
    std::uint64_t id() const { return id_; }
    // Who is at the other end, as the kernel named it when the connection
    // was made (callingIdentity).
    const CallerIdentity& peerIdentity() const { return peerIdentity_; }
    Runtime& runtime() { return runtime_; }

    wire::Host::Client& peerHost() { return *peerHost_; }

    // Writes `item` into `ref`: the proxy's own capability, or this
    // process's object through its stub on this connection.
    void exportInterface(const PreparedInterface& item, wire::ObjectRef::Builder ref);
    // The object `ref` stands for: this process's own object when it came
    // back, else the proxy of the remote identity (made on first sight).
    kj::Promise<ComPtr<IUnknown>> importObject(wire::ObjectRef::Reader ref);
    kj::Promise<std::vector<ComPtr<IUnknown>>> importObjects(capnp::List<wire::ObjectRef>::Reader refs);

    // Starts tracking an outgoing request: fills the reply with what
    // `fill` reads from the response, or fails it when the connection ends.
    template <class Results, class Fill>
    void track(std::shared_ptr<PendingCall> pending, const Causality& chain,
        kj::Promise<capnp::Response<Results>>&& promise, Fill fill);

    // Releases the peer makes are carried out before what the peer sends
    // after them: a reply that follows a release is handed to its caller,
    // and a call that follows it runs, only once the released object is
    // gone (as when the peer's release had been a call of its own). Work of
    // a release's own chain is not held back while a thread waits in that
    // chain (calls a destructor makes, called back): that thread runs the
    // release and them in order. The release runs in `chain`: on the thread waiting in that chain, if
    // one does, in order with that chain's calls.
    void releaseForPeer(std::function<void()> release, const Causality& chain);
    void whenReleased(const Causality& chain, std::function<void()> action);
    // Any thread: a release counted by `releaseForPeer` or `finishIncoming`
    // is done (the loop takes note; the connection may have gone).
    static void postReleaseDone(Runtime& runtime, std::weak_ptr<Connection> weak, std::uint64_t id);

    // An incoming call waits for the thread that runs it; `finishIncoming`
    // (on the loop) hands over its result.
    std::uint64_t addIncoming(kj::Own<kj::PromiseFulfiller<IncomingPtr>> fulfiller);
    void finishIncoming(std::uint64_t id, IncomingPtr result);

    void stubDestroyed(IUnknown* identity);
    // Keeps `task` running until it ends or the process stops.
    void addTask(kj::Promise<void>&& task);
    // Any thread: a proxy manager of this connection has gone.
    void forgetProxy(std::uint64_t origin, std::uint64_t id, ProxyManager* manager);

    // Counts for diagnostics (loop holder).
    std::size_t exportCount() const { return exports_.size(); }

private:
    struct ProxyKey {
        std::uint64_t origin;
        std::uint64_t id;
        bool operator==(const ProxyKey&) const = default;
    };
    struct ProxyKeyHash {
        std::size_t operator()(const ProxyKey& k) const noexcept { return k.origin * 31 + k.id; }
    };

    ComPtr<IUnknown> importProxy(wire::Object::Client client, std::uint64_t origin, std::uint64_t id, const IID& iid,
        bool direct);
    HRESULT failureFor(const kj::Exception& exception);
    kj::Promise<void> heartbeat();
    void teardown();

    Runtime& runtime_;
    const std::uint64_t id_;
    std::string peer_;
    const CallerIdentity peerIdentity_;
    Side side_;
    platform::Milliseconds peerTimeout_;
    std::atomic<bool> alive_{true};
    std::atomic<HRESULT> failure_{S_OK};
    mutable std::mutex refusalMutex_;
    std::string refusal_;
    std::string refusing_;

    kj::Own<kj::AsyncIoStream> stream_;
    kj::Own<capnp::TwoPartyVatNetwork> network_;
    kj::Own<capnp::RpcSystem<capnp::rpc::twoparty::VatId>> rpc_;
    kj::Own<wire::Host::Client> peerHost_;
    capnp::CapabilityServerSet<wire::Object> stubs_;
    std::unordered_map<IUnknown*, Stub*> exports_;
    std::uint64_t nextExportId_ = 0;

    std::mutex proxiesMutex_;
    std::unordered_map<ProxyKey, ProxyManager*, ProxyKeyHash> proxies_;

    std::unordered_map<std::uint64_t, std::shared_ptr<PendingCall>> outgoing_;
    std::uint64_t nextOutgoing_ = 0;
    std::unordered_map<std::uint64_t, kj::Own<kj::PromiseFulfiller<IncomingPtr>>> incoming_;
    std::uint64_t nextIncoming_ = 0;

    void releaseDone(std::uint64_t id);

    struct Releasing {
        std::uint64_t id;
        Causality chain;
    };
    std::vector<Releasing> releasing_;
    std::deque<std::function<void()>> heldBack_;
    std::uint64_t nextRelease_ = 0;

    bool pinging_ = false;
    kj::TimePoint pingSent_ = kj::origin<kj::TimePoint>();
    platform::UniqueFd socket_;
};

// Where a proxy's calls go when its object lives in another process.
class RemoteEndpoint final : public Endpoint {
public:
    RemoteEndpoint(std::shared_ptr<Connection> connection, wire::Object::Client client, std::uint64_t origin,
        std::uint64_t id, bool direct);
    ~RemoteEndpoint() override;

    void call(const IID& iid, std::uint16_t method, Writer& in, Reply& reply) override;
    HRESULT queryInterface(const IID& iid) override;

    void setManager(ProxyManager* manager) { manager_ = manager; }
    // Loop holder: one more reference of the object arrived for this proxy.
    void imported() { imports_.fetch_add(1, std::memory_order_relaxed); }
    const std::shared_ptr<Connection>& connection() const { return connection_; }
    // Loop holder only.
    wire::Object::Client& client() { return *client_; }
    std::uint64_t origin() const { return origin_; }
    std::uint64_t id() const { return id_; }

private:
    std::shared_ptr<Connection> connection_;
    wire::Object::Client* client_; // owned; destroyed on the loop
    std::uint64_t origin_;
    std::uint64_t id_;
    bool direct_;
    std::atomic<std::uint64_t> imports_{1};
    ProxyManager* manager_ = nullptr;
};

// GUIDs and causalities on the wire.
void putGuid(wire::Guid::Builder to, const GUID& guid);
GUID getGuid(wire::Guid::Reader from);
void putCausality(wire::Causality::Builder to, const Causality& chain);
Causality getCausality(wire::Causality::Reader from);
void putError(wire::ErrorRecord::Builder to, const ErrorRecord& record);
ErrorRecord getError(wire::ErrorRecord::Reader from);

// The servers of a connection (Stub, HostServer) run incoming requests
// through these.

// Loop holder: runs `job` for an incoming request on a pool thread once
// the releases sent before it in its chain have been carried out; the
// promise holds what the job filled in until the reply is built.
kj::Promise<IncomingPtr> serveIncoming(const std::shared_ptr<Connection>& connection, const Causality& chain,
    std::function<void(IncomingResult&)> job);
// Readies the interfaces a successful request hands back; when that fails
// the request fails and hands back nothing.
void prepareAnswer(IncomingResult& result);

// ------------------------------------------------------------------------

template <class Results, class Fill>
void Connection::track(std::shared_ptr<PendingCall> pending, const Causality& chain,
    kj::Promise<capnp::Response<Results>>&& promise, Fill fill)
{
    const std::uint64_t id = ++nextOutgoing_;
    outgoing_.emplace(id, pending);
    auto self = shared_from_this();
    auto done = kj::defer([self, id] { self->outgoing_.erase(id); });
    addTask(promise
                .then([self, fill = std::move(fill)](capnp::Response<Results>&& response) mutable {
                    // The response goes as soon as it is read: with it end the
                    // question and the capabilities its parameters lent, so their
                    // releases come before the reply is handed on.
                    capnp::Response<Results> owned = kj::mv(response);
                    return fill(*self, owned);
                })
                .then(
                    [self, pending, chain](Reply&& reply) {
                        auto held = std::make_shared<Reply>(std::move(reply));
                        self->whenReleased(chain, [pending, held] { pending->complete(std::move(*held)); });
                    },
                    [self, pending](kj::Exception&& exception) {
                        Reply reply;
                        reply.transport = self->failureFor(exception);
                        pending->complete(std::move(reply));
                    })
                .attach(kj::mv(done)));
}

} // namespace vemo::com::rpc
