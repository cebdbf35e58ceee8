// The recent-server list of the user's hive: one value "Server<n>" per
// machine name a server combo was given, written only where the key
// already exists (it is never created here), never renumbered or removed.
#pragma once

#include <string>

#include "platform/registry/registry.h"

namespace vemo::controls::composite {

inline constexpr const char* kRecentServersKey = "Software\\Tessovar\\Orvel\\ServerMRU\\";

// Records `name` unless the key is missing or a value already holds it
// (exactly, case-sensitive). The new value takes the first unused number
// and is always a string. False when nothing was written.
bool RecordRecentServer(const std::string& name, HKEY root = HKEY_CURRENT_USER);

} // namespace vemo::controls::composite
