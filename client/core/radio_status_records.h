// The radio test status records that the library's listener fills from the
// phone's factory-test logs and that the test sessions poll by copy: bit
// error rate of GSM, EGPRS, WCDMA and HSDPA, and the CDMA2000 and EVDO
// non-signalling statistics. Packed plain records, handed to C callers as
// they are; the sub-log and event numbers that index them.
#pragma once

#include <cstdint>

// ExtendedMessage and the bit-error-rate records and sub-log ids are part
// of the C interface.
#include "client/core/sarn_types.h"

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
