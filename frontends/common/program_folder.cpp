#include "frontends/common/program_folder.h"

#include <fnmatch.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "frontends/common/CModuleFileName.h"

namespace fs = std::filesystem;

namespace {

bool isProgram(const fs::path& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

fs::path programFolder(const std::string& argument0)
{
    std::error_code error;
    if (argument0.find('/') != std::string::npos) {
        const fs::path started = fs::absolute(argument0, error).lexically_normal();
        if (!error) {
            return started.parent_path();
        }
    } else if (!argument0.empty()) {
        const char* path = std::getenv("PATH");
        std::string_view folders = path != nullptr ? path : "";
        while (true) {
            const std::size_t end = folders.find(':');
            const std::string_view entry = folders.substr(0, end);
            // An empty entry is the current folder, as the shell takes it.
            const fs::path folder = entry.empty() ? fs::current_path(error) : fs::path(entry);
            if (!error && isProgram(folder / argument0)) {
                return fs::absolute(folder, error).lexically_normal();
            }
            if (end == std::string_view::npos) {
                break;
            }
            folders.remove_prefix(end + 1);
        }
    }
    std::string file;
    return CModuleFileName::Get(file) ? fs::path(file).parent_path() : fs::path();
}

std::vector<fs::path> findFilesNoCase(const fs::path& folder, const std::string& pattern)
{
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD | FNM_PERIOD) == 0 && it->is_regular_file(error)) {
            found.push_back(it->path());
        }
    }
    return found;
}
