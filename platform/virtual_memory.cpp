/*
 * Implements the reserve-and-commit block over anonymous mmap. reserve maps whole pages with no
 * access at all, commit raises the protection of the pages that cover a byte range, and decommit
 * discards every page and removes access again while the mapping itself stays owned by the
 * UniqueMapping.
 */
#include "platform/virtual_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vemo::platform {

std::size_t VirtualMemory::pageSize()
{
    // sysconf is asked only once; the static keeps the value for every later call.
    static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

Result<VirtualMemory> VirtualMemory::reserve(std::size_t bytes)
{
    const std::size_t page = pageSize();
    // Refuses sizes that would wrap while rounding up: for bytes = SIZE_MAX, bytes + page - 1
    // would overflow.
    if (bytes > SIZE_MAX - page) {
        return systemError(ENOMEM, "reserving address space");
    }
    // Rounds up to whole pages. With 4096-byte pages, 5000 bytes become 8192, but 0 stays 0, so
    // the next step makes it one page.
    std::size_t length = (bytes + page - 1) / page * page;
    if (length == 0) {
        length = page;
    }
    // PROT_NONE and no swap accounting: the range is address space only
    // until commit() makes pages of it usable.
    void* base = ::mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) {
        return lastSystemError("reserving address space");
    }
    return VirtualMemory(UniqueMapping(base, length));
}

Status VirtualMemory::commit(std::size_t offset, std::size_t bytes)
{
    // Written so that offset + bytes is never computed when it could overflow.
    if (offset > size() || bytes > size() - offset) {
        return systemError(EINVAL, "committing beyond the reservation");
    }
    const std::size_t page = pageSize();
    // Widens the range to page boundaries. For offset 5000, bytes 100 and page 4096, first is 4096
    // and end is 8192, so one page is committed. A zero-length range at an aligned offset gives
    // end == first and commits nothing.
    const std::size_t first = offset / page * page;
    const std::size_t end = (offset + bytes + page - 1) / page * page;
    if (end > first && ::mprotect(base() + first, end - first, PROT_READ | PROT_WRITE) != 0) {
        return lastSystemError("committing reserved memory");
    }
    return {};
}

Status VirtualMemory::decommit()
{
    // A default-constructed block has no mapping, so there is nothing to give back.
    if (base() == nullptr) {
        return {};
    }
    // Dropping the pages frees the memory; the next commit reads zeros.
    if (::madvise(base(), size(), MADV_DONTNEED) != 0) {
        return lastSystemError("decommitting reserved memory");
    }
    // Protection is removed only after the pages are dropped, so an access before the next commit
    // faults.
    if (::mprotect(base(), size(), PROT_NONE) != 0) {
        return lastSystemError("decommitting reserved memory");
    }
    return {};
}

} // namespace vemo::platform
