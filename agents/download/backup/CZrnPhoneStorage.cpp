/*
 * Presents a ZRN configuration storage as numbered items, each a storage of numbered record
 * streams, plus roaming list streams and an "EFS_FILES" storage of EFS file entries. Attach binds
 * a configuration and forgets every cached list; AttachGathered binds a fresh in-memory storage
 * instead and keeps the real configuration as target_, so writes gather in memory and
 * publishGathered copies them across when committed. Writable item storages and the writable EFS
 * storage are opened transacted and cached in itemCache_ and efsFiles_, so Detach or CommitAll can
 * commit or revert them before their parent. The item, index, roaming and EFS lists are built
 * lazily and their valid flags are cleared by the calls that change them.
 */
#include "agents/download/backup/CZrnPhoneStorage.h"

#include <algorithm>
#include <cstring>

#include "com/lock_bytes.h"
#include "platform/log.h"
#include "protocol/byte_io.h"

using namespace vemo::backup;
using vemo::com::ComPtr;

namespace {

constexpr const char* kEfsFilesName = "EFS_FILES";
constexpr const char* kEfsEntryPrefix = "EFS_";

std::string efsEntryName(DWORD entry)
{
    return kEfsEntryPrefix + decimalName(entry);
}

using vemo::protocol::loadU16;
using vemo::protocol::storeU16;

// One past the largest number, not the lowest gap: {0, 3} gives 4, and an empty list gives 0.
int nextNumber(const std::vector<std::uint32_t>& numbers)
{
    if (numbers.empty()) {
        return 0;
    }
    return static_cast<int>(*std::max_element(numbers.begin(), numbers.end())) + 1;
}

} // namespace

CZrnPhoneStorage::~CZrnPhoneStorage()
{
    // A writable configuration is committed when the object goes; a read-only one is only
    // released.
    Detach(true);
}

bool CZrnPhoneStorage::Attach(IStorage* configuration, bool readOnly)
{
    if (configuration == nullptr) {
        return false;
    }
    // An earlier configuration is committed and released before the new one is bound.
    Detach(true);
    configuration_ = configuration;
    readOnly_ = readOnly;
    // -1 matches no WORD item, so the first index query always builds its list.
    currentItem_ = -1;
    items_.clear();
    indexes_.clear();
    roamingNams_.clear();
    efsEntries_.clear();
    itemsValid_ = indexesValid_ = roamingValid_ = efsValid_ = false;
    return true;
}

bool CZrnPhoneStorage::AttachGathered(IStorage* configuration)
{
    if (configuration == nullptr) {
        return false;
    }
    Detach(true);
    StoragePtr gathering;
    // Attach runs its own Detach, which clears target_, so target_ is set only after Attach has
    // succeeded.
    if (FAILED(CreateStorageInMemory(STGM_READWRITE | STGM_SHARE_EXCLUSIVE, gathering.GetAddressOf()))
        || !Attach(gathering.Get(), false)) {
        return false;
    }
    target_ = configuration;
    return true;
}

bool CZrnPhoneStorage::AttachEmpty(IStorage* configuration, bool readOnly)
{
    if (configuration == nullptr) {
        return false;
    }
    // Read-only: the configuration is bound as it stands, and the call succeeds when it is empty
    // or when its emptiness cannot be told.
    if (readOnly) {
        Attach(configuration, true);
        bool empty = true;
        return FAILED(isEmptyStorage(configuration, &empty)) || empty;
    }
    Detach(true);
    // Writable: every element is destroyed and that emptiness committed before binding.
    if (FAILED(destroyAllElements(configuration)) || FAILED(configuration->Commit(STGC_DEFAULT))) {
        return false;
    }
    return Attach(configuration, false);
}

void CZrnPhoneStorage::Detach(bool commit)
{
    if (!configuration_) {
        return;
    }
    // Committing a read-only configuration does nothing here; without commit, every cached
    // storage, then the configuration and the target, is reverted.
    if (commit && !readOnly_) {
        CommitAll();
    } else if (!commit) {
        for (auto& [item, storage] : itemCache_) {
            storage->Revert();
        }
        if (efsFiles_) {
            efsFiles_->Revert();
        }
        configuration_->Revert();
        if (target_) {
            target_->Revert();
        }
    }
    // The caches and lists are dropped whichever way the configuration was left.
    itemCache_.clear();
    efsFiles_.Reset();
    configuration_.Reset();
    target_.Reset();
    currentItem_ = -1;
    itemsValid_ = indexesValid_ = roamingValid_ = efsValid_ = false;
}

bool CZrnPhoneStorage::CommitAll()
{
    if (!writable()) {
        return false;
    }
    bool committed = true;
    // Transacted child storages are committed before their parent, since a child's changes reach
    // the parent only on its commit; a failure is logged and the rest still go on.
    for (auto& [item, storage] : itemCache_) {
        if (FAILED(storage->Commit(STGC_DEFAULT))) {
            VEMO_LOG_WARN("ZRN: the storage of item %u could not be committed", item);
            committed = false;
        }
    }
    if (efsFiles_ && FAILED(efsFiles_->Commit(STGC_DEFAULT))) {
        committed = false;
    }
    // With a target the configuration is the in-memory gathering, so publishing replaces the
    // configuration commit; the result is false when any commit failed.
    if (target_) {
        return publishGathered() && committed;
    }
    if (FAILED(configuration_->Commit(STGC_DEFAULT))) {
        VEMO_LOG_WARN("ZRN: the configuration storage could not be committed");
        committed = false;
    }
    return committed;
}

bool CZrnPhoneStorage::publishGathered()
{
    // An empty gathering copies nothing; only the target is committed.
    bool empty = false;
    if (FAILED(isEmptyStorage(configuration_.Get(), &empty))) {
        return false;
    }
    if (!empty) {
        // Committed above: the open elements go, and the gathering starts
        // afresh once its content is in the configuration.
        itemCache_.clear();
        efsFiles_.Reset();
        // The copy runs after the cached child storages were released; the gathering is then
        // emptied and the lists marked stale, so a later publish does not copy the same records
        // again.
        if (FAILED(CopyWholeStorage(configuration_.Get(), target_.Get()))) {
            VEMO_LOG_WARN("ZRN: the gathered records could not be copied into the configuration storage");
            return false;
        }
        markItemsStale();
        roamingValid_ = efsValid_ = false;
        if (FAILED(destroyAllElements(configuration_.Get()))) {
            return false;
        }
    }
    if (FAILED(target_->Commit(STGC_DEFAULT))) {
        VEMO_LOG_WARN("ZRN: the configuration storage could not be committed");
        return false;
    }
    return true;
}

CZrnPhoneStorage::StoragePtr CZrnPhoneStorage::itemStorage(WORD item, Access access)
{
    // Read access works on a read-only configuration; Create and Modify do not.
    if (!configuration_ || (access != Access::Read && readOnly_)) {
        return nullptr;
    }
    // A cached storage is returned for any access, including Read.
    if (const auto cached = itemCache_.find(item); cached != itemCache_.end()) {
        return cached->second;
    }
    const std::string name = decimalName(item);
    StoragePtr storage;
    // Starting at "already exists" sends Read and Modify straight to OpenStorage; only Create
    // tries to make the storage.
    HRESULT hr = STG_E_FILEALREADYEXISTS;
    if (access == Access::Create) {
        // A backup writes into a new configuration: try the create first
        // (it fails when the storage exists, which it then opens).
        hr = configuration_->CreateStorage(name.c_str(), kOpenTransacted, 0, 0, storage.GetAddressOf());
        if (SUCCEEDED(hr)) {
            markItemsStale();
        }
    }
    if (hr == STG_E_FILEALREADYEXISTS) {
        const DWORD mode = access == Access::Read ? kReadTransacted : kOpenTransacted;
        hr = configuration_->OpenStorage(name.c_str(), nullptr, mode, nullptr, 0, storage.ReleaseAndGetAddressOf());
    }
    if (FAILED(hr)) {
        return nullptr;
    }
    // Read storages are not cached: they carry no changes to commit and go when the caller drops
    // them.
    if (access != Access::Read) {
        itemCache_.emplace(item, storage);
    }
    return storage;
}

void CZrnPhoneStorage::markItemsStale()
{
    itemsValid_ = false;
    indexesValid_ = false;
}

bool CZrnPhoneStorage::WriteItem(WORD item, const BYTE* data, WORD* status, WORD index)
{
    if (!writable() || data == nullptr) {
        return false;
    }
    const StoragePtr storage = itemStorage(item, Access::Create);
    if (!storage) {
        return false;
    }
    BYTE record[kRecordLength];
    // Record layout: item number, index and record length as 16-bit words at offsets 0, 2 and 4,
    // then kItemDataSize bytes of data from offset 6.
    storeU16(record, item);
    storeU16(record + 2, index);
    storeU16(record + 4, kRecordLength);
    std::memcpy(record + 6, data, kItemDataSize);

    const std::string name = decimalName(index);
    ComPtr<IStream> stream;
    HRESULT hr = storage->CreateStream(name.c_str(), kCreateElement, 0, 0, stream.GetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = writeExactly(stream.Get(), record, kRecordLength);
    }
    stream.Reset();
    // Marked stale even on failure, since the create may already have added the item storage or
    // the stream.
    markItemsStale();
    if (FAILED(hr)) {
        // No partial record and no empty item storage stay behind.
        storage->DestroyElement(name.c_str());
        bool empty = false;
        if (SUCCEEDED(isEmptyStorage(storage.Get(), &empty)) && empty) {
            // DeleteItem also drops the storage from itemCache_, so it is not committed at Detach.
            DeleteItem(item);
        }
        return false;
    }
    if (status) {
        *status = kRecordLength;
    }
    return true;
}

bool CZrnPhoneStorage::ReadItem(WORD item, BYTE* data, WORD* status, WORD index)
{
    if (data == nullptr) {
        return false;
    }
    const StoragePtr storage = itemStorage(item, Access::Read);
    if (!storage) {
        return false;
    }
    const std::string name = decimalName(index);
    ComPtr<IStream> stream;
    ULONGLONG size = 0;
    BYTE record[kRecordLength];
    HRESULT hr = storage->OpenStream(name.c_str(), nullptr, kReadElement, 0, stream.GetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = streamSize(stream.Get(), &size);
    }
    // Any stream length other than kRecordLength is taken as corrupt before any byte is read.
    if (SUCCEEDED(hr) && size != kRecordLength) {
        VEMO_LOG_DEBUG("ZRN: the record %u/%u is %llu bytes long, not %u", item, index,
            static_cast<unsigned long long>(size), kRecordLength);
        hr = STG_E_DOCFILECORRUPT;
    }
    if (SUCCEEDED(hr)) {
        hr = readExactly(stream.Get(), record, kRecordLength);
    }
    // A record whose first word is not the asked item is refused; the stored index word is not
    // checked, and status takes the record's own length word.
    if (FAILED(hr) || loadU16(record) != item) {
        return false;
    }
    std::memcpy(data, record + 6, kItemDataSize);
    if (status) {
        *status = loadU16(record + 4);
    }
    return true;
}

bool CZrnPhoneStorage::ReadItemAt(DWORD position, WORD item, BYTE* data, WORD* status, WORD* index)
{
    // The position counts into the index list as built for this item; a position past its end
    // gives false.
    if (!buildIndexList(item) || position >= indexes_.size()) {
        return false;
    }
    const WORD stored = static_cast<WORD>(indexes_[position]);
    if (!ReadItem(item, data, status, stored)) {
        return false;
    }
    if (index) {
        *index = stored;
    }
    return true;
}

bool CZrnPhoneStorage::buildItemList()
{
    if (!configuration_) {
        return false;
    }
    if (!itemsValid_) {
        // Only numbered storages are items: "EFS_FILES" and "EFS_Backup"
        // are not listed.
        itemsValid_ = SUCCEEDED(numberedElements(configuration_.Get(), STGTY_STORAGE, {}, kMax16, items_));
    }
    return itemsValid_;
}

bool CZrnPhoneStorage::buildIndexList(WORD item)
{
    if (!configuration_) {
        return false;
    }
    // Only one item's index list is kept, so asking for another item rebuilds it; CountRecords
    // rebuilds once per item.
    if (indexesValid_ && currentItem_ == item) {
        return true;
    }
    indexesValid_ = false;
    // currentItem_ changes even when the build fails, but indexesValid_ stays false so the failed
    // list is never reused.
    currentItem_ = item;
    const StoragePtr storage = itemStorage(item, Access::Read);
    if (!storage) {
        indexes_.clear();
        return false;
    }
    indexesValid_ = SUCCEEDED(numberedElements(storage.Get(), STGTY_STREAM, {}, kMax16, indexes_));
    return indexesValid_;
}

bool CZrnPhoneStorage::GetItemNumber(DWORD position, WORD* item)
{
    if (item == nullptr || !buildItemList() || position >= items_.size()) {
        return false;
    }
    *item = static_cast<WORD>(items_[position]);
    return true;
}

int CZrnPhoneStorage::CountItems()
{
    return buildItemList() ? static_cast<int>(items_.size()) : -1;
}

int CZrnPhoneStorage::CountRecords()
{
    if (!buildItemList()) {
        return -1;
    }
    const std::vector<std::uint32_t> items = items_;
    int records = 0;
    for (auto item : items) {
        const int count = CountIndexes(static_cast<WORD>(item));
        // One item whose indexes cannot be listed makes the whole count -1.
        if (count < 0) {
            return -1;
        }
        records += count;
    }
    return records;
}

int CZrnPhoneStorage::CountIndexes(WORD item)
{
    return buildIndexList(item) ? static_cast<int>(indexes_.size()) : -1;
}

int CZrnPhoneStorage::GetNextItemNumber()
{
    return buildItemList() ? nextNumber(items_) : -1;
}

int CZrnPhoneStorage::GetNextIndexNumber(WORD item)
{
    return buildIndexList(item) ? nextNumber(indexes_) : -1;
}

bool CZrnPhoneStorage::DeleteItem(WORD item)
{
    if (!writable()) {
        return false;
    }
    // The cached storage is dropped before the element is destroyed, so a later commit does not
    // touch it.
    itemCache_.erase(item);
    markItemsStale();
    return SUCCEEDED(configuration_->DestroyElement(decimalName(item).c_str()));
}

bool CZrnPhoneStorage::DeleteIndex(WORD item, WORD index)
{
    // Modify opens an existing item only, never creates it, and caches it so the deletion is
    // committed at Detach.
    const StoragePtr storage = itemStorage(item, Access::Modify);
    if (!storage) {
        return false;
    }
    markItemsStale();
    return SUCCEEDED(storage->DestroyElement(decimalName(index).c_str()));
}

std::string CZrnPhoneStorage::GetRoamingListName(DWORD nam)
{
    return roamingListName(nam);
}

bool CZrnPhoneStorage::buildRoamingList()
{
    if (!configuration_) {
        return false;
    }
    if (!roamingValid_) {
        // Roaming lists are configuration streams named with kRoamingListPrefix and a number; a
        // failed listing is retried on the next call.
        roamingValid_ = SUCCEEDED(
            numberedElements(configuration_.Get(), STGTY_STREAM, kRoamingListPrefix, kMax32, roamingNams_));
    }
    return roamingValid_;
}

int CZrnPhoneStorage::CountRoamingLists()
{
    return buildRoamingList() ? static_cast<int>(roamingNams_.size()) : -1;
}

bool CZrnPhoneStorage::GetRoamingNam(DWORD position, DWORD* nam)
{
    if (nam == nullptr || !buildRoamingList() || position >= roamingNams_.size()) {
        return false;
    }
    *nam = roamingNams_[position];
    return true;
}

CZrnPhoneStorage::StoragePtr CZrnPhoneStorage::efsStorage(bool forWriting)
{
    // Once the EFS storage has been opened for writing, that cached storage serves reads too;
    // otherwise each read opens a fresh transacted read-only one.
    if (!configuration_ || (forWriting && readOnly_)) {
        return nullptr;
    }
    if (efsFiles_) {
        return efsFiles_;
    }
    StoragePtr storage;
    const DWORD mode = forWriting ? kOpenTransacted : kReadTransacted;
    HRESULT hr = configuration_->OpenStorage(kEfsFilesName, nullptr, mode, nullptr, 0, storage.GetAddressOf());
    // Only a writer creates "EFS_FILES" when it is missing; a reader gets null.
    if (hr == STG_E_FILENOTFOUND && forWriting) {
        hr = configuration_->CreateStorage(kEfsFilesName, kCreateTransacted, 0, 0, storage.GetAddressOf());
    }
    if (FAILED(hr)) {
        return nullptr;
    }
    if (forWriting) {
        efsFiles_ = storage; // committed or reverted at Detach
    }
    return storage;
}

bool CZrnPhoneStorage::buildEfsList(IStorage* efs)
{
    if (!efsValid_) {
        // A configuration without "EFS_FILES" holds no EFS files.
        if (efs == nullptr) {
            efsEntries_.clear();
            // efsValid_ stays false here, so once "EFS_FILES" appears the next call lists it.
            return configuration_ != nullptr;
        }
        efsValid_ = SUCCEEDED(numberedElements(efs, STGTY_STREAM, kEfsEntryPrefix, kMax32, efsEntries_));
    }
    return efsValid_;
}

bool CZrnPhoneStorage::buildEfsList()
{
    if (efsValid_ || !configuration_) {
        return efsValid_;
    }
    const StoragePtr efs = efsStorage(false);
    return buildEfsList(efs.Get());
}

int CZrnPhoneStorage::CountEfsFiles()
{
    if (!configuration_) {
        return -1;
    }
    // Unlike the other counts, a failed listing gives 0; only an unattached object gives -1.
    return buildEfsList() ? static_cast<int>(efsEntries_.size()) : 0;
}

bool CZrnPhoneStorage::GetEfsEntryNumber(DWORD position, DWORD* entry)
{
    if (entry == nullptr || !buildEfsList() || position >= efsEntries_.size()) {
        return false;
    }
    *entry = efsEntries_[position];
    return true;
}

bool CZrnPhoneStorage::AddEfsFile(IStream* content, const char* path)
{
    if (content == nullptr || path == nullptr) {
        return false;
    }
    const std::size_t length = std::strlen(path);
    if (length > kMaxEfsPath) {
        return false;
    }
    const StoragePtr efs = efsStorage(true);
    if (!efs) {
        return false;
    }
    std::vector<std::uint32_t> used;
    // The numbers are read from the storage itself rather than from efsEntries_, which may be
    // stale.
    if (FAILED(numberedElements(efs.Get(), STGTY_STREAM, kEfsEntryPrefix, kMax32, used))) {
        return false;
    }
    // The lowest free number: the count of entries for files this system
    // writes, and never an entry that exists when there are gaps.
    const std::string name = efsEntryName(lowestFreeNumber(std::move(used)));
    // The list is marked stale before writing, so a failed write also leads to a fresh listing.
    efsValid_ = false;

    ComPtr<IStream> entry;
    // Entry layout: the path length as a 16-bit word, the path bytes without a terminator, then
    // the content; the length was bounded by kMaxEfsPath above.
    BYTE lengthWord[2];
    storeU16(lengthWord, static_cast<WORD>(length));
    HRESULT hr = efs->CreateStream(name.c_str(), kCreateElement, 0, 0, entry.GetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = writeExactly(entry.Get(), lengthWord, 2);
    }
    if (SUCCEEDED(hr)) {
        hr = writeExactly(entry.Get(), path, static_cast<ULONG>(length));
    }
    if (SUCCEEDED(hr)) {
        hr = copyWholeStream(content, entry.Get());
    }
    entry.Reset();
    if (FAILED(hr)) {
        efs->DestroyElement(name.c_str());
        return false;
    }
    // Success also means the caller's content stream could be rewound.
    return SUCCEEDED(rewind(content));
}

bool CZrnPhoneStorage::readEfsEntry(IStorage* efs, DWORD entry, IStream* target, std::string& path, bool withContent)
{
    const std::string name = efsEntryName(entry);
    ComPtr<IStream> stream;
    ULONGLONG size = 0;
    BYTE lengthWord[2];
    HRESULT hr = efs->OpenStream(name.c_str(), nullptr, kReadElement, 0, stream.GetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = streamSize(stream.Get(), &size);
    }
    if (SUCCEEDED(hr)) {
        hr = readExactly(stream.Get(), lengthWord, 2);
    }
    if (FAILED(hr)) {
        return false;
    }
    const WORD length = loadU16(lengthWord);
    // Example: a 100-byte entry with a path length of 20 passes, leaving 100 - 2 - 20 = 78 content
    // bytes; a 10-byte entry claiming 12 is refused.
    if (length > kMaxEfsPath || size < 2u + length) {
        VEMO_LOG_DEBUG("ZRN: the EFS entry %s has a path length of %u in %llu bytes", name.c_str(), length,
            static_cast<unsigned long long>(size));
        return false;
    }
    // One byte more than the longest path, all zero, so the text always ends in a zero.
    char text[kMaxEfsPath + 1] = {};
    if (FAILED(readExactly(stream.Get(), text, length))) {
        return false;
    }
    // Without content the target is not touched and may be null, as FindEfsFile passes.
    if (withContent && (FAILED(copyExactly(stream.Get(), target, size - 2 - length)) || FAILED(rewind(target)))) {
        return false;
    }
    path.assign(text); // up to the first zero, as the phone's paths are texts
    return true;
}

bool CZrnPhoneStorage::ReadEfsFile(IStream* target, std::string& path, DWORD entry)
{
    if (target == nullptr) {
        return false;
    }
    const StoragePtr efs = efsStorage(false);
    return efs && readEfsEntry(efs.Get(), entry, target, path, true);
}

bool CZrnPhoneStorage::FindEfsFile(IStream* target, const char* path)
{
    if (target == nullptr || path == nullptr || !configuration_) {
        return false;
    }
    const StoragePtr efs = efsStorage(false);
    if (efs && buildEfsList(efs.Get())) {
        // Entries are scanned in list order and the first whose path matches is taken.
        for (auto entry : efsEntries_) {
            std::string stored;
            if (readEfsEntry(efs.Get(), entry, nullptr, stored, false) && stored == path) {
                // The caller's stream is emptied and rewound first, so it ends up holding only the
                // found content.
                if (SUCCEEDED(target->SetSize(vemo::com::ulargeInteger(0))) && SUCCEEDED(rewind(target))
                    && readEfsEntry(efs.Get(), entry, target, stored, true)) {
                    return true;
                }
                // A match whose content cannot be copied ends the search; no later entry of the
                // same path is tried.
                break;
            }
        }
    }
    // The caller's stream holds exactly the content found, or nothing.
    target->SetSize(vemo::com::ulargeInteger(0));
    rewind(target);
    return false;
}

HRESULT CreateStorageInMemory(DWORD mode, IStorage** storage)
{
    if (storage == nullptr) {
        return E_POINTER;
    }
    *storage = nullptr;
    ComPtr<ILockBytes> bytes;
    // A null handle with TRUE makes the lock bytes allocate their own memory and free it when
    // released; the docfile holds its own reference to them.
    const HRESULT hr = CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    // STGM_CREATE is always added to the caller's mode.
    return StgCreateDocfileOnILockBytes(bytes.Get(), mode | STGM_CREATE, 0, storage);
}

HRESULT CopyWholeStorage(IStorage* source, IStorage* target)
{
    if (source == nullptr || target == nullptr) {
        return E_POINTER;
    }
    // CopyTo with no exclusions copies every element of the source into the target.
    return source->CopyTo(0, nullptr, nullptr, target);
}
