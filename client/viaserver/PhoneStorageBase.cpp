/*
 * Handles the ZRN compound file itself: opening or creating it, checking its version stream,
 * listing model storages and the configurations inside them, deleting either, and the final
 * commit. Opening is openRoot followed by checkVersion. Each list is rebuilt only after
 * markListsStale has flagged it, and every change flags both. Model storages come from
 * modelCache_, then from the derived frame's modelInUse, and only then are opened from the root.
 * DeleteConfiguration places storages in the cache, and CloseAll commits them before the root.
 */
#include "client/viaserver/PhoneStorageBase.h"

#include "agents/download/backup/backup_streams.h"
#include "platform/log.h"

using namespace vemo::backup;
using vemo::com::ComPtr;

namespace {

// All three modes are transacted and share-exclusive. kCreateFile adds STGM_CREATE, which replaces
// an existing file, and kReadFile allows reading only.
constexpr DWORD kCreateFile = STGM_TRANSACTED | STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD kOpenFile = STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD kReadFile = STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READ;

// "File_Version": three 16-bit words 1, 0, 0.
const std::vector<BYTE> kVersion{1, 0, 0, 0, 0, 0};

} // namespace

PhoneStorageBase::~PhoneStorageBase()
{
    // For a PhoneStorage, Close has already run CloseAll, so root_ is null here and nothing is
    // committed.
    CloseAll(true);
}

DWORD PhoneStorageBase::elementMode() const
{
    return readOnly_ ? kReadTransacted : kOpenTransacted;
}

void PhoneStorageBase::markListsStale()
{
    modelsStale_ = true;
    configurationsStale_ = true;
}

HRESULT PhoneStorageBase::openRoot(const char* path, bool readOnly)
{
    if (IsOpen() || path == nullptr) {
        return E_FAIL; // one file at a time: the open one stays as it is
    }
    // The failure code is returned unchanged, so OpenForWrite can tell a missing file
    // (STG_E_FILENOTFOUND) from one that cannot be opened.
    const HRESULT hr = StgOpenStorage(path, nullptr, readOnly ? kReadFile : kOpenFile, nullptr, 0,
        root_.ReleaseAndGetAddressOf());
    if (FAILED(hr)) {
        VEMO_LOG_DEBUG("ZRN file %s cannot be opened: 0x%08X", path, static_cast<unsigned>(hr));
        return hr;
    }
    readOnly_ = readOnly;
    rootModified_ = false;
    markListsStale();
    return S_OK;
}

bool PhoneStorageBase::CreateFile(const char* path)
{
    if (IsOpen() || path == nullptr) {
        return false;
    }
    // If the version write fails, the new root is released without being committed.
    if (FAILED(StgCreateDocfile(path, kCreateFile, 0, root_.ReleaseAndGetAddressOf()))
        || FAILED(writeWholeStream(root_.Get(), kVersionName, kVersion))) {
        root_.Reset();
        return false;
    }
    readOnly_ = false;
    // The version stream exists only in the transaction until CloseAll(true) commits the root.
    rootModified_ = true;
    markListsStale();
    return true;
}

bool PhoneStorageBase::checkVersion()
{
    ComPtr<IStream> stream;
    BYTE version[6];
    // Only that six bytes can be read is checked; their values are not compared with kVersion.
    if (SUCCEEDED(root_->OpenStream(kVersionName, nullptr, kReadElement, 0, stream.GetAddressOf()))
        && SUCCEEDED(readExactly(stream.Get(), version, sizeof version))) {
        return true;
    }
    // The stream is released before a stream of the same name is written.
    stream.Reset();
    if (!readOnly_ && SUCCEEDED(writeWholeStream(root_.Get(), kVersionName, kVersion))) {
        rootModified_ = true;
        return true;
    }
    VEMO_LOG_DEBUG("ZRN file: no readable version stream");
    // The root is dropped uncommitted, and readOnly_ returns to its default, as after CloseAll.
    root_.Reset();
    readOnly_ = false;
    return false;
}

bool PhoneStorageBase::OpenFile(const char* path)
{
    return SUCCEEDED(openRoot(path, false)) && checkVersion();
}

bool PhoneStorageBase::OpenFileReadOnly(const char* path)
{
    return SUCCEEDED(openRoot(path, true)) && checkVersion();
}

bool PhoneStorageBase::buildModelList()
{
    if (!root_) {
        return false;
    }
    if (modelsStale_) {
        // On failure modelsStale_ stays set, so the next query enumerates again.
        if (FAILED(numberedElements(root_.Get(), STGTY_STORAGE, {}, kMax16, models_))) {
            return false;
        }
        modelsStale_ = false;
    }
    return true;
}

int PhoneStorageBase::CountModels()
{
    return buildModelList() ? static_cast<int>(models_.size()) : 0;
}

bool PhoneStorageBase::GetModel(DWORD index, LONG* model)
{
    if (model == nullptr) {
        return false;
    }
    if (!buildModelList() || index >= models_.size()) {
        *model = -1;
        return false;
    }
    *model = static_cast<LONG>(models_[index]);
    return *model >= 0;
}

HRESULT PhoneStorageBase::findModelStorage(WORD model, bool create, ComPtr<IStorage>& storage)
{
    if (!root_) {
        return E_FAIL;
    }
    // A storage already held by the cache or the derived frame is handed back rather than opened a
    // second time.
    if (const auto cached = modelCache_.find(model); cached != modelCache_.end()) {
        storage = cached->second;
        return S_OK;
    }
    if (IStorage* inUse = modelInUse(model)) {
        storage = inUse;
        return S_OK;
    }
    const std::string name = decimalName(model);
    HRESULT hr = root_->OpenStorage(name.c_str(), nullptr, elementMode(), nullptr, 0, storage.ReleaseAndGetAddressOf());
    // Only a missing model storage is created: one that exists but cannot
    // be opened is never replaced.
    if (hr == STG_E_FILENOTFOUND && create && !readOnly_) {
        // A model storage is created only in a writable file and only when missing. The new
        // storage changes the root and the model list.
        hr = root_->CreateStorage(name.c_str(), kCreateTransacted, 0, 0, storage.ReleaseAndGetAddressOf());
        if (SUCCEEDED(hr)) {
            rootModified_ = true;
            markListsStale();
        }
    }
    return hr;
}

bool PhoneStorageBase::buildConfigurationList()
{
    if (!buildModelList()) {
        return false;
    }
    if (!configurationsStale_) {
        return true;
    }
    configurations_.clear();
    // Walks models_ in its order and opens each model storage without creating it. One that fails
    // is skipped, and the list still counts as built.
    for (auto number : models_) {
        ComPtr<IStorage> model;
        std::vector<std::string> names;
        if (FAILED(findModelStorage(static_cast<WORD>(number), false, model))
            || FAILED(elementNames(model.Get(), STGTY_STORAGE, names))) {
            continue; // a model storage that cannot be read lists nothing
        }
        for (auto& name : names) {
            configurations_.push_back({static_cast<WORD>(number), std::move(name)});
        }
    }
    configurationsStale_ = false;
    return true;
}

bool PhoneStorageBase::GetConfiguration(DWORD index, WORD* model, std::string* name)
{
    // Past the end nothing is written; a null model or name pointer is skipped.
    if (!buildConfigurationList() || index >= configurations_.size()) {
        return false;
    }
    if (model) {
        *model = configurations_[index].model;
    }
    if (name) {
        *name = configurations_[index].name;
    }
    return true;
}

bool PhoneStorageBase::DeleteConfiguration(WORD model, const char* name)
{
    if (!root_ || readOnly_ || name == nullptr) {
        return false;
    }
    ComPtr<IStorage> storage;
    if (FAILED(findModelStorage(model, false, storage))) {
        return false;
    }
    // Held until CloseAll, which commits it into the root.
    modelCache_.emplace(model, storage);
    rootModified_ = true;
    markListsStale();
    // The root is marked modified and the lists stale even when DestroyElement fails.
    return SUCCEEDED(storage->DestroyElement(name));
}

bool PhoneStorageBase::DeleteModel(WORD model)
{
    if (!root_ || readOnly_) {
        return false;
    }
    // The cached storage is dropped first, so CloseAll does not commit a storage whose element is
    // destroyed.
    modelCache_.erase(model);
    rootModified_ = true;
    markListsStale();
    return SUCCEEDED(root_->DestroyElement(decimalName(model).c_str()));
}

bool PhoneStorageBase::CloseAll(bool commit)
{
    configurations_.clear();
    markListsStale();
    bool committed = true;
    if (commit && root_ && !readOnly_) {
        for (auto& [model, storage] : modelCache_) {
            // The commit sits before the &&, so every cached storage is committed even after one
            // fails.
            committed = SUCCEEDED(storage->Commit(STGC_DEFAULT)) && committed;
        }
        // A file that would miss part of its changes is not written at all.
        const HRESULT hr = committed ? root_->Commit(STGC_DEFAULT) : E_FAIL;
        if (FAILED(hr)) {
            VEMO_LOG_WARN("ZRN file: the commit failed: 0x%08X", static_cast<unsigned>(hr));
            committed = false;
        }
    }
    // The cache and root are released either way. Without a root commit, the transaction's changes
    // never reach the file.
    modelCache_.clear();
    root_.Reset();
    readOnly_ = false;
    rootModified_ = false;
    return committed;
}
