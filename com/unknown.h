// IUnknown and IClassFactory, how an interface names its id, and the shape
// the IEnumXxx interfaces share.
//
// An interface is a struct of pure virtual members deriving from IUnknown;
// VEMO_DEFINE_IID beside it defines IID_<name> and lets __uuidof(<name>)
// (and vemo::com::uuidOf<I>()) find that id at compile time:
//
//   struct IWidget : IUnknown {
//       virtual HRESULT Spin(LONG turns) = 0;
//   };
//   VEMO_DEFINE_IID(IWidget, "2B0F6A51-9C3E-4E57-8B1D-0C6F3A9E2D10");
//
// Objects are reference-counted and free-threaded: every member may be
// called on any thread, and AddRef/Release are atomic.
#pragma once

#include "com/guid.h"
#include "platform/win32_types.h"

// The member-declaration macros the system's headers are written with.
#define STDMETHODCALLTYPE
#define STDMETHOD(method) virtual HRESULT method
#define STDMETHOD_(type, method) virtual type method
#define STDMETHODIMP HRESULT
#define STDMETHODIMP_(type) type
#define PURE = 0

// Defines IID_<Interface> and makes the id reachable from the type. Use it
// in the namespace that declares the interface.
#define VEMO_DEFINE_IID(Interface, text)                                                                               \
    inline constexpr IID IID_##Interface = ::vemo::com::makeGuid(text);                                                \
    constexpr const IID& vemoInterfaceId(::vemo::com::InterfaceTag<Interface>)                                         \
    {                                                                                                                  \
        return IID_##Interface;                                                                                        \
    }

namespace vemo::com {

// The id of an interface type declared with VEMO_DEFINE_IID. An interface
// without its own id does not compile (its base's id is never taken).
template <class Interface> constexpr const IID& uuidOf()
{
    return vemoInterfaceId(InterfaceTag<Interface>{});
}

} // namespace vemo::com

#define __uuidof(Interface) ::vemo::com::uuidOf<Interface>()

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

    // The typed form: asks for the id of Q.
    template <class Q> HRESULT QueryInterface(Q** pp)
    {
        return QueryInterface(__uuidof(Q), reinterpret_cast<void**>(pp));
    }

protected:
    // Objects end through Release, never through delete on an interface.
    ~IUnknown() = default;
};
VEMO_DEFINE_IID(IUnknown, "00000000-0000-0000-C000-000000000046");

using LPUNKNOWN = IUnknown*;

namespace vemo::com {

// The members of an enumerator interface over `Element`s: Next, Skip,
// Reset and Clone, which hands out another `Enum` (the interface deriving
// from this, with its own id):
//
//   struct IEnumWidgets : vemo::com::EnumInterface<WIDGET, IEnumWidgets> {
//   };
//   VEMO_DEFINE_IID(IEnumWidgets, "...");
template <class Element, class Enum> struct EnumInterface : IUnknown {
    virtual HRESULT Next(ULONG celt, Element* rgelt, ULONG* pceltFetched) = 0;
    virtual HRESULT Skip(ULONG celt) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(Enum** ppenum) = 0;

protected:
    ~EnumInterface() = default;
};

} // namespace vemo::com

struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    virtual HRESULT LockServer(BOOL fLock) = 0;

protected:
    ~IClassFactory() = default;
};
VEMO_DEFINE_IID(IClassFactory, "00000001-0000-0000-C000-000000000046");

// Where a class may be activated.
enum tagCLSCTX : DWORD {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10,
};
inline constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
inline constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
inline constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER
    | CLSCTX_REMOTE_SERVER;
