// The test server: a local server program that serves one singleton
// TestServer to every client, as the phone server serves its server
// object. "RegServer" / "UnregServer" as the last argument write or remove
// its class registration (LocalServer32 = this program). Otherwise it
// registers its class object for other processes and runs until a client
// calls ITestServer::Exit or a termination signal comes.
#include <strings.h>

#include "com/class_factory.h"
#include "com/registration.h"
#include "com/rpc/tests/rpc_test_objects.h"
#include "platform/folders.h"
#include "platform/termination_signals.h"

namespace {

const vemo::com::ClassInfo kClasses[] = {
    {&CLSID_TestServer, "Vemo.RpcTestServer.1", "Vemo.RpcTestServer", "TestServer Class", nullptr},
};

bool switchIs(const char* argument, const char* name)
{
    return (argument[0] == '-' || argument[0] == '/') && ::strcasecmp(argument + 1, name) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace vemo;
    platform::TerminationSignals signals;
    if (argc > 1 && switchIs(argv[argc - 1], "RegServer")) {
        const auto program = platform::programPath().string();
        return SUCCEEDED(com::registerLocalServerClasses(kClasses, program.c_str())) ? 0 : 1;
    }
    if (argc > 1 && switchIs(argv[argc - 1], "UnregServer")) {
        return SUCCEEDED(com::unregisterClasses(kClasses)) ? 0 : 1;
    }
    com::ComPtr<com::ComObject<com::SingletonClassFactory<com::rpc::test::TestServer>>> factory;
    if (FAILED(com::makeObject(&factory))) {
        return 1;
    }
    com::rpc::test::TestServer::onExit = [&signals] { signals.interrupt(); };
    DWORD cookie = 0;
    if (FAILED(CoRegisterClassObject(CLSID_TestServer, factory->unknown(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
            &cookie))) {
        return 1;
    }
    signals.wait();
    CoRevokeClassObject(cookie);
    return 0;
}
