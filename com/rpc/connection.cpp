/*
 * Runs one peer connection over a socket as a Cap'n Proto two-party RPC system, and keeps what its
 * calls need: outgoing calls waiting for replies, incoming calls waiting for answers, exported
 * stubs and imported proxies. start must run first; it builds the stream, network and RPC system
 * and bootstraps the peer's Host. An incoming call passes through whenReleased, which holds it
 * back while releases made for the peer still run, then goes to the dispatcher in its own chain;
 * its result comes back to the loop through returnIncoming and finishIncoming. Objects cross as
 * ObjectRefs: exportInterface writes them, and importObject reads them back as this process's
 * stubs or as proxies keyed by origin and id. abort ends the connection once, completes every
 * pending outgoing call with its failure and drops the transport in a later loop turn.
 */
#include "com/rpc/connection.h"

#include <algorithm>
#include <cstring>

#include <capnp/message.h>

#include "com/rpc/connection_watch.h"
#include "com/rpc/host_server.h"
#include "com/rpc/rpc_runtime.h"
#include "com/rpc/stub.h"
#include "platform/log.h"

// Members documented "loop holder only" check it: the loop moves between
// threads, so the check is on holding it, not on a thread.
#define VEMO_CHECK_LOOP_HOLDER() VEMO_CHECK_THREAD_RULE(runtime_.loop().isCurrent(), "the loop holder")

namespace vemo::com::rpc {

// ----------------------------------------------------------- wire helpers

void putGuid(wire::Guid::Builder to, const GUID& guid)
{
    // The GUID's 16 bytes go as two 64-bit words in memory order, and getGuid copies them back the
    // same way, so the bytes survive the round trip whatever the GUID's field layout.
    std::uint64_t halves[2];
    std::memcpy(halves, &guid, sizeof halves);
    to.setLow(halves[0]);
    to.setHigh(halves[1]);
}

GUID getGuid(wire::Guid::Reader from)
{
    const std::uint64_t halves[2] = {from.getLow(), from.getHigh()};
    GUID guid;
    std::memcpy(&guid, halves, sizeof guid);
    return guid;
}

void putCausality(wire::Causality::Builder to, const Causality& chain)
{
    to.setOrigin(chain.origin);
    to.setSerial(chain.serial);
}

Causality getCausality(wire::Causality::Reader from)
{
    return Causality{from.getOrigin(), from.getSerial()};
}

void putError(wire::ErrorRecord::Builder to, const ErrorRecord& record)
{
    putGuid(to.initGuid(), record.guid);
    to.setSource(capnp::Text::Reader(record.source.data(), record.source.size()));
    to.setDescription(capnp::Text::Reader(record.description.data(), record.description.size()));
    to.setHelpFile(capnp::Text::Reader(record.helpFile.data(), record.helpFile.size()));
    to.setHelpContext(record.helpContext);
}

ErrorRecord getError(wire::ErrorRecord::Reader from)
{
    ErrorRecord record;
    record.guid = getGuid(from.getGuid());
    // Each text reaches std::string through cStr(), so the copy stops at its first NUL.
    record.source = from.getSource().cStr();
    record.description = from.getDescription().cStr();
    record.helpFile = from.getHelpFile().cStr();
    record.helpContext = from.getHelpContext();
    return record;
}

// Each item falls into one of three cases: a proxy whose endpoint is a RemoteEndpoint (remote set,
// sent as that capability), a proxy with another endpoint kind (its manager is the identity), or a
// local object (its IUnknown is the identity). The first object with no IUnknown stops the loop
// with that failure, and `prepared` then holds only the entries before it.
HRESULT prepareInterfaces(std::vector<OutgoingInterface>& items, std::vector<PreparedInterface>& prepared)
{
    prepared.clear();
    prepared.reserve(items.size());
    for (auto& item : items) {
        PreparedInterface entry;
        entry.pointer = item.pointer.Get();
        entry.iid = item.iid;
        if (SUCCEEDED(item.pointer->QueryInterface(uuidOf<ProxyManager>(),
                reinterpret_cast<void**>(entry.proxy.ReleaseAndGetAddressOf())))) {
            entry.remote = dynamic_cast<RemoteEndpoint*>(&entry.proxy->endpoint());
            if (entry.remote == nullptr) {
                entry.identity = ComPtr<IUnknown>(static_cast<IUnknown*>(entry.proxy.Get()));
            }
        } else {
            const HRESULT hr = item.pointer->QueryInterface(IID_IUnknown, entry.identity.ReleaseAndGetVoidAddressOf());
            if (FAILED(hr) || !entry.identity) {
                return FAILED(hr) ? hr : E_NOINTERFACE;
            }
        }
        prepared.push_back(std::move(entry));
    }
    return S_OK;
}

std::uint64_t proxyConnection(IUnknown* object)
{
    // Gives 0 for null, for an object that is not a proxy, for a non-remote endpoint and for an
    // endpoint with no connection; otherwise the id of the connection behind the proxy.
    if (object == nullptr) {
        return 0;
    }
    ComPtr<ProxyManager> proxy;
    if (FAILED(object->QueryInterface(uuidOf<ProxyManager>(), reinterpret_cast<void**>(proxy.GetAddressOf())))) {
        return 0;
    }
    const auto* remote = dynamic_cast<RemoteEndpoint*>(&proxy->endpoint());
    return remote != nullptr && remote->connection() ? remote->connection()->id() : 0;
}

namespace {

// Hands a finished incoming call to its connection's loop, waits
// until the reply is built, then lets go of the call's objects here.
void returnIncoming(Runtime& runtime, std::weak_ptr<Connection> weak, std::uint64_t id,
    std::shared_ptr<IncomingResult> result)
{
    // The handle sits in a shared_ptr so the posted lambda stays copyable; on the loop the lambda
    // moves it out and hands it to finishIncoming.
    auto handle = std::make_shared<IncomingPtr>(std::make_unique<IncomingHandle>(result));
    const bool posted = runtime.loop().post([weak, id, handle] {
        IncomingPtr owned = std::move(*handle);
        if (auto connection = weak.lock()) {
            connection->finishIncoming(id, std::move(owned));
        }
    });
    // From here only the posted job holds the handle.
    handle.reset();
    std::uint64_t dropping = 0;
    // With no posted job there is no reply being built, so the thread does not wait for `built`.
    if (posted) {
        std::unique_lock lock(result->mutex);
        result->changed.wait(lock, [&] { return result->built; });
        dropping = result->dropping;
    }
    // The reply's objects and the stub result are let go on this thread, not as loop work; a
    // release id set by finishIncoming is then reported done so the peer's held-back calls go on.
    result->prepared.clear();
    result->stub = StubResult();
    if (dropping != 0) {
        Connection::postReleaseDone(runtime, weak, dropping);
    }
}

} // namespace

// ------------------------------------------------------- incoming calls

kj::Promise<IncomingPtr> serveIncoming(const std::shared_ptr<Connection>& connection, const Causality& chain,
    std::function<void(IncomingResult&)> job)
{
    // The fulfiller is registered before the call runs, under an id that finishIncoming later uses
    // to fulfil this promise with the result.
    auto received = kj::newPromiseAndFulfiller<IncomingPtr>();
    const std::uint64_t id = connection->addIncoming(kj::mv(received.fulfiller));
    Runtime& runtime = connection->runtime();
    std::weak_ptr<Connection> weak = connection;
    // Taken now, while the connection lives: a call whose connection has
    // ended meanwhile still runs as its remote caller's.
    const std::uint64_t caller = connection->id();
    const CallerIdentity identity = connection->peerIdentity();
    // The job may wait in whenReleased behind releases, then runs on the thread waiting in `chain`
    // or on a pool thread, inside a scope that names the caller and identity taken above.
    connection->whenReleased(chain, [&runtime, weak, id, chain, caller, identity, job = std::move(job)] {
        runtime.dispatcher().dispatch(chain, [&runtime, weak, id, chain, caller, identity, job] {
            auto result = std::make_shared<IncomingResult>();
            result->chain = chain;
            {
                CallingConnectionScope calling(caller, identity);
                job(*result);
            }
            returnIncoming(runtime, weak, id, result);
        });
    });
    return kj::mv(received.promise);
}

void prepareAnswer(IncomingResult& result)
{
    // A reply whose interfaces cannot be prepared fails as a whole with that HRESULT: its bytes
    // and prepared entries are cleared so no partial answer goes back.
    if (SUCCEEDED(result.stub.result)) {
        const HRESULT prepared = prepareInterfaces(result.stub.out.interfaces(), result.prepared);
        if (FAILED(prepared)) {
            result.stub.result = prepared;
            result.stub.out.bytes().clear();
            result.prepared.clear();
        }
    }
}

// ------------------------------------------------------------- Connection

Connection::Connection(Runtime& runtime, platform::UniqueFd socket, Side side, std::string peer,
    platform::Milliseconds peerTimeout)
    : runtime_(runtime)
    , id_(connectionOpened())
    , peer_(std::move(peer))
    , peerIdentity_(rpc::peerIdentity(socket.get()))
    , side_(side)
    , peerTimeout_(peerTimeout)
    , socket_(std::move(socket))
{
}

Connection::~Connection() = default;

void Connection::start()
{
    // The socket moves into the stream here, so socket_ is empty after start.
    stream_ = kj::heap<SocketStream>(runtime_.io().reactor, std::move(socket_));
    capnp::ReaderOptions options;
    // A call carries at most a few arrays of kMaxArrayBytes.
    options.traversalLimitInWords = 4 * kMaxArrayBytes / sizeof(capnp::word);
    options.nestingLimit = 64;
    network_ = kj::heap<capnp::TwoPartyVatNetwork>(*stream_, side_, options);
    std::weak_ptr<Connection> weak = weak_from_this();
    rpc_ = kj::heap<capnp::RpcSystem<capnp::rpc::twoparty::VatId>>(
        capnp::makeRpcServer(*network_, wire::Host::Client(kj::heap<HostServer>(weak))));
    capnp::MallocMessageBuilder message(8);
    auto vatId = message.getRoot<capnp::rpc::twoparty::VatId>();
    // The vat id names the other side: a client bootstraps the server's Host, a server the
    // client's.
    vatId.setSide(side_ == Side::CLIENT ? Side::SERVER : Side::CLIENT);
    peerHost_ = kj::heap<wire::Host::Client>(rpc_->bootstrap(vatId).castAs<wire::Host>());
    // The task holds only a weak pointer, so it does not keep the connection alive; a disconnect
    // becomes abort with RPC_E_DISCONNECTED.
    runtime_.tasks().add(network_->onDisconnect().then([weak] {
        if (auto self = weak.lock()) {
            self->abort(RPC_E_DISCONNECTED, "the peer went away");
        }
    }));
    // Only a finite, positive peer timeout starts the heartbeat.
    if (peerTimeout_ != platform::kInfinite && peerTimeout_.count() > 0) {
        runtime_.tasks().add(heartbeat());
    }
}

kj::Promise<void> Connection::heartbeat()
{
    // A tick every quarter of the timeout, at least 5 ms: with a 2000 ms timeout it ticks every
    // 500 ms, and an unanswered ping aborts at the first tick at least 2000 ms after it was sent.
    const auto interval = std::max<std::int64_t>(peerTimeout_.count() / 4, 5);
    std::weak_ptr<Connection> weak = weak_from_this();
    return runtime_.io().timer.afterDelay(interval * kj::MILLISECONDS).then([weak]() -> kj::Promise<void> {
        auto self = weak.lock();
        if (!self || !self->alive()) {
            return kj::READY_NOW;
        }
        const auto now = self->runtime_.io().timer.now();
        // Only one ping is in flight at a time; a reply clears pinging_, while a failed ping
        // leaves it set, so that failure also ends in the timeout abort.
        if (self->pinging_) {
            if (now - self->pingSent_ >= self->peerTimeout_.count() * kj::MILLISECONDS) {
                self->abort(RPC_E_TIMEOUT, "the peer stopped answering");
                return kj::READY_NOW;
            }
        } else if (!self->outgoing_.empty()) {
            // Calls into the peer are pending: make sure it is still there.
            self->pinging_ = true;
            self->pingSent_ = now;
            self->runtime_.tasks().add(self->peerHost_->pingRequest().send().then(
                [weak](auto&&) {
                    if (auto again = weak.lock()) {
                        again->pinging_ = false;
                    }
                },
                [](kj::Exception&&) {}));
        }
        // Each tick schedules the next; the chain ends once the connection is gone or no longer
        // alive.
        return self->heartbeat();
    });
}

void Connection::abort(HRESULT why, const char* reason)
{
    // The exchange lets only the first abort through; later calls return at once.
    if (!alive_.exchange(false, std::memory_order_acq_rel)) {
        return;
    }
    failure_.store(why, std::memory_order_release);
    if (why == RPC_E_DISCONNECTED) {
        VEMO_LOG_DEBUG("remote calls: connection with %s ended: %s", peer_.c_str(), reason);
    } else {
        VEMO_LOG_WARN("remote calls: connection with %s cut off: %s", peer_.c_str(), reason);
    }
    // Calls into the peer end now, not when the transport notices.
    auto pending = std::move(outgoing_);
    outgoing_.clear();
    for (auto& [id, call] : pending) {
        Reply reply;
        reply.transport = why;
        call->complete(std::move(reply));
    }
    // Dropping the fulfillers breaks the promises of incoming calls; with releasing_ emptied,
    // every held-back call runs now instead of waiting for releases.
    incoming_.clear();
    releasing_.clear();
    auto held = std::move(heldBack_);
    heldBack_.clear();
    for (auto& action : held) {
        action();
    }
    runtime_.connectionEnded(this);
    // The transport goes after the callbacks now running have returned.
    auto self = shared_from_this();
    runtime_.tasks().add(kj::evalLater([self] { self->teardown(); }));
}

void Connection::teardown()
{
    // Each part goes before the one it was built on: host client, RPC system, network, then
    // stream.
    peerHost_ = nullptr;
    rpc_ = nullptr;
    network_ = nullptr;
    stream_ = nullptr;
}

std::string Connection::refusal() const
{
    std::lock_guard guard(refusalMutex_);
    return refusal_;
}

HRESULT Connection::failureFor(const kj::Exception& exception)
{
    // A server that refuses this process says why as the failure of its
    // first call (Runtime::refuse), which comes wrapped as a remote
    // exception, while the connection still stands.
    const std::string_view description = exception.getDescription().cStr();
    // A refusal is recognised even while the connection still stands, and only the first refusal
    // text is kept.
    if (const auto at = description.find(kAccessRefused); at != std::string_view::npos) {
        std::lock_guard guard(refusalMutex_);
        if (refusal_.empty()) {
            // The peer's words, bounded and on one line: they are shown.
            refusal_ = description.substr(at, 512);
            std::replace_if(
                refusal_.begin(), refusal_.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; }, '?');
        }
        return E_ACCESSDENIED;
    }
    // Past an abort, the stored failure wins over the exception's own type.
    if (!alive()) {
        return failure();
    }
    if (exception.getType() == kj::Exception::Type::DISCONNECTED) {
        VEMO_LOG_DEBUG("remote calls: a call to %s found the peer gone: %s", peer_.c_str(),
            exception.getDescription().cStr());
        return RPC_E_DISCONNECTED;
    }
    VEMO_LOG_DEBUG("remote calls: a call to %s failed: %s", peer_.c_str(), exception.getDescription().cStr());
    return RPC_E_SERVERFAULT;
}

void Connection::exportInterface(const PreparedInterface& item, wire::ObjectRef::Builder ref)
{
    VEMO_CHECK_LOOP_HOLDER();
    putGuid(ref.initIid(), item.iid);
    // A proxy is passed on with its owner's origin and id and direct false.
    if (item.remote != nullptr) {
        // A proxy travels as the capability it already is; the process that
        // owns the object counts its references.
        ref.setObject(item.remote->client());
        ref.setOrigin(item.remote->origin());
        ref.setId(item.remote->id());
        ref.setDirect(false);
        return;
    }
    IUnknown* identity = item.identity.Get();
    ref.setOrigin(runtime_.token());
    ref.setDirect(true);
    // The same identity exported again reuses its stub, which records the new interface and counts
    // one more export.
    if (const auto found = exports_.find(identity); found != exports_.end()) {
        found->second->remember(item.iid, item.pointer);
        found->second->exported();
        ref.setObject(found->second->self());
        ref.setId(found->second->id());
        return;
    }
    // Ids start at 1; exports_ is keyed by the identity pointer and erased in stubDestroyed.
    const std::uint64_t id = ++nextExportId_;
    auto stub = kj::heap<Stub>(weak_from_this(), item.identity, id, item.pointer, item.iid);
    stub->exported();
    exports_[identity] = stub.get();
    ref.setObject(stubs_.add(kj::mv(stub)));
    ref.setId(id);
}

void Connection::addTask(kj::Promise<void>&& task)
{
    runtime_.tasks().add(kj::mv(task));
}

void Connection::releaseForPeer(std::function<void()> release, const Causality& chain)
{
    // The release is registered before it is dispatched, so calls that arrive meanwhile are held
    // back by whenReleased.
    const std::uint64_t id = ++nextRelease_;
    releasing_.push_back(Releasing{id, chain});
    std::weak_ptr<Connection> weak = weak_from_this();
    Runtime& runtime = runtime_;
    runtime_.dispatcher().dispatch(chain, [&runtime, weak, id, release = std::move(release)]() mutable {
        // Clearing `release` drops its captures before the loop hears the release is done.
        release();
        release = nullptr;
        postReleaseDone(runtime, weak, id);
    });
}

void Connection::postReleaseDone(Runtime& runtime, std::weak_ptr<Connection> weak, std::uint64_t id)
{
    runtime.loop().post([weak = std::move(weak), id] {
        if (auto self = weak.lock()) {
            self->releaseDone(id);
        }
    });
}

void Connection::whenReleased(const Causality& chain, std::function<void()> action)
{
    // A release's own chain goes on only while a thread waits in it (a
    // destructor's call, called back): that thread then runs the release
    // and this work in order. Without one both would go to the pool side by
    // side, and a call could find the released object still there (the
    // peer's reopening of a storage it had just let go was refused).
    const bool ownChain = std::any_of(releasing_.begin(), releasing_.end(),
        [&](const Releasing& release) { return release.chain == chain; });
    // Example: with releasing_ holding {id 3, chain A}, a call of chain A runs now only if a
    // thread waits in A; a call of chain B is held until releaseDone(3).
    if (releasing_.empty() || (ownChain && runtime_.dispatcher().hasWaiter(chain))) {
        action();
        return;
    }
    heldBack_.push_back(std::move(action));
}

void Connection::releaseDone(std::uint64_t id)
{
    std::erase_if(releasing_, [id](const Releasing& release) { return release.id == id; });
    // What came after the releases goes on, in the order it came.
    while (releasing_.empty() && !heldBack_.empty()) {
        auto action = std::move(heldBack_.front());
        heldBack_.pop_front();
        action();
    }
}

void Connection::stubDestroyed(IUnknown* identity)
{
    VEMO_CHECK_LOOP_HOLDER();
    exports_.erase(identity);
}

kj::Promise<ComPtr<IUnknown>> Connection::importObject(wire::ObjectRef::Reader ref)
{
    VEMO_CHECK_LOOP_HOLDER();
    wire::Object::Client client = ref.getObject();
    const std::uint64_t origin = ref.getOrigin();
    const std::uint64_t id = ref.getId();
    const IID iid = getGuid(ref.getIid());
    const bool direct = ref.getDirect();
    // An object owned by another process always becomes a proxy.
    if (origin != runtime_.token()) {
        return importProxy(kj::mv(client), origin, id, iid, direct);
    }
    // One of ours come back: the capability itself must be our stub (a
    // peer cannot name our objects by number).
    auto self = shared_from_this();
    auto lookup = stubs_.getLocalServer(client);
    return lookup.then([self, client = kj::mv(client), origin, id, iid, direct](
                           kj::Maybe<wire::Object::Server&> server) mutable -> ComPtr<IUnknown> {
        // A capability that is not one of our stubs is still taken as a proxy under the origin and
        // id it carries.
        KJ_IF_MAYBE (stub, server) {
            return static_cast<Stub&>(*stub).identity();
        }
        return self->importProxy(kj::mv(client), origin, id, iid, direct);
    });
}

kj::Promise<std::vector<ComPtr<IUnknown>>> Connection::importObjects(capnp::List<wire::ObjectRef>::Reader refs)
{
    // An empty list gives an empty vector without joining promises.
    if (refs.size() == 0) {
        return std::vector<ComPtr<IUnknown>>();
    }
    auto imports = kj::heapArrayBuilder<kj::Promise<ComPtr<IUnknown>>>(refs.size());
    for (auto ref : refs) {
        imports.add(importObject(ref));
    }
    return kj::joinPromises(imports.finish()).then([](kj::Array<ComPtr<IUnknown>>&& objects) {
        std::vector<ComPtr<IUnknown>> result;
        result.reserve(objects.size());
        for (auto& object : objects) {
            result.push_back(std::move(object));
        }
        return result;
    });
}

ComPtr<IUnknown> Connection::importProxy(wire::Object::Client client, std::uint64_t origin, std::uint64_t id,
    const IID& iid, bool direct)
{
    const ProxyKey key{origin, id};
    {
        std::lock_guard guard(proxiesMutex_);
        // A known proxy is reused only if tryAddRef succeeds; adopt then takes over that added
        // reference, and the endpoint counts one more import. A proxy whose count already fell to
        // zero is replaced below.
        if (const auto found = proxies_.find(key); found != proxies_.end() && found->second->tryAddRef()) {
            static_cast<RemoteEndpoint&>(found->second->endpoint()).imported();
            return ComPtr<IUnknown>::adopt(found->second);
        }
    }
    auto endpoint = std::make_unique<RemoteEndpoint>(shared_from_this(), kj::mv(client), origin, id, direct);
    RemoteEndpoint* raw = endpoint.get();
    auto manager = ProxyManager::create(std::move(endpoint), std::span<const IID>(&iid, 1));
    raw->setManager(manager.Get());
    std::lock_guard guard(proxiesMutex_);
    // A replacement overwrites the old entry; forgetProxy erases only when the stored manager
    // matches, so a dying proxy cannot remove its successor.
    proxies_[key] = manager.Get();
    return ComPtr<IUnknown>(std::move(manager));
}

void Connection::forgetProxy(std::uint64_t origin, std::uint64_t id, ProxyManager* manager)
{
    std::lock_guard guard(proxiesMutex_);
    const auto found = proxies_.find(ProxyKey{origin, id});
    if (found != proxies_.end() && found->second == manager) {
        proxies_.erase(found);
    }
}

std::uint64_t Connection::addIncoming(kj::Own<kj::PromiseFulfiller<IncomingPtr>> fulfiller)
{
    VEMO_CHECK_LOOP_HOLDER();
    // Ids start at 1 and are unique for the connection's life.
    const std::uint64_t id = ++nextIncoming_;
    incoming_.emplace(id, kj::mv(fulfiller));
    return id;
}

void Connection::finishIncoming(std::uint64_t id, IncomingPtr result)
{
    VEMO_CHECK_LOOP_HOLDER();
    const auto found = incoming_.find(id);
    if (found == incoming_.end()) {
        return; // the call was given up; dropping `result` lets its thread go on
    }
    auto fulfiller = kj::mv(found->second);
    incoming_.erase(found);
    // The objects the reply hands back stay referenced by the call's thread
    // a moment after the peer has the reply: until that thread lets go, the
    // peer's next calls wait as they wait for a release (a storage the peer
    // was handed and let go must be free for its next open).
    IncomingResult& answer = **result;
    // Only a successful reply that hands back objects registers a release; the id is written under
    // the answer's mutex because returnIncoming reads it under that mutex once `built` is set.
    if (SUCCEEDED(answer.stub.result) && !answer.prepared.empty()) {
        std::lock_guard guard(answer.mutex);
        answer.dropping = ++nextRelease_;
        releasing_.push_back(Releasing{answer.dropping, answer.chain});
    }
    fulfiller->fulfill(std::move(result));
}

} // namespace vemo::com::rpc
