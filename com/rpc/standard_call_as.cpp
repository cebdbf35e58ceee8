// The hand-written halves of the standard interfaces' [call_as] pairs.
#include "com/rpc/standard_marshal.h"

// An object of another process cannot be the inner part of an aggregate
// here, so the caller's side refuses an outer object before anything
// travels.
HRESULT IClassFactory_CreateInstance_Proxy(IClassFactory* This, IUnknown* pUnkOuter, REFIID riid, void** ppvObject)
{
    // A null out-slot cannot be cleared, so it is refused first; otherwise the slot is set to null
    // before any other check, so each early failure below, the aggregation refusal included,
    // leaves the caller holding null.
    if (ppvObject == nullptr) {
        return E_POINTER;
    }
    *ppvObject = nullptr;
    if (pUnkOuter != nullptr) {
        return CLASS_E_NOAGGREGATION;
    }
    return IClassFactory_RemoteCreateInstance_Proxy(This, riid, reinterpret_cast<IUnknown**>(ppvObject));
}

HRESULT IClassFactory_CreateInstance_Stub(IClassFactory* This, REFIID riid, IUnknown** ppvObject)
{
    // The remote form carries no outer object, so the server side always passes null for it.
    return This->CreateInstance(nullptr, riid, reinterpret_cast<void**>(ppvObject));
}

HRESULT IStorage_OpenStream_Proxy(IStorage* This, const OLECHAR* pwcsName, void* reserved1, DWORD grfMode,
    DWORD reserved2, IStream** ppstm)
{
    if (ppstm == nullptr) {
        return STG_E_INVALIDPOINTER;
    }
    *ppstm = nullptr;
    // The remote form has no slot for reserved1, so a non-null value is refused here instead of
    // being silently dropped.
    if (reserved1 != nullptr) {
        return STG_E_INVALIDPARAMETER;
    }
    return IStorage_RemoteOpenStream_Proxy(This, pwcsName, grfMode, reserved2, ppstm);
}

HRESULT IStorage_OpenStream_Stub(IStorage* This, const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved2,
    IStream** ppstm)
{
    // The reserved pointer the remote form leaves out is put back as null before the real method
    // runs.
    return This->OpenStream(pwcsName, nullptr, grfMode, reserved2, ppstm);
}

HRESULT IStorage_EnumElements_Proxy(IStorage* This, DWORD reserved1, void* reserved2, DWORD reserved3,
    IEnumSTATSTG** ppenum)
{
    if (ppenum == nullptr) {
        return STG_E_INVALIDPOINTER;
    }
    *ppenum = nullptr;
    // The same rule as OpenStream: reserved2 does not travel, so only null is accepted.
    if (reserved2 != nullptr) {
        return STG_E_INVALIDPARAMETER;
    }
    return IStorage_RemoteEnumElements_Proxy(This, reserved1, reserved3, ppenum);
}

HRESULT IStorage_EnumElements_Stub(IStorage* This, DWORD reserved1, DWORD reserved3, IEnumSTATSTG** ppenum)
{
    return This->EnumElements(reserved1, nullptr, reserved3, ppenum);
}
