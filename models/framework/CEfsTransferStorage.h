// Copies EFS files between a phone (through the phone component's EFS
// module) and a structured storage, and back: "EFS_Dir" (per file its
// attributes, creation date and path, the backup-file library's EFS file
// record) and "EFS_Data" (per file its bytes) lie directly in the storage it
// is given, each file's two streams named "%08X" of its number. The newer
// models' base carries the phone's voice-recognition data with it. One
// object serves one backup or one restore on one thread (the model's
// operation thread); it takes no lock and sleeps on that thread between
// retries (the pauses go through the time scale).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "com/bstr.h"
#include "com/com_ptr.h"
#include "com/storage/structured_storage.h"
#include "interfaces/orvel_efs.h"

namespace vemo::models {

// Whether `hr` is the EFS module's answer for a path that does not exist:
// phone code 108 (low word 0x206C, the older requests' status 8), or the
// EFS2 phones' ENOENT (low word 0x20CA), their form of the same answer.
bool isMissingEfsPath(HRESULT hr);

// Whether a stored path may be written back during a voice-data restore:
// "uivrState.dat" or a path inside "VoiceDB/", one leading "/" allowed, no
// empty, "." or ".." component.
bool isVoiceDataPath(std::string_view path);

// The largest file a restore writes to a phone; a data stream larger than
// this refuses the restore before anything is written.
inline constexpr ULONGLONG kMaxRestoredFile = 16u * 1024 * 1024;

class CEfsTransferStorage {
public:
    CEfsTransferStorage() = default;
    ~CEfsTransferStorage();
    CEfsTransferStorage(const CEfsTransferStorage&) = delete;
    CEfsTransferStorage& operator=(const CEfsTransferStorage&) = delete;

    // Create and Open throw E_POINTER for a null parent and return every
    // other failure; the other operations catch theirs: a failed EFS call
    // is its HRESULT, anything else E_FAIL.
    HRESULT Create(IStorage* parent);
    HRESULT Open(IStorage* parent);

    HRESULT BackupFileIfEfs(const char* path, IOrvelModEfs* efs);
    HRESULT BackupFile(const char* path, IOrvelModEfs* efs);
    HRESULT BackupDirectory(const char* dir, IOrvelModEfs* efs);
    HRESULT BackupDirectoryTree(BSTR dir, IOrvelModEfs* efs);
    HRESULT ListFiles(BSTR dir, IOrvelModEfs* efs, std::vector<std::string>& list);
    HRESULT RemoveMarkedFiles(const char* dir, IOrvelModEfs* efs);
    // Writes every stored voice-data file back in ascending path order;
    // entries outside the voice data are skipped (logged) and make the
    // result E_FAIL once the others are written.
    HRESULT RestoreAll(IOrvelModEfs* efs);
    HRESULT WriteFileToPhone(const std::string& path, EfsFileAttributes attributes, DWORD creationDate,
        IStream* content, IOrvelModEfs* efs);
    HRESULT CopyTo(IStorage* dest);

    // The files held: path to stream name, in path order.
    const std::map<std::string, std::string>& files() const { return fileMap_; }

private:
    void release();
    HRESULT backupOne(const char* path, IOrvelModEfs* efs);

    com::ComPtr<IStorage> dirStorage_;
    com::ComPtr<IStorage> dataStorage_;
    com::ComPtr<IStorage> parentStorage_;
    std::map<std::string, std::string> fileMap_;
};

} // namespace vemo::models
