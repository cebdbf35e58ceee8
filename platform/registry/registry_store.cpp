#include "platform/registry/registry_store.h"

#include <pthread.h>

#include <atomic>
#include <span>
#include <string_view>
#include <utility>

#include "platform/log.h"
#include "platform/registry/registry_key.h"

namespace vemo::platform {

namespace {

// What instance() returns: an installed store, or `made`.
std::atomic<RegistryStore*> current{nullptr};
// The default store that instance() made from the environment; owned.
RegistryStore* made = nullptr;
std::mutex* creation = new std::mutex; // never destroyed: usable until the very end

// A forked child must not touch its parent's connections or threads: it
// drops them (without closing) and makes its own on first use.
void forgetAfterFork()
{
    current.store(nullptr);
    made = nullptr;
    creation = new std::mutex;
}

void forgetAfterForkOnce()
{
    static const bool registered = [] { return pthread_atfork(nullptr, nullptr, forgetAfterFork) == 0; }();
    (void)registered;
}

const std::string kClassesPath = "SOFTWARE\\CLASSES";

// The keys every machine has from its start, ordinary keys of each hive
// from its first opening on: also in a hive of an older store that lacks
// them, or holds them volatile as a program made them that ran before
// anything else had made them (the whole tree under a volatile key must
// be volatile, so nothing ordinary could be made under it any more).
constexpr std::string_view kMachineKeys[] = {"HARDWARE", "SOFTWARE"};
constexpr std::string_view kUserKeys[] = {"Software"};

LONG makeStandardKeys(HiveKind kind, Hive& hive)
{
    const auto names = kind == HiveKind::Machine ? std::span<const std::string_view>(kMachineKeys)
                                                 : std::span<const std::string_view>(kUserKeys);
    for (const std::string_view name : names) {
        KeyLocation key;
        KeyPersistence done = KeyPersistence::WasPersistent;
        if (const LONG result = hive.makePersistent("", name, key, done); result != ERROR_SUCCESS) {
            VEMO_LOG_ERROR("settings hive %s: cannot make its key %.*s: %s", hiveName(kind),
                static_cast<int>(name.size()), name.data(), regErrorText(result).c_str());
            return result;
        }
        if (done == KeyPersistence::MovedFromVolatile) {
            VEMO_LOG_WARN("settings hive %s: its key %.*s was volatile; it is an ordinary key now, with its values",
                hiveName(kind), static_cast<int>(name.size()), name.data());
        }
    }
    return ERROR_SUCCESS;
}

} // namespace

RegistryStore& RegistryStore::instance()
{
    RegistryStore* store = current.load(std::memory_order_acquire);
    if (store != nullptr) {
        return *store;
    }
    std::lock_guard lock(*creation);
    store = current.load(std::memory_order_acquire);
    if (store == nullptr) {
        forgetAfterForkOnce();
        made = new RegistryStore;
        store = made;
        current.store(store, std::memory_order_release);
    }
    return *store;
}

void RegistryStore::closeHives()
{
    std::lock_guard lock(*creation);
    if (current.load() == made) {
        current.store(nullptr);
    }
    delete std::exchange(made, nullptr);
}

RegistryStore::RegistryStore(StoreLocation location)
    : location_(std::move(location))
{
}

RegistryStore::~RegistryStore() = default;

ScopedRegistryStore::ScopedRegistryStore(StoreLocation location)
    : store_(std::move(location))
{
    forgetAfterForkOnce();
    std::lock_guard lock(*creation);
    previous_ = current.exchange(&store_);
    previousWasMade_ = previous_ != nullptr && previous_ == made;
}

ScopedRegistryStore::~ScopedRegistryStore()
{
    std::lock_guard lock(*creation);
    // The default store may have been closed meanwhile (closeHives).
    current.store(previousWasMade_ ? made : previous_);
}

LONG RegistryStore::hive(HiveKind kind, Hive*& hive)
{
    auto& slot = hives_[static_cast<int>(kind)];
    {
        std::lock_guard lock(mutex_);
        if (slot) {
            hive = slot.get();
            return ERROR_SUCCESS;
        }
    }
    // Opened without the store's lock (opening takes the hive's own lock,
    // which callers otherwise take before the store's). Should two threads
    // open it at once, the first one kept wins.
    auto files = hiveFiles(kind, location_);
    if (!files) {
        VEMO_LOG_ERROR("settings hive %s: %s", hiveName(kind), files.error().message().c_str());
        return ERROR_CANTOPEN;
    }
    std::unique_ptr<Hive> opened;
    LONG result = Hive::open(hiveName(kind), *files, opened);
    if (result != ERROR_SUCCESS || (result = makeStandardKeys(kind, *opened)) != ERROR_SUCCESS) {
        return result;
    }
    std::lock_guard lock(mutex_);
    if (!slot) {
        slot = std::move(opened);
    }
    hive = slot.get();
    return ERROR_SUCCESS;
}

LONG RegistryStore::resolve(HKEY handle, std::shared_ptr<const OpenKey>& key)
{
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    if (handle == HKEY_LOCAL_MACHINE || handle == HKEY_CURRENT_USER || handle == HKEY_CLASSES_ROOT) {
        OpenKey root;
        LONG result = hive(handle == HKEY_CURRENT_USER ? HiveKind::User : HiveKind::Machine, root.hive);
        if (result != ERROR_SUCCESS) {
            return result;
        }
        root.access = KEY_ALL_ACCESS;
        root.predefined = true;
        // The classes root is the machine's SOFTWARE\Classes.
        result = root.hive->findKey(handle == HKEY_CLASSES_ROOT ? kClassesPath : std::string(), root.key);
        if (result == ERROR_FILE_NOT_FOUND && handle == HKEY_CLASSES_ROOT) {
            // Made on first use, and again should someone delete it.
            KeyLocation machineRoot;
            const std::string_view path[] = {"SOFTWARE", "Classes"};
            DWORD disposition = 0;
            if (root.hive->findKey("", machineRoot) == ERROR_SUCCESS) {
                result = root.hive->createKey(machineRoot, path, false, root.key, disposition);
            }
        }
        if (result != ERROR_SUCCESS) {
            return result;
        }
        key = std::make_shared<const OpenKey>(std::move(root));
        return ERROR_SUCCESS;
    }
    std::lock_guard lock(mutex_);
    auto found = handles_.find(value);
    if (found == handles_.end()) {
        return ERROR_INVALID_HANDLE;
    }
    key = found->second;
    return ERROR_SUCCESS;
}

HKEY RegistryStore::add(OpenKey key)
{
    std::lock_guard lock(mutex_);
    const std::uintptr_t value = nextHandle_;
    nextHandle_ += 4;
    handles_.emplace(value, std::make_shared<const OpenKey>(std::move(key)));
    return reinterpret_cast<HKEY>(value);
}

LONG RegistryStore::close(HKEY handle)
{
    if (handle == HKEY_LOCAL_MACHINE || handle == HKEY_CURRENT_USER || handle == HKEY_CLASSES_ROOT) {
        return ERROR_SUCCESS;
    }
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    {
        std::lock_guard lock(mutex_);
        if (handles_.erase(value) == 0) {
            return ERROR_INVALID_HANDLE;
        }
    }
    watcher_.cancel(value);
    return ERROR_SUCCESS;
}

} // namespace vemo::platform
