/*
 * Keeps an EFS backup inside a parent structured storage: an "EFS_Backup" storage holding a
 * directory storage of per-file records and a data storage of per-file content, with each file's
 * record and content in streams of the same name, derived from an entry number. Create and Open
 * bind the three storages, each after Close has dropped all earlier state; Open then runs
 * loadFileList, which reads every directory stream into files_ and its two lookup maps. AddFile
 * writes the content before the directory record and registers a new path only after both succeed,
 * while GetFile and GetFileName answer from the maps. Entry numbers seen or taken sit in
 * usedNumbers_, and lowestFree_ is always the smallest number not among them.
 */
#include "agents/download/backup/CEfsBackupStorage.h"

#include <cstring>

#include "agents/download/backup/backup_streams.h"
#include "agents/download/backup/efs_file_record.h"
#include "platform/log.h"

using namespace vemo::backup;
using vemo::com::ComPtr;

namespace {

constexpr const char* kBackupName = "EFS_Backup";
constexpr const char* kDirectoryName = "EFS_Dir";
constexpr const char* kDataName = "EFS_Data";
// The bound handed to copyWholeStream for a file's content when AddFile stores it, the largest
// 32-bit value.
constexpr ULONGLONG kMaxContent = 0xFFFFFFFFull;

// Opens for reading and writing, or for reading only where the parent
// allows no more (a backup file opened read-only).
HRESULT openStorage(IStorage* parent, const char* name, ComPtr<IStorage>& storage)
{
    // Any failure other than access denied is returned as it is, with no second attempt.
    HRESULT hr = parent->OpenStorage(name, nullptr, kOpenElement, nullptr, 0, storage.ReleaseAndGetAddressOf());
    if (hr == STG_E_ACCESSDENIED) {
        hr = parent->OpenStorage(name, nullptr, kReadElement, nullptr, 0, storage.ReleaseAndGetAddressOf());
    }
    return hr;
}

} // namespace

bool CEfsBackupStorage::Create(IStorage* parent)
{
    Close();
    if (parent == nullptr) {
        return false;
    }
    // Each storage is made only when the one before it succeeded; any failure goes through Close
    // so no half-bound object is left.
    HRESULT hr = parent->CreateStorage(kBackupName, kCreateElement, 0, 0, backup_.GetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = backup_->CreateStorage(kDirectoryName, kCreateElement, 0, 0, directory_.GetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        hr = backup_->CreateStorage(kDataName, kCreateElement, 0, 0, data_.GetAddressOf());
    }
    if (FAILED(hr)) {
        Close();
        return false;
    }
    return true;
}

bool CEfsBackupStorage::Open(IStorage* parent)
{
    Close();
    if (parent == nullptr) {
        return false;
    }
    HRESULT hr = openStorage(parent, kBackupName, backup_);
    // Close already ran at the top, so a missing backup leaves the object empty without a second
    // Close.
    if (hr == STG_E_FILENOTFOUND) {
        return false; // no EFS backup: nothing to report
    }
    if (SUCCEEDED(hr)) {
        hr = openStorage(backup_.Get(), kDirectoryName, directory_);
    }
    if (SUCCEEDED(hr)) {
        hr = openStorage(backup_.Get(), kDataName, data_);
    }
    // A directory that cannot be fully read closes everything, so an opened object always has its
    // whole file list.
    if (FAILED(hr) || !loadFileList()) {
        Close();
        return false;
    }
    return true;
}

bool CEfsBackupStorage::loadFileList()
{
    std::vector<std::string> names;
    if (FAILED(elementNames(directory_.Get(), STGTY_STREAM, names))) {
        return false;
    }
    for (auto& name : names) {
        // Numbers are recorded before the record is read, so a stream whose record has no path or
        // repeats a path still keeps its number from being reused.
        if (const auto number = hexNumber(name)) {
            usedNumbers_.insert(*number);
        }
        ComPtr<IStream> stream;
        std::string path;
        // One unreadable stream fails the whole load.
        if (FAILED(directory_->OpenStream(name.c_str(), nullptr, kReadElement, 0, stream.GetAddressOf()))
            || FAILED(readEfsFilePath(stream.Get(), path))) {
            return false;
        }
        if (path.empty()) {
            VEMO_LOG_DEBUG("EFS backup: the directory entry %s holds no path", name.c_str());
            continue;
        }
        if (byPath_.count(path) == 0) { // a path listed twice keeps its first entry
            addEntry(std::move(path), std::move(name));
        }
    }
    // Example: directory streams for 0 and 2 give usedNumbers_ {0, 2}, and lowestFree_ stops at 1.
    while (usedNumbers_.count(lowestFree_) != 0) {
        ++lowestFree_;
    }
    return true;
}

void CEfsBackupStorage::addEntry(std::string path, std::string streamName)
{
    // Both maps store the position the new entry takes in files_, which only grows until Close
    // clears all three together.
    byPath_.emplace(path, files_.size());
    byStreamName_.emplace(streamName, files_.size());
    files_.push_back({std::move(path), std::move(streamName)});
}

std::uint32_t CEfsBackupStorage::takeFreeNumber()
{
    // Example: with {0, 1, 3} used and lowestFree_ 2, this returns 2 and leaves lowestFree_ at 4.
    const std::uint32_t number = lowestFree_;
    usedNumbers_.insert(number);
    while (usedNumbers_.count(lowestFree_) != 0) {
        ++lowestFree_;
    }
    return number;
}

void CEfsBackupStorage::Close()
{
    data_.Reset();
    directory_.Reset();
    backup_.Reset();
    files_.clear();
    byPath_.clear();
    byStreamName_.clear();
    usedNumbers_.clear();
    lowestFree_ = 0;
}

bool CEfsBackupStorage::AddFile(const char* path, IStream* content, WORD attributeMask, BYTE bufferingOption,
    BYTE cleanupOption, DWORD creationDate)
{
    if (path == nullptr || *path == '\0' || content == nullptr || !directory_ || !data_) {
        return false;
    }
    const std::size_t length = std::strlen(path);
    // The path length is checked against the record limit before any stream is made.
    if (length > kMaxPath) {
        return false; // longer than any entry of the list can hold
    }
    const auto known = byPath_.find(path);
    const bool isNew = known == byPath_.end();
    // A new path borrows the name of lowestFree_ without taking the number, which happens only
    // after both writes succeed; a known path reuses its stream name so its streams are rewritten.
    const std::string name = isNew ? hexName(lowestFree_) : files_[known->second].streamName;

    // The content first: a file whose bytes could not all be stored gets no
    // directory entry, so a restore never writes it half.
    ComPtr<IStream> data;
    HRESULT hr = data_->CreateStream(name.c_str(), kCreateElement, 0, 0, data.GetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = copyWholeStream(content, data.Get(), kMaxContent);
    }
    // The data stream is released before the record is written and before any DestroyElement of
    // its name.
    data.Reset();

    ComPtr<IStream> entry;
    if (SUCCEEDED(hr)) {
        hr = directory_->CreateStream(name.c_str(), kCreateElement, 0, 0, entry.GetAddressOf());
        if (SUCCEEDED(hr)) {
            hr = writeEfsFileRecord(entry.Get(),
                EfsFileHeader{attributeMask, bufferingOption, cleanupOption, creationDate},
                std::string_view(path, length));
        }
        entry.Reset();
        if (FAILED(hr)) {
            // A failed record removes its own directory stream here; the data stream of the same
            // name goes just below.
            directory_->DestroyElement(name.c_str());
        }
    }
    if (FAILED(hr)) {
        data_->DestroyElement(name.c_str());
        return false;
    }
    // Only a path not seen before takes the number and enters the maps; a rewritten path keeps its
    // entry.
    if (isNew) {
        takeFreeNumber();
        addEntry(path, name);
    }
    return true;
}

bool CEfsBackupStorage::GetFile(const char* path, IStream* target, WORD* attributeMask, BYTE* bufferingOption,
    BYTE* cleanupOption, DWORD* creationDate)
{
    if (path == nullptr || target == nullptr || !data_ || !directory_) {
        return false;
    }
    const auto known = byPath_.find(path);
    if (known == byPath_.end()) {
        return false;
    }
    const std::string& name = files_[known->second].streamName;
    ComPtr<IStream> entry;
    EfsFileHeader header;
    // The header is read before anything is copied, so a missing or unreadable record leaves the
    // caller's stream untouched.
    if (FAILED(directory_->OpenStream(name.c_str(), nullptr, kReadElement, 0, entry.GetAddressOf()))
        || FAILED(readEfsFileHeader(entry.Get(), header))) {
        return false;
    }
    ComPtr<IStream> data;
    HRESULT hr = data_->OpenStream(name.c_str(), nullptr, kReadElement, 0, data.GetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = copyWholeStream(data.Get(), target);
    }
    if (FAILED(hr) || FAILED(rewind(target))) {
        return false;
    }
    // Each output is written only when its pointer is given.
    if (attributeMask) {
        *attributeMask = header.attributeMask;
    }
    if (bufferingOption) {
        *bufferingOption = header.bufferingOption;
    }
    if (cleanupOption) {
        *cleanupOption = header.cleanupOption;
    }
    if (creationDate) {
        *creationDate = header.creationDate;
    }
    return true;
}

bool CEfsBackupStorage::GetFileName(DWORD entry, std::string& path) const
{
    // Entries whose record had no path, or repeated an earlier path, are not in byStreamName_ and
    // give false.
    const auto found = byStreamName_.find(hexName(entry));
    if (found == byStreamName_.end()) {
        return false;
    }
    path = files_[found->second].path;
    return true;
}
