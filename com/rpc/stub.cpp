/*
 * Serves the calls and interface questions that one connection's peer makes on an object of this
 * process, and releases that object once the peer has returned every reference. A Stub reaches its
 * object through a shared Target, which caches the interfaces found so far under a mutex. A call
 * copies its arguments out of the message, imports the peer's objects, runs the marshaller in a
 * job through serveIncoming, and then writes the answer back on the loop. The Target is moved out
 * of the stub either by release or by the destructor. Its last reference is then handed to the
 * connection's releaseForPeer or to a dispatcher job.
 */
#include "com/rpc/stub.h"

#include <type_traits>
#include <utility>
#include <vector>

#include "com/rpc/connection.h"
#include "com/rpc/rpc_runtime.h"

namespace vemo::com::rpc {

namespace {

// Hands `value` to a pool thread to be dropped there: what it holds may be
// this process's objects, whose releases run their code.
template <class T> void dropOffLoop(Runtime& runtime, T&& value)
{
    // Once this function returns, the job's captured copy is the only reference, so the value is
    // destroyed wherever the dispatcher destroys that lambda.
    auto held = std::make_shared<std::decay_t<T>>(std::forward<T>(value));
    runtime.dispatcher().run([held] {});
}

} // namespace

// On a cache miss, QueryInterface runs with the mutex unlocked, so the object's code never runs
// under the lock. Failures are not cached, so a missing id is asked again on every call.
HRESULT Stub::Target::find(const IID& iid, ComPtr<IUnknown>& out)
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
    // try_emplace keeps any entry another thread stored between the two locks; out receives this
    // call's own pointer either way.
    interfaces.try_emplace(iid, pointer);
    out = std::move(pointer);
    return S_OK;
}

Stub::Stub(std::weak_ptr<Connection> connection, ComPtr<IUnknown> identity, std::uint64_t id, IUnknown* pointer,
    const IID& iid)
    : connection_(std::move(connection))
    , target_(std::make_shared<Target>())
    , identity_(identity.Get())
    , id_(id)
{
    // The initializer list has already copied the raw pointer into identity_, so moving identity
    // away here is safe to do afterwards.
    target_->identity = std::move(identity);
    remember(iid, pointer);
}

Stub::~Stub()
{
    // The connection is told even when the object is already gone, so it stops finding this stub
    // under identity_.
    auto connection = connection_.lock();
    if (connection) {
        connection->stubDestroyed(identity_);
    }
    if (!target_) {
        return; // released by the peer already
    }
    // With no connection, the process-wide runtime's pool takes the object; a dead connection's
    // own runtime takes it. Only a live connection routes the release through releaseForPeer, on a
    // new causality chain.
    if (!connection) {
        dropOffLoop(Runtime::instance(), std::move(target_));
    } else if (connection->alive()) {
        auto target = std::move(target_);
        connection->releaseForPeer([target]() mutable { target.reset(); },
            connection->runtime().dispatcher().newChain());
    } else {
        dropOffLoop(connection->runtime(), std::move(target_));
    }
}

kj::Promise<void> Stub::release(ReleaseContext context)
{
    // Counts add up across messages. For example, a stub exported three times is let go on the
    // message that brings released_ from 2 to 3.
    released_ += context.getParams().getCount();
    auto connection = connection_.lock();
    // This also does nothing when target_ is already gone or the connection has ended; in the
    // latter case the destructor drops the Target later.
    if (released_ < exported_ || !target_ || !connection) {
        return kj::READY_NOW;
    }
    // Every reference the peer had is back: the object is released now,
    // whatever the transport still keeps of the capability.
    connection->stubDestroyed(identity_);
    auto target = std::move(target_);
    // Unlike the destructor, this runs the release on the peer's causality chain taken from the
    // message.
    connection->releaseForPeer([target]() mutable { target.reset(); },
        getCausality(context.getParams().getCausality()));
    return kj::READY_NOW;
}

template <typename Context>
kj::Maybe<kj::Promise<void>> Stub::unreachable(const std::shared_ptr<Connection>& connection, Context& context)
{
    // A dead connection fails the call at the transport level; a released object instead answers
    // with an ordinary CO_E_OBJNOTCONNECTED result.
    if (!connection || !connection->alive()) {
        return kj::Promise<void>(KJ_EXCEPTION(DISCONNECTED, "the connection has ended"));
    }
    if (!target_) {
        context.getResults().setResult(CO_E_OBJNOTCONNECTED);
        return kj::Promise<void>(kj::READY_NOW);
    }
    return nullptr;
}

kj::Promise<void> Stub::call(CallContext context)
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
    // releaseParams lets the request message go, so every field the job needs is copied out before
    // that call.
    auto incoming = std::make_shared<Incoming>();
    incoming->iid = getGuid(params.getIid());
    incoming->method = params.getMethod();
    incoming->chain = getCausality(params.getCausality());
    const auto args = params.getArgs();
    incoming->data.assign(args.begin(), args.end());
    // The job holds its own Target reference, so a release arriving mid-call moves target_ away
    // while the object stays alive until the job drops it.
    incoming->target = target_;
    auto importing = connection->importObjects(params.getObjects());
    context.releaseParams();
    return importing
        .then([connection, incoming](std::vector<ComPtr<IUnknown>>&& objects) {
            incoming->objects = std::move(objects);
            return serveIncoming(connection, incoming->chain, [incoming](IncomingResult& result) {
                // Without a marshaller for the id the object is never queried, and the call
                // answers E_NOINTERFACE.
                const InterfaceMarshaller* marshaller = findMarshaller(incoming->iid);
                ComPtr<IUnknown> pointer;
                const HRESULT found = marshaller != nullptr ? incoming->target->find(incoming->iid, pointer)
                                                            : E_NOINTERFACE;
                if (SUCCEEDED(found)) {
                    Reader reader(incoming->data, incoming->objects);
                    runStub(*marshaller, pointer.Get(), incoming->method, reader, result.stub);
                } else {
                    result.stub.result = found;
                }
                // The pointer, the imported objects and the Target reference are all let go inside
                // the job, so their releases run on the job's thread rather than in the loop
                // continuation.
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
            // Data and object references are written only on success, while error info is written
            // whenever the stub produced one, failures included.
            if (SUCCEEDED(result.stub.result)) {
                auto& bytes = result.stub.out.bytes();
                results.setData(kj::arrayPtr(bytes.data(), bytes.size()));
                auto refs = results.initObjects(static_cast<unsigned>(result.prepared.size()));
                for (unsigned i = 0; i < result.prepared.size(); ++i) {
                    // refs[i] receives result.prepared[i], so references keep the order in which
                    // they were prepared.
                    connection->exportInterface(result.prepared[i], refs[i]);
                }
            }
            if (result.stub.error) {
                putError(results.initError(), *result.stub.error);
            }
        });
}

kj::Promise<void> Stub::queryInterface(QueryInterfaceContext context)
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
        // Only the HRESULT travels back; a found interface stays cached in the Target for later
        // calls.
        context.getResults().setResult(result.stub.result);
    });
}

} // namespace vemo::com::rpc
