#include "server/instance_lock.h"

#include <filesystem>
#include <system_error>

#include "com/rpc/runtime.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/registry/hive_locations.h"

namespace vemo::server {

namespace {

constexpr const char* kLockName = "vemo-server.lock";

// " (process N)" for a holder that wrote itself in, else nothing.
std::string processText(const std::optional<platform::LockHolder>& holder)
{
    return holder ? " (process " + std::to_string(holder->process) + ")" : std::string();
}

} // namespace

InstanceLock::Outcome InstanceLock::acquire(platform::Milliseconds wait)
{
    const platform::Deadline deadline(wait);
    auto store = platform::hiveFiles(platform::HiveKind::Machine, platform::StoreLocation::fromEnvironment());
    if (!store) {
        refusal_ = "no settings store: " + store.error().message();
        return Outcome::Failed;
    }
    const auto folder = store->persistent.parent_path();
    // Named as the socket's claim names a store (com/rpc).
    std::string named = com::rpc::settingsStoreFolder().string();
    if (named.empty()) {
        named = folder.string();
    }
    auto locked = store_.acquire(folder / kLockName, deadline, store->shared ? 0660 : 0600);
    if (!locked) {
        refusal_ = locked.error().message();
        return Outcome::Failed;
    }
    if (*locked == platform::ProcessLock::Outcome::Held) {
        // The store's server may run as another user of the station: name
        // them, as nothing else would tell this user why no server starts.
        const auto holder = store_.holder();
        if (holder && holder->user != platform::currentUserId()) {
            refusal_ = "the server of user " + holder->userName() + " (process " + std::to_string(holder->process)
                + ") serves the settings store in " + named + "; one server runs per store";
        } else {
            refusal_ = "another server" + processText(holder) + " serves the settings store in " + named;
        }
        return Outcome::AnotherInstance;
    }
    auto runtime = platform::runtimeDirectory();
    if (!runtime) {
        refusal_ = runtime.error().message();
        return Outcome::Failed;
    }
    std::error_code error;
    if (std::filesystem::equivalent(*runtime, folder, error)) {
        return Outcome::Acquired; // one folder for both: its lock is held
    }
    locked = runtime_.acquire(*runtime / kLockName, deadline, 0600);
    if (!locked) {
        refusal_ = locked.error().message();
        return Outcome::Failed;
    }
    if (*locked == platform::ProcessLock::Outcome::Held) {
        // The server of another settings store of this user has the socket
        // (the store's own lock is this process's): the runtime folder,
        // with the store's volatile keys and port map lock beside the
        // socket, belongs to one store at a time.
        const std::filesystem::path served = com::rpc::localServerStore(platform::programPath());
        refusal_ = "the server" + processText(runtime_.holder()) + " of the settings store in "
            + (served.empty() ? std::string("another folder") : served.string()) + " serves the runtime folder "
            + runtime->string() + "; a server for the settings store in " + named
            + " needs a runtime folder of its own (VEMO_RUNTIME_DIR)";
        return Outcome::AnotherInstance;
    }
    return Outcome::Acquired;
}

} // namespace vemo::server
