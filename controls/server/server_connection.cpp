/*
 * Connects a control to the Orvel server and to a configuration agent inside it.
 * ConnectToOrvelServer normalises the machine name, activates the server locally or remotely, then
 * polls its status until it runs. ConnectServer and bindServer both finish in OwnAgent::create,
 * which registers a component by prog id and keeps its instance id and server so that remove can
 * unregister it. create removes any earlier registration first, so one OwnAgent holds at most one.
 */
#include "controls/server/server_connection.h"

#include <string_view>

#include "com/activation.h"
#include "com/bstr.h"
#include "interfaces/server_classes.h"
#include "platform/socket.h"
#include "platform/tick.h"
#include "platform/time_scale.h"

namespace vemo::controls::server {

HRESULT waitForServerRunning(IOrvelServer* server, const std::function<void()>& pause)
{
    HRESULT hr = E_FAIL;
    for (int reading = 0; reading < kServerStatusReadings; ++reading) {
        enServerStatus status = serverStatusStopping;
        // A failed read ends the wait at once with E_FAIL rather than the read's own code.
        if (FAILED(server->get_ServerStatus(&status))) {
            return E_FAIL;
        }
        if (status == serverStatusRunning) {
            return S_OK;
        }
        hr = E_FAIL;
        // Only "starting" pauses, so a status such as stopping uses up all 100 readings without
        // waiting.
        if (status == serverStatusStarting) {
            if (pause) {
                pause();
            } else {
                Sleep(platform::scaledMs(kServerStatusPauseMs));
            }
        }
    }
    return hr;
}

std::string activationMachineName(std::string_view machine)
{
    // Leading backslashes go, so "\\\\host" becomes "host".
    while (machine.starts_with('\\')) {
        machine.remove_prefix(1);
    }
    if (machine.empty() || machine == "." || machine == "localhost") {
        return {};
    }
    // An exact comparison: a differently cased local name stays a remote name.
    if (machine == vemo::platform::localHostName()) {
        return {};
    }
    return std::string(machine);
}

HRESULT ConnectToOrvelServer(const char* machine, IOrvelServer** server)
{
    if (server == nullptr) {
        return E_POINTER;
    }
    *server = nullptr;
    // A null machine is treated like "", meaning this machine.
    std::string name = activationMachineName(machine != nullptr ? machine : "");
    COSERVERINFO info{};
    info.pwszName = name.data();
    MULTI_QI request{&IID_IOrvelServer, nullptr, S_OK};
    HRESULT hr = CoCreateInstanceEx(CLSID_OrvelServer, nullptr, CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER, &info, 1,
        &request);
    if (FAILED(hr)) {
        return hr;
    }
    // Activation can succeed while the one requested interface failed; any pointer returned is
    // released, and the request's error or E_NOINTERFACE is reported.
    if (FAILED(request.hr) || request.pItf == nullptr) {
        if (request.pItf != nullptr) {
            request.pItf->Release();
        }
        return FAILED(request.hr) ? request.hr : E_NOINTERFACE;
    }
    *server = static_cast<IOrvelServer*>(request.pItf);
    // *server is already set, so the caller owns the reference even when the wait fails.
    return waitForServerRunning(*server);
}

HRESULT OwnAgent::create(IOrvelServer* server, bool startAgain)
{
    // Dropping the old registration and reference first means a failure leaves nothing held.
    remove();
    agent_.Reset();
    if (server == nullptr) {
        return E_FAIL;
    }
    const com::Bstr progId(kConfigAgentProgId);
    SHORT id = 0;
    com::ComPtr<IOrvelComponent> component;
    HRESULT hr = server->ComponentCreate(progId.get(), -1, &id, component.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    if (!component) {
        hr = E_FAIL;
    } else if (startAgain) {
        hr = component->Start();
    }
    com::ComPtr<IOrvelConfigAgent> agent;
    if (SUCCEEDED(hr)) {
        hr = component.As(&agent);
        if (SUCCEEDED(hr) && !agent) {
            hr = E_NOINTERFACE;
        }
    }
    if (FAILED(hr)) {
        // Nothing binds to it: it must not stay registered in the server.
        server->ComponentRemove(id);
        return hr;
    }
    // State is stored only after full success.
    server_ = server;
    agent_ = std::move(agent);
    id_ = id;
    return S_OK;
}

void OwnAgent::remove()
{
    // exchange clears server_ and id_ before the call, so a second remove does nothing.
    if (auto server = std::exchange(server_, nullptr)) {
        server->ComponentRemove(std::exchange(id_, 0));
    }
}

HRESULT ConnectServer(const char* machine, OwnAgent& agent)
{
    com::ComPtr<IOrvelServer> server;
    HRESULT hr = ConnectToOrvelServer(machine, server.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    return agent.create(server.Get(), false);
}

HRESULT bindServer(IUnknown* serverArgument, bool started, bool startAgain, OwnAgent& agent)
{
    // A started control is rejected before anything changes, so its current agent stays
    // registered.
    if (started || serverArgument == nullptr) {
        return E_FAIL;
    }
    com::ComPtr<IOrvelServer> server;
    if (FAILED(serverArgument->QueryInterface(IID_IOrvelServer, server.ReleaseAndGetVoidAddressOf())) || !server) {
        return E_FAIL;
    }
    return agent.create(server.Get(), startAgain);
}

} // namespace vemo::controls::server
