/*
 * Backs up files from a phone's EFS module into two child storages under a parent storage, and
 * writes them back. Create or Open binds the object to the parent and fills fileMap_, which maps
 * each phone path to an eight-character stream name; that name is used for both the path's record
 * stream in the directory storage and its byte stream in the data storage. BackupFile reads one
 * file into memory with retries and writes both streams, while BackupDirectoryTree and ListFiles
 * walk the phone tree recursively through walkTree and eachName. RestoreAll first checks every
 * stored entry for an allowed path and a bounded size, and only then writes the accepted ones
 * through WriteFileToPhone, which retries with a doubling pause. Create or Open must come before
 * any backup or restore, since both child storages start null.
 */
#include "models/framework/CEfsTransferStorage.h"

#include "agents/download/backup/backup_streams.h"
#include "agents/download/backup/efs_file_record.h"
#include "com/com_error.h"
#include "com/memory_stream.h"
#include "models/framework/model_calls.h"
#include "platform/log.h"
#include "platform/tick.h"
#include "platform/time_scale.h"

namespace vemo::models {
namespace {

// Names of the two child storages directly under the parent; Create and Open use the same names,
// so a backup made by Create is found again by Open.
constexpr const char* kDirName = "EFS_Dir";
constexpr const char* kDataName = "EFS_Data";
// Each read or write gets kTries tries; with kFirstPause doubled after every failed try, the
// unscaled pauses are 1000, 2000, 4000, 8000 and 16000 ms, and the last failed try still pauses.
constexpr int kTries = 5;
constexpr DWORD kFirstPause = 1000;
// A file the phone marks with this attribute mask is not backed up; one
// marked with kMarkedForRemoval is removed before a restore.
constexpr WORD kNotBackedUp = 0x001F;
constexpr WORD kMarkedForRemoval = 0x00FF;
// A phone's listing is not trusted to end: the walk goes no deeper.
constexpr int kMaxDepth = 64;
// hexName gives each file number as a name of this length, and Open accepts only names of exactly
// this length.
constexpr std::size_t kStreamNameLength = 8;

// A failed call of the EFS module leaves as its HRESULT.
void efsCall(HRESULT hr)
{
    if (FAILED(hr)) {
        throw _com_error(hr);
    }
}

// The sleep is scaled by the time scale, but the doubling applies to the unscaled value, so every
// retry loop must start its own delay at kFirstPause.
void pause(DWORD& delay)
{
    ::Sleep(platform::scaledMs(delay));
    delay *= 2;
}

// HasEfs: true, false, or the failure thrown.
bool hasEfs(IOrvelModEfs* efs)
{
    LONG available = 0;
    efsCall(efs->get_HasEfs(&available));
    return available != 0;
}

// Takes names one at a time until the enumerator ends; a failing Next is
// thrown; empty names are skipped.
template <class Visit> void eachName(IEnumOrvelNames* names, Visit&& visit)
{
    if (names == nullptr) {
        return;
    }
    // Next is asked for one name at a time; efsCall throws any failure, and any success other than
    // S_OK ends the loop.
    for (;;) {
        BSTR name = nullptr;
        const HRESULT hr = names->Next(1, &name, nullptr);
        efsCall(hr);
        if (hr != S_OK) {
            return;
        }
        // Adopting the name means it is freed when owned leaves scope, including when visit
        // throws.
        const com::Bstr owned = com::Bstr::adopt(name);
        if (!owned.view().empty()) {
            visit(owned);
        }
    }
}

// Walks the phone's tree below `dir`: each folder's subfolders first, then
// its files, each handed to `onFile`; a tree deeper than kMaxDepth is E_FAIL.
template <class OnFile> void walkTree(const com::Bstr& dir, IOrvelModEfs* efs, int depth, OnFile&& onFile)
{
    // Depth is 0 at the starting folder, so folders down to kMaxDepth levels below it are walked;
    // one level more throws E_FAIL, which each caller's catch turns into its result.
    if (depth > kMaxDepth) {
        throw _com_error(E_FAIL);
    }
    com::ComPtr<IEnumOrvelNames> names;
    ULONG count = 0;
    efsCall(efs->EnumDirs(dir.get(), names.GetAddressOf(), &count));
    // A folder with no subfolders may hand back no enumerator; the count guards the call, and
    // eachName also returns on null.
    if (count != 0) {
        eachName(names.Get(), [&](const com::Bstr& sub) { walkTree(sub, efs, depth + 1, onFile); });
    }
    // The subfolder enumerator is released before EnumFiles fills the same pointer again.
    names.Reset();
    efsCall(efs->EnumFiles(dir.get(), names.GetAddressOf(), &count));
    if (count != 0) {
        // Files are handed over only after every subfolder has been walked, so files deeper in the
        // tree are reached before those of the folder itself.
        eachName(names.Get(), onFile);
    }
}

bool isStreamName(std::string_view name)
{
    // A name counts only if it has exactly eight characters and hexNumber accepts it; "1A" fails
    // on length alone.
    return name.size() == kStreamNameLength && backup::hexNumber(name).has_value();
}

} // namespace

bool isMissingEfsPath(HRESULT hr)
{
    // Only the low 16 bits are compared, so a failure of any facility carrying one of the two
    // codes matches; a success with those low bits does not.
    const auto low = static_cast<unsigned>(hr) & 0xFFFFu;
    return FAILED(hr) && (low == 0x206C || low == 0x20CA);
}

bool isVoiceDataPath(std::string_view path)
{
    // Exactly one leading slash is dropped, so "/uivrState.dat" and "uivrState.dat" both pass.
    if (!path.empty() && path.front() == '/') {
        path.remove_prefix(1);
    }
    if (path == "uivrState.dat") {
        return true;
    }
    constexpr std::string_view folder = "VoiceDB/";
    // The path must start with "VoiceDB/" and have something after it; "VoiceDB/" alone is
    // rejected.
    if (path.substr(0, folder.size()) != folder || path.size() == folder.size()) {
        return false;
    }
    path.remove_prefix(folder.size());
    // Every component between slashes is checked. An empty one (from "//" or a trailing "/"), ".",
    // "..", or one holding a NUL rejects the whole path, so "VoiceDB/a/../b" fails while
    // "VoiceDB/a/b.dat" passes.
    for (;;) {
        const auto slash = path.find('/');
        const auto part = path.substr(0, slash);
        if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos) {
            return false;
        }
        if (slash == std::string_view::npos) {
            return true;
        }
        path.remove_prefix(slash + 1);
    }
}

// The child storages and the map go before the parent they live in is let go.
CEfsTransferStorage::~CEfsTransferStorage()
{
    release();
    parentStorage_.Reset();
}

// Forgets the child storages and the path map but leaves parentStorage_ to the caller.
void CEfsTransferStorage::release()
{
    dirStorage_.Reset();
    dataStorage_.Reset();
    fileMap_.clear();
}

HRESULT CEfsTransferStorage::Create(IStorage* parent)
{
    // The parent is kept even when creating the children fails, so CopyTo can still work from it.
    // Open, by contrast, leaves parentStorage_ null, so CopyTo answers E_POINTER after Open.
    parentStorage_ = parent;
    release();
    if (parent == nullptr) {
        throw _com_error(E_POINTER);
    }
    // EFS_Data is created only when EFS_Dir was; the first failure is returned, and the data
    // pointer then stays null from release.
    HRESULT hr = parent->CreateStorage(kDirName, kCreateMode, 0, 0, dirStorage_.ReleaseAndGetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = parent->CreateStorage(kDataName, kCreateMode, 0, 0, dataStorage_.ReleaseAndGetAddressOf());
    }
    return hr;
}

HRESULT CEfsTransferStorage::Open(IStorage* parent)
{
    release();
    parentStorage_.Reset();
    if (parent == nullptr) {
        throw _com_error(E_POINTER);
    }
    if (const HRESULT hr = parent->OpenStorage(kDirName, nullptr, kOpenMode, nullptr, 0, dirStorage_.GetAddressOf());
        FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = parent->OpenStorage(kDataName, nullptr, kOpenMode, nullptr, 0, dataStorage_.GetAddressOf());
        FAILED(hr)) {
        return hr;
    }
    // The directory storage's stream names are the file numbers, and each record holds the phone
    // path that becomes the map key.
    std::vector<std::string> names;
    if (const HRESULT hr = backup::elementNames(dirStorage_.Get(), STGTY_STREAM, names); FAILED(hr)) {
        return hr;
    }
    for (const auto& name : names) {
        // Only the names this class gives are taken: a stored name is the
        // key of the file's data stream.
        if (!isStreamName(name)) {
            VEMO_LOG_WARN("EFS transfer: the entry \"%s\" is not a file number; skipped", name.c_str());
            continue;
        }
        // An entry whose stream cannot be opened, or whose path cannot be read, is dropped without
        // a log.
        com::ComPtr<IStream> stream;
        std::string path;
        if (FAILED(dirStorage_->OpenStream(name.c_str(), nullptr, kOpenMode, 0, stream.GetAddressOf()))
            || FAILED(backup::readEfsFilePath(stream.Get(), path))) {
            continue;
        }
        // try_emplace keeps the first stream seen for a path; a later entry with the same path
        // does not replace it.
        fileMap_.try_emplace(std::move(path), name);
    }
    return S_FALSE; // the enumeration ended normally
}

HRESULT CEfsTransferStorage::BackupFileIfEfs(const char* path, IOrvelModEfs* efs)
{
    LONG available = 0;
    // No EFS module, a failing HasEfs, or a phone without EFS all count as nothing to do and give
    // S_OK.
    if (efs == nullptr || FAILED(efs->get_HasEfs(&available)) || available == 0) {
        return S_OK;
    }
    return BackupFile(path, efs);
}

HRESULT CEfsTransferStorage::BackupFile(const char* path, IOrvelModEfs* efs)
{
    // Anything thrown on the way becomes the HRESULT from caughtResult, so the caller gets a
    // result instead of an exception.
    try {
        return backupOne(path, efs);
    } catch (...) {
        return caughtResult();
    }
}

HRESULT CEfsTransferStorage::backupOne(const char* path, IOrvelModEfs* efs)
{
    if (path == nullptr || efs == nullptr) {
        return E_POINTER;
    }
    const com::Bstr name(path);
    EfsFileAttributes attributes{};
    ULONG date = 0;
    ULONG size = 0;
    // A file the phone cannot describe is skipped as a success, so one missing file does not fail
    // a directory backup.
    if (FAILED(efs->GetFileAttributes(name.get(), &attributes, &date, &size))
        || attributes.attribute_mask == kNotBackedUp) {
        return S_OK; // not there, not described, or not to be kept
    }
    com::ComPtr<IStream> content;
    DWORD delay = kFirstPause;
    // Each try reads into a fresh memory stream, and the loop stops early once content holds a
    // complete read.
    for (int attempt = 0; attempt < kTries && !content; ++attempt) {
        auto stream = com::NewMemoryStream();
        ULONG read = 0;
        ULONGLONG held = 0;
        // A read that delivered fewer bytes than it reported, or fewer than
        // the phone said the file holds (a short read the phone reported as
        // the end of the file), is a failed try too.
        if (stream && SUCCEEDED(efs->ReadFile(name.get(), &read, stream.Get()))
            && SUCCEEDED(backup::streamSize(stream.Get(), &held)) && held == read && read >= size) {
            content = std::move(stream);
        } else {
            pause(delay);
        }
    }
    // After every try has failed, the file is logged and skipped with S_OK, so a tree walk goes on
    // to the next file.
    if (!content) {
        VEMO_LOG_WARN("EFS transfer: %s could not be read; skipped", path);
        return S_OK;
    }

    // This check comes only after reading, so without Create or Open the file is still read from
    // the phone before E_POINTER is returned.
    if (!dirStorage_ || !dataStorage_) {
        return E_POINTER;
    }
    // A path seen before reuses its stream name. A new path is numbered with the map size before
    // insertion, so the first file is 0 and the second 1.
    auto known = fileMap_.find(path);
    if (known == fileMap_.end()) {
        known = fileMap_.emplace(path, backup::hexName(static_cast<std::uint32_t>(fileMap_.size()))).first;
    }
    const std::string& stream = known->second;
    com::ComPtr<IStream> entry;
    HRESULT hr = dirStorage_->CreateStream(stream.c_str(), kCreateMode, 0, 0, entry.GetAddressOf());
    if (SUCCEEDED(hr)) {
        // The record holds the header (attribute mask, buffering and cleanup options, creation
        // date) followed by the path, which Open reads back as the map key.
        hr = backup::writeEfsFileRecord(entry.Get(),
            backup::EfsFileHeader{attributes.attribute_mask, attributes.buffering_option, attributes.cleanup_option,
                date},
            path);
    }
    if (FAILED(hr)) {
        return hr;
    }
    com::ComPtr<IStream> data;
    if (hr = dataStorage_->CreateStream(stream.c_str(), kCreateMode, 0, 0, data.GetAddressOf()); FAILED(hr)) {
        return hr;
    }
    // The memory stream is rewound so the copy starts at its first byte.
    if (hr = backup::rewind(content.Get()); FAILED(hr)) {
        return hr;
    }
    ULARGE_INTEGER read{};
    ULARGE_INTEGER written{};
    // The copy is bounded at 0xFFFFFFFF bytes, and a read count that differs from the written
    // count gives E_FAIL.
    if (hr = content->CopyTo(data.Get(), com::ulargeInteger(0xFFFFFFFF), &read, &written); FAILED(hr)) {
        return hr;
    }
    return read.QuadPart == written.QuadPart ? S_OK : E_FAIL;
}

HRESULT CEfsTransferStorage::BackupDirectory(const char* dir, IOrvelModEfs* efs)
{
    if (efs == nullptr || dir == nullptr) {
        return E_POINTER;
    }
    LONG available = 0;
    if (const HRESULT hr = efs->get_HasEfs(&available); FAILED(hr)) {
        // A missing-path answer from HasEfs counts as nothing to back up.
        return isMissingEfsPath(hr) ? S_OK : hr;
    }
    return available != 0 ? BackupDirectoryTree(com::Bstr(dir).get(), efs) : S_OK;
}

HRESULT CEfsTransferStorage::BackupDirectoryTree(BSTR dir, IOrvelModEfs* efs)
{
    try {
        // Each file's name becomes a narrow path and is backed up; a failing result is thrown by
        // efsCall, which stops the whole walk at that file.
        walkTree(com::Bstr(com::bstrView(dir)), efs, 0, [&](const com::Bstr& file) {
            const std::string path(file.view());
            efsCall(backupOne(path.c_str(), efs));
        });
        return S_OK;
    } catch (...) {
        return caughtResult();
    }
}

HRESULT CEfsTransferStorage::ListFiles(BSTR dir, IOrvelModEfs* efs, std::vector<std::string>& list)
{
    try {
        if (efs == nullptr) {
            return E_POINTER;
        }
        // list is appended to, not cleared, so names found before a failure stay in it.
        walkTree(com::Bstr(com::bstrView(dir)), efs, 0, [&](const com::Bstr& file) { list.emplace_back(file.view()); });
        return S_OK;
    } catch (...) {
        return caughtResult();
    }
}

HRESULT CEfsTransferStorage::RemoveMarkedFiles(const char* dir, IOrvelModEfs* efs)
{
    if (efs == nullptr || dir == nullptr) {
        return E_POINTER;
    }
    HRESULT result = S_OK;
    try {
        if (!hasEfs(efs)) {
            return S_OK;
        }
        std::vector<std::string> files;
        // Every path is listed first and only then checked and removed, so no enumerator is open
        // while files are removed.
        efsCall(ListFiles(com::Bstr(dir).get(), efs, files));
        for (const auto& path : files) {
            const com::Bstr name(path);
            EfsFileAttributes attributes{};
            ULONG date = 0;
            ULONG size = 0;
            efsCall(efs->GetFileAttributes(name.get(), &attributes, &date, &size));
            if (attributes.attribute_mask == kMarkedForRemoval) {
                efsCall(efs->RemoveFile(name.get()));
            }
        }
    } catch (...) {
        result = caughtResult();
    }
    // A missing path anywhere in listing, reading attributes or removing ends the pass as success;
    // files already removed stay removed.
    return isMissingEfsPath(result) ? S_OK : result;
}

HRESULT CEfsTransferStorage::RestoreAll(IOrvelModEfs* efs)
{
    if (efs == nullptr) {
        return E_POINTER;
    }
    try {
        // An empty map means nothing was opened or backed up, and S_OK is returned before the
        // storages are checked.
        if (!hasEfs(efs) || fileMap_.empty()) {
            return S_OK;
        }
        if (!dirStorage_ || !dataStorage_) {
            return E_POINTER;
        }
        // The storage comes from a backup file: only the voice data go
        // back, and no file larger than a phone takes is even read.
        std::vector<const std::pair<const std::string, std::string>*> restored;
        bool skipped = false;
        // The first pass only checks. Entries are taken in path order, each allowed entry's data
        // stream is opened and sized, and one oversize file returns E_FAIL before anything is
        // written to the phone.
        for (const auto& entry : fileMap_) {
            if (!isVoiceDataPath(entry.first)) {
                VEMO_LOG_WARN("EFS transfer: the stored path \"%s\" is outside the voice data; not restored",
                    entry.first.c_str());
                skipped = true;
                continue;
            }
            com::ComPtr<IStream> data;
            ULONGLONG size = 0;
            efsCall(dataStorage_->OpenStream(entry.second.c_str(), nullptr, kOpenMode, 0, data.GetAddressOf()));
            efsCall(backup::streamSize(data.Get(), &size));
            if (size > kMaxRestoredFile) {
                VEMO_LOG_WARN("EFS transfer: \"%s\" holds %llu bytes, more than a phone file; nothing restored",
                    entry.first.c_str(), static_cast<unsigned long long>(size));
                return E_FAIL;
            }
            // These pointers into fileMap_ stay valid because the map is not changed while
            // restoring.
            restored.push_back(&entry);
        }
        // In the second pass each accepted file is copied into memory whole, its header is read
        // for attributes and date, and it is written to the phone; the first failure throws and
        // stops the rest.
        for (const auto* entry : restored) {
            com::ComPtr<IStream> data;
            efsCall(dataStorage_->OpenStream(entry->second.c_str(), nullptr, kOpenMode, 0, data.GetAddressOf()));
            auto copy = com::NewMemoryStream();
            if (!copy) {
                return E_OUTOFMEMORY;
            }
            ULARGE_INTEGER read{};
            ULARGE_INTEGER written{};
            // Copying into memory gives WriteFileToPhone a stream it can rewind between tries.
            efsCall(data->CopyTo(copy.Get(), com::ulargeInteger(0xFFFFFFFF), &read, &written));
            efsCall(backup::rewind(copy.Get()));
            com::ComPtr<IStream> record;
            backup::EfsFileHeader header;
            efsCall(dirStorage_->OpenStream(entry->second.c_str(), nullptr, kOpenMode, 0, record.GetAddressOf()));
            efsCall(backup::readEfsFileHeader(record.Get(), header));
            const EfsFileAttributes attributes{header.attributeMask, header.bufferingOption, header.cleanupOption};
            efsCall(WriteFileToPhone(entry->first, attributes, header.creationDate, copy.Get(), efs));
        }
        return skipped ? E_FAIL : S_OK;
    } catch (...) {
        return caughtResult();
    }
}

HRESULT CEfsTransferStorage::WriteFileToPhone(const std::string& path, EfsFileAttributes attributes, DWORD creationDate,
    IStream* content, IOrvelModEfs* efs)
{
    if (efs == nullptr || content == nullptr) {
        return E_POINTER;
    }
    const com::Bstr name(path);
    DWORD delay = kFirstPause;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        // The write and the setting of attributes and date must both succeed in the same try.
        if (SUCCEEDED(efs->CreateDirAndWriteFile(name.get(), 0, attributes, content))
            && SUCCEEDED(efs->SetFileAttributes(name.get(), attributes, creationDate))) {
            return S_OK;
        }
        pause(delay);
        // Before the next try the content is rewound and the partly written file removed; the
        // result of the removal is ignored.
        if (FAILED(backup::rewind(content))) {
            return E_FAIL;
        }
        efs->RemoveFile(name.get());
    }
    // Reached after kTries failed tries, each followed by its pause.
    return E_FAIL;
}

HRESULT CEfsTransferStorage::CopyTo(IStorage* dest)
{
    // Copies the whole parent storage, with both child storages, into dest.
    if (!parentStorage_ || dest == nullptr) {
        return E_POINTER;
    }
    return parentStorage_->CopyTo(0, nullptr, nullptr, dest);
}

} // namespace vemo::models
