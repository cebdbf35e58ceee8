// The status codes that only the local download, the EFS data partition
// and the EFS operations raise (the shared ones are in DownloadStatus.h).
#pragma once

#include "platform/win32_types.h"

namespace dlstatus {

// DownloadEvent steps.
inline constexpr DWORD kStepUnpackBundle = 250;
inline constexpr DWORD kStepDecodeWinCeImage = 612;

// DownloadEvent failure details.
inline constexpr DWORD kDetailModeUnreadable = 184;
inline constexpr DWORD kDetailNotDiagnostic = 185;
inline constexpr DWORD kDetailEfsConfigParse = 237;
inline constexpr DWORD kDetailBundleUnpack = 246;
inline constexpr DWORD kDetailRemoteEfsFiles = 260;
inline constexpr DWORD kDetailTempFolder = 602;
inline constexpr DWORD kDetailNotStreamMode = 611;

// NvBackupEvent statuses of the EFS data partition and their errors.
inline constexpr DWORD kStatusEfsLoad = 249;
inline constexpr DWORD kStatusEfsClean = 251;
inline constexpr USHORT kEfsDeleteFailed = 252;
inline constexpr USHORT kEfsEnumFailed = 253;
inline constexpr USHORT kEfsCleanFailed = 254;
inline constexpr USHORT kEfsRemoteLinkFailed = 255;
inline constexpr USHORT kEfsFileWriteFailed = 256;
inline constexpr USHORT kEfsDirectoryFailed = 257;

} // namespace dlstatus
