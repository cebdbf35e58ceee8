// What the controls that list a phone server's objects share: the binding
// to a configuration agent and its events, the agent a control had the
// server create for itself, the site, and the steps every such list takes
// the same way (StartupEx, the events posted into the UI loop, the start
// of InitializeList, the end of DetachSite). A control derives from
// ListControl<Control, I> in place of its dual interface I and names
//   static constexpr server::ListKind kListKind;  // its rule of events
//   static constexpr bool kStartAgentAgain;        // StartupEx's agent
//   void handleMessage(const server::ControlMessage&);
// The control owns everything here; UI thread only, except ServerEvent,
// which only posts into the UI loop.
#pragma once

#include "com/object.h"
#include "com/task_memory.h"
#include "controls/server/ServerEventSink.h"
#include "controls/server/control_site.h"
#include "controls/server/dispatch_impl.h"
#include "controls/server/server_connection.h"
#include "controls/server/server_event_rule.h"
#include "controls/server/site_binding.h"
#include "interfaces/orvel_uitools.h"

namespace vemo::controls {

template <class Control, class Interface>
class ListControl : public com::ComObjectRoot,
                    public DispatchImpl<Control, Interface>,
                    public IOrvelServerEvents,
                    public IVemoControl {
public:
    // What the control answers to (a control with more names its own).
    using InterfaceMap = com::InterfaceMap<com::Entry<Interface>, com::EntryIid<IID_IDispatch, Interface>,
        com::Entry<IOrvelServerEvents>, com::Entry<IVemoControl>>;

    // Binds the control to a new agent of the server: the shared steps
    // (server::bindServer), then Startup and InitializeList with it.
    HRESULT StartupEx(IUnknown* pIOrvelServer) override
    {
        const HRESULT hr = server::bindServer(pIOrvelServer, started_, Control::kStartAgentAgain, ownAgent_);
        if (FAILED(hr)) {
            return hr;
        }
        this->Startup();
        this->InitializeList(ownAgent_.agent().Get());
        return S_OK;
    }
    // IOrvelServerEvents: any thread.
    HRESULT ServerEvent(enServerEvent event, SHORT portId, SHORT data) override
    {
        if (const auto message = server::messageForServerEvent(Control::kListKind, event, portId, data)) {
            post(*message);
        }
        return S_OK;
    }
    HRESULT TextMessage(BSTR) override { return S_OK; }
    // IVemoControl
    HRESULT AttachSite(ControlSite* site) override { return site_.attach(site); }

protected:
    explicit ListControl(Control& control)
        : site_(control)
    {
    }
    ~ListControl() = default;

    bool windowExists() const { return site_ != nullptr; }
    void redraw()
    {
        if (site_ != nullptr) {
            site_->redraw();
        }
    }
    // Runs the control's handleMessage on the UI thread, after the caller
    // returns, as a message posted to its window.
    void post(const server::ControlMessage& message)
    {
        site_.post([message](Control& control) { control.handleMessage(message); });
    }

    // InitializeList: E_FAIL without a window. The control starts first
    // when it has not; `unbind` lets go of the agent it held; a non-null
    // `agent` is bound with its events advised and `fill` reads it. An
    // object that is not an agent leaves the list without one (and empty),
    // never reading the agent held before.
    template <class Unbind, class Fill> HRESULT initializeList(IUnknown* agent, Unbind unbind, Fill fill)
    {
        if (!windowExists()) {
            return E_FAIL;
        }
        if (!started_) {
            this->Startup();
        }
        if (binding_.agent()) {
            unbind();
        }
        if (agent != nullptr) {
            binding_.release();
            binding_.Advise(agent, static_cast<IOrvelServerEvents*>(this), true);
            fill();
        }
        redraw();
        return S_OK;
    }
    // The end of DetachSite: the agent's connection (which holds the
    // control) ends, the control's own agent leaves the server, and
    // nothing more is posted.
    HRESULT leaveSite()
    {
        binding_.Unadvise();
        ownAgent_.remove();
        site_.detach();
        return S_OK;
    }
    // The destruction's part: a control that was never shut down still
    // leaves nothing in the server.
    void releaseServer()
    {
        ownAgent_.release();
        binding_.release();
    }

    server::ServerEventSink binding_;
    server::OwnAgent ownAgent_;
    bool started_ = false;
    SiteBinding<Control> site_; // posted messages find the control through it
};

// Runs `each(id)` for every id of a list the agent hands out through
// `read(&count, &ids)`, then frees the list; read's result.
template <class Read, class Each> HRESULT forEachId(Read read, Each each)
{
    SHORT count = 0;
    SHORT* ids = nullptr;
    const HRESULT hr = read(&count, &ids);
    if (SUCCEEDED(hr)) {
        for (SHORT i = 0; ids != nullptr && i < count; ++i) {
            each(ids[i]);
        }
    }
    CoTaskMemFree(ids);
    return hr;
}

} // namespace vemo::controls
