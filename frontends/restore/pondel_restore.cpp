/*
 * Runs the restore on the worker. It opens the port and refuses a phone that still answers. It
 * then flashes the empty CEFS image with its partition table, reads the IMEI from NV item 550,
 * restores the matching BRT file and resets the phone, watching it drop off and come back. Each
 * failing step returns its own RestoreOutcome at once. The library's callbacks find the dialog
 * through currentPondelDialog, while the worker posts through run.dialog, and its last post sets
 * run.shown.
 */
#include "frontends/restore/pondel_restore.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include <sarn.h>

#include "frontends/common/CDownloadLog.h"
#include "frontends/common/program_folder.h"
#include "platform/time_scale.h"
#include "protocol/byte_io.h"

namespace vemo::pondel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::uint16_t kImeiItem = 550;
constexpr std::int32_t kCefsProgrammer = 19;
constexpr int kModeOffline = 1;
constexpr int kModeReset = 2;

// The first file of `folder` named `pattern` (case-blind, the folder's
// listing order); empty when none.
fs::path firstMatch(const fs::path& folder, const std::string& pattern)
{
    const auto found = findFilesNoCase(folder, pattern);
    return found.empty() ? fs::path() : found.front();
}

void status(RestoreRun& run, std::string text)
{
    run.dialog->setStatus(std::move(text));
}

// Polls while `keepPolling` holds and `bound` has not passed; the phone is
// asked back to back, as the system did.
template <typename Condition> void pollFor(std::chrono::milliseconds bound, Condition keepPolling)
{
    const auto deadline = std::chrono::steady_clock::now() + platform::scaled(bound);
    while (keepPolling() && std::chrono::steady_clock::now() < deadline) { }
}

std::int32_t flashAndRestore(RestoreRun& run, SarnContextHandle handle)
{
    PondelPhone& phone = *run.phone;
    // A phone that answers needs no repair; this is checked before any callback is configured or
    // anything is flashed.
    if (phone.IsPhoneConnected(handle)) {
        return kPhoneAnswers;
    }
    phone.ConfigureCallBacks(handle, PondelDownloadEventCallback);

    // emptyCEFS_128.bin is preferred, and emptyCEFS.bin is used only when it is missing.
    fs::path image = firstMatch(run.programFolder, "emptyCEFS_128.bin");
    if (image.empty()) {
        image = firstMatch(run.programFolder, "emptyCEFS.bin");
    }
    std::error_code error;
    // file_size is called only for a found image and with an error_code, so a missing or
    // unreadable file gives kNoEmptyCefsImage rather than an exception.
    const auto size = image.empty() ? 0 : fs::file_size(image, error);
    if (image.empty() || error) {
        return kNoEmptyCefsImage;
    }
    // Stored before the upload, since the download callback computes the MIDownloadProgress
    // percent against it.
    run.dialog->imageSize.store(size);

    fs::path partition = firstMatch(run.programFolder, "partition.mbn");
    if (partition.empty()) {
        partition = firstMatch(run.programFolder, "*.Zpart");
    }
    if (partition.empty()) {
        return kNoPartitionTable;
    }
    // A refused upload or an error flag set during the download fails the step; DownloadFailed is
    // asked only when the upload returned true.
    if (!phone.UploadCEFS_File2(handle, image.string(), partition.string(), kCefsProgrammer)
        || phone.DownloadFailed(handle)) {
        return kCefsDownloadFailed;
    }

    std::string imei;
    if (ReadPhoneImei(phone, handle, imei) != 0) {
        return kNoImei;
    }
    // The prefix has 29 characters and an IMEI has 15, so the 44-character line fits in 64 bytes.
    char line[64];
    std::snprintf(line, sizeof line, "Restoring NV Items for IMEI: %s", imei.c_str());
    status(run, line);
    // The IMEI is hexadecimal digits only, so it names a file of the
    // program folder and nothing else.
    const fs::path backup = firstMatch(run.programFolder, imei + ".brt");
    // The bar is cleared before the backup check, so it already reads 0 when the backup is
    // missing.
    run.dialog->setProgress(0);
    if (backup.empty()) {
        return kNoBackupFile;
    }
    if (!phone.RestoreNvItems(handle, backup.string(), PondelNvProgressCallback)) {
        status(run, "Error during NV Restoring");
        return kNvRestoreFailed;
    }

    run.dialog->setProgress(0);
    status(run, "Resetting phone...");
    ResetPhone(phone, handle);
    // First waits up to 15 s for the phone to drop off after the reset, then up to 60 s for it to
    // come back. The final check alone decides success, whatever ended either wait.
    pollFor(15000ms, [&] { return phone.IsPhoneConnected(handle); });
    status(run, "Trying to communicate...");
    pollFor(60000ms, [&] { return !phone.IsPhoneConnected(handle); });
    if (phone.IsPhoneConnected(handle)) {
        status(run, "NV and EFS restoring succeeded");
        return kRestoreSucceeded;
    }
    status(run, "Phone is not connected after NV restoring");
    return kPhoneAwayAfterReset;
}

} // namespace

const char* restoreOutcomeText(std::int32_t result)
{
    switch (result) {
    case kNoHandle: return "Connection to Vemo failed";
    case kCefsDownloadFailed: return "CEFS download failed";
    case kNoBackupFile: return "NV backup file not found";
    case kNvRestoreFailed: return "Error during NV restoring";
    case kPhoneAwayAfterReset: return "Phone not connected after NV restoring";
    case kNoEmptyCefsImage: return "Cannot find Empty CEFS file";
    case kPhoneAnswers: return "Mobile seems to work so it is not necessary to repair";
    case kNoImei: return "IMEI not present";
    case kNoPartitionTable: return "Cannot find Partition Table";
    default: return "";
    }
}

std::int32_t RunRestore(RestoreRun& run)
{
    std::int32_t result = kNoHandle;
    // Without a handle the result stays kNoHandle, and nothing is closed or waited for.
    if (SarnContextHandle handle = run.phone->OpenPhonePort(run.port); handle != nullptr) {
        result = flashAndRestore(run, handle);
        run.phone->ClosePhonePort(handle);
        // The scaled two-second pause after closing the port comes before the result is published,
        // so completion is seen only after it.
        std::this_thread::sleep_for(platform::scaled(2000ms));
    }
    // The result is stored before completion is set, so a thread woken by the event reads the
    // final value.
    run.result.store(result);
    run.completion.set();
    // Runs after the lines posted above; wakes the dialog's loop to see the
    // end (nothing when the dialog ended).
    if (!run.dialog->post([&run](CPondelDlg&) { run.shown.store(true); })) {
        // A revoked handle runs no task, so shown is set here directly in its place.
        run.shown.store(true);
    }
    return result;
}

unsigned char PondelDownloadEventCallback(unsigned char* record)
{
    const auto dialog = currentPondelDialog();
    // With no dialog up or no record, the event is still reported as handled and dropped.
    if (dialog == nullptr || record == nullptr) {
        return 1;
    }
    // The record's first 32-bit word is the event kind; the fields read below sit at byte offsets
    // 8, 12 and 14.
    switch (protocol::loadU32(record)) {
    case SWD_downloadEvent: {
        const std::uint16_t error = protocol::loadU16(record + 12);
        const std::uint16_t percent = protocol::loadU16(record + 14);
        // The event's description is posted first. A non-zero error code then replaces it on the
        // status line, and a percent above 100 leaves the bar as it was.
        dialog->setStatus(CDownloadLog::DescribeBootEvent(static_cast<int>(protocol::loadU32(record + 8))));
        if (error != 0) {
            dialog->setStatus(CDownloadLog::DescribeBootEvent(error));
        }
        if (percent <= 100) {
            dialog->setProgress(percent);
        }
        break;
    }
    case SWD_MIReportLoaderStatus:
        dialog->setStatus(CDownloadLog::kMILoaderStatusTitle + CDownloadLog::RecordText(record, 8));
        dialog->setProgress(0);
        break;
    case SWD_MIReportFlashStatus:
        dialog->setStatus(CDownloadLog::kMIFlashStatusTitle);
        dialog->setProgress(0);
        break;
    case SWD_MIStartDownload:
        dialog->setStatus(CDownloadLog::kMIStartDownloadTitle);
        dialog->setProgress(0);
        break;
    case SWD_MIDownloadProgress: {
        // The record's value at offset 8 becomes a percent of imageSize, which is clamped to 100
        // before the bar takes it.
        const std::uint64_t percent = CDownloadLog::ImagePercent(protocol::loadU32(record + 8),
            dialog->imageSize.load());
        dialog->setStatus(CDownloadLog::kMIDownloadProgressTitle);
        dialog->setProgress(static_cast<int>(std::min<std::uint64_t>(percent, 100)));
        break;
    }
    case SWD_MIDownloadComplete:
        dialog->setStatus("Empty CEFS download complete");
        dialog->setProgress(100);
        break;
    case SWD_MIDownloadStatus:
        dialog->setStatus(CDownloadLog::DescribeBootEvent(static_cast<int>(protocol::loadU32(record + 8))));
        dialog->setProgress(0);
        break;
    default: break;
    }
    return 1;
}

// The item number is ignored; without a current dialog the progress goes nowhere.
void PondelNvProgressCallback(int /*itemNumber*/, int percent)
{
    if (const auto dialog = currentPondelDialog()) {
        dialog->setProgress(percent);
    }
}

std::string imeiOfItemData(const std::uint8_t* data)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // Each byte gives two hex digits, low nibble first, so bytes 0x21 and 0x43 give "1243". Bytes
    // 1 to 8 give sixteen digits, and substr drops the first to leave 15.
    for (int i = 1; i <= 8; ++i) {
        // Low digit first: the two digits of each byte swapped.
        text += kDigits[data[i] & 0x0F];
        text += kDigits[data[i] >> 4];
    }
    return text.substr(1, 15);
}

int ReadPhoneImei(PondelPhone& phone, SarnContextHandle handle, std::string& imei)
{
    std::uint8_t data[128] = {};
    // status starts non-zero, so the read counts only when the library sets it to 0.
    std::uint16_t status = 0xFFFF;
    if (!phone.ReadNvItem(handle, kImeiItem, data, status) || status != 0) {
        return -1;
    }
    imei = imeiOfItemData(data);
    return 0;
}

bool ResetPhone(PondelPhone& phone, SarnContextHandle handle)
{
    // && stops at a refused offline request, so reset is sent only after offline succeeded.
    return phone.Control(handle, kModeOffline) && phone.Control(handle, kModeReset);
}

} // namespace vemo::pondel
