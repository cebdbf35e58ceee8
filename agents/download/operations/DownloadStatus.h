// The status codes of the download agent's events. DownloadEvent,
// BootDownloadStatus and MIDownloadStatus share one code space: a step goes
// out as (step code, 0), a failure as (kFailed, detail code). The agent
// raises them; the update and restore programs and the main program's
// engine show their texts, from the one table of every code here.
// Constant data; any thread.
#pragma once

#include <iterator>
#include <string_view>

#include "platform/win32_types.h"

namespace dlstatus {

// The status of every failure; never a step.
inline constexpr DWORD kFailed = 103;
// Status 0 with detail 0: a quiet end that raises no event.
inline constexpr DWORD kQuietEnd = 0;
// DownloadEvent's percentCompleted when a code carries no progress.
inline constexpr DWORD kNoProgress = 0xFFFF;

// Status and failure statuses of the NV transfers (NvBackupEvent),
// which the client library's waits test.
inline constexpr DWORD kRestoreComplete = 148;
inline constexpr DWORD kRestoreFailed = 149;
inline constexpr DWORD kBackupComplete = 155;
inline constexpr DWORD kBackupFailed = 156;

// NvBackupEvent statuses of the local download's EFS data partition, and
// their errors; 256 is also the restore's detail for an EFS file it could
// not write.
inline constexpr DWORD kStatusEfsLoad = 249;
inline constexpr DWORD kStatusEfsClean = 251;
inline constexpr USHORT kEfsDeleteFailed = 252;
inline constexpr USHORT kEfsEnumFailed = 253;
inline constexpr USHORT kEfsCleanFailed = 254;
inline constexpr USHORT kEfsRemoteLinkFailed = 255;
inline constexpr USHORT kEfsFileWriteFailed = 256;
inline constexpr USHORT kEfsDirectoryFailed = 257;

// Steps, reported as (code, 0).
inline constexpr DWORD kStepDecodeHexBootImage = 107;
inline constexpr DWORD kStepDownloadComplete = 113;
inline constexpr DWORD kStepSwitchToDownloadMode = 114;
// A block the protocols wrote or erased, with its percent; as (code,
// kDetailWriteFailed) one the phone never took.
inline constexpr DWORD kStepWriteBlock = 117;
inline constexpr DWORD kStepEraseBlock = 118;
inline constexpr DWORD kStepResetPhone = 137;
inline constexpr DWORD kStepContactPhone = 142;
// The model number's zeroing, its start and its end.
inline constexpr DWORD kStepZeroOutStart = 144;
inline constexpr DWORD kStepSendSpc = 154;
inline constexpr DWORD kStepRequestParameters = 182;
inline constexpr DWORD kStepZeroOutDone = 192;
inline constexpr DWORD kStepFlashDeviceCode = 209;
inline constexpr DWORD kStepStartProgrammer = 215;
inline constexpr DWORD kStepFlashDeviceName = 242;
inline constexpr DWORD kStepUnpackBundle = 250;
inline constexpr DWORD kStepSendSecurityMode = 617;
inline constexpr DWORD kStepDecodeWinCeImage = 612;
inline constexpr DWORD kStepDecodePartitionFile = 620;
inline constexpr DWORD kStepSendPartitionTable = 622;
inline constexpr DWORD kStepOtpProtectedPblSkipped = 684;
inline constexpr DWORD kStepDecodePbnMbnImage = 685;
inline constexpr DWORD kStepFlashEraseStarted = 686;
inline constexpr DWORD kStepFlashEraseCompleted = 687;
inline constexpr DWORD kStepImageHashMatches = 756;
inline constexpr DWORD kStepZrsblHashesMatch = 757;

// Failure details, reported as (kFailed, code).
inline constexpr DWORD kDetailImageOpen = 102;
inline constexpr DWORD kDetailProgrammerSelection = 110;
inline constexpr DWORD kDetailArmProgrammerOpen = 111;
inline constexpr DWORD kDetailDownloadMode = 115;
inline constexpr DWORD kDetailStreamingAttach = 138;
inline constexpr DWORD kDetailNoHandshake = 139;
inline constexpr DWORD kDetailNoPing = 140;
inline constexpr DWORD kDetailFinalReset = 141;
inline constexpr DWORD kDetailNoCommunication = 143;
inline constexpr DWORD kDetailNoPhoneInfo = 166;
// Also what ends a backup or a restore that broke off unexpectedly.
inline constexpr DWORD kDetailZrnStorage = 168;
inline constexpr DWORD kDetailHexRead = 176;
inline constexpr DWORD kDetailUnexpected = 178;
inline constexpr DWORD kDetailNoFlashDevice = 179;
inline constexpr DWORD kDetailProgrammerGo = 181;
// The phone's mode cannot be read, or is not a diagnostic one (also the
// NV transfers' failure details).
inline constexpr DWORD kDetailModeUnreadable = 184;
inline constexpr DWORD kDetailNotDiagnostic = 185;
inline constexpr DWORD kDetailSpcRejected = 186;
inline constexpr DWORD kDetailPhoneLock = 218;
// With 117 (write) or 118 (erase) from the protocols; as (103, 219) the
// failure of an operation whose image write or erase the phone never took,
// so that no such write ends without a status event.
inline constexpr DWORD kDetailWriteFailed = 219;
inline constexpr DWORD kDetailErrorLogClear = 221;
inline constexpr DWORD kDetailProgrammerNotHex = 230;
inline constexpr DWORD kDetailEfsConfigParse = 237;
inline constexpr DWORD kDetailEfsLoad = 239;
inline constexpr DWORD kDetailFamilyModel = 241;
inline constexpr DWORD kDetailEfsClean = 243;
inline constexpr DWORD kDetailBundleUnpack = 246;
inline constexpr DWORD kDetailRemoteEfsFiles = 260;
inline constexpr DWORD kDetailTempFolder = 602;
inline constexpr DWORD kDetailDownloaderOpen = 607;
inline constexpr DWORD kDetailDownloaderClose = 608;
inline constexpr DWORD kDetailNotNandDownloadMode = 609;
inline constexpr DWORD kDetailNotNandOtherMode = 610;
inline constexpr DWORD kDetailNotStreamMode = 611;
inline constexpr DWORD kDetailSecurityModeRefused = 618;
inline constexpr DWORD kDetailNoMultiImage = 619;
inline constexpr DWORD kDetailPartitionTable = 621;
inline constexpr DWORD kDetailPartitionOverride = 623;
inline constexpr DWORD kDetailPartitionBadData = 624;
inline constexpr DWORD kDetailPartitionErase = 625;
inline constexpr DWORD kDetailNotCefsProgrammer = 675;
inline constexpr DWORD kDetailFlashErase = 688;
inline constexpr DWORD kDetailEraseWithoutBootLoader = 689;
inline constexpr DWORD kDetailEraseNorPhone = 690;
inline constexpr DWORD kDetailNoProgrammer = 712;

// The four codes of one image of a multi-image or CEFS download, and the
// three steps, as the image's kind gives them.
struct ImageCodes {
    const char* image;
    DWORD decodeStep, openStep, sendStep;
    DWORD fileOpen, downloaderOpen, writeFailed, closeFailed;
};

// How the agent raises a code this header names: a step, a failure detail
// or a status of its own. Other: a code the protocols or the NV transfers
// raise, or none does any more; listed for its texts.
enum class CodeKind { Other, Step, Detail, Status };

// One code: what it means to the agent and what the programs show for it.
// The update and restore programs (their download log and status line) and
// the main program's engine show the same text for most codes; where the
// engine was given its own text or a bare resource name, engineText holds it.
struct CodeInfo {
    DWORD code;
    CodeKind kind;
    // Ours, for a code this header names; null for Other.
    const char* meaning;
    // The programs' text, spellings and trailing blanks included; null
    // for a code no program lists.
    const char* text = nullptr;
    // The engine's text where it differs from `text`; null where it does not.
    const char* engineText = nullptr;
};

// Every code, sorted by code.
extern const CodeInfo kCodes[];
extern const unsigned kCodeCount;

// The per-image codes, in the order of a multi-image download.
inline constexpr ImageCodes kImageCodes[] = {
    {"PBL", 626, 628, 630, 627, 629, 673, 674},
    {"ZRSBL", 631, 633, 635, 632, 634, 669, 670},
    {"ZRSBL header", 636, 638, 640, 637, 639, 671, 672},
    {"OEMSBL", 641, 643, 645, 642, 644, 667, 668},
    {"OEMSBL header", 646, 0, 0, 647, 0, 0, 0},
    {"modem", 651, 653, 655, 652, 654, 665, 666},
    {"modem header", 656, 0, 0, 657, 0, 0, 0},
    {"apps", 661, 698, 699, 662, 702, 700, 701},
    {"apps header", 663, 0, 0, 664, 0, 0, 0},
    {"OTP boot loader", 677, 679, 680, 678, 683, 681, 682},
    {"apps boot loader", 703, 707, 708, 704, 711, 709, 710},
    {"apps boot loader header", 705, 0, 0, 706, 0, 0, 0},
    {"CEFS image", 691, 693, 694, 692, 697, 695, 696},
};
inline constexpr unsigned kImageCodeCount = std::size(kImageCodes);

// The codes of the image named `image`; a name not in the table does not
// compile where it is used as a constant.
constexpr const ImageCodes& ImageCodesOf(std::string_view image)
{
    for (const ImageCodes& codes : kImageCodes) {
        if (image == codes.image) {
            return codes;
        }
    }
    throw "no such image";
}

// The row of a code; null for a code the table does not list.
const CodeInfo* FindCode(DWORD code);

// The programs that show the texts.
enum class Display {
    FrontEnds, // the update program's download log, the restore program's status line
    Engine, // the main program's engine
};

// The text `display` shows for `code`: "" for 0 (both programs show the
// quiet end as an empty text), null for a code it does not list, which
// each program words in its own way.
const char* ShownText(DWORD code, Display display);

} // namespace dlstatus
