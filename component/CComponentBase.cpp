/*
 * Implements the answers that every component shares: most calls return fixed results or copy out
 * of the contract, the atomic ids or the label. The server pointer and its IOrvelServerInternal
 * view are replaced together under serverLock_, and server() and serverInternal() hand out copies,
 * so serverResources and the event subscription helpers call the server without holding that lock.
 * The label is guarded by the object lock, while the port and instance ids are atomics stored with
 * release and loaded with acquire.
 */
#include "component/CComponentBase.h"

#include "com/activation.h"
#include "com/bstr.h"
#include "com/connection_point.h"
#include "com/out_value.h"
#include "com/task_memory.h"

namespace vemo::component {

CComponentBase::CComponentBase(const ComponentContract& contract)
    : contract_(contract)
{
}

CComponentBase::~CComponentBase() = default;

// Accepts every caller and leaves the out text untouched.
HRESULT CComponentBase::Authenticate(BSTR, BSTR*)
{
    return S_OK;
}

HRESULT CComponentBase::GetVersion(SHORT* major, SHORT* minor, SHORT* revision, SHORT* build)
{
    if (major == nullptr || minor == nullptr || revision == nullptr || build == nullptr) {
        return E_POINTER;
    }
    *major = contract_.versionMajor;
    *minor = contract_.versionMinor;
    *revision = contract_.versionRevision;
    *build = contract_.versionBuild;
    return S_OK;
}

HRESULT CComponentBase::Start()
{
    return S_OK;
}

HRESULT CComponentBase::Stop()
{
    return S_OK;
}

HRESULT CComponentBase::TestComponent(enTestComponent test, LONG, LONG* value)
{
    if (value == nullptr) {
        return E_POINTER;
    }
    switch (test) {
    // Each guard word reads back as kGuardWord while nothing has written over the common data; the
    // value fits a positive LONG.
    case testLowDataGuard: *value = static_cast<LONG>(lowGuard_); break;
    case testHighDataGuard: *value = static_cast<LONG>(highGuard_); break;
    case testReferenceCount: *value = static_cast<LONG>(referenceCount()); break;
    case testInstanceId: *value = instanceId(); break;
    default: break; // left as the caller set it
    }
    return S_OK;
}

HRESULT CComponentBase::ThreadProcedure(SHORT)
{
    return S_OK;
}

HRESULT CComponentBase::TimerProcedure(SHORT, LONG)
{
    return S_OK;
}

HRESULT CComponentBase::get_ClassId(GUID* value)
{
    return com::copyOut(*contract_.classId, value);
}

HRESULT CComponentBase::get_ClassName(BSTR* value)
{
    if (value == nullptr) {
        return E_POINTER;
    }
    LPOLESTR progId = nullptr;
    // ProgIDFromCLSID returns task memory, freed right after it is copied into the BSTR; on
    // failure its result passes through and the out value is left unset.
    const HRESULT hr = ProgIDFromCLSID(*contract_.classId, &progId);
    if (FAILED(hr)) {
        return hr;
    }
    *value = SysAllocString(progId);
    CoTaskMemFree(progId);
    return *value != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CComponentBase::get_ComponentCat(enComponentCat* value)
{
    return com::copyOut(contract_.category, value);
}

HRESULT CComponentBase::put_InstanceId(SHORT id)
{
    instanceId_.store(id, std::memory_order_release);
    return S_OK;
}

HRESULT CComponentBase::get_Label(BSTR* value)
{
    if (value == nullptr) {
        return E_POINTER;
    }
    // Holding the object lock keeps put_Label from replacing the string while it is copied.
    com::ObjectLock guard(*this);
    *value = com::allocBstr(label_);
    return *value != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CComponentBase::put_Label(BSTR label)
{
    // The text is copied before the lock is taken, so the allocation happens outside it.
    std::string copy(com::bstrView(label));
    com::ObjectLock guard(*this);
    label_ = std::move(copy);
    return S_OK;
}

HRESULT CComponentBase::get_Name(BSTR* value)
{
    return com::copyText(componentName(), value);
}

HRESULT CComponentBase::get_PortId(SHORT* value)
{
    return com::copyOut(portId(), value);
}

HRESULT CComponentBase::put_PortId(SHORT id)
{
    portId_.store(id, std::memory_order_release);
    return S_OK;
}

HRESULT CComponentBase::get_Script(IDispatch**)
{
    return E_NOTIMPL;
}

HRESULT CComponentBase::put_Server(IOrvelServer* newServer)
{
    com::ComPtr<IOrvelServer> previous;
    com::ComPtr<IOrvelServerInternal> previousInternal;
    bool complete = false;
    {
        // Server and internal view change in one locked step; clearing the server keeps the old
        // internal view.
        platform::CriticalSectionLock guard(serverLock_);
        previous = server_;
        server_ = newServer;
        if (server_) {
            com::ComPtr<IOrvelServerInternal> internal;
            server_.As(&internal);
            // The old references move into locals, so their final Release runs only after the lock
            // has been let go.
            previousInternal = std::move(serverInternal_);
            serverInternal_ = std::move(internal);
        }
        // False when the new server offers no IOrvelServerInternal, since serverInternal_ then
        // becomes null as well.
        complete = server_ && serverInternal_;
    }
    if (newServer == nullptr) {
        // The internal pointer stays until the object goes.
        return S_OK;
    }
    // The creator added a reference for us before the call; we hold our own.
    newServer->Release();
    return complete ? S_OK : E_FAIL;
}

HRESULT CComponentBase::get_ThreadModel(enThreadModel* value)
{
    return com::copyOut(threadModelSingle, value);
}

HRESULT CComponentBase::GetThreadSnapshot(IUnknown** snapshot)
{
    return snapshot == nullptr ? E_POINTER : E_NOTIMPL;
}

com::ComPtr<IOrvelServer> CComponentBase::server()
{
    platform::CriticalSectionLock guard(serverLock_);
    return server_;
}

com::ComPtr<IOrvelServerInternal> CComponentBase::serverInternal()
{
    platform::CriticalSectionLock guard(serverLock_);
    return serverInternal_;
}

HRESULT CComponentBase::serverResources(com::ComPtr<IOrvelResources>& resources)
{
    // The copy keeps the server alive for the call without holding serverLock_.
    const auto theServer = server();
    if (!theServer) {
        return E_FAIL;
    }
    const HRESULT hr = theServer->GetIOrvelResources(resources.ReleaseAndGetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    // A successful call that returns no registry still counts as a failure.
    return resources ? S_OK : E_FAIL;
}

HRESULT CComponentBase::adviseServerEvents(IUnknown* sink, DWORD& cookie)
{
    const auto theServer = server();
    com::ComPtr<IConnectionPoint> point;
    // The point is used only after the lookup succeeded.
    const HRESULT hr = theServer ? com::findConnectionPoint(theServer, IID_IOrvelServerEvents, point) : E_FAIL;
    return FAILED(hr) ? hr : point->Advise(sink, &cookie);
}

HRESULT CComponentBase::unadviseServerEvents(DWORD cookie)
{
    const auto theServer = server();
    com::ComPtr<IConnectionPoint> point;
    const HRESULT hr = theServer ? com::findConnectionPoint(theServer, IID_IOrvelServerEvents, point) : E_FAIL;
    return FAILED(hr) ? hr : point->Unadvise(cookie);
}

} // namespace vemo::component
