// Where the hives of a settings store live.
//   A hive folder given (a test's own store, or VEMO_REGISTRY_DIR):
//     <dir>/machine.db and <dir>/user.db.
//   Machine hive: /var/lib/vemo/registry/machine.db when /var/lib/vemo
//     exists and this process may write in it (shared by every user of the
//     machine who may), else <state folder>/registry/machine.db.
//   User hive: $XDG_CONFIG_HOME/vemo/registry/user.db, else
//     ~/.config/vemo/registry/user.db.
// Volatile keys of either hive: <runtime folder>/registry/<hive>-volatile.db,
// so they vanish with the runtime folder.
// The folders are named by their resolved paths: a store is its folder,
// however a program reached it (a link to it, a linked home, "..").
// Thread-safe.
#pragma once

#include <filesystem>
#include <string>

#include "platform/registry/hive.h"
#include "platform/result.h"

namespace vemo::platform {

enum class HiveKind { Machine, User };

// The folders a store was made for; an empty one means the usual place.
struct StoreLocation {
    std::filesystem::path hiveFolder;
    std::filesystem::path runtimeFolder;
    // The process's default: VEMO_REGISTRY_DIR, read when a hive opens,
    // names the hive folder; the runtime folder is the process's own
    // (VEMO_RUNTIME_DIR or the usual).
    bool followsEnvironment = false;

    static StoreLocation fromEnvironment();
};

const char* hiveName(HiveKind kind);
Result<HiveFiles> hiveFiles(HiveKind kind, const StoreLocation& location);

} // namespace vemo::platform
