/*
 * Implements ILockBytes over a MemoryBlock shared through a shared_ptr: each read, write, resize
 * and Stat takes the block's own lock and hands the work to the block, so these lock bytes
 * serialise with every other holder of the same block. CreateILockBytesOnHGlobal builds one
 * through makeOnMemoryBlock, and GetHGlobalFromILockBytes finds its block again through
 * IGlobalMemoryHolder.
 */
#include "com/lock_bytes.h"

#include <memory>
#include <mutex>

#include "com/memory_block.h"
#include "com/object.h"

namespace vemo::com {
namespace {

class MemoryLockBytes : public ComObjectRoot, public ILockBytes, public IGlobalMemoryHolder {
public:
    using InterfaceMap = vemo::com::InterfaceMap<Entry<ILockBytes>, Entry<IGlobalMemoryHolder>>;

    explicit MemoryLockBytes(std::shared_ptr<MemoryBlock> block)
        : block_(std::move(block))
    {
    }

    HRESULT ReadAt(ULARGE_INTEGER ulOffset, void* pv, ULONG cb, ULONG* pcbRead) override
    {
        std::lock_guard guard(*block_);
        return block_->readAt(ulOffset.QuadPart, pv, cb, pcbRead);
    }
    HRESULT WriteAt(ULARGE_INTEGER ulOffset, const void* pv, ULONG cb, ULONG* pcbWritten) override
    {
        std::lock_guard guard(*block_);
        return block_->writeAt(ulOffset.QuadPart, pv, cb, pcbWritten);
    }
    // The bytes live only in the block, so there is nothing to write back.
    HRESULT Flush() override { return S_OK; }
    HRESULT SetSize(ULARGE_INTEGER cb) override
    {
        std::lock_guard guard(*block_);
        return block_->setSize(cb.QuadPart);
    }
    // Region locks are not offered; both calls fail with STG_E_INVALIDFUNCTION for any range.
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) override
    {
        std::lock_guard guard(*block_);
        return beginStat(pstatstg, grfStatFlag, STGTY_LOCKBYTES, STGM_READWRITE, block_->size());
    }

    HGLOBAL globalMemory() override { return block_->handle(); }
    // globalMemoryOf checks this against STGTY_LOCKBYTES, so GetHGlobalFromStream refuses these
    // objects.
    DWORD holderType() override { return STGTY_LOCKBYTES; }

private:
    std::shared_ptr<MemoryBlock> block_;
};

} // namespace
} // namespace vemo::com

HRESULT CreateILockBytesOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPLOCKBYTES* pplkbyt)
{
    return vemo::com::makeOnMemoryBlock<vemo::com::MemoryLockBytes>(hGlobal, fDeleteOnRelease, IID_ILockBytes,
        reinterpret_cast<void**>(pplkbyt));
}

HRESULT GetHGlobalFromILockBytes(ILockBytes* plkbyt, HGLOBAL* phglobal)
{
    return vemo::com::globalMemoryOf(plkbyt, STGTY_LOCKBYTES, phglobal);
}
