// A client program for the test across processes:
//
//   vemo-server-test-client <socket> [agent]
//
// reaches the server object through the socket, registers itself as a
// client, advises an event sink (and with "agent" creates the fake agent),
// says "ready <client id>" and then waits until it is killed.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "com/bstr.h"
#include "com/connection_point.h"
#include "com/object.h"
#include "com/rpc/proxy.h"
#include "com/rpc/runtime.h"
#include "interfaces/orvel_server.h"
#include "server/server_ids.h"

extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_orvel_shared[];
extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_orvel_server[];

namespace {

class QuietSink : public vemo::com::ComObjectRoot, public IOrvelServerEvents {
public:
    using InterfaceMap = vemo::com::InterfaceMap<vemo::com::Entry<IOrvelServerEvents>>;
    HRESULT ServerEvent(enServerEvent, SHORT, SHORT) override { return S_OK; }
    HRESULT TextMessage(BSTR) override { return S_OK; }
};

int fail(const char* step, HRESULT hr)
{
    std::printf("failed %s %08X\n", step, static_cast<unsigned>(hr));
    std::fflush(stdout);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace vemo::com;
    if (argc < 2) {
        std::fprintf(stderr, "usage: vemo-server-test-client SOCKET [agent]\n");
        return 1;
    }
    rpc::registerMarshallers(vemoMarshallers_orvel_shared);
    rpc::registerMarshallers(vemoMarshallers_orvel_server);
    rpc::ServerAddress address;
    address.socket = argv[1];
    ComPtr<IClassFactory> factory;
    HRESULT hr = rpc::getRemoteClassObject(address, vemo::server::CLSID_OrvelServer, IID_IClassFactory,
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
