/*
 * Unpacks a zip bundle with libzip into an existing folder. Entries are refused when their names
 * leave that folder, when they are links, special files or encrypted, when they repeat a name, or
 * when the archive lists too many entries or inflates past a byte limit. Both Unpack overloads and
 * UnpackMemory open the archive with its consistency check and hand it to unpackArchive. That
 * function walks the entries in index order, checks each name with SafeParts, classifies it with
 * kindOf, makes folders through openParent and copies files through unpackFile. One byte budget is
 * drawn down across all files. The first failing entry ends the walk with its Result, leaving
 * earlier entries on disk.
 */
#include "agents/download/archive/CBundleArchive.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include "platform/registry/registry.h"
#include "platform/unique_fd.h"

namespace vemo::download {

namespace {

constexpr const char* kSettingsKey = "Software\\Tessovar\\Vemo Software Download\\Settings";
constexpr const char* kSizeLimitValue = "Bundle Size Limit";
// Longest single part of an entry's path, in bytes.
constexpr std::size_t kMaxPart = 255;
// Longest whole entry name, in bytes.
constexpr std::size_t kMaxName = 4096;
// Each zip_fread reads at most this many bytes, and the budget is checked per piece.
constexpr std::size_t kCopyPiece = 64 * 1024;

using Result = CBundleArchive::Result;
using Outcome = CBundleArchive::Outcome;

// The archive is only read, so closing it discards rather than writes.
struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveCloser>;
using EntryPtr = std::unique_ptr<zip_file_t, EntryCloser>;

Result fail(Outcome outcome, std::string entry, std::string reason)
{
    return {outcome, std::move(entry), std::move(reason)};
}

std::string archiveError(zip_t* archive)
{
    const char* text = zip_strerror(archive);
    return text != nullptr ? text : "unknown error";
}

// Opens (making it first when `create`) the folder `part` below `parent`;
// a link or anything but a folder there is refused.
platform::UniqueFd openFolder(int parent, const std::string& part)
{
    // An existing folder makes mkdirat fail with EEXIST, which is accepted. O_DIRECTORY with
    // O_NOFOLLOW then makes the open fail on a link or a non-folder, which yields an empty
    // descriptor.
    if (::mkdirat(parent, part.c_str(), 0700) != 0 && errno != EEXIST) {
        return {};
    }
    return platform::UniqueFd(::openat(parent, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The folder that holds the last part of `parts` (all but the last made),
// or the entry's folder itself when `whole`.
platform::UniqueFd openParent(int root, const std::vector<std::string>& parts, bool whole)
{
    // The root is duplicated so that replacing `current` never closes the caller's descriptor.
    // Each part is opened relative to the one before, so no step follows a link. A failing step
    // ends the loop and returns an empty descriptor.
    platform::UniqueFd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    const std::size_t folders = whole ? parts.size() : parts.size() - 1;
    for (std::size_t i = 0; i < folders && current; ++i) {
        current = openFolder(current.get(), parts[i]);
    }
    return current;
}

bool writeAll(int fd, const char* data, std::size_t size)
{
    // Short writes continue from where they stopped, and EINTR is retried, so a true result means
    // every byte was written.
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// The entry's type from its external attributes: only archives made on a
// Unix system carry one; others hold plain files and folders.
enum class EntryKind { File, Folder, Special };

EntryKind kindOf(zip_t* archive, zip_uint64_t index, const std::string& name)
{
    const bool folderName = !name.empty() && (name.back() == '/' || name.back() == '\\');
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    // An entry whose attributes cannot be read is treated as special, and therefore refused.
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) {
        return EntryKind::Special;
    }
    if (system == ZIP_OPSYS_UNIX) {
        // A Unix mode sits in the upper 16 bits; for example, a regular file with mode 0100644
        // gives S_IFREG. A type of 0 carries no type, and the name decides.
        const mode_t type = static_cast<mode_t>(attributes >> 16) & S_IFMT;
        if (type == S_IFDIR) {
            return EntryKind::Folder;
        }
        if (type != 0 && type != S_IFREG) {
            return EntryKind::Special; // links, devices, pipes, sockets
        }
        // A regular file whose name ends in a separator is refused rather than made as a folder.
        if (type == S_IFREG && folderName) {
            return EntryKind::Special;
        }
    }
    return folderName ? EntryKind::Folder : EntryKind::File;
}

// `declared` is the size the archive gives (UINT64_MAX: none): the reader
// goes on past it, so the bytes are counted here.
Result unpackFile(zip_t* archive, zip_uint64_t index, const std::string& name, const std::vector<std::string>& parts,
    int root, std::uint64_t declared, std::uint64_t& budget, bool replaceFiles)
{
    platform::UniqueFd parent = openParent(root, parts, false);
    if (!parent) {
        return fail(Outcome::Refused, name, "its folder cannot be made inside the bundle's folder");
    }
    const std::string& leaf = parts.back();
    struct stat present { };
    // With replaceFiles, only a regular file may be replaced and it is removed first. Without it,
    // O_EXCL below refuses any name that already exists.
    if (replaceFiles && ::fstatat(parent.get(), leaf.c_str(), &present, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(present.st_mode)) {
            return fail(Outcome::Refused, name, "a link or a folder stands in its place");
        }
        ::unlinkat(parent.get(), leaf.c_str(), 0);
    }
    // A second entry of the same name is refused rather than written over.
    platform::UniqueFd out(
        ::openat(parent.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) {
        // EEXIST means a duplicate entry or an existing file, so it is refused; any other open
        // error is a write failure.
        return fail(errno == EEXIST ? Outcome::Refused : Outcome::WriteFailed, name,
            std::string("cannot create it: ") + std::strerror(errno));
    }
    // Every later failure removes the partly written file, so no truncated entry remains.
    auto removeLeaf = [&] { ::unlinkat(parent.get(), leaf.c_str(), 0); };
    EntryPtr entry(zip_fopen_index(archive, index, 0));
    if (!entry) {
        removeLeaf();
        return fail(Outcome::Refused, name, "cannot be read: " + archiveError(archive));
    }
    std::vector<char> piece(kCopyPiece);
    std::uint64_t written = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(entry.get(), piece.data(), piece.size());
        if (got < 0) {
            const char* text = zip_file_strerror(entry.get());
            removeLeaf();
            return fail(Outcome::Damaged, name, text != nullptr ? text : "read error");
        }
        if (got == 0) {
            break;
        }
        // The budget is shared by reference across all entries and is checked per piece. For
        // example, with 100 bytes left, a 64-byte piece leaves 36, and the next 64-byte piece is
        // refused.
        if (static_cast<std::uint64_t>(got) > budget) {
            removeLeaf();
            return fail(Outcome::Refused, name, "the bundle inflates past its size limit");
        }
        written += static_cast<std::uint64_t>(got);
        // When the archive gives no size, `declared` is UINT64_MAX and this never fires.
        if (written > declared) {
            removeLeaf();
            return fail(Outcome::Refused, name, "it inflates past the size the archive gives");
        }
        budget -= static_cast<std::uint64_t>(got);
        if (!writeAll(out.get(), piece.data(), static_cast<std::size_t>(got))) {
            // The reason is taken before unlinkat can change errno.
            const std::string reason = std::string("cannot write it: ") + std::strerror(errno);
            removeLeaf();
            return fail(Outcome::WriteFailed, name, reason);
        }
    }
    return {Outcome::Unpacked, {}, {}};
}

Result unpackArchive(zip_t* archive, const std::filesystem::path& folder, const BundleLimits& limits,
    const CBundleArchive::Options& options)
{
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0) {
        return fail(Outcome::NotAnArchive, {}, archiveError(archive));
    }
    // Too many entries are refused before anything is written.
    if (static_cast<std::uint64_t>(count) > limits.entries) {
        return fail(Outcome::Refused, {}, "the bundle lists too many entries");
    }
    // O_NOFOLLOW refuses a link in place of the bundle's folder itself.
    platform::UniqueFd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) {
        return fail(Outcome::WriteFailed, {}, "the bundle's folder cannot be opened");
    }
    std::uint64_t budget = limits.totalBytes;
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        zip_stat_t info;
        zip_stat_init(&info);
        if (zip_stat_index(archive, index, 0, &info) != 0 || (info.valid & ZIP_STAT_NAME) == 0
            || info.name == nullptr) {
            return fail(Outcome::Damaged, {}, archiveError(archive));
        }
        const std::string name = info.name;
        const std::vector<std::string> parts = CBundleArchive::SafeParts(name);
        // An empty result is SafeParts' refusal; a name of only "." or separators lands here too.
        if (parts.empty()) {
            return fail(Outcome::Refused, name, "its name leaves the bundle's folder");
        }
        const EntryKind kind = kindOf(archive, index, name);
        if (kind == EntryKind::Special) {
            return fail(Outcome::Refused, name, "it is a link or a special file");
        }
        if (kind == EntryKind::Folder) {
            // A folder entry makes every part of its path, not only its parents.
            if (!openParent(root.get(), parts, true)) {
                return fail(Outcome::Refused, name, "it cannot be made as a folder inside the bundle's folder");
            }
            if (options.onEntry && !options.onEntry(name, true, index, static_cast<std::uint64_t>(count))) {
                return fail(Outcome::Stopped, name, "stopped");
            }
            continue;
        }
        if ((info.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && info.encryption_method != ZIP_EM_NONE) {
            return fail(Outcome::Refused, name, "it is encrypted");
        }
        // A declared size already past the remaining budget is refused before any byte is
        // inflated; unpackFile still counts the actual bytes.
        if ((info.valid & ZIP_STAT_SIZE) != 0 && info.size > budget) {
            return fail(Outcome::Refused, name, "the bundle inflates past its size limit");
        }
        const std::uint64_t declared = (info.valid & ZIP_STAT_SIZE) != 0 ? info.size : UINT64_MAX;
        Result unpacked = unpackFile(archive, index, name, parts, root.get(), declared, budget, options.replaceFiles);
        if (!unpacked) {
            return unpacked;
        }
        if (options.onEntry && !options.onEntry(name, false, index, static_cast<std::uint64_t>(count))) {
            return fail(Outcome::Stopped, name, "stopped");
        }
    }
    return {Outcome::Unpacked, {}, {}};
}

} // namespace

BundleLimits BundleLimits::FromSettings()
{
    BundleLimits limits;
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return limits;
    }
    DWORD megabytes = 0;
    DWORD size = sizeof megabytes;
    DWORD type = 0;
    const LONG status = RegQueryValueEx(key, kSizeLimitValue, nullptr, &type, reinterpret_cast<BYTE*>(&megabytes),
        &size);
    RegCloseKey(key);
    // The default limit stays unless the value is a nonzero DWORD. Megabytes become bytes, so 200
    // gives 200 << 20 = 209715200.
    if (status == ERROR_SUCCESS && type == REG_DWORD && size == sizeof megabytes && megabytes != 0) {
        limits.totalBytes = std::uint64_t{megabytes} << 20;
    }
    return limits;
}

std::vector<std::string> CBundleArchive::SafeParts(const std::string& name)
{
    // An empty result means the name is refused; a name with an embedded NUL is refused here as
    // well.
    if (name.empty() || name.size() > kMaxName || name.find('\0') != std::string::npos) {
        return {};
    }
    // Absolute names and names with a drive letter, such as "C:x", are refused.
    if (name[0] == '/' || name[0] == '\\' || (name.size() >= 2 && name[1] == ':')) {
        return {};
    }
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Both separators split, and "." and empty parts are dropped. For example, "a\./b//c" gives a,
    // b, c, while "a/../b" is refused outright.
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) {
            end = name.size();
        }
        std::string part = name.substr(start, end - start);
        if (part == "..") {
            return {};
        }
        if (part.size() > kMaxPart) {
            return {};
        }
        if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        start = end + 1;
    }
    return parts;
}

CBundleArchive::Result CBundleArchive::Unpack(const std::filesystem::path& archive, const std::filesystem::path& folder,
    const BundleLimits& limits)
{
    return Unpack(archive, folder, limits, Options());
}

CBundleArchive::Result CBundleArchive::Unpack(const std::filesystem::path& archive, const std::filesystem::path& folder,
    const BundleLimits& limits, const Options& options)
{
    int error = 0;
    // A self-extracting bundle carries its program before the archive; the
    // central directory's offsets count from the file's start, which is
    // what the reader expects. The consistency check compares every local
    // header with its central entry.
    ArchivePtr opened(zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    // A failed zip_open gives only a code, which is turned into text here.
    if (!opened) {
        zip_error_t detail;
        zip_error_init_with_code(&detail, error);
        std::string reason = zip_error_strerror(&detail);
        zip_error_fini(&detail);
        return fail(Outcome::NotAnArchive, {}, reason);
    }
    return unpackArchive(opened.get(), folder, limits, options);
}

CBundleArchive::Result CBundleArchive::UnpackMemory(const void* data, std::size_t size,
    const std::filesystem::path& folder, const BundleLimits& limits)
{
    zip_error_t error;
    zip_error_init(&error);
    // With no free flag, the source does not own `data`, so the buffer must stay valid until the
    // walk ends within this call.
    zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
    if (source == nullptr) {
        zip_error_fini(&error);
        return fail(Outcome::NotAnArchive, {}, "no memory");
    }
    ArchivePtr opened(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!opened) {
        std::string reason = zip_error_strerror(&error);
        // A source whose open failed still belongs to the caller and is freed here; after a
        // successful open the archive owns it.
        zip_source_free(source);
        zip_error_fini(&error);
        return fail(Outcome::NotAnArchive, {}, reason);
    }
    zip_error_fini(&error);
    return unpackArchive(opened.get(), folder, limits, CBundleArchive::Options());
}

} // namespace vemo::download
