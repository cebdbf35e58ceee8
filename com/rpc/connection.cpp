#include "com/rpc/connection.h"

#include <algorithm>
#include <cstring>

#include <capnp/message.h>

#include "com/rpc/connection_watch.h"
#include "com/rpc/rpc_runtime.h"
#include "platform/log.h"

// Members documented "loop holder only" check it in debug builds: the loop
// moves between threads, so the check is on holding it, not on a thread.
#ifdef NDEBUG
#define VEMO_CHECK_LOOP_HOLDER() static_cast<void>(0)
#else
#define VEMO_CHECK_LOOP_HOLDER()                                                                          \
    do {                                                                                                  \
        if (!runtime_.loop().isCurrent()) {                                                               \
            ::vemo::platform::threadCheckFailed("loop holder", __FILE__, __LINE__, __func__);             \
        }                                                                                                 \
    } while (false)
#endif

namespace vemo::com::rpc {

// ----------------------------------------------------------- wire helpers

void putGuid(wire::Guid::Builder to, const GUID& guid)
{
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

Causality getCausality(wire::Causality::Reader from) { return Causality{from.getOrigin(), from.getSerial()}; }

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
    record.source = from.getSource().cStr();
    record.description = from.getDescription().cStr();
    record.helpFile = from.getHelpFile().cStr();
    record.helpContext = from.getHelpContext();
    return record;
}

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

// Hands `value` to a pool thread to be dropped there: what it holds may be
// this process's objects, whose releases run their code.
template <class T>
void dropOffLoop(Runtime& runtime, T&& value)
{
    auto held = std::make_shared<std::decay_t<T>>(std::forward<T>(value));
    runtime.dispatcher().run([held] {});
}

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

// Hands a finished incoming call to its connection's loop, waits
// until the reply is built, then lets go of the call's objects here.
void returnIncoming(Runtime& runtime, std::weak_ptr<Connection> weak, std::uint64_t id,
    std::shared_ptr<IncomingResult> result)
{
    auto handle = std::make_shared<IncomingPtr>(std::make_unique<IncomingHandle>(result));
    const bool posted = runtime.loop().post([weak, id, handle] {
        IncomingPtr owned = std::move(*handle);
        if (auto connection = weak.lock()) {
            connection->finishIncoming(id, std::move(owned));
        }
    });
    handle.reset();
    std::uint64_t dropping = 0;
    if (posted) {
        std::unique_lock lock(result->mutex);
        result->changed.wait(lock, [&] { return result->built; });
        dropping = result->dropping;
    }
    result->prepared.clear();
    result->stub = StubResult();
    if (dropping != 0) {
        Connection::postReleaseDone(runtime, weak, dropping);
    }
}

// Loop holder: runs `job` for an incoming request on a pool thread once
// the releases sent before it in its chain have been carried out; the
// promise holds what the job filled in until the reply is built.
kj::Promise<IncomingPtr> serveIncoming(const std::shared_ptr<Connection>& connection, const Causality& chain,
    std::function<void(IncomingResult&)> job)
{
    auto received = kj::newPromiseAndFulfiller<IncomingPtr>();
    const std::uint64_t id = connection->addIncoming(kj::mv(received.fulfiller));
    Runtime& runtime = connection->runtime();
    std::weak_ptr<Connection> weak = connection;
    // Taken now, while the connection lives: a call whose connection has
    // ended meanwhile still runs as its remote caller's.
    const std::uint64_t caller = connection->id();
    const CallerIdentity identity = connection->peerIdentity();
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

// Readies the interfaces a successful request hands back; when that fails
// the request fails and hands back nothing.
void prepareAnswer(IncomingResult& result)
{
    if (SUCCEEDED(result.stub.result)) {
        const HRESULT prepared = prepareInterfaces(result.stub.out.interfaces(), result.prepared);
        if (FAILED(prepared)) {
            result.stub.result = prepared;
            result.stub.out.bytes().clear();
            result.prepared.clear();
        }
    }
}

} // namespace

// ------------------------------------------------------------------- Stub

// This process's object as the peer of one connection sees it: calls and
// interface questions go to the call dispatcher; the object is released
// (on a pool thread) when the peer lets go of it.
class Stub final : public wire::Object::Server {
public:
    struct Target {
        ComPtr<IUnknown> identity;
        std::mutex mutex;
        std::unordered_map<IID, ComPtr<IUnknown>> interfaces;

        HRESULT find(const IID& iid, ComPtr<IUnknown>& out)
        {
            {
                std::lock_guard guard(mutex);
                if (const auto found = interfaces.find(iid); found != interfaces.end()) {
                    out = found->second;
                    return S_OK;
                }
            }
            ComPtr<IUnknown> pointer;
            const HRESULT hr = identity->QueryInterface(iid, pointer.ReleaseAndGetVoidAddressOf());
            if (FAILED(hr)) {
                return hr;
            }
            std::lock_guard guard(mutex);
            interfaces.try_emplace(iid, pointer);
            out = std::move(pointer);
            return S_OK;
        }
    };

    Stub(std::weak_ptr<Connection> connection, ComPtr<IUnknown> identity, std::uint64_t id, IUnknown* pointer,
        const IID& iid)
        : connection_(std::move(connection))
        , target_(std::make_shared<Target>())
        , identity_(identity.Get())
        , id_(id)
    {
        target_->identity = std::move(identity);
        remember(iid, pointer);
    }

    ~Stub()
    {
        auto connection = connection_.lock();
        if (connection) {
            connection->stubDestroyed(identity_);
        }
        if (!target_) {
            return; // released by the peer already
        }
        if (!connection) {
            dropOffLoop(Runtime::instance(), std::move(target_));
        } else if (connection->alive()) {
            auto target = std::move(target_);
            connection->releaseForPeer([target]() mutable { target.reset(); }, connection->runtime().dispatcher().newChain());
        } else {
            dropOffLoop(connection->runtime(), std::move(target_));
        }
    }

    std::uint64_t id() const { return id_; }
    // The object, or null once the peer has released it.
    ComPtr<IUnknown> identity() const { return target_ ? target_->identity : ComPtr<IUnknown>(); }
    // Loop holder: the stub goes into a message once more.
    void exported() { ++exported_; }
    wire::Object::Client self() { return thisCap(); }
    // Loop holder: an interface the object is known to have.
    void remember(const IID& iid, IUnknown* pointer)
    {
        if (!target_) {
            return;
        }
        std::lock_guard guard(target_->mutex);
        target_->interfaces.try_emplace(iid, ComPtr<IUnknown>(pointer));
    }

protected:
    kj::Promise<void> release(ReleaseContext context) override
    {
        released_ += context.getParams().getCount();
        auto connection = connection_.lock();
        if (released_ < exported_ || !target_ || !connection) {
            return kj::READY_NOW;
        }
        // Every reference the peer had is back: the object is released now,
        // whatever the transport still keeps of the capability.
        connection->stubDestroyed(identity_);
        auto target = std::move(target_);
        connection->releaseForPeer([target]() mutable { target.reset(); },
            getCausality(context.getParams().getCausality()));
        return kj::READY_NOW;
    }

    // What a call answers when it cannot reach the object; null when it can.
    template <typename Context>
    kj::Maybe<kj::Promise<void>> unreachable(const std::shared_ptr<Connection>& connection, Context& context)
    {
        if (!connection || !connection->alive()) {
            return kj::Promise<void>(KJ_EXCEPTION(DISCONNECTED, "the connection has ended"));
        }
        if (!target_) {
            context.getResults().setResult(CO_E_OBJNOTCONNECTED);
            return kj::Promise<void>(kj::READY_NOW);
        }
        return nullptr;
    }

    kj::Promise<void> call(CallContext context) override
    {
        auto connection = connection_.lock();
        KJ_IF_MAYBE (answer, unreachable(connection, context)) {
            return kj::mv(*answer);
        }
        // Everything the call needs, shared by the continuations on the loop
        // thread and the job that runs it; the job empties it, so that this
        // process's objects in it are released on the job's thread.
        struct Incoming {
            IID iid;
            std::uint16_t method;
            Causality chain;
            std::vector<BYTE> data;
            std::vector<ComPtr<IUnknown>> objects;
            std::shared_ptr<Target> target;
        };
        auto params = context.getParams();
        auto incoming = std::make_shared<Incoming>();
        incoming->iid = getGuid(params.getIid());
        incoming->method = params.getMethod();
        incoming->chain = getCausality(params.getCausality());
        const auto args = params.getArgs();
        incoming->data.assign(args.begin(), args.end());
        incoming->target = target_;
        auto importing = connection->importObjects(params.getObjects());
        context.releaseParams();
        return importing
            .then([connection, incoming](std::vector<ComPtr<IUnknown>>&& objects) {
                incoming->objects = std::move(objects);
                return serveIncoming(connection, incoming->chain, [incoming](IncomingResult& result) {
                    const InterfaceMarshaller* marshaller = findMarshaller(incoming->iid);
                    ComPtr<IUnknown> pointer;
                    const HRESULT found =
                        marshaller != nullptr ? incoming->target->find(incoming->iid, pointer) : E_NOINTERFACE;
                    if (SUCCEEDED(found)) {
                        Reader reader(incoming->data, incoming->objects);
                        runStub(*marshaller, pointer.Get(), incoming->method, reader, result.stub);
                    } else {
                        result.stub.result = found;
                    }
                    pointer.Reset();
                    incoming->objects.clear();
                    incoming->target.reset();
                    prepareAnswer(result);
                });
            })
            .then([context, connection](IncomingPtr&& handle) mutable {
                IncomingPtr held = std::move(handle); // let go of below, not when the call ends
                IncomingResult& result = **held;
                auto results = context.getResults();
                results.setResult(result.stub.result);
                if (SUCCEEDED(result.stub.result)) {
                    auto& bytes = result.stub.out.bytes();
                    results.setData(kj::arrayPtr(bytes.data(), bytes.size()));
                    auto refs = results.initObjects(static_cast<unsigned>(result.prepared.size()));
                    for (unsigned i = 0; i < result.prepared.size(); ++i) {
                        connection->exportInterface(result.prepared[i], refs[i]);
                    }
                }
                if (result.stub.error) {
                    putError(results.initError(), *result.stub.error);
                }
            });
    }

    kj::Promise<void> queryInterface(QueryInterfaceContext context) override
    {
        auto connection = connection_.lock();
        KJ_IF_MAYBE (answer, unreachable(connection, context)) {
            return kj::mv(*answer);
        }
        auto params = context.getParams();
        const IID iid = getGuid(params.getIid());
        const Causality chain = getCausality(params.getCausality());
        // The job lets go of the object on its own thread.
        auto target = std::make_shared<std::shared_ptr<Target>>(target_);
        auto answered = serveIncoming(connection, chain, [target, iid](IncomingResult& result) {
            ComPtr<IUnknown> pointer;
            // An interface nobody here can marshal is as good as missing.
            result.stub.result = findMarshaller(iid) != nullptr ? (*target)->find(iid, pointer) : E_NOINTERFACE;
            pointer.Reset();
            target->reset();
        });
        return answered.then([context](IncomingPtr&& handle) mutable {
            IncomingPtr held = std::move(handle);
            IncomingResult& result = **held;
            context.getResults().setResult(result.stub.result);
        });
    }

private:
    std::weak_ptr<Connection> connection_;
    std::shared_ptr<Target> target_;
    IUnknown* identity_; // the key of this stub in its connection's exports
    std::uint64_t id_;
    std::uint64_t exported_ = 0;
    std::uint64_t released_ = 0;
};

// ------------------------------------------------------------- HostServer

// What this process offers first on every connection.
class HostServer final : public wire::Host::Server {
public:
    explicit HostServer(std::weak_ptr<Connection> connection)
        : connection_(std::move(connection))
    {
    }

protected:
    kj::Promise<void> ping(PingContext) override { return kj::READY_NOW; }

    kj::Promise<void> getClassObject(GetClassObjectContext context) override
    {
        auto connection = connection_.lock();
        if (!connection || !connection->alive()) {
            return KJ_EXCEPTION(DISCONNECTED, "the connection has ended");
        }
        auto params = context.getParams();
        const CLSID clsid = getGuid(params.getClsid());
        const IID iid = getGuid(params.getIid());
        const Causality chain = getCausality(params.getCausality());
        Runtime& runtime = connection->runtime();
        auto answered = serveIncoming(connection, chain, [&runtime, clsid, iid](IncomingResult& result) {
            ComPtr<IUnknown> object;
            result.stub.result = runtime.registeredClassObject(clsid, iid, object.ReleaseAndGetVoidAddressOf());
            if (SUCCEEDED(result.stub.result) && object) {
                result.stub.out.interfacePointer(object.Get(), iid);
                prepareAnswer(result);
            }
        });
        return answered.then([context, connection](IncomingPtr&& handle) mutable {
            IncomingPtr held = std::move(handle);
            IncomingResult& result = **held;
            auto results = context.getResults();
            results.setResult(result.stub.result);
            if (SUCCEEDED(result.stub.result) && !result.prepared.empty()) {
                connection->exportInterface(result.prepared.front(), results.initObject());
            }
        });
    }

private:
    std::weak_ptr<Connection> connection_;
};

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
    vatId.setSide(side_ == Side::CLIENT ? Side::SERVER : Side::CLIENT);
    peerHost_ = kj::heap<wire::Host::Client>(rpc_->bootstrap(vatId).castAs<wire::Host>());
    runtime_.tasks().add(network_->onDisconnect().then([weak] {
        if (auto self = weak.lock()) {
            self->abort(RPC_E_DISCONNECTED, "the peer went away");
        }
    }));
    if (peerTimeout_ != platform::kInfinite && peerTimeout_.count() > 0) {
        runtime_.tasks().add(heartbeat());
    }
}

kj::Promise<void> Connection::heartbeat()
{
    const auto interval = std::max<std::int64_t>(peerTimeout_.count() / 4, 5);
    std::weak_ptr<Connection> weak = weak_from_this();
    return runtime_.io().timer.afterDelay(interval * kj::MILLISECONDS).then([weak]() -> kj::Promise<void> {
        auto self = weak.lock();
        if (!self || !self->alive()) {
            return kj::READY_NOW;
        }
        const auto now = self->runtime_.io().timer.now();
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
        return self->heartbeat();
    });
}

void Connection::abort(HRESULT why, const char* reason)
{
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
    peerHost_ = nullptr;
    rpc_ = nullptr;
    network_ = nullptr;
    stream_ = nullptr;
}

HRESULT Connection::failureFor(const kj::Exception& exception) const
{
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
    if (const auto found = exports_.find(identity); found != exports_.end()) {
        found->second->remember(item.iid, item.pointer);
        found->second->exported();
        ref.setObject(found->second->self());
        ref.setId(found->second->id());
        return;
    }
    const std::uint64_t id = ++nextExportId_;
    auto stub = kj::heap<Stub>(weak_from_this(), item.identity, id, item.pointer, item.iid);
    stub->exported();
    exports_[identity] = stub.get();
    ref.setObject(stubs_.add(kj::mv(stub)));
    ref.setId(id);
}

void Connection::addTask(kj::Promise<void>&& task) { runtime_.tasks().add(kj::mv(task)); }

void Connection::releaseForPeer(std::function<void()> release, const Causality& chain)
{
    const std::uint64_t id = ++nextRelease_;
    releasing_.push_back(Releasing{id, chain});
    std::weak_ptr<Connection> weak = weak_from_this();
    Runtime& runtime = runtime_;
    runtime_.dispatcher().dispatch(chain, [&runtime, weak, id, release = std::move(release)]() mutable {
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
    if (origin != runtime_.token()) {
        return importProxy(kj::mv(client), origin, id, iid, direct);
    }
    // One of ours come back: the capability itself must be our stub (a
    // peer cannot name our objects by number).
    auto self = shared_from_this();
    auto lookup = stubs_.getLocalServer(client);
    return lookup.then([self, client = kj::mv(client), origin, id, iid, direct](
                           kj::Maybe<wire::Object::Server&> server) mutable -> ComPtr<IUnknown> {
        KJ_IF_MAYBE (stub, server) {
            return static_cast<Stub&>(*stub).identity();
        }
        return self->importProxy(kj::mv(client), origin, id, iid, direct);
    });
}

kj::Promise<std::vector<ComPtr<IUnknown>>> Connection::importObjects(capnp::List<wire::ObjectRef>::Reader refs)
{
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
    if (SUCCEEDED(answer.stub.result) && !answer.prepared.empty()) {
        std::lock_guard guard(answer.mutex);
        answer.dropping = ++nextRelease_;
        releasing_.push_back(Releasing{answer.dropping, answer.chain});
    }
    fulfiller->fulfill(std::move(result));
}

// --------------------------------------------------------- RemoteEndpoint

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
    connection_->runtime().roundTrip(connection_,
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
    connection_->runtime().roundTrip(connection_,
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
