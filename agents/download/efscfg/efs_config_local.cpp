// What the parsed configuration does with local files: resolving its local
// names inside the operation's folder, placing remote files into an image,
// and removing the operation's folder tree.
#include <algorithm>
#include <system_error>

#include "agents/download/efscfg/CEfsConfigFile.h"
#include "agents/download/image/CPhoneImage.h"
#include "agents/download/image/PhoneImageException.h"
#include "platform/confined_path.h"
#include "platform/file.h"

namespace fs = std::filesystem;

namespace {

constexpr DWORD kCopyPiece = 1024;

} // namespace

std::string CEfsConfigFile::LocalNameInFolder(const std::string& localName)
{
    // Leading "\" stand for the folder itself (an "=" line with no base
    // folder gives them), as when the name is appended to the folder.
    std::string name = localName.substr(std::min(localName.find_first_not_of('\\'), localName.size()));
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

std::optional<fs::path> CEfsConfigFile::ResolveLocalName(const fs::path& folder, const std::string& localName)
{
    const std::string name = LocalNameInFolder(localName);
    if (name.empty() || name[0] == '/' || (name.size() >= 2 && name[1] == ':')) {
        return std::nullopt;
    }
    // A link inside the folder must not lead out of it either.
    auto target = vemo::platform::resolveInsideFolder(folder, name);
    std::error_code error;
    if (!target || !fs::is_regular_file(*target, error)) {
        return std::nullopt;
    }
    return std::move(*target);
}

int CEfsConfigFile::LoadRemoteFilesIntoImage(CPhoneImage& image, const fs::path& folder)
{
    if (remoteEntries.empty()) {
        return kLoaded;
    }
    const std::uint64_t capacity = image.GetCapacity();
    for (const auto& entry : remoteEntries) {
        if (entry->isFile != 1) {
            continue;
        }
        std::optional<fs::path> path = ResolveLocalName(folder, entry->localName);
        if (!path) {
            return kCannotOpen;
        }
        auto file = vemo::platform::File::open(*path, vemo::platform::File::Access::Read,
            vemo::platform::File::Disposition::OpenExisting);
        if (!file) {
            return kCannotOpen;
        }
        auto info = file->info();
        if (!info) {
            return kCannotOpen;
        }
        const std::uint64_t size = info->size;
        if (size == 0) {
            return kEmptyFile;
        }
        DWORD address = image.GetEnd(0) + 1;
        address = std::max(address, lowestRemoteAddress);
        if (static_cast<std::uint64_t>(address) + size >= capacity) {
            return kNoRoom;
        }
        entry->length = static_cast<DWORD>(size);
        entry->address = address;
        BYTE piece[kCopyPiece];
        try {
            for (DWORD copied = 0; copied < entry->length;) {
                DWORD want = std::min<DWORD>(kCopyPiece, entry->length - copied);
                auto got = file->readAt(copied, piece, want);
                if (!got || *got != want) {
                    return kCannotOpen; // the file shrank while it was read
                }
                image.Write(address + copied, piece, want, 0);
                copied += want;
            }
        } catch (const PhoneImageException&) {
            return kNoRoom;
        }
    }
    return kLoaded;
}

namespace {

// Folders of the tree are made writable and listable first, as the files
// of the tree were given the normal attribute: a read-only folder of a
// bundle must not keep its contents. Links are removed, never followed.
bool RemoveTree(const fs::path& folder)
{
    std::error_code error;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, error);
    fs::directory_iterator listing(folder, error);
    if (error) {
        return false;
    }
    for (const fs::directory_entry& item : listing) {
        fs::file_status status = item.symlink_status(error);
        if (error) {
            return false;
        }
        if (fs::is_directory(status)) {
            if (!RemoveTree(item.path())) {
                return false;
            }
        } else if (!fs::remove(item.path(), error) || error) {
            return false;
        }
    }
    return fs::remove(folder, error) && !error;
}

} // namespace

bool RemoveLocalFolderTree(const fs::path& folder)
{
    std::error_code error;
    fs::file_status status = fs::symlink_status(folder, error);
    if (error || !fs::is_directory(status)) {
        return false;
    }
    return RemoveTree(folder);
}
