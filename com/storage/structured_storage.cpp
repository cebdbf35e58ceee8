/*
 * Implements the Stg* entry points that create, open and test compound files on disk or on
 * caller-supplied lock bytes. Each create or open goes through makeRoot, which checks the out
 * pointer and the mode, runs a builder under guarded and wraps the resulting engine root in a
 * StorageObject. On lock bytes the whole file is read into memory up front, and each store
 * rewrites it in full through LockBytesBacking in kChunk pieces. errcOf maps lock-bytes results
 * back to engine codes so they come out again as the matching STG_E_* result.
 */
#include "com/storage/structured_storage.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "com/com_ptr.h"
#include "com/storage/compound_file_reader.h"
#include "com/storage/compound_file_writer.h"
#include "com/storage/docfile.h"
#include "com/storage/storage_mode.h"
#include "com/storage/storage_object.h"
#include "com/storage/storage_result.h"
#include "platform/file.h"

namespace vemo::storage {

namespace {

// Lock bytes take at most a ULONG per call.
constexpr std::size_t kChunk = 1u << 30;

// Memory failures, STG_E_MEDIUMFULL and STG_E_ACCESSDENIED keep their meaning; anything else, such
// as E_FAIL, becomes `otherwise`.
StorageErrc errcOf(HRESULT hr, StorageErrc otherwise)
{
    if (hr == E_OUTOFMEMORY || hr == STG_E_INSUFFICIENTMEMORY) {
        return StorageErrc::InsufficientMemory;
    }
    if (hr == STG_E_MEDIUMFULL) {
        return StorageErrc::MediumFull;
    }
    return hr == STG_E_ACCESSDENIED ? StorageErrc::AccessDenied : otherwise;
}

// A compound file kept in lock bytes. A new version is written by sizing
// the lock bytes first (the only step that can fail on memory) and then
// writing it over the old one.
class LockBytesBacking final : public Backing {
public:
    explicit LockBytesBacking(ILockBytes* lockBytes)
        : lockBytes_(lockBytes)
    {
    }

    void store(const StorageContent& root) override
    {
        const auto bytes = compoundFileBytes(root);
        HRESULT hr = lockBytes_->SetSize(com::ulargeInteger(bytes.size()));
        // The loop stops at the first failure; for a 2.5 GiB file it writes 1 GiB, then 1 GiB,
        // then 0.5 GiB.
        for (std::size_t done = 0; SUCCEEDED(hr) && done < bytes.size(); done += kChunk) {
            const auto count = static_cast<ULONG>(std::min(kChunk, bytes.size() - done));
            ULONG written = 0;
            hr = lockBytes_->WriteAt(com::ulargeInteger(done), bytes.data() + done, count, &written);
            // A short write is treated as a write fault.
            if (SUCCEEDED(hr) && written != count) {
                hr = STG_E_WRITEFAULT;
            }
        }
        if (SUCCEEDED(hr)) {
            // Flushed only after every piece has been written.
            hr = lockBytes_->Flush();
        }
        if (FAILED(hr)) {
            throwStorageError(errcOf(hr, StorageErrc::WriteFault), "the lock bytes refused the compound file");
        }
    }

    std::string name() const override { return {}; }

private:
    com::ComPtr<ILockBytes> lockBytes_;
};

std::vector<std::uint8_t> readLockBytes(ILockBytes* lockBytes)
{
    STATSTG stat{};
    HRESULT hr = lockBytes->Stat(&stat, STATFLAG_NONAME);
    if (FAILED(hr)) {
        throwStorageError(errcOf(hr, StorageErrc::ReadFault), "the lock bytes cannot say their size");
    }
    // cbSize is 64-bit; where size_t is 32-bit, a larger size cannot be held in one vector.
    if (stat.cbSize.QuadPart > SIZE_MAX) {
        throwStorageError(StorageErrc::InsufficientMemory, "the lock bytes are too large to read");
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stat.cbSize.QuadPart));
    for (std::size_t done = 0; done < bytes.size();) {
        const auto count = static_cast<ULONG>(std::min(kChunk, bytes.size() - done));
        ULONG read = 0;
        hr = lockBytes->ReadAt(com::ulargeInteger(done), bytes.data() + done, count, &read);
        if (FAILED(hr)) {
            throwStorageError(errcOf(hr, StorageErrc::ReadFault), "the lock bytes cannot be read");
        }
        // A read of zero bytes before the reported size ends the loop and keeps what arrived: if
        // Stat says 1000 and the reads return 600 and then 0, the result is 600 bytes.
        if (read == 0) {
            bytes.resize(done);
            break;
        }
        done += read;
    }
    return bytes;
}

// A new file name in the temporary folder for a docfile made without one.
std::filesystem::path scratchName()
{
    std::random_device random;
    char name[40];
    // Two random values as hex digits; with 32-bit values the name is 33 characters, within the
    // 40-byte buffer.
    std::snprintf(name, sizeof name, "vemo-docfile-%08x%08x.tmp", random(), random());
    return std::filesystem::temp_directory_path() / name;
}

// The frame of the Stg* functions: argument and mode checks, then `make`
// builds the root, which is handed out as a new storage object.
template <class Make>
HRESULT makeRoot(IStorage** out, DWORD grfMode, Opening opening, bool unsupportedArguments, Make&& make)
{
    if (out == nullptr) {
        return STG_E_INVALIDPOINTER;
    }
    *out = nullptr;
    if (unsupportedArguments) {
        return STG_E_INVALIDFUNCTION; // priority opens and exclusion lists are not offered
    }
    DocfileMode mode;
    bool replace = false;
    // rootMode derives the engine mode and whether replacement applies; if it fails, make never
    // runs and *out stays null.
    HRESULT hr = rootMode(grfMode, opening, &mode, &replace);
    std::shared_ptr<OpenStorage> root;
    if (SUCCEEDED(hr)) {
        hr = guarded([&] { root = make(mode, replace); });
    }
    return SUCCEEDED(hr) ? StorageObject::create(std::move(root), out) : hr;
}

} // namespace

} // namespace vemo::storage

using namespace vemo::storage;

HRESULT StgCreateDocfile(const OLECHAR* pwcsName, DWORD grfMode, DWORD, IStorage** ppstgOpen)
{
    return makeRoot(ppstgOpen, grfMode, Opening::Create, false, [&](const DocfileMode& mode, bool replace) {
        if (pwcsName != nullptr) {
            // Without replacement, the file must not already exist.
            return createDocfile(pwcsName, mode, !replace);
        }
        // A scratch file: a fresh name, never an existing file.
        for (int attempt = 0;; ++attempt) {
            try {
                return createDocfile(scratchName(), mode, true);
            } catch (const StorageError& error) {
                // Only a name collision is retried, nine attempts in all (0 through 8); any other
                // failure is thrown at once.
                if (error.code() != StorageErrc::AlreadyExists || attempt == 8) {
                    throw;
                }
            }
        }
    });
}

HRESULT StgOpenStorage(const OLECHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude, DWORD,
    IStorage** ppstgOpen)
{
    // A null name with a null out pointer falls through to makeRoot, which answers
    // STG_E_INVALIDPOINTER.
    if (pwcsName == nullptr && ppstgOpen != nullptr) {
        *ppstgOpen = nullptr;
        return STG_E_INVALIDNAME;
    }
    return makeRoot(ppstgOpen, grfMode, Opening::Open, pstgPriority != nullptr || snbExclude != nullptr,
        [&](const DocfileMode& mode, bool) { return openDocfile(pwcsName, mode); });
}

HRESULT StgCreateDocfileOnILockBytes(ILockBytes* plkbyt, DWORD grfMode, DWORD, IStorage** ppstgOpen)
{
    // The null check comes first, so a null pointer is STG_E_INVALIDPOINTER whatever the mode.
    if (plkbyt == nullptr || (grfMode & STGM_DELETEONRELEASE)) {
        return plkbyt == nullptr ? STG_E_INVALIDPOINTER : STG_E_INVALIDFLAG;
    }
    return makeRoot(ppstgOpen, grfMode, Opening::Create, false, [&](const DocfileMode& mode, bool replace) {
        // Without STGM_CREATE the lock bytes must be empty.
        if (!replace && !readLockBytes(plkbyt).empty()) {
            throwStorageError(StorageErrc::AlreadyExists, "the lock bytes hold data");
        }
        return createDocument(std::make_unique<LockBytesBacking>(plkbyt), mode.open);
    });
}

HRESULT StgOpenStorageOnILockBytes(ILockBytes* plkbyt, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude, DWORD,
    IStorage** ppstgOpen)
{
    if (plkbyt == nullptr) {
        return STG_E_INVALIDPOINTER;
    }
    return makeRoot(ppstgOpen, grfMode, Opening::Open, pstgPriority != nullptr || snbExclude != nullptr,
        [&](const DocfileMode& mode, bool) {
            const auto bytes = readLockBytes(plkbyt);
            // The content is read once here; the backing keeps the lock bytes for every later
            // store.
            return openDocument(std::make_unique<LockBytesBacking>(plkbyt), bytes, mode.open);
        });
}

HRESULT StgIsStorageFile(const OLECHAR* pwcsName)
{
    if (pwcsName == nullptr) {
        return STG_E_INVALIDNAME;
    }
    using vemo::platform::File;
    auto file = File::open(pwcsName, File::Access::Read, File::Disposition::OpenExisting);
    if (!file) {
        // Any open failure other than a missing file is answered as access denied.
        return file.error().code == ENOENT ? STG_E_FILENOTFOUND : STG_E_ACCESSDENIED;
    }
    std::uint8_t signature[8] = {};
    // Only the bytes actually read are checked, so a file shorter than eight bytes is judged on
    // what it holds.
    auto read = file->readAt(0, signature, sizeof signature);
    if (!read) {
        return STG_E_READFAULT;
    }
    return hasCompoundFileSignature({signature, *read}) ? S_OK : S_FALSE;
}

HRESULT StgIsStorageILockBytes(ILockBytes* plkbyt)
{
    if (plkbyt == nullptr) {
        return STG_E_INVALIDPOINTER;
    }
    std::uint8_t signature[8] = {};
    ULONG read = 0;
    // Unlike the file check, a failed read returns the lock bytes' own result.
    const HRESULT hr = plkbyt->ReadAt(vemo::com::ulargeInteger(0), signature, sizeof signature, &read);
    if (FAILED(hr)) {
        return hr;
    }
    return hasCompoundFileSignature({signature, read}) ? S_OK : S_FALSE;
}
