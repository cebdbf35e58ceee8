// A storage that hands every call to another one, `forwardee()`: the base of
// the tests' storages that stand between a caller and a storage (one that is
// not ours, one that refuses some elements) and override the calls they
// change or count. IUnknown and the lifetime are the deriving class's.
#pragma once

#include "com/storage/structured_storage.h"

namespace vemo::storage::testing {

class StorageForwarder : public IStorage {
public:
    HRESULT CreateStream(const OLECHAR* a, DWORD b, DWORD c, DWORD d, IStream** e) override
    {
        return forwardee()->CreateStream(a, b, c, d, e);
    }
    HRESULT OpenStream(const OLECHAR* a, void* b, DWORD c, DWORD d, IStream** e) override
    {
        return forwardee()->OpenStream(a, b, c, d, e);
    }
    HRESULT CreateStorage(const OLECHAR* a, DWORD b, DWORD c, DWORD d, IStorage** e) override
    {
        return forwardee()->CreateStorage(a, b, c, d, e);
    }
    HRESULT OpenStorage(const OLECHAR* a, IStorage* b, DWORD c, SNB d, DWORD e, IStorage** f) override
    {
        return forwardee()->OpenStorage(a, b, c, d, e, f);
    }
    HRESULT CopyTo(DWORD a, const IID* b, SNB c, IStorage* d) override { return forwardee()->CopyTo(a, b, c, d); }
    HRESULT MoveElementTo(const OLECHAR* a, IStorage* b, const OLECHAR* c, DWORD d) override
    {
        return forwardee()->MoveElementTo(a, b, c, d);
    }
    HRESULT Commit(DWORD a) override { return forwardee()->Commit(a); }
    HRESULT Revert() override { return forwardee()->Revert(); }
    HRESULT EnumElements(DWORD a, void* b, DWORD c, IEnumSTATSTG** d) override
    {
        return forwardee()->EnumElements(a, b, c, d);
    }
    HRESULT DestroyElement(const OLECHAR* a) override { return forwardee()->DestroyElement(a); }
    HRESULT RenameElement(const OLECHAR* a, const OLECHAR* b) override { return forwardee()->RenameElement(a, b); }
    HRESULT SetElementTimes(const OLECHAR* a, const FILETIME* b, const FILETIME* c, const FILETIME* d) override
    {
        return forwardee()->SetElementTimes(a, b, c, d);
    }
    HRESULT SetClass(REFCLSID a) override { return forwardee()->SetClass(a); }
    HRESULT SetStateBits(DWORD a, DWORD b) override { return forwardee()->SetStateBits(a, b); }
    HRESULT Stat(STATSTG* a, DWORD b) override { return forwardee()->Stat(a, b); }

protected:
    ~StorageForwarder() = default;
    virtual IStorage* forwardee() = 0;
};

} // namespace vemo::storage::testing
