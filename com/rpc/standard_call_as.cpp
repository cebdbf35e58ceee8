// The hand-written halves of the standard interfaces' [call_as] pairs.
#include "com/rpc/standard_marshal.h"

// An object of another process cannot be the inner part of an aggregate
// here, so the caller's side refuses an outer object before anything
// travels.
HRESULT IClassFactory_CreateInstance_Proxy(IClassFactory* This, IUnknown* pUnkOuter, REFIID riid, void** ppvObject)
{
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
    return This->CreateInstance(nullptr, riid, reinterpret_cast<void**>(ppvObject));
}
