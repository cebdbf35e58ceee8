// File names that another party hands a server: where they may lead.
//
// A server reads and writes files as its own user on behalf of callers who
// may run as another user. Such a caller names a file inside one folder
// only: a relative name without "..", and no link on the way (inside the
// folder or below it) may lead out of it. Links that stay inside are
// followed. Pure functions of the file system; any thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace vemo::platform {

// The file `name` stands for inside `folder`, with every link resolved (an
// absolute path without links that lies in the folder's own resolved
// path). The file itself need not exist (a file about to be made), but no
// link may be on its way, dangling ones included. Errors: EINVAL for an
// empty name or one holding a NUL byte; EACCES for an absolute name, a
// ".." part, or a name whose links lead out of the folder; the resolving
// error (ENOENT for a missing folder, ELOOP, ...) otherwise.
//
// The answer holds at the moment it is given: whoever may change the
// folder's tree may still swap a part for a link before the file is
// opened, so the folder should be writable by the server's user only.
Result<std::filesystem::path> resolveInsideFolder(const std::filesystem::path& folder, std::string_view name);

// True when `inner` is `outer` or lies below it, comparing whole parts
// (both resolved: no links, no "." or "..").
bool liesInside(const std::filesystem::path& inner, const std::filesystem::path& outer);

} // namespace vemo::platform
