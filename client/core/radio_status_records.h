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
