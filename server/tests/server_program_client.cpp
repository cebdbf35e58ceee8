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
//   vemo-server-program-client port COMn [calls]
//
// also finds the port COMn through the port configuration, connects a
// sink of its own to the port's IOrvelConnection, sends the version request
// with SendSync `calls` times (1 by default) and says "version <result>
// <reply length> <microseconds per call>", then waits as above.
//
//   vemo-server-program-client phone COMn
//
// gets the phone on the port COMn (as soon as the server has one), connects
// a sink of its own through the phone's IOrvelConnection, says "listed
// <ports> <phones>" as the server counts them, sends the version
// request with SendSync and says "version <result> <reply length> 0"; each
// event the phone then sends to the sink is said as "event <category>
// <length> <first byte>".
//
//   vemo-server-program-client status COMn
//
// says "status <state>" of the port COMn in the port configuration.
//
//   vemo-server-program-client shutdown
//
// asks the running server to shut down without registering and says
// "asked <result>".
//
//   vemo-server-program-client operation
//
// also creates the fake agent for the port id that starts its operation
// (a component thread that runs until aborted) and says "operation
// <result>", then waits as above.
//
//   vemo-server-program-client held
//
// says "activated" once it holds the server object and makes its first
// call only after a line on its standard input (a client held up between
// its activation and its first calls, as a loaded machine may hold it);
// then goes on as without arguments.
//
//   vemo-server-program-client late request|PID
//
// without registering, has the running server stop (RequestServerShutdown,
// or SIGTERM to the server's PID), asks WaitForServerRunning(1) until it
// no longer answers S_OK (within 20 s), then tries to register and says
// "late <wait result> <register result>"; then connects as the client
// library does (CVEMOServer::Connect) and says "next <result> <clients
// listed>", and waits as above.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <string_view>

#include <signal.h>

#include "client/server/CVEMOServer.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/object.h"
#include "com/rpc/proxy.h"
#include "interfaces/orvel_server.h"
#include "interfaces/server_classes.h"
#include "platform/termination_signals.h"
#include "server/tests/fake_module_ids.h"

extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_orvel_shared[];
extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_orvel_server[];

namespace {

class CountingSink : public vemo::com::ComObjectRoot, public IOrvelConnectionEvents {
public:
    using InterfaceMap = vemo::com::InterfaceMap<vemo::com::Entry<IOrvelConnectionEvents>>;
    HRESULT Event(LONG, BYTE*, enEventCat, LONG, SHORT, ULONG) override { return S_OK; }
};

// Says each event it receives.
class SayingSink : public vemo::com::ComObjectRoot, public IOrvelConnectionEvents {
public:
    using InterfaceMap = vemo::com::InterfaceMap<vemo::com::Entry<IOrvelConnectionEvents>>;
    HRESULT Event(LONG size, BYTE* data, enEventCat category, LONG, SHORT, ULONG) override
    {
        std::printf("event %d %ld %02X\n", static_cast<int>(category), static_cast<long>(size),
            size > 0 && data ? data[0] : 0u);
        std::fflush(stdout);
        return S_OK;
    }
};

int fail(const char* step, HRESULT hr)
{
    std::printf("failed %s %08X\n", step, static_cast<unsigned>(hr));
    std::fflush(stdout);
    return 2;
}

// A client that comes while the server stops.
int late(vemo::com::ComPtr<IOrvelServer>& server, std::string_view how, vemo::platform::TerminationSignals& signals)
{
    using namespace vemo;
    HRESULT hr = S_OK;
    if (how == "request") {
        hr = server->RequestServerShutdown();
    } else if (::kill(static_cast<pid_t>(std::atol(std::string(how).c_str())), SIGTERM) != 0) {
        hr = E_FAIL;
    }
    if (FAILED(hr)) {
        return fail("stop", hr);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        hr = server->WaitForServerRunning(1);
        if (hr == S_OK) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    } while (hr == S_OK && std::chrono::steady_clock::now() < deadline);
    SHORT id = 0;
    com::Bstr name("late client"), machine("here");
    const HRESULT registered = server->ClientRegister(name.get(), machine.get(), static_cast<LONG>(::getpid()), 1, &id);
    std::printf("late %08X %08X\n", static_cast<unsigned>(hr), static_cast<unsigned>(registered));
    std::fflush(stdout);
    server.Reset();

    CVEMOServer library;
    hr = library.Connect("late client");
    SHORT clients = -1;
    if (SUCCEEDED(hr)) {
        com::ComPtr<IOrvelServer> next;
        next.Attach(library.GetServer());
        com::ComPtr<IOrvelResources> resources;
        if (SUCCEEDED(next->GetIOrvelResources(resources.GetAddressOf()))) {
            resources->GetCategoryCount(accClient, &clients);
        }
    }
    std::printf("next %08X %d\n", static_cast<unsigned>(hr), clients);
    std::fflush(stdout);
    signals.wait();
    library.Disconnect();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace vemo;
    platform::TerminationSignals signals;
    com::rpc::registerMarshallers(vemoMarshallers_orvel_shared);
    com::rpc::registerMarshallers(vemoMarshallers_orvel_server);
    com::ComPtr<IOrvelServer> server;
    HRESULT hr = CoCreateInstance(CLSID_OrvelServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IOrvelServer,
        server.ReleaseAndGetVoidAddressOf());
    if (FAILED(hr)) {
        return fail("activate", hr);
    }
    if (argc > 1 && std::string_view(argv[1]) == "held") {
        std::printf("activated\n");
        std::fflush(stdout);
        std::string go;
        std::getline(std::cin, go);
    }
    if (FAILED(hr = server->WaitForServerRunning(0))) {
        return fail("wait", hr);
    }
    if (argc > 1 && std::string_view(argv[1]) == "shutdown") {
        std::printf("asked %08X\n", static_cast<unsigned>(server->RequestServerShutdown()));
        std::fflush(stdout);
        return 0;
    }
    if (argc > 2 && std::string_view(argv[1]) == "late") {
        return late(server, argv[2], signals);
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
    com::ComPtr<IOrvelConnection> connection;
    com::ComPtr<com::ComObject<CountingSink>> sink;
    LONG cookie = 0;
    com::ComPtr<IOrvelComponent> agent;
    if (argc > 1 && std::string_view(argv[1]) == "operation") {
        SHORT agentId = 0;
        hr = server->ComponentCreate(com::Bstr("Vemo.FakeAgent.1").get(), kFakeOperationPortId, &agentId,
            agent.GetAddressOf());
        std::printf("operation %08X\n", static_cast<unsigned>(hr));
        std::fflush(stdout);
    }
    if (argc > 2 && std::string_view(argv[1]) == "port") {
        com::ComPtr<IOrvelPortConfig> ports;
        SHORT portId = 0;
        com::ComPtr<IOrvelPort> port;
        if (FAILED(hr = resources->GetIOrvelPortConfig(ports.GetAddressOf()))
            || FAILED(hr = ports->GetPortIdByPortName(com::Bstr(argv[2]).get(), &portId))
            || FAILED(hr = resources->GetPortByPortId(portId, port.GetAddressOf()))
            || FAILED(hr = port->SetPortMode(modeDiagnostic)) || FAILED(hr = port.As(&connection))
            || FAILED(hr = com::makeObject<CountingSink>(&sink))
            || FAILED(hr = connection->Connect(sink->unknown(), &cookie))) {
            return fail("port", hr);
        }
        const int calls = argc > 3 ? std::atoi(argv[3]) : 1;
        BYTE request = 0x00;
        BYTE reply[4096];
        SHORT size = 0;
        // The port finds the phone ready shortly after it opens.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do {
            size = sizeof reply;
            hr = connection->SendSync(1, &request, eventPhoneRaw, 0, 2000, &size, reply);
            if (hr == ORVEL_E_PHONE_NOT_READY) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        } while (hr == ORVEL_E_PHONE_NOT_READY && std::chrono::steady_clock::now() < deadline);
        const auto started = std::chrono::steady_clock::now();
        for (int i = 0; i < calls && SUCCEEDED(hr); ++i) {
            size = sizeof reply;
            hr = connection->SendSync(1, &request, eventPhoneRaw, 0, 2000, &size, reply);
        }
        const auto spent = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - started);
        std::printf("version %08X %d %lld\n", static_cast<unsigned>(hr), SUCCEEDED(hr) ? size : -1,
            static_cast<long long>(spent.count() / std::max(calls, 1)));
        std::fflush(stdout);
    }
    if (argc > 2 && std::string_view(argv[1]) == "status") {
        com::ComPtr<IOrvelPortConfig> ports;
        SHORT portId = 0;
        enPortConfigStatus state = portConfigNone;
        if (FAILED(hr = resources->GetIOrvelPortConfig(ports.GetAddressOf()))
            || FAILED(hr = ports->GetPortIdByPortName(com::Bstr(argv[2]).get(), &portId))
            || FAILED(hr = ports->get_status(portId, &state))) {
            return fail("status", hr);
        }
        std::printf("status %d\n", static_cast<int>(state));
        std::fflush(stdout);
    }
    com::ComPtr<com::ComObject<SayingSink>> saying;
    if (argc > 2 && std::string_view(argv[1]) == "phone") {
        com::ComPtr<IOrvelPortConfig> ports;
        SHORT portId = 0;
        com::ComPtr<IOrvelPhone> phone;
        if (FAILED(hr = resources->GetIOrvelPortConfig(ports.GetAddressOf()))
            || FAILED(hr = ports->GetPortIdByPortName(com::Bstr(argv[2]).get(), &portId))) {
            return fail("port", hr);
        }
        // The server binds a phone to the port once the port runs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (FAILED(hr = resources->GetPhoneByPortId(portId, phone.ReleaseAndGetAddressOf()))
            && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (FAILED(hr) || FAILED(hr = phone.As(&connection)) || FAILED(hr = com::makeObject<SayingSink>(&saying))
            || FAILED(hr = connection->Connect(saying->unknown(), &cookie))) {
            return fail("phone", hr);
        }
        SHORT portCount = -1, phoneCount = -1;
        if (FAILED(hr = resources->GetCategoryCount(accPort, &portCount))
            || FAILED(hr = resources->GetCategoryCount(accPhone, &phoneCount))) {
            return fail("list", hr);
        }
        std::printf("listed %d %d\n", portCount, phoneCount);
        BYTE request = 0x00;
        BYTE reply[4096];
        SHORT size = 0;
        do {
            size = sizeof reply;
            hr = connection->SendSync(1, &request, eventPhoneRaw, 0, 2000, &size, reply);
            if (hr == ORVEL_E_PHONE_NOT_READY) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        } while (hr == ORVEL_E_PHONE_NOT_READY && std::chrono::steady_clock::now() < deadline);
        std::printf("version %08X %d 0\n", static_cast<unsigned>(hr), SUCCEEDED(hr) ? size : -1);
        std::fflush(stdout);
    }
    signals.wait();
    if (connection) {
        connection->Disconnect(saying ? saying->unknown() : sink->unknown(), cookie);
        connection.Reset();
    }
    resources.Reset();
    if (FAILED(hr = server->ClientUnregister(id))) {
        return fail("unregister", hr);
    }
    return 0;
}
