/*
 * Backs up NV items from a phone into BRT files and restores them, item by item, through the
 * library handle in `handle_`. A backup reads ids, either from a parsed list or from the range 0
 * to a highest id, into `items_`, and `WriteBrtFile` then encodes the list into the file. A
 * restore decodes the file into `items_` and writes each record back. Each run opens its own log,
 * checks the phone (sending the SPC when one is set), reports progress once per item, then closes
 * the log. Most failures leave a text in `lastError_` and return false.
 */
#include "pimo/engine/NvBackupRestore.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include <sarn.h>

#include "nvfile/BrtFile.h"
#include "nvfile/NvItemTransfer.h"
#include "pimo/engine/PhoneAccessCallbacks.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "platform/replacing_file.h"
#include "platform/tick.h"
#include "platform/time_scale.h"

namespace vemo::pimo {
namespace {

// Caps the range `BackupAllToFile` reads, so it reads at most the 4001 ids 0 to 4000.
constexpr int kHighestIdLimit = 4000;
// The name given to records read by id range, which have no list name.
constexpr const char* kNoName = "Name not available";
// 65536 items of the longest length are far more than a phone holds.
constexpr std::streamoff kMaxBrtSize = 4 + 65536LL * (8 + 256 * 128);

// Truncates toward zero: part 2 of whole 3 gives 66. A zero or negative whole gives 0 instead of
// dividing by zero.
int percent(double part, double whole)
{
    return whole > 0 ? static_cast<int>(part / whole * 100.0) : 0;
}

// Progress never passes 100: an id range's last id counts one past its
// highest id.
int progressPercent(double part, double whole)
{
    return std::min(percent(part, whole), 100);
}

} // namespace

// Closes any open run log and wipes the kept SPC before the object goes.
CNvBackupRestore::~CNvBackupRestore()
{
    closeLog();
    ClearSpc();
}

void CNvBackupRestore::SetFiles(const std::string& listPath, const std::string& brtPath)
{
    listPath_ = listPath;
    brtPath_ = brtPath;
}

void CNvBackupRestore::SetSpc(const std::string& spc)
{
    spc_ = spc;
    sendSpc_ = true;
}

void CNvBackupRestore::ClearSpc()
{
    // The code does not linger in freed memory.
    std::fill(spc_.begin(), spc_.end(), '\0');
    spc_.clear();
    sendSpc_ = false;
}

void CNvBackupRestore::EnableLog()
{
    logEnabled_ = true;
    // The default name applies only when none was set, so a name given earlier through
    // `SetLogFileName` is kept.
    if (logFileName_.empty()) {
        logFileName_ = "log.txt";
    }
}

void CNvBackupRestore::Configure(int port, const std::string& listPath, const std::string& brtPath)
{
    port_ = port;
    SetFiles(listPath, brtPath);
    // The progress callback is dropped here, so it must be set again after `Configure`.
    progress_ = nullptr;
}

void CNvBackupRestore::SetPortText(const std::string& text)
{
    // Text without leading digits gives port 0.
    port_ = decimalValue(text);
}

void CNvBackupRestore::openLog()
{
    closeLog();
    if (!logEnabled_) {
        return;
    }
    const auto folder = platform::logDirectory();
    // If the log folder cannot be found or the file cannot be created, `logEnabled_` is cleared.
    // Later runs then stay unlogged until `EnableLog` is called again.
    if (folder.ok()) {
        const std::string path = (*folder / logFileName_).string();
        log_ = platform::createPrivateStream(path, platform::LinkAtPath::Refuse);
    }
    if (log_ == nullptr) {
        logEnabled_ = false;
    }
}

void CNvBackupRestore::log(const char* format, ...)
{
    // This does nothing without an open file, so runs call it whether or not logging is on.
    if (log_ == nullptr) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(log_, format, arguments);
    va_end(arguments);
}

void CNvBackupRestore::logItem(const std::string& name, int id, bool answered, std::uint16_t status)
{
    if (log_ != nullptr) {
        std::fprintf(log_, "%s Id:%d result:%d; status:%d\n", name.c_str(), id, answered ? 1 : 0, status);
    }
}

void CNvBackupRestore::closeLog()
{
    if (log_ != nullptr) {
        std::fclose(log_);
        log_ = nullptr;
    }
}

void CNvBackupRestore::progress(int id, double part, double whole)
{
    if (progress_) {
        progress_(id, progressPercent(part, whole));
    }
}

bool CNvBackupRestore::phoneReady()
{
    // The log is closed on this failure, so callers can simply return false.
    if (SARN_IsPhoneConnected(handle_) == 0) {
        lastError_ = "No phone connnected";
        log("No phone connnected\n");
        closeLog();
        return false;
    }
    if (sendSpc_) {
        // The code goes out in a fixed 6-byte buffer: a shorter code is padded with zero bytes,
        // and a longer one is cut to its first six characters.
        std::uint8_t code[6] = {};
        std::memcpy(code, spc_.data(), std::min(spc_.size(), sizeof code));
        std::uint8_t verdict = 0;
        SARN_DIAG_SPC_F(handle_, code, &verdict);
        // The buffer is wiped after the call so the code does not stay on the stack.
        std::memset(code, 0, sizeof code);
    }
    return true;
}

void CNvBackupRestore::backupItem(CNvArrayItem& item, const std::string& name, BackupTally& tally)
{
    bool answered = false;
    std::uint16_t status = 0;
    // Only a stored read adds the record to the list, which keeps its own copy, so the caller can
    // reuse `item` for the next id.
    switch (readItem(item, answered, status)) {
    case Read::Stored:
        items_.Add(item);
        ++tally.stored;
        break;
    case Read::NotInitialised: ++tally.notInitialised; break;
    case Read::Nothing: break;
    }
    logItem(name, item.GetId(), answered, status);
}

CNvBackupRestore::Read CNvBackupRestore::readItem(CNvArrayItem& item, bool& answered, std::uint16_t& status)
{
    // Maps the transfer layer's answer onto the backup's three outcomes; an inactive item counts
    // as not initialised.
    switch (nv::readItem(handle_, item, answered, status)) {
    case nv::ItemRead::Stored: return Read::Stored;
    case nv::ItemRead::NotActive: return Read::NotInitialised;
    case nv::ItemRead::Nothing: break;
    }
    return Read::Nothing;
}

bool CNvBackupRestore::ParseListLine(const std::string& line, std::string& name, int& id)
{
    return nv::parseListLine(line, name, id);
}

int CNvBackupRestore::ParseList(const std::string& content, std::vector<ListEntry>& entries)
{
    return nv::parseList(content, entries);
}

int CNvBackupRestore::CountLines(std::istream& file)
{
    return nv::countLines(file);
}

bool CNvBackupRestore::BackupFromList(std::uint16_t& count, int& rate)
{
    std::ifstream file(listPath_, std::ios::binary);
    if (!file) {
        lastError_ = "NV list open failed";
        return false;
    }
    // The size is measured first, so a failed `tellg` or a list over `nv::kMaxListSize` is refused
    // before anything is read.
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    if (size < 0 || size > static_cast<std::streamoff>(nv::kMaxListSize)) {
        lastError_ = "NV list open failed";
        return false;
    }
    std::string content(static_cast<std::size_t>(size), '\0');
    file.seekg(0);
    file.read(content.data(), size);
    std::vector<ListEntry> entries;
    const int lineCount = ParseList(content, entries);
    // A list without entries leaves the phone and the BRT file alone.
    if (entries.empty()) {
        lastError_ = "NV list holds no entries";
        return false;
    }

    if (!beginBackup()) {
        return false;
    }
    BackupTally tally;
    int processed = 0;
    // One record is reused for every entry; its name and id are overwritten, and `backupItem`
    // reads the data into it.
    CNvArrayItem item;
    for (const auto& [name, id] : entries) {
        item.SetName(name);
        item.SetId(id);
        ++processed;
        // The header line counts in the whole, as the list's own lines do.
        progress(id, processed, lineCount);
        backupItem(item, name, tally);
    }
    // The share of entries actually stored: 2 stored of 3 processed gives 66.
    rate = percent(tally.stored, processed);
    endBackup(processed, tally, count);
    return true;
}

bool CNvBackupRestore::BackupAll(int highestId, std::uint16_t& count)
{
    if (!beginBackup()) {
        return false;
    }
    BackupTally tally;
    CNvArrayItem item;
    item.SetName(kNoName);
    // Reads ids 0 through `highestId` inclusive. A negative `highestId` reads nothing, and the
    // `std::max` below reports 0 entries found.
    for (int id = 0; id <= highestId; ++id) {
        item.SetId(id);
        // A range of the one id 0 is done once it is read.
        progress(id, highestId > 0 ? id + 1 : 1, highestId > 0 ? highestId : 1);
        backupItem(item, kNoName, tally);
    }
    endBackup(std::max(highestId + 1, 0), tally, count);
    return true;
}

bool CNvBackupRestore::beginBackup()
{
    openLog();
    log("Backup mode\n\n");
    return phoneReady();
}

void CNvBackupRestore::endBackup(int found, const BackupTally& tally, std::uint16_t& count)
{
    // The stored count is narrowed to 16 bits for the caller.
    count = static_cast<std::uint16_t>(tally.stored);
    log("\n%d entries found in input file.\n%d were not initialized.\n", found, tally.notInitialised);
    log("In total %d NV items were backuped.\n", tally.stored);
    closeLog();
}

int CNvBackupRestore::ReadArrayItem(CNvArrayItem& item)
{
    return nv::readArrayItem(handle_, item);
}

int CNvBackupRestore::WriteArrayItem(const CNvArrayItem& item, std::uint16_t& status)
{
    return nv::writeArrayItem(handle_, item, status);
}

bool CNvBackupRestore::WriteBrtFile()
{
    // The whole list is encoded at once, then the file's contents are replaced with mode 0600,
    // readable and writable by the owner only.
    const std::vector<std::uint8_t> bytes = brt::encode(items_);
    if (!platform::replaceFileContents(brtPath_, bytes.data(), bytes.size(), 0600).ok()) {
        lastError_ = "Output file creation error";
        std::fprintf(stderr, "File creation error\n");
        return false;
    }
    return true;
}

bool CNvBackupRestore::ReadBrtFile()
{
    items_.RemoveAll();
    std::ifstream file(brtPath_, std::ios::binary);
    if (!file) {
        lastError_ = "NV file open error";
        std::fprintf(stderr, "Output file open error.\n");
        return false;
    }
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    if (size < 0) {
        lastError_ = "NV file open error";
        return false;
    }
    // Refused before allocating, so an oversized file never gets a buffer.
    if (size > kMaxBrtSize) {
        lastError_ = "NV file format error: the file is larger than any backup";
        return false;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(bytes.data()), size)) {
        lastError_ = "NV file open error";
        return false;
    }
    std::string error;
    // The decoder's own error text becomes `lastError_`.
    if (!brt::decode(bytes, items_, error)) {
        lastError_ = error;
        return false;
    }
    return true;
}

bool CNvBackupRestore::Restore(std::uint16_t& count, int& rate)
{
    openLog();
    if (!phoneReady()) {
        return false;
    }
    log("Restore mode\n\n");
    // Writes whatever `items_` holds, normally what `ReadBrtFile` just decoded.
    const int total = items_.GetCount();
    int written = 0;
    for (int i = 0; i < total; ++i) {
        const CNvArrayItem& item = *items_.ItemAt(i);
        // Progress is reported before each write, so the first item shows 0 and the last shows
        // (total - 1) / total.
        progress(item.GetId(), i, total);
        std::uint16_t status = 0;
        const bool answered = nv::writeItem(handle_, item, status);
        // An item counts as written only when the phone answered and returned status 0.
        if (answered && status == 0) {
            ++written;
        }
        logItem(item.GetName(), item.GetId(), answered, status);
    }
    count = static_cast<std::uint16_t>(written);
    log("\n%d NV items found.\n%d successfuly downloaded to mobile.\n", total, written);
    closeLog();
    // An empty list gives rate 0 through `percent`.
    rate = percent(written, total);
    return true;
}

bool CNvBackupRestore::BackupListToFile(std::uint16_t& count, int& rate)
{
    // Cleared first so the file holds only this run's records.
    items_.RemoveAll();
    return BackupFromList(count, rate) && WriteBrtFile();
}

bool CNvBackupRestore::BackupAllToFile(int highestId, std::uint16_t& count)
{
    items_.RemoveAll();
    // The requested highest id is capped at `kHighestIdLimit` before the range is read.
    return BackupAll(std::min(highestId, kHighestIdLimit), count) && WriteBrtFile();
}

bool CNvBackupRestore::RestoreFromFile(std::uint16_t& count, int& rate)
{
    return ReadBrtFile() && Restore(count, rate);
}

bool CNvBackupRestore::RestoreAndCheck(std::uint16_t& count, std::uint16_t& readable)
{
    int rate = 0;
    std::uint16_t written = 0;
    // `Restore`'s own count and rate are discarded; `count` here is the number of records in the
    // file.
    if (!ReadBrtFile() || !Restore(written, rate)) {
        return false;
    }
    count = static_cast<std::uint16_t>(items_.GetCount());
    return CheckReadable(readable);
}

bool CNvBackupRestore::CheckReadable(std::uint16_t& readable)
{
    if (!phoneReady()) {
        return false;
    }
    int good = 0;
    for (int i = 0; i < items_.GetCount(); ++i) {
        // A fresh record for each id, so a failed read carries no data over from the previous
        // item. The data read is dropped; only a stored result counts.
        CNvArrayItem probe;
        probe.SetName(kNoName);
        probe.SetId(items_.ItemAt(i)->GetId());
        bool answered = false;
        std::uint16_t status = 0;
        if (readItem(probe, answered, status) == Read::Stored) {
            ++good;
        }
    }
    readable = static_cast<std::uint16_t>(good);
    // True only when every record read back; an empty list gives true with `readable` 0.
    return good == items_.GetCount();
}

bool CNvBackupRestore::Connect()
{
    SARN_SetServerMode(1);
    // The port number is narrowed to 16 bits for the library.
    handle_ = SARN_OpenPhonePort(static_cast<std::uint16_t>(port_));
    installPhoneAccessCallbacks(handle_);
    ::Sleep(platform::scaledMs(250));
    SARN_GetServerModeFlags(nullptr, nullptr, nullptr, nullptr);
    return SARN_IsPhoneConnected(handle_) != 0;
}

void CNvBackupRestore::Disconnect()
{
    // The handle is cleared so nothing later uses the closed port.
    SARN_ClosePhonePort(handle_);
    handle_ = nullptr;
}

bool CNvBackupRestore::StartLibraryLog()
{
    const auto folder = platform::logDirectory();
    if (!folder.ok()) {
        return false;
    }
    SARN_StartLogging(handle_, (*folder / "ZLog.txt").string().c_str());
    // True when the library accepts the flags; the log file goes in the platform log folder.
    return SARN_SetLogFlags(handle_, 14) != 0;
}

} // namespace vemo::pimo
