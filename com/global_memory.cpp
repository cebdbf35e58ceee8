/*
 * Implements HGLOBAL as a pointer to a heap GlobalBlock. The block holds a realloc'd byte buffer,
 * its visible size, its allocated capacity, a lock count and the flags. The Global* functions take
 * the block's mutex themselves. GlobalBlockAccess does not, so the stream side must call its lock
 * and unlock around data, size and resize.
 */
#include "com/global_memory.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

struct GlobalBlock {
    std::mutex mutex;
    std::byte* data = nullptr;
    std::size_t size = 0;
    std::size_t capacity = 0;
    UINT locks = 0;
    UINT flags = 0;
};

namespace vemo::com::detail {

std::byte* GlobalBlockAccess::data(HGLOBAL block)
{
    return block->data;
}

std::size_t GlobalBlockAccess::size(HGLOBAL block)
{
    return block->size;
}

bool GlobalBlockAccess::resize(HGLOBAL block, std::size_t size)
{
    // Shrinking keeps the capacity and only lowers the size.
    if (size > block->capacity) {
        // Grow by half again at least, so that a run of small appends
        // costs amortised constant time.
        std::size_t capacity = block->capacity + block->capacity / 2;
        // For example, at capacity 100 a request for 120 first tries 150. If that realloc fails,
        // it retries with exactly 120. On a fresh block (capacity 0) the request itself is used.
        if (capacity < size) {
            capacity = size;
        }
        auto* data = static_cast<std::byte*>(std::realloc(block->data, capacity));
        if (data == nullptr && capacity > size) {
            capacity = size;
            data = static_cast<std::byte*>(std::realloc(block->data, capacity));
        }
        // realloc leaves the old buffer in place when it fails, so the block is unchanged.
        if (data == nullptr) {
            return false;
        }
        block->data = data;
        block->capacity = capacity;
    }
    if (size > block->size) {
        // Zeroes every newly visible byte, including bytes left inside the capacity by an earlier
        // shrink.
        std::memset(block->data + block->size, 0, size - block->size);
    }
    block->size = size;
    return true;
}

void GlobalBlockAccess::lock(HGLOBAL block)
{
    block->mutex.lock();
}

void GlobalBlockAccess::unlock(HGLOBAL block)
{
    block->mutex.unlock();
}

} // namespace vemo::com::detail

using vemo::com::detail::GlobalBlockAccess;

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes)
{
    // nothrow so that a failure becomes a null handle instead of an exception through this
    // C-shaped call.
    auto* block = new (std::nothrow) GlobalBlock;
    if (block == nullptr) {
        return nullptr;
    }
    block->flags = uFlags;
    // Called without the mutex because the block is not shared yet. A size of 0 leaves data null.
    if (!GlobalBlockAccess::resize(block, dwBytes)) {
        delete block;
        return nullptr;
    }
    return block;
}

HGLOBAL GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags)
{
    if (hMem == nullptr) {
        return nullptr;
    }
    std::lock_guard guard(hMem->mutex);
    // A flag change alone leaves the size and bytes untouched.
    if ((uFlags & GMEM_MODIFY) != 0) {
        hMem->flags = uFlags & ~GMEM_MODIFY;
        return hMem;
    }
    return GlobalBlockAccess::resize(hMem, dwBytes) ? hMem : nullptr;
}

SIZE_T GlobalSize(HGLOBAL hMem)
{
    if (hMem == nullptr) {
        return 0;
    }
    std::lock_guard guard(hMem->mutex);
    return hMem->size;
}

LPVOID GlobalLock(HGLOBAL hMem)
{
    if (hMem == nullptr) {
        return nullptr;
    }
    std::lock_guard guard(hMem->mutex);
    ++hMem->locks;
    return hMem->data;
}

BOOL GlobalUnlock(HGLOBAL hMem)
{
    if (hMem == nullptr) {
        return FALSE;
    }
    std::lock_guard guard(hMem->mutex);
    // Unlocking at a count of zero keeps it at zero and answers FALSE.
    if (hMem->locks > 0) {
        --hMem->locks;
    }
    return hMem->locks > 0 ? TRUE : FALSE;
}

HGLOBAL GlobalFree(HGLOBAL hMem)
{
    if (hMem != nullptr) {
        std::free(hMem->data);
        delete hMem;
    }
    return nullptr;
}
