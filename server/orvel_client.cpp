#include "server/orvel_client.h"

#include "interfaces/server_classes.h"
#include "server/server_trace.h"

namespace vemo::server {

COrvelClient::COrvelClient()
    : CComponentBase({&CLSID_OrvelClient, accClient})
{
}

HRESULT COrvelClient::FinalConstruct()
{
    TraceMessage("    FinalConstruct COrvelClient");
    return S_OK;
}

void COrvelClient::FinalRelease()
{
    TraceMessage("    FinalRelease COrvelClient");
}

HRESULT COrvelClient::fill(BSTR clientName, BSTR machineName, LONG processId)
{
    com::Bstr name(com::bstrView(clientName));
    com::Bstr machine(com::bstrView(machineName));
    if (name.get() == nullptr || machine.get() == nullptr) {
        return E_OUTOFMEMORY;
    }
    clientName_ = std::move(name);
    machineName_ = std::move(machine);
    processId_ = processId;
    filled_ = true;
    return S_OK;
}

HRESULT COrvelClient::Start()
{
    TraceMessage("Starting COrvelClient");
    return S_OK;
}

HRESULT COrvelClient::Stop()
{
    TraceMessage("Stopping COrvelClient");
    return S_OK;
}

HRESULT COrvelClient::get_MachineName(BSTR* pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    return filled_ ? machineName_.CopyTo(pVal) : S_OK;
}

HRESULT COrvelClient::get_ClientName(BSTR* pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    return filled_ ? clientName_.CopyTo(pVal) : S_OK;
}

HRESULT COrvelClient::get_ProcessId(LONG* pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    if (filled_) {
        *pVal = processId_;
    }
    return S_OK;
}

} // namespace vemo::server
