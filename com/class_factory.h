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

#include <mutex>
#include <span>

#include "com/module.h"
#include "com/object.h"
#include "com/registration.h"

namespace vemo::com {

// IClassFactory::LockServer of the module's class objects: a lock keeps
// the module (or the server process) alive.
inline HRESULT lockModule(BOOL lock) noexcept
{
    if (lock) {
        currentModule().lock();
    } else {
        currentModule().unlock();
    }
    return S_OK;
}

// What every class object of a module shares: it lives as long as the
// module, so its references lock the module instead of counting the
// factory. A class object adds CreateInstance.
class ModuleClassFactory : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        return querySingleInterface<IClassFactory>(this, iid, out);
    }
    ULONG AddRef() override { return static_cast<ULONG>(currentModule().lock()) + 1; }
    ULONG Release() override { return static_cast<ULONG>(currentModule().unlock()) + 1; }
    HRESULT LockServer(BOOL lock) override { return lockModule(lock); }
};

template <class T> class ClassFactory final : public ModuleClassFactory {
public:
    constexpr ClassFactory() = default;

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        return createInstance<T>(outer, iid, out);
    }
};

template <class T> constinit ClassFactory<T> classFactory{};

// The class object of a local server's singleton: every request, from
// every client, gets the same object of class T, made at the first one
// and kept as long as the class object. It cannot be aggregated.
template <class T> class SingletonClassFactory : public ComObjectRoot, public IClassFactory {
public:
    using InterfaceMap = vemo::com::InterfaceMap<Entry<IClassFactory>>;

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        std::lock_guard guard(mutex_);
        if (!object_) {
            const HRESULT hr = createInstance<T>(nullptr, IID_IUnknown, object_.ReleaseAndGetVoidAddressOf());
            if (FAILED(hr)) {
                return hr;
            }
        }
        return object_->QueryInterface(iid, out);
    }
    HRESULT LockServer(BOOL lock) override { return lockModule(lock); }
    // The object, once made (the server's own code reaches it here).
    ComPtr<IUnknown> instance()
    {
        std::lock_guard guard(mutex_);
        return object_;
    }

private:
    std::mutex mutex_;
    ComPtr<IUnknown> object_;
};

template <class... Classes> struct ClassTable {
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
    static HRESULT registerServer() noexcept
    {
        HRESULT hr = registerInprocClasses(infos, currentModulePath());
        ((SUCCEEDED(hr) && (hr = registerCategory<Classes>(), true)) && ...);
        return hr;
    }
    // A class that names `implementedCategory` (a GUID pointer) is marked
    // with it.
    template <class T> static HRESULT registerCategory() noexcept
    {
        if constexpr (requires { T::implementedCategory; }) {
            if (T::implementedCategory == nullptr) {
                return S_OK;
            }
            return registerImplementedCategory(*T::classInfo.clsid, *T::implementedCategory);
        } else {
            return S_OK;
        }
    }
    static HRESULT unregisterServer() noexcept { return unregisterClasses(infos); }
};

} // namespace vemo::com

#define VEMO_COM_EXPORT extern "C" __attribute__((visibility("default")))

// The entry points of an in-process server module serving `...` classes.
#define VEMO_COM_MODULE(...)                                                                                           \
    VEMO_COM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out)                                  \
    {                                                                                                                  \
        return ::vemo::com::ClassTable<__VA_ARGS__>::getClassObject(clsid, iid, out);                                  \
    }                                                                                                                  \
    VEMO_COM_EXPORT HRESULT DllCanUnloadNow()                                                                          \
    {                                                                                                                  \
        return ::vemo::com::currentModule().canUnloadNow();                                                            \
    }                                                                                                                  \
    VEMO_COM_EXPORT HRESULT DllRegisterServer()                                                                        \
    {                                                                                                                  \
        return ::vemo::com::ClassTable<__VA_ARGS__>::registerServer();                                                 \
    }                                                                                                                  \
    VEMO_COM_EXPORT HRESULT DllUnregisterServer()                                                                      \
    {                                                                                                                  \
        return ::vemo::com::ClassTable<__VA_ARGS__>::unregisterServer();                                               \
    }
