/*
 * Finds a process's program file by reading its /proc exe link. It returns false for a non-null
 * module, for a link that cannot be read, and for a name of 260 characters or more.
 */
#include "frontends/common/CModuleFileName.h"

#include <filesystem>

namespace {

constexpr std::size_t kMaxFileName = 260;

} // namespace

bool CModuleFileName::Get(std::string& fileName, int process, const void* module)
{
    if (module != nullptr) {
        return false;
    }
    const std::string link = process == 0 ? "/proc/self/exe" : "/proc/" + std::to_string(process) + "/exe";
    std::error_code error;
    const auto target = std::filesystem::read_symlink(link, error);
    if (error || target.empty() || target.native().size() >= kMaxFileName) {
        return false;
    }
    fileName = target.string();
    return true;
}
