// A client in a process of its own, for what the tests do to clients:
//
//   rpc-test-client hold <socket>     holds items and a sink, says "ready",
//                                     then waits inside a call (the tests
//                                     kill or stop it there)
//   rpc-test-client connect <socket>  asks for the server object, prints
//                                     the result, the object's identity and
//                                     who the server saw calling (user,
//                                     group, process), and exits 0 when it
//                                     got it; when refused, the result and
//                                     the error object's description, and
//                                     exits 2
//   rpc-test-client at-exit <socket>  meets the remote calls (nobody
//                                     listens on the socket), then, as it
//                                     exits after they have ended, asks the
//                                     settings store's class for the server
//                                     and prints the result
//
// Else it reaches the server through the socket named, without the
// settings store (the refused client runs as another user).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "com/activation.h"
#include "com/bstr.h"
#include "com/error_info.h"
#include "com/rpc/proxy.h"
#include "com/rpc/runtime.h"
#include "com/rpc/tests/rpc_test_objects.h"

extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_rpc_test[];

int main(int argc, char** argv)
{
    using namespace vemo::com;
    if (argc != 3) {
        std::fprintf(stderr, "usage: rpc-test-client hold|connect|at-exit SOCKET\n");
        return 1;
    }
    // No settings store to find proxies and stubs in: they are linked in.
    rpc::registerMarshallers(vemoMarshallers_rpc_test);
    rpc::ServerAddress address;
    address.socket = argv[2];
    if (std::strcmp(argv[1], "at-exit") == 0) {
        // Registered before the remote calls' own end, so it runs after it.
        std::atexit([] {
            ComPtr<ITestServer> late;
            const HRESULT hr = late.CoCreateInstance(CLSID_TestServer, nullptr, CLSCTX_LOCAL_SERVER);
            std::printf("%08X\n", static_cast<unsigned>(hr));
            std::fflush(stdout);
        });
        IUnknown* unused = nullptr;
        return rpc::getRemoteClassObject(address, CLSID_TestServer, IID_IClassFactory,
                   reinterpret_cast<void**>(&unused))
                == HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE)
            ? 0
            : 3;
    }
    ComPtr<IClassFactory> factory;
    const HRESULT found = rpc::getRemoteClassObject(address, CLSID_TestServer, IID_IClassFactory,
        factory.ReleaseAndGetVoidAddressOf());
    ComPtr<ITestServer> server;
    const HRESULT hr = SUCCEEDED(found)
        ? factory->CreateInstance(nullptr, IID_ITestServer, server.ReleaseAndGetVoidAddressOf())
        : found;
    if (std::strcmp(argv[1], "connect") == 0 && FAILED(hr)) {
        ComPtr<IErrorInfo> error;
        Bstr why;
        if (GetErrorInfo(0, error.GetAddressOf()) == S_OK && error) {
            error->GetDescription(why.put());
        }
        std::printf("%08X %s\n", static_cast<unsigned>(hr), why.str().c_str());
        return 2;
    }
    if (std::strcmp(argv[1], "connect") == 0) {
        LONGLONG identity = 0;
        LONG user = -1, group = -1, process = 0, remote = 0;
        if (SUCCEEDED(hr)) {
            server->Identity(&identity);
            server->Caller(&user, &group, &process, &remote);
        }
        std::printf("%08X %lld %ld %ld %ld\n", static_cast<unsigned>(hr), static_cast<long long>(identity),
            static_cast<long>(user), static_cast<long>(group), static_cast<long>(process));
        return SUCCEEDED(hr) ? 0 : 2;
    }
    if (FAILED(hr)) {
        std::printf("failed %08X\n", static_cast<unsigned>(hr));
        return 2;
    }
    std::vector<ComPtr<ITestItem>> items(3);
    for (LONG i = 0; i < 3; ++i) {
        if (FAILED(server->MakeItem(i, nullptr, items[static_cast<std::size_t>(i)].GetAddressOf()))) {
            return 3;
        }
    }
    ComPtr<ComObject<rpc::test::TestSink>> sink;
    LONG cookie = 0;
    if (FAILED(makeObject(&sink)) || FAILED(server->Advise(sink.Get(), &cookie))) {
        return 3;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    server->Block(120000);
    return 0;
}
