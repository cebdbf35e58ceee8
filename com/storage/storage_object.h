// IStorage on a storage of our compound-file engine (the root of a file or
// an element inside one). Owns its engine storage, which keeps the storages
// above it alive; free-threaded, as the engine serialises each call under
// the file's lock.
#pragma once

#include <memory>

#include "com/object.h"
#include "com/storage/open_storage.h"
#include "com/storage/open_stream.h"
#include "com/storage/structured_storage.h"

namespace vemo::storage {

// Inside the class, OpenStorage and OpenStream name the IStorage methods.
using EngineStorage = OpenStorage;
using EngineStream = OpenStream;

class StorageObject : public com::ComObjectRoot, public IStorage, public IStorageMerge {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IStorage>, com::Entry<IStorageMerge>>;
    static constexpr com::Aggregation aggregation = com::Aggregation::NotAllowed;

    explicit StorageObject(std::shared_ptr<EngineStorage> storage);

    // A new object on `storage`, with one reference, in `*out`.
    static HRESULT create(std::shared_ptr<EngineStorage> storage, IStorage** out) noexcept;
    EngineStorage* engine() const { return storage_.get(); }

    HRESULT CreateStream(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved1, DWORD reserved2,
        IStream** ppstm) override;
    HRESULT OpenStream(const OLECHAR* pwcsName, void* reserved1, DWORD grfMode, DWORD reserved2,
        IStream** ppstm) override;
    HRESULT CreateStorage(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved1, DWORD reserved2,
        IStorage** ppstg) override;
    HRESULT OpenStorage(const OLECHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude, DWORD reserved,
        IStorage** ppstg) override;
    HRESULT CopyTo(DWORD ciidExclude, const IID* rgiidExclude, SNB snbExclude, IStorage* pstgDest) override;
    HRESULT MoveElementTo(const OLECHAR* pwcsName, IStorage* pstgDest, const OLECHAR* pwcsNewName,
        DWORD grfFlags) override;
    HRESULT Commit(DWORD grfCommitFlags) override;
    HRESULT Revert() override;
    HRESULT EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** ppenum) override;
    HRESULT DestroyElement(const OLECHAR* pwcsName) override;
    HRESULT RenameElement(const OLECHAR* pwcsOldName, const OLECHAR* pwcsNewName) override;
    HRESULT SetElementTimes(const OLECHAR* pwcsName, const FILETIME* pctime, const FILETIME* patime,
        const FILETIME* pmtime) override;
    HRESULT SetClass(REFCLSID clsid) override;
    HRESULT SetStateBits(DWORD grfStateBits, DWORD grfMask) override;
    HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) override;

    HRESULT MergeCompoundFile(ULONG size, const BYTE* bytes) override;

    // The largest tree CopyTo hands to another storage's MergeCompoundFile
    // as one compound file; a larger one goes element by element.
    static constexpr std::size_t kMergeLimit = 32u << 20;

private:
    std::shared_ptr<EngineStorage> storage_;
};

} // namespace vemo::storage
