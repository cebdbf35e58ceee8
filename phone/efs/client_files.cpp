/*
 * Works out where a file that a client names for the image builder lies on the server's machine.
 * currentClientFilePolicy builds a policy from the registry and the calling identity, and
 * resolveClientFile applies it to one name. A caller of the server's own user gets its name as
 * given, or joined to the folder when relative; any other caller is confined by
 * platform::resolveInsideFolder.
 */
#include "phone/efs/client_files.h"

#include <string>

#include "com/rpc/runtime.h"
#include "platform/confined_path.h"
#include "platform/folders.h"
#include "platform/registry/registry.h"

namespace vemo::phone::efs {

namespace {

constexpr const char* kEfsKey = "SOFTWARE\\TESSOVAR\\VEMO\\PARAMS\\EFS";

std::optional<std::string> readFolder(HKEY hive)
{
    HKEY key = nullptr;
    if (RegOpenKeyEx(hive, kEfsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // The size passed is one less than the buffer, so a zero byte stays at the end even when the
    // stored value fills the rest.
    char value[1024] = {};
    DWORD size = sizeof value - 1;
    DWORD type = 0;
    const LONG status = RegQueryValueEx(key, "ImageFolder", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ || size == 0) {
        return std::nullopt;
    }
    // A REG_SZ size usually counts its terminator, so trailing NULs are stripped; a value of only
    // NULs counts as no folder.
    std::string text(value, size);
    while (!text.empty() && text.back() == '\0') {
        text.pop_back();
    }
    return text.empty() ? std::nullopt : std::optional(text);
}

} // namespace

ClientFilePolicy currentClientFilePolicy()
{
    ClientFilePolicy policy;
    policy.trustedCaller = com::rpc::callingIdentity().ownUser();
    // Both hives are read and the user's value replaces the machine's whenever it exists.
    auto folder = readFolder(HKEY_LOCAL_MACHINE);
    if (auto user = readFolder(HKEY_CURRENT_USER)) {
        folder = user;
    }
    if (folder) {
        policy.folder = *folder;
    } else if (auto state = platform::stateDirectory()) {
        policy.folder = *state / "efs-images";
    }
    return policy;
}

std::optional<std::filesystem::path> resolveClientFile(std::string_view name, const ClientFilePolicy& policy)
{
    // An embedded NUL is refused, since it would cut the name short when handed to the platform.
    if (name.empty() || name.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    const std::filesystem::path path{std::string(name)};
    if (policy.trustedCaller) {
        // For example "img.bin" becomes folder/"img.bin", while "C:\\x.bin" or an empty folder
        // keeps the name unchanged.
        return path.is_absolute() || policy.folder.empty() ? path : policy.folder / path;
    }
    if (policy.folder.empty()) {
        return std::nullopt;
    }
    auto resolved = platform::resolveInsideFolder(policy.folder, name);
    if (!resolved) {
        return std::nullopt;
    }
    return std::move(*resolved);
}

} // namespace vemo::phone::efs
