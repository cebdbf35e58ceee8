// A stream over a memory stream that takes writes only as far as a test
// lets it: a limit of bytes after which Write fails, a most per call (0:
// every Write reports 0 bytes written, with success), and a SetSize that
// fails; everything else goes to the memory stream. For the tests of what
// writes into a client's stream.
#pragma once

#include <algorithm>
#include <limits>

#include "com/memory_stream.h"
#include "com/object.h"
#include "com/stream.h"

namespace vemo::models::groups::test {

class FaultyStream : public com::ComObjectRoot, public IStream {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IStream>, com::Entry<ISequentialStream>>;

    ULONG writable = std::numeric_limits<ULONG>::max();
    ULONG perCall = std::numeric_limits<ULONG>::max();
    bool failSetSize = false;
    com::ComPtr<IStream> inner = com::NewMemoryStream();

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override { return inner->Read(pv, cb, pcbRead); }
    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override
    {
        if (writable == 0) {
            return STG_E_WRITEFAULT;
        }
        const ULONG count = std::min({cb, perCall, writable});
        ULONG done = 0;
        const HRESULT hr = count != 0 ? inner->Write(pv, count, &done) : S_OK;
        writable -= done;
        if (pcbWritten != nullptr) {
            *pcbWritten = done;
        }
        return hr;
    }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override
    {
        return inner->Seek(move, origin, position);
    }
    HRESULT SetSize(ULARGE_INTEGER size) override { return failSetSize ? STG_E_MEDIUMFULL : inner->SetSize(size); }
    HRESULT CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override
    {
        return inner->CopyTo(target, cb, read, written);
    }
    HRESULT Commit(DWORD flags) override { return inner->Commit(flags); }
    HRESULT Revert() override { return inner->Revert(); }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT Stat(STATSTG* stat, DWORD flags) override { return inner->Stat(stat, flags); }
    HRESULT Clone(IStream**) override { return STG_E_INVALIDFUNCTION; }
};

} // namespace vemo::models::groups::test
