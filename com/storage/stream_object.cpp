/*
 * Implements IStream by forwarding each call to the engine stream it shares, with guarded turning
 * engine exceptions into STG_E_* results. Output counts are cleared before any check. Clone wraps
 * a fresh engine clone in a second object, and region locking is refused.
 */
#include "com/storage/stream_object.h"

#include "com/storage/storage_result.h"

namespace vemo::storage {

StreamObject::StreamObject(std::shared_ptr<OpenStream> stream)
    : stream_(std::move(stream))
{
}

HRESULT StreamObject::create(std::shared_ptr<OpenStream> stream, IStream** out) noexcept
{
    return newObject<StreamObject>(std::move(stream), out);
}

HRESULT StreamObject::Read(void* pv, ULONG cb, ULONG* pcbRead)
{
    // Cleared first so a refused or failing read reports zero bytes.
    if (pcbRead) {
        *pcbRead = 0;
    }
    // A null buffer is accepted only for a zero count.
    if (pv == nullptr && cb != 0) {
        return STG_E_INVALIDPOINTER;
    }
    return guarded([&] {
        const auto read = stream_->read({static_cast<std::uint8_t*>(pv), cb});
        if (pcbRead) {
            *pcbRead = static_cast<ULONG>(read);
        }
    });
}

HRESULT StreamObject::Write(const void* pv, ULONG cb, ULONG* pcbWritten)
{
    if (pcbWritten) {
        *pcbWritten = 0;
    }
    if (pv == nullptr && cb != 0) {
        return STG_E_INVALIDPOINTER;
    }
    return guarded([&] {
        stream_->write({static_cast<const std::uint8_t*>(pv), cb});
        // The full count is reported only once write returns; if it throws, the count stays zero.
        if (pcbWritten) {
            *pcbWritten = cb;
        }
    });
}

HRESULT StreamObject::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition)
{
    // The three origins are 0, 1 and 2 and index kOrigins in that order, so a larger value must be
    // refused before the lookup.
    if (dwOrigin > STREAM_SEEK_END) {
        return STG_E_INVALIDFUNCTION;
    }
    static constexpr SeekOrigin kOrigins[] = {SeekOrigin::Begin, SeekOrigin::Current, SeekOrigin::End};
    return guarded([&] {
        const auto position = stream_->seek(dlibMove.QuadPart, kOrigins[dwOrigin]);
        if (plibNewPosition) {
            plibNewPosition->QuadPart = position;
        }
    });
}

HRESULT StreamObject::SetSize(ULARGE_INTEGER libNewSize)
{
    return guarded([&] { stream_->setSize(libNewSize.QuadPart); });
}

HRESULT StreamObject::CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten)
{
    if (pstm == nullptr) {
        return STG_E_INVALIDPOINTER;
    }
    return com::copyStream(this, pstm, cb, pcbRead, pcbWritten);
}

// Streams of a compound file are direct: their changes belong to the
// storage that holds them, so there is nothing of their own to commit or
// revert; a stream invalidated above it still says so.
HRESULT StreamObject::Commit(DWORD)
{
    // size() is called only so that a stream that can no longer be used throws, and its error
    // becomes the result; the value itself is dropped.
    return guarded([&] { stream_->size(); });
}

HRESULT StreamObject::Revert()
{
    return guarded([&] { stream_->size(); });
}

HRESULT StreamObject::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD)
{
    return STG_E_INVALIDFUNCTION;
}

HRESULT StreamObject::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD)
{
    return STG_E_INVALIDFUNCTION;
}

HRESULT StreamObject::Stat(STATSTG* pstatstg, DWORD grfStatFlag)
{
    ElementInfo info;
    const HRESULT hr = guarded([&] { info = stream_->stat(); });
    return FAILED(hr) ? hr : fillStatstg(pstatstg, info, grfStatFlag);
}

HRESULT StreamObject::Clone(IStream** ppstm)
{
    if (ppstm == nullptr) {
        return STG_E_INVALIDPOINTER;
    }
    *ppstm = nullptr;
    std::shared_ptr<OpenStream> copy;
    const HRESULT hr = guarded([&] { copy = stream_->clone(); });
    return FAILED(hr) ? hr : create(std::move(copy), ppstm);
}

} // namespace vemo::storage
