#include "platform/named/shared_block.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/named/named_path.h"

namespace vemo::platform {

namespace {

// Byte 0 of the file is the gate that serialises opening and closing;
// byte 1 is held shared by every holder of the block.
constexpr off_t kGate = 0;
constexpr off_t kHolders = 1;

bool lockByte(int fd, off_t byte, short type, bool wait)
{
    struct flock lock { };
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    int result;
    do {
        result = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

// True when the open file is still the one the path names: a closer may
// have removed it between our open() and our taking the gate.
bool stillNamed(int fd, const std::filesystem::path& path)
{
    struct stat opened {
    }, named{};
    return ::fstat(fd, &opened) == 0 && opened.st_nlink > 0 && ::stat(path.c_str(), &named) == 0
        && opened.st_ino == named.st_ino && opened.st_dev == named.st_dev;
}

} // namespace

Result<SharedBlock> SharedBlock::open(std::string_view name, std::size_t size, const Initializer& initialize)
{
    auto path = namedObjectPath(name, ".block");
    if (!path) {
        return path.error();
    }
    return openFile(*path, size, initialize);
}

Result<SharedBlock> SharedBlock::openFile(const std::filesystem::path& path, std::size_t size,
    const Initializer& initialize)
{
    if (size == 0) {
        return systemError(EINVAL, "a shared block of 0 bytes: " + path.string());
    }
    SharedBlock block;
    block.path_ = path;
    for (int attempt = 0;; ++attempt) {
        block.fd_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!block.fd_.get()) {
            return lastSystemError("opening " + path.string());
        }
        if (!lockByte(block.fd_.get(), kGate, F_WRLCK, true)) {
            return lastSystemError("locking " + path.string());
        }
        if (stillNamed(block.fd_.get(), path)) {
            break;
        }
        block.fd_.reset(); // removed by its last holder meanwhile: open the new one
        if (attempt > 100) {
            return systemError(EAGAIN, "opening " + path.string() + ": it keeps disappearing");
        }
    }
    struct stat info { };
    ::fstat(block.fd_.get(), &info);
    std::size_t length = size;
    const bool isNew = lockByte(block.fd_.get(), kHolders, F_WRLCK, false);
    if (isNew) {
        // Nobody holds it: whatever the file holds is left from a holder
        // that ended without closing. Start from zeros.
        if (::ftruncate(block.fd_.get(), 0) != 0 || ::ftruncate(block.fd_.get(), static_cast<off_t>(size)) != 0) {
            return lastSystemError("sizing " + path.string());
        }
    } else {
        if (static_cast<std::size_t>(info.st_size) < size) {
            return systemError(EINVAL,
                path.string() + " exists with " + std::to_string(info.st_size) + " bytes, fewer than "
                    + std::to_string(size));
        }
        length = static_cast<std::size_t>(info.st_size);
        block.existed_ = true;
    }
    // For a new block this turns our exclusive hold into a shared one.
    if (!lockByte(block.fd_.get(), kHolders, F_RDLCK, false)) {
        return lastSystemError("holding " + path.string());
    }
    void* data = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, block.fd_.get(), 0);
    if (data == MAP_FAILED) {
        return lastSystemError("mapping " + path.string());
    }
    block.view_ = UniqueMapping(data, length);
    if (isNew && initialize) {
        initialize(data, length);
    }
    lockByte(block.fd_.get(), kGate, F_UNLCK, false);
    return block;
}

SharedBlock::~SharedBlock()
{
    close();
}

SharedBlock& SharedBlock::operator=(SharedBlock&& other) noexcept
{
    if (this != &other) {
        close();
        fd_ = std::move(other.fd_);
        view_ = std::move(other.view_);
        existed_ = other.existed_;
        path_ = std::move(other.path_);
    }
    return *this;
}

void SharedBlock::closeKeepingMemory()
{
    view_.release();
    close();
}

void SharedBlock::close()
{
    view_.reset();
    if (!fd_) {
        return;
    }
    // Under the gate: give up our hold, and remove the file when no other
    // holder is left, so that the next opener makes a new block.
    if (lockByte(fd_.get(), kGate, F_WRLCK, true)) {
        lockByte(fd_.get(), kHolders, F_UNLCK, false);
        if (lockByte(fd_.get(), kHolders, F_WRLCK, false) && stillNamed(fd_.get(), path_)) {
            ::unlink(path_.c_str());
        }
    }
    // Unlock explicitly: a mapping kept by closeKeepingMemory keeps the
    // open file (and so its locks) alive past close().
    lockByte(fd_.get(), kHolders, F_UNLCK, false);
    lockByte(fd_.get(), kGate, F_UNLCK, false);
    fd_.reset();
}

} // namespace vemo::platform
