/*
 * Binds a control to a configuration agent and connects an event sink to the agent's
 * IOrvelServerEvents connection point. Advise stores the agent and, when asked, the cookie.
 * Unadvise finds the same point through eventPoint to end that connection. CopyAgentTo hands out
 * the bound agent's IUnknown.
 */
#include "controls/server/ServerEventSink.h"

#include <utility>

namespace vemo::controls::server {

namespace {

// Returns an empty pointer when the agent is null, is not a connection point container, or has no
// point for IID_IOrvelServerEvents; the HRESULT from FindConnectionPoint is not passed on.
com::ComPtr<IConnectionPoint> eventPoint(IUnknown* agent)
{
    com::ComPtr<IConnectionPointContainer> container;
    com::ComPtr<IConnectionPoint> point;
    if (agent != nullptr
        && SUCCEEDED(agent->QueryInterface(IID_IConnectionPointContainer, container.ReleaseAndGetVoidAddressOf()))
        && container) {
        container->FindConnectionPoint(IID_IOrvelServerEvents, point.GetAddressOf());
    }
    return point;
}

} // namespace

HRESULT ServerEventSink::CopyAgentTo(IUnknown** out) const
{
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    if (!agent_) {
        return E_FAIL;
    }
    // QueryInterface adds the reference that the caller then owns.
    return agent_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
}

HRESULT ServerEventSink::Advise(IUnknown* agent, IUnknown* sink, bool connect)
{
    if (agent == nullptr) {
        return E_FAIL;
    }
    com::ComPtr<IOrvelConfigAgent> configAgent;
    HRESULT hr = agent->QueryInterface(IID_IOrvelConfigAgent, configAgent.ReleaseAndGetVoidAddressOf());
    if (FAILED(hr) || !configAgent) {
        return E_NOINTERFACE;
    }
    // The agent is replaced before any advising, so it stays bound even when the connection point
    // is missing or Advise fails.
    agent_ = std::move(configAgent);
    if (!connect) {
        connected_ = false;
        // Without connect, this returns QueryInterface's success code and leaves cookie_
        // untouched.
        return hr;
    }
    const auto point = eventPoint(agent_.Get());
    if (!point) {
        return E_NOINTERFACE;
    }
    DWORD cookie = 0;
    hr = point->Advise(sink, &cookie);
    // On failure, cookie_ and connected_ keep their earlier values.
    if (SUCCEEDED(hr)) {
        cookie_ = cookie;
        connected_ = true;
    }
    return hr;
}

HRESULT ServerEventSink::Unadvise()
{
    if (!agent_) {
        return S_OK;
    }
    // A cookie is ended once: the connection of an earlier agent must not
    // be looked for on the next one.
    const DWORD cookie = std::exchange(cookie_, 0);
    if (connected_ && cookie != 0) {
        if (const auto point = eventPoint(agent_.Get())) {
            point->Unadvise(cookie);
        }
    }
    return S_OK;
}

} // namespace vemo::controls::server
