// A settings store: its two hives (opened on first use), the table of open
// key handles and the change watcher. The registry functions reach the
// process's store through instance(), as the registry it stands in for is
// process-wide: by default one made on first use from the environment and
// kept until the process ends (a forked child starts a fresh one). A test
// builds its own for a private folder and installs it with
// ScopedRegistryStore. Every member is thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/registry/change_watcher.h"
#include "platform/registry/hive.h"
#include "platform/registry/hive_locations.h"
#include "platform/registry/registry.h"

namespace vemo::platform {

// What an open handle stands for.
struct OpenKey {
    Hive* hive = nullptr;
    KeyLocation key;
    REGSAM access = 0;
    bool predefined = false;
};

class RegistryStore {
public:
    // The installed store, else the process's default one.
    static RegistryStore& instance();

    // Resolves a handle; a predefined root opens its hive on first use.
    LONG resolve(HKEY handle, std::shared_ptr<const OpenKey>& key);
    HKEY add(OpenKey key);
    // Forgets a handle and ends its watches; ERROR_INVALID_HANDLE when unknown.
    LONG close(HKEY handle);
    LONG hive(HiveKind kind, Hive*& hive);
    ChangeWatcher& watcher() { return watcher_; }

    // Closes both hives and forgets every handle, so the next call opens the
    // hives that the environment names then (tests, the settings editor).
    // No other call may be in flight.
    static void closeHives();

    explicit RegistryStore(StoreLocation location = StoreLocation::fromEnvironment());
    ~RegistryStore();
    RegistryStore(const RegistryStore&) = delete;
    RegistryStore& operator=(const RegistryStore&) = delete;

private:
    friend class ScopedRegistryStore;

    const StoreLocation location_;
    std::mutex mutex_;
    std::unique_ptr<Hive> hives_[2];
    std::unordered_map<std::uintptr_t, std::shared_ptr<const OpenKey>> handles_;
    std::uintptr_t nextHandle_ = 0x1000;
    ChangeWatcher watcher_;
};

// Makes a store of its own, for `location`, the process's store while it
// lives; the one before comes back after it. No registry call may be in
// flight when it starts or ends (tests, one at a time). It serves every
// image of the process (the store's code lives in libvemo_process alone);
// programs the process starts use the environment's store.
class ScopedRegistryStore {
public:
    explicit ScopedRegistryStore(StoreLocation location);
    ~ScopedRegistryStore();
    ScopedRegistryStore(const ScopedRegistryStore&) = delete;
    ScopedRegistryStore& operator=(const ScopedRegistryStore&) = delete;

    RegistryStore& store() { return store_; }

private:
    RegistryStore store_;
    RegistryStore* previous_;
    bool previousWasMade_;
};

} // namespace vemo::platform
