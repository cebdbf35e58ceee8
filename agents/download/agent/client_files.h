// Where the file names a client hands the download agent lead on the
// server's machine. The agent opens them as the server's user, so the rule
// depends on who asked (captured when the request was made):
// - a caller of the server's own user (this process, or a client running
//   as that user) may name any file that user can open: an absolute name
//   as given, a relative one inside the data folder;
// - any other caller (a member of the access group) names files inside the
//   data folder only: relative, without "..", and no link on the way may
//   lead out of the folder.
// Pure functions; any thread.
#pragma once

#include <filesystem>
#include <string>

#include "platform/result.h"

namespace vemo::download {

// The file `name` stands for, or why it is refused (EACCES for a name the
// caller may not use, EINVAL for an empty one).
platform::Result<std::filesystem::path> ResolveClientFile(const std::string& name, bool ownUser,
    const std::filesystem::path& dataFolder);

} // namespace vemo::download
