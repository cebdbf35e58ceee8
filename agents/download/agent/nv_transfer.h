// What the NV backup and the restore share: the NV status names of the
// debug log, the phone component's error numbers and the memory streams
// that carry roaming lists, the dialing plan and EFS files.
#pragma once

#include "com/com_ptr.h"
#include "com/stream.h"
#include "platform/win32_types.h"

namespace vemo::download {

// "NV_DONE_S" .. "NV_NOTALLOC_S" for statuses 0 to 10; null above.
const char* NvStatusName(WORD status);

// The phone's answer to a roaming list or dialing plan it does not take.
inline constexpr WORD kComponentErrorRefused = 60;

// An event's percent or NV item that says nothing.
inline constexpr USHORT kEventNone = 0xFFFF;

// A failed call the backup's and the restore's steps do not handle
// themselves: it ends the operation as failed.
struct UnexpectedFailure { };

// NvBackupEvent's steps of the backup and the restore, reported as
// (code, 0); the failures' details beside the failure statuses 149 and 156
// (the codes the status-code header names are used from there).
namespace nvevent {
inline constexpr DWORD kStepGoingOffline = 150; // the phone is switched offline next
inline constexpr DWORD kNvWriteProgress = 153; // the NV writes begin, and their progress
inline constexpr DWORD kNvReadProgress = 167; // the NV reads begin, and their progress
inline constexpr DWORD kStepRoamingList = 188; // a roaming list is sent next (detail 233: refused)
inline constexpr DWORD kStepSpcSent = 212; // the SPC was sent; the feature mask is read next
inline constexpr DWORD kStepEfsFile = 600; // an EFS file of the storage is written next
inline constexpr DWORD kStepBackupCert = 605; // the backup of the EFS folder "cert" begins
inline constexpr DWORD kStepRestoreCert = 606; // the EFS folder "cert" is restored next
inline constexpr DWORD kStepBackupPdpProfiles = 613; // the backup of "pdp_profiles" begins
inline constexpr DWORD kStepRestorePdpProfiles = 614; // "pdp_profiles" is restored next
inline constexpr DWORD kStepPdpVersionsDiffer = 615; // "pdp_profiles" is not restored

inline constexpr USHORT kDetailOfflineFailed = 151;
inline constexpr USHORT kDetailNvReply = 169; // another reply, or a status that is not success
inline constexpr USHORT kDetailFeatureMaskRead = 189;
inline constexpr USHORT kDetailRoamingListSend = 211;
inline constexpr USHORT kDetailEsnMismatchCalibration = 213;
inline constexpr USHORT kDetailEsnMismatchNoFeatureMask = 214;
inline constexpr USHORT kDetailRoamingListRead = 216;
inline constexpr USHORT kDetailRoamingListRefused = 233; // with kStepRoamingList: skipped, the restore goes on
inline constexpr USHORT kDetailDialingPlanSend = 601;
} // namespace nvevent

} // namespace vemo::download
