// The EFS backup storage: "EFS_Backup" inside a parent storage (normally a
// ZRN configuration), with "EFS_Dir" (per file: attributes, creation date
// and path) and "EFS_Data" (per file: its bytes), both streams of a file
// named "%08X" of its entry number. The phone component's EFS backup object
// writes it during an NV backup; the download agent reads it back. Its
// storages are direct: what it writes reaches the parent at once and is
// committed by the parent's owner. Belongs to the thread of the operation
// that made it; no lock.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "com/com_ptr.h"
#include "agents/download/backup/efs_file_record.h"
#include "com/storage/structured_storage.h"

class CEfsBackupStorage {
public:
    // Paths are at most 259 bytes.
    static constexpr std::size_t kMaxPath = vemo::backup::kEfsRecordMaxPath;

    CEfsBackupStorage() = default;
    virtual ~CEfsBackupStorage() { Close(); }
    CEfsBackupStorage(const CEfsBackupStorage&) = delete;
    CEfsBackupStorage& operator=(const CEfsBackupStorage&) = delete;

    // Creates "EFS_Backup" in the parent (replacing an earlier one) with
    // its two storages; the file list starts empty.
    bool Create(IStorage* parent);
    // Opens the three storages and lists the stored paths. False, quietly,
    // when the parent holds no EFS backup.
    bool Open(IStorage* parent);
    void Close();

    // Stores one file: a path already stored keeps its entry and has its
    // streams replaced; a new path takes the lowest free entry number.
    bool AddFile(const char* path, IStream* content, WORD attributeMask, BYTE bufferingOption, BYTE cleanupOption,
        DWORD creationDate);
    // Copies the stored content into the caller's stream (rewound after)
    // and hands back the attributes and date. The caller's stream is left
    // alone when the path is not stored.
    bool GetFile(const char* path, IStream* target, WORD* attributeMask, BYTE* bufferingOption, BYTE* cleanupOption,
        DWORD* creationDate);
    // The path of the entry whose streams are named "%08X" of `entry`.
    bool GetFileName(DWORD entry, std::string& path) const;

private:
    struct FileEntry {
        std::string path;
        std::string streamName;
    };

    bool loadFileList();
    void addEntry(std::string path, std::string streamName);
    std::uint32_t takeFreeNumber();

    vemo::com::ComPtr<IStorage> backup_;
    vemo::com::ComPtr<IStorage> directory_;
    vemo::com::ComPtr<IStorage> data_;
    std::vector<FileEntry> files_;
    std::unordered_map<std::string, std::size_t> byPath_;
    std::unordered_map<std::string, std::size_t> byStreamName_;
    // Entry numbers named by the directory's streams, duplicates included.
    std::set<std::uint32_t> usedNumbers_;
    std::uint32_t lowestFree_ = 0;
};
