/*
 * The types of the phone library's C interface (libsarn): handles, truth
 * values, callbacks, records and buffer sizes. sarn.h includes this file and
 * declares the functions; the library's own layers (the command object, the
 * server road, the context table) use these types without the functions.
 */
#ifndef SARN_TYPES_H
#define SARN_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The handle of one opened phone port: opaque, pointer-sized, never reused
 * within a process (a stale handle is refused, it never reaches another
 * port). Null means failure. */
typedef void* SarnContextHandle;

/* A one-byte truth value. Results are 0 or 1. Arguments are read either as
 * "exactly 1" (a byte of 2 counts as false) or as "not 0"; each function's
 * table row says which. */
typedef unsigned char SarnBool;

/* Bytes SARN_GetLibraryVersion writes at most, its terminating zero included. */
#define SARN_LIBRARY_VERSION_SIZE 21

/* The time-outs of a context, in milliseconds. Ids 0 to 6 belong to the
 * command object, id 7 to the software-download object (server mode). The
 * functions take the id as an int, so that any value a caller passes is
 * one they can refuse. */
typedef enum BREK_TimeOutType_Enum {
    BREK_TIMEOUT_REQUEST = 0, /* every request not listed below; 4000 */
    BREK_TIMEOUT_CONNECTION_PROBE = 1, /* the loopback and version probes; 80 */
    BREK_TIMEOUT_SERVER_CONNECT = 2, /* connecting through the phone server; 200 */
    BREK_TIMEOUT_RADIO_STATUS = 3, /* waits for radio test status updates; 1000 */
    BREK_TIMEOUT_SIM_DELAYED = 4, /* a SIM request's delayed reply; 6000 */
    BREK_TIMEOUT_SUBSYSTEM_DELAYED = 5, /* a subsystem request's delayed reply; 10000 */
    BREK_TIMEOUT_FREQUENCY_SWEEP = 6, /* the factory-test log of the TX/RX sweep; 10000 */
    BREK_TIMEOUT_SOFTWARE_DOWNLOAD = 7 /* server-mode software download */
} BREK_TimeOutType_Enum;

/* Every message the phone sends, as it arrives; the bytes are valid during
 * the call only. */
typedef void (*SarnAsyncMessageCallBack)(unsigned short size, unsigned char* data, void* userContext);

/* Every text-log line: a 1008-byte record (category mask u16, two reserved
 * bytes, milliseconds since the log started u32, the text zero-terminated in
 * at most 1000 bytes). */
typedef void (*SarnTextLogCallBack)(unsigned short recordSize, void* record, void* userContext);

/* One EFS entry of a listing: name, entry type, attribute mask, buffering
 * and clean-up options, creation (or change) time, size. The result is
 * ignored. In server mode it runs inside the library's call to the server
 * (on the library's worker thread, or on the listing's own thread when the
 * worker was idle) while the listing waits: a server-backed call made from
 * it fails at once (it would otherwise wait for itself). */
typedef unsigned char (*SarnEfsProgressCallback)(const char* name, uint8_t entryType, uint16_t attributeMask,
    uint8_t bufferingOption, uint8_t cleanupOption, uint32_t creationDate, uint32_t size, void* userContext);

/* Progress of an EFS2 file transfer: text (empty), local path, operation (4
 * read, 5 write), 0, bytes transferred, total bytes. The result is ignored. */
typedef unsigned char (*SarnEfsTransferCallback)(const char* text, const char* localPath, int operation, int reserved,
    uint32_t bytesTransferred, uint32_t totalBytes, void* userContext);

/* The two callbacks in the front ends' build (sarn_frontends.h): the same
 * arguments without the user context. */
typedef unsigned char (*SarnFrontendsEfsProgressCallback)(const char* name, uint8_t entryType, uint16_t attributeMask,
    uint8_t bufferingOption, uint8_t cleanupOption, uint32_t creationDate, uint32_t size);
typedef unsigned char (*SarnFrontendsEfsTransferCallback)(const char* text, const char* localPath, int operation,
    int reserved, uint32_t bytesTransferred, uint32_t totalBytes);

/* A software-download event: the library's event record (SWD_EventRecord
 * below), valid during the call only (its user-context field holds the
 * low 32 bits of the handle). The result is ignored.
 *
 * The callback runs on the library's own threads while the request's caller
 * waits: it must not call a server-backed function (a download, NV backup
 * file or EFS request, SARN_GetVemoPhoneStatus), which would wait for the
 * request it is called from. SARN_AbortSW_DownloadOperation is the
 * exception: it may be called from the callback or any other thread. The
 * events of the three event interfaces travel on three threads, so the
 * callback may be called from two or three threads at once, and records of
 * different kinds may arrive in another order than they were raised. */
typedef unsigned char (*SarnSwdEventCallback)(unsigned char* eventRecord);

/* The kind of a software-download event record. */
typedef enum SWD_enEventType {
    SWD_downloadEvent = 0,
    SWD_nvBackupEvent = 1,
    SWD_doAutoRestore = 2,
    SWD_reportLoaderStatus = 3,
    SWD_bootDownloadStart = 4,
    SWD_bootReportLoaderStatus = 5,
    SWD_bootDownloadStatus = 6,
    SWD_bootDownloadProgress = 7,
    SWD_bootDownloadComplete = 8,
    SWD_MIReportLoaderStatus = 9,
    SWD_MIReportFlashStatus = 10,
    SWD_MIStartDownload = 11,
    SWD_MIDownloadProgress = 12,
    SWD_MIDownloadComplete = 13,
    SWD_MIDownloadStatus = 14
} SWD_enEventType;

/* SWD_EventRecord: SWD_EVENT_RECORD_SIZE bytes, little-endian, read by
 * offset. Every record: offset 0 eventType (u32), 4 userContext (u32).
 * Texts are zero-terminated in 100 bytes; bytes a kind does not use are 0.
 *   0 download:      8 status u32, 12 error u16, 14 percentCompleted u16,
 *                    16 block u16, 20 address u32, 24 dataString
 *   1 NV backup:     8 status u32, 12 error u16, 14 percentCompleted u16,
 *                    16 nvItem u16, 18 dataString
 *   3, 5, 9 loader:  8 bsLoaderName, 108 customLoader i32, 112 localFile i32
 *   4 boot start:    8 flashName, 108 loaderSize u32
 *   6, 14 status:    8 statusCode u32, 12 detailCode u32
 *   7, 12 progress:  8 bytesWritten u32
 *   10 flash status: 8 flashName
 *   11 MI start:     8 imageSize u32, 12 imageType u32
 *   2, 8, 13 carry the head only. */
#define SWD_EVENT_RECORD_SIZE 124

/* The phone's mode as SARN_GetVemoPhoneStatus reports it (the phone
 * server's mode values). */
typedef int SWD_enPhoneMode;

/* --- Types of the basic diagnostic requests and NV items. --- */

#pragma pack(push, 1)
/* The version reply as the phone sends it, 55 bytes; the texts are not
 * terminated. */
typedef struct SARN_PhoneResp_Version {
    uint8_t commandCode; /* 0 */
    char compilationDate[11];
    char compilationTime[8];
    char releaseDate[11];
    char releaseTime[8];
    char versionDirectory[8];
    uint8_t stationClassMark;
    uint8_t mobileCaiRevision;
    uint8_t mobileModel;
    uint16_t mobileFirmwareRevision;
    uint8_t slotCycleIndex;
    uint8_t vocoderMajorRevision;
    uint8_t vocoderMinorRevision;
} SARN_PhoneResp_Version;

/* The phone's error record: the reply to the error-record request after its
 * command byte, the phone's own layout. A shorter reply fills the front and
 * leaves zeros behind it. */
#define SARN_DIAG_ERR_READ_SIZE 264
typedef struct SARN_DIAG_Err_Read {
    uint8_t data[SARN_DIAG_ERR_READ_SIZE];
} SARN_DIAG_Err_Read;
#pragma pack(pop)

/* A phone mode of the mode-control request; the values are the phone's (the
 * library passes them on as 16 bits). */
typedef int mode_enum_type;
/* A key of the key request, the software key id the key capture reports too
 * (the library sends its low 8 bits). */
typedef int KeyPressID;

/* Room each text buffer of SARN_DIAG_EXT_BUILD_ID_F holds: a longer text is
 * cut and every text is terminated. */
#define SARN_EXT_BUILD_ID_TEXT_SIZE 512
/* Room the reply buffer of SARN_DOWNLOAD_Hello holds: the longest reply. */
#define SARN_DOWNLOAD_REPLY_SIZE 4096
/* Data bytes of an NV item; an element of an indexed item holds one less. */
#define SARN_NV_ITEM_SIZE 128
/* The longest packet the library keeps: every buffer a function fills with
 * one phone packet (a log, a reply) holds this many bytes. */
#define SARN_MAX_PACKET_SIZE 4096

/* The most SIM data (a root key, secure data) a SIM read hands out: what a
 * delayed response of the longest packet holds after its 28-byte head. The
 * buffers of SARN_GSDIDIAG_ROOT_KEY_READ_CMD and
 * SARN_GSDIDIAG_SIM_SECURE_READ_CMD hold this many bytes. */
#define SARN_GSDI_MAX_DATA_SIZE 4068

/* A factory-test (FTM) log record: the FTM log id and the record's data,
 * as the phone sent them inside a log packet of code 0x117C. The size handed
 * out with it counts from the id on; a longer record is cut to fit. */
#define SARN_FTM2_LOG_DATA_SIZE 4078
#pragma pack(push, 1)
typedef struct FTM2LogMessage {
    uint16_t ftm_log_id;
    uint8_t data[SARN_FTM2_LOG_DATA_SIZE];
} FTM2LogMessage;

/* The largest HCI event a Bluetooth user command's event response hands
 * out: an HCI event packet of 255 parameter bytes with its packet-type
 * byte, event code and length. */
#define SARN_BT_MAX_EVENT_SIZE 258

/* The controller's answer to Read Local Version Information: the first 15
 * bytes of its event, the packet type (04) first; multi-byte fields are
 * little-endian byte pairs. */
typedef struct Bluetooth_LocalVersion_struct {
    uint8_t packet_type;
    uint8_t event_code;
    uint8_t parameter_length;
    uint8_t num_hci_command_packets;
    uint8_t opcode[2];
    uint8_t status;
    uint8_t hci_version;
    uint8_t hci_revision[2];
    uint8_t lmp_version;
    uint8_t manufacturer_name[2];
    uint8_t lmp_subversion[2];
} Bluetooth_LocalVersion_struct;

/* The TX/RX frequency sweep: request and result in one record (2156 bytes,
 * little-endian). At most 16 frequencies and 20 segments; the result writes
 * one byte per segment into iPA_Range. */
#define SARN_SWEEP_MAX_FREQUENCIES 16
#define SARN_SWEEP_MAX_SEGMENTS 20
typedef struct FTM_Tx_Rx_Freq_Cal_Sweep_Request_Response {
    uint8_t iNumFreq;
    uint8_t iNumSteps;
    uint16_t iReserved; /* sent as it stands */
    uint16_t iChannel[SARN_SWEEP_MAX_FREQUENCIES];
    uint16_t iTxAGC_PDM[SARN_SWEEP_MAX_SEGMENTS];
    uint16_t iPriAGC[SARN_SWEEP_MAX_SEGMENTS];
    uint16_t iDivAGC[SARN_SWEEP_MAX_SEGMENTS];
    uint16_t iPA_Range[SARN_SWEEP_MAX_SEGMENTS];
    uint8_t iReadHDET[SARN_SWEEP_MAX_SEGMENTS];
    uint8_t iRxAction[SARN_SWEEP_MAX_SEGMENTS];
    uint16_t iPriRxResults[SARN_SWEEP_MAX_FREQUENCIES][SARN_SWEEP_MAX_SEGMENTS];
    uint16_t iDivRxResults[SARN_SWEEP_MAX_FREQUENCIES][SARN_SWEEP_MAX_SEGMENTS];
    uint16_t iHDETResults[SARN_SWEEP_MAX_FREQUENCIES][SARN_SWEEP_MAX_SEGMENTS];
} FTM_Tx_Rx_Freq_Cal_Sweep_Request_Response;
#pragma pack(pop)

/* Entries one GSM autocalibration record can carry (count, then per entry a
 * 16-bit DAC value and two floats, in one FTM log record): the arrays given
 * to SARN_FTM_DO_GSM_AUTOCAL_GetResults hold this many. */
#define SARN_GSM_AUTOCAL_MAX_ENTRIES 407

/* RF mode of SARN_FTM_SET_MODE: the phone's values, passed on as 16 bits. */
typedef int FTM_RF_Mode_Enum;

/* Bytes every text an EFS2 function hands out may take, its terminating zero
 * included (link targets, device names, extended information): the caller's
 * buffer holds at least this many. A longer text from the phone is cut. */
#define SARN_EFS2_STRING_SIZE 132

/* A parsed extended debug message of the phone (packet code 121). Texts are
 * cut to their fields and always terminated; arguments the message does not
 * carry are 0. */
#define SARN_EXTENDED_MESSAGE_TEXT_SIZE 100
typedef struct ExtendedMessage {
    uint8_t iCommandCode;
    uint8_t iTimeStampType;
    uint8_t iNumArgs;
    uint8_t iDropCount;
    uint8_t aTimeStamp[8];
    uint16_t iLineNumber;
    uint16_t iSubsystemId;
    uint32_t iSubsystemMask;
    uint32_t iArgs[3];
    char sFormat[SARN_EXTENDED_MESSAGE_TEXT_SIZE];
    char sFileName[SARN_EXTENDED_MESSAGE_TEXT_SIZE];
} ExtendedMessage;

/* What SARN_EFS2_DIAG_EXTENDED_INFO asks the phone's file system. */
typedef enum EFS2_EXT_QueryType_Enum {
    EFS2_EXT_QUERY_VERSION = 0, /* the file system's version, an integer */
    EFS2_EXT_QUERY_NAME = 1 /* the file system's name, a text */
} EFS2_EXT_QueryType_Enum;

/* The kind of answer SARN_EFS2_DIAG_EXTENDED_INFO got. */
typedef enum EFS2_EXT_Kind_Enum { EFS2_EXT_KIND_INTEGER = 0, EFS2_EXT_KIND_STRING = 1 } EFS2_EXT_Kind_Enum;

/* Radio bit-error-rate tests: the sub-logs of the phone's confirmations
 * (factory-test log 4101 for GSM and EGPRS, 4102 for WCDMA and HSDPA) and
 * the status records the library fills from them, handed out by copy. */
typedef enum log_FTM2_GSM_BER_log_id_enum {
    LOG_FTM2_START_GSM_MODE_CNF = 0,
    LOG_FTM2_SELECT_SPECIFIC_BCCH_CNF = 1,
    LOG_FTM2_START_IDLE_MODE_CNF = 2,
    LOG_FTM2_CHANNEL_ASSIGN_CNF = 3,
    LOG_FTM2_CHANNEL_RELEASE_CNF = 4,
    LOG_FTM2_STOP_GSM_MODE_CNF = 5,
    LOG_FTM2_PH_DATA_IND = 6,
    LOG_FTM2_FTM_LOG_GSM_BER_DED_RPT = 7
} log_FTM2_GSM_BER_log_id_enum;

typedef enum log_FTM2_EGPRS_BER_log_id_enum {
    FTM_LOG_EGPRS_BER_TBF_IND = 64,
    FTM_LOG_EGPRS_BER_MAC_PH_DATA_IND = 65,
    FTM_LOG_EGPRS_BER_SERVING_MEAS_IND = 66
} log_FTM2_EGPRS_BER_log_id_enum;

typedef enum ftm_log_egprs_tbf_enum {
    FTM_LOG_EGPRS_BER_TBF_DL = 0,
    FTM_LOG_EGPRS_BER_TBF_UL = 1
} ftm_log_egprs_tbf_enum;

typedef enum ftm_log_egprs_tbf_event_type {
    FTM_LOG_EGPRS_TBF_EVENT_ESTABLISHED = 0,
    FTM_LOG_EGPRS_TBF_EVENT_RELEASED = 1,
    FTM_LOG_EGPRS_TBF_EVENT_NONE = 2 /* what a cleared record holds: no event yet */
} ftm_log_egprs_tbf_event_type;

typedef enum log_FTM2_WCDMA_BER_log_id_enum {
    LOG_FTM2_WCDMA_START_MODE_CNF = 0,
    LOG_FTM2_WCDMA_STOP_MODE_CNF = 1,
    LOG_FTM2_WCDMA_START_IDLE_MODE_REQ = 2,
    LOG_FTM2_WCDMA_ACQUIRE_CNF = 3,
    LOG_FTM2_WCDMA_CPHY_SETUP_CNF = 4,
    LOG_FTM2_WCDMA_PHYCHAN_ESTABLISHED_IND = 5,
    LOG_FTM2_WCDMA_CPHY_ERROR_IND = 6,
    LOG_FTM2_WCDMA_RL_FAILURE_IND = 7
} log_FTM2_WCDMA_BER_log_id_enum;

typedef enum log_FTM2_HSDPA_BER_log_id_enum {
    FTM_LOG_HSDPA_HS_CHANNEL_START_IND = 64,
    FTM_LOG_HSDPA_HS_CHANNEL_STOP_IND = 65,
    FTM_LOG_HSDPA_HS_CHANNEL_RECFG_IND = 66
} log_FTM2_HSDPA_BER_log_id_enum;

/* The loopback type and channel mode of a GSM traffic channel: the phone
 * defines their values; they are passed through as one byte. */
typedef uint8_t FTM_GSM_BER_LoopbackType_Enum;
typedef uint8_t FTM_GSM_BER_Channel_Modes_Enum;

#pragma pack(push, 1)
typedef struct GSM_BER_State {
    uint8_t bMessageReceived[8]; /* by sub-log id */
    uint8_t bSCCH_Found;
    uint32_t iSchData;
    uint8_t iCHANNEL_ASSIGN_CNF_status; /* 1: the assignment's status was 0 */
    uint8_t iPH_ChannelType;
    uint8_t iPH_CRC_Pass;
    uint8_t iDED_RPtRxLev_Full;
    uint8_t iDED_RPtRxQual_Full;
} GSM_BER_State;

typedef struct EGPRS_BER_State {
    uint8_t bMessageReceived[4]; /* by sub-log id - 64; entry 3 unused */
    uint8_t iUL_TBF_State;
    uint8_t iDL_TBF_State;
    uint8_t iRxLev_average;
} EGPRS_BER_State;

typedef struct WCDMA_BER_State {
    uint8_t bMessageReceived[8];
    uint8_t iAcquireStatus;
    uint32_t iFrequency;
    uint32_t iScrCode;
    uint8_t iCPHY_SetupStatus;
    uint8_t iPhyChanEstablishedStatus;
    uint8_t bAGC_LogReceived;
    uint8_t aAGC_Log[16]; /* the last AGC log (factory-test log 4100): its id and 14 bytes */
} WCDMA_BER_State;

typedef struct HSDPA_BER_State {
    uint8_t bMessageReceived[3]; /* by sub-log id - 64 */
    uint8_t iStartStatus;
    uint8_t iStopStatus;
    uint8_t iReconfigureStatus;
} HSDPA_BER_State;

/* A WCDMA AGC log record as SARN_FTM_WCDMA_AGC_WaitForNextLog hands it out:
 * its first 16 bytes (the log id 4100 and 14 data bytes); a shorter record
 * leaves the rest as the caller had it. */
typedef struct FTM2LogMessage_WCDMA_AGC {
    uint16_t ftm_log_id;
    uint8_t data[14];
} FTM2LogMessage_WCDMA_AGC;
#pragma pack(pop)

/* The CDMA2000 and EVDO non-signalling statistics records and the indexes
 * of their event flags and statistics switches. */
typedef enum FTM_CDMA2000_NS_Event_Types_Enum {
    FTM_CDMA2000_NS_Event_PilotAcq = 0,
    FTM_CDMA2000_NS_Event_RecSync = 1,
    FTM_CDMA2000_NS_Event_Traffic = 2,
    FTM_CDMA2000_NS_Event_RDA_Update = 3,
    FTM_CDMA2000_NS_Event_RDA2_Update = 4,
    FTM_CDMA2000_NS_Event_PrimaryAGC = 5,
    FTM_CDMA2000_NS_Event_SecondaryAGC = 6,
    FTM_CDMA2000_NS_Event_Count = 7,
} FTM_CDMA2000_NS_Event_Types_Enum;

typedef enum FTM_EVDO_NS_Event_Types_Enum {
    FTM_EVDO_NS_Event_Synchronization = 0,
    FTM_EVDO_NS_Event_Idle = 1,
    FTM_EVDO_NS_Event_Traffic = 2,
    FTM_EVDO_NS_Event_Deassign = 3,
    FTM_EVDO_NS_Event_PrimaryAGC = 4,
    FTM_EVDO_NS_Event_SecondaryAGC = 5,
    FTM_EVDO_NS_Event_PER_Update = 6,
    FTM_EVDO_NS_Event_C2I_Update = 7,
    FTM_EVDO_NS_Event_Count = 8,
} FTM_EVDO_NS_Event_Types_Enum;

/* The statistics switches of the two technologies are indexed by these. */
typedef enum FTM_CDMA2000_NS_Log_Types_Enum {
    FTM_CDMA2000_NS_Log_FingerInfo = 0,
    FTM_CDMA2000_NS_Log_AGC_C0 = 1,
    FTM_CDMA2000_NS_Log_AGC_C1 = 2,
    FTM_CDMA2000_NS_Log_PER = 3,
    FTM_CDMA2000_NS_Log_Count = 5,
} FTM_CDMA2000_NS_Log_Types_Enum;

typedef enum FTM_EVDO_NS_Log_Types_Enum {
    FTM_EVDO_NS_Log_FingerInfo = 0,
    FTM_EVDO_NS_Log_AGC_C0 = 1,
    FTM_EVDO_NS_Log_AGC_C1 = 2,
    FTM_EVDO_NS_Log_PER = 3,
    FTM_EVDO_NS_Log_Count = 4,
} FTM_EVDO_NS_Log_Types_Enum;

#pragma pack(push, 1)

/* A count and 21 slots: running sums in a sum block, averages in an
 * average block. */
typedef struct FTM_NS_AGC_Statistics {
    uint32_t iCount;
    double dSlot[21];
} FTM_NS_AGC_Statistics;

typedef struct FTM_CDMA2000_SER_Statistics {
    int32_t iTotalFrames;
    int32_t iTotalSymbols;
    int32_t iFrameErrors;
    int32_t iSymbolErrors;
    double dFER;
    double dSER;
} FTM_CDMA2000_SER_Statistics;

typedef struct FTM_CDMA2000_NS_Status_Struct {
    uint8_t bEventReceived[FTM_CDMA2000_NS_Event_Count];
    uint32_t iSearcherState;
    uint32_t iAGC_C0_LogWord;
    uint8_t aReserved0[18];
    FTM_NS_AGC_Statistics AGC_C0_Sum;
    FTM_NS_AGC_Statistics AGC_C0_Average;
    uint32_t iAGC_C1_LogWord;
    uint8_t aReserved1[168];
    FTM_NS_AGC_Statistics AGC_C1_Sum;
    FTM_NS_AGC_Statistics AGC_C1_Average;
    FTM_CDMA2000_SER_Statistics FCH_Total;
    FTM_CDMA2000_SER_Statistics FCH_ByRate[5];
    FTM_CDMA2000_SER_Statistics DCCH;
    FTM_CDMA2000_SER_Statistics SCH;
} FTM_CDMA2000_NS_Status_Struct;

typedef struct FTM_EVDO_NS_Status_Struct {
    uint8_t bEventReceived[FTM_EVDO_NS_Event_Count];
    uint32_t iSearcherState;
    uint32_t iC2I_Count;
    uint32_t iC2I_SumA;
    double dC2I_A;
    uint32_t iC2I_SumB;
    double dC2I_B;
    uint32_t iC2I_SumC;
    double dC2I_C;
    uint32_t iAGC_C0_LogWord;
    uint8_t aReserved0[18];
    FTM_NS_AGC_Statistics AGC_C0_Sum;
    FTM_NS_AGC_Statistics AGC_C0_Average;
    uint32_t iAGC_C1_LogWord;
    uint8_t aReserved1[20];
    FTM_NS_AGC_Statistics AGC_C1_Sum;
    FTM_NS_AGC_Statistics AGC_C1_Average;
    uint8_t aReserved2[2];
    uint32_t iPER_LogCount;
    uint32_t iPER_PacketCount;
    double dPER_Sum;
    double dPER;
    uint32_t iPER_LogWord;
    uint8_t aReserved3[85];
} FTM_EVDO_NS_Status_Struct;

#pragma pack(pop)

/* The non-signalling test settings: dynamic-range type (0: 85.3 dB range
 * from -106 dBm; any other: 102.4 dB from -115 dBm), forward radio
 * configuration (1 to 5) and reverse FCH rate (0 to 3). */
typedef int FTM_CDMA2000_NS_DR_Types_Enum;
typedef int FTM_EVDO_NS_DR_Types_Enum;
typedef int FTM_CDMA2000_NS_FWD_RC_Enum;
typedef int FTM_CDMA2000_NS_REV_FCH_Rates_Enum;

#ifdef __cplusplus
}
#endif

#endif /* SARN_TYPES_H */
