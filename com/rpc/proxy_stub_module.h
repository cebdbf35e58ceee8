// The entry points of a generated proxy/stub module (a shared object that
// carries the proxies and stubs of one or more interface definition files).
// DllRegisterServer writes, under HKEY_CLASSES_ROOT,
//   CLSID\{module class}\InprocServer32  = the module's path
//   Interface\{iid}                      = the interface's name
//   Interface\{iid}\ProxyStubClsid32     = {module class}
//   Interface\{iid}\NumMethods           = its vtable size
// so that any process that meets one of its interfaces loads it; the
// module class id is the id of its first interface, as MIDL chooses it.
// DllUnregisterServer removes what still names this module.
#pragma once

#include "com/module.h"
#include "com/rpc/proxy.h"

namespace vemo::com::rpc {

HRESULT registerProxyStubModule(const char* name, const char* clsid, const InterfaceMarshaller* const* tables,
    const char* path) noexcept;
HRESULT unregisterProxyStubModule(const char* clsid, const InterfaceMarshaller* const* tables) noexcept;

} // namespace vemo::com::rpc

#define VEMO_PROXY_STUB_MODULE(name, clsid, tables)                                                                    \
    extern "C" __attribute__((visibility("default"))) const ::vemo::com::rpc::InterfaceMarshaller* const*              \
    VemoGetProxyStubTables()                                                                                           \
    {                                                                                                                  \
        return tables;                                                                                                 \
    }                                                                                                                  \
    extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer()                                      \
    {                                                                                                                  \
        return ::vemo::com::rpc::registerProxyStubModule(name, clsid, tables, ::vemo::com::currentModulePath());       \
    }                                                                                                                  \
    extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer()                                    \
    {                                                                                                                  \
        return ::vemo::com::rpc::unregisterProxyStubModule(clsid, tables);                                             \
    }                                                                                                                  \
    /* Proxies and stubs stay for the process's life once loaded. */                                                   \
    extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow()                                        \
    {                                                                                                                  \
        return S_FALSE;                                                                                                \
    }                                                                                                                  \
    extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID, REFIID, void** out)          \
    {                                                                                                                  \
        if (out != nullptr) {                                                                                          \
            *out = nullptr;                                                                                            \
        }                                                                                                              \
        return CLASS_E_CLASSNOTAVAILABLE;                                                                              \
    }
