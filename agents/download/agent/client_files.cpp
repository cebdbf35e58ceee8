// The client-named files of every operation, resolved by one rule.
#include "agents/download/agent/client_files.h"

#include <cerrno>

#include "agents/download/agent/COrvelDownloadAgent.h"
#include "platform/confined_path.h"

namespace vemo::download {

namespace fs = std::filesystem;

platform::Result<fs::path> ResolveClientFile(const std::string& name, bool ownUser, const fs::path& dataFolder)
{
    // A NUL inside the string would cut the name short once it became a path, so both empty and
    // NUL-holding names are refused before any other rule.
    if (name.empty() || name.find('\0') != std::string::npos) {
        return platform::systemError(EINVAL, "an empty or broken file name");
    }
    if (!ownUser) {
        // Another user's name goes only through the confined resolver, which alone applies the
        // inside-the-folder rule.
        return platform::resolveInsideFolder(dataFolder, name);
    }
    const fs::path path(name);
    if (path.is_absolute()) {
        return path;
    }
    // A relative name needs a data folder to land in; for example "img.hex" under "/srv/data"
    // becomes "/srv/data/img.hex".
    if (dataFolder.empty()) {
        return platform::systemError(ENOENT, "no data folder for " + name);
    }
    return dataFolder / path;
}

// A refused name is logged here with its reason and caller kind; callers get only an empty result.
std::optional<fs::path> COrvelDownloadAgent::ClientFile(const std::string& name, bool ownUser, const char* what)
{
    auto resolved = ResolveClientFile(name, ownUser, DataFolder());
    if (!resolved) {
        debugLog_.Write("The %s's name is refused (%s): %s\n", what,
            ownUser ? "a caller of the server's own user" : "a caller of another user",
            resolved.error().message().c_str());
        return std::nullopt;
    }
    return std::move(*resolved);
}

std::string COrvelDownloadAgent::ClientFileName(const std::string& name, bool ownUser, const char* what)
{
    // An empty name is not a refusal and is not logged; a refused name also comes back empty, so
    // callers cannot tell the two apart.
    if (name.empty()) {
        return {};
    }
    const auto resolved = ClientFile(name, ownUser, what);
    return resolved ? resolved->string() : std::string();
}

std::array<std::string, kMultiImageNames> COrvelDownloadAgent::ClientFileNames(const RequestParameters& request)
{
    // These labels must stay in the order of request.multiImage's slots, since index i names slot
    // i in the log.
    static constexpr const char* kWhat[kMultiImageNames] = {"OTP boot loader file", "partition file", "PBL file",
        "ZRSBL file", "ZRSBL header file", "OEMSBL file", "OEMSBL header file", "modem file", "modem header file",
        "apps file", "apps header file", "apps boot loader file", "apps boot loader header file"};
    std::array<std::string, kMultiImageNames> names;
    for (std::size_t i = 0; i < kMultiImageNames; ++i) {
        names[i] = ClientFileName(request.multiImage[i], request.trustedCaller, kWhat[i]);
    }
    return names;
}

} // namespace vemo::download
