// A storage over another that refuses what a test names, as a full disk or a
// storage that will not take an element does: creating or opening an element
// named in `refused` fails with `refusal`; a stream named in `writeless` is
// made but takes no byte (a FaultyStream over it, whose writes fail); with
// `refuseCommit` Commit fails with `refusal`. Everything else goes to the
// storage below. For the tests of what a save writes into a client's
// storage.
#pragma once

#include <set>
#include <string>

#include "com/object.h"
#include "com/storage/tests/storage_forwarder.h"
#include "models/groups/tests/faulty_stream.h"

namespace vemo::models::groups::test {

class FaultyStorage : public com::ComObjectRoot, public storage::testing::StorageForwarder {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IStorage>>;

    com::ComPtr<IStorage> inner;
    std::set<std::string> refused;
    std::set<std::string> writeless;
    bool refuseCommit = false;
    HRESULT refusal = STG_E_MEDIUMFULL;

    HRESULT CreateStream(const OLECHAR* name, DWORD mode, DWORD r1, DWORD r2, IStream** out) override
    {
        if (refused.contains(name)) {
            return refusal;
        }
        if (!writeless.contains(name)) {
            return inner->CreateStream(name, mode, r1, r2, out);
        }
        com::ComPtr<IStream> made;
        com::ComPtr<com::ComObject<FaultyStream>> faulty;
        HRESULT hr = inner->CreateStream(name, mode, r1, r2, made.GetAddressOf());
        if (SUCCEEDED(hr)) {
            hr = com::makeObject<FaultyStream>(&faulty);
        }
        if (FAILED(hr)) {
            return hr;
        }
        faulty->inner = made;
        faulty->writable = 0;
        *out = faulty.Detach();
        return S_OK;
    }
    HRESULT OpenStream(const OLECHAR* name, void* r1, DWORD mode, DWORD r2, IStream** out) override
    {
        return refused.contains(name) ? refusal : inner->OpenStream(name, r1, mode, r2, out);
    }
    HRESULT CreateStorage(const OLECHAR* name, DWORD mode, DWORD r1, DWORD r2, IStorage** out) override
    {
        return refused.contains(name) ? refusal : inner->CreateStorage(name, mode, r1, r2, out);
    }
    HRESULT OpenStorage(const OLECHAR* name, IStorage* priority, DWORD mode, SNB exclude, DWORD r,
        IStorage** out) override
    {
        return refused.contains(name) ? refusal : inner->OpenStorage(name, priority, mode, exclude, r, out);
    }
    HRESULT Commit(DWORD flags) override { return refuseCommit ? refusal : inner->Commit(flags); }

private:
    IStorage* forwardee() override { return inner.Get(); }
};

} // namespace vemo::models::groups::test
