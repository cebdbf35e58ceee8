// The restore program's one operation: on a worker thread it flashes the
// empty CEFS image with the partition table, reads the IMEI, writes the NV
// items of the BRT file named after it and resets the phone; its result is
// one RestoreOutcome, which the Restore handler turns into a message. The
// worker reaches the dialog only through the run's revocable handle.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "frontends/restore/PondelDialogHandle.h"
#include "frontends/restore/PondelPhone.h"
#include "platform/event.h"

namespace vemo::pondel {

// clang-format off
enum RestoreOutcome : std::int32_t {
    kRestoreSucceeded = 0,
    kNoHandle = -1,
    kCefsDownloadFailed = -2,
    kNoBackupFile = -3,
    kNvRestoreFailed = -4,
    kPhoneAwayAfterReset = -5,
    kNoEmptyCefsImage = -6,
    kPhoneAnswers = -7,
    kNoImei = -8,
    kNoPartitionTable = -9,
};
// clang-format on

// The message for a non-zero result, without the common suffix; "" for 0
// and for values outside the table.
const char* restoreOutcomeText(std::int32_t result);
inline constexpr const char* kReferToManual = "\n\nPlease refer to the manual for further information";

// One restore: what the handler gives the worker and what it gets back.
// Shared by the handler and the worker, so either may end first.
struct RestoreRun {
    std::uint16_t port = 0;
    std::filesystem::path programFolder;
    std::shared_ptr<PondelPhone> phone;
    std::shared_ptr<PondelDialogHandle> dialog;
    platform::Event completion{platform::Event::Reset::Manual};
    std::atomic<std::int32_t> result{0};
    // Set on the dialog's thread by the worker's last post, after every
    // status line and progress the worker posted before it: the dialog
    // writes its own end state only then, so that no queued line of the
    // worker's overwrites it.
    std::atomic<bool> shown{false};
};

// The worker's procedure: the steps in order, the result stored and the
// completion set at its end.
std::int32_t RunRestore(RestoreRun& run);

// The library's download-status callback: the record's status on the status
// line and progress bar of the current dialog; always handled (1).
unsigned char PondelDownloadEventCallback(unsigned char* record);
// The NV item file's progress: the bar to `percent`.
void PondelNvProgressCallback(int itemNumber, int percent);

// The IMEI from bytes 1 to 8 of NV item 550; 0 with the 15 digits, or -1.
int ReadPhoneImei(PondelPhone& phone, SarnContextHandle handle, std::string& imei);
// The IMEI text of item 550's data bytes 1 to 8.
std::string imeiOfItemData(const std::uint8_t* data);
// Offline, then reset; true when both were answered.
bool ResetPhone(PondelPhone& phone, SarnContextHandle handle);

} // namespace vemo::pondel
