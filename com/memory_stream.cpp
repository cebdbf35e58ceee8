/*
 * Implements IStream over a MemoryBlock shared through a shared_ptr, with a seek pointer of its
 * own in each stream object. Every call that touches the bytes or the pointer holds the block's
 * lock, so clones, which share the block but keep separate positions, serialise with one another.
 * CreateStreamOnHGlobal starts a stream at position 0 through makeOnMemoryBlock,
 * GetHGlobalFromStream finds the block again through IGlobalMemoryHolder, and NewMemoryStream
 * wraps a new block freed with its last stream.
 */
#include "com/memory_stream.h"

#include <memory>
#include <mutex>

#include "com/memory_block.h"
#include "com/object.h"

namespace vemo::com {
namespace {

class MemoryStream : public ComObjectRoot, public IStream, public IGlobalMemoryHolder {
public:
    using InterfaceMap = vemo::com::InterfaceMap<Entry<IStream>, Entry<ISequentialStream>, Entry<IGlobalMemoryHolder>>;

    MemoryStream(std::shared_ptr<MemoryBlock> block, ULONGLONG position)
        : block_(std::move(block))
        , position_(position)
    {
    }

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override
    {
        // Read and Write share moveAtPosition, so the byte move and the position update happen
        // under one lock.
        return moveAtPosition([&](ULONGLONG at, ULONG* moved) { return block_->readAt(at, pv, cb, moved); }, pcbRead);
    }
    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override
    {
        return moveAtPosition([&](ULONGLONG at, ULONG* moved) { return block_->writeAt(at, pv, cb, moved); },
            pcbWritten);
    }
    HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override
    {
        std::lock_guard guard(*block_);
        // Position and size are read under the same lock that guards the update, so a clone
        // writing at the same time cannot slip between them; the new position is reported only on
        // success.
        const HRESULT hr = seekTarget(dwOrigin, dlibMove.QuadPart, position_, block_->size(), ~0ull, &position_);
        if (SUCCEEDED(hr) && plibNewPosition != nullptr) {
            plibNewPosition->QuadPart = position_;
        }
        return hr;
    }
    HRESULT SetSize(ULARGE_INTEGER libNewSize) override
    {
        std::lock_guard guard(*block_);
        return block_->setSize(libNewSize.QuadPart);
    }
    HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override
    {
        return copyStream(this, pstm, cb, pcbRead, pcbWritten);
    }
    // Nothing is transacted: Commit and Revert have no work to do and report S_OK.
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) override
    {
        std::lock_guard guard(*block_);
        return beginStat(pstatstg, grfStatFlag, STGTY_STREAM, STGM_READWRITE, block_->size());
    }
    HRESULT Clone(IStream** ppstm) override
    {
        if (ppstm == nullptr) {
            return STG_E_INVALIDPOINTER;
        }
        // Only the position is copied under the lock; the clone shares block_ through the
        // shared_ptr, which keeps the block alive while either stream lives, and from then on
        // moves on its own.
        ULONGLONG position;
        {
            std::lock_guard guard(*block_);
            position = position_;
        }
        return detail::construct<ComObject<MemoryStream>>(IID_IStream, reinterpret_cast<void**>(ppstm), block_,
            position);
    }

    HGLOBAL globalMemory() override { return block_->handle(); }
    DWORD holderType() override { return STGTY_STREAM; }

private:
    // A read or write at the seek pointer, under the block's lock: the
    // pointer advances by what moved, even when the call fails part way.
    template <typename Move> HRESULT moveAtPosition(Move move, ULONG* done)
    {
        std::lock_guard guard(*block_);
        ULONG moved = 0;
        const HRESULT hr = move(position_, &moved);
        // readAt and writeAt report 0 moved when they fail, so a failed call leaves the position
        // where it was.
        position_ += moved;
        if (done != nullptr) {
            *done = moved;
        }
        return hr;
    }

    std::shared_ptr<MemoryBlock> block_;
    ULONGLONG position_; // guarded by the block's lock
};

} // namespace
} // namespace vemo::com

HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm)
{
    return vemo::com::makeOnMemoryBlock<vemo::com::MemoryStream>(hGlobal, fDeleteOnRelease, IID_IStream,
        reinterpret_cast<void**>(ppstm), ULONGLONG{0});
}

HRESULT GetHGlobalFromStream(IStream* pstm, HGLOBAL* phglobal)
{
    return vemo::com::globalMemoryOf(pstm, STGTY_STREAM, phglobal);
}

vemo::com::ComPtr<IStream> vemo::com::NewMemoryStream()
{
    ComPtr<IStream> stream;
    // On failure the caller gets a null pointer, never a partly set one.
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()))) {
        stream.Reset();
    }
    return stream;
}
