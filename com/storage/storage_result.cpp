/*
 * Turns engine failures into STG_E_* results, and converts times, class ids and element
 * descriptions between the engine's forms and the COM structures that the storage and stream
 * objects hand out. currentFailure works only inside a catch handler, which is where guarded calls
 * it. The time and class id conversions come in inverse pairs, so a value converted one way and
 * back is unchanged.
 */
#include "com/storage/storage_result.h"

#include <cstring>
#include <new>

#include "com/storage/compound_file_format.h"
#include "com/task_memory.h"
#include "platform/log.h"

namespace vemo::storage {

HRESULT hresultOf(StorageErrc code)
{
    // Each engine code has its own case; a value outside the enumeration falls out of the switch
    // to E_FAIL.
    switch (code) {
    case StorageErrc::FileNotFound: return STG_E_FILENOTFOUND;
    case StorageErrc::PathNotFound: return STG_E_PATHNOTFOUND;
    case StorageErrc::AlreadyExists: return STG_E_FILEALREADYEXISTS;
    case StorageErrc::AccessDenied: return STG_E_ACCESSDENIED;
    case StorageErrc::ShareViolation: return STG_E_SHAREVIOLATION;
    case StorageErrc::Reverted: return STG_E_REVERTED;
    case StorageErrc::InvalidName: return STG_E_INVALIDNAME;
    case StorageErrc::InvalidParameter: return STG_E_INVALIDPARAMETER;
    case StorageErrc::InvalidFunction: return STG_E_INVALIDFUNCTION;
    case StorageErrc::NotCompoundFile:
        // What the storage functions have always answered for a file that
        // is not a compound file.
        return STG_E_FILEALREADYEXISTS;
    case StorageErrc::UnsupportedFormat: return STG_E_OLDFORMAT;
    case StorageErrc::Corrupt: return STG_E_DOCFILECORRUPT;
    case StorageErrc::MediumFull: return STG_E_MEDIUMFULL;
    case StorageErrc::InsufficientMemory: return STG_E_INSUFFICIENTMEMORY;
    case StorageErrc::ReadFault: return STG_E_READFAULT;
    case StorageErrc::WriteFault: return STG_E_WRITEFAULT;
    }
    return E_FAIL;
}

HRESULT currentFailure() noexcept
{
    try {
        // Rethrows the exception being handled so the handlers below can sort it by type; with no
        // exception in flight, a bare throw calls std::terminate.
        throw;
    } catch (const StorageError& error) {
        // Damaged files are worth a line in the log; the rest are the
        // callers' everyday answers ("not found", "exists").
        const bool damaged = error.code() == StorageErrc::Corrupt || error.code() == StorageErrc::NotCompoundFile
            || error.code() == StorageErrc::UnsupportedFormat;
        vemo::log::write(damaged ? vemo::log::Level::Warn : vemo::log::Level::Debug, "storage: %s", error.what());
        return hresultOf(error.code());
    } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

FileTime fromFiletime(const FILETIME& time)
{
    // The high half is widened before the shift, so for example high 1 and low 2 give 0x100000002.
    return (static_cast<FileTime>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME toFiletime(FileTime time)
{
    // FILETIME's members are low then high, so the truncated value fills the low half.
    return FILETIME{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
}

CLSID toClsid(const ClassId& id)
{
    CLSID clsid{};
    // Data1 to Data3 are read with format::load32/load16, so the byte order of the stored id
    // decides them and the host's does not; Data4 is plain bytes and is copied as is.
    clsid.Data1 = format::load32(id.data());
    clsid.Data2 = format::load16(id.data() + 4);
    clsid.Data3 = format::load16(id.data() + 6);
    std::memcpy(clsid.Data4, id.data() + 8, 8);
    return clsid;
}

ClassId fromClsid(const CLSID& clsid)
{
    ClassId id{};
    format::store32(id.data(), clsid.Data1);
    format::store16(id.data() + 4, clsid.Data2);
    format::store16(id.data() + 6, clsid.Data3);
    std::memcpy(id.data() + 8, clsid.Data4, 8);
    return id;
}

HRESULT fillStatstg(STATSTG* out, const ElementInfo& info, DWORD grfStatFlag) noexcept
{
    const HRESULT hr = com::beginStat(out, grfStatFlag,
        info.type == ElementType::Storage ? STGTY_STORAGE : STGTY_STREAM, info.flags, info.size);
    if (FAILED(hr)) {
        return hr;
    }
    if (!(grfStatFlag & STATFLAG_NONAME) && !info.name.empty()) {
        // OLECHAR is char here, so the name's length plus one for its terminator is also the
        // buffer size in bytes.
        out->pwcsName = static_cast<LPOLESTR>(CoTaskMemAlloc(info.name.size() + 1));
        if (out->pwcsName == nullptr) {
            return E_OUTOFMEMORY;
        }
        std::memcpy(out->pwcsName, info.name.c_str(), info.name.size() + 1);
    }
    out->mtime = toFiletime(info.modified);
    out->ctime = toFiletime(info.created);
    out->clsid = toClsid(info.clsid);
    out->grfStateBits = info.stateBits;
    return S_OK;
}

} // namespace vemo::storage
