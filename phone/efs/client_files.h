// Where files that a client names for the image builder may lie. The EFS
// module opens, creates and truncates them on the server's machine for
// callers that may be elsewhere, so a name from another process is
// confined: a relative name resolves inside the image folder, absolute
// names and ".." are refused. Calls made inside the server's own process
// name files as they please. Pure functions; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vemo::phone::efs {

struct ClientFilePolicy {
    // The folder relative names resolve in.
    std::filesystem::path folder;
    // The caller runs in this process (no remote call is being served).
    bool trustedCaller = false;
};

// The policy for the call now served on this thread: the folder is the
// "ImageFolder" value under "SOFTWARE\TESSOVAR\VEMO\PARAMS\EFS" (user over
// machine), else "efs-images" in the server's state folder.
ClientFilePolicy currentClientFilePolicy();

// The file a client's name stands for, or nothing when the policy refuses
// it. An empty name gives nothing as well.
std::optional<std::filesystem::path> resolveClientFile(std::string_view name, const ClientFilePolicy& policy);

} // namespace vemo::phone::efs
