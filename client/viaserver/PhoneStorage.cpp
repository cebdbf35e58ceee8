/*
 * Keeps one configuration storage open inside one model storage of the ZRN file that
 * PhoneStorageBase holds. Every open path ends in openConfiguration, which gets the model storage
 * through findModelStorage and then creates or opens the named configuration; a failure there
 * releases both storages and closes the file without committing. configurationModified_ decides
 * whether Close commits, and the root reaches the disk only in CloseAll. The roaming NAM numbers
 * stay cached until a write, a revert or a release clears roamingValid_.
 */
#include "client/viaserver/PhoneStorage.h"

using namespace vemo::backup;
using vemo::com::ComPtr;

namespace {

// The name the software-download client gives every configuration it writes.
constexpr const char* kClientConfiguration = "default";

} // namespace

PhoneStorage::~PhoneStorage()
{
    // Commits a modified configuration and closes the file, so the base destructor's CloseAll then
    // finds no root and does nothing.
    Close(true);
}

IStorage* PhoneStorage::modelInUse(WORD model) const
{
    // modelNumber_ is -1 while nothing is open, and no promoted WORD equals it, so the base then
    // opens the model storage itself.
    return modelNumber_ == model ? modelStorage_.Get() : nullptr;
}

void PhoneStorage::releaseConfiguration()
{
    configurationStorage_.Reset();
    modelStorage_.Reset();
    modelNumber_ = -1;
    configurationName_.clear();
    configurationModified_ = false;
    roamingNams_.clear();
    roamingValid_ = false;
}

bool PhoneStorage::openConfiguration(WORD model, const char* name, bool create)
{
    // A null name selects kDefaultConfiguration, not the "default" name that the fallback path
    // opens.
    const std::string configuration = name ? name : kDefaultConfiguration;
    HRESULT hr = findModelStorage(model, create, modelStorage_);
    if (SUCCEEDED(hr) && create) {
        hr = modelStorage_->CreateStorage(configuration.c_str(), kCreateTransacted, 0, 0,
            configurationStorage_.ReleaseAndGetAddressOf());
    } else if (SUCCEEDED(hr)) {
        hr = modelStorage_->OpenStorage(configuration.c_str(), nullptr, elementMode(), nullptr, 0,
            configurationStorage_.ReleaseAndGetAddressOf());
    }
    // Any failure, such as a missing configuration on read, leaves nothing open and nothing
    // committed.
    if (FAILED(hr)) {
        releaseConfiguration();
        CloseAll(false);
        return false;
    }
    modelNumber_ = model;
    configurationName_ = configuration;
    // A created configuration counts as modified, so Close(true) commits it even when nothing is
    // written into it.
    configurationModified_ = create;
    markListsStale();
    return true;
}

bool PhoneStorage::OpenForWrite(const char* path, WORD model, const char* name)
{
    if (IsOpen() || path == nullptr) {
        return false;
    }
    // A file that exists but cannot be opened (damaged, or no ZRN file at
    // all) is never replaced by a new one.
    const HRESULT hr = openRoot(path, false);
    if (hr == STG_E_FILENOTFOUND) {
        if (!CreateFile(path)) {
            return false;
        }
    } else if (FAILED(hr) || !checkVersion()) {
        return false;
    }
    return openConfiguration(model, name, true);
}

bool PhoneStorage::OpenForRead(const char* path, WORD model, const char* name)
{
    if (IsOpen() || !OpenFile(path)) {
        return false;
    }
    return openConfiguration(model, name, false);
}

bool PhoneStorage::OpenForReadWithFallback(const char* path, WORD model, const char* name)
{
    if (IsOpen()) {
        return false;
    }
    if (OpenForRead(path, model, name)) {
        return true;
    }
    WORD firstModel = 0;
    // A failed OpenForRead has already closed the file, so it is opened again here. The first
    // configuration, in model order, only supplies the model: that model's "default" configuration
    // is opened, whatever the first one is called.
    if (!OpenFile(path) || CountModels() < 1 || !GetConfiguration(0, &firstModel, nullptr)) {
        CloseAll(false);
        return false;
    }
    return openConfiguration(firstModel, kClientConfiguration, false);
}

bool PhoneStorage::SelectConfiguration(WORD model, const char* name)
{
    if (!IsOpen() || IsConfigurationOpen()) {
        return false;
    }
    return openConfiguration(model, name, false);
}

ComPtr<IStorage> PhoneStorage::GetConfigurationStorage()
{
    if (configurationStorage_) {
        // This is marked even when the caller only reads, so Close(true) commits it. With no
        // configuration, the pointer is null and nothing changes.
        configurationModified_ = true;
    }
    return configurationStorage_;
}

bool PhoneStorage::CommitConfiguration()
{
    if (!configurationStorage_) {
        return false;
    }
    if (configurationModified_ && !readOnly_) {
        // The configuration commits into its model storage first, and that storage into the root.
        // On failure configurationModified_ stays set.
        if (FAILED(configurationStorage_->Commit(STGC_DEFAULT)) || FAILED(modelStorage_->Commit(STGC_DEFAULT))) {
            return false;
        }
    }
    configurationModified_ = false;
    return true;
}

bool PhoneStorage::RevertConfiguration()
{
    if (!configurationStorage_) {
        return false;
    }
    if (FAILED(configurationStorage_->Revert()) || FAILED(modelStorage_->Revert())) {
        return false;
    }
    // Reverting the model storage invalidates the configuration opened in
    // it: open it again as the model storage now holds it.
    configurationModified_ = false;
    roamingValid_ = false;
    const HRESULT hr = modelStorage_->OpenStorage(configurationName_.c_str(), nullptr, elementMode(), nullptr, 0,
        configurationStorage_.ReleaseAndGetAddressOf());
    // A configuration created since the last commit is gone after the revert. It is then released
    // while the file stays open, and the call still returns true.
    if (FAILED(hr)) {
        releaseConfiguration();
    }
    markListsStale();
    return true;
}

bool PhoneStorage::Close(bool commit)
{
    bool committed = true;
    if (commit && configurationModified_ && configurationStorage_) {
        committed = CommitConfiguration();
    }
    releaseConfiguration();
    // A configuration that could not be committed must not be reported as
    // saved, and the file is then left as it was.
    return CloseAll(commit && committed) && committed;
}

bool PhoneStorage::ConfigurationHasContents()
{
    bool empty = true;
    return configurationStorage_ && SUCCEEDED(isEmptyStorage(configurationStorage_.Get(), &empty)) && !empty;
}

int PhoneStorage::CountRoamingLists()
{
    if (!configurationStorage_) {
        return 0;
    }
    if (!roamingValid_) {
        // A failed enumeration leaves roamingValid_ false, so the count is 0 and the next call
        // enumerates again.
        roamingValid_ = SUCCEEDED(
            numberedElements(configurationStorage_.Get(), STGTY_STREAM, kRoamingListPrefix, kMax32, roamingNams_));
    }
    return roamingValid_ ? static_cast<int>(roamingNams_.size()) : 0;
}

bool PhoneStorage::GetRoamingNam(DWORD position, DWORD* nam)
{
    // Counting fills the cache first. With three lists, positions 0 to 2 succeed and 3 fails.
    if (nam == nullptr || position >= static_cast<DWORD>(CountRoamingLists())) {
        return false;
    }
    *nam = roamingNams_[position];
    return true;
}

IStorage* PhoneStorage::writeConfiguration()
{
    // Null for a read-only file or when no configuration is open.
    if (!configurationStorage_ || readOnly_) {
        return nullptr;
    }
    // Whatever is written here is committed at Close.
    configurationModified_ = true;
    return configurationStorage_.Get();
}
