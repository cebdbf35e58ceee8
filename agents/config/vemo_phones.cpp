// vemo-phones: the phone server's ports and phones as the configuration
// agent reports them. It activates the server (started on demand when its
// class is registered), registers as a client, and prints one line per
// configured port and per phone whose facts have been read:
//
//   port <id> <name> <state> <label>
//   phone <port id> <ESN> <model text> <version directory>
//
// --wait N polls up to --bound milliseconds until N phones are known.
// Exit codes: 0 listed (and the phones waited for known), 1 fewer phones
// than waited for, 2 the server or the agent could not be reached.
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "agents/config/record_text.h"
#include "com/activation.h"
#include "com/rpc/proxy.h"
#include "interfaces/orvel_server.h"
#include "platform/command_line.h"
#include "server/server_ids.h"

extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_orvel_shared[];
extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_orvel_server[];
extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_orvel_gostel[];

namespace {

int fail(const char* step, HRESULT hr)
{
    std::fprintf(stderr, "vemo-phones: %s failed (%08X)\n", step, static_cast<unsigned>(hr));
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace vemo;
    using namespace vemo::agents::config;
    CLI::App app("Lists the phone server's ports and phones (the server starts on demand).", "vemo-phones");
    std::size_t wait = 0;
    long bound = 30000;
    app.add_option("--wait", wait, "wait until this many phones are known");
    app.add_option("--bound", bound, "how long to wait, in milliseconds")->check(CLI::Range(0L, 600000L));
    if (const auto exit = platform::parseCommandLine(app, argc, argv)) {
        return *exit;
    }
    com::rpc::registerMarshallers(vemoMarshallers_orvel_shared);
    com::rpc::registerMarshallers(vemoMarshallers_orvel_server);
    com::rpc::registerMarshallers(vemoMarshallers_orvel_gostel);
    com::ComPtr<IOrvelServer> server;
    HRESULT hr = CoCreateInstance(server::CLSID_OrvelServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IOrvelServer,
        server.ReleaseAndGetVoidAddressOf());
    if (FAILED(hr)) {
        return fail("activating the server", hr);
    }
    if (FAILED(hr = server->WaitForServerRunning(0))) {
        return fail("waiting for the server", hr);
    }
    SHORT clientId = 0;
    com::Bstr name("vemo-phones"), machine("here");
    if (FAILED(hr = server->ClientRegister(name.get(), machine.get(), static_cast<LONG>(::getpid()), 1, &clientId))) {
        return fail("registering", hr);
    }
    int result = 0;
    {
        com::Bstr agentName("Tessovar.OrvelConfigAgent.1");
        SHORT agentId = 0;
        com::ComPtr<IOrvelComponent> component;
        com::ComPtr<IOrvelConfigAgent> agent;
        if (FAILED(hr = server->ComponentCreate(agentName.get(), -1, &agentId, component.GetAddressOf()))
            || FAILED(hr = component.As(&agent))) {
            result = fail("creating the configuration agent", hr);
        } else {
            const auto phones = knownPhones(agent.Get(), wait, std::chrono::milliseconds(bound), hr);
            for (const SHORT id : recordIds(agent.Get(), true, hr)) {
                stPortConfig record{};
                if (SUCCEEDED(agent->GetStPortConfigByPortID(id, &record))) {
                    std::printf("%s\n", portLine(record).c_str());
                }
                freeRecord(record);
            }
            for (const auto& line : phones) {
                std::printf("%s\n", line.c_str());
            }
            result = phones.size() >= wait ? 0 : 1;
            agent.Reset();
            component.Reset();
            server->ComponentRemove(agentId);
        }
    }
    server->ClientUnregister(clientId);
    return result;
}
