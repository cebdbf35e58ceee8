// The port options, forwarded to the running port's IOrvelPort2.
#include "server/orvel_resources.h"
#include "server/orvel_server.h"
#include "server/port_config.h"

namespace vemo::server {

template <class Call> HRESULT COrvelPortConfig::forward(SHORT portId, Call&& call)
{
    const auto record = copyOf(portId);
    if (!record) {
        return E_FAIL;
    }
    if (record->state != portConfigRunning) {
        return S_OK;
    }
    const auto resources = server_.resources();
    if (!resources) {
        return E_FAIL;
    }
    com::ComPtr<IOrvelPort> port;
    if (const HRESULT hr = resources->GetPortByPortId(portId, port.GetAddressOf()); FAILED(hr) || !port) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    com::ComPtr<IOrvelPort2> port2;
    if (const HRESULT hr = port.As(&port2); FAILED(hr)) {
        return hr;
    }
    return call(port2.Get());
}

HRESULT COrvelPortConfig::get_CTSRTSFlowControl(SHORT PortId, LONG* pEnable)
{
    if (pEnable == nullptr) {
        return E_POINTER;
    }
    return forward(PortId, [&](IOrvelPort2* port) { return port->get_CTSRTSFlowControl(pEnable); });
}

HRESULT COrvelPortConfig::put_CTSRTSFlowControl(SHORT PortId, LONG newVal)
{
    return forward(PortId, [&](IOrvelPort2* port) { return port->put_CTSRTSFlowControl(newVal); });
}

HRESULT COrvelPortConfig::get_MobileDetection(SHORT PortId, mobileDetect* pMode)
{
    if (pMode == nullptr) {
        return E_POINTER;
    }
    return forward(PortId, [&](IOrvelPort2* port) { return port->get_MobileDetection(pMode); });
}

HRESULT COrvelPortConfig::put_MobileDetection(SHORT PortId, mobileDetect newVal)
{
    return forward(PortId, [&](IOrvelPort2* port) { return port->put_MobileDetection(newVal); });
}

HRESULT COrvelPortConfig::get_TraceCategory(SHORT PortId, LONG* pTrace)
{
    if (pTrace == nullptr) {
        return E_POINTER;
    }
    return forward(PortId, [&](IOrvelPort2* port) { return port->get_TraceCategory(pTrace); });
}

HRESULT COrvelPortConfig::put_TraceCategory(SHORT PortId, LONG newVal)
{
    return forward(PortId, [&](IOrvelPort2* port) { return port->put_TraceCategory(newVal); });
}

HRESULT COrvelPortConfig::get_PortShutdownOption(SHORT PortId, portShutdown* pOption)
{
    if (pOption == nullptr) {
        return E_POINTER;
    }
    return forward(PortId, [&](IOrvelPort2* port) { return port->get_PortShutdownOption(pOption); });
}

HRESULT COrvelPortConfig::put_PortShutdownOption(SHORT PortId, portShutdown newVal)
{
    return forward(PortId, [&](IOrvelPort2* port) { return port->put_PortShutdownOption(newVal); });
}

HRESULT COrvelPortConfig::SendStreamCloseLog(SHORT PortId)
{
    return forward(PortId, [&](IOrvelPort2* port) { return port->SendStreamCloseLog(); });
}

} // namespace vemo::server
