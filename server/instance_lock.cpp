#include "server/instance_lock.h"

#include <filesystem>
#include <system_error>

#include "platform/folders.h"
#include "platform/process.h"
#include "platform/registry/hive_locations.h"

namespace vemo::server {

namespace {

constexpr const char* kLockName = "vemo-server.lock";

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
    auto locked = store_.acquire(folder / kLockName, deadline, store->shared ? 0660 : 0600);
    if (!locked) {
        refusal_ = locked.error().message();
        return Outcome::Failed;
    }
    if (*locked == platform::ProcessLock::Outcome::Held) {
        // The store's server may run as another user of the station: name
        // them, as nothing else would tell this user why no server starts.
        if (const auto holder = store_.holder(); holder && holder->user != platform::currentUserId()) {
            refusal_ = "the server of user " + holder->userName() + " (process " + std::to_string(holder->process)
                + ") serves the settings store in " + folder.string() + "; one server runs per store";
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
    return *locked == platform::ProcessLock::Outcome::Acquired ? Outcome::Acquired : Outcome::AnotherInstance;
}

} // namespace vemo::server
