#include "platform/confined_path.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

namespace vemo::platform {

namespace fs = std::filesystem;

bool liesInside(const fs::path& inner, const fs::path& outer)
{
    // "/data/" and "/data" name the same folder: compare without the
    // empty last part a trailing separator gives.
    const fs::path base = outer.has_filename() || outer == outer.root_path() ? outer : outer.parent_path();
    auto [end, unused] = std::mismatch(base.begin(), base.end(), inner.begin(), inner.end());
    return end == base.end();
}

Result<fs::path> resolveInsideFolder(const fs::path& folder, std::string_view name)
{
    if (name.empty() || name.find('\0') != std::string_view::npos) {
        return systemError(EINVAL, "an empty or broken file name");
    }
    const fs::path relative{std::string(name)};
    if (relative.has_root_name() || relative.has_root_directory()) {
        return systemError(EACCES, std::string(name) + " is an absolute name");
    }
    for (const fs::path& part : relative) {
        if (part == "..") {
            return systemError(EACCES, std::string(name) + " holds \"..\"");
        }
    }
    std::error_code error;
    const fs::path root = fs::canonical(folder, error);
    if (error) {
        return systemError(error.value(), "resolving the folder " + folder.string());
    }
    // The longest part of the name that is there (a link counts, dangling
    // or not) is resolved with its links; what follows does not exist, so
    // no link can hide in it.
    fs::path existing = root;
    fs::path missing;
    for (const fs::path& part : relative) {
        if (part.empty() || part == ".") {
            continue;
        }
        if (!missing.empty()) {
            missing /= part;
            continue;
        }
        const fs::path next = existing / part;
        const fs::file_status status = fs::symlink_status(next, error);
        if (error && error != std::errc::no_such_file_or_directory) {
            return systemError(error.value(), "looking at " + next.string());
        }
        if (!fs::exists(status)) {
            missing = part;
            continue;
        }
        existing = next;
    }
    fs::path resolved = fs::canonical(existing, error);
    if (error) {
        // A dangling link, or a link loop.
        return systemError(error == std::errc::no_such_file_or_directory ? EACCES : error.value(),
            std::string(name) + " leads to a link that goes nowhere");
    }
    if (!liesInside(resolved, root)) {
        return systemError(EACCES, std::string(name) + " leads out of " + root.string());
    }
    if (!missing.empty()) {
        if (!fs::is_directory(resolved, error)) {
            return systemError(ENOTDIR, std::string(name) + ": " + resolved.string() + " is no folder");
        }
        resolved /= missing;
    }
    return resolved;
}

} // namespace vemo::platform
