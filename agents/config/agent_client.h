// How a client program reaches the configuration agent in the server
// program: it activates OrvelServer (started on demand), waits for it to
// run, registers as a client and creates the agent, reached through
// Yorlem's proxy. The caller removes the agent and unregisters. Used on one
// thread.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "com/activation.h"
#include "com/bstr.h"
#include "com/com_ptr.h"
#include "com/rpc/proxy.h"
#include "interfaces/orvel_gostel.h"
#include "interfaces/orvel_server.h"
#include "server/server_ids.h"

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

// Reaches the agent as the client `clientName`. On failure `step` says what
// failed ("activating the server", "waiting for the server", "registering",
// "creating the configuration agent"); on success it is null.
inline HRESULT reachAgent(const char* clientName, AgentClient& client, const char*& step)
{
    com::rpc::registerMarshallers(vemoMarshallers_orvel_shared);
    com::rpc::registerMarshallers(vemoMarshallers_orvel_server);
    com::rpc::registerMarshallers(vemoMarshallers_orvel_gostel);
    // A server whose stop is decided (its last client has just left) takes
    // no new client, and one that ends while this client reaches it drops
    // the connection: the server is asked for again, at growing intervals,
    // until the next one runs or 30 s have passed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto pause = std::chrono::milliseconds(5);
    HRESULT hr = S_OK;
    for (;;) {
        step = "activating the server";
        hr = CoCreateInstance(server::CLSID_OrvelServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IOrvelServer,
            client.server.ReleaseAndGetVoidAddressOf());
        if (SUCCEEDED(hr)) {
            step = "waiting for the server";
            hr = client.server->WaitForServerRunning(0);
        }
        if (SUCCEEDED(hr)) {
            step = "registering";
            const com::Bstr name(clientName), machine("here");
            hr = client.server->ClientRegister(
                name.get(), machine.get(), static_cast<LONG>(::getpid()), 1, &client.clientId);
        }
        if (SUCCEEDED(hr)) {
            break;
        }
        client.server.Reset();
        if ((hr != CO_E_SERVER_STOPPING && hr != RPC_E_DISCONNECTED)
            || std::chrono::steady_clock::now() + pause >= deadline) {
            return hr;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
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

} // namespace vemo::agents::config
