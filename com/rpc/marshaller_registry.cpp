// Which proxies and stubs this process knows: the standard interfaces, the
// tables programs register, and the proxy/stub modules the settings store
// names, each loaded once and kept.
#include <filesystem>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "com/class_store.h"
#include "com/rpc/proxy.h"
#include "com/rpc/proxy_stub_module.h"
#include "platform/log.h"
#include "platform/registry/registry_key.h"
#include "platform/shared_library.h"

// Maps each interface id to the generated marshaller that proxies and stubs it. A lookup first
// searches the map under a shared lock. On a miss it reads the proxy/stub class that the settings
// store names for the interface, loads that class's module, and merges every table the module
// returns under an exclusive lock. The first entry for an iid stays, and the standard tables go in
// at construction, so no registered or loaded table can replace one of them.
// registerProxyStubModule writes the keys that loading later reads, and unregisterProxyStubModule
// removes them.
extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_standard[];

namespace vemo::com::rpc {
namespace {

class MarshallerRegistry {
public:
    static MarshallerRegistry& instance()
    {
        // Never destroyed: proxies made from these tables may outlive exit.
        static MarshallerRegistry* const registry = new MarshallerRegistry;
        return *registry;
    }

    // Hits are returned under the shared lock. The lock is released before loading because
    // loadModuleFor takes the exclusive lock itself, and a shared_mutex cannot be upgraded. After
    // a successful load the map is searched again, since the module need not list this iid; in
    // that case null comes back.
    const InterfaceMarshaller* find(const IID& iid)
    {
        {
            std::shared_lock lock(mutex_);
            if (const auto found = byIid_.find(iid); found != byIid_.end()) {
                return found->second;
            }
        }
        if (!loadModuleFor(iid)) {
            return nullptr;
        }
        std::shared_lock lock(mutex_);
        const auto found = byIid_.find(iid);
        return found != byIid_.end() ? found->second : nullptr;
    }

    void add(const InterfaceMarshaller* table)
    {
        std::unique_lock lock(mutex_);
        addLocked(table);
    }

private:
    MarshallerRegistry() { addLocked(vemoMarshallers_standard); }

    // Walks a table up to its null-iid terminator. try_emplace leaves an existing entry alone, so
    // the first table that names an iid keeps it. The caller holds the exclusive lock, or is the
    // constructor.
    void addLocked(const InterfaceMarshaller* table)
    {
        for (; table->iid != nullptr; ++table) {
            byIid_.try_emplace(*table->iid, table);
        }
    }

    // Loads the proxy/stub module the settings store names for `iid`.
    bool loadModuleFor(const IID& iid)
    {
        // A chain of lookups: the interface's ProxyStubClsid32 text, that text parsed as a GUID,
        // then that class's in-process server path. A missing step anywhere gives nullopt and the
        // function returns false.
        const auto clsidText = class_store::readDefault("Interface\\" + formatGuid(iid) + "\\ProxyStubClsid32");
        const auto clsid = clsidText ? parseGuid(*clsidText) : std::nullopt;
        const auto path = clsid ? class_store::inprocServerOf(*clsid) : std::nullopt;
        if (!path) {
            return false;
        }
        const std::filesystem::path file(*path);
        if (!file.is_absolute()) {
            VEMO_LOG_ERROR("remote calls: proxy/stub module %s is not an absolute path", path->c_str());
            return false;
        }
        // The path check and the open both happen under the exclusive lock, so two threads that
        // miss the same iid cannot both load the module. A path already loaded returns true, and
        // find's second search decides the answer.
        std::unique_lock lock(mutex_);
        if (std::find(loadedPaths_.begin(), loadedPaths_.end(), *path) != loadedPaths_.end()) {
            return true;
        }
        auto library = platform::SharedLibrary::open(file);
        if (!library) {
            VEMO_LOG_ERROR("remote calls: %s", library.error().message().c_str());
            return false;
        }
        using Entry = const InterfaceMarshaller* const* (*)();
        // The exported entry returns an array of tables ended by a null pointer; each table is
        // ended by a null iid.
        auto entry = reinterpret_cast<Entry>(library->symbol("VemoGetProxyStubTables"));
        if (entry == nullptr) {
            VEMO_LOG_ERROR("remote calls: %s is no proxy/stub module", path->c_str());
            return false;
        }
        for (const InterfaceMarshaller* const* table = entry(); *table != nullptr; ++table) {
            addLocked(*table);
        }
        // The library is kept in modules_ and never removed, and the registry is never destroyed,
        // so the tables and makeProxy code it supplies stay mapped.
        loadedPaths_.push_back(*path);
        modules_.push_back(std::move(*library));
        return true;
    }

    std::shared_mutex mutex_;
    std::unordered_map<IID, const InterfaceMarshaller*> byIid_;
    std::vector<std::string> loadedPaths_;
    std::vector<platform::SharedLibrary> modules_;
};

// Returns the class store's error code, so callers can chain writes while it stays ERROR_SUCCESS.
LONG writeDefault(const std::string& path, const std::string& text, const char* name = nullptr)
{
    return class_store::writeValue(path, name, text.c_str());
}

} // namespace

const InterfaceMarshaller* findMarshaller(const IID& iid)
{
    return MarshallerRegistry::instance().find(iid);
}

void registerMarshallers(const InterfaceMarshaller* table)
{
    MarshallerRegistry::instance().add(table);
}

HRESULT registerProxyStubModule(const char* name, const char* clsid, const InterfaceMarshaller* const* tables,
    const char* path) noexcept
{
    try {
        // Only paths that start with '/' are accepted, which matches the absolute-path check
        // loadModuleFor applies when it reads the path back.
        if (path == nullptr || path[0] != '/') {
            return SELFREG_E_CLASS;
        }
        // clsid arrives without braces and is stored with them. unregisterProxyStubModule compares
        // ProxyStubClsid32 against this same text.
        const std::string moduleClass = "{" + std::string(clsid) + "}";
        const std::string classKey = "CLSID\\" + moduleClass;
        LONG error = writeDefault(classKey, std::string(name) + " proxy/stub module");
        if (error == ERROR_SUCCESS) {
            error = writeDefault(classKey + "\\InprocServer32", path);
        }
        if (error == ERROR_SUCCESS) {
            error = writeDefault(classKey + "\\InprocServer32", "Both", "ThreadingModel");
        }
        // Each write runs only while all earlier ones succeeded, so the first failing write stops
        // both loops and the result becomes SELFREG_E_CLASS. Keys written before the failure
        // remain.
        for (const InterfaceMarshaller* const* table = tables; error == ERROR_SUCCESS && *table != nullptr; ++table) {
            for (const InterfaceMarshaller* entry = *table; error == ERROR_SUCCESS && entry->iid != nullptr; ++entry) {
                const std::string key = "Interface\\" + formatGuid(*entry->iid);
                error = writeDefault(key, entry->name);
                if (error == ERROR_SUCCESS) {
                    error = writeDefault(key + "\\ProxyStubClsid32", moduleClass);
                }
                if (error == ERROR_SUCCESS) {
                    // methodCount includes IUnknown's slots. An interface that derives directly
                    // from IUnknown and adds two methods writes 5.
                    error = writeDefault(key + "\\NumMethods", std::to_string(entry->methodCount));
                }
            }
        }
        // This runs whether or not every write succeeded.
        classRegistrationChanged();
        return error == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
    } catch (...) {
        // Any exception, such as a failed string allocation, becomes E_OUTOFMEMORY, which keeps
        // the noexcept promise.
        return E_OUTOFMEMORY;
    }
}

HRESULT unregisterProxyStubModule(const char* clsid, const InterfaceMarshaller* const* tables) noexcept
{
    try {
        const std::string moduleClass = "{" + std::string(clsid) + "}";
        for (const InterfaceMarshaller* const* table = tables; *table != nullptr; ++table) {
            for (const InterfaceMarshaller* entry = *table; entry->iid != nullptr; ++entry) {
                const std::string key = "Interface\\" + formatGuid(*entry->iid);
                // Only what still names this module goes.
                if (class_store::readDefault(key + "\\ProxyStubClsid32") == moduleClass) {
                    RegDeleteTree(HKEY_CLASSES_ROOT, key.c_str());
                }
            }
        }
        // The module's class key is removed in every case. S_OK comes back whatever RegDeleteTree
        // reports.
        RegDeleteTree(HKEY_CLASSES_ROOT, ("CLSID\\" + moduleClass).c_str());
        classRegistrationChanged();
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

} // namespace vemo::com::rpc
