/*
 * Finds the program's folder from its start argument, lists the files of a folder by a case-folded
 * pattern, and launches the desktop opener. programFolder tries the argument as a path, then a
 * PATH search, and then the program file's own path through CModuleFileName. Each call reads the
 * environment and the file system afresh.
 */
#include "frontends/common/program_folder.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "frontends/common/CModuleFileName.h"
#include "platform/file.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

bool isProgram(const fs::path& path)
{
    std::error_code error;
    // The error-code overload turns a missing or unreadable path into plain false instead of an
    // exception.
    return fs::is_regular_file(path, error) && vemo::platform::mayExecute(path);
}

} // namespace

fs::path programFolder(const std::string& argument0)
{
    std::error_code error;
    if (argument0.find('/') != std::string::npos) {
        // "./x" or "bin/x" land here; the path is made absolute and normalised, so "/opt/a/./x"
        // gives the folder "/opt/a".
        const fs::path started = fs::absolute(argument0, error).lexically_normal();
        if (!error) {
            return started.parent_path();
        }
    } else if (!argument0.empty()) {
        const char* path = std::getenv("PATH");
        // An unset PATH is read as "", which is one empty entry, so only the current folder is
        // tried.
        std::string_view folders = path != nullptr ? path : "";
        while (true) {
            const std::size_t end = folders.find(':');
            const std::string_view entry = folders.substr(0, end);
            // An empty entry is the current folder, as the shell takes it.
            const fs::path folder = entry.empty() ? fs::current_path(error) : fs::path(entry);
            if (!error && isProgram(folder / argument0)) {
                // The folder is returned absolute, so a relative PATH entry such as "bin" is
                // resolved against the current folder.
                return fs::absolute(folder, error).lexically_normal();
            }
            if (end == std::string_view::npos) {
                break;
            }
            folders.remove_prefix(end + 1);
        }
    }
    std::string file;
    // An empty argument, or a search that found nothing, falls back to the program file's folder,
    // or to an empty path when that is unknown too.
    return CModuleFileName::Get(file) ? fs::path(file).parent_path() : fs::path();
}

std::vector<fs::path> findFilesNoCase(const fs::path& folder, const std::string& pattern)
{
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // FNM_PERIOD keeps "*" and "?" from matching a leading dot, so a hidden file is found only
        // by a pattern that starts with ".". An iteration error ends the list with what was found
        // so far.
        if (::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD | FNM_PERIOD) == 0 && it->is_regular_file(error)) {
            found.push_back(it->path());
        }
    }
    return found;
}

void openWithDesktop(const std::filesystem::path& document)
{
    const char* path = std::getenv("PATH");
    // Without PATH, only /usr/bin and /bin are searched.
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    // The loop runs while start <= size, so the last entry is tried as well; "a:b" tries "a" and
    // then "b".
    for (std::size_t start = 0; start <= folders.size();) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::filesystem::path opener = std::filesystem::path(folders.substr(start, end - start)) / "xdg-open";
        // Relative and empty entries are skipped. When no entry holds an executable xdg-open, the
        // function returns without opening anything.
        if (opener.is_absolute() && vemo::platform::mayExecute(opener)) {
            (void)vemo::platform::startDetachedProcess(opener, {document.string()});
            return;
        }
        start = end + 1;
    }
}
