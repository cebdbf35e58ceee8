// What the newer models share beside the model engine: their two roaming
// lists (one per NAM) with the read, write and LoadPRL rules of their own,
// the item-372 value that group kind 19 gets before it loads, and a
// temporary compound file that carries the phone's voice-recognition data
// ("uivrState.dat" and the folder "VoiceDB", in the EFS transfer storage's
// layout) from a load from the phone to a backup file ("VR_Backup") and from
// a backup file to a save to the phone ("VR_FromZRN"). The model engine owns
// one for each class whose description asks for it and calls it on the
// transfer's thread inside the operation lock; LoadPrl runs without that
// lock, so the lists are guarded by a lock of their own. Operations marked
// "throws" leave a failure as a _com_error; the others return it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>

#include "com/com_ptr.h"
#include "com/storage/structured_storage.h"
#include "interfaces/orvel_modules.h"
#include "interfaces/orvel_tarrow.h"

class CZrnPhoneStorage;

namespace vemo::models {

// The longest roaming list LoadPRL keeps: the longest file the phone
// component sends (an IS-683-A list of 65535 bytes behind a 5-byte header).
inline constexpr std::size_t kMaxRoamingListFile = 5 + 0xFFFF;
// NV item 372 (NV_SMS_BC_SERVICE_TABLE_SIZE_I), which group 19 takes
// through its slot 4, from the phone or a ZRN configuration.
inline constexpr WORD kServiceTableSizeItem = 372;

// Creates the group of `clsid` aggregated by `outer` into `member` (the
// inner unknown); throws the creation's failure, E_NOINTERFACE for none.
void CreateAggregatedNvGroup(REFCLSID clsid, com::ComPtr<IUnknown>& member, IUnknown* outer);

// Each NAM's roaming list, `listOf(nam)` (none where it is null), into a ZRN
// configuration: the list's stream and its item-231 record, and item 217's
// alike where asked, each record with the NAM in data byte 0. Throws: the
// first write refused ends it as requireZrnWrite does.
void writeZrnRoamingLists(CZrnPhoneStorage& accessor, int nams,
    const std::function<com::ComPtr<IStream>(int nam)>& listOf, bool item217);
// A write of a save's ZRN extras (`written` false: the configuration refused
// it) fails the save with STG_E_WRITEFAULT, the result of a group's save for
// a refused record: the accessor gives no HRESULT of the storage's. Its
// writes not committed are reverted and it is detached first. Throws.
void requireZrnWrite(CZrnPhoneStorage& accessor, bool written);
// The end of a save's ZRN extras: the accessor's commit, then its detach; a
// commit that fails is a refused write. Throws.
void commitZrnExtras(CZrnPhoneStorage& accessor);

class OrvelModelBase {
public:
    // What StgCreateDocfile is for the temporary file (tests make it fail).
    using DocfileCreator = HRESULT (*)(const OLECHAR*, DWORD, DWORD, IStorage**);

    OrvelModelBase() = default;
    virtual ~OrvelModelBase();
    OrvelModelBase(const OrvelModelBase&) = delete;
    OrvelModelBase& operator=(const OrvelModelBase&) = delete;

    // A new file "ZRT..." in the private folder of temporary model files
    // (temporaryFolder), opened as a direct compound file.
    HRESULT CreateTempStorage();
    // Releases the storage and deletes the file, whenever one was named.
    void DeleteTempStorage();

    // Throws.
    void RequestPrlFromPhone(SHORT nam, IOrvelModServiceProgramming* sp);
    HRESULT LoadPrl(SHORT nam, IUnknown* unk);
    // Throws; code 60 passes when acceptCode60.
    void SendPrlToPhone(LONG nam, IOrvelModServiceProgramming* sp, bool acceptCode60);
    // Item 372's first two data bytes, or -1 for a non-zero status; throws.
    SHORT ReadServiceTableSize(IOrvelModServiceProgramming* sp);
    // Throws.
    void LoadGroup19FromPhone(IUnknown* group, SHORT value, IUnknown* sp, IUnknown* phone, IUnknown* translate,
        BSTR spCode, SHORT instanceId, LONG code);
    void LoadGroup19FromStorage(IUnknown* unk, LONG streamType, IUnknown* group, IUnknown* translate);
    // Stream type 0 into a storage: the roaming lists held and their item-231
    // records, committed. Throws (a refused write or commit: requireZrnWrite).
    void SavePrlsToStorage(IUnknown* unk, LONG streamType);

    HRESULT BackupVoiceData(IOrvelPhone* phone);
    HRESULT CopyVoiceBackupToStorage(IStorage* dest);
    HRESULT CopyVoiceBackupFromStorage(IStorage* src);
    HRESULT RestoreVoiceData(IOrvelPhone* phone);

    // The roaming list held for nam 0 or 1 (a new reference), or null.
    com::ComPtr<IStream> prlStream(int nam);
    // The temporary file's path; empty when there is none.
    std::filesystem::path tempFileName() const { return tempFileName_; }
    IStorage* tempStorage() const { return tempStorage_.Get(); }
    void setDocfileCreator(DocfileCreator creator) { createDocfile_ = creator; }

    // Where the temporary files go: "models" in the runtime folder (0700).
    static std::filesystem::path temporaryFolder();

private:
    void setPrlStream(int nam, com::ComPtr<IStream> stream);

    std::mutex prlMutex_;
    com::ComPtr<IStream> prlStream_[2];
    std::filesystem::path tempFileName_;
    com::ComPtr<IStorage> tempStorage_;
    DocfileCreator createDocfile_ = &StgCreateDocfile;
};

} // namespace vemo::models
