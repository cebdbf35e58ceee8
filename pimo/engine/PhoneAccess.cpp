/*
 * Holds one client-library handle per CPhoneAccess object and passes each phone operation to the
 * library's flat functions with that handle. Connect and Attach store the handle through
 * setHandle, which also enters the object in a process-wide registry keyed by the handle's low 32
 * bits. The installed download callback finds the object there under the registry lock and passes
 * it each event record. OnDownloadEvent turns those records into progress and status texts for the
 * sink, using a shared total that the start event sets. Each BRT backup or restore first sets up
 * the owned backup object through prepareBrt.
 */
#include "pimo/engine/PhoneAccess.h"

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>
#include <mutex>

#include <sarn.h>

#include "pimo/engine/PhoneAccessCallbacks.h"
#include "pimo/engine/PimoEngineSink.h"
#include "pimo/engine/download_status_texts.h"
#include "platform/tick.h"
#include "platform/time_scale.h"
#include "protocol/byte_io.h"
#include "protocol/efs2.h"

namespace vemo::pimo {
namespace {

// Timeout in milliseconds that SendRaw gives SARN_SendSync for its single exchange; EfsCreateEmpty
// uses the EFS protocol's own timeout instead.
constexpr std::uint32_t kRawTimeoutMs = 200;
// Status code at which DownloadStatusText sets the connect state to -1.
constexpr int kAbortedStatus = 103;
// Rate, compared with the one each BRT run reports, at or above which runTwice accepts a run at
// once.
constexpr int kGoodRate = 90;

// A BRT transfer, `run(count, rate)`: 1 when a run reaches kGoodRate; a run
// that succeeds short of it is made once more, whose success alone counts
// unless `secondNeedsRate`; -1 for a run that fails.
template <class Run> int runTwice(Run run, bool secondNeedsRate)
{
    // Example with secondNeedsRate false: a first run at rate 70 leads to a second run, and a
    // successful second run returns 1 even at rate 10. With it true, the second run also needs 90,
    // or the loop ends and -1 is returned.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Both start at zero on each attempt, so a run that never sets rate counts as rate 0 and
        // does not carry over the first attempt's value.
        std::uint16_t count = 0;
        int rate = 0;
        if (!run(count, rate)) {
            return -1;
        }
        if (rate >= kGoodRate || (attempt == 1 && !secondNeedsRate)) {
            return 1;
        }
    }
    return -1;
}

// The total of the running multi-image download, written by the notify
// threads and read by the next progress event.
std::atomic<std::uint32_t> downloadTotal{0};

// Phone access objects by the low 32 bits of their handle, as the download
// event records carry it. The lock is held while an object handles an
// event, so an object is never destroyed under its callback.
std::mutex registryMutex;
std::map<std::uint32_t, CPhoneAccess*>& registry()
{
    // A function-local static is built on first use, so the map exists before any constructor or
    // callback reaches it, whatever the order of static initialisation.
    static std::map<std::uint32_t, CPhoneAccess*> objects;
    return objects;
}

// Cuts the handle pointer to 32 bits to match the key field that the download event record carries
// at offset 4.
std::uint32_t keyOf(SarnContextHandle handle)
{
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle));
}

// EFS progress callback: ignores every argument and returns 1 for each report.
unsigned char onEfsProgress(const char*, uint8_t, uint16_t, uint8_t, uint8_t, uint32_t, uint32_t, void*)
{
    return 1;
}

// Download callback, run on the library's notify threads. It reads the handle key at offset 4 of
// the record and hands the record to the registered object. A null record or an unknown key is
// dropped, and 1 is returned in every case.
unsigned char onDownloadEvent(unsigned char* record)
{
    if (record == nullptr) {
        return 1;
    }
    const std::uint32_t key = protocol::ByteReader(record, SWD_EVENT_RECORD_SIZE).u32(4);
    std::lock_guard lock(registryMutex);
    const auto found = registry().find(key);
    if (found != registry().end()) {
        found->second->OnDownloadEvent(record);
    }
    return 1;
}

// Asynchronous messages are accepted and dropped.
void onAsyncMessage(unsigned short, unsigned char*, void*)
{
}

} // namespace

void installPhoneAccessCallbacks(SarnContextHandle handle)
{
    SARN_ConfigureCallBacks(handle, onEfsProgress, onDownloadEvent, onAsyncMessage);
}

CPhoneAccess::CPhoneAccess(IPimoEngineSink* sink)
    : sink_(sink)
{
}

CPhoneAccess::~CPhoneAccess()
{
    // Takes this object out of the registry; the handle itself is not closed here.
    setHandle(nullptr);
}

std::uint32_t CPhoneAccess::DownloadTotal()
{
    return downloadTotal.load();
}

// Moves the registry entry from the old handle's key to the new one, all under the registry lock.
// The old entry is erased only if it still points at this object, so when two objects share a key,
// the earlier one does not remove the later registration.
void CPhoneAccess::setHandle(SarnContextHandle handle)
{
    std::lock_guard lock(registryMutex);
    if (handle_ != nullptr) {
        const auto found = registry().find(keyOf(handle_));
        if (found != registry().end() && found->second == this) {
            registry().erase(found);
        }
    }
    handle_ = handle;
    if (handle_ != nullptr) {
        registry()[keyOf(handle_)] = this;
    }
}

// Sets the connect state along with the result. No handle gives -500 and state -1. A skipped
// check, or a phone the library reports, gives 0 and state 1. Anything else gives -501 and state
// -1.
int CPhoneAccess::checkPhone(bool skipPhoneCheck)
{
    if (handle_ == nullptr) {
        connectState_ = -1;
        return -500;
    }
    if (skipPhoneCheck || SARN_IsPhoneConnected(handle_) != 0) {
        connectState_ = 1;
        return 0;
    }
    connectState_ = -1;
    return -501;
}

// Resets the connect state to 0 and opens the port in server mode. It then registers the handle,
// waits 250 ms scaled by the platform time scale, and installs the callbacks before the phone
// check. If the open yields a null handle, checkPhone reports -500.
int CPhoneAccess::Connect(int port, bool skipPhoneCheck)
{
    connectState_ = 0;
    SARN_SetServerMode(1);
    port_ = port;
    setHandle(SARN_OpenPhonePort(static_cast<std::uint16_t>(port)));
    ::Sleep(platform::scaledMs(250));
    installPhoneAccessCallbacks(handle_);
    return checkPhone(skipPhoneCheck);
}

// Adopts a handle opened elsewhere. attached_ is true only when the phone check succeeds, and
// while it is set, Disconnect leaves the handle open and registered.
int CPhoneAccess::Attach(SarnContextHandle handle, bool skipPhoneCheck)
{
    connectState_ = 0;
    attached_ = false;
    SARN_SetServerMode(1);
    setHandle(handle);
    installPhoneAccessCallbacks(handle_);
    const int result = checkPhone(skipPhoneCheck);
    attached_ = result == 0;
    return result;
}

void CPhoneAccess::Disconnect()
{
    if (attached_) {
        return;
    }
    if (handle_ != nullptr) {
        SARN_ClosePhonePort(handle_);
    }
    ::Sleep(platform::scaledMs(500));
    // The wait runs before the object leaves the registry, so download events that arrive during
    // the close still reach it. The backup object then loses the handle as well.
    setHandle(nullptr);
    backup_.SetHandle(nullptr);
}

bool CPhoneAccess::IsPhoneConnected()
{
    return SARN_IsPhoneConnected(handle_) != 0;
}

bool CPhoneAccess::ServerEnded() const
{
    return handle_ != nullptr && SARN_HasServerEnded(handle_) != 0;
}

// Narrows itemId to 16 bits, so ids of 65536 and above wrap; for example, 65537 reads item 1.
bool CPhoneAccess::ReadNvItem(int itemId, std::uint8_t* buffer, int size, std::uint16_t& status)
{
    return SARN_DIAG_NV_READ_F(handle_, static_cast<std::uint16_t>(itemId), buffer, size, &status) != 0;
}

bool CPhoneAccess::WriteNvItem(int itemId, std::uint8_t* data, int length, std::uint16_t& status)
{
    return SARN_DIAG_NV_WRITE_F(handle_, static_cast<std::uint16_t>(itemId), data, length, &status) != 0;
}

bool CPhoneAccess::ReadNvArrayItem(std::uint16_t itemId, std::uint8_t index, std::uint8_t* buffer, int size,
    std::uint16_t& status)
{
    return SARN_DIAG_NV_READ_ARRAY_F(handle_, itemId, index, buffer, size, &status) != 0;
}

bool CPhoneAccess::WriteNvArrayItem(std::uint16_t itemId, std::uint8_t index, std::uint8_t* data, int length,
    std::uint16_t& status)
{
    return SARN_DIAG_NV_WRITE_ARRAY_F(handle_, itemId, index, data, length, &status) != 0;
}

bool CPhoneAccess::EfsRead(const char* efsFile, const char* localFile)
{
    return SARN_EfsRead(handle_, efsFile, localFile) != 0;
}

bool CPhoneAccess::EfsWrite(const char* localFile, const char* efsFile)
{
    return SARN_EfsWrite(handle_, localFile, efsFile) != 0;
}

// Rejects a null path, and any path whose request would pass the EFS request limit: 13 fixed bytes
// plus the path's characters.
bool CPhoneAccess::EfsCreateEmpty(const char* efsFile)
{
    namespace efs2 = protocol::efs2;
    const std::size_t length = efsFile != nullptr ? std::strlen(efsFile) : 0;
    if (efsFile == nullptr || length + 13 > efs2::kMaxRequest) {
        return false;
    }
    // One exchange, tried again only while the phone gives no answer of the
    // request's own command; the phone's error number in the answer.
    const auto exchange = [this](std::vector<std::uint8_t>& request, efs2::Command command, std::size_t errorAt,
                              std::uint32_t* handle) {
        // Each attempt gets a fresh 64-byte reply buffer. A failed send counts as no answer, and
        // so does a reply too short to hold the error word or one for another subsystem or
        // command; the next try then follows. After kTries such attempts the exchange fails.
        for (int attempt = 0; attempt < efs2::kTries; ++attempt) {
            std::uint8_t reply[64] = {};
            std::uint16_t size = sizeof reply;
            if (SARN_SendSync(handle_, static_cast<std::uint16_t>(request.size()), request.data(), &size, reply,
                    efs2::kRequestTimeoutMs)
                == 0) {
                continue;
            }
            const protocol::ByteReader answer(reply, size);
            if (!answer.has(errorAt, 4) || answer.u8(1) != efs2::kSubsystem || answer.u16(2) != command) {
                continue;
            }
            // Only the open passes a handle pointer, and the file handle is taken from its answer
            // before the error word is checked.
            if (handle != nullptr) {
                *handle = answer.u32(efs2::kOpenHandle);
            }
            // A matching answer ends the retries whatever its error number; only zero counts as
            // success.
            return answer.u32(errorAt) == 0;
        }
        return false;
    };
    std::vector<std::uint8_t> open;
    protocol::ByteWriter openWriter(open);
    // Open request: the header, then the write-open flags and mode, then the path with its
    // terminating zero (length + 1 bytes).
    efs2::header(openWriter, efs2::kOpen).u32(efs2::kWriteOpenFlags).u32(efs2::kWriteOpenMode);
    openWriter.bytes(efsFile, length + 1);
    std::uint32_t handle = 0;
    // A failed open returns before any close, since there is no file handle to close.
    if (!exchange(open, efs2::kOpen, efs2::kOpenError, &handle)) {
        return false;
    }
    std::vector<std::uint8_t> close;
    protocol::ByteWriter closeWriter(close);
    efs2::header(closeWriter, efs2::kClose).u32(handle);
    // Closes with the handle from the open answer, and the close's success is the result.
    return exchange(close, efs2::kClose, efs2::kError, nullptr);
}

bool CPhoneAccess::EfsMakeDir(const char* folder)
{
    return SARN_EFS2_DIAG_MKDIR(handle_, folder) != 0;
}

bool CPhoneAccess::EfsDelete(const char* file)
{
    return SARN_EFS2_DIAG_UNLINK(handle_, file) != 0;
}

// values receives the ten numbers the library's statfs call reports, in the library's argument
// order.
bool CPhoneAccess::EfsStatFs(const char* path, std::uint32_t values[10])
{
    return SARN_EFS2_DIAG_STATFS(handle_, path, &values[0], &values[1], &values[2], &values[3], &values[4], &values[5],
               &values[6], &values[7], &values[8], &values[9])
        != 0;
}

bool CPhoneAccess::SendRaw(std::uint16_t requestSize, std::uint8_t* request, std::uint16_t& responseSize,
    std::uint8_t* response)
{
    return SARN_SendSync(handle_, requestSize, request, &responseSize, response, kRawTimeoutMs) != 0;
}

bool CPhoneAccess::UploadCefsFile(const char* cefsFile, const char* partitionFile)
{
    // The download agent reads the files in the server's process, whose
    // current folder is not this one: a relative path is made whole here.
    const auto whole = [](const char* path) {
        std::error_code error;
        // A null or empty path passes through unchanged, and a path that absolute() cannot resolve
        // is passed as given.
        if (path == nullptr || *path == '\0') {
            return std::string(path ? path : "");
        }
        const auto absolute = std::filesystem::absolute(path, error);
        return error ? std::string(path) : absolute.string();
    };
    const std::string image = whole(cefsFile);
    const std::string partition = whole(partitionFile);
    // A null argument stays null instead of becoming the empty string that whole() returned for
    // it.
    return SARN_UploadCEFS_File(handle_, cefsFile ? image.c_str() : nullptr,
               partitionFile ? partition.c_str() : nullptr)
        != 0;
}

void CPhoneAccess::GetEfsError(bool& error, char* text, std::uint32_t size)
{
    SarnBool flag = 0;
    SARN_EFS_GetErrorInfo(handle_, &flag, text, size);
    error = flag != 0;
    // The library's last error text overwrites the buffer only when the EFS client reported no
    // error and there is room to write.
    if (!error && text != nullptr && size > 0) {
        SARN_GetLastErrorText(text, size);
    }
}

void CPhoneAccess::GetDownloadError(bool& error, char* text, std::uint32_t size)
{
    SarnBool flag = 0;
    SARN_SoftwareDownload_GetErrorInfo(handle_, &flag, text, size);
    error = flag != 0;
}

std::string CPhoneAccess::DownloadFailureReport()
{
    char text[4096] = {};
    SARN_SoftwareDownload_GetFailureReport(handle_, text, sizeof text);
    return text;
}

bool CPhoneAccess::ControlMode(int mode)
{
    return SARN_DIAG_CONTROL_F(handle_, mode) != 0;
}

bool CPhoneAccess::BackupZrn(const char* zrnFile, const char* spc)
{
    return SARN_DownloadZrnFile(handle_, zrnFile, spc) != 0;
}

bool CPhoneAccess::RestoreZrn(const char* zrnFile, const char* spc, bool flag)
{
    return SARN_UploadZrnFile(handle_, zrnFile, spc, 1, flag ? 1 : 0, 1, 1) != 0;
}

bool CPhoneAccess::GetPhonePorts(std::uint16_t& count, std::uint16_t* ports, std::uint16_t ignoreCount,
    std::uint16_t* ignorePorts)
{
    return SARN_GetAvailablePhonesPortList(&count, ports, ignoreCount, ignorePorts) != 0;
}

// Runs both for engine calls and for notify-thread events. connectState_ is atomic, so a store
// made on a notify thread is seen by GetConnectState on the engine thread. The text is returned
// even when no sink is set.
std::string CPhoneAccess::DownloadStatusText(int code)
{
    const std::string text = downloadStatusText(code);
    if (code == kAbortedStatus) {
        connectState_ = -1;
    }
    if (sink_ != nullptr) {
        sink_->LogLine(text);
        sink_->SetProgressText(text);
    }
    return text;
}

// Reads the event type at offset 0 and its value at offset 8. A backup event shows the value's
// status text and a position from the 16-bit field at offset 14. A start event stores the value as
// the total, and a progress event turns the value into a percentage of that total. A status event
// shows text, and other types are ignored.
void CPhoneAccess::OnDownloadEvent(const std::uint8_t* record)
{
    const protocol::ByteReader event(record, SWD_EVENT_RECORD_SIZE);
    const std::uint32_t value = event.u32(8);
    switch (event.u32(0)) {
    case SWD_nvBackupEvent:
        DownloadStatusText(static_cast<int>(value));
        if (sink_ != nullptr) {
            sink_->SetProgress(100, event.u16(14));
        }
        break;
    case SWD_MIStartDownload: downloadTotal = value; break;
    case SWD_MIDownloadProgress: {
        // Wide arithmetic: images past 42 MB would overflow 32 bits.
        const std::uint64_t total = downloadTotal.load();
        // Example: total 50,000,000 and value 12,500,000 give 1,250,000,000,000 / 50,000,000 = 25.
        // A zero total, as before any start event, gives position 0 instead of a division by zero.
        const int position = total == 0 ? 0 : static_cast<int>(std::uint64_t{value} * 100 / total);
        if (sink_ != nullptr) {
            sink_->SetProgress(100, position);
        }
        break;
    }
    case SWD_MIDownloadStatus: DownloadStatusText(static_cast<int>(value)); break;
    default: break;
    }
}

void CPhoneAccess::OnBrtProgress(int /*itemId*/, int percent)
{
    if (sink_ != nullptr) {
        sink_->SetProgress(100, percent);
    }
}

// Before each run, points the backup object at this handle and the given files and sends its
// progress to OnBrtProgress. The SPC is passed on only when it is given and not empty. The
// callback captures this, and the backup object is a member, so both end together.
void CPhoneAccess::prepareBrt(const std::string& listPath, const std::string& brtPath, const char* spc,
    const char* logName)
{
    backup_.SetHandle(handle_);
    backup_.SetFiles(listPath, brtPath);
    backup_.SetProgressCallback([this](int itemId, int percent) { OnBrtProgress(itemId, percent); });
    if (spc != nullptr && *spc != '\0') {
        backup_.SetSpc(spc);
    }
    backup_.SetLogFileName(logName);
    backup_.EnableLog();
}

// A full backup runs once; the backup object fills count, but count is not returned.
int CPhoneAccess::BackupBrtAll(const std::string& brtPath, int highestId, const char* spc)
{
    prepareBrt("", brtPath, spc, "BackupBRTAll.log");
    std::uint16_t count = 0;
    return backup_.BackupAllToFile(highestId, count) ? 1 : -1;
}

int CPhoneAccess::BackupBrtList(const std::string& brtPath, const std::string& listPath, const char* spc)
{
    prepareBrt(listPath, brtPath, spc, "BackupBRTList.log");
    // The second run also needs kGoodRate, so a backup still below it after two runs returns -1.
    return runTwice([this](std::uint16_t& count, int& rate) { return backup_.BackupListToFile(count, rate); }, true);
}

int CPhoneAccess::RestoreBrt(const std::string& brtPath, const char* spc)
{
    prepareBrt("", brtPath, spc, "RestoreBRT.log");
    // A phone whose protected items refuse writes passes on its second run.
    return runTwice([this](std::uint16_t& count, int& rate) { return backup_.RestoreFromFile(count, rate); }, false);
}

} // namespace vemo::pimo
