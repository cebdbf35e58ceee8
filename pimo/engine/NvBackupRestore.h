// NV backup into BRT files and restore from them, item by item through the
// client library's flat functions on a handle its owner gives it; a run log
// per run in the log folder. Owned by the phone access object; every run
// blocks the caller's thread (the engine's), which also gets the progress
// callback. No locks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <istream>
#include <string>
#include <vector>

#include "nvfile/NvArrayItem.h"
#include "nvfile/NvItemTransfer.h"

namespace vemo::pimo {

class CNvBackupRestore {
public:
    using ProgressCallback = std::function<void(int itemId, int percent)>;

    CNvBackupRestore() = default;
    ~CNvBackupRestore();
    CNvBackupRestore(const CNvBackupRestore&) = delete;
    CNvBackupRestore& operator=(const CNvBackupRestore&) = delete;

    void SetHandle(SarnContextHandle handle) { handle_ = handle; }
    SarnContextHandle GetHandle() const { return handle_; }
    void SetFiles(const std::string& listPath, const std::string& brtPath);
    void SetProgressCallback(ProgressCallback callback) { progress_ = std::move(callback); }
    // The code is kept (never logged) and sent before every later run.
    void SetSpc(const std::string& spc);
    void ClearSpc();
    void SetLogFileName(const std::string& name) { logFileName_ = name; }
    void EnableLog();
    void DisableLog() { logEnabled_ = false; }
    void Configure(int port, const std::string& listPath, const std::string& brtPath);
    void SetPort(int port) { port_ = port; }
    void SetPortText(const std::string& text);
    std::string GetLastError() const { return lastError_; }
    const CNvItemList& Items() const { return items_; }

    bool BackupListToFile(std::uint16_t& count, int& rate);
    bool BackupAllToFile(int highestId, std::uint16_t& count);
    bool RestoreFromFile(std::uint16_t& count, int& rate);
    bool RestoreAndCheck(std::uint16_t& count, std::uint16_t& readable);
    bool BackupFromList(std::uint16_t& count, int& rate);
    bool BackupAll(int highestId, std::uint16_t& count);
    bool WriteBrtFile();
    bool ReadBrtFile();
    bool Restore(std::uint16_t& count, int& rate);
    // 1 stored, 5 not initialised, 0 nothing stored.
    int ReadArrayItem(CNvArrayItem& item);
    // The number of answered chunks; status: the first refusing chunk's, else 0.
    int WriteArrayItem(const CNvArrayItem& item, std::uint16_t& status);
    bool CheckReadable(std::uint16_t& readable);
    static int CountLines(std::istream& file);

    // The object's own connection (the engine connects through CPhoneAccess).
    bool Connect();
    void Disconnect();
    bool StartLibraryLog();

    // Splits an NV list line into its name and id; false for an empty line.
    static bool ParseListLine(const std::string& line, std::string& name, int& id);
    using ListEntry = nv::ListEntry;
    // The entries of an NV list's text (the header and empty lines
    // skipped); returns its number of lines, the header included.
    static int ParseList(const std::string& content, std::vector<ListEntry>& entries);

private:
    enum class Read { Stored, NotInitialised, Nothing };
    // Reads one item into `item` as a backup does; the NV status and
    // whether the phone answered come back for the log.
    Read readItem(CNvArrayItem& item, bool& answered, std::uint16_t& status);
    // What a backup counted, for its closing lines in the log.
    struct BackupTally {
        int stored = 0;
        int notInitialised = 0;
    };
    // Reads one item into the list when the phone has it, and logs it.
    void backupItem(CNvArrayItem& item, const std::string& name, BackupTally& tally);
    // A backup's opening: the log opened, its mode written, the phone
    // checked (false, the log closed, without one).
    bool beginBackup();
    // A backup's end: `count` set, the totals written, the log closed.
    void endBackup(int found, const BackupTally& tally, std::uint16_t& count);
    bool phoneReady();
    void openLog();
    void log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void logItem(const std::string& name, int id, bool answered, std::uint16_t status);
    void closeLog();
    void progress(int id, double part, double whole);

    SarnContextHandle handle_ = nullptr;
    int port_ = 0;
    std::string listPath_;
    std::string brtPath_;
    CNvItemList items_;
    std::string spc_;
    bool logEnabled_ = false;
    bool sendSpc_ = false;
    ProgressCallback progress_;
    std::string logFileName_;
    std::string lastError_ = "No error";
    std::FILE* log_ = nullptr;
};

} // namespace vemo::pimo
