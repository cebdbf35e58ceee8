// Activation: the one per-process state of class lookups, loaded
// in-process servers and registered class objects. It lives in the shared
// runtime, so every module of the process shares it, and it lives until
// the process ends (servers are never unloaded behind objects still alive
// at exit).
#include "com/activation.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "com/class_store.h"
#include "com/com_ptr.h"
#include "com/task_memory.h"
#include "platform/event.h"
#include "platform/registry/registry.h"
#include "platform/shared_library.h"
#include "platform/tick.h"
#include "platform/time_scale.h"

namespace vemo::com {
namespace {

using GetClassObjectEntry = HRESULT (*)(REFCLSID, REFIID, void**);
using CanUnloadNowEntry = HRESULT (*)();

// One loaded in-process server module.
struct Server {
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
    static Activation& instance()
    {
        // Never destroyed: modules and objects may outlive static
        // destruction order at exit.
        static Activation* const activation = new Activation;
        return *activation;
    }

    HRESULT getClassObject(REFCLSID clsid, DWORD context, COSERVERINFO* serverInfo, REFIID iid, void** out);
    HRESULT createInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out);
    std::optional<CLSID> classOfProgId(std::string_view progId);

    HRESULT registerClassObject(REFCLSID clsid, IUnknown* object, DWORD context, DWORD* cookie);
    HRESULT revokeClassObject(DWORD cookie);
    void freeUnused(platform::Milliseconds delay);
    void flush();
    OutOfProcessActivator* setActivator(OutOfProcessActivator* activator);
    OutOfProcessActivator* activator() const { return activator_.load(); }
    std::size_t serverCount();

private:
    Activation();

    // Clears the caches when the store changed since the last look.
    void refreshCaches();
    // The loaded server of `clsid`, loading it when needed, with a call
    // counted; nullptr and `hr` when it has none or it will not load.
    Server* enterServer(REFCLSID clsid, HRESULT& hr);
    // The server module at `registeredPath`, loaded once, with a call
    // counted.
    HRESULT acquireServer(const std::string& registeredPath, Server*& server);
    ComPtr<IUnknown> registeredObject(REFCLSID clsid, DWORD context);

    std::shared_mutex mutex_;
    std::unordered_map<std::string, std::unique_ptr<Server>> servers_; // by canonical path
    std::unordered_map<CLSID, Server*> classes_;
    std::unordered_map<std::string, CLSID, NoCaseHash, NoCaseEqual> progIds_;
    // Counts flushes, so that a lookup that raced with one is not cached.
    std::uint64_t generation_ = 0;
    std::vector<RegisteredClass> registered_;
    DWORD lastCookie_ = 0;
    std::atomic<OutOfProcessActivator*> activator_{nullptr};

    // Change notification on the classes key; without it nothing is cached.
    std::mutex watchMutex_;
    HKEY classesKey_ = nullptr;
    platform::Event changed_{platform::Event::Reset::Manual};
    static constexpr std::chrono::steady_clock::rep kCheckInterval =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::milliseconds(1)).count();
    std::atomic<std::chrono::steady_clock::rep> nextCheck_{0};
    std::atomic<bool> cachingAllowed_{false};
};

Activation::Activation()
{
    std::lock_guard guard(watchMutex_);
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes", 0, KEY_READ | KEY_NOTIFY, &classesKey_)
        == ERROR_SUCCESS) {
        cachingAllowed_ = RegNotifyChangeKeyValue(classesKey_, TRUE,
                              REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, &changed_, TRUE)
            == ERROR_SUCCESS;
    }
}

void Activation::refreshCaches()
{
    // Asking the event takes the process's wait lock, which every creating
    // thread would contend for; looking once per tick of the coarse clock
    // (a few milliseconds) adds that much to the notification's own delay.
    const auto now = platform::coarseNow().time_since_epoch().count();
    if (now < nextCheck_.load(std::memory_order_relaxed)) {
        return;
    }
    nextCheck_.store(now + kCheckInterval, std::memory_order_relaxed);
    if (!changed_.isSet()) {
        return;
    }
    flush();
    std::lock_guard guard(watchMutex_);
    if (changed_.isSet()) {
        changed_.reset();
        cachingAllowed_ = classesKey_ != nullptr
            && RegNotifyChangeKeyValue(classesKey_, TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                   &changed_, TRUE)
                == ERROR_SUCCESS;
    }
}

void Activation::flush()
{
    std::unique_lock lock(mutex_);
    classes_.clear();
    progIds_.clear();
    ++generation_;
}

std::optional<CLSID> Activation::classOfProgId(std::string_view progId)
{
    refreshCaches();
    std::uint64_t generation;
    {
        std::shared_lock lock(mutex_);
        if (const auto found = progIds_.find(progId); found != progIds_.end()) {
            return found->second;
        }
        generation = generation_;
    }
    auto clsid = class_store::classOfProgId(progId);
    if (clsid && cachingAllowed_) {
        std::unique_lock lock(mutex_);
        // A lookup that raced with a change is not kept.
        if (generation == generation_) {
            progIds_.emplace(std::string(progId), *clsid);
        }
    }
    return clsid;
}

ComPtr<IUnknown> Activation::registeredObject(REFCLSID clsid, DWORD context)
{
    std::shared_lock lock(mutex_);
    for (const auto& entry : registered_) {
        if (entry.clsid == clsid && (entry.context & context) != 0) {
            return entry.classObject;
        }
    }
    return {};
}

HRESULT Activation::acquireServer(const std::string& registeredPath, Server*& server)
{
    // Only absolute paths are loaded: a bare name would be searched for
    // along the library path, where another file could stand in.
    std::error_code error;
    const std::filesystem::path given(registeredPath);
    if (!given.is_absolute()) {
        return CO_E_DLLNOTFOUND;
    }
    const std::string path = std::filesystem::canonical(given, error).string();
    if (error) {
        return CO_E_DLLNOTFOUND;
    }
    {
        std::shared_lock lock(mutex_);
        if (const auto found = servers_.find(path); found != servers_.end()) {
            server = found->second.get();
            server->activeCalls.fetch_add(1);
            return S_OK;
        }
    }
    // Loading runs the module's initialisers, which may themselves create
    // objects: no lock is held meanwhile.
    auto library = platform::SharedLibrary::open(path);
    if (!library) {
        return CO_E_ERRORINDLL;
    }
    auto entry = std::make_unique<Server>();
    entry->path = path;
    entry->getClassObject = reinterpret_cast<GetClassObjectEntry>(library->symbol("DllGetClassObject"));
    entry->canUnloadNow = reinterpret_cast<CanUnloadNowEntry>(library->symbol("DllCanUnloadNow"));
    if (entry->getClassObject == nullptr) {
        return CO_E_ERRORINDLL;
    }
    entry->library = std::move(*library);
    std::unique_lock lock(mutex_);
    // Another thread may have loaded it meanwhile; then ours only drops
    // the loader's extra count (`entry` closes it after the lock).
    auto [found, inserted] = servers_.try_emplace(path, nullptr);
    if (inserted) {
        found->second = std::move(entry);
    }
    server = found->second.get();
    server->activeCalls.fetch_add(1);
    lock.unlock();
    return S_OK;
}

Server* Activation::enterServer(REFCLSID clsid, HRESULT& hr)
{
    refreshCaches();
    std::uint64_t generation;
    {
        std::shared_lock lock(mutex_);
        if (const auto found = classes_.find(clsid); found != classes_.end()) {
            found->second->activeCalls.fetch_add(1);
            return found->second;
        }
        generation = generation_;
    }
    const auto path = class_store::inprocServerOf(clsid);
    if (!path) {
        hr = REGDB_E_CLASSNOTREG;
        return nullptr;
    }
    Server* server = nullptr;
    if (FAILED(hr = acquireServer(*path, server))) {
        return nullptr;
    }
    if (cachingAllowed_) {
        std::unique_lock lock(mutex_);
        if (generation == generation_) {
            classes_[clsid] = server;
        }
    }
    return server;
}

HRESULT Activation::getClassObject(REFCLSID clsid, DWORD context, COSERVERINFO* serverInfo, REFIID iid, void** out)
{
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    if (serverInfo != nullptr && serverInfo->pwszName != nullptr && serverInfo->pwszName[0] != '\0') {
        OutOfProcessActivator* activator = activator_.load();
        if ((context & CLSCTX_REMOTE_SERVER) == 0) {
            return E_INVALIDARG;
        }
        return activator != nullptr ? activator->getClassObject(clsid, context, serverInfo->pwszName, iid, out)
                                    : HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
    }
    if (auto object = registeredObject(clsid, context)) {
        return object->QueryInterface(iid, out);
    }
    HRESULT hr = REGDB_E_CLASSNOTREG;
    if ((context & CLSCTX_INPROC_SERVER) != 0) {
        if (Server* server = enterServer(clsid, hr)) {
            hr = server->getClassObject(clsid, iid, out);
            server->activeCalls.fetch_sub(1);
            return hr;
        }
        if (hr != REGDB_E_CLASSNOTREG) {
            return hr;
        }
    }
    if ((context & CLSCTX_LOCAL_SERVER) != 0) {
        if (OutOfProcessActivator* activator = activator_.load()) {
            return activator->getClassObject(clsid, context, nullptr, iid, out);
        }
    }
    return hr;
}

HRESULT Activation::createInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out)
{
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    ComPtr<IClassFactory> factory;
    HRESULT hr = getClassObject(clsid, context, nullptr, IID_IClassFactory, factory.ReleaseAndGetVoidAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    return factory->CreateInstance(outer, iid, out);
}

HRESULT Activation::registerClassObject(REFCLSID clsid, IUnknown* object, DWORD context, DWORD* cookie)
{
    if (cookie == nullptr || object == nullptr) {
        return E_INVALIDARG;
    }
    *cookie = 0;
    std::unique_lock lock(mutex_);
    DWORD candidate = lastCookie_;
    do {
        ++candidate;
    } while (candidate == 0 || std::any_of(registered_.begin(), registered_.end(),
                                   [&](const RegisteredClass& entry) { return entry.cookie == candidate; }));
    registered_.push_back(RegisteredClass{candidate, clsid, context, ComPtr<IUnknown>(object)});
    lastCookie_ = candidate;
    *cookie = candidate;
    return S_OK;
}

HRESULT Activation::revokeClassObject(DWORD cookie)
{
    ComPtr<IUnknown> released;
    std::unique_lock lock(mutex_);
    const auto found = std::find_if(registered_.begin(), registered_.end(),
        [&](const RegisteredClass& entry) { return entry.cookie == cookie; });
    if (found == registered_.end()) {
        return E_INVALIDARG;
    }
    released = std::move(found->classObject);
    registered_.erase(found);
    lock.unlock();
    // `released` lets go of the class object outside the lock.
    return S_OK;
}

void Activation::freeUnused(platform::Milliseconds delay)
{
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<Server>> unloaded;
    {
        std::unique_lock lock(mutex_);
        for (auto entry = servers_.begin(); entry != servers_.end();) {
            Server& server = *entry->second;
            const bool unused = server.canUnloadNow != nullptr && server.activeCalls.load() == 0
                && server.canUnloadNow() == S_OK;
            if (!unused) {
                server.idleSince.reset();
                ++entry;
                continue;
            }
            if (!server.idleSince) {
                server.idleSince = now;
            }
            if (delay.count() > 0 && now - *server.idleSince < delay) {
                ++entry;
                continue;
            }
            std::erase_if(classes_, [&](const auto& item) { return item.second == &server; });
            unloaded.push_back(std::move(entry->second));
            entry = servers_.erase(entry);
        }
    }
    // The modules close here, outside the lock.
}

OutOfProcessActivator* Activation::setActivator(OutOfProcessActivator* activator)
{
    return activator_.exchange(activator);
}

std::size_t Activation::serverCount()
{
    std::shared_lock lock(mutex_);
    return servers_.size();
}

// The per-thread initialisation count of CoInitialize(Ex).
thread_local int initializeCount = 0;

} // namespace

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

OutOfProcessActivator* outOfProcessActivator() { return Activation::instance().activator(); }

std::size_t loadedServerCount() { return Activation::instance().serverCount(); }

void classRegistrationChanged() { Activation::instance().flush(); }

} // namespace vemo::com

using vemo::com::Activation;

HRESULT CoInitialize(void* pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(void*, DWORD) { return vemo::com::initializeCount++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize()
{
    if (vemo::com::initializeCount > 0) {
        --vemo::com::initializeCount;
    }
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO* pServerInfo, REFIID riid, void** ppv)
{
    return Activation::instance().getClassObject(rclsid, dwClsContext, pServerInfo, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv)
{
    return Activation::instance().createInstance(rclsid, pUnkOuter, dwClsContext, riid, ppv);
}

HRESULT CoCreateInstanceEx(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, COSERVERINFO* pServerInfo,
    DWORD dwCount, MULTI_QI* pResults)
{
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
    if (pServerInfo != nullptr && pServerInfo->pwszName != nullptr && pServerInfo->pwszName[0] != '\0') {
        if ((dwClsContext & CLSCTX_REMOTE_SERVER) == 0) {
            return E_INVALIDARG;
        }
        // A remote server answers every interface in one exchange.
        vemo::com::OutOfProcessActivator* activator = vemo::com::outOfProcessActivator();
        return activator != nullptr
            ? activator->createInstance(rclsid, dwClsContext, pServerInfo->pwszName, dwCount, pResults)
            : HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
    }
    IUnknown* object = nullptr;
    HRESULT hr = Activation::instance().createInstance(rclsid, pUnkOuter, dwClsContext, *pResults[0].pIID,
        reinterpret_cast<void**>(&object));
    if (FAILED(hr)) {
        for (DWORD i = 0; i < dwCount; ++i) {
            pResults[i].hr = hr;
        }
        return hr;
    }
    pResults[0].pItf = object;
    pResults[0].hr = S_OK;
    DWORD answered = 1;
    for (DWORD i = 1; i < dwCount; ++i) {
        pResults[i].hr = object->QueryInterface(*pResults[i].pIID, reinterpret_cast<void**>(&pResults[i].pItf));
        answered += SUCCEEDED(pResults[i].hr) ? 1 : 0;
    }
    return answered == dwCount ? S_OK : CO_S_NOTALLINTERFACES;
}

HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext, DWORD, DWORD* lpdwRegister)
{
    return Activation::instance().registerClassObject(rclsid, pUnk, dwClsContext, lpdwRegister);
}

HRESULT CoRevokeClassObject(DWORD dwRegister) { return Activation::instance().revokeClassObject(dwRegister); }

void CoFreeUnusedLibraries() { CoFreeUnusedLibrariesEx(INFINITE, 0); }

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
    const auto progId = vemo::com::class_store::progIdOfClass(clsid);
    if (!progId) {
        return REGDB_E_CLASSNOTREG;
    }
    auto* text = static_cast<LPOLESTR>(CoTaskMemAlloc(progId->size() + 1));
    if (text == nullptr) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(text, progId->c_str(), progId->size() + 1);
    *lplpszProgID = text;
    return S_OK;
}
