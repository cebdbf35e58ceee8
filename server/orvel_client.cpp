/*
 * Keeps one client program's name, machine and process id as a server component. fill copies both
 * strings before storing anything; each getter rejects a null out pointer, then copies the stored
 * value out once filled, and otherwise returns S_OK with the out value untouched.
 */
#include "server/orvel_client.h"

#include "interfaces/server_classes.h"

namespace vemo::server {

COrvelClient::COrvelClient()
    : ServerComponent({&CLSID_OrvelClient, accClient}, "COrvelClient")
{
}

HRESULT COrvelClient::fill(BSTR clientName, BSTR machineName, LONG processId)
{
    com::Bstr name(com::bstrView(clientName));
    com::Bstr machine(com::bstrView(machineName));
    // If either copy fails, nothing is stored and filled_ keeps its earlier value.
    if (name.get() == nullptr || machine.get() == nullptr) {
        return E_OUTOFMEMORY;
    }
    clientName_ = std::move(name);
    machineName_ = std::move(machine);
    processId_ = processId;
    filled_ = true;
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
