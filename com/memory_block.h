// The shared owner of a global memory block under memory streams, their
// clones and memory lock bytes: offset reads and writes with the size
// rules they share, and the block's lifetime (freed with the last owner
// when delete-on-release was asked). Callers hold the block's lock (it is
// Lockable) around every call.
#pragma once

#include <memory>
#include <utility>

#include "com/global_memory.h"
#include "com/object.h"
#include "com/unknown.h"

namespace vemo::com {

class MemoryBlock {
public:
    MemoryBlock(HGLOBAL block, bool deleteOnRelease)
        : block_(block)
        , deleteOnRelease_(deleteOnRelease)
    {
    }
    MemoryBlock(const MemoryBlock&) = delete;
    MemoryBlock& operator=(const MemoryBlock&) = delete;
    ~MemoryBlock();

    HGLOBAL handle() const { return block_; }

    void lock() { detail::GlobalBlockAccess::lock(block_); }
    void unlock() { detail::GlobalBlockAccess::unlock(block_); }

    ULONGLONG size() const { return detail::GlobalBlockAccess::size(block_); }
    // Reads what lies at `offset` (nothing past the end).
    HRESULT readAt(ULONGLONG offset, void* buffer, ULONG count, ULONG* read);
    // Writes at `offset`, growing the block (a gap reads as zeros);
    // STG_E_MEDIUMFULL past the 4 GiB limit, E_OUTOFMEMORY without memory.
    HRESULT writeAt(ULONGLONG offset, const void* buffer, ULONG count, ULONG* written);
    HRESULT setSize(ULONGLONG size);

private:
    HGLOBAL block_;
    bool deleteOnRelease_;
};

// The shared owner of `given`, or of a new empty block when it is null
// (which then goes with its owner on failure). E_OUTOFMEMORY without memory.
HRESULT makeMemoryBlock(HGLOBAL given, BOOL deleteOnRelease, std::shared_ptr<MemoryBlock>* out) noexcept;

// A new object of class T over the owner of `given` (as makeMemoryBlock),
// asked for `iid`: what CreateStreamOnHGlobal and CreateILockBytesOnHGlobal
// share. E_INVALIDARG without `out`; `out` is null on any failure.
template <class T, class... Args>
HRESULT makeOnMemoryBlock(HGLOBAL given, BOOL deleteOnRelease, REFIID iid, void** out, Args&&... args) noexcept
{
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    std::shared_ptr<MemoryBlock> block;
    if (const HRESULT hr = makeMemoryBlock(given, deleteOnRelease, &block); FAILED(hr)) {
        return hr;
    }
    return detail::construct<ComObject<T>>(iid, out, std::move(block), std::forward<Args>(args)...);
}

// Lets GetHGlobalFromStream and GetHGlobalFromILockBytes recognise their
// own objects.
struct IGlobalMemoryHolder : IUnknown {
    virtual HGLOBAL globalMemory() = 0;
    // STGTY_STREAM or STGTY_LOCKBYTES: which kind of object holds it.
    virtual DWORD holderType() = 0;

protected:
    ~IGlobalMemoryHolder() = default;
};
VEMO_DEFINE_IID(IGlobalMemoryHolder, "5E0C1B7A-3F52-4D1E-9A64-7B0D2C8E4F11");

// The block of a stream (STGTY_STREAM) or lock bytes (STGTY_LOCKBYTES)
// made on global memory, or E_INVALIDARG.
HRESULT globalMemoryOf(IUnknown* object, DWORD type, HGLOBAL* block);

} // namespace vemo::com
