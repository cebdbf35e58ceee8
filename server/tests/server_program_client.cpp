// A client of the server program for the tests across processes:
//
//   vemo-server-program-client
//
// activates OrvelServer as every client does (the first activation starts
// the registered server program), waits for it to run with
// WaitForServerRunning(0), registers, and says "ready <client id>
// <clients listed>". It then waits for SIGTERM or SIGINT, unregisters and
// ends with 0; a SIGKILL leaves its record to the server's connection watch.
//
//   vemo-server-program-client shutdown
//
// asks the running server to shut down without registering and says
// "asked <result>".
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "com/activation.h"
#include "com/bstr.h"
#include "com/rpc/proxy.h"
#include "interfaces/orvel_server.h"
#include "platform/termination_signals.h"
#include "server/server_ids.h"

extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_orvel_shared[];
extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_orvel_server[];

namespace {

int fail(const char* step, HRESULT hr)
{
    std::printf("failed %s %08X\n", step, static_cast<unsigned>(hr));
    std::fflush(stdout);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace vemo;
    platform::TerminationSignals signals;
    com::rpc::registerMarshallers(vemoMarshallers_orvel_shared);
    com::rpc::registerMarshallers(vemoMarshallers_orvel_server);
    com::ComPtr<IOrvelServer> server;
    HRESULT hr = CoCreateInstance(server::CLSID_OrvelServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IOrvelServer,
        server.ReleaseAndGetVoidAddressOf());
    if (FAILED(hr)) {
        return fail("activate", hr);
    }
    if (FAILED(hr = server->WaitForServerRunning(0))) {
        return fail("wait", hr);
    }
    if (argc > 1 && std::string_view(argv[1]) == "shutdown") {
        std::printf("asked %08X\n", static_cast<unsigned>(server->RequestServerShutdown()));
        std::fflush(stdout);
        return 0;
    }
    SHORT id = 0;
    com::Bstr name("program client"), machine("here");
    if (FAILED(hr = server->ClientRegister(name.get(), machine.get(), static_cast<LONG>(::getpid()), 1, &id))) {
        return fail("register", hr);
    }
    com::ComPtr<IOrvelResources> resources;
    SHORT clients = -1;
    if (FAILED(hr = server->GetIOrvelResources(resources.GetAddressOf()))
        || FAILED(hr = resources->GetCategoryCount(accClient, &clients))) {
        return fail("count", hr);
    }
    std::printf("ready %d %d\n", id, clients);
    std::fflush(stdout);
    signals.wait();
    resources.Reset();
    if (FAILED(hr = server->ClientUnregister(id))) {
        return fail("unregister", hr);
    }
    return 0;
}
