// The activation calls of the Win32 shape, over the process's one
// activation state.
#include "com/activation.h"

#include <cstring>

#include "com/activation_state.h"
#include "com/class_store.h"
#include "com/task_memory.h"
#include "platform/time_scale.h"

namespace vemo::com {

using detail::Activation;

namespace {

// The per-thread initialisation count of CoInitialize(Ex).
thread_local int initializeCount = 0;

} // namespace

// Sets *out to null before it checks progId, so every failure leaves a null result. The ProgID is
// resolved through the cached lookup, then creation takes the same path as CoCreateInstance.
HRESULT createInstanceByProgId(LPCOLESTR progId, IUnknown* outer, DWORD context, REFIID iid, void** out)
{
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    if (progId == nullptr) {
        return E_INVALIDARG;
    }
    auto& activation = Activation::instance();
    const auto clsid = activation.classOfProgId(progId);
    if (!clsid) {
        return REGDB_E_CLASSNOTREG;
    }
    return activation.createInstance(*clsid, outer, context, iid, out);
}

OutOfProcessActivator* setOutOfProcessActivator(OutOfProcessActivator* activator)
{
    return Activation::instance().setActivator(activator);
}

OutOfProcessActivator* outOfProcessActivator()
{
    return Activation::instance().activator();
}

OutOfProcessActivator* remoteActivator()
{
    return Activation::instance().loadActivator();
}

// Looks only at the class objects registered in this process; it never loads a module or asks the
// activator. Suspension is checked first, so after CoSuspendClassObjects even a registered class
// gets CO_E_SERVER_STOPPING here.
HRESULT getRegisteredClassObject(REFCLSID clsid, DWORD context, REFIID iid, void** out)
{
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    auto& activation = Activation::instance();
    if (activation.classObjectsSuspended()) {
        return CO_E_SERVER_STOPPING;
    }
    auto object = activation.registeredObject(clsid, context);
    return object ? object->QueryInterface(iid, out) : REGDB_E_CLASSNOTREG;
}

std::size_t loadedServerCount()
{
    return Activation::instance().serverCount();
}

void classRegistrationChanged()
{
    Activation::instance().flush();
}

// Expects count of at least 1. On failure every entry gets `created`. On success entry 0 takes
// `object` as made, and each later entry is queried. With count 3 and one later query failing,
// answered ends at 2, so the result is CO_S_NOTALLINTERFACES.
HRESULT answerInterfaces(HRESULT created, IUnknown* object, DWORD count, MULTI_QI* results)
{
    if (FAILED(created)) {
        for (DWORD i = 0; i < count; ++i) {
            results[i].hr = created;
        }
        return created;
    }
    results[0].pItf = object;
    results[0].hr = S_OK;
    DWORD answered = 1;
    for (DWORD i = 1; i < count; ++i) {
        results[i].hr = object->QueryInterface(*results[i].pIID, reinterpret_cast<void**>(&results[i].pItf));
        answered += SUCCEEDED(results[i].hr) ? 1 : 0;
    }
    return answered == count ? S_OK : CO_S_NOTALLINTERFACES;
}

} // namespace vemo::com

using vemo::com::detail::Activation;

HRESULT CoInitialize(void* pvReserved)
{
    return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

// The apartment kind is ignored and only this thread's counter moves. Two calls give S_OK and then
// S_FALSE, leaving the count at 2.
HRESULT CoInitializeEx(void*, DWORD)
{
    return vemo::com::initializeCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize()
{
    // The count never goes below zero, so an extra CoUninitialize is harmless, and the next
    // CoInitialize on the thread returns S_OK again.
    if (vemo::com::initializeCount > 0) {
        --vemo::com::initializeCount;
    }
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO* pServerInfo, REFIID riid, void** ppv)
{
    return Activation::instance().getClassObject(rclsid, dwClsContext, pServerInfo, riid, ppv);
}

HRESULT OleRun(IUnknown* pUnknown)
{
    return pUnknown == nullptr ? E_INVALIDARG : S_OK;
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv)
{
    return Activation::instance().createInstance(rclsid, pUnkOuter, dwClsContext, riid, ppv);
}

HRESULT CoCreateInstanceEx(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, COSERVERINFO* pServerInfo,
    DWORD dwCount, MULTI_QI* pResults)
{
    // Every entry is checked and preset to null and E_NOINTERFACE before any work, so an entry
    // that no later path answers reports no interface.
    if (dwCount == 0 || pResults == nullptr) {
        return E_INVALIDARG;
    }
    for (DWORD i = 0; i < dwCount; ++i) {
        if (pResults[i].pIID == nullptr) {
            return E_INVALIDARG;
        }
        pResults[i].pItf = nullptr;
        pResults[i].hr = E_NOINTERFACE;
    }
    // A named machine is served only by the activator and needs CLSCTX_REMOTE_SERVER; a null or
    // empty name means this machine.
    if (pServerInfo != nullptr && pServerInfo->pwszName != nullptr && pServerInfo->pwszName[0] != '\0') {
        if ((dwClsContext & CLSCTX_REMOTE_SERVER) == 0) {
            return E_INVALIDARG;
        }
        // A remote server answers every interface in one exchange.
        vemo::com::OutOfProcessActivator* activator = vemo::com::remoteActivator();
        return activator != nullptr
            ? activator->createInstance(rclsid, dwClsContext, pServerInfo->pwszName, dwCount, pResults)
            : HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
    }
    // Locally the object is made with the first entry's interface, and answerInterfaces queries
    // the remaining entries from it.
    IUnknown* object = nullptr;
    HRESULT hr = Activation::instance().createInstance(rclsid, pUnkOuter, dwClsContext, *pResults[0].pIID,
        reinterpret_cast<void**>(&object));
    return vemo::com::answerInterfaces(hr, object, dwCount, pResults);
}

HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext, DWORD, DWORD* lpdwRegister)
{
    return Activation::instance().registerClassObject(rclsid, pUnk, dwClsContext, lpdwRegister);
}

HRESULT CoRevokeClassObject(DWORD dwRegister)
{
    return Activation::instance().revokeClassObject(dwRegister);
}

HRESULT CoSuspendClassObjects()
{
    Activation::instance().suspendClassObjects();
    return S_OK;
}

void CoFreeUnusedLibraries()
{
    CoFreeUnusedLibrariesEx(INFINITE, 0);
}

void CoFreeUnusedLibrariesEx(DWORD dwUnloadDelay, DWORD)
{
    // The default is ten minutes, as long as the system's own run time
    // waits before it unloads a free-threaded server.
    const auto delay = dwUnloadDelay == INFINITE ? vemo::platform::scaled(std::chrono::minutes(10))
                                                 : vemo::platform::Milliseconds(dwUnloadDelay);
    Activation::instance().freeUnused(delay);
}

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid)
{
    if (lpszProgID == nullptr || lpclsid == nullptr) {
        return E_INVALIDARG;
    }
    const auto clsid = Activation::instance().classOfProgId(lpszProgID);
    if (!clsid) {
        *lpclsid = CLSID_NULL;
        return CO_E_CLASSSTRING;
    }
    *lpclsid = *clsid;
    return S_OK;
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid)
{
    if (lpsz == nullptr || pclsid == nullptr) {
        return E_INVALIDARG;
    }
    // A braced form must be exactly 38 characters and parse as a GUID; otherwise the result is
    // CLSID_NULL with CO_E_CLASSSTRING. Any other text is treated as a ProgID.
    if (lpsz[0] == '{') {
        const auto parsed = std::strlen(lpsz) == 38 ? vemo::com::parseGuid(lpsz) : std::nullopt;
        *pclsid = parsed.value_or(CLSID_NULL);
        return parsed ? S_OK : CO_E_CLASSSTRING;
    }
    return CLSIDFromProgID(lpsz, pclsid);
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID)
{
    if (lplpszProgID == nullptr) {
        return E_INVALIDARG;
    }
    *lplpszProgID = nullptr;
    // Asks the class store directly, not the activation caches.
    const auto progId = vemo::com::class_store::progIdOfClass(clsid);
    if (!progId) {
        return REGDB_E_CLASSNOTREG;
    }
    // One extra unit holds the terminator, which the memcpy copies too. The caller frees the
    // result with the task allocator.
    auto* text = static_cast<LPOLESTR>(CoTaskMemAlloc(progId->size() + 1));
    if (text == nullptr) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(text, progId->c_str(), progId->size() + 1);
    *lplpszProgID = text;
    return S_OK;
}
