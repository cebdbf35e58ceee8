#include "platform/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

namespace vemo::platform {

namespace {

// The machine store's log folder, named by its server (setMachineLogDirectory).
std::mutex machineLogMutex;
std::filesystem::path machineLogFolder;

std::filesystem::path machineLogDirectory()
{
    const std::lock_guard lock(machineLogMutex);
    return machineLogFolder;
}

// The machine store's log folder, made for its group as the store is
// (02770: the station's users share it, its files keep their owner's
// modes); nothing when this user cannot make it or write in it.
std::optional<std::filesystem::path> sharedLogDirectory(const std::filesystem::path& folder)
{
    if (::mkdir(folder.c_str(), 02770) == 0) {
        ::chmod(folder.c_str(), 02770); // the umask may have taken the group's bits
    }
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error) || ::access(folder.c_str(), W_OK | X_OK) != 0) {
        return std::nullopt;
    }
    return folder;
}

std::string modeText(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The path of `path` without links, "." or "..".
Result<std::filesystem::path> resolvedPath(const std::filesystem::path& path, const std::string& doing)
{
    std::error_code error;
    auto resolved = std::filesystem::canonical(path, error);
    if (error) {
        return systemError(error.value(), doing + " " + path.string());
    }
    return resolved;
}

// The folder a link leads to, taken only as it is: the user's own and
// closed to others. Its mode is not changed, as the link may lead to a
// folder that the user keeps open on purpose.
Result<std::filesystem::path> linkedPrivateDirectory(const std::filesystem::path& path)
{
    auto resolved = resolvedPath(path, "following the link");
    if (!resolved) {
        return resolved;
    }
    const std::string leads = path.string() + " is a link to " + resolved->string();
    struct stat info { };
    if (::stat(resolved->c_str(), &info) != 0) {
        return lastSystemError("examining " + resolved->string());
    }
    if (!S_ISDIR(info.st_mode)) {
        return systemError(ENOTDIR, leads + ", which is not a folder");
    }
    if (info.st_uid != ::geteuid()) {
        return systemError(EPERM, leads + ", which belongs to another user");
    }
    if ((info.st_mode & 0077) != 0) {
        return systemError(EPERM,
            leads + ", which others may use (mode " + modeText(info.st_mode) + "); it must be mode 0700");
    }
    return resolved;
}

} // namespace

Result<std::filesystem::path> ensurePrivateDirectory(const std::filesystem::path& path)
{
    std::error_code error;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), error);
        if (error) {
            return systemError(error.value(), "creating " + path.parent_path().string());
        }
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return lastSystemError("creating " + path.string());
    }
    struct stat info { };
    if (::lstat(path.c_str(), &info) != 0) {
        return lastSystemError("examining " + path.string());
    }
    if (S_ISLNK(info.st_mode)) {
        // Only its maker can point a link elsewhere: one that another user
        // made (in a shared /tmp) could lead to any folder of ours later.
        if (info.st_uid != ::geteuid()) {
            return systemError(EPERM, path.string() + " is a link that another user made");
        }
        return linkedPrivateDirectory(path);
    }
    if (!S_ISDIR(info.st_mode)) {
        return systemError(ENOTDIR, path.string() + " is not a folder");
    }
    if (info.st_uid != ::geteuid()) {
        return systemError(EPERM, path.string() + " belongs to another user");
    }
    if ((info.st_mode & 0077) != 0 && ::chmod(path.c_str(), info.st_mode & 0700) != 0) {
        return lastSystemError("restricting " + path.string());
    }
    // Named by its resolved path: links above it (a home on another disk)
    // lead the same way for every process, whichever way each came.
    return resolvedPath(path, "resolving");
}

Result<std::filesystem::path> createUniqueFile(const std::filesystem::path& folder, const std::string& prefix)
{
    std::string pattern = (folder / (prefix + "XXXXXX")).string();
    const int descriptor = ::mkstemp(pattern.data()); // made 0600
    if (descriptor < 0) {
        return lastSystemError("creating a file in " + folder.string());
    }
    ::close(descriptor);
    return std::filesystem::path(pattern);
}

std::filesystem::path temporaryDirectory()
{
    const std::string named = environmentText("TMPDIR");
    return named.empty() ? std::filesystem::path("/tmp") : std::filesystem::path(named);
}

Result<TemporaryFolder> TemporaryFolder::create(const std::filesystem::path& parent, const std::string& prefix)
{
    std::string pattern = (parent / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) { // made 0700
        return lastSystemError("creating a folder in " + parent.string());
    }
    return TemporaryFolder(std::filesystem::path(pattern));
}

TemporaryFolder::TemporaryFolder(TemporaryFolder&& other) noexcept
    : path_(std::exchange(other.path_, {}))
{
}

TemporaryFolder& TemporaryFolder::operator=(TemporaryFolder&& other) noexcept
{
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

void TemporaryFolder::remove()
{
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored); // unlinks links, never follows them
        path_.clear();
    }
}

Result<std::filesystem::path> runtimeDirectory()
{
    if (auto overridden = environmentText("VEMO_RUNTIME_DIR"); !overridden.empty()) {
        return ensurePrivateDirectory(overridden);
    }
    if (auto xdg = environmentText("XDG_RUNTIME_DIR"); !xdg.empty()) {
        return ensurePrivateDirectory(std::filesystem::path(xdg) / "vemo");
    }
    return ensurePrivateDirectory("/tmp/vemo-" + std::to_string(::geteuid()));
}

Result<std::filesystem::path> stateDirectory()
{
    if (auto overridden = environmentText("VEMO_STATE_DIR"); !overridden.empty()) {
        return ensurePrivateDirectory(overridden);
    }
    if (auto xdg = environmentText("XDG_STATE_HOME"); !xdg.empty()) {
        return ensurePrivateDirectory(std::filesystem::path(xdg) / "vemo");
    }
    auto home = environmentText("HOME");
    if (home.empty()) {
        return systemError(ENOENT, "no HOME to keep the state folder in");
    }
    return ensurePrivateDirectory(std::filesystem::path(home) / ".local" / "state" / "vemo");
}

std::filesystem::path programPath()
{
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error);
}

std::filesystem::path programDirectory()
{
    std::error_code error;
    auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::filesystem::current_path(error);
    }
    return program.parent_path();
}

Result<std::filesystem::path> logDirectory()
{
    if (auto overridden = environmentText("VEMO_LOG_DIR"); !overridden.empty()) {
        // A folder the user names is used as it is; a missing one is made
        // private, as the files in it hold phone identities.
        const std::filesystem::path path(overridden);
        std::error_code error;
        if (path.has_parent_path()) {
            std::filesystem::create_directories(path.parent_path(), error);
        }
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            return lastSystemError("creating the log folder " + overridden + " (VEMO_LOG_DIR)");
        }
        if (!std::filesystem::is_directory(path, error)) {
            return systemError(ENOTDIR, overridden + " (VEMO_LOG_DIR) is not a folder");
        }
        if (::access(path.c_str(), W_OK | X_OK) != 0) {
            return lastSystemError("writing in the log folder " + overridden + " (VEMO_LOG_DIR)");
        }
        return path;
    }
    return logDirectoryFor(programDirectory());
}

Result<std::filesystem::path> logDirectoryFor(const std::filesystem::path& programFolder)
{
    if (liesInBuildTree(programFolder) && ::access(programFolder.c_str(), W_OK) == 0) {
        return programFolder;
    }
    if (const auto machine = machineLogDirectory(); !machine.empty()) {
        if (auto shared = sharedLogDirectory(machine)) {
            return *shared;
        }
    }
    auto state = stateDirectory();
    if (!state) {
        return state.error();
    }
    return ensurePrivateDirectory(*state / "log");
}

bool liesInBuildTree(const std::filesystem::path& folder)
{
    std::error_code error;
    for (std::filesystem::path current = folder; !current.empty(); current = current.parent_path()) {
        if (std::filesystem::is_regular_file(current / "CMakeCache.txt", error)) {
            return true;
        }
        if (!current.has_relative_path()) { // the root was the last
            break;
        }
    }
    return false;
}

void setMachineLogDirectory(std::filesystem::path folder)
{
    const std::lock_guard lock(machineLogMutex);
    machineLogFolder = std::move(folder);
}

std::string environmentText(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

} // namespace vemo::platform
