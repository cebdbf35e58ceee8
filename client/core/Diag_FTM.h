// The command object of one phone port: every diagnostic and factory-test
// request of the library is one of its methods. This file declares its frame
// (construction on the direct or the server road, the request/reply packet,
// the request headers, the time-out table, the sends with their three roads,
// port open and close, the connection check, command-type detection, the
// command response queue, the text log and playback); the command families
// add their methods in Diag_FTM_<family>.cpp files.
//
// Owned by the context table (one per context). Threads: callers of the C
// interface take RequestLock for each call, so one request runs at a time
// and a close waits for it; the own listener and the queues are fed by the dispatcher
// thread (direct road) or the server connection's event thread (server
// road). Not copyable: it owns a dispatcher thread, a receive thread and
// its queues.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/core/CSarnCommManager.h"
#include "client/core/CSarnEventListener.h"
#include "client/core/CSarnMessageQueue.h"
#include "client/core/DataLogFileHandler.h"
#include "client/core/command_packet.h"
#include "client/core/diag_ftm_types.h"
#include "client/core/ftm_request_row.h"
#include "client/core/sarn_types.h"
#include "client/core/timer_list.h"
#include "protocol/diag_commands.h"

class CSarnEventDispatcher;
class CSarnEvents_Filter;
class CSarnEvents_Listener;
class VemoServerLink;
namespace vemo::client {
template <class State> struct BerConfirmations;
}

class Diag_FTM {
public:
    // Time-out ids 0 to 6 (BREK_TimeOutType_Enum) and their defaults in ms.
    static constexpr int kTimeOutCount = 7;
    static constexpr std::uint32_t kDefaultTimeOuts[kTimeOutCount] = {4000, 80, 200, 1000, 6000, 10000, 10000};
    // The subsystem id of factory-test requests.
    static constexpr std::uint8_t kFtmSubsystemId = 11;
    // The loopback request of the connection check.
    static constexpr std::uint8_t kLoopbackCode = 123;
    static constexpr std::uint8_t kVersionCode = vemo::protocol::DIAG_VERNO_F;
    // The baud mask of the switch of a data phone to diagnostic mode (115200).
    static constexpr int kData2DiagBaudMask = CProtAHDLC::kMask115200;
    // Bytes a caller of DIAG_GetNextCommandResponse provides.
    static constexpr unsigned short kMaxResponseLength = ResponseMessage::kMaxLength;

    // The direct road: the object opens COM port `iComPort` itself.
    // `build`: which build of the library the object behaves as.
    explicit Diag_FTM(int iComPort, SarnBuild build = SarnBuild::Main);
    // The server road: every request goes through `pServer` (not owned; it
    // must outlive this object).
    Diag_FTM(VemoServerLink* pServer, int iComPort, SarnBuild build = SarnBuild::Main);
    SarnBuild Build() const { return m_build; }
    ~Diag_FTM();
    Diag_FTM(const Diag_FTM&) = delete;
    Diag_FTM& operator=(const Diag_FTM&) = delete;

    // --- Sends (Diag_FTM_Send.cpp). All return whether the exchange worked.
    // One request and the reply whose first byte is iExpectedCode, on the
    // playback, server or direct road. *piResponseSize: room on entry,
    // reply length on return (without CRC bytes on the direct road).
    bool SendSync(unsigned short iRequestSize, const unsigned char* piRequestBytes, unsigned short* piResponseSize,
        unsigned char* piResponseBytes, std::uint8_t iExpectedCode, std::uint32_t iTimeout_ms, std::uint32_t iDelay_ms);
    // The packet's request, expecting its first byte, time-out id 0.
    bool Send(std::uint32_t iDelay_ms = 0);
    bool SendWithDifferentResponseCmd(std::uint8_t iResponseCode, std::uint32_t iDelay_ms = 0);
    // Factory-test sends with their reply-header checks.
    bool SendFtmCmd75();
    bool SendFtmCmd59();
    bool SendFtmCmd();
    bool SendEVDO();
    bool SendCDMA2000();
    // The front ends' build: both technologies' header through the generic
    // senders.
    bool sendFrontendsNs();
    // Clears the record a TBF configuration starts from (the build's).
    void clearBeforeTbfConfiguration();
    // The front ends' build: whether an HSDPA configuration may go on (a
    // started session, the listener's record cleared); the configuration
    // methods' name-only line (false in the main build, which writes its own).
    bool frontendsHsdpaConfiguration();
    bool loggedNameOnly(const char* method);
    bool frontendsEgprsStartIdleMode();
    // The front ends' build: an FTM log session switches its log on itself
    // (the log id with the period, then the FTM log code with the
    // equipment's last item) and marks phone logging on.
    bool startFrontendsFtmLog(std::uint16_t iLogId, std::uint32_t iPeriod);
    // The direct road queues each packet with its frame's CRC, the server
    // road without: the bytes after a queued packet that are not the
    // phone's, and a queued packet's length without them.
    static constexpr std::uint16_t kFrameCrcSize = 2;
    std::uint16_t queuedTrailerSize() const { return m_bServerMode ? 0 : kFrameCrcSize; }
    std::uint16_t phoneLength(const ResponseMessage& message) const
    {
        const std::uint16_t trailer = queuedTrailerSize();
        return message.iLength >= trailer ? static_cast<std::uint16_t>(message.iLength - trailer) : 0;
    }
    // The phone's log mask of the FTM log code's equipment set to that code
    // alone (through the equipment's last item).
    bool setFtmLogCodeOnly();
    static constexpr std::uint16_t kFtmLogLastItem = 744;
    static constexpr std::uint32_t kFrontendsFtmLogPeriod = 20;
    static constexpr std::uint32_t kFrontendsAgcLogPeriod = 100;
    // The front ends' session starts take 0 as this time-out.
    static constexpr std::uint32_t kFrontendsSessionTimeOut = 1000;
    // Whether a non-signalling request waits for the phone's update: while
    // a test runs, in the main build only.
    bool waitsForNs(bool testRunning) const { return testRunning && m_build == SarnBuild::Main; }
    // The time-out of factory-test replies: the configured one, a fixed
    // 9000 ms in the front ends' build.
    static constexpr std::uint32_t kFrontendsFtmTimeout = 9000;
    std::uint32_t ftmTimeout() const;
    bool SendASync(unsigned short iRequestSize, const unsigned char* piRequestBytes, std::uint32_t iTimeout_ms,
        bool bAddLeadingFlag);

    // --- Port and connection (Diag_FTM_Connection.cpp).
    bool OpenPort();
    // After an open that failed in server mode: why no phone was bound, in
    // words; empty in direct mode (the port's own failure says it).
    std::string DescribeOpenFailure();
    // Server mode: whether the server this context reached has ended since
    // (false in direct mode and before a server was reached).
    bool ServerEnded() const;
    bool ClosePort();
    bool VerifyConnectionIsValid();
    bool IsPhoneConnected();
    bool DisconnectAndWaitForReconnection(int iTimeOut_ms);
    bool FlushRxBuffer();
    // The line's result: false when the port refuses it (a pseudo-terminal
    // has no modem lines), is closed, or in server mode.
    bool SetDTR_State(bool bSetDTR_High);
    bool SetRTS_State(bool bSetRTS_High);
    bool SetStartFlag(bool bStartFlag);
    bool SetData2DiagSearch(bool bSearch);
    FTM_Command_Type AutoDetectCommandType();

    // --- Configuration (Diag_FTM.cpp).
    bool ConfigureTimeOut(int eTimeOutId, std::uint32_t iNewValue_ms);
    // The value; for an id outside 0 to 6, the id itself.
    std::uint32_t GetTimeOut(int eTimeOutId);
    void SetCommandType(FTM_Command_Type eType) { m_eCommandType = eType; }
    FTM_Command_Type GetCommandType() const { return m_eCommandType; }
    void SetSystemMode(FTM_Mode_Id_Enum eMode);
    FTM_Mode_Id_Enum GetSystemMode() const { return m_eModeId; }
    // Sets the mode id and hands the object on, for a request that needs it.
    Diag_FTM& WithSystemMode(FTM_Mode_Id_Enum eMode)
    {
        SetSystemMode(eMode);
        return *this;
    }
    void ConfigureAsyncMessageCallBack(void* pUserContext, SarnAsyncMessageCallBack pfnCallBack);
    void ConfigureEfsCallbacks(void* pUserContext, SarnEfsTransferCallback pfnTransferProgress,
        SarnEfsProgressCallback pfnDirectoryEntry);
    // The front ends' form: callbacks without user data (replacing the
    // other form's, as that form replaces these).
    void ConfigureEfsCallbacks(SarnFrontendsEfsTransferCallback pfnTransferProgress,
        SarnFrontendsEfsProgressCallback pfnDirectoryEntry);
    bool AddEventListener(CSarnEvents_Listener* pListener, CSarnEvents_Filter* pFilter);
    void RemoveEventListener(CSarnEvents_Listener* pListener);

    // --- The command response queue (Diag_FTM.cpp).
    bool DIAG_ClearCommandResponseQueue();
    bool DIAG_GetCommandResponseQueueSize(std::uint32_t* piCount);
    // piResponseBytes has room for kMaxResponseLength bytes.
    bool DIAG_GetNextCommandResponse(unsigned short* piResponseLength, unsigned char* piResponseBytes,
        std::uint32_t iTimeout);

    // --- Text log and timers (Diag_FTM_TextLog.cpp).
    bool StartLogging(const char* sLogFile);
    bool StopLogging();
    bool SetLogFlags(std::uint32_t uiLogFlags);
    bool ConfigureLibraryTextLogCallBack(void* pUserContext, SarnTextLogCallBack pfnCallBack);
    bool AddUserMessageToTextLog(std::uint32_t iLogLevel, const char* sMessage, bool bPrintToScreen);
    std::uint32_t StartTimer();
    std::uint32_t GetTimerElapsed(std::uint32_t iTimerId);
    std::uint32_t PrintTimer(std::uint32_t iTimerId, const char* sText);
    std::uint32_t StopTimer(std::uint32_t iTimerId);

    // --- Log-file playback (Diag_FTM_Playback.cpp).
    bool StartLogFilePlaybackMode(const char* sFilePath, bool bCRC_Free);
    bool StopLogFilePlaybackMode();
    bool IsPlaybackMode() const { return m_bPlayback; }

    // --- The asynchronous message dump (Diag_FTM_AsyncDump.cpp).
    // One message of iLength bytes decoded by its kind, printed and/or
    // written at iLogLevel; every field is read within the message. True.
    bool AddUserAsyncLogMessageToTextLog(std::uint32_t iLogLevel, const unsigned char* piMessage,
        unsigned short iLength, bool bWriteToLog, bool bPrintToScreen);
    // Empties the asynchronous queue into the text log and/or the standard
    // output; true when it dumped at least one message.
    bool DumpAsyncMessageToTextLog(std::uint32_t iLogLevel, bool bPrintToScreen, bool bWriteToLog, bool bRawDump);

    // --- Phone logging (Diag_FTM_Logging.cpp): log masks, message level and
    // filter, event reports, and the readers of the asynchronous queue.
    // Masks hold at most kMaxLogItems items (last item 4095).
    static constexpr std::uint32_t kMaxLogItems = 4096;
    static constexpr std::size_t kLogMaskBytes = kMaxLogItems / 8;
    bool DIAG_SetPhoneLoggingState(bool bEnableLogging);
    bool DIAG_SetExtendedLogMask(std::uint32_t iOperation, unsigned char* piOperationData,
        unsigned short iOperationDataSize);
    bool DIAG_GetLogRanges(std::uint8_t iEquipmentID, std::uint32_t* piLastItem);
    bool DIAG_SetExtendedLogCode(std::uint8_t iEquipmentID, std::uint16_t iLogCode, std::uint16_t iLastItem);
    bool DIAG_AddExtendedLogCodes(std::uint8_t iEquipmentID, const std::uint16_t* piLogCodeList,
        std::uint16_t iLogCodeListSize);
    bool DIAG_AddExtendedLogCode(std::uint8_t iEquipmentID, std::uint16_t iLogCode);
    bool DIAG_ClearAllLogCodes(std::uint8_t iEquipmentID);
    // Sets the code's bit in a mask of kLogMaskBytes; false (nothing set) for
    // a code of another equipment.
    static bool DIAG_MakeLogMask(std::uint16_t iLogCode, std::uint8_t iEquipmentID, unsigned char* piMask);
    // True when B has a bit A lacks; B becomes A | B over iLength bytes.
    static bool DIAG_CombineMasks(const unsigned char* piMaskA, unsigned char* piMaskB, std::uint32_t iLength);
    bool DIAG_EventReportControl(bool bOperationSwitch);
    bool DIAG_SetMessageLevel(std::uint16_t iMessageLevel);
    bool DIAG_SetMessageFilter(std::uint16_t iSSID, std::uint32_t iRT_MASK);
    bool DIAG_ClearPhoneLogQueue();
    bool DIAG_GetPhoneLogQueueSize(std::uint32_t* piSize);
    // The oldest queued packet into piBuffer (iBufferSize bytes). A packet
    // longer than the buffer stays queued: false, with its length in *piSize.
    bool DIAG_GetNextPhoneLog(unsigned short* piSize, unsigned char* piBuffer, std::uint32_t iBufferSize);
    // piBuffer holds SARN_MAX_PACKET_SIZE bytes.
    bool DIAG_GetSingleLog(std::uint8_t iEquipmentID, std::uint16_t iLogCode, std::uint32_t iTimeOut_ms,
        unsigned char* piBuffer, unsigned short* piSize);
    // *piNumLogs: wanted on entry, found on return; each buffer holds
    // SARN_MAX_PACKET_SIZE bytes.
    bool DIAG_GetMultipleLogs(std::uint8_t iEquipmentID, std::uint16_t iLogCode, std::uint16_t* piNumLogs,
        std::uint32_t iTimeOut_ms, unsigned char (*paLogBuffers)[SARN_MAX_PACKET_SIZE], unsigned short* piLogSizes);
    bool DIAG_FindDebugMessage(const char* sSearchString, bool* pbFound, std::uint32_t* piArg1, std::uint32_t* piArg2,
        std::uint32_t* piArg3);
    bool DIAG_ParseExtendedMessage(const unsigned char* piPacket, unsigned short iPacketSize,
        ExtendedMessage* pMessage);

    // --- EFS2 requests (Diag_FTM_EFS2.cpp). Out-parameters may be null;
    // texts handed out take at most SARN_EFS2_STRING_SIZE bytes.
    bool EFS2_DIAG_UNLINK(const char* sFilePath);
    bool EFS2_DIAG_RMDIR(const char* sFolderPath);
    bool EFS2_DIAG_MKDIR(const char* sFolderPath);
    bool EFS2_DIAG_RENAME(const char* sOldFilePath, const char* sNewFilePath, std::uint32_t* piErrorNo);
    bool EFS2_DIAG_CREATE_LINK(const char* sFilePath, const char* sPointedFilePath);
    bool EFS2_DIAG_READ_LINK(const char* sFilePath, char* sPointedFilePath);
    bool EFS2_DIAG_STAT(const char* sFilePath, std::uint32_t* piErrorNo, std::uint32_t* piMode, std::uint32_t* piSize,
        std::uint32_t* piNlink, std::uint32_t* piAtime, std::uint32_t* piMtime, std::uint32_t* piCtime);
    bool EFS2_DIAG_CHMOD(std::uint32_t iMode, const char* sFilePath, std::uint32_t* piErrorNo);
    bool EFS2_DIAG_STATFS(const char* sFilePath, std::uint32_t* piErrorNo, std::uint32_t* piFS_ID,
        std::uint32_t* piFS_Type, std::uint32_t* piBlockSize, std::uint32_t* piTotalBlocks,
        std::uint32_t* piAvailBlocks, std::uint32_t* piFreeBlocks, std::uint32_t* piMaxFileSize,
        std::uint32_t* piNfiles, std::uint32_t* piMaxNfiles);
    bool EFS2_DIAG_ACCESS(std::uint32_t iPermissionBits, const char* sFilePath, std::uint32_t* piErrorNo);
    bool EFS2_DIAG_DEV_INFO(std::uint32_t* piErrorNo, std::uint32_t* piTotalNumOfBlocks,
        std::uint32_t* piNumPagesPerBlock, std::uint32_t* piPageSize, std::uint32_t* piTotalPageSize,
        std::uint32_t* piMakerId, std::uint32_t* piDeviceId, std::uint8_t* piDeviceType, char* psDeviceName);
    bool EFS2_DIAG_EXTENDED_INFO(EFS2_EXT_QueryType_Enum eQueryType, EFS2_EXT_Kind_Enum* peKind,
        std::uint32_t* piReturnInt, char* sReturnString);
    // Ends the transfer in progress before its next block; any thread.
    bool EFS2_DIAG_ABORT();

    // --- EFS2 file transfers and listing (Diag_FTM_EFS2_Transfer.cpp).
    bool EFS2_DIAG_READ_FILE(const char* sLocalFile, const char* sEFS_File);
    bool EFS2_DIAG_WRITE_FILE(const char* sEFS_File, const char* sLocalFile);
    bool EFS2_DIAG_WRITE_FILE_MEM(const unsigned char* pLocalFile, std::uint32_t iSize, const char* sEFS_File);
    bool EFS2_DIAG_ENUM_DIR(const char* sFolderPath);
    // The folder part (through the last "/") and the name part of a path.
    static void EfsFnSplit(const std::string& sPath, std::string& sFolder, std::string& sName);
    // At most 128 characters, a name part of at most 80.
    static bool EfsIsLegalName(const std::string& sPath);

    // --- Request headers (Diag_FTM_Headers.cpp). Each clears the packet first.
    void FormatFTMHeader();
    void FormatExtendedFTMHeader(std::uint16_t a, std::uint16_t b, std::uint16_t c);
    void FormatExtendedFTMHeader(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d);
    void FormatAGPS_FTMHeader(std::uint16_t iCommandId);
    void FormatCDMA2000_FTMHeader(std::uint16_t iCommandId);
    // With command type 59 nothing is written (the packet stays as it was).
    void FormatEVDO_FTMHeader(std::uint16_t iCommandId);
    void FormatBT_FTMHeader(std::uint16_t iCommandId, std::uint16_t iLength);
    void FormatPMIC_FTMHeader(std::uint16_t iCommand, std::uint8_t iSubCommand);
    void FormatAudioFTMHeader(std::uint16_t a, std::uint16_t b, std::uint16_t c);
    void FormatCameraFTMHeader(std::uint16_t a, std::uint16_t b, std::uint16_t c);
    void FormatRF_CommonHeader(std::uint16_t a, std::uint16_t b, std::uint16_t c);
    // `data` (16 bytes) may be null: 16 zero bytes, as when d is 0.
    void FormatGSDI_DiagHeader(std::uint32_t a, std::uint32_t b, std::uint8_t c, std::uint8_t d,
        const unsigned char* data);
    // The subsystem dispatch: the request code (75, or 128 for a delayed
    // response), the subsystem and its 16-bit command; without a code, the
    // command type is the code.
    void FormatSubsystemDiagHeader(std::uint8_t iSubsystem, std::uint16_t iCommand);
    void FormatSubsystemDiagHeader(std::uint8_t iCode, std::uint8_t iSubsystem, std::uint16_t iCommand);
    // At most 8 characters read as hexadecimal digits; others count as 0.
    static std::uint32_t ParseHexString(const char* sText);

    // --- Thin factory-test requests, one row each (ftm_requests.def, run by
    // runRequest in Diag_FTM_Requests.cpp): RF, FTM log, PMIC, CDMA MF and
    // IM2, AGPS, audio, camera, Bluetooth. Pointer arguments are in/out; a null one fails before sending.
#define FTM_REQUEST(member, parameters, arguments, row) bool member parameters;
#include "client/core/ftm_requests.def"
#undef FTM_REQUEST
    // Builds, sends, reads back and logs one row with the member's arguments.
    bool runRequest(const vemo::client::ftm::Row& row, std::span<vemo::client::ftm::Arg> args);

    // --- Key press capture (Diag_FTM_KeyPress.cpp). The queue is filled
    // from the asynchronous queue when its size or next event is asked for.
    static constexpr std::size_t kMaxKeyPrefix = 99;
    bool DIAG_KeyPress_StartCapture();
    bool DIAG_KeyPress_StopCapture();
    bool DIAG_KeyPress_ClearQueue();
    bool DIAG_KeyPress_GetQueueSize(std::uint32_t* piSize);
    // With no event queued: true, the outputs unchanged (ask the size first).
    bool DIAG_KeyPress_GetNextKeyEvent(std::uint16_t* piKeyId, std::uint8_t* piEventType);
    bool DIAG_KeyPress_ClearMap();
    bool DIAG_KeyPress_AddMapEntry(std::uint16_t iHW_ID, std::uint8_t iKeyPressSW_ID);
    // A prefix longer than kMaxKeyPrefix characters is refused (false, the
    // settings unchanged).
    bool DIAG_KeyPress_ConfigureKeyDetect(const char* sReleasePrefix, const char* sPressPrefix,
        std::uint16_t iSubsystemId, std::uint32_t iRtMask);

    // --- Audio and camera algorithms (Diag_FTM_AudioCamera.cpp).
    static constexpr std::uint32_t kWavHeaderSize = 44;
    // piBuffer holds iDataSize bytes; true when the phone echoed the offset.
    bool FTM_AUDIO_GET_PCM_CAPTURE_DATA(std::uint32_t iDataOffset, std::uint16_t iDataSize, unsigned char* piBuffer);
    // piBuffer holds kWavHeaderSize + iNumBuffers * 320 bytes: a WAV image
    // (mono, 8000 Hz, 16-bit) of the captured samples. The last two
    // arguments are not used.
    bool FTM_AUDIO_CapturePCMandTransferData(std::uint16_t iNumBuffers, std::uint16_t iDelay_ms,
        unsigned char* piBuffer, std::uint16_t iUnused, bool bUnused);

    // After a reply was read, the camera-started flag tells whether its
    // status was 0.
    bool FTM_CAMERA_START(std::uint16_t* piCameraStatus);
    // *piDataSize: the bytes asked for on entry (piBuffer's room), the bytes
    // received on return (never more than asked or than the reply holds).
    bool FTM_CAMERA_GET_PICTURE(std::uint32_t iDataOffset, std::uint16_t* piDataSize, unsigned char* piBuffer,
        std::uint16_t* piCameraStatus);
    // Starts the camera unless the flag says it runs, sets parameter 17 to
    // 0, reads the information when asked (its width and height replace
    // the given ones), sets the dimensions (display 160), previews for the
    // time given (scaled by VEMO_TIME_SCALE), takes and encodes a picture.
    bool FTM_CAMERA_PerformTakePictureSequence(bool bReadInfo, std::uint16_t iWidth, std::uint16_t iHeight,
        std::uint16_t iPreviewTime_ms, std::uint32_t iQuality, std::uint16_t iFormat, std::uint32_t* piPicDataSize,
        std::uint16_t* piCameraStatus);
    // piBuffer holds iPicDataSize bytes; a transfer size of 0 is refused.
    // Stops the camera after the last piece.
    bool FTM_CAMERA_GetEntirePicture(std::uint32_t iPicDataSize, std::uint16_t iDataTransferSize,
        unsigned char* piBuffer, std::uint16_t* piCameraStatus);

    // --- Bluetooth algorithms (Diag_FTM_Bluetooth.cpp).
    static constexpr std::size_t kMaxBtEventSize = SARN_BT_MAX_EVENT_SIZE;
    bool FTM_BT_Enable_Bluetooth();
    bool FTM_BT_SetCW(std::uint8_t iChannel);
    // piAddr: the 6 address bytes, sent in the order given.
    bool FTM_BT_SetAddr(const std::uint8_t* piAddr);
    // piEvent holds kMaxBtEventSize bytes; *piEventSize counts the FTM log
    // id (2) and the event bytes copied (at most kMaxBtEventSize).
    bool FTM_BT_HCI_USER_CMD_WithEventResponse(const std::uint8_t* piPacket, std::uint8_t iLength,
        std::uint8_t* piEvent, std::uint16_t* piEventSize, std::uint32_t iTimeOut_ms);
    // False, the record untouched, for an event shorter than 15 bytes.
    bool BT_GetModuleVersion(Bluetooth_LocalVersion_struct* pVersion);

    // --- Factory-test RF algorithms (Diag_FTM_RF.cpp).
    // Unknown RF modes send nothing; modes 10, 11, 12 and 18 pause 100 ms.
    bool FTM_SET_MODE(FTM_RF_Mode_Enum eNewMode);
    bool FTM_GSM_POLAR_TX_SWEEP_CAL(std::uint32_t numDac, const std::uint32_t* piFirstValues,
        const std::uint32_t* piSecondValues);
    bool FTM_DO_GSM_AUTOCAL(std::int16_t iPower, std::uint16_t iPA_DAC_Value, std::int32_t iMax_Power,
        std::int32_t iMin_Power, std::uint8_t iWriteNVFlag, std::uint16_t iRSB_Cor_A_R0, std::uint16_t iRSB_Cor_A_R1,
        std::uint16_t iRSB_Cor_B_R0, std::uint16_t iRSB_Cor_B_R1);
    // The arrays hold SARN_GSM_AUTOCAL_MAX_ENTRIES entries; a record that
    // claims more is refused.
    bool FTM_DO_GSM_AUTOCAL_GetResults(std::uint16_t* piCount, std::uint16_t* piDAC, float* pfAMAM, float* pfAMPM);
    bool FTM_TX_RX_FREQ_CAL_SWEEP(FTM_Tx_Rx_Freq_Cal_Sweep_Request_Response* pRecord);

    // --- FTM log collection and the wait for a record (Diag_FTM_FtmLog.cpp).
    bool FTM_LOG_StartFTM_Log(std::uint16_t iLogCode);
    bool FTM_LOG_StopFTM_Log(std::uint16_t iLogCode);
    // Takes every queued packet; the last record of the id wins. *piSize
    // counts the FTM log id and the data. Blocks on the queue up to the
    // time-out (0: one pass).
    bool FTM_LOG_WaitForNextLog(std::uint16_t iLogCode, FTM2LogMessage* pMessage, std::uint16_t* piSize,
        std::uint32_t iTimeOut_ms);
    // The wait without its lines; queuedOnly takes only what is queued
    // already (false at once on an empty queue) and never sleeps.
    bool takeFtmLog(std::uint16_t iLogCode, FTM2LogMessage* pMessage, std::uint16_t* piSize, std::uint32_t iTimeOut_ms,
        bool queuedOnly);

    // --- Radio bit-error-rate sessions: GSM and EGPRS (Diag_FTM_GsmBer.cpp),
    // WCDMA and HSDPA (Diag_FTM_WcdmaBer.cpp). Each chains the steps of
    // ftm_ber_requests.def and waits for the phone's confirming log, which
    // the listener records; all waits share time-out id 3. Results and
    // progress go only to the text log; a refused operation sends nothing.
    bool FTM_GSM_BER_StartSession(std::uint32_t iTimeOut_ms);
    bool FTM_GSM_BER_AssignBCCH(std::uint16_t iChannel, std::uint8_t iBand);
    // True when the loopback request was sent and accepted (status 0).
    bool FTM_GSM_BER_AssignTraffic(FTM_GSM_BER_LoopbackType_Enum eLoopback, std::uint8_t iSlot,
        FTM_GSM_BER_Channel_Modes_Enum eMode);
    bool FTM_GSM_BER_Handover(std::uint16_t iChannel, std::uint8_t iBand, std::uint8_t iTSC, std::uint8_t iSlot,
        FTM_GSM_BER_Channel_Modes_Enum eMode, std::uint8_t iPowerLevel, FTM_GSM_BER_LoopbackType_Enum eLoopback);
    bool FTM_GSM_BER_ReleaseTCH();
    bool FTM_GSM_BER_StopSession();
    bool FTM_GSM_BER_ClearStatus();
    bool FTM_GSM_BER_GetStatus(GSM_BER_State* pState);
    bool FTM_GSM_BER_GetEventStatus(log_FTM2_GSM_BER_log_id_enum eLogId);
    // The outputs change only when a dedicated report arrived in time.
    bool FTM_GSM_BER_GetRxMetrics(std::uint8_t* piRxLev, std::uint8_t* piRxQual);
    bool FTM_EGPRS_BER_AssignBCCH(std::uint16_t iChannel, std::uint8_t iBand);
    bool FTM_EGPRS_BER_StartIdleMode();
    bool FTM_EGPRS_BER_Configure_DL_TBF(std::uint8_t iDL_TSC, std::uint8_t iDL_TFI, std::uint16_t iChannel,
        std::uint8_t iBand, std::uint8_t bFirstSlotActive, std::uint8_t iFirstSlotNum, std::uint8_t bSecondSlotActive,
        std::uint8_t iSecondSlotNum);
    bool FTM_EGPRS_BER_Configure_UL_TBF(std::uint8_t iUL_TSC, std::uint8_t iUSF, std::uint8_t iThird,
        std::uint8_t bFirstSlotActive, std::uint8_t iFirstSlotNum, std::uint8_t bSecondSlotActive,
        std::uint8_t iSecondSlotNum);
    bool FTM_EGPRS_BER_Establish_SRB_LOOPBACK();
    bool FTM_EGPRS_BER_Release_All_TBF();
    bool FTM_EGPRS_BER_Release_UL_TBF();
    bool FTM_EGPRS_BER_ClearStatus();
    bool FTM_EGPRS_BER_GetStatus(EGPRS_BER_State* pState);
    bool FTM_EGPRS_BER_GetRxMetrics(std::uint8_t* piRxLev);

    bool FTM_WCDMA_BER_StartSession(std::uint32_t iTimeOut_ms);
    bool FTM_WCDMA_BER_AcquirePilot(std::uint16_t iChannel);
    bool FTM_WCDMA_BER_SetupRMC_DCH(std::uint8_t iRMC_Type, std::uint8_t iUL_MaxTxPwr, std::uint32_t iUL_DPCH_ScrCode,
        std::uint8_t iUL_PCA, std::uint8_t iUL_TPC_StepSize, std::uint16_t iDL_PriCPICH_Scr_Code,
        std::uint16_t iDL_ChanCode);
    bool FTM_WCDMA_BER_SetupDefaultRMC_DCH();
    bool FTM_WCDMA_BER_Handover(std::uint8_t iRMC_Type, std::uint8_t iUL_MaxTxPwr, std::uint32_t iUL_DPCH_ScrCode,
        std::uint8_t iUL_PCA, std::uint8_t iUL_TPC_StepSize, std::uint16_t iDL_PriCPICH_Scr_Code,
        std::uint16_t iDL_ChanCode, std::uint8_t iValue8, std::uint8_t iValue9, std::uint16_t iValue10);
    bool FTM_WCDMA_BER_Handover_V2B(std::uint8_t iRMC_Type, std::uint8_t iUL_MaxTxPwr, std::uint32_t iUL_DPCH_ScrCode,
        std::uint8_t iUL_PCA, std::uint8_t iUL_TPC_StepSize, std::uint16_t iDL_PriCPICH_Scr_Code,
        std::uint16_t iDL_ChanCode, std::uint8_t iValue8, std::uint8_t iValue9, std::uint16_t iValue10,
        std::uint8_t iValue11, std::uint8_t iValue12, std::uint8_t iValue13, std::uint8_t iValue14,
        std::uint8_t iValue15, std::uint16_t iValue16);
    bool FTM_WCDMA_BER_StopSession();
    bool FTM_WCDMA_BER_ClearStatus();
    bool FTM_WCDMA_BER_GetStatus(WCDMA_BER_State* pState);
    bool FTM_WCDMA_BER_GetEventStatus(log_FTM2_WCDMA_BER_log_id_enum eLogId);
    bool FTM_WCDMA_AGC_Start_Log();
    // Copies the record's first 16 bytes at most, never more than it holds.
    bool FTM_WCDMA_AGC_WaitForNextLog(FTM2LogMessage_WCDMA_AGC* pAGC, std::uint32_t iTimeOut_ms);
    bool FTM_WCDMA_AGC_Stop_Log();
    bool FTM_SET_WCDMA_SECONDARY_CHAIN(bool bEnableSecondaryChain);
    bool FTM_HSDPA_BER_StartSession();
    bool FTM_HSDPA_BLER_Reconfigure_HS(std::uint8_t iReconfigBitmask);
    bool FTM_HSDPA_BLER_Configure_PDSCH(std::uint16_t iPDSCH);
    bool FTM_HSDPA_BLER_Configure_HS_SCCH(std::uint8_t iNumCodes, const std::uint8_t* piCodes);
    bool FTM_HSDPA_BLER_Configure_HS_DSCH(std::uint16_t iH_RNTI, std::uint8_t iNum_HARQ_Processes,
        std::uint8_t bMemPartitionValid, const std::uint8_t* piMemPartitionInfo);
    bool FTM_HSDPA_BLER_Configure_HS_DSCH_HSET(std::uint16_t iH_RNTI, std::uint8_t iHSET);
    bool FTM_HSDPA_BLER_Configure_HS_DPCCH(std::uint8_t iCPICH_PowerOffset, std::uint8_t iCQI_FeedbackCycle,
        std::uint8_t iCQI_RepetitionFactor, std::uint8_t iDeltaCQI, std::uint8_t iDeltaACK, std::uint8_t iDeltaNACK,
        std::uint8_t iACK_NACK_RepetitionFactor);
    bool FTM_HSDPA_BER_ClearStatus();
    bool FTM_HSDPA_BER_GetStatus(HSDPA_BER_State* pState);
    bool FTM_HSDPA_BER_StopSession();
    // --- CDMA2000 and EVDO non-signalling tests (Diag_FTM_NonSignalling.cpp).
    // While a test is started, pilot acquisition and demodulation wait (up
    // to time-out id 3) until the phone reports the state they ask for. The
    // CDMA2000 ones return the wait's result whatever the send gave; the
    // EVDO ones wait only after a successful send. A flag left from an
    // earlier acquisition satisfies the next wait unless the record was
    // cleared.
    bool FTM_CDMA2000_PILOT_ACQ(std::uint32_t iBand_Class, std::uint32_t iCDMA_Freq, std::uint32_t iAcq_Mode);
    bool FTM_CDMA2000_DEMOD_SYNC();
    bool FTM_CDMA2000_DEMOD_FCH(std::uint32_t iRadio_Cfg, std::uint32_t iWalsh, std::uint32_t iQOF_Mask_ID,
        std::uint32_t iBypass_LC, std::uint32_t iFrame_Offset, std::uint32_t iSubChan_Gain, std::uint32_t iFFPC_Enable,
        std::uint32_t iFPC_Mode, std::uint32_t iInit_Setpt, std::uint32_t iOLC_Params_Target_FER,
        std::uint32_t iOLC_Params_Min_Setpt, std::uint32_t iOLC_Params_Max_Setpt);
    bool FTM_EVDO_PILOT_ACQ(std::uint32_t iBand_Class, std::uint32_t iCDMA_Freq, std::uint32_t iACQ_Mode,
        std::uint32_t iDiversity_Mode);
    bool FTM_EVDO_SYS_TIME_ACQ();
    bool FTM_EVDO_MOD_TRA(std::uint32_t iACK_Gain, std::uint32_t iDataoffset_Nom, std::uint32_t iDataoffset_9K6,
        std::uint32_t iDataoffset_19K2, std::uint32_t iDataoffset_38K4, std::uint32_t iDataoffset_76K8,
        std::uint32_t iDataoffset_153K6, std::uint32_t iDRC_Value, std::uint32_t iDRC_Cover, std::uint32_t iDRC_Gain,
        std::uint32_t iDRC_Length, std::uint32_t iDRC_Gating, std::uint32_t iFrame_Offset, std::uint32_t iPRC_Enable,
        std::uint32_t iRPC_Step, std::uint32_t iRRI, std::uint32_t iRTCLC_Mask_I_Hi, std::uint32_t iRTCLC_Mask_I_Lo,
        std::uint32_t iRTCLC_Mask_Q_Hi, std::uint32_t iRTCLC_Mask_Q_Lo, std::uint32_t iRTC_Txpattern,
        std::uint32_t iRTC_Txduty_Cycle);
    // Pilot acquisition (mode 0), sync and FCH demodulation, all three sent
    // whatever the earlier ones gave; true when all three were.
    bool FTM_CDMA2000_AcquireSyncAndDemodFCH(std::uint32_t iBand_Class, std::uint32_t iCDMA_Freq,
        std::uint32_t iRadio_Cfg, std::uint32_t iWalsh, std::uint32_t iSubChan_Gain);
    bool FTM_CDMA2000_NS_Start(int eDynamicRangeType, double dTxOffset);
    bool FTM_CDMA2000_NS_Stop();
    bool FTM_CDMA2000_NS_SetStatisticsState(int eLogType, bool bEnableLog);
    bool FTM_CDMA2000_NS_ClearStatus(bool bSkipFirstRdaLog);
    bool FTM_CDMA2000_NS_GetStatus(FTM_CDMA2000_NS_Status_Struct* pStatus);
    // False when the listener refused the radio configuration or the rate.
    bool FTM_CDMA2000_NS_SetSER_RCandRS(int eRadioConfiguration, int eDataRate);
    // Polls the FCH totals until the symbols exceed iMinSymbols or the
    // frames exceed iMinFrames (both 0: the first read), or iTimeOut_ms
    // passes; the outputs hold the last read.
    bool FTM_CDMA2000_NS_Get_FCH_SER_FER(std::uint32_t iMinSymbols, std::uint32_t iMinFrames, std::uint32_t* piSymbols,
        std::uint32_t* piSymbolErrors, std::uint32_t* piFrames, std::uint32_t* piFrameErrors, double* pdSER,
        double* pdFER, std::uint32_t iTimeOut_ms);
    bool FTM_EVDO_NS_Start(int eDynamicRangeType, double dTxOffset);
    bool FTM_EVDO_NS_Stop();
    bool FTM_EVDO_NS_SetStatisticsState(int eLogType, bool bEnableLog);
    bool FTM_EVDO_NS_ClearStatus();
    bool FTM_EVDO_NS_GetStatus(FTM_EVDO_NS_Status_Struct* pStatus);
    // Polls until the packet count exceeds iMinPackets (0: the first read)
    // or iTimeOut_ms passes.
    bool FTM_EVDO_NS_GetPER(std::uint32_t iMinPackets, std::uint32_t* piPackets, double* pdPER,
        std::uint32_t iTimeOut_ms);
    bool IsCdma2000NsTestStarted() const
    {
        return m_bCdma2000NsTest;
    }
    bool IsEvdoNsTestStarted() const
    {
        return m_bEvdoNsTest;
    }

    bool IsGsmBerSessionStarted() const
    {
        return m_bGsmBerSession;
    }
    bool IsEgprsBerSessionStarted() const
    {
        return m_bEgprsBerSession;
    }
    bool IsWcdmaBerSessionStarted() const
    {
        return m_bWcdmaBerSession;
    }
    bool IsHsdpaBerSessionStarted() const
    {
        return m_bHsdpaBerSession;
    }

    // --- CDMA calibration API 2 (Diag_FTM_CdmaCal.cpp): mode id 18, replies
    // at fixed offsets; *piCount holds the caller's capacity on entry.
    bool FTM_CDMA_API2_COMMIT_RF_TO_NV(std::uint16_t iBandClass);
    bool FTM_CDMA_API2_CALIBRATE_DVGA(std::uint8_t iPath, std::uint16_t iInputPower, std::uint8_t* piCount,
        std::uint16_t* piValues);
    bool FTM_CDMA_API2_CALIBRATE_LNA(std::uint8_t iPath, std::uint16_t iInputPower, std::uint8_t iLNAStep,
        std::uint8_t* piCount, std::uint16_t* piValues);
    bool FTM_CDMA_API2_CALIBRATE_IM2(std::uint8_t iPath, std::uint16_t* piReplyValue, std::uint8_t* piCount,
        std::uint8_t* piValues);
    bool FTM_CDMA_API2_CALIBRATE_INTELLICEIVER(std::uint8_t iPath, const std::uint16_t* piInputPower,
        std::uint8_t* piValues);

    // --- Basic diagnostic requests (Diag_FTM_Basic.cpp). Each returns
    // whether the exchange worked (and, where it reads one, the reply);
    // null buffers fail without sending.
    // A reply of 54 bytes or more is copied, at most the record's 55 bytes;
    // a shorter one leaves the record as it was and still succeeds.
    bool DIAG_VERNO_F(SARN_PhoneResp_Version* pVersion);
    // Counts are cut to the request's room: 4 bytes, 2 16-bit or 2 32-bit items.
    bool DIAG_MEMORY_PEEK_F(std::uint32_t iAddress, std::uint16_t iNumItems, std::uint8_t* piData);
    bool DIAG_MEMORY_PEEK_F(std::uint32_t iAddress, std::uint16_t iNumItems, std::uint16_t* piData);
    bool DIAG_MEMORY_PEEK_F(std::uint32_t iAddress, std::uint16_t iNumItems, std::uint32_t* piData);
    bool DIAG_MEMORY_POKE_F(std::uint32_t iAddress, std::uint16_t iNumBytes, const std::uint8_t* piData);
    bool DIAG_MEMORY_POKE_F(std::uint32_t iAddress, std::uint16_t iNumItems, const std::uint16_t* piData);
    bool DIAG_MEMORY_POKE_F(std::uint32_t iAddress, std::uint16_t iNumItems, const std::uint32_t* piData);
    bool DIAG_HS_KEY_F(KeyPressID iKey, std::uint8_t iHold);
    bool DIAG_CONTROL_F(mode_enum_type eMode);
    // The reply after its command byte: its last 264 bytes, or what it
    // holds followed by zeros.
    bool DIAG_ERR_READ_F(SARN_DIAG_Err_Read* pErrorRecord);
    bool DIAG_ERR_CLEAR_F(std::uint8_t iClearParameter);
    bool DIAG_GET_DIPSW_F(std::uint16_t* piSwitchValues);
    bool DIAG_SET_DIPSW_F(std::uint16_t iSwitchValues);
    bool DIAG_DLOAD_F();
    // The code (6 bytes) is masked in every line of the text log.
    bool DIAG_SPC_F(const std::uint8_t* iSPC, std::uint8_t* piSPC_Result);
    bool DIAG_STATUS_F(std::uint8_t* piStatus);
    // The texts hold kBuildIdTextSize bytes each; they are cut to fit and
    // always terminated, and never read past the reply.
    bool DIAG_EXT_BUILD_ID_F(std::uint32_t* piHW_Version, std::uint32_t* piMobModel, char* sMobSwRev, char* sModelStr);
    bool DIAG_SECURITY_FREEZE_F();
    bool DIAG_READ_ESN_F(std::uint32_t* piESN);

    // --- Subsystem requests, delayed responses and the download protocol
    // (Diag_FTM_Subsystem.cpp).
    // The outputs are written only when every field could be read.
    bool DIAG_GSM_STATUS_F(std::uint8_t* piIMEI, std::uint8_t* piIMSI, std::uint8_t* piLAI, std::uint16_t* piCellID,
        std::uint8_t* piCM_CallState, std::uint8_t* piCM_OperationalMode, std::uint8_t* piCM_SystemMode);
    bool DIAG_GSM_CALL_ORIG_F(std::uint8_t iNumDigits, const std::uint8_t* piDigits);
    bool DIAG_GSM_CALL_END_F();
    bool DIAG_NV_CNV_DIAG_BACKUP_F();
    bool GPS_SET_TEST_MODE_PARAMS(std::uint8_t iParam1, std::uint8_t iParam2, std::uint8_t iParam3,
        std::uint8_t iParam4, std::uint8_t iParam5, std::uint32_t iValue1, std::uint32_t iValue2, std::uint32_t iValue3,
        std::uint32_t iValue4);
    // piReplyData (may be null) holds kMaxResponseLength bytes.
    bool DOWNLOAD_Hello(std::uint8_t iVersionNumber, std::uint8_t iCompatibleVersion, std::uint8_t iFeatureBits,
        std::uint8_t* piReplyData);
    bool DOWNLOAD_Ping();

    // --- SIM (GSDI) requests and the display capture (Diag_FTM_Sim.cpp).
    // Each SIM request but the on-chip activation waits for its delayed
    // response (time-out id 4), which the second packet buffer keeps; the
    // command status is the immediate reply's, the GSDI status the delayed
    // response's. Null outputs fail before sending. The application id (16
    // bytes) may be null: zeros. The key and the secure data never reach the
    // text log (secrets/).
    static constexpr std::uint32_t kMaxGsdiData = SARN_GSDI_MAX_DATA_SIZE;
    bool GSDIDIAG_ROOT_KEY_WRITE_CMD(std::uint8_t iSlotId, std::uint8_t iSimAppIdLen, const std::uint8_t* piSimAppId,
        std::uint32_t iRootKeyLen, const std::uint8_t* piRootKey, std::uint32_t* piCommandStatus,
        std::uint32_t* piGsdiStatus);
    // False when the GSDI status is not 0 (handed out, the buffer untouched),
    // or when the key is longer than the delayed response holds or than
    // iRootKeyCapacity.
    bool GSDIDIAG_ROOT_KEY_READ_CMD(std::uint8_t iSlotId, std::uint8_t iSimAppIdLen, const std::uint8_t* piSimAppId,
        std::uint32_t* piRootKeyLen, std::uint8_t* piRootKey, std::size_t iRootKeyCapacity,
        std::uint32_t* piCommandStatus, std::uint32_t* piGsdiStatus);
    bool GSDIDIAG_SECURE_DEVICE_INFO_CMD(std::uint8_t iSlotId, std::uint8_t iSimAppIdLen,
        const std::uint8_t* piSimAppId, std::uint32_t* piCommandStatus, std::uint32_t* piGsdiStatus);
    bool GSDIDIAG_SIM_SECURE_STORE_CMD(std::uint8_t iSlotId, std::uint8_t iSimAppIdLen, const std::uint8_t* piSimAppId,
        std::uint32_t iSimSecureDataLen, const std::uint8_t* piSimSecureData, std::uint32_t* piCommandStatus,
        std::uint32_t* piGsdiStatus);
    // As the root-key read, the GSDI status tested first.
    bool GSDIDIAG_SIM_SECURE_READ_CMD(std::uint8_t iSlotId, std::uint8_t iSimAppIdLen, const std::uint8_t* piSimAppId,
        std::uint32_t* piSimSecureDataLen, std::uint8_t* piSimSecureData, std::size_t iSimSecureDataCapacity,
        std::uint32_t* piCommandStatus, std::uint32_t* piGsdiStatus);
    // A plain exchange: command status at reply bytes 4-7, GSDI status at
    // 20-23 (a shorter reply fails).
    bool GSDIDIAG_ACTIVATE_ONCHIP_SIM_CMD(std::uint8_t iSlotId, std::uint8_t iSimAppIdLen,
        const std::uint8_t* piSimAppId, std::uint32_t* piCommandStatus, std::uint32_t* piGsdiStatus);
    // Asks the phone to capture a part of its display into the phone file
    // sFileName and waits for the delayed response (time-out id 5).
    bool HS_DISPLAY_CAPTURE_DELAYED_CMD(std::uint8_t iDisplayID, std::uint16_t iStartingRow, std::uint16_t iStartingCol,
        std::uint16_t iHeight, std::uint16_t iWidth, const char* sFileName);

    // --- NV items and the batch write queue (Diag_FTM_NV.cpp). False only
    // when the exchange fails; the phone's verdict is the NV status.
    bool DIAG_NV_READ_F(std::uint16_t iItemID, std::uint8_t* pItemData, int iLength, std::uint16_t* piStatus);
    bool DIAG_NV_READ_ARRAY_F(std::uint16_t iItemID, std::uint8_t iArrayIndex, std::uint8_t* pItemData, int iLength,
        std::uint16_t* piStatus);
    bool DIAG_NV_WRITE_F(std::uint16_t iItemID, const std::uint8_t* pItemData, int iLength, std::uint16_t* piStatus);
    bool DIAG_NV_WRITE_ARRAY_F(std::uint16_t iItemID, std::uint8_t iArrayIndex, const std::uint8_t* pItemData,
        int iLength, std::uint16_t* piStatus);
    bool DIAG_NV_WRITE_SetBatchMode(bool bStartBatchMode);
    bool DIAG_NV_WRITE_BatchQueue_SetRO_List(const std::uint16_t* piItemList, std::uint16_t iNumItems);
    bool DIAG_NV_WRITE_FlushBatchQueue(std::uint16_t* piLastErrorNvId, std::uint16_t* piBatchReplyStatus,
        std::uint8_t* piLastItemStatus);
    bool IsNvBatchMode() const
    {
        return m_bNvBatchMode;
    }
    std::size_t GetNvWriteQueueSize() const
    {
        return m_nvWriteQueue.size();
    }

    // Sizes of the basic requests' buffers.
    static constexpr std::size_t kBuildIdTextSize = SARN_EXT_BUILD_ID_TEXT_SIZE;
    static constexpr std::size_t kNvItemSize = SARN_NV_ITEM_SIZE;
    static constexpr std::uint8_t kSpcLength = 6;
    // A batch packet's items stay below this payload.
    static constexpr std::size_t kNvBatchPayloadLimit = 1420;

    // --- What the command families build on.
    CommandPacket& Packet()
    {
        return m_packet;
    }
    CommandPacket& DelayedPacket()
    {
        return m_delayedPacket;
    }
    DataLogFileHandler& TextLog()
    {
        return m_log;
    }
    CSarnEventListener& Listener()
    {
        return m_listener;
    }
    CSarnMessageQueue& SyncQueue()
    {
        return m_syncQueue;
    }
    CSarnMessageQueue& AsyncQueue()
    {
        return m_asyncQueue;
    }
    CSarnMessageQueue& DelayedQueue()
    {
        return m_delayedQueue;
    }
    bool IsServerMode() const
    {
        return m_bServerMode;
    }
    bool IsPortOpen() const
    {
        return m_bPortOpen;
    }
    int GetComPort() const
    {
        return m_iComPort;
    }
    // Held by every handle function of the C interface for its call and by
    // the close of the port, so that a close from one thread waits for the
    // request another thread runs on the same context. Recursive: a text-log
    // callback on the calling thread may call the library again.
    std::recursive_mutex& RequestLock()
    {
        return m_requestLock;
    }

private:
    bool sendPlayback(unsigned short iRequestSize, const unsigned char* piRequestBytes, unsigned short* piResponseSize,
        unsigned char* piResponseBytes, std::uint32_t iTimeout_ms);
    bool sendThroughServer(unsigned short iRequestSize, const unsigned char* piRequestBytes,
        unsigned short* piResponseSize, unsigned char* piResponseBytes, std::uint8_t iExpectedCode,
        std::uint32_t iTimeout_ms);
    // One listed EFS2 entry; the path is kept whole.
    struct Efs2DirItem {
        std::string sFullPath;
        std::uint8_t iEntryKind = 0;
        std::uint16_t iAttributeMask = 0;
        std::uint8_t iBufferingOption = 0;
        std::uint8_t iCleanupOption = 0;
        std::uint32_t iChangeTime = 0;
        std::uint32_t iSize = 0;
    };
    // Where a whole-file write takes its blocks from.
    class Efs2Source;
    // One run of a thin factory-test request's row (Diag_FTM_Requests.cpp).
    class RequestRun;
    // One EFS2 exchange of the transfers: request and reply in the caller's
    // buffers, the fixed transfer time-out; the reply's length, or nothing
    // when the exchange failed.
    std::optional<unsigned short> efs2Exchange(const unsigned char* request, unsigned short requestSize,
        unsigned char* reply, unsigned short replyRoom);
    std::int32_t EFS2WriteEntireFile(std::uint32_t iHandle, Efs2Source& source, std::uint32_t iSize);
    bool PerformEFS2ReadOp(const char* sEFS_File, std::uint32_t* piSize, const char* sLocalFile);
    // A whole-file EFS call: its entry line (the formats take the local and
    // the phone's path; the front ends' build logs `frontendsEntry`), a
    // cleared abort flag, the `transfer` and, in the main build only, its
    // result line (`mainResult` takes PASS or FAIL).
    template <class Transfer>
    bool wholeEfsFileCall(const char* mainEntry, const char* frontendsEntry, const char* mainResult,
        const char* sLocalFile, const char* sEFS_File, Transfer transfer);
    std::int32_t writeEfsFile(const char* sEFS_File, Efs2Source& source, std::uint32_t iSize);
    // The front ends' free-space answer at a path: the bytes free, or
    // kFreeSpaceUnknown (-2) when the phone answers an error number, or
    // kFreeSpaceFailed (-1) when the exchange fails.
    static constexpr std::int64_t kFreeSpaceFailed = -1;
    static constexpr std::int64_t kFreeSpaceUnknown = -2;
    std::int64_t FreeSpaceAt(const char* sPath);
    // Whether the phone has room for a file (the build's own test).
    bool roomFor(const char* sEFS_File, std::uint32_t iSize);

public:
    // --- The EFS file functions (Diag_FTM_EFS2_Transfer.cpp), behind the
    // EFS C functions: each answers 0 on success, the phone's EFS error
    // number negated when the phone refused, kEfsNoAnswer when no usable
    // reply came and kEfsLocalFileError when the local file could not be
    // used.
    static constexpr std::int32_t kEfsNoAnswer = -0x10000;
    static constexpr std::int32_t kEfsLocalFileError = -0x10001;
    // Block size times available blocks of the file system that holds the
    // path, into *piAvailable on success.
    std::int32_t StatFSAvailSpace(const char* sPath, std::uint64_t* piAvailable);
    std::int32_t EFS2FileOpen(const char* sPath, std::uint32_t iOpenFlags, std::uint32_t iMode,
        std::uint32_t* piHandle);
    std::int32_t EFS2FileClose(std::uint32_t iHandle);
    std::int32_t EFS2ReadEntireFile(std::uint32_t iHandle, std::uint32_t* piSize, const char* sLocalFile);
    // Size mode 0 takes the local file's size, 1 the given size. An empty
    // write sends nothing: 0 in the front ends' build, kEfsLocalFileError in
    // the main build's.
    std::int32_t PerformEFS2WriteOp(const char* sEFS_File, const char* sLocalFile, int iSizeMode, std::uint32_t iSize);

private:
    // Items of a folder whose phone entry type passes the filter (255: all).
    bool IterateEFS2Entries(const char* sFolderPath, std::vector<Efs2DirItem>& items, std::uint8_t iKindFilter);
    void efsProgress(int iOperation, const char* sLocalFile, std::uint32_t iDone, std::uint32_t iTotal);
    // The EFS2 request header in the packet; false when the request with
    // `payload` more bytes would not fit.
    bool formatEfs2Request(std::uint16_t iCommand, std::size_t payload);
    bool appendEfs2Path(const char* sPath);
    // Sends the packet's EFS2 request, time-out id 0.
    bool sendEfs2();
    // The error number right after the reply header; nothing for a reply
    // too short to hold one.
    std::optional<std::uint32_t> efs2ErrorAfterHeader() const;
    // Unlink, rmdir and create link: the error number when the reply holds
    // one must be 0; a header-only reply is the exchange's success.
    bool efs2Accepted() const;
    // Reads the last 32-bit field of the reply as the error number.
    std::optional<std::uint32_t> efs2LastError();
    // An EFS2 request of optional 32-bit bits and paths whose reply ends with
    // the error number, which it hands out; true when the phone answered.
    bool sendForLastError(std::uint16_t iCommand, const std::uint32_t* piBits, std::initializer_list<const char*> paths,
        std::uint32_t* piErrorNo);
    bool readLogRangeLastItem(std::uint8_t iEquipmentID, const char* sCaller, std::uint32_t* piLastItem);

    // SendSync of the packet into its own reply area.
    bool sendPacket(std::uint8_t iExpectedCode, std::uint32_t iTimeout_ms, std::uint32_t iDelay_ms);
    bool checkFtmReplyHeader(std::uint8_t first, std::uint8_t second, std::uint8_t third) const;
    bool isPhoneConnected();
    // What every open ends: playback, NV batch mode, the radio test
    // sessions, queued messages.
    void resetSessionState();

    // The radio test sessions' waits: each looks at the listener's record,
    // then sleeps until the listener updates one or time-out id 3 passes.
    // `lookAtZero`: with the time-out at 0 the record is looked at once
    // (else the wait fails without a look).
    bool awaitRecord(bool lookAtZero, const std::function<bool()>& satisfied);
    bool WaitForGSM_BER_Update(log_FTM2_GSM_BER_log_id_enum eLogId);
    bool WaitForEGPRS_BER_Update(log_FTM2_EGPRS_BER_log_id_enum eLogId, ftm_log_egprs_tbf_enum eKind,
        ftm_log_egprs_tbf_event_type eEvent);
    bool WaitForWCDMA_BER_Update(log_FTM2_WCDMA_BER_log_id_enum eLogId);
    bool WaitForHSDPA_BER_Update(log_FTM2_HSDPA_BER_log_id_enum eLogId);
    bool WaitForCDMA2000_NS_Update(int eEvent);
    bool WaitForEVDO_NS_Update(int eEvent);
    // Reads a record until `done` says so or `timeout` passes, sleeping on
    // the listener's update signal; the record is read at least once.
    bool pollRecord(std::uint32_t timeout, const std::function<bool()>& done);
    // A radio test's wait (`family` "BER" or "NS") between its two lines:
    // " Starting wait for <technology> <family> message <name>..." and the
    // time it took with its result.
    bool timedWait(const char* technology, const char* family, const char* name, const std::function<bool()>& wait);
    // A step's progress line ("    NAME = PASS, status = 0", category
    // `category`); true when the request was sent and accepted (status 0).
    bool berStep(const char* name, bool sent, std::uint8_t status, unsigned category = LOG_RET);
    // A wait's progress line; returns `passed`.
    bool berWaitLine(const char* wait, const char* log, bool passed);
    // The wait for a TBF event of the EGPRS session, with its progress line.
    bool awaitTbfEvent(ftm_log_egprs_tbf_enum eKind, ftm_log_egprs_tbf_event_type eEvent);
    // The wait for confirmation `subLog` (one of the eight it has, or none)
    // of the session `session` describes, with its lines (both sessions'
    // descriptions: Diag_FTM_GsmBer.cpp).
    template <class State>
    bool awaitBerConfirmation(const vemo::client::BerConfirmations<State>& session, unsigned subLog);
    // A WCDMA handover (`operation` names it in its lines): the record
    // cleared, the set-up step and the two confirmations of the new channel.
    bool wcdmaHandover(const char* operation, const std::function<bool()>& setup);
    // The refusal line of an operation whose session is not started.
    bool berRefused(const char* operation, const char* why = "session is not started");
    // A step whose confirmation a session waits for forgets that
    // confirmation first (BER_CONFIRMED in ber_step.h): true, so that it
    // chains before the step. awaitConfirmation is the wait for it.
    bool forgetConfirmation(log_FTM2_GSM_BER_log_id_enum eLogId);
    bool forgetConfirmation(log_FTM2_WCDMA_BER_log_id_enum eLogId);
    bool forgetConfirmation(log_FTM2_HSDPA_BER_log_id_enum eLogId);
    bool awaitConfirmation(log_FTM2_GSM_BER_log_id_enum eLogId)
    {
        return WaitForGSM_BER_Update(eLogId);
    }
    bool awaitConfirmation(log_FTM2_WCDMA_BER_log_id_enum eLogId)
    {
        return WaitForWCDMA_BER_Update(eLogId);
    }
    bool awaitConfirmation(log_FTM2_HSDPA_BER_log_id_enum eLogId)
    {
        return WaitForHSDPA_BER_Update(eLogId);
    }
    // A non-signalling request that, while its test runs, waits for the
    // searcher state it asks for (a CDMA2000 request whatever its send
    // gave, an EVDO one only when sent); the state's flag is forgotten
    // before `send` runs. Otherwise the send's result.
    bool nsRequest(bool evdo, int eEvent, const std::function<bool()>& send);
    // The end of a non-signalling test: its entry line, the equipment's log
    // codes cleared and its AGC logs stopped, each tried whatever the others
    // gave, and the test no longer running.
    bool stopNsTest(const char* entryLine, std::span<const std::uint16_t> agcLogs, bool& running);
    // What both roads' construction does: the timers' log, the automatic
    // text log, the time-out table.
    void initialise();
    void checkAutoTextLog();
    void writeHex(unsigned categoryMask, const char* format, const unsigned char* bytes, int count);
    // A queue's size as the C interface hands it out: false for a null
    // pointer and for an empty queue.
    static bool queueSize(const CSarnMessageQueue& queue, std::uint32_t* piSize);
    // The delayed-response exchange of the subsystem requests: the prepared
    // request, its immediate reply, then iCount delayed responses with
    // status 0, each within time-out id 5 (iTimeout is not used).
    bool SendDiag2WithMultipleResponse(int iCount, unsigned long iTimeout);
    // The SIM exchange: the prepared GSDI request, its immediate reply (its
    // status handed out as the command status; it must announce a delayed
    // response), then the first message with a response id and count 1
    // within time-out id 4, copied into the second packet buffer.
    bool GSDI_SendAndWait(std::uint32_t* piCommandStatus);
    // The GSDI status (byte 20) of the delayed response; false when short.
    bool gsdiStatus(std::uint32_t* piGsdiStatus) const;
    // The GSDI header of `command` in the packet; false, with nothing built,
    // when either status output is missing.
    bool formatGsdiRequest(std::uint32_t iCommand, std::uint8_t iSlotId, std::uint8_t iSimAppIdLen,
        const std::uint8_t* piSimAppId, const std::uint32_t* piCommandStatus, const std::uint32_t* piGsdiStatus);
    // A read command: the GSDI header of `command`, the exchange, and the
    // data (length at 24, data from 28) into the caller's buffer after its
    // GSDI status was handed out and found 0.
    bool gsdiRead(std::uint32_t iCommand, std::uint8_t iSlotId, std::uint8_t iSimAppIdLen,
        const std::uint8_t* piSimAppId, std::uint32_t* piLength, std::uint8_t* piData, std::size_t iCapacity,
        std::uint32_t* piCommandStatus, std::uint32_t* piGsdiStatus);
    // A store command: the GSDI header of `command`, the data length and the
    // data, the exchange, the GSDI status; the data wiped from the request.
    bool gsdiStore(std::uint32_t iCommand, std::uint8_t iSlotId, std::uint8_t iSimAppIdLen,
        const std::uint8_t* piSimAppId, std::uint32_t iLength, const std::uint8_t* piData,
        std::uint32_t* piCommandStatus, std::uint32_t* piGsdiStatus);
    // Sends a prepared NV read (3 or 4 bytes) and hands the data from
    // reply byte `dataOffset` on to the caller when the status is 0.
    bool sendNvRead(std::size_t dataOffset, std::size_t dataRoom, std::uint8_t* pItemData, int iLength,
        std::uint16_t* piStatus);
    bool DIAG_NV_Add_WRITE_QueueItem(std::uint16_t iItemID, const std::uint8_t* pItemData, int iLength);
    bool DIAG_NV_ClearWriteQueue();
    struct NvWriteQueueItem;
    // Sends one batch packet and walks its reply; false when the exchange
    // failed, the reply ran short or an item was refused.
    bool sendNvBatch(const std::vector<NvWriteQueueItem>& items, std::uint16_t iPayloadSize,
        std::uint16_t* piLastErrorNvId, std::uint16_t* piBatchReplyStatus, std::uint8_t* piLastItemStatus);

    // Members in the order the system keeps them; the text log comes first
    // because every other part writes into it.
    const SarnBuild m_build;
    DataLogFileHandler m_log;
    std::uint8_t m_iSubsystemId = kFtmSubsystemId;
    FTM_RF_Mode_Enum m_eRfMode = static_cast<FTM_RF_Mode_Enum>(9);
    FTM_Mode_Id_Enum m_eModeId = static_cast<FTM_Mode_Id_Enum>(1);
    // Key press capture: the map (first match wins), the events {key id,
    // 1 pressed | 2 released} and the detect settings.
    bool DIAG_KeyPress_SetDefaultKeyConfig();
    KeyPressID DIAG_KeyPress_GetSW_CodeFromHW_Code(std::uint16_t iHW_ID) const;
    bool DIAG_KeyPress_ProcessResponseBuffer();
    std::vector<std::pair<std::uint16_t, std::uint8_t>> m_keyMap;
    std::deque<std::pair<KeyPressID, std::uint8_t>> m_keyEvents;
    std::string m_sKeyReleasePrefix;
    std::string m_sKeyPressPrefix;
    std::uint16_t m_iKeySubsystemId = 0;
    std::uint32_t m_iKeyRtMask = 0;
    bool m_bCameraStarted = false;
    // The radio test sessions the phone was last put into.
    bool m_bGsmBerSession = false;
    bool m_bEgprsBerSession = false;
    bool m_bWcdmaBerSession = false;
    bool m_bHsdpaBerSession = false;
    bool m_bCdma2000NsTest = false;
    bool m_bEvdoNsTest = false;
    FTM_Command_Type m_eCommandType = FTM_COMMAND_75;
    CommandPacket m_packet;
    CommandPacket m_delayedPacket;
    VemoServerLink* m_pVemoServer = nullptr;
    bool m_bPortOpen = false;
    std::recursive_mutex m_requestLock;
    int m_iComPort;
    std::uint32_t m_iLogFlags = kDefaultLogMask;
    TimerList m_timers;
    bool m_bData2DiagSearch = true;
    CSarnMessageQueue m_syncQueue;
    CSarnMessageQueue m_asyncQueue;
    CSarnMessageQueue m_delayedQueue;
    CSarnEventListener m_listener;
    // The direct road: the port, its receive thread and the dispatcher that
    // hands every message to the listeners. The manager is declared after
    // the dispatcher so that it (and its receive thread) ends first.
    std::unique_ptr<CSarnEventDispatcher> m_pDispatcher;
    CSarnCommManager m_commManager;
    bool m_bServerMode = false;
    bool m_bPlayback = false;
    bool m_bNvBatchMode = false;
    std::uint32_t m_aTimeOuts[kTimeOutCount] = {};
    SarnEfsTransferCallback m_pfnEfsTransferProgress = nullptr;
    SarnEfsProgressCallback m_pfnEfsDirectoryEntry = nullptr;
    SarnFrontendsEfsTransferCallback m_pfnFrontendsTransferProgress = nullptr;
    SarnFrontendsEfsProgressCallback m_pfnFrontendsDirectoryEntry = nullptr;
    void* m_pEfsCallbackUser = nullptr;

    // NV batch writing: the queued writes and the items whose read-only
    // refusal is no failure.
    struct NvWriteQueueItem {
        std::uint16_t iItemID = 0;
        std::uint8_t iLength = 0;
        std::uint8_t aData[SARN_NV_ITEM_SIZE] = {};
    };
    std::deque<NvWriteQueueItem> m_nvWriteQueue;
    std::vector<std::uint16_t> m_nvReadOnlyList;
    // Set by EFS2_DIAG_ABORT from any thread, cleared when a transfer starts.
    std::atomic<std::uint32_t> m_iEfsAbort{0};
};
