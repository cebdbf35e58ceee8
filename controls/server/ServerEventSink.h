// The binding of a list control to a configuration agent: the agent it
// reads, and its own IOrvelServerEvents sink connected to the agent's
// connection point. Unadvise ends the connection and keeps the agent, so
// that a refresh still reads the agent the control last held. Used on the
// control's thread.
#pragma once

#include "com/com_ptr.h"
#include "interfaces/orvel_gostel.h"

namespace vemo::controls::server {

class ServerEventSink {
public:
    // E_FAIL for a null agent, E_NOINTERFACE for an object that is not an
    // agent; with `connect`, advises `sink` on the agent and returns that
    // result, else clears `connected`.
    HRESULT Advise(IUnknown* agent, IUnknown* sink, bool connect);
    // Ends the connection when there is one; failures are swallowed.
    HRESULT Unadvise();

    const com::ComPtr<IOrvelConfigAgent>& agent() const { return agent_; }
    // The bound agent's IUnknown for a control's GetConfigAgent: E_POINTER
    // without an out pointer, E_FAIL (null out) when nothing is bound.
    HRESULT CopyAgentTo(IUnknown** out) const;
    DWORD cookie() const { return cookie_; }
    bool connected() const { return connected_; }
    void release()
    {
        Unadvise();
        agent_.Reset();
    }

private:
    com::ComPtr<IOrvelConfigAgent> agent_;
    DWORD cookie_ = 0;
    bool connected_ = true;
};

} // namespace vemo::controls::server
