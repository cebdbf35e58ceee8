/*
 * Implements the IStream that SHCreateStreamOnFileEx returns over a platform::File, together with
 * the errno-to-HRESULT and time conversions that the file's failures and times pass through. The
 * stream keeps its own position. Read, Write and Seek hold the mutex across both the position and
 * the positioned file call (readAt/writeAt at that offset), so concurrent calls never interleave
 * on one position. The low two bits of the open mode gate Read, Write, SetSize and Commit.
 * SHCreateStreamOnFile forwards to the Ex form, taking fCreate from STGM_CREATE.
 */
#include "com/file_stream.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "com/object.h"
#include "com/task_memory.h"
#include "platform/file.h"

namespace vemo::com {
namespace {

HRESULT hresultOf(const platform::SystemError& error)
{
    return hresultFromErrno(error.code);
}

class FileStream : public ComObjectRoot, public IStream {
public:
    using InterfaceMap = vemo::com::InterfaceMap<Entry<IStream>, Entry<ISequentialStream>>;

    FileStream(platform::File file, std::string name, DWORD mode)
        : file_(std::move(file))
        , name_(std::move(name))
        , mode_(mode)
    {
    }

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override
    {
        // admit runs before the lock, so the reported count is already zero on every failure path
        // below.
        if (const HRESULT hr = admit(pcbRead, pv, cb, STGM_WRITE); FAILED(hr)) {
            return hr;
        }
        std::lock_guard guard(mutex_);
        auto got = file_.readAt(position_, pv, cb);
        // On a failed read the position stays where it was.
        if (!got) {
            return hresultOf(got.error());
        }
        // A short read, including zero bytes at end of file, still returns S_OK. The position
        // advances by the bytes actually read.
        position_ += *got;
        if (pcbRead != nullptr) {
            *pcbRead = static_cast<ULONG>(*got);
        }
        return S_OK;
    }
    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override
    {
        if (const HRESULT hr = admit(pcbWritten, pv, cb, STGM_READ); FAILED(hr)) {
            return hr;
        }
        std::lock_guard guard(mutex_);
        // Written as a subtraction so that position_ + cb cannot overflow. Because cb is at most
        // 2^32-1, kMaxOffset - cb cannot go negative. For example, at position kMaxOffset-10 a
        // 20-byte write is refused with STG_E_MEDIUMFULL before anything reaches the file.
        if (position_ > kMaxOffset - cb) {
            return STG_E_MEDIUMFULL;
        }
        if (auto status = file_.writeAt(position_, pv, cb); !status) {
            return hresultOf(status.error());
        }
        // The position moves only after writeAt has succeeded.
        position_ += cb;
        if (pcbWritten != nullptr) {
            *pcbWritten = cb;
        }
        return S_OK;
    }
    HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override
    {
        std::lock_guard guard(mutex_);
        ULONGLONG end = 0;
        // Only an end-relative seek needs the file size, and it is read under the same lock as the
        // position.
        if (dwOrigin == STREAM_SEEK_END) {
            auto info = file_.info();
            if (!info) {
                return hresultOf(info.error());
            }
            end = info->size;
        }
        const HRESULT hr = seekTarget(dwOrigin, dlibMove.QuadPart, position_, end, kMaxOffset, &position_);
        // The new position is reported only when seekTarget succeeds.
        if (SUCCEEDED(hr) && plibNewPosition != nullptr) {
            plibNewPosition->QuadPart = position_;
        }
        return hr;
    }
    HRESULT SetSize(ULARGE_INTEGER libNewSize) override
    {
        // The low two bits hold the access mode. STGM_READ there means read-only, so the size
        // cannot change.
        if ((mode_ & 3) == STGM_READ) {
            return STG_E_ACCESSDENIED;
        }
        // A size past kMaxOffset could not be reached as an off_t.
        if (libNewSize.QuadPart > kMaxOffset) {
            return STG_E_INVALIDFUNCTION;
        }
        auto status = file_.resize(libNewSize.QuadPart);
        return status ? S_OK : hresultOf(status.error());
    }
    HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override
    {
        return copyStream(this, pstm, cb, pcbRead, pcbWritten);
    }
    HRESULT Commit(DWORD) override
    {
        // A read-only stream has nothing to flush, so it succeeds without touching the file. The
        // commit flags are ignored.
        if ((mode_ & 3) == STGM_READ) {
            return S_OK;
        }
        auto status = file_.sync();
        return status ? S_OK : hresultOf(status.error());
    }
    // Writes go straight to the file, so there is nothing held back to revert. Region locking is
    // not offered.
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) override
    {
        auto info = file_.info();
        if (!info) {
            // With no file information, a null output pointer is reported ahead of the file's own
            // error.
            return pstatstg == nullptr ? STG_E_INVALIDPOINTER : hresultOf(info.error());
        }
        const HRESULT hr = beginStat(pstatstg, grfStatFlag, STGTY_STREAM, mode_, info->size);
        if (FAILED(hr)) {
            return hr;
        }
        // The platform times are nanoseconds since 1970; Stat reports them as FILETIMEs.
        pstatstg->mtime = fileTimeFromUnixNanoseconds(info->modified);
        pstatstg->atime = fileTimeFromUnixNanoseconds(info->accessed);
        pstatstg->ctime = fileTimeFromUnixNanoseconds(info->changed);
        if ((grfStatFlag & STATFLAG_NONAME) == 0) {
            // The name is copied with its terminator into task memory, which the caller frees with
            // CoTaskMemFree. It is only the final path component taken at open time.
            pstatstg->pwcsName = static_cast<LPOLESTR>(CoTaskMemAlloc(name_.size() + 1));
            if (pstatstg->pwcsName == nullptr) {
                return E_OUTOFMEMORY;
            }
            std::memcpy(pstatstg->pwcsName, name_.c_str(), name_.size() + 1);
        }
        return S_OK;
    }
    HRESULT Clone(IStream** ppstm) override
    {
        // The out-pointer is cleared so that a caller never reads an uninitialised interface.
        if (ppstm != nullptr) {
            *ppstm = nullptr;
        }
        return E_NOTIMPL;
    }

private:
    // Positions stay where the system's off_t can reach them.
    static constexpr ULONGLONG kMaxOffset = 0x7FFFFFFFFFFFFFFFull;

    // What a Read or Write checks first: the count it reports is zeroed,
    // bytes need a buffer, and a stream opened for `refused` access only
    // (STGM_WRITE for a read, STGM_READ for a write) is denied.
    HRESULT admit(ULONG* done, const void* buffer, ULONG count, DWORD refused) const
    {
        if (done != nullptr) {
            *done = 0;
        }
        if (buffer == nullptr && count != 0) {
            return STG_E_INVALIDPOINTER;
        }
        return (mode_ & 3) == refused ? STG_E_ACCESSDENIED : S_OK;
    }

    // position_ is guarded by mutex_. mode_ is the grfMode given at open and never changes.
    platform::File file_;
    std::string name_;
    DWORD mode_;
    std::mutex mutex_;
    ULONGLONG position_ = 0;
};

} // namespace

HRESULT hresultFromErrno(int error)
{
    switch (error) {
    // An error number of 0 still yields a failure code, so a failed call is never reported as
    // S_OK. Any number not listed below gives E_FAIL as well.
    case 0: return E_FAIL;
    case ENOENT: return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    case ENOTDIR: return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return E_ACCESSDENIED;
    case EEXIST: return HRESULT_FROM_WIN32(80); // ERROR_FILE_EXISTS
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return HRESULT_FROM_WIN32(112); // ERROR_DISK_FULL
    case ENOMEM: return E_OUTOFMEMORY;
    case EINVAL: return E_INVALIDARG;
    case EBUSY:
    case ETXTBSY: return HRESULT_FROM_WIN32(32); // ERROR_SHARING_VIOLATION
    case EIO: return HRESULT_FROM_WIN32(31); // ERROR_GEN_FAILURE
    default: return E_FAIL;
    }
}

FILETIME fileTimeFromUnixNanoseconds(long long nanoseconds)
{
    // 1601-01-01 to 1970-01-01 in 100 ns units.
    constexpr long long kEpochDifference = 116444736000000000ll;
    // Division truncates toward zero, so parts below 100 ns are dropped. For example,
    // 1,000,000,000 ns (one second) gives 10,000,000 + 116444736000000000 = 116444736010000000
    // ticks. A time before 1601 would make the ticks negative, so it is clamped to 0.
    const long long ticks = nanoseconds / 100 + kEpochDifference;
    const auto value = static_cast<unsigned long long>(ticks < 0 ? 0 : ticks);
    // The 64-bit tick count is split into its low and high 32-bit halves.
    return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

} // namespace vemo::com

HRESULT SHCreateStreamOnFileEx(LPCOLESTR pszFile, DWORD grfMode, DWORD, BOOL fCreate, IStream* pstmTemplate,
    IStream** ppstm)
{
    using vemo::platform::File;
    if (ppstm == nullptr) {
        return E_INVALIDARG;
    }
    *ppstm = nullptr;
    // *ppstm is already cleared, so every failure from here on leaves it null. An access field of
    // 3 is not a valid mode.
    if (pszFile == nullptr || pszFile[0] == '\0' || pstmTemplate != nullptr || (grfMode & 3) == 3) {
        return E_INVALIDARG;
    }
    // Access value 0, which is STGM_READ, keeps the default read access.
    File::Access access = File::Access::Read;
    switch (grfMode & 3) {
    case STGM_WRITE: access = File::Access::Write; break;
    case STGM_READWRITE: access = File::Access::ReadWrite; break;
    default: break;
    }
    File::Disposition disposition = File::Disposition::OpenExisting;
    // Without fCreate the file must already exist, even if STGM_CREATE is set. With fCreate but no
    // STGM_CREATE, an existing file fails, with EEXIST mapped by hresultFromErrno.
    if (fCreate) {
        disposition = (grfMode & STGM_CREATE) != 0 ? File::Disposition::CreateAlways : File::Disposition::CreateNew;
    }
    auto file = File::open(pszFile, access, disposition);
    if (!file) {
        // For example, a missing file gives ENOENT, which becomes
        // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND).
        return vemo::com::hresultFromErrno(file.error().code);
    }
    try {
        // Any exception, from the path conversion as well as from allocation, is reported as
        // E_OUTOFMEMORY. At this point the opened file is owned only by the local `file`.
        std::string name = std::filesystem::path(pszFile).filename().string();
        return vemo::com::detail::construct<vemo::com::ComObject<vemo::com::FileStream>>(IID_IStream,
            reinterpret_cast<void**>(ppstm), std::move(*file), std::move(name), grfMode);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT SHCreateStreamOnFile(LPCOLESTR pszFile, DWORD grfMode, IStream** ppstm)
{
    // With STGM_CREATE this opens with CreateAlways; without it, it opens with OpenExisting.
    return SHCreateStreamOnFileEx(pszFile, grfMode, 0, (grfMode & STGM_CREATE) != 0, nullptr, ppstm);
}
