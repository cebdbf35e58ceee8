/*
 * Holds the process's single activation state behind the COM activation calls: cached ProgID and
 * class lookups from the class store, the class objects registered in this process, the in-process
 * server modules loaded by canonical path, and the out-of-process activator, which is loaded on
 * demand. One shared mutex guards the caches, the registrations and the servers. A generation
 * counter, raised by flush, lets a lookup done without the lock be dropped if a flush came in
 * between. Caches are filled only while a change notification on the classes key is armed;
 * refreshCaches polls it and flushes when it fires. A loaded server's activeCalls count keeps
 * freeUnused from unloading it while a caller is inside it.
 */
#include "com/activation_state.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "com/class_store.h"
#include "platform/log.h"
#include "platform/tick.h"

namespace vemo::com::detail {

// The function-local static is initialised once, thread-safely, on the first call.
Activation& Activation::instance()
{
    // Never destroyed: modules and objects may outlive static destruction
    // at exit.
    static Activation* const activation = new Activation;
    return *activation;
}

Activation::Activation()
{
    std::lock_guard guard(watchMutex_);
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes", 0, KEY_READ | KEY_NOTIFY, &classesKey_)
        == ERROR_SUCCESS) {
        // cachingAllowed_ becomes true only when the notification is armed, so lookups are cached
        // only while a change to the classes key would be reported.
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
    // The relaxed load and store may let several threads through around the same tick. That is
    // harmless, because the event is checked again under watchMutex_.
    if (now < nextCheck_.load(std::memory_order_relaxed)) {
        return;
    }
    nextCheck_.store(now + kCheckInterval, std::memory_order_relaxed);
    if (!changed_.isSet()) {
        return;
    }
    // Flushing before re-arming raises the generation, so a lookup racing with the change discards
    // its result.
    flush();
    std::lock_guard guard(watchMutex_);
    // Only one thread resets and re-arms the event. If re-arming fails, caching stays off until a
    // later attempt succeeds.
    if (changed_.isSet()) {
        changed_.reset();
        cachingAllowed_ = classesKey_ != nullptr
            && RegNotifyChangeKeyValue(classesKey_, TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                   &changed_, TRUE)
                == ERROR_SUCCESS;
    }
}

// Only the lookup caches are cleared; loaded server modules stay loaded. Raising the generation
// under the exclusive lock invalidates lookups still in flight.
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
        // Only ProgIDs that were found are cached, so a ProgID with no class goes to the store on
        // every call.
        if (const auto found = progIds_.find(progId); found != progIds_.end()) {
            return found->second;
        }
        generation = generation_;
    }
    // The store is read without holding the lock.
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
        // The first registration in order wins. Contexts need only share one bit: an object
        // registered for CLSCTX_LOCAL_SERVER does not answer a request for CLSCTX_INPROC_SERVER
        // alone.
        if (entry.clsid == clsid && (entry.context & context) != 0) {
            return entry.classObject;
        }
    }
    return {};
}

HRESULT Activation::acquireServer(const std::string& registeredPath, LoadedServer*& server)
{
    // Only absolute paths are loaded: a bare name would be searched for
    // along the library path, where another file could stand in.
    std::error_code error;
    const std::filesystem::path given(registeredPath);
    if (!given.is_absolute()) {
        return CO_E_DLLNOTFOUND;
    }
    // The canonical path is the map key, so different spellings or links to one file share a
    // single load.
    const std::string path = std::filesystem::canonical(given, error).string();
    if (error) {
        return CO_E_DLLNOTFOUND;
    }
    {
        std::shared_lock lock(mutex_);
        if (const auto found = servers_.find(path); found != servers_.end()) {
            server = found->second.get();
            // Every successful return raises activeCalls; the caller must lower it once it is done
            // with the module.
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
    auto entry = std::make_unique<LoadedServer>();
    entry->path = path;
    entry->getClassObject = reinterpret_cast<GetClassObjectEntry>(library->symbol("DllGetClassObject"));
    entry->canUnloadNow = reinterpret_cast<CanUnloadNowEntry>(library->symbol("DllCanUnloadNow"));
    // A module without DllGetClassObject is refused. One without DllCanUnloadNow is accepted but
    // never unloaded, because freeUnused never treats it as unused.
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

LoadedServer* Activation::enterServer(REFCLSID clsid, HRESULT& hr)
{
    // On success hr is left untouched, and the returned server has its activeCalls raised.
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
    LoadedServer* server = nullptr;
    if (FAILED(hr = acquireServer(*path, server))) {
        return nullptr;
    }
    if (cachingAllowed_) {
        std::unique_lock lock(mutex_);
        if (generation == generation_) {
            // The cached pointer cannot dangle: freeUnused removes every classes_ entry for a
            // server before it destroys that server.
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
    // A named machine goes only to the activator and needs CLSCTX_REMOTE_SERVER.
    if (serverInfo != nullptr && serverInfo->pwszName != nullptr && serverInfo->pwszName[0] != '\0') {
        OutOfProcessActivator* activator = loadActivator();
        if ((context & CLSCTX_REMOTE_SERVER) == 0) {
            return E_INVALIDARG;
        }
        return activator != nullptr ? activator->getClassObject(clsid, context, serverInfo->pwszName, iid, out)
                                    : HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
    }
    HRESULT hr = inProcessClassObject(clsid, context, iid, out);
    // A local server is tried only when nothing in-process has the class and the context allows
    // it.
    if (hr == REGDB_E_CLASSNOTREG && (context & CLSCTX_LOCAL_SERVER) != 0) {
        if (OutOfProcessActivator* activator = loadActivator()) {
            return activator->getClassObject(clsid, context, nullptr, iid, out);
        }
    }
    return hr;
}

HRESULT Activation::inProcessClassObject(REFCLSID clsid, DWORD context, REFIID iid, void** out)
{
    // Class objects registered in this process come before any module.
    if (auto object = registeredObject(clsid, context)) {
        return object->QueryInterface(iid, out);
    }
    HRESULT hr = REGDB_E_CLASSNOTREG;
    if ((context & CLSCTX_INPROC_SERVER) != 0) {
        if (LoadedServer* server = enterServer(clsid, hr)) {
            // activeCalls stays raised across DllGetClassObject, so freeUnused cannot unload the
            // module during the call. After that, the module's own DllCanUnloadNow must account
            // for the object it handed out.
            hr = server->getClassObject(clsid, iid, out);
            server->activeCalls.fetch_sub(1);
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
    HRESULT hr = inProcessClassObject(clsid, context, IID_IClassFactory, factory.ReleaseAndGetVoidAddressOf());
    // This path needs no outer object, and its result goes straight to *out.
    if (hr == REGDB_E_CLASSNOTREG && (context & CLSCTX_LOCAL_SERVER) != 0 && outer == nullptr) {
        // A local server makes the object in one activation, which rides
        // out a server that is ending between its class object and the
        // creation (the remote call layer's activator).
        if (OutOfProcessActivator* activator = loadActivator()) {
            MULTI_QI result{&iid, nullptr, S_OK};
            hr = activator->createInstance(clsid, context, nullptr, 1, &result);
            *out = result.pItf;
            return hr;
        }
    }
    // Also reached when no activator could be loaded; getClassObject then answers
    // REGDB_E_CLASSNOTREG again.
    if (hr == REGDB_E_CLASSNOTREG) {
        // An outer object for a class of another process: its class
        // object's proxy refuses it.
        hr = getClassObject(clsid, context, nullptr, IID_IClassFactory, factory.ReleaseAndGetVoidAddressOf());
    }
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
    // The search starts after the last cookie given and skips 0 and cookies in use. From
    // 0xFFFFFFFF it wraps to 0, which is skipped, and lands on 1 if that is free.
    DWORD candidate = lastCookie_;
    do {
        ++candidate;
    } while (candidate == 0 || std::any_of(registered_.begin(), registered_.end(), [&](const RegisteredClass& entry) {
        return entry.cookie == candidate;
    }));
    // The table holds a reference to the object until it is revoked.
    registered_.push_back(RegisteredClass{candidate, clsid, context, ComPtr<IUnknown>(object)});
    lastCookie_ = candidate;
    *cookie = candidate;
    lock.unlock();
    // The activator is told after the lock is released.
    if ((context & CLSCTX_LOCAL_SERVER) != 0) {
        // Other processes may now ask for it: the remote call layer serves them.
        if (OutOfProcessActivator* activator = loadActivator()) {
            activator->localServerClassRegistered(clsid);
        }
    }
    return S_OK;
}

HRESULT Activation::revokeClassObject(DWORD cookie)
{
    ComPtr<IUnknown> released;
    std::unique_lock lock(mutex_);
    const auto found = std::find_if(registered_.begin(), registered_.end(),
        [&](const RegisteredClass& entry) { return entry.cookie == cookie; });
    // An unknown cookie, including one already revoked, gives E_INVALIDARG.
    if (found == registered_.end()) {
        return E_INVALIDARG;
    }
    released = std::move(found->classObject);
    registered_.erase(found);
    lock.unlock();
    // `released` lets go of the class object outside the lock.
    return S_OK;
}

// With a positive delay, a module needs two calls: the first records idleSince and a later one
// unloads it. With a 10-minute delay, calls at t and t+5 minutes keep it, and a call at t+11
// unloads it if it agreed each time.
void Activation::freeUnused(platform::Milliseconds delay)
{
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<LoadedServer>> unloaded;
    {
        std::unique_lock lock(mutex_);
        for (auto entry = servers_.begin(); entry != servers_.end();) {
            LoadedServer& server = *entry->second;
            // DllCanUnloadNow is called under the exclusive lock. A module that is busy or refuses
            // has its idle clock reset.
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
            // The cached class mappings to this server are removed before it goes, so enterServer
            // cannot return a freed server.
            std::erase_if(classes_, [&](const auto& item) { return item.second == &server; });
            unloaded.push_back(std::move(entry->second));
            entry = servers_.erase(entry);
        }
    }
    // The modules close here, outside the lock.
}

OutOfProcessActivator* Activation::setActivator(OutOfProcessActivator* activator)
{
    // Does not take loadMutex_; it only swaps the pointer and returns the one replaced.
    return activator_.exchange(activator);
}

OutOfProcessActivator* Activation::loadActivator()
{
    if (OutOfProcessActivator* activator = activator_.load()) {
        return activator;
    }
    std::lock_guard guard(loadMutex_);
    if (OutOfProcessActivator* activator = activator_.load()) {
        return activator;
    }
    // The load is tried once per process; after a failure this returns null until setActivator
    // installs an activator.
    if (remoteLayerTried_) {
        return nullptr;
    }
    remoteLayerTried_ = true;
    // The remote call layer lies beside this library; it is loaded only by
    // that absolute path.
    static const int anchor = 0;
    // The address of a local static locates the file that holds this code, so the layer is looked
    // up next to it.
    const auto path = platform::pathOfAddress(&anchor).parent_path() / VEMO_COM_RPC_FILE;
    auto library = platform::SharedLibrary::open(path);
    if (!library) {
        VEMO_LOG_ERROR("object model: cannot load the remote call layer: %s", library.error().message().c_str());
        return nullptr;
    }
    using Entry = OutOfProcessActivator* (*)();
    auto entry = reinterpret_cast<Entry>(library->symbol("vemoComRpcActivator"));
    if (entry == nullptr) {
        VEMO_LOG_ERROR("object model: %s has no activator", path.c_str());
        return nullptr;
    }
    // The library is kept for the rest of the process.
    remoteLayer_ = std::move(*library);
    OutOfProcessActivator* activator = entry();
    OutOfProcessActivator* expected = nullptr;
    // If setActivator installed an activator meanwhile, that one is kept and the loaded one is not
    // used.
    activator_.compare_exchange_strong(expected, activator);
    return activator_.load();
}

std::size_t Activation::serverCount()
{
    std::shared_lock lock(mutex_);
    return servers_.size();
}

} // namespace vemo::com::detail
