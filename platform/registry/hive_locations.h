// Where the hives of the settings store live.
//   VEMO_REGISTRY_DIR set (tests): <dir>/machine.db and <dir>/user.db.
//   Machine hive: /var/lib/vemo/registry/machine.db when /var/lib/vemo
//     exists and this process may write in it (shared by every user of the
//     machine who may), else <state folder>/registry/machine.db.
//   User hive: $XDG_CONFIG_HOME/vemo/registry/user.db, else
//     ~/.config/vemo/registry/user.db.
// Volatile keys of either hive: <runtime folder>/registry/<hive>-volatile.db,
// so they vanish with the runtime folder. Thread-safe (reads the environment).
#pragma once

#include <string>

#include "platform/registry/hive.h"
#include "platform/result.h"

namespace vemo::platform {

enum class HiveKind { Machine, User };

const char* hiveName(HiveKind kind);
Result<HiveFiles> hiveFiles(HiveKind kind);

} // namespace vemo::platform
