/*
 * Implements MemoryBlock's offset reads, writes and resizes on a global block, plus the helpers
 * that make a shared block and find it again behind a COM object. These functions take no lock
 * themselves; callers hold the block's lock around readAt, writeAt and setSize.
 */
#include "com/memory_block.h"

#include <cstring>

#include "com/com_ptr.h"
#include "com/memory_stream.h"

namespace vemo::com {

MemoryBlock::~MemoryBlock()
{
    if (deleteOnRelease_) {
        GlobalFree(block_);
    }
}

HRESULT MemoryBlock::readAt(ULONGLONG offset, void* buffer, ULONG count, ULONG* read)
{
    if (read != nullptr) {
        *read = 0;
    }
    if (buffer == nullptr && count != 0) {
        return STG_E_INVALIDPOINTER;
    }
    const ULONGLONG size = this->size();
    // E.g. size 10, offset 8, count 5: available is 2, so 2 bytes are copied and *read is 2; at or
    // past the end nothing is copied and S_OK is still returned.
    const ULONGLONG available = offset < size ? size - offset : 0;
    const ULONG done = available < count ? static_cast<ULONG>(available) : count;
    if (done != 0) {
        std::memcpy(buffer, detail::GlobalBlockAccess::data(block_) + offset, done);
    }
    if (read != nullptr) {
        *read = done;
    }
    return S_OK;
}

HRESULT MemoryBlock::writeAt(ULONGLONG offset, const void* buffer, ULONG count, ULONG* written)
{
    if (written != nullptr) {
        *written = 0;
    }
    if (buffer == nullptr && count != 0) {
        return STG_E_INVALIDPOINTER;
    }
    if (count == 0) {
        return S_OK;
    }
    // Tested in this order so that nothing overflows: e.g. offset 0xFFFFFFF0 with count 0x20
    // leaves only 0xF below the limit and fails.
    if (offset > kMaxMemoryStreamSize || count > kMaxMemoryStreamSize - offset) {
        return STG_E_MEDIUMFULL;
    }
    const ULONGLONG end = offset + count;
    // The block only grows here; a write inside the current size keeps the size as it is.
    if (end > size() && !detail::GlobalBlockAccess::resize(block_, static_cast<std::size_t>(end))) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(detail::GlobalBlockAccess::data(block_) + offset, buffer, count);
    if (written != nullptr) {
        *written = count;
    }
    return S_OK;
}

HRESULT MemoryBlock::setSize(ULONGLONG size)
{
    if (size > kMaxMemoryStreamSize) {
        return STG_E_INVALIDFUNCTION;
    }
    return detail::GlobalBlockAccess::resize(block_, static_cast<std::size_t>(size)) ? S_OK : E_OUTOFMEMORY;
}

HRESULT makeMemoryBlock(HGLOBAL given, BOOL deleteOnRelease, std::shared_ptr<MemoryBlock>* out) noexcept
{
    // With no block given, a new moveable block of size 0 is made.
    HGLOBAL block = given != nullptr ? given : GlobalAlloc(GMEM_MOVEABLE | GMEM_NODISCARD, 0);
    if (block == nullptr) {
        return E_OUTOFMEMORY;
    }
    try {
        *out = std::make_shared<MemoryBlock>(block, deleteOnRelease != FALSE);
    } catch (...) {
        // Only a block made here is freed; a caller's block stays the caller's.
        if (given == nullptr) {
            GlobalFree(block);
        }
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT globalMemoryOf(IUnknown* object, DWORD type, HGLOBAL* block)
{
    if (block == nullptr) {
        return E_INVALIDARG;
    }
    *block = nullptr;
    ComPtr<IGlobalMemoryHolder> holder;
    // A null object, an object that is no such holder, or a holder of the other kind all give
    // E_INVALIDARG with *block left null.
    if (object == nullptr
        || FAILED(object->QueryInterface(IID_IGlobalMemoryHolder, holder.ReleaseAndGetVoidAddressOf()))
        || holder->holderType() != type) {
        return E_INVALIDARG;
    }
    *block = holder->globalMemory();
    return S_OK;
}

} // namespace vemo::com
