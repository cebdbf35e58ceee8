/*
 * Answers a peer's request for one of this process's registered class objects: it turns away an
 * ended or refused connection, decodes the class, interface and causality, runs the lookup on a
 * pool thread through serveIncoming, and back on the loop writes the result and exports the object
 * returned.
 */
#include "com/rpc/host_server.h"

#include "com/rpc/connection.h"
#include "com/rpc/rpc_runtime.h"

namespace vemo::com::rpc {

kj::Promise<void> HostServer::getClassObject(GetClassObjectContext context)
{
    auto connection = connection_.lock();
    // `connection_` is weak, so a connection already destroyed fails the same way as one that has
    // ended.
    if (!connection || !connection->alive()) {
        return KJ_EXCEPTION(DISCONNECTED, "the connection has ended");
    }
    if (!connection->refusing().empty()) {
        // A peer this process does not admit learns why from its first call.
        return kj::Exception(kj::Exception::Type::FAILED, __FILE__, __LINE__, kj::heapString(connection->refusing()));
    }
    auto params = context.getParams();
    const CLSID clsid = getGuid(params.getClsid());
    const IID iid = getGuid(params.getIid());
    const Causality chain = getCausality(params.getCausality());
    Runtime& runtime = connection->runtime();
    auto answered = serveIncoming(connection, chain, [&runtime, clsid, iid](IncomingResult& result) {
        ComPtr<IUnknown> object;
        result.stub.result = runtime.registeredClassObject(clsid, iid, object.ReleaseAndGetVoidAddressOf());
        // Only a success with a non-null object is prepared; otherwise `prepared` stays empty and
        // no object is exported.
        if (SUCCEEDED(result.stub.result) && object) {
            result.stub.out.interfacePointer(object.Get(), iid);
            prepareAnswer(result);
        }
    });
    return answered.then([context, connection](IncomingPtr&& handle) mutable {
        // The handle lives to the end of this lambda, so the job's thread keeps its references
        // until exportInterface has built the stub.
        IncomingPtr held = std::move(handle);
        IncomingResult& result = **held;
        auto results = context.getResults();
        results.setResult(result.stub.result);
        if (SUCCEEDED(result.stub.result) && !result.prepared.empty()) {
            connection->exportInterface(result.prepared.front(), results.initObject());
        }
    });
}

} // namespace vemo::com::rpc
