/*
 * Backs up a phone's EFS files into a client's structured storage and restores them. Each method
 * first resolves a session: the IStorage, the phone's EFS module and whether the phone has a file
 * system. When the phone has none, the call returns S_OK without doing anything. Backup enumerates
 * one directory, reads each file and its attributes, and adds it to the backup storage through a
 * memory stream. Restore walks the stored files, or only those under one directory, and writes
 * each back with its attributes. Exceptions, including a failed memory stream, are caught and
 * returned as E_FAIL.
 */
#include "phone/efs/COrvelEFSBackup.h"

#include "agents/download/backup/CEfsBackupStorage.h"
#include "com/bstr.h"
#include "com/memory_stream.h"
#include "platform/log.h"

namespace vemo::phone::efs {

namespace {

// What every method starts with: the parent storage, the phone's EFS
// module, and whether the phone has a file system at all.
struct Session {
    com::ComPtr<IStorage> storage;
    com::ComPtr<IOrvelModEfs> efs;
    bool hasEfs = false;
};

// A missing interface is reported as E_POINTER, the same as a null object, so an unusable argument
// gives one error; other failures pass through as they are.
HRESULT query(IUnknown* unknown, REFIID iid, void** out)
{
    if (unknown == nullptr) {
        return E_POINTER;
    }
    const HRESULT hr = unknown->QueryInterface(iid, out);
    return hr == E_NOINTERFACE ? E_POINTER : hr;
}

// Fails with E_POINTER when the phone gives no EFS module or the module lacks IOrvelModEfs;
// session.hasEfs means something only after S_OK.
HRESULT begin(IUnknown* pStorage, IUnknown* pPhone, Session& session)
{
    if (const HRESULT hr = query(pStorage, IID_IStorage, session.storage.ReleaseAndGetVoidAddressOf()); FAILED(hr)) {
        return hr;
    }
    com::ComPtr<IOrvelPhone> phone;
    if (const HRESULT hr = query(pPhone, IID_IOrvelPhone, phone.ReleaseAndGetVoidAddressOf()); FAILED(hr)) {
        return hr;
    }
    com::ComPtr<IOrvelPhoneModule> module;
    if (FAILED(phone->GetPhoneModule(pmEfs, 0, module.GetAddressOf())) || !module
        || FAILED(module->QueryInterface(IID_IOrvelModEfs, session.efs.ReleaseAndGetVoidAddressOf()))) {
        return E_POINTER;
    }
    LONG available = 0;
    if (const HRESULT hr = session.efs->get_HasEfs(&available); FAILED(hr)) {
        return hr;
    }
    session.hasEfs = available != 0;
    return S_OK;
}

com::ComPtr<IStream> memoryStream()
{
    auto stream = com::NewMemoryStream();
    if (!stream) {
        // Turned into an exception so callers need no null check; each method's catch-all reports
        // it as E_FAIL.
        throw std::bad_alloc();
    }
    return stream;
}

} // namespace

HRESULT COrvelEFSBackup::BackupEfsDirectory(BSTR pDirName, IUnknown* pStorage, IUnknown* pPhone)
{
    if (pDirName == nullptr) {
        return E_POINTER;
    }
    try {
        Session session;
        // hr is S_OK when the phone simply has no EFS, so that case succeeds without touching the
        // storage.
        if (const HRESULT hr = begin(pStorage, pPhone, session); FAILED(hr) || !session.hasEfs) {
            return hr;
        }
        com::ComPtr<IEnumOrvelNames> names;
        ULONG count = 0;
        if (const HRESULT hr = session.efs->EnumFiles(pDirName, names.GetAddressOf(), &count); FAILED(hr)) {
            return hr;
        }
        // An empty directory writes nothing, and the storage is neither created nor opened.
        if (count == 0 || !names) {
            return S_OK;
        }
        CEfsBackupStorage backup;
        // The first backup through this object creates the storage and later ones open it, so
        // several directories can go into one storage. A failed create leaves storageCreated_ at
        // 0, so the next call tries to create it again.
        if (!storageCreated_) {
            storageCreated_ = backup.Create(session.storage.Get()) ? 1 : 0;
            if (!storageCreated_) {
                return E_FAIL;
            }
        } else if (!backup.Open(session.storage.Get())) {
            return E_FAIL;
        }
        for (;;) {
            BSTR name = nullptr;
            if (names->Next(1, &name, nullptr) != S_OK) {
                break;
            }
            // The enumerator's string is copied into an owned Bstr and freed at once, so an early
            // return below cannot leak it; empty names are skipped.
            com::Bstr owned(com::bstrView(name));
            SysFreeString(name);
            if (owned.view().empty()) {
                continue;
            }
            auto stream = memoryStream();
            ULONG size = 0;
            // A failure reading any one file or its attributes ends the whole backup with that
            // error.
            if (const HRESULT hr = session.efs->ReadFile(owned.get(), &size, stream.Get()); FAILED(hr)) {
                return hr;
            }
            EfsFileAttributes attributes{};
            ULONG date = 0;
            if (const HRESULT hr = session.efs->GetFileAttributes(owned.get(), &attributes, &date, &size); FAILED(hr)) {
                return hr;
            }
            const std::string path(owned.view());
            if (!backup.AddFile(path.c_str(), stream.Get(), attributes.attribute_mask, attributes.buffering_option,
                    attributes.cleanup_option, date)) {
                return E_FAIL;
            }
        }
        backup.Close();
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT COrvelEFSBackup::restore(const std::string* directory, IUnknown* pStorage, IUnknown* pPhone)
{
    try {
        Session session;
        if (const HRESULT hr = begin(pStorage, pPhone, session); FAILED(hr) || !session.hasEfs) {
            return hr;
        }
        CEfsBackupStorage backup;
        if (!backup.Open(session.storage.Get())) {
            // A storage that holds no backup that can be opened gives S_FALSE rather than an
            // error.
            return S_FALSE;
        }
        bool skipped = false;
        std::string path;
        // Indices run from 0 until GetFileName fails, so the loop stops at the first index without
        // a name.
        for (DWORD index = 0; backup.GetFileName(index, path); ++index) {
            // With a directory, only paths strictly inside it are restored: for /nvm, /nvm/a
            // matches, while /nvm, /nvm/ and /nvmx/a do not.
            if (directory != nullptr
                && !(path.size() > directory->size() + 1 && path.starts_with(*directory)
                    && path[directory->size()] == '/')) {
                continue;
            }
            auto stream = memoryStream();
            WORD mask = 0;
            BYTE buffering = 0;
            BYTE cleanup = 0;
            DWORD date = 0;
            // A path as long as the list can hold may have been cut: it is
            // not the file that was stored, and is never written.
            if (path.size() >= CEfsBackupStorage::kMaxPath
                || !backup.GetFile(path.c_str(), stream.Get(), &mask, &buffering, &cleanup, &date)) {
                // A file that cannot be read is logged and skipped rather than ending the restore,
                // so the other files are still written.
                VEMO_LOG_WARN("EFS backup: file %u (%s) cannot be read from the backup; not restored",
                    static_cast<unsigned>(index), path.c_str());
                skipped = true;
                continue;
            }
            const EfsFileAttributes attributes{mask, buffering, cleanup};
            com::Bstr name(path);
            // The write creates any missing directories on the path. A failed write or attribute
            // set stops the restore with its error, and later files are not restored.
            if (const HRESULT hr = session.efs->CreateDirAndWriteFile(name.get(), 0, attributes, stream.Get());
                FAILED(hr)) {
                return hr;
            }
            if (const HRESULT hr = session.efs->SetFileAttributes(name.get(), attributes, date); FAILED(hr)) {
                return hr;
            }
        }
        backup.Close();
        // Files left behind make the restore incomplete: not a success.
        return skipped ? STG_E_READFAULT : S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT COrvelEFSBackup::RestoreEfsFiles(IUnknown* pStorage, IUnknown* pPhone)
{
    // A null directory means no path filter: every stored file is a candidate.
    return restore(nullptr, pStorage, pPhone);
}

HRESULT COrvelEFSBackup::RestoreEfsDirectory(BSTR pDirectory, IUnknown* pStorage, IUnknown* pPhone)
{
    if (pDirectory == nullptr) {
        return E_POINTER;
    }
    // The directory is compared byte for byte with stored paths, so it must be given without a
    // trailing slash: /nvm/ would only match paths such as /nvm//a.
    const std::string directory(com::bstrView(pDirectory));
    return restore(&directory, pStorage, pPhone);
}

} // namespace vemo::phone::efs
