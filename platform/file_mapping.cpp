/*
 * Maps a whole regular file into memory: open() opens the file, checks with fstat that it is a
 * regular file, and maps its full size, shared and read/write when writable or private and
 * read-only otherwise. An empty file gets the one-byte emptyView with size 0, because mmap refuses
 * a length of 0. close() unmaps the view before closing the descriptor.
 */
#include "platform/file_mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vemo::platform {

namespace {

// The view of an empty file: a valid address that is never read.
std::uint8_t emptyView[1];

} // namespace

Result<FileMapping> FileMapping::open(const std::string& path, bool writable)
{
    UniqueFd descriptor(::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC));
    if (!descriptor) {
        return lastSystemError("opening " + path);
    }
    struct stat info { };
    if (::fstat(descriptor.get(), &info) != 0) {
        return lastSystemError("examining " + path);
    }
    if (!S_ISREG(info.st_mode)) {
        return systemError(EINVAL, path + " is not a regular file");
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    // Size 0 skips mmap; the descriptor is kept open as for any other file.
    if (size == 0) {
        return FileMapping(std::move(descriptor), UniqueMapping(emptyView, 0));
    }
    void* view = ::mmap(nullptr, size, writable ? PROT_READ | PROT_WRITE : PROT_READ,
        writable ? MAP_SHARED : MAP_PRIVATE, descriptor.get(), 0);
    if (view == MAP_FAILED) {
        return lastSystemError("mapping " + path);
    }
    return FileMapping(std::move(descriptor), UniqueMapping(view, size));
}

void FileMapping::close()
{
    // The view goes first, so the mapping is released while the descriptor is still held.
    view_.reset();
    descriptor_.reset();
}

} // namespace vemo::platform
