// Where the cross-process named objects of this user live: files and
// sockets in <runtime folder>/named, one per object, their names escaped so
// that any object name (slashes and backslashes included) is one file
// name. Names are case-sensitive, as the system's object names are.
// Thread-safe.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace vemo::platform {

// The file for object `name` of a kind (".block", ".mutex", ".socket"...).
// Names too long for a socket address are replaced by a hash of the name.
Result<std::filesystem::path> namedObjectPath(std::string_view name, std::string_view kind);

} // namespace vemo::platform
