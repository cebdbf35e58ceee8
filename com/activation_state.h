// The one per-process activation state: class lookups (cached, flushed by
// the settings store's change notification), loaded in-process servers,
// class objects registered by the program, and the out-of-process
// activator. It lives in the shared runtime, so every module of the
// process shares it, and it is never destroyed (servers are never unloaded
// behind objects still alive at exit). Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "com/activation.h"
#include "com/com_ptr.h"
#include "platform/event.h"
#include "platform/registry/registry.h"
#include "platform/shared_library.h"
#include "platform/waitable.h"

namespace vemo::com::detail {

using GetClassObjectEntry = HRESULT (*)(REFCLSID, REFIID, void**);
using CanUnloadNowEntry = HRESULT (*)();

// One loaded in-process server module.
struct LoadedServer {
    std::string path;
    platform::SharedLibrary library;
    GetClassObjectEntry getClassObject = nullptr;
    CanUnloadNowEntry canUnloadNow = nullptr;
    // Calls into the module in flight; taken under the shared lock, so the
    // unloader (exclusive lock) sees every one.
    std::atomic<int> activeCalls{0};
    // When DllCanUnloadNow first agreed without a change of mind since.
    std::optional<platform::SteadyTime> idleSince;
};

struct RegisteredClass {
    DWORD cookie;
    CLSID clsid;
    DWORD context;
    ComPtr<IUnknown> classObject;
};

// ASCII case-insensitive keys, looked up by string_view without copies.
struct NoCaseHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept
    {
        std::size_t hash = 14695981039346656037ull;
        for (const char c : text) {
            hash = (hash ^ static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c)) * 1099511628211ull;
        }
        return hash;
    }
};
struct NoCaseEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
            const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
            return lower(x) == lower(y);
        });
    }
};

class Activation {
public:
    // The process's one state, made on first use and never destroyed.
    static Activation& instance();

    HRESULT getClassObject(REFCLSID clsid, DWORD context, COSERVERINFO* serverInfo, REFIID iid, void** out);
    HRESULT createInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out);
    std::optional<CLSID> classOfProgId(std::string_view progId);

    HRESULT registerClassObject(REFCLSID clsid, IUnknown* object, DWORD context, DWORD* cookie);
    HRESULT revokeClassObject(DWORD cookie);
    void suspendClassObjects() { suspended_.store(true); }
    bool classObjectsSuspended() const { return suspended_.load(); }
    void freeUnused(platform::Milliseconds delay);
    void flush();
    OutOfProcessActivator* setActivator(OutOfProcessActivator* activator);
    OutOfProcessActivator* activator() const { return activator_.load(); }
    // The activator, loading the remote call layer when none is installed.
    OutOfProcessActivator* loadActivator();
    ComPtr<IUnknown> registeredObject(REFCLSID clsid, DWORD context);
    std::size_t serverCount();

private:
    Activation();

    // Clears the caches when the store changed since the last look.
    void refreshCaches();
    // The class object this process registered for `clsid`, else that of
    // its in-process server (with CLSCTX_INPROC_SERVER);
    // REGDB_E_CLASSNOTREG when it has neither.
    HRESULT inProcessClassObject(REFCLSID clsid, DWORD context, REFIID iid, void** out);
    // The loaded server of `clsid`, loading it when needed, with a call
    // counted; nullptr and `hr` when it has none or it will not load.
    LoadedServer* enterServer(REFCLSID clsid, HRESULT& hr);
    // The server module at `registeredPath`, loaded once, with a call
    // counted.
    HRESULT acquireServer(const std::string& registeredPath, LoadedServer*& server);

    std::shared_mutex mutex_;
    std::unordered_map<std::string, std::unique_ptr<LoadedServer>> servers_; // by canonical path
    std::unordered_map<CLSID, LoadedServer*> classes_;
    std::unordered_map<std::string, CLSID, NoCaseHash, NoCaseEqual> progIds_;
    // Counts flushes, so that a lookup that raced with one is not cached.
    std::uint64_t generation_ = 0;
    std::vector<RegisteredClass> registered_;
    DWORD lastCookie_ = 0;
    // Other processes' activations are answered CO_E_SERVER_STOPPING.
    std::atomic<bool> suspended_{false};
    std::atomic<OutOfProcessActivator*> activator_{nullptr};
    // The remote call layer, once loaded; kept for the process's life.
    std::mutex loadMutex_;
    platform::SharedLibrary remoteLayer_;
    bool remoteLayerTried_ = false;

    // Change notification on the classes key; without it nothing is cached.
    std::mutex watchMutex_;
    HKEY classesKey_ = nullptr;
    platform::Event changed_{platform::Event::Reset::Manual};
    static constexpr std::chrono::steady_clock::rep kCheckInterval =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::milliseconds(1)).count();
    std::atomic<std::chrono::steady_clock::rep> nextCheck_{0};
    std::atomic<bool> cachingAllowed_{false};
};

} // namespace vemo::com::detail
