/*
 * Opens, locks, reads and wholly replaces document files. open() and create() resolve the path and
 * open it, keeping the descriptor in a DocumentFile right away. They check that it is a regular
 * file, take a non-blocking flock, and confirm that the path still names the locked file, retrying
 * up to kOpenAttempts times. replace() streams the new content through a BufferedWriter into a
 * ReplacingFile, copies the old mode, locks the new file and commits it, then holds the new
 * descriptor. The lock belongs to the descriptor, so it moves with it.
 */
#include "platform/document_file.h"

#include "platform/replacing_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace vemo::platform {

namespace {

// Another process may rename a new file over the path between our open and
// our lock; then we hold a lock on a file that is no longer the document and
// open again. A few rounds are plenty: each needs a whole commit elsewhere.
constexpr int kOpenAttempts = 8;
// A write of this size or larger skips the buffer; smaller writes gather until the next one would
// pass it.
constexpr std::size_t kWriteBuffer = 256 * 1024;

// Gives an absolute path, or the path unchanged when absolute() fails; a link is followed through
// weakly_canonical so that the rename replaces its target, and if that fails the link's own
// absolute path is kept.
std::filesystem::path resolve(const std::filesystem::path& path)
{
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    if (error) {
        return path;
    }
    // Replacing a link would cut it; replace the file it names instead.
    if (std::filesystem::is_symlink(absolute, error)) {
        auto target = std::filesystem::weakly_canonical(absolute, error);
        if (!error) {
            return target;
        }
    }
    return absolute;
}

// LOCK_NB makes a conflicting lock fail at once instead of waiting; only EINTR repeats the call.
// FileLock::None succeeds without touching the descriptor.
Status lockDescriptor(int descriptor, FileLock lock, const std::filesystem::path& path)
{
    if (lock == FileLock::None) {
        return {};
    }
    const int operation = (lock == FileLock::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    while (::flock(descriptor, operation) != 0) {
        if (errno != EINTR) {
            return lastSystemError("locking " + path.string());
        }
    }
    return {};
}

// True when `descriptor` is still the file that `path` names.
bool stillNamed(int descriptor, const std::filesystem::path& path)
{
    struct stat held { };
    struct stat named { };
    // A path that no longer stats, because it was removed, counts as not naming the descriptor.
    if (::fstat(descriptor, &held) != 0 || ::stat(path.c_str(), &named) != 0) {
        return false;
    }
    // A rename over the path gives the path a new inode, so a mismatch means the lock sits on a
    // file that is no longer the document.
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Advances past each short write until nothing is left; an empty range succeeds without a system
// call.
Status writeAll(int descriptor, const std::uint8_t* bytes, std::size_t size, const std::filesystem::path& path)
{
    while (size > 0) {
        const ssize_t written = ::write(descriptor, bytes, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return lastSystemError("writing " + path.string());
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

// Borrows the descriptor and a reference to the path, so both must outlive it; the caller must
// flush() after the last write, or the buffered tail never reaches the file.
class BufferedWriter final : public DocumentWriter {
public:
    BufferedWriter(int descriptor, const std::filesystem::path& path)
        : descriptor_(descriptor)
        , path_(path)
    {
        buffer_.reserve(kWriteBuffer);
    }

    Status write(std::span<const std::uint8_t> bytes) override
    {
        // Flushing first keeps the bytes in order: 10 buffered bytes followed by a 300 KiB write
        // reach the file as those 10, then the 300 KiB.
        if (bytes.size() >= kWriteBuffer) {
            if (auto status = flush(); !status) {
                return status;
            }
            return writeAll(descriptor_, bytes.data(), bytes.size(), path_);
        }
        // With 200 KiB buffered and 100 KiB arriving, 300 KiB would pass the limit, so the 200 KiB
        // are written out and the buffer starts again with the new 100 KiB.
        if (buffer_.size() + bytes.size() > kWriteBuffer) {
            if (auto status = flush(); !status) {
                return status;
            }
        }
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        return {};
    }

    Status flush()
    {
        auto status = writeAll(descriptor_, buffer_.data(), buffer_.size(), path_);
        // The buffer is emptied even when the write failed.
        buffer_.clear();
        return status;
    }

private:
    int descriptor_; // borrowed from the file being written
    const std::filesystem::path& path_;
    std::vector<std::uint8_t> buffer_;
};

} // namespace

// Taking ownership here means every early return in open() and create(), and every retry round,
// closes the descriptor and drops any lock on it.
DocumentFile::DocumentFile(std::filesystem::path path, int descriptor, FileLock lock, bool created)
    : path_(std::move(path))
    , descriptor_(UniqueFd(descriptor))
    , lock_(lock)
    , created_(created)
{
}

DocumentFile::DocumentFile(DocumentFile&& other) noexcept
    : path_(std::move(other.path_))
    , descriptor_(std::move(other.descriptor_))
    , lock_(other.lock_)
    , created_(other.created_)
{
}

DocumentFile& DocumentFile::operator=(DocumentFile&& other) noexcept
{
    if (this != &other) {
        // This object's own descriptor, and its lock, are released before the other's are taken;
        // the self check keeps a self-move from closing the file.
        close();
        path_ = std::move(other.path_);
        descriptor_ = std::move(other.descriptor_);
        lock_ = other.lock_;
        created_ = other.created_;
    }
    return *this;
}

DocumentFile::~DocumentFile()
{
    close();
}

void DocumentFile::close()
{
    descriptor_.reset();
}

Result<DocumentFile> DocumentFile::open(const std::filesystem::path& path, bool writable, FileLock lock)
{
    const auto resolved = resolve(path);
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        // Each round opens the path afresh, so a file renamed in meanwhile is the one opened next.
        const int descriptor = ::open(resolved.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        if (descriptor < 0) {
            return lastSystemError("opening " + resolved.string());
        }
        DocumentFile file(resolved, descriptor, lock, false);
        struct stat info { };
        if (::fstat(descriptor, &info) != 0) {
            return lastSystemError("examining " + resolved.string());
        }
        if (!S_ISREG(info.st_mode)) {
            return systemError(S_ISDIR(info.st_mode) ? EISDIR : EINVAL, resolved.string() + " is not a file");
        }
        if (auto status = lockDescriptor(descriptor, lock, resolved); !status) {
            return status.error();
        }
        // Without a lock nothing can be stranded by a rename, so the identity check is skipped.
        if (lock == FileLock::None || stillNamed(descriptor, resolved)) {
            return file;
        }
    }
    return systemError(EBUSY, resolved.string() + " keeps being replaced");
}

Result<DocumentFile> DocumentFile::create(const std::filesystem::path& path, FileLock lock, bool failIfExists)
{
    const auto resolved = resolve(path);
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        bool created = false;
        int descriptor = -1;
        if (!failIfExists) {
            // Without failIfExists an existing file is opened first; only ENOENT goes on to
            // exclusive creation.
            descriptor = ::open(resolved.c_str(), O_RDWR | O_CLOEXEC);
            if (descriptor < 0 && errno != ENOENT) {
                return lastSystemError("opening " + resolved.string());
            }
        }
        if (descriptor < 0) {
            // Owner only: documents hold phone data (NV and EFS backups).
            descriptor = ::open(resolved.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (descriptor < 0) {
                if (errno == EEXIST && !failIfExists) {
                    // EEXIST here means another opener made the file between the two opens, so the
                    // next round opens it plainly.
                    continue; // made by someone else meanwhile: open it
                }
                return lastSystemError("creating " + resolved.string());
            }
            created = true;
        }
        DocumentFile file(resolved, descriptor, lock, created);
        struct stat info { };
        if (::fstat(descriptor, &info) != 0) {
            return lastSystemError("examining " + resolved.string());
        }
        if (!S_ISREG(info.st_mode)) {
            return systemError(EINVAL, resolved.string() + " is not a file");
        }
        if (auto status = lockDescriptor(descriptor, lock, resolved); !status) {
            // Only a file this call made is unlinked, so a refused lock never removes a document
            // that was already there.
            if (created) {
                ::unlink(resolved.c_str());
            }
            return status.error();
        }
        if (lock == FileLock::None || stillNamed(descriptor, resolved)) {
            return file;
        }
    }
    return systemError(EBUSY, resolved.string() + " keeps being replaced");
}

// Sizes the buffer from fstat and reads with pread from offset zero, so the descriptor's position
// is neither used nor moved; a file that grew after fstat is read only up to the earlier size.
Result<std::vector<std::uint8_t>> DocumentFile::readAll() const
{
    struct stat info { };
    if (::fstat(descriptor_.get(), &info) != 0) {
        return lastSystemError("examining " + path_.string());
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::pread(descriptor_.get(), bytes.data() + done, bytes.size() - done,
            static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return lastSystemError("reading " + path_.string());
        }
        if (got == 0) {
            bytes.resize(done); // shrank meanwhile
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

// The mode is copied, the content written and flushed, and the lock taken before commit, so the
// new file is already locked when it takes the name. Any early return leaves descriptor_ on the
// old file.
Status DocumentFile::replace(const std::function<Status(DocumentWriter&)>& produce)
{
    struct stat current { };
    if (::fstat(descriptor_.get(), &current) != 0) {
        return lastSystemError("examining " + path_.string());
    }
    auto replacement = ReplacingFile::create(path_, 0600);
    if (!replacement) {
        return replacement.error();
    }
    const int descriptor = replacement->descriptor();
    const std::filesystem::path& temporary = replacement->temporary();

    // The replacement keeps the permissions of the file it replaces.
    if (::fchmod(descriptor, current.st_mode & 07777) != 0) {
        return lastSystemError("setting the permissions of " + temporary.string());
    }
    BufferedWriter writer(descriptor, temporary);
    if (auto status = produce(writer); !status) {
        return status;
    }
    if (auto status = writer.flush(); !status) {
        return status;
    }
    if (auto status = lockDescriptor(descriptor, lock_, temporary); !status) {
        return status;
    }
    if (auto status = replacement->commit(); !status) {
        return status;
    }
    // Assigning drops the old descriptor, and with it the lock on the replaced file.
    descriptor_ = replacement->releaseDescriptor();
    // created() reports false once a replacement has been committed.
    created_ = false;
    return {};
}

void DocumentFile::remove()
{
    // The path is unlinked only while a descriptor is held, so a second call, or one on a
    // moved-from object, does nothing.
    if (descriptor_) {
        ::unlink(path_.c_str());
        close();
    }
}

} // namespace vemo::platform
