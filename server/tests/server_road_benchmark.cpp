// The version request's round trip through the server road: this process
// is a client of vemo-server (started on demand), which runs the port
// component over the simulated phone; the request goes from here through
// the server's port connection to the line and back. Built together with
// the port's benchmarks, so that one run also measures the bare line (the
// baseline) and the client library's direct road.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "com/activation.h"
#include "com/bstr.h"
#include "com/object.h"
#include "com/rpc/proxy.h"
#include "interfaces/orvel_server.h"
#include "interfaces/server_classes.h"
#include "server/port_config_registry.h"
#include "com/rpc/tests/test_processes.h"
#include "tests/support/benchmark_support.h"

extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_orvel_shared[];
extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_orvel_server[];

namespace {

using namespace vemo;

class QuietClient : public com::ComObjectRoot, public IOrvelConnectionEvents {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelConnectionEvents>>;
    HRESULT Event(LONG, BYTE*, enEventCat, LONG, SHORT, ULONG) override { return S_OK; }
};

// The port, once the server runs it (a port whose device the server saw
// late starts a moment after). The server lists a port as it creates it,
// before it opens its line: until then a request fails at once (E_FAIL),
// so the port counts as running only once it says it is open.
HRESULT runningPort(IOrvelResources* resources, SHORT portId, com::ComPtr<IOrvelPort>& port)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    HRESULT hr = E_FAIL;
    for (;;) {
        LONG open = 0;
        hr = resources->GetPortByPortId(portId, port.ReleaseAndGetAddressOf());
        if (SUCCEEDED(hr) && FAILED(hr = port->get_bPortOpen(&open))) {
            return hr;
        }
        if ((SUCCEEDED(hr) && open != 0) || std::chrono::steady_clock::now() >= deadline) {
            return SUCCEEDED(hr) && open == 0 ? ORVEL_E_PHONE_NOT_READY : hr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void BM_ServerRoadSendSync(benchmark::State& state)
{
    if (bench::usePrivateStore("vemo-server-bench").empty() || !com::rpc::test::keepRemoteCallBounds()) {
        state.SkipWithError("no private settings store");
        return;
    }
    // The server's start pause: the activator starts the server with this
    // process's environment, its only way in.
    ::setenv("VEMO_TIME_SCALE", "0.01", 1);

    sim::SimulatedPhoneOptions options;
    options.control = false;
    auto phone = bench::startPhone(state, std::move(options));
    if (!phone) {
        return;
    }
    if (!bench::runTool({VEMO_REGSVR_PATH, CRESH_PATH})
        || !bench::runTool({VEMO_REGSVR_PATH, VEMO_FAKE_COMPONENTS_PATH})
        || !bench::runTool({VEMO_SERVER_PATH, "--register"})
        || FAILED(server::PortConfigRegistry::AddPort(phone->portName()))) {
        state.SkipWithError("cannot set up the phone and the server");
        return;
    }
    com::rpc::registerMarshallers(vemoMarshallers_orvel_shared);
    com::rpc::registerMarshallers(vemoMarshallers_orvel_server);
    com::ComPtr<IOrvelServer> orvel;
    com::ComPtr<IOrvelResources> resources;
    com::ComPtr<IOrvelPortConfig> ports;
    com::ComPtr<IOrvelPort> port;
    com::ComPtr<IOrvelConnection> connection;
    com::ComPtr<com::ComObject<QuietClient>> client;
    SHORT clientId = 0;
    SHORT portId = 0;
    LONG cookie = 0;
    const char* step = "activate";
    HRESULT hr = CoCreateInstance(CLSID_OrvelServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IOrvelServer,
        orvel.ReleaseAndGetVoidAddressOf());
    if (SUCCEEDED(hr) && (step = "wait", SUCCEEDED(hr = orvel->WaitForServerRunning(0)))
        && (step = "register",
            SUCCEEDED(
                hr = orvel->ClientRegister(com::Bstr("benchmark").get(), com::Bstr("here").get(), 1, 0, &clientId)))
        && (step = "resources", SUCCEEDED(hr = orvel->GetIOrvelResources(resources.GetAddressOf())))
        && (step = "ports", SUCCEEDED(hr = resources->GetIOrvelPortConfig(ports.GetAddressOf())))
        && (step = "port id", SUCCEEDED(hr = ports->GetPortIdByPortName(com::Bstr(phone->portName()).get(), &portId)))
        && (step = "port", SUCCEEDED(hr = runningPort(resources.Get(), portId, port)))
        && (step = "mode", SUCCEEDED(hr = port->SetPortMode(modeDiagnostic)))
        && (step = "connection", SUCCEEDED(hr = port.As(&connection)))
        && (step = "sink", SUCCEEDED(hr = com::makeObject<QuietClient>(&client)))
        && (step = "connect", SUCCEEDED(hr = connection->Connect(client->unknown(), &cookie)))) {
        step = nullptr;
    }
    if (step != nullptr) {
        char message[96];
        std::snprintf(message, sizeof message, "cannot reach the port through the server: %s %08X", step,
            static_cast<unsigned>(hr));
        state.SkipWithError(message);
        if (clientId > 0) {
            orvel->ClientUnregister(clientId); // or the server would wait for this client for good
        }
        return;
    }
    BYTE request = 0x00;
    BYTE reply[4096];
    SHORT size = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        size = sizeof reply;
        hr = connection->SendSync(1, &request, eventPhoneRaw, 0, 2000, &size, reply);
        if (hr == ORVEL_E_PHONE_NOT_READY) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    } while (hr == ORVEL_E_PHONE_NOT_READY && std::chrono::steady_clock::now() < deadline);
    // The first client's connection makes the port report the phone anew:
    // until its detection has run, a request is refused as not ready. A
    // port that never answered is a failure of the start, not of the road.
    if (FAILED(hr)) {
        char message[96];
        std::snprintf(message, sizeof message, "the port did not answer at the start: %08X", static_cast<unsigned>(hr));
        state.SkipWithError(message);
    }
    for (auto _ : state) { // runs nothing after a skip
        size = sizeof reply;
        if (FAILED(hr = connection->SendSync(1, &request, eventPhoneRaw, 0, 2000, &size, reply))) {
            char message[64];
            std::snprintf(message, sizeof message, "no reply: %08X", static_cast<unsigned>(hr));
            state.SkipWithError(message);
            break;
        }
    }
    connection->Disconnect(client->unknown(), cookie);
    connection.Reset();
    port.Reset();
    ports.Reset();
    resources.Reset();
    orvel->ClientUnregister(clientId); // the last client: the server ends
    orvel.Reset();
}
BENCHMARK(BM_ServerRoadSendSync)->UseRealTime();

} // namespace
