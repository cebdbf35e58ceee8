// Where files that a client names for the image builder may lie. The EFS
// module opens, creates and truncates them on the server's machine as the
// server's user, for callers that may run as another user, so a name from
// a caller of another user (the access group) is confined: a relative name
// resolves inside the image folder, and absolute names, ".." and links
// leading out of the folder are refused. A caller of the server's own user
// (this process, or a client of that user) names files as it pleases;
// its relative names resolve in the image folder too. Pure functions; any
// thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vemo::phone::efs {

struct ClientFilePolicy {
    // The folder relative names resolve in.
    std::filesystem::path folder;
    // The caller runs as the server's own user (callingIdentity).
    bool trustedCaller = false;
};

// The policy for the call now served on this thread: the folder is the
// "ImageFolder" value under "SOFTWARE\TESSOVAR\VEMO\PARAMS\EFS" (user over
// machine), else "efs-images" in the server's state folder.
ClientFilePolicy currentClientFilePolicy();

// The file a client's name stands for, or nothing when the policy refuses
// it (platform::resolveInsideFolder for a caller of another user, which
// needs the folder to exist). An empty name gives nothing as well.
std::optional<std::filesystem::path> resolveClientFile(std::string_view name, const ClientFilePolicy& policy);

} // namespace vemo::phone::efs
