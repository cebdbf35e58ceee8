// The front ends' NV item file: backs up the NV items named in an NV list
// file into a BRT file and writes a BRT file's items back, item by item
// through the front ends' build of the client library. The BRT format and
// the item transfers are the engine's (pimo/engine NvItemTransfer, BrtFile);
// this class keeps the front ends' own face: no SPC, no run log, its lines
// on standard output, its last-error texts, Stop and the progress callback.
// Used by one thread at a time (a run's worker, which also gets the
// progress callback); Stop may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <istream>
#include <string>

#include "nvfile/NvArrayItem.h"

typedef void* SarnContextHandle;

using vemo::pimo::CNvArrayItem;
using vemo::pimo::CNvItemList;

class CNvItemFile {
public:
    using ProgressCallback = std::function<void(int itemNumber, int percent)>;

    CNvItemFile() = default;
    CNvItemFile(const CNvItemFile&) = delete;
    CNvItemFile& operator=(const CNvItemFile&) = delete;

    void SetHandle(SarnContextHandle handle) { handle_ = handle; }
    void SetProgressCallback(ProgressCallback callback) { progress_ = std::move(callback); }
    void SetFiles(const std::string& listPath, const std::string& brtPath);
    // Where the run's lines go (standard output unless a caller says).
    void SetOutput(std::FILE* output) { output_ = output; }
    // Ends a running loop before its next item; any thread.
    void Stop() { continue_.store(false); }

    bool Backup();
    bool Restore();
    bool ReadPhoneItems();
    // 1 stored, 5 not active, 0 nothing stored (engine's element rules).
    int ReadArrayItem(CNvArrayItem& item);
    bool SaveFile();
    bool LoadFile();
    bool WritePhoneItems();
    // The parts answered; status of the first refusing part, else 0.
    int WriteArrayItem(const CNvArrayItem& item, std::uint16_t& status);
    static int CountListLines(std::istream& file);

    const std::string& GetLastError() const { return lastError_; }
    bool IsRunning() const { return running_.load(); }
    const CNvItemList& Items() const { return items_; }

private:
    bool fail(const char* line, const char* error);
    bool phoneConnected();
    void progress(int itemNumber, int part, int whole);

    SarnContextHandle handle_ = nullptr;
    std::string listPath_;
    std::string brtPath_;
    CNvItemList items_;
    ProgressCallback progress_;
    std::FILE* output_ = stdout;
    std::atomic<bool> continue_{false};
    std::atomic<bool> running_{false};
    std::string lastError_ = "No error";
};
