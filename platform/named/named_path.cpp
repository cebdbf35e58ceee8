/*
 * Maps an object name and a kind suffix to a file path in the private "named" folder under the
 * runtime directory. The name is escaped into a single file name. When the escaped path is longer
 * than kLongestPath bytes, a fixed-length hash of the name is used instead.
 */
#include "platform/named/named_path.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/folders.h"

namespace vemo::platform {

namespace {

// Longest file path that fits in a Unix socket address, with room to spare.
constexpr std::size_t kLongestPath = 100;

std::string escape(std::string_view name)
{
    std::string escaped;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // A dot is kept only once something has been written, so an escaped name never starts with
        // a dot: ".a" becomes "%2Ea".
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
            || (c == '.' && !escaped.empty())) {
            escaped += c;
        } else {
            char code[4];
            // Every other byte becomes '%' and two uppercase hex digits, so '/' gives "%2F". '%'
            // itself gives "%25", so escaped names cannot collide.
            std::snprintf(code, sizeof code, "%%%02X", byte);
            escaped += code;
        }
    }
    return escaped;
}

std::string hashed(std::string_view name)
{
    std::uint64_t hash = 0xcbf29ce484222325ull; // FNV-1a
    for (char c : name) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    }
    char text[24];
    std::snprintf(text, sizeof text, "#%016llx", static_cast<unsigned long long>(hash));
    return text;
}

} // namespace

Result<std::filesystem::path> namedObjectPath(std::string_view name, std::string_view kind)
{
    if (name.empty()) {
        return systemError(EINVAL, "an object needs a name");
    }
    auto runtime = runtimeDirectory();
    if (!runtime) {
        return runtime.error();
    }
    auto folder = ensurePrivateDirectory(*runtime / "named");
    if (!folder) {
        return folder.error();
    }
    auto path = *folder / (escape(name) + std::string(kind));
    // When the hash replaces the name, the file name becomes "#" plus 16 hex digits plus the kind,
    // whatever the name's length.
    if (path.native().size() > kLongestPath) {
        path = *folder / (hashed(name) + std::string(kind));
    }
    return path;
}

} // namespace vemo::platform
