// The port options, forwarded to the running port's IOrvelPort2.
#include "server/orvel_resources.h"
#include "server/orvel_server.h"
#include "server/port_config.h"

namespace vemo::server {

// An unknown port gives E_FAIL. A known port that is not running gives S_OK without running call,
// so a put on a stopped port has no effect and a get leaves its output unchanged.
template <class Call> HRESULT COrvelPortConfig::forward(SHORT portId, Call&& call)
{
    const auto record = copyOf(portId);
    if (!record) {
        return E_FAIL;
    }
    if (record->state != portConfigRunning) {
        return S_OK;
    }
    // Without the server's resources the forward fails with E_FAIL.
    const auto resources = server_.resources();
    if (!resources) {
        return E_FAIL;
    }
    com::ComPtr<IOrvelPort> port;
    // A failed lookup returns its own HRESULT. A lookup that succeeds but yields no port gives
    // E_FAIL.
    if (const HRESULT hr = resources->GetPortByPortId(portId, port.GetAddressOf()); FAILED(hr) || !port) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    com::ComPtr<IOrvelPort2> port2;
    // The running port must also expose IOrvelPort2; the QueryInterface error is returned as it
    // is.
    if (const HRESULT hr = port.As(&port2); FAILED(hr)) {
        return hr;
    }
    return call(port2.Get());
}

template <class Out> HRESULT COrvelPortConfig::forwardRead(SHORT portId, Out* out, HRESULT (IOrvelPort2::*read)(Out*))
{
    // The null check comes before forward, so a null output gives E_POINTER even for an unknown or
    // stopped port.
    if (out == nullptr) {
        return E_POINTER;
    }
    // The member pointer is applied to the found port. For example, get_TraceCategory passes
    // &IOrvelPort2::get_TraceCategory, and the port writes straight into out.
    return forward(portId, [&](IOrvelPort2* port) { return (port->*read)(out); });
}

HRESULT COrvelPortConfig::get_CTSRTSFlowControl(SHORT PortId, LONG* pEnable)
{
    return forwardRead(PortId, pEnable, &IOrvelPort2::get_CTSRTSFlowControl);
}

HRESULT COrvelPortConfig::put_CTSRTSFlowControl(SHORT PortId, LONG newVal)
{
    // newVal is captured by reference. This is sound because forward runs the lambda before it
    // returns.
    return forward(PortId, [&](IOrvelPort2* port) { return port->put_CTSRTSFlowControl(newVal); });
}

HRESULT COrvelPortConfig::get_MobileDetection(SHORT PortId, mobileDetect* pMode)
{
    return forwardRead(PortId, pMode, &IOrvelPort2::get_MobileDetection);
}

HRESULT COrvelPortConfig::put_MobileDetection(SHORT PortId, mobileDetect newVal)
{
    return forward(PortId, [&](IOrvelPort2* port) { return port->put_MobileDetection(newVal); });
}

HRESULT COrvelPortConfig::get_TraceCategory(SHORT PortId, LONG* pTrace)
{
    return forwardRead(PortId, pTrace, &IOrvelPort2::get_TraceCategory);
}

HRESULT COrvelPortConfig::put_TraceCategory(SHORT PortId, LONG newVal)
{
    return forward(PortId, [&](IOrvelPort2* port) { return port->put_TraceCategory(newVal); });
}

HRESULT COrvelPortConfig::get_PortShutdownOption(SHORT PortId, portShutdown* pOption)
{
    return forwardRead(PortId, pOption, &IOrvelPort2::get_PortShutdownOption);
}

HRESULT COrvelPortConfig::put_PortShutdownOption(SHORT PortId, portShutdown newVal)
{
    return forward(PortId, [&](IOrvelPort2* port) { return port->put_PortShutdownOption(newVal); });
}

HRESULT COrvelPortConfig::SendStreamCloseLog(SHORT PortId)
{
    // As with the puts, a port that is not running sends no log and still reports S_OK.
    return forward(PortId, [&](IOrvelPort2* port) { return port->SendStreamCloseLog(); });
}

} // namespace vemo::server
