#include "platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

namespace vemo::platform {

namespace {

constexpr mode_t kOwnerOnly = 0600;

// Opens through interruptions; a file that must be private and was there
// already loses the other users' rights before anything is written.
int openDescriptor(const std::filesystem::path& path, int flags, bool ownerOnly)
{
    int descriptor;
    do {
        descriptor = ::open(path.c_str(), flags, ownerOnly ? kOwnerOnly : 0666);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor >= 0 && ownerOnly && ::fchmod(descriptor, kOwnerOnly) != 0) {
        const int error = errno;
        ::close(descriptor);
        errno = error;
        return -1;
    }
    return descriptor;
}

// Writes all `count` bytes through interruptions: at `offset` when one is
// given, else where the descriptor stands.
Status writeWhole(int descriptor, const char* data, std::size_t count, std::optional<std::uint64_t> offset,
    const std::filesystem::path& path)
{
    std::size_t done = 0;
    while (done < count) {
        const ssize_t put = offset ? ::pwrite(descriptor, data + done, count - done, static_cast<off_t>(*offset + done))
                                   : ::write(descriptor, data + done, count - done);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return lastSystemError("write " + path.string());
        }
        done += static_cast<std::size_t>(put);
    }
    return {};
}

// Reads up to `count` bytes at `offset` through interruptions; fewer only
// where the file ends.
Result<std::size_t> readWhole(int descriptor, char* data, std::size_t count, std::uint64_t offset,
    const std::filesystem::path& path)
{
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(descriptor, data + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return lastSystemError("read " + path.string());
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

} // namespace

std::FILE* createPrivateStream(const std::filesystem::path& path, LinkAtPath link)
{
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (link == LinkAtPath::Refuse ? O_NOFOLLOW : 0);
    const int descriptor = openDescriptor(path, flags, true);
    if (descriptor < 0) {
        return nullptr;
    }
    std::FILE* stream = ::fdopen(descriptor, "w");
    if (stream == nullptr) {
        ::close(descriptor);
    }
    return stream;
}

Result<File> File::open(const std::filesystem::path& path, Access access, Disposition disposition, Sharing sharing)
{
    int flags = O_CLOEXEC;
    switch (access) {
    case Access::Read: flags |= O_RDONLY; break;
    case Access::Write: flags |= O_WRONLY; break;
    case Access::ReadWrite: flags |= O_RDWR; break;
    }
    switch (disposition) {
    case Disposition::OpenExisting: break;
    case Disposition::CreateAlways: flags |= O_CREAT | O_TRUNC; break;
    case Disposition::CreateNew: flags |= O_CREAT | O_EXCL; break;
    }
    if (access == Access::Read && disposition != Disposition::OpenExisting) {
        // Creating needs write access; O_TRUNC on a read-only open is undefined.
        flags = (flags & ~O_RDONLY) | O_RDWR;
    }
    const bool ownerOnly = sharing == Sharing::OwnerOnly && disposition != Disposition::OpenExisting;
    const int descriptor = openDescriptor(path, flags, ownerOnly);
    if (descriptor < 0) {
        return lastSystemError("open " + path.string());
    }
    UniqueFd owned(descriptor);
    struct stat status { };
    if (::fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
        return systemError(EISDIR, "open " + path.string());
    }
    return File(owned.release(), path);
}

Result<File> File::openSharedLog(const std::filesystem::path& path)
{
    const int descriptor = openDescriptor(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, true);
    if (descriptor < 0) {
        return lastSystemError("open " + path.string());
    }
    UniqueFd owned(descriptor);
    // Whoever gets the lock alone finds nobody writing and starts the log
    // afresh; a writer that marks itself meanwhile waits for the empty log.
    // Another opener's lock refuses this one too: that one has just
    // emptied the log, and this one leaves it as it is.
    int locked;
    while ((locked = ::flock(descriptor, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) { }
    if (locked == 0 || errno != EWOULDBLOCK) {
        if (::ftruncate(descriptor, 0) != 0) {
            return lastSystemError("empty " + path.string());
        }
    }
    if (locked == 0) {
        ::flock(descriptor, LOCK_UN);
    }
    return File(owned.release(), path);
}

Status File::markWriting(bool writing) const
{
    int marked;
    while ((marked = ::flock(descriptor_.get(), writing ? LOCK_SH : LOCK_UN)) != 0 && errno == EINTR) { }
    if (marked != 0) {
        return lastSystemError((writing ? "mark writing " : "unmark writing ") + path_.string());
    }
    return {};
}

Status File::append(std::string_view text) const
{
    return writeWhole(descriptor_.get(), text.data(), text.size(), std::nullopt, path_);
}

Result<std::size_t> File::readAt(std::uint64_t offset, void* buffer, std::size_t count) const
{
    return readWhole(descriptor_.get(), static_cast<char*>(buffer), count, offset, path_);
}

Status File::writeAt(std::uint64_t offset, const void* buffer, std::size_t count) const
{
    return writeWhole(descriptor_.get(), static_cast<const char*>(buffer), count, offset, path_);
}

Status File::resize(std::uint64_t size) const
{
    if (::ftruncate(descriptor_.get(), static_cast<off_t>(size)) != 0) {
        return lastSystemError("resize " + path_.string());
    }
    return {};
}

Status File::sync() const
{
    if (::fsync(descriptor_.get()) != 0) {
        return lastSystemError("sync " + path_.string());
    }
    return {};
}

Result<File::Info> File::info() const
{
    struct stat status { };
    if (::fstat(descriptor_.get(), &status) != 0) {
        return lastSystemError("stat " + path_.string());
    }
    const auto nanoseconds = [](const timespec& time) {
        return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
    };
    Info info;
    info.size = static_cast<std::uint64_t>(status.st_size);
    info.modified = nanoseconds(status.st_mtim);
    info.accessed = nanoseconds(status.st_atim);
    info.changed = nanoseconds(status.st_ctim);
    return info;
}

void File::close()
{
    descriptor_.reset();
}

} // namespace vemo::platform

namespace vemo::platform {

Status appendToFile(const std::filesystem::path& path, std::string_view text)
{
    // A new log is its owner's alone, as every file that may hold phone data;
    // one that exists keeps the mode it was given.
    const UniqueFd file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kOwnerOnly));
    if (!file) {
        return lastSystemError("open " + path.string());
    }
    return writeWhole(file.get(), text.data(), text.size(), std::nullopt, path);
}

Status createOrEmptyFile(const std::filesystem::path& path)
{
    const UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666));
    if (!file) {
        return lastSystemError("open " + path.string());
    }
    return {};
}

Status createFileIfAbsent(const std::filesystem::path& path, mode_t mode)
{
    // O_EXCL fails on a link in the file's place, whatever it points to.
    const UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file) {
        return lastSystemError("create " + path.string());
    }
    return {};
}

namespace {

// Opens `path` for reading without waiting on a pipe, and refuses what is
// not a regular file; gives its size too.
Result<UniqueFd> openRegularFile(const std::filesystem::path& path, std::uint64_t& size)
{
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file) {
        return lastSystemError("open " + path.string());
    }
    struct stat info { };
    if (::fstat(file.get(), &info) != 0) {
        return lastSystemError("stat " + path.string());
    }
    if (S_ISDIR(info.st_mode)) {
        return systemError(EISDIR, path.string() + " is a folder");
    }
    if (!S_ISREG(info.st_mode)) {
        return systemError(EINVAL, path.string() + " is not a regular file");
    }
    size = static_cast<std::uint64_t>(info.st_size);
    return file;
}

} // namespace

bool mayWrite(const std::filesystem::path& path)
{
    return ::access(path.c_str(), W_OK) == 0;
}

bool mayExecute(const std::filesystem::path& path)
{
    return ::access(path.c_str(), X_OK) == 0;
}

Status checkRegularFile(const std::filesystem::path& path)
{
    std::uint64_t size = 0;
    if (auto file = openRegularFile(path, size); !file) {
        return file.error();
    }
    return {};
}

Result<std::vector<std::uint8_t>> readFile(const std::filesystem::path& path, std::size_t limit)
{
    std::uint64_t size = 0;
    auto file = openRegularFile(path, size);
    if (!file) {
        return file.error();
    }
    if (size > limit) {
        return systemError(EFBIG, "read " + path.string());
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    auto have = readWhole(file->get(), reinterpret_cast<char*>(bytes.data()), bytes.size(), 0, path);
    if (!have) {
        return have.error();
    }
    // One byte past the size: reading it says the file grew.
    char more = 0;
    auto past = readWhole(file->get(), &more, 1, size, path);
    if (!past) {
        return past.error();
    }
    if (*have != bytes.size() || *past != 0) {
        return systemError(EAGAIN, path.string() + " changed while it was read");
    }
    return bytes;
}

} // namespace vemo::platform
