// ILockBytes: the byte array a compound file lives on, read and written at
// offsets. CreateILockBytesOnHGlobal gives one on global memory, with the
// rules of memory streams (growable up to 4 GiB - 1; a write past the end
// fills the gap with zeros; a read past the end reads nothing).
// Free-threaded.
#pragma once

#include "com/global_memory.h"
#include "com/stream.h"

struct ILockBytes : IUnknown {
    virtual HRESULT ReadAt(ULARGE_INTEGER ulOffset, void* pv, ULONG cb, ULONG* pcbRead) = 0;
    virtual HRESULT WriteAt(ULARGE_INTEGER ulOffset, const void* pv, ULONG cb, ULONG* pcbWritten) = 0;
    virtual HRESULT Flush() = 0;
    virtual HRESULT SetSize(ULARGE_INTEGER cb) = 0;
    virtual HRESULT LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
    virtual HRESULT UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
    virtual HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;

protected:
    ~ILockBytes() = default;
};
VEMO_DEFINE_IID(ILockBytes, "0000000A-0000-0000-C000-000000000046");

using LPLOCKBYTES = ILockBytes*;

// Lock bytes on `hGlobal`, or on a new empty block when it is null.
HRESULT CreateILockBytesOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPLOCKBYTES* pplkbyt);
// The block under lock bytes made by CreateILockBytesOnHGlobal;
// E_INVALIDARG for any other.
HRESULT GetHGlobalFromILockBytes(ILockBytes* plkbyt, HGLOBAL* phglobal);
