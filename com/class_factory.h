// Class factories and the four entry points of an in-process server.
//
// A creatable class names its registration in a public `classInfo`:
//
//   static constexpr vemo::com::ClassInfo classInfo{&CLSID_Widget,
//       "Vemo.Widget.1", "Vemo.Widget", "Widget Class", "Free"};
//
// and one source file of the module lists its classes:
//
//   VEMO_COM_MODULE(CWidget, CGadget)
//
// which exports DllGetClassObject, DllCanUnloadNow, DllRegisterServer and
// DllUnregisterServer. Each class has one factory for the module's
// lifetime; a reference to it, like a live object or a LockServer lock,
// keeps the module loaded. Thread-safe.
#pragma once

#include <span>

#include "com/module.h"
#include "com/object.h"

namespace vemo::com {

struct ClassInfo {
    const CLSID* clsid;
    const char* progId;                   // "Maker.Class.1", or null
    const char* versionIndependentProgId; // "Maker.Class", or null
    const char* description;              // default value of the keys
    const char* threadingModel;           // "Free", "Apartment", "Both"
};

template <class T>
class ClassFactory final : public IClassFactory {
public:
    constexpr ClassFactory() = default;

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (out == nullptr) {
            return E_POINTER;
        }
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The factory lives as long as the module; its references lock the
    // module instead of counting the factory.
    ULONG AddRef() override { return static_cast<ULONG>(currentModule().lock()) + 1; }
    ULONG Release() override { return static_cast<ULONG>(currentModule().unlock()) + 1; }

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        return createInstance<T>(outer, iid, out);
    }
    HRESULT LockServer(BOOL lock) override
    {
        if (lock) {
            currentModule().lock();
        } else {
            currentModule().unlock();
        }
        return S_OK;
    }
};

template <class T>
constinit ClassFactory<T> classFactory{};

// Writes the keys of every class for the module at `modulePath`
// (HKEY_CLASSES_ROOT: CLSID\{...} with InprocServer32 and ThreadingModel,
// ProgID, VersionIndependentProgID, and the ProgID keys with CLSID and
// CurVer). Stops at the first failure and returns it.
HRESULT registerInprocClasses(std::span<const ClassInfo> classes, const char* modulePath) noexcept;
// Removes those keys; ProgID keys are removed only while they still name
// the class. Absent keys are no failure.
HRESULT unregisterClasses(std::span<const ClassInfo> classes) noexcept;

template <class... Classes>
struct ClassTable {
    static constexpr ClassInfo infos[] = {Classes::classInfo...};

    static HRESULT getClassObject(REFCLSID clsid, REFIID iid, void** out) noexcept
    {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        HRESULT hr = CLASS_E_CLASSNOTAVAILABLE;
        ((IsEqualGUID(clsid, *Classes::classInfo.clsid) && (hr = classFactory<Classes>.QueryInterface(iid, out), true))
            || ...);
        return hr;
    }
    static HRESULT registerServer() noexcept { return registerInprocClasses(infos, currentModulePath()); }
    static HRESULT unregisterServer() noexcept { return unregisterClasses(infos); }
};

} // namespace vemo::com

#define VEMO_COM_EXPORT extern "C" __attribute__((visibility("default")))

// The entry points of an in-process server module serving `...` classes.
#define VEMO_COM_MODULE(...)                                                                                 \
    VEMO_COM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out)                       \
    {                                                                                                      \
        return ::vemo::com::ClassTable<__VA_ARGS__>::getClassObject(clsid, iid, out);                      \
    }                                                                                                      \
    VEMO_COM_EXPORT HRESULT DllCanUnloadNow() { return ::vemo::com::currentModule().canUnloadNow(); }      \
    VEMO_COM_EXPORT HRESULT DllRegisterServer() { return ::vemo::com::ClassTable<__VA_ARGS__>::registerServer(); } \
    VEMO_COM_EXPORT HRESULT DllUnregisterServer()                                                          \
    {                                                                                                      \
        return ::vemo::com::ClassTable<__VA_ARGS__>::unregisterServer();                                   \
    }
