// A client program for the test across processes:
//
//   vemo-server-test-client <socket> [agent|block]
//   vemo-server-test-client <socket> snapshot
//
// The first
// reaches the server object through the socket, registers itself as a
// client, advises an event sink (with "block" one that never returns from
// a call; with "agent" it also creates the fake agent), says
// "ready <client id>" and then waits until it is killed. The second makes
// a ThreadTraceSnapshot in the server, adds a thread, tries to aggregate
// one into an object of its own, and prints the three results and the
// count: "<add> <count> <aggregate>" in hex.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "com/bstr.h"
#include "com/connection_point.h"
#include "com/object.h"
#include "com/rpc/proxy.h"
#include "com/rpc/runtime.h"
#include "interfaces/orvel_server.h"
#include "interfaces/server_classes.h"
#include "server/thread_trace_snapshot.h"

extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_orvel_shared[];
extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_orvel_server[];

namespace {

class QuietSink : public vemo::com::ComObjectRoot, public IOrvelServerEvents {
public:
    using InterfaceMap = vemo::com::InterfaceMap<vemo::com::Entry<IOrvelServerEvents>>;
    HRESULT ServerEvent(enServerEvent, SHORT, SHORT) override { return hang(); }
    HRESULT TextMessage(BSTR) override { return hang(); }
    static inline std::atomic<bool> blocks{false};

private:
    // A client that has stopped answering: the call never returns.
    static HRESULT hang()
    {
        while (blocks) {
            ::pause();
        }
        return S_OK;
    }
};

int fail(const char* step, HRESULT hr)
{
    std::printf("failed %s %08X\n", step, static_cast<unsigned>(hr));
    std::fflush(stdout);
    return 2;
}

int snapshot(const vemo::com::rpc::ServerAddress& address)
{
    using namespace vemo::com;
    ComPtr<IClassFactory> factory;
    HRESULT hr = rpc::getRemoteClassObject(address, vemo::server::CLSID_ThreadTraceSnapshot, IID_IClassFactory,
        factory.ReleaseAndGetVoidAddressOf());
    ComPtr<IThreadTraceSnapshot> remote;
    if (FAILED(hr)
        || FAILED(
            hr = factory->CreateInstance(nullptr, IID_IThreadTraceSnapshot, remote.ReleaseAndGetVoidAddressOf()))) {
        return fail("snapshot", hr);
    }
    Bstr name("Transmit");
    const HRESULT added = remote->AddThread(7, name.get());
    LONG count = 0;
    remote->get_ThreadCount(&count);
    ComPtr<ComObject<QuietSink>> outer;
    makeObject(&outer);
    ComPtr<IUnknown> inner;
    const HRESULT aggregated = factory->CreateInstance(outer->unknown(), IID_IUnknown,
        inner.ReleaseAndGetVoidAddressOf());
    std::printf("%08X %ld %08X\n", static_cast<unsigned>(added), static_cast<long>(count),
        static_cast<unsigned>(aggregated));
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace vemo::com;
    if (argc < 2) {
        std::fprintf(stderr, "usage: vemo-server-test-client SOCKET [agent]\n");
        return 1;
    }
    QuietSink::blocks = argc > 2 && std::strcmp(argv[2], "block") == 0;
    rpc::registerMarshallers(vemoMarshallers_orvel_shared);
    rpc::registerMarshallers(vemoMarshallers_orvel_server);
    rpc::ServerAddress address;
    address.socket = argv[1];
    if (argc > 2 && std::strcmp(argv[2], "snapshot") == 0) {
        return snapshot(address);
    }
    ComPtr<IClassFactory> factory;
    HRESULT hr = rpc::getRemoteClassObject(address, CLSID_OrvelServer, IID_IClassFactory,
        factory.ReleaseAndGetVoidAddressOf());
    if (FAILED(hr)) {
        return fail("reach", hr);
    }
    ComPtr<IOrvelServer> server;
    if (FAILED(hr = factory->CreateInstance(nullptr, IID_IOrvelServer, server.ReleaseAndGetVoidAddressOf()))) {
        return fail("create", hr);
    }
    SHORT id = 0;
    Bstr name("killed"), machine("here");
    if (FAILED(hr = server->ClientRegister(name.get(), machine.get(), static_cast<LONG>(::getpid()), 0, &id))) {
        return fail("register", hr);
    }
    ComPtr<IConnectionPointContainer> container;
    ComPtr<IConnectionPoint> point;
    ComPtr<ComObject<QuietSink>> sink;
    DWORD cookie = 0;
    if (FAILED(hr = server.As(&container))
        || FAILED(hr = container->FindConnectionPoint(IID_IOrvelServerEvents, point.GetAddressOf()))
        || FAILED(hr = makeObject(&sink)) || FAILED(hr = point->Advise(sink->unknown(), &cookie))) {
        return fail("advise", hr);
    }
    ComPtr<IOrvelComponent> agent;
    if (argc > 2 && std::strcmp(argv[2], "agent") == 0) {
        Bstr progId("Vemo.FakeAgent.1");
        SHORT agentId = 0;
        if (FAILED(hr = server->ComponentCreate(progId.get(), 0, &agentId, agent.GetAddressOf()))) {
            return fail("agent", hr);
        }
    }
    std::printf("ready %d\n", id);
    std::fflush(stdout);
    for (;;) {
        ::pause();
    }
}
