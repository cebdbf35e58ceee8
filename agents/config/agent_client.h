// How a client program reaches the configuration agent in the server
// program: it activates OrvelServer (started on demand), waits for it to
// run, registers as a client and creates the agent, reached through
// Yorlem's proxy, asking again while a server ends. The caller removes the
// agent and unregisters. Used on one thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

#include "com/activation.h"
#include "com/bstr.h"
#include "com/com_ptr.h"
#include "com/rpc/proxy.h"
#include "interfaces/orvel_gostel.h"
#include "interfaces/orvel_server.h"
#include "interfaces/server_classes.h"
#include "platform/process.h"

extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_orvel_shared[];
extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_orvel_server[];
extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_orvel_gostel[];

namespace vemo::agents::config {

struct AgentClient {
    com::ComPtr<IOrvelServer> server;
    bool registered = false; // ClientRegister succeeded: the caller unregisters
    SHORT clientId = 0;
    SHORT agentId = 0;
    com::ComPtr<IOrvelComponent> component;
    com::ComPtr<IOrvelConfigAgent> agent;
};

// One attempt of reachAgent below.
inline HRESULT reachAgentOnce(const char* clientName, AgentClient& client, const char*& step)
{
    step = "activating the server";
    HRESULT hr = CoCreateInstance(CLSID_OrvelServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IOrvelServer,
        client.server.ReleaseAndGetVoidAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    step = "waiting for the server";
    if (FAILED(hr = client.server->WaitForServerRunning(0))) {
        return hr;
    }
    step = "registering";
    const com::Bstr name(clientName), machine("here");
    if (FAILED(hr = client.server->ClientRegister(name.get(), machine.get(),
                   static_cast<LONG>(platform::currentProcessId()), 1, &client.clientId))) {
        return hr;
    }
    client.registered = true;
    step = "creating the configuration agent";
    const com::Bstr agentName("Tessovar.OrvelConfigAgent.1");
    if (FAILED(hr = client.server->ComponentCreate(agentName.get(), -1, &client.agentId,
                   client.component.ReleaseAndGetAddressOf()))
        || FAILED(hr = client.component.As(&client.agent))) {
        return hr;
    }
    step = nullptr;
    return hr;
}

// Reaches the agent as the client `clientName`. On failure `step` says what
// failed ("activating the server", "waiting for the server", "registering",
// "creating the configuration agent"); on success it is null. A server
// that is ending (its stop decided: CO_E_SERVER_STOPPING; or gone while
// reached: RPC_E_DISCONNECTED) is left for the next one, asked for again
// at growing intervals within `wait`, as the client library does.
inline HRESULT reachAgent(const char* clientName, AgentClient& client, const char*& step,
    std::chrono::milliseconds wait = std::chrono::seconds(30))
{
    com::rpc::registerMarshallers(vemoMarshallers_orvel_shared);
    com::rpc::registerMarshallers(vemoMarshallers_orvel_server);
    com::rpc::registerMarshallers(vemoMarshallers_orvel_gostel);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto pause = std::chrono::milliseconds(5);
    for (;;) {
        const HRESULT hr = reachAgentOnce(clientName, client, step);
        if (SUCCEEDED(hr) || (hr != CO_E_SERVER_STOPPING && hr != RPC_E_DISCONNECTED)
            || std::chrono::steady_clock::now() + pause >= deadline) {
            return hr;
        }
        if (client.registered) {
            client.server->ClientUnregister(client.clientId); // fails with the server gone
        }
        client = AgentClient{};
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
}

} // namespace vemo::agents::config
