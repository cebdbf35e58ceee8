// The accessor of one phone configuration storage of an NV backup (ZRN)
// file: NV item records, mobile properties, feature mask, roaming lists,
// dialing plan, carrier branding and the EFS file entries. It never opens
// a file: the caller hands it the configuration's IStorage. Item storages
// it creates or writes stay open in its cache until Detach, which commits
// (or reverts) them and then the configuration; committing the file is the
// frame's task. Belongs to the one thread of the operation that made it;
// it takes no lock. Operations return false (or -1) on failure and never
// throw for a storage failure.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "agents/download/backup/backup_streams.h"
#include "agents/download/backup/configuration_streams.h"
#include "com/com_ptr.h"

class CZrnPhoneStorage : public vemo::backup::ConfigurationStreams<CZrnPhoneStorage> {
public:
    static constexpr WORD kRecordLength = 134;
    static constexpr std::size_t kItemDataSize = 128;
    static constexpr std::size_t kMaxEfsPath = 259;

    CZrnPhoneStorage() = default;
    // Detaches with commit: an accessor that goes out of scope after
    // writing keeps its work in the configuration storage.
    virtual ~CZrnPhoneStorage();
    CZrnPhoneStorage(const CZrnPhoneStorage&) = delete;
    CZrnPhoneStorage& operator=(const CZrnPhoneStorage&) = delete;

    // False for a null storage. An accessor that is still attached is
    // detached with commit first.
    bool Attach(IStorage* configuration, bool readOnly);
    // Writable: destroys every element of the storage, commits it and
    // attaches. Read-only: attaches and tells whether the storage holds no
    // element (also true when it cannot be enumerated).
    bool AttachEmpty(IStorage* configuration, bool readOnly);
    // Writable, with the writes gathered in a storage in memory: each commit
    // (CommitAll, Detach with commit) copies what was written since the last
    // one into the configuration in one CopyTo and commits the
    // configuration; Detach without commit drops it and reverts the
    // configuration. Into a configuration of another process (a backup into
    // a client's file) that is one remote call per commit where writing
    // straight through takes several per record. Reads, counts and new entry
    // numbers see only what was gathered since the last commit: it is for
    // filling a new configuration. False for a null storage.
    bool AttachGathered(IStorage* configuration);
    // With commit on a writable accessor: commits the cached item storages,
    // "EFS_FILES" and the configuration; without: reverts them. Then
    // releases everything. Nothing happens when detached.
    void Detach(bool commit);
    // Commits what Detach(true) commits, keeping everything open.
    bool CommitAll();
    bool IsAttached() const { return configuration_ != nullptr; }
    bool IsReadOnly() const { return readOnly_; }

    // NV item records: "%08d" of the index inside the item storage "%08d"
    // of the item; 134 bytes: item, index, the length word 134, 128 data
    // bytes. `data` points to 128 bytes.
    bool WriteItem(WORD item, const BYTE* data, WORD* status, WORD index);
    // True when the whole record was read and carries the item asked for;
    // status is its stored length word.
    bool ReadItem(WORD item, BYTE* data, WORD* status, WORD index);
    // The record of the position-th index of the item.
    bool ReadItemAt(DWORD position, WORD item, BYTE* data, WORD* status, WORD* index);
    bool GetItemNumber(DWORD position, WORD* item);
    int CountItems();
    // All indexes of all items; -1 when an item's indexes cannot be listed.
    int CountRecords();
    int CountIndexes(WORD item);
    // One more than the highest stored number, 0 when none, -1 on failure.
    int GetNextItemNumber();
    int GetNextIndexNumber(WORD item);
    bool DeleteItem(WORD item);
    bool DeleteIndex(WORD item, WORD index);

    // The configuration's named streams: ConfigurationStreams. The roaming
    // lists stored, in enumeration order.
    int CountRoamingLists();
    bool GetRoamingNam(DWORD position, DWORD* nam);
    static std::string GetRoamingListName(DWORD nam);

    // EFS file entries in "EFS_FILES": "EFS_" + "%08d" of the entry number;
    // a 16-bit path length, the path (at most 259 bytes), then the content.
    // A new entry takes the lowest free number.
    bool AddEfsFile(IStream* content, const char* path);
    bool ReadEfsFile(IStream* target, std::string& path, DWORD entry);
    // The content of the first entry with that path; when none has it the
    // caller's stream is cut to length 0 and the result is false.
    bool FindEfsFile(IStream* target, const char* path);
    bool GetEfsEntryNumber(DWORD position, DWORD* entry);
    int CountEfsFiles();

private:
    friend class vemo::backup::ConfigurationStreams<CZrnPhoneStorage>;
    IStorage* readConfiguration() { return configuration_.Get(); }
    IStorage* writeConfiguration() { return writable() ? configuration_.Get() : nullptr; }
    void roamingListWritten() { roamingValid_ = false; }

    enum class Access { Read, Modify, Create };
    using StoragePtr = vemo::com::ComPtr<IStorage>;

    // The item storage: the cached one, else opened (Read: with read
    // access and not cached), else created (Create only). Modify and
    // Create enter it in the cache, so that Detach commits it.
    StoragePtr itemStorage(WORD item, Access access);
    // "EFS_FILES": the held one, else opened for reading, or opened (or
    // created) for writing and then held.
    StoragePtr efsStorage(bool forWriting);
    bool buildItemList();
    bool buildIndexList(WORD item);
    bool buildRoamingList();
    bool buildEfsList();
    // Over "EFS_FILES" already open (null when there is none).
    bool buildEfsList(IStorage* efs);
    bool readEfsEntry(IStorage* efs, DWORD entry, IStream* target, std::string& path, bool withContent);
    void markItemsStale();
    bool writable() const { return configuration_ && !readOnly_; }
    // The gathered writes into the configuration, and its commit.
    bool publishGathered();

    // The storage written to: the configuration, or the gathering storage.
    StoragePtr configuration_;
    // The configuration while writes are gathered.
    StoragePtr target_;
    StoragePtr efsFiles_;
    std::map<WORD, StoragePtr> itemCache_;
    std::vector<std::uint32_t> items_;
    std::vector<std::uint32_t> indexes_;
    std::vector<std::uint32_t> roamingNams_;
    std::vector<std::uint32_t> efsEntries_;
    int currentItem_ = -1;
    bool readOnly_ = false;
    bool itemsValid_ = false;
    bool indexesValid_ = false;
    bool roamingValid_ = false;
    bool efsValid_ = false;
};

// A compound storage in memory: a docfile on lock bytes over global
// memory, with the caller's mode plus create.
HRESULT CreateStorageInMemory(DWORD mode, IStorage** storage);
// Copies the whole of one storage into another (CopyTo without exclusions).
HRESULT CopyWholeStorage(IStorage* source, IStorage* target);
