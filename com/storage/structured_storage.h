// Structured storage: IStorage and IEnumSTATSTG, and the functions that
// create and open compound files on disk and on lock bytes, with the names
// and shapes of the storage calls the system's code makes. The storages and
// streams they hand out are our own compound-file engine (open_storage.h);
// they are free-threaded. Names are UTF-8 (OLECHAR is char).
#pragma once

#include "com/lock_bytes.h"
#include "com/stream.h"

// A list of element names, ended by a null pointer.
using SNB = LPOLESTR*;

inline constexpr DWORD STGMOVE_MOVE = 0;
inline constexpr DWORD STGMOVE_COPY = 1;

struct IEnumSTATSTG : vemo::com::EnumInterface<STATSTG, IEnumSTATSTG> {
protected:
    ~IEnumSTATSTG() = default;
};
VEMO_DEFINE_IID(IEnumSTATSTG, "0000000D-0000-0000-C000-000000000046");

struct IStorage : IUnknown {
    virtual HRESULT CreateStream(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved1, DWORD reserved2,
        IStream** ppstm) = 0;
    virtual HRESULT OpenStream(const OLECHAR* pwcsName, void* reserved1, DWORD grfMode, DWORD reserved2,
        IStream** ppstm) = 0;
    virtual HRESULT CreateStorage(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved1, DWORD reserved2,
        IStorage** ppstg) = 0;
    virtual HRESULT OpenStorage(const OLECHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude,
        DWORD reserved, IStorage** ppstg) = 0;
    virtual HRESULT CopyTo(DWORD ciidExclude, const IID* rgiidExclude, SNB snbExclude, IStorage* pstgDest) = 0;
    virtual HRESULT MoveElementTo(const OLECHAR* pwcsName, IStorage* pstgDest, const OLECHAR* pwcsNewName,
        DWORD grfFlags) = 0;
    virtual HRESULT Commit(DWORD grfCommitFlags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** ppenum) = 0;
    virtual HRESULT DestroyElement(const OLECHAR* pwcsName) = 0;
    virtual HRESULT RenameElement(const OLECHAR* pwcsOldName, const OLECHAR* pwcsNewName) = 0;
    virtual HRESULT SetElementTimes(const OLECHAR* pwcsName, const FILETIME* pctime, const FILETIME* patime,
        const FILETIME* pmtime) = 0;
    virtual HRESULT SetClass(REFCLSID clsid) = 0;
    virtual HRESULT SetStateBits(DWORD grfStateBits, DWORD grfMask) = 0;
    virtual HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;

protected:
    ~IStorage() = default;
};
VEMO_DEFINE_IID(IStorage, "0000000B-0000-0000-C000-000000000046");

using LPSTORAGE = IStorage*;

// Our storages' own way to take a whole tree in one call: the elements of
// the root storage of the compound file in `bytes` go into this storage as
// that root's CopyTo would put them (storages of the same name merged, other
// elements replaced, the class id taken). A copy into a storage of another
// process goes through here in one remote call, where element by element it
// takes several per element. The bytes are checked as any file is read
// (STG_E_DOCFILECORRUPT and the other read failures; nothing is merged then).
struct IStorageMerge : IUnknown {
    virtual HRESULT MergeCompoundFile(ULONG size, const BYTE* bytes) = 0;

protected:
    ~IStorageMerge() = default;
};
VEMO_DEFINE_IID(IStorageMerge, "574ACB41-D67A-43A7-8054-B1B67D43018E");

// A compound file at `pwcsName` (a new scratch file in the temporary folder
// when it is null). STGM_CREATE replaces an existing file; without it an
// existing file is STG_E_FILEALREADYEXISTS. A transacted create leaves an
// existing file as it is until the root commits.
HRESULT StgCreateDocfile(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved, IStorage** ppstgOpen);
// STG_E_FILENOTFOUND for a missing file, STG_E_FILEALREADYEXISTS for one
// that is no compound file, STG_E_DOCFILECORRUPT for a damaged one,
// STG_E_SHAREVIOLATION for one that is open elsewhere.
HRESULT StgOpenStorage(const OLECHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude, DWORD reserved,
    IStorage** ppstgOpen);
// A compound file on lock bytes (an in-memory docfile on memory lock bytes).
HRESULT StgCreateDocfileOnILockBytes(ILockBytes* plkbyt, DWORD grfMode, DWORD reserved, IStorage** ppstgOpen);
HRESULT StgOpenStorageOnILockBytes(ILockBytes* plkbyt, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude,
    DWORD reserved, IStorage** ppstgOpen);
// S_OK for a compound file, S_FALSE for anything else.
HRESULT StgIsStorageFile(const OLECHAR* pwcsName);
HRESULT StgIsStorageILockBytes(ILockBytes* plkbyt);
