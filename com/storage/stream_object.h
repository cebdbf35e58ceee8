// IStream on a stream of our compound-file engine. Owns its engine stream
// (which keeps the storages above it alive); free-threaded, as the engine
// serialises each call under the file's lock.
#pragma once

#include <memory>

#include "com/object.h"
#include "com/storage/open_stream.h"
#include "com/stream.h"

namespace vemo::storage {

class StreamObject : public com::ComObjectRoot, public IStream {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IStream>, com::EntryVia<ISequentialStream, IStream>>;
    static constexpr com::Aggregation aggregation = com::Aggregation::NotAllowed;

    explicit StreamObject(std::shared_ptr<OpenStream> stream);

    // A new object on `stream`, with one reference, in `*out`.
    static HRESULT create(std::shared_ptr<OpenStream> stream, IStream** out) noexcept;

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
    HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override;
    HRESULT SetSize(ULARGE_INTEGER libNewSize) override;
    HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override;
    HRESULT Commit(DWORD grfCommitFlags) override;
    HRESULT Revert() override;
    HRESULT LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
    HRESULT UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
    HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) override;
    HRESULT Clone(IStream** ppstm) override;

private:
    std::shared_ptr<OpenStream> stream_;
};

} // namespace vemo::storage
