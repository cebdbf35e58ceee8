#include "com/memory_stream.h"

#include <memory>
#include <mutex>

#include "com/memory_block.h"
#include "com/object.h"

namespace vemo::com {
namespace {

class MemoryStream : public ComObjectRoot, public IStream, public IGlobalMemoryHolder {
public:
    using InterfaceMap = vemo::com::InterfaceMap<Entry<IStream>, Entry<ISequentialStream>,
        Entry<IGlobalMemoryHolder>>;

    MemoryStream(std::shared_ptr<MemoryBlock> block, ULONGLONG position)
        : block_(std::move(block))
        , position_(position)
    {
    }

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override
    {
        std::lock_guard guard(*block_);
        ULONG read = 0;
        const HRESULT hr = block_->readAt(position_, pv, cb, &read);
        position_ += read;
        if (pcbRead != nullptr) {
            *pcbRead = read;
        }
        return hr;
    }
    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override
    {
        std::lock_guard guard(*block_);
        ULONG written = 0;
        const HRESULT hr = block_->writeAt(position_, pv, cb, &written);
        position_ += written;
        if (pcbWritten != nullptr) {
            *pcbWritten = written;
        }
        return hr;
    }
    HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override
    {
        std::lock_guard guard(*block_);
        ULONGLONG base;
        switch (dwOrigin) {
        case STREAM_SEEK_SET: base = 0; break;
        case STREAM_SEEK_CUR: base = position_; break;
        case STREAM_SEEK_END: base = block_->size(); break;
        default: return STG_E_INVALIDFUNCTION;
        }
        const LONGLONG move = dlibMove.QuadPart;
        // The result must not fall before the start nor leave 64 bits.
        if ((move < 0 && static_cast<ULONGLONG>(-(move + 1)) + 1 > base)
            || (move > 0 && static_cast<ULONGLONG>(move) > ~0ull - base)) {
            return STG_E_INVALIDFUNCTION;
        }
        position_ = base + static_cast<ULONGLONG>(move);
        if (plibNewPosition != nullptr) {
            plibNewPosition->QuadPart = position_;
        }
        return S_OK;
    }
    HRESULT SetSize(ULARGE_INTEGER libNewSize) override
    {
        std::lock_guard guard(*block_);
        return block_->setSize(libNewSize.QuadPart);
    }
    HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override
    {
        ULONGLONG read = 0;
        ULONGLONG written = 0;
        const HRESULT hr = copyStream(this, pstm, cb.QuadPart, &read, &written);
        if (pcbRead != nullptr) {
            pcbRead->QuadPart = read;
        }
        if (pcbWritten != nullptr) {
            pcbWritten->QuadPart = written;
        }
        return hr;
    }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) override
    {
        if (pstatstg == nullptr) {
            return STG_E_INVALIDPOINTER;
        }
        if (grfStatFlag > STATFLAG_NOOPEN) {
            return STG_E_INVALIDFLAG;
        }
        *pstatstg = STATSTG{};
        pstatstg->type = STGTY_STREAM;
        pstatstg->grfMode = STGM_READWRITE;
        std::lock_guard guard(*block_);
        pstatstg->cbSize.QuadPart = block_->size();
        return S_OK;
    }
    HRESULT Clone(IStream** ppstm) override
    {
        if (ppstm == nullptr) {
            return STG_E_INVALIDPOINTER;
        }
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
    std::shared_ptr<MemoryBlock> block_;
    ULONGLONG position_; // guarded by the block's lock
};

} // namespace
} // namespace vemo::com

HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm)
{
    if (ppstm == nullptr) {
        return E_INVALIDARG;
    }
    *ppstm = nullptr;
    HGLOBAL block = hGlobal != nullptr ? hGlobal : GlobalAlloc(GMEM_MOVEABLE | GMEM_NODISCARD, 0);
    if (block == nullptr) {
        return E_OUTOFMEMORY;
    }
    std::shared_ptr<vemo::com::MemoryBlock> shared;
    try {
        shared = std::make_shared<vemo::com::MemoryBlock>(block, fDeleteOnRelease != FALSE);
    } catch (...) {
        if (hGlobal == nullptr) {
            GlobalFree(block);
        }
        return E_OUTOFMEMORY;
    }
    return vemo::com::detail::construct<vemo::com::ComObject<vemo::com::MemoryStream>>(IID_IStream,
        reinterpret_cast<void**>(ppstm), std::move(shared), ULONGLONG{0});
}

HRESULT GetHGlobalFromStream(IStream* pstm, HGLOBAL* phglobal) { return vemo::com::globalMemoryOf(pstm, STGTY_STREAM, phglobal); }
