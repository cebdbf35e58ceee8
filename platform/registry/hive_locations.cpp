/*
 * Works out the three files a settings hive uses: a persistent database and its changes file in
 * one folder, and a volatile companion database in the runtime folder. hiveFiles takes the hive
 * folder from the caller's StoreLocation or from VEMO_REGISTRY_DIR and passes it to
 * persistentFolder. When no folder is given, persistentFolder picks the shared system folder, the
 * private state folder or the user's config folder. hiveFiles then makes the volatile folder and
 * names each file after the hive. Any folder failure is returned as the error instead of the
 * files.
 */
#include "platform/registry/hive_locations.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/folders.h"

namespace vemo::platform {

namespace {

// The machine hive is shared only when this process may both write in and search this folder.
constexpr const char* kSystemFolder = "/var/lib/vemo";

// A folder the user names, made when missing, by its resolved path.
Result<std::filesystem::path> namedFolder(const std::filesystem::path& given)
{
    // An existing folder is not an error here. canonical then resolves links and "..", so two
    // routes to one folder give the same store path.
    std::error_code error;
    std::filesystem::create_directories(given, error);
    if (error) {
        return systemError(error.value(), "creating " + given.string());
    }
    auto resolved = std::filesystem::canonical(given, error);
    if (error) {
        return systemError(error.value(), "resolving " + given.string());
    }
    return resolved;
}

Result<std::filesystem::path> persistentFolder(HiveKind kind, const std::filesystem::path& given, bool& shared)
{
    // Reset first, and set true only on the shared path, so every error return leaves it false.
    shared = false;
    if (!given.empty()) {
        return namedFolder(given);
    }
    if (kind == HiveKind::Machine) {
        // If the system folder is not usable, or making its registry folder fails, the machine
        // hive falls back to the private state folder and is not shared.
        if (::access(kSystemFolder, W_OK | X_OK) == 0) {
            auto folder = namedFolder(std::filesystem::path(kSystemFolder) / "registry");
            if (folder) {
                shared = true;
                return folder;
            }
        }
        auto state = stateDirectory();
        if (!state) {
            return state.error();
        }
        return ensurePrivateDirectory(*state / "registry");
    }
    std::filesystem::path config;
    // Example: XDG_CONFIG_HOME=/tmp/c gives /tmp/c/vemo/registry. With it empty and HOME=/home/a,
    // the result is /home/a/.config/vemo/registry.
    if (auto xdg = environmentText("XDG_CONFIG_HOME"); !xdg.empty()) {
        config = std::filesystem::path(xdg) / "vemo";
    } else if (auto home = environmentText("HOME"); !home.empty()) {
        config = std::filesystem::path(home) / ".config" / "vemo";
    } else {
        return systemError(ENOENT, "no HOME to keep the user's settings in");
    }
    // The vemo folder is made private first, then its registry folder inside it.
    auto folder = ensurePrivateDirectory(config);
    if (!folder) {
        return folder.error();
    }
    return ensurePrivateDirectory(*folder / "registry");
}

} // namespace

StoreLocation StoreLocation::fromEnvironment()
{
    StoreLocation location;
    location.followsEnvironment = true;
    return location;
}

const char* hiveName(HiveKind kind)
{
    return kind == HiveKind::Machine ? "machine" : "user";
}

Result<HiveFiles> hiveFiles(HiveKind kind, const StoreLocation& location)
{
    bool shared = false;
    // VEMO_REGISTRY_DIR is read on every call; an empty value means the usual place.
    const std::filesystem::path given = location.followsEnvironment
        ? std::filesystem::path(environmentText("VEMO_REGISTRY_DIR"))
        : location.hiveFolder;
    auto folder = persistentFolder(kind, given, shared);
    if (!folder) {
        return folder.error();
    }
    // A runtime folder the caller names is made private; otherwise the process's runtime directory
    // is used.
    auto runtime = location.runtimeFolder.empty() ? runtimeDirectory() : ensurePrivateDirectory(location.runtimeFolder);
    if (!runtime) {
        return runtime.error();
    }
    auto volatileFolder = ensurePrivateDirectory(*runtime / "registry");
    if (!volatileFolder) {
        return volatileFolder.error();
    }
    const std::string name = hiveName(kind);
    HiveFiles files;
    // Example: a machine hive in /var/lib/vemo/registry gets machine.db and machine.changes there,
    // and machine-volatile.db in <runtime>/registry.
    files.persistent = *folder / (name + ".db");
    files.changes = *folder / (name + ".changes");
    files.volatileCompanion = *volatileFolder / (name + "-volatile.db");
    files.shared = shared;
    return files;
}

} // namespace vemo::platform
