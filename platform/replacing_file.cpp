/*
 * Writes a file's new content under a hidden, randomly named sibling and swaps it in with
 * rename(), so readers see either the old file or the whole new one. create() finds a free name
 * and opens it exclusively, write() fills it through the owned descriptor, and commit() flushes,
 * renames and flushes the folder. The temporary path doubles as state: while it is set, discard()
 * closes and unlinks the file. Once commit or discard clears it, write() and commit() fail with
 * EBADF.
 */
#include "platform/replacing_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vemo::platform {

namespace {

// Each of six bytes picks one of 62 letters by remainder; with getrandom the name is
// unpredictable, otherwise it only differs per process and call.
std::string randomSuffix()
{
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6] = {};
    // Anything short of all six bytes, including -1 on failure, takes the fallback.
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        // Without randomness the names still differ by process and attempt.
        static unsigned counter = 0;
        const unsigned mixed = static_cast<unsigned>(::getpid()) * 2654435761u + ++counter;
        for (std::size_t i = 0; i < sizeof random; ++i) {
            random[i] = static_cast<unsigned char>(mixed >> (i * 5));
        }
    }
    std::string suffix;
    for (const unsigned char byte : random) {
        suffix += kLetters[byte % (sizeof kLetters - 1)];
    }
    return suffix;
}

// Makes the rename itself durable. Best effort: the new content is already
// in place, and a folder that cannot be flushed only weakens durability
// across a power cut.
void syncFolder(const std::filesystem::path& folder)
{
    // A bare file name has an empty parent path, so its folder is opened as ".".
    const UniqueFd descriptor(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (descriptor) {
        ::fsync(descriptor.get());
    }
}

} // namespace

Result<ReplacingFile> ReplacingFile::create(const std::filesystem::path& target, mode_t mode)
{
    // A path ending in a separator, such as "data/", has an empty filename and is refused before
    // any file is made.
    if (target.filename().empty()) {
        return systemError(EISDIR, target.string() + " names no file");
    }
    const auto folder = target.parent_path();
    // Only a name collision tries another suffix; any other error returns at once, and 100
    // collisions give EEXIST.
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto temporary = folder / ("." + target.filename().string() + "." + randomSuffix());
        // O_EXCL fails rather than reuse an existing file, and O_NOFOLLOW refuses a symbolic link
        // at that name.
        const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (descriptor >= 0) {
            return ReplacingFile(target, std::move(temporary), UniqueFd(descriptor));
        }
        if (errno != EEXIST) {
            return lastSystemError("creating a new file beside " + target.string());
        }
    }
    return systemError(EEXIST, "creating a new file beside " + target.string());
}

ReplacingFile::ReplacingFile(std::filesystem::path target, std::filesystem::path temporary, UniqueFd descriptor)
    : target_(std::move(target))
    , temporary_(std::move(temporary))
    , descriptor_(std::move(descriptor))
{
}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : target_(std::move(other.target_))
    , temporary_(std::exchange(other.temporary_, {}))
    , descriptor_(std::move(other.descriptor_))
{
}

ReplacingFile& ReplacingFile::operator=(ReplacingFile&& other) noexcept
{
    if (this != &other) {
        discard();
        target_ = std::move(other.target_);
        temporary_ = std::exchange(other.temporary_, {});
        descriptor_ = std::move(other.descriptor_);
    }
    return *this;
}

ReplacingFile::~ReplacingFile()
{
    discard();
}

void ReplacingFile::discard()
{
    if (!temporary_.empty()) {
        descriptor_.reset();
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

Status ReplacingFile::write(const void* data, std::size_t size)
{
    if (temporary_.empty() || !descriptor_) {
        return systemError(EBADF, "writing " + target_.string() + ": the new file is gone");
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(descriptor_.get(), bytes + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return lastSystemError("writing " + temporary_.string());
        }
        // A zero-byte write would otherwise loop forever, so it is reported as EIO.
        if (n == 0) {
            return systemError(EIO, "writing " + temporary_.string());
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Status ReplacingFile::commit()
{
    if (temporary_.empty() || !descriptor_) {
        return systemError(EBADF, "replacing " + target_.string() + ": the new file is gone");
    }
    // The data must reach disk before the rename, or a crash could leave the target name on a
    // partial file.
    if (::fsync(descriptor_.get()) != 0) {
        auto error = lastSystemError("flushing " + temporary_.string());
        discard();
        return error;
    }
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        auto error = lastSystemError("renaming " + temporary_.string() + " to " + target_.string());
        discard();
        return error;
    }
    // After the rename the path no longer names our file; clearing it keeps the destructor from
    // unlinking whatever later takes that name, and the descriptor stays open.
    temporary_.clear();
    syncFolder(target_.parent_path());
    return {};
}

Status replaceFileContents(const std::filesystem::path& target, const void* data, std::size_t size, mode_t mode)
{
    auto file = ReplacingFile::create(target, mode);
    if (!file) {
        return file.error();
    }
    // Returning early lets the destructor remove the partial new file, leaving the target
    // untouched.
    if (auto written = file->write(data, size); !written) {
        return written;
    }
    return file->commit();
}

} // namespace vemo::platform
