// The radio test status records that the library's listener fills from the
// phone's factory-test logs and that the test sessions poll by copy: bit
// error rate of GSM, EGPRS, WCDMA and HSDPA, and the CDMA2000 and EVDO
// non-signalling statistics. Packed plain records, handed to C callers as
// they are; the sub-log and event numbers that index them.
#pragma once

#include <cstdint>

// ExtendedMessage, the parsed extended debug message, is part of the C
// interface.
#include "client/core/sarn_types.h"

// Sub-logs of the GSM bit-error-rate log (factory-test log id 4101).
enum log_FTM2_GSM_BER_log_id_enum {
    LOG_FTM2_START_GSM_MODE_CNF = 0,
    LOG_FTM2_SELECT_SPECIFIC_BCCH_CNF = 1,
    LOG_FTM2_START_IDLE_MODE_CNF = 2,
    LOG_FTM2_CHANNEL_ASSIGN_CNF = 3,
    LOG_FTM2_CHANNEL_RELEASE_CNF = 4,
    LOG_FTM2_STOP_GSM_MODE_CNF = 5,
    LOG_FTM2_PH_DATA_IND = 6,
    LOG_FTM2_FTM_LOG_GSM_BER_DED_RPT = 7,
};

// Sub-logs of the EGPRS bit-error-rate log (also factory-test log id 4101).
enum log_FTM2_EGPRS_BER_log_id_enum {
    FTM_LOG_EGPRS_BER_TBF_IND = 64,
    FTM_LOG_EGPRS_BER_MAC_PH_DATA_IND = 65,
    FTM_LOG_EGPRS_BER_SERVING_MEAS_IND = 66,
};

enum ftm_log_egprs_tbf_enum {
    FTM_LOG_EGPRS_BER_TBF_DL = 0,
    FTM_LOG_EGPRS_BER_TBF_UL = 1,
};

enum ftm_log_egprs_tbf_event_type {
    FTM_LOG_EGPRS_TBF_EVENT_ESTABLISHED = 0,
    FTM_LOG_EGPRS_TBF_EVENT_RELEASED = 1,
    // What a cleared record holds: no event yet.
    FTM_LOG_EGPRS_TBF_EVENT_NONE = 2,
};

// Sub-logs of the WCDMA bit-error-rate log (factory-test log id 4102).
enum log_FTM2_WCDMA_BER_log_id_enum {
    LOG_FTM2_WCDMA_START_MODE_CNF = 0,
    LOG_FTM2_WCDMA_STOP_MODE_CNF = 1,
    LOG_FTM2_WCDMA_START_IDLE_MODE_REQ = 2,
    LOG_FTM2_WCDMA_ACQUIRE_CNF = 3,
    LOG_FTM2_WCDMA_CPHY_SETUP_CNF = 4,
    LOG_FTM2_WCDMA_PHYCHAN_ESTABLISHED_IND = 5,
    LOG_FTM2_WCDMA_CPHY_ERROR_IND = 6,
    LOG_FTM2_WCDMA_RL_FAILURE_IND = 7,
};

// Sub-logs of the HSDPA bit-error-rate log (also factory-test log id 4102).
enum log_FTM2_HSDPA_BER_log_id_enum {
    FTM_LOG_HSDPA_HS_CHANNEL_START_IND = 64,
    FTM_LOG_HSDPA_HS_CHANNEL_STOP_IND = 65,
    FTM_LOG_HSDPA_HS_CHANNEL_RECFG_IND = 66,
};

enum FTM_CDMA2000_NS_Event_Types_Enum {
    FTM_CDMA2000_NS_Event_PilotAcq = 0,
    FTM_CDMA2000_NS_Event_RecSync = 1,
    FTM_CDMA2000_NS_Event_Traffic = 2,
    FTM_CDMA2000_NS_Event_RDA_Update = 3,
    FTM_CDMA2000_NS_Event_RDA2_Update = 4,
    FTM_CDMA2000_NS_Event_PrimaryAGC = 5,
    FTM_CDMA2000_NS_Event_SecondaryAGC = 6,
    FTM_CDMA2000_NS_Event_Count = 7,
};

enum FTM_EVDO_NS_Event_Types_Enum {
    FTM_EVDO_NS_Event_Synchronization = 0,
    FTM_EVDO_NS_Event_Idle = 1,
    FTM_EVDO_NS_Event_Traffic = 2,
    FTM_EVDO_NS_Event_Deassign = 3,
    FTM_EVDO_NS_Event_PrimaryAGC = 4,
    FTM_EVDO_NS_Event_SecondaryAGC = 5,
    FTM_EVDO_NS_Event_PER_Update = 6,
    FTM_EVDO_NS_Event_C2I_Update = 7,
    FTM_EVDO_NS_Event_Count = 8,
};

// The statistics switches of the two technologies are indexed by these.
enum FTM_CDMA2000_NS_Log_Types_Enum {
    FTM_CDMA2000_NS_Log_FingerInfo = 0,
    FTM_CDMA2000_NS_Log_AGC_C0 = 1,
    FTM_CDMA2000_NS_Log_AGC_C1 = 2,
    FTM_CDMA2000_NS_Log_PER = 3,
    FTM_CDMA2000_NS_Log_Count = 5,
};

enum FTM_EVDO_NS_Log_Types_Enum {
    FTM_EVDO_NS_Log_FingerInfo = 0,
    FTM_EVDO_NS_Log_AGC_C0 = 1,
    FTM_EVDO_NS_Log_AGC_C1 = 2,
    FTM_EVDO_NS_Log_PER = 3,
    FTM_EVDO_NS_Log_Count = 4,
};

#pragma pack(push, 1)

struct GSM_BER_State {
    std::uint8_t bMessageReceived[8];
    std::uint8_t bSCCH_Found;
    std::uint32_t iSchData;
    std::uint8_t iCHANNEL_ASSIGN_CNF_status;
    std::uint8_t iPH_ChannelType;
    std::uint8_t iPH_CRC_Pass;
    std::uint8_t iDED_RPtRxLev_Full;
    std::uint8_t iDED_RPtRxQual_Full;
};

struct EGPRS_BER_State {
    std::uint8_t bMessageReceived[4];
    std::uint8_t iUL_TBF_State;
    std::uint8_t iDL_TBF_State;
    std::uint8_t iRxLev_average;
};

struct WCDMA_BER_State {
    std::uint8_t bMessageReceived[8];
    std::uint8_t iAcquireStatus;
    std::uint32_t iFrequency;
    std::uint32_t iScrCode;
    std::uint8_t iCPHY_SetupStatus;
    std::uint8_t iPhyChanEstablishedStatus;
    std::uint8_t bAGC_LogReceived;
    std::uint8_t aAGC_Log[16];
};

struct HSDPA_BER_State {
    std::uint8_t bMessageReceived[3];
    std::uint8_t iStartStatus;
    std::uint8_t iStopStatus;
    std::uint8_t iReconfigureStatus;
};

// A count and 21 slots: running sums in a sum block, averages in an
// average block.
struct FTM_NS_AGC_Statistics {
    std::uint32_t iCount;
    double dSlot[21];
};

struct FTM_CDMA2000_SER_Statistics {
    std::int32_t iTotalFrames;
    std::int32_t iTotalSymbols;
    std::int32_t iFrameErrors;
    std::int32_t iSymbolErrors;
    double dFER;
    double dSER;
};

struct FTM_CDMA2000_NS_Status_Struct {
    std::uint8_t bEventReceived[FTM_CDMA2000_NS_Event_Count];
    std::uint32_t iSearcherState;
    std::uint32_t iAGC_C0_LogWord;
    std::uint8_t aReserved0[18];
    FTM_NS_AGC_Statistics AGC_C0_Sum;
    FTM_NS_AGC_Statistics AGC_C0_Average;
    std::uint32_t iAGC_C1_LogWord;
    std::uint8_t aReserved1[168];
    FTM_NS_AGC_Statistics AGC_C1_Sum;
    FTM_NS_AGC_Statistics AGC_C1_Average;
    FTM_CDMA2000_SER_Statistics FCH_Total;
    FTM_CDMA2000_SER_Statistics FCH_ByRate[5];
    FTM_CDMA2000_SER_Statistics DCCH;
    FTM_CDMA2000_SER_Statistics SCH;
};

struct FTM_EVDO_NS_Status_Struct {
    std::uint8_t bEventReceived[FTM_EVDO_NS_Event_Count];
    std::uint32_t iSearcherState;
    std::uint32_t iC2I_Count;
    std::uint32_t iC2I_SumA;
    double dC2I_A;
    std::uint32_t iC2I_SumB;
    double dC2I_B;
    std::uint32_t iC2I_SumC;
    double dC2I_C;
    std::uint32_t iAGC_C0_LogWord;
    std::uint8_t aReserved0[18];
    FTM_NS_AGC_Statistics AGC_C0_Sum;
    FTM_NS_AGC_Statistics AGC_C0_Average;
    std::uint32_t iAGC_C1_LogWord;
    std::uint8_t aReserved1[20];
    FTM_NS_AGC_Statistics AGC_C1_Sum;
    FTM_NS_AGC_Statistics AGC_C1_Average;
    std::uint8_t aReserved2[2];
    std::uint32_t iPER_LogCount;
    std::uint32_t iPER_PacketCount;
    double dPER_Sum;
    double dPER;
    std::uint32_t iPER_LogWord;
    std::uint8_t aReserved3[85];
};

#pragma pack(pop)

static_assert(sizeof(GSM_BER_State) == 18);
static_assert(sizeof(EGPRS_BER_State) == 7);
static_assert(sizeof(WCDMA_BER_State) == 36);
static_assert(sizeof(HSDPA_BER_State) == 6);
static_assert(sizeof(FTM_NS_AGC_Statistics) == 172);
static_assert(sizeof(FTM_CDMA2000_SER_Statistics) == 32);
static_assert(sizeof(FTM_CDMA2000_NS_Status_Struct) == 1149);
static_assert(sizeof(FTM_EVDO_NS_Status_Struct) == 901);

// The converter from raw AGC values to levels, one per technology: transmit
// offset, dynamic range, floor, mid-point and offset minus mid-point.
struct FTM_NS_DynamicRange {
    double dOffset;
    double dRange;
    double dFloor;
    double dMidPoint;
    double dOffsetMinusMidPoint;
};
