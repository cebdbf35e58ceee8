// The names of the non-signalling events of the two technologies, as the
// text log writes them; indexed by the event types. Pure data.
#pragma once

#include "client/core/sarn_types.h"

inline constexpr const char* kCdma2000NsEventNames[FTM_CDMA2000_NS_Event_Count] = {
    "FTM_CDMA2000_NS_Event_PilotAcq",
    "FTM_CDMA2000_NS_Event_RecSync",
    "FTM_CDMA2000_NS_Event_Traffic",
    "FTM_CDMA2000_NS_Event_RDA_Update",
    "FTM_CDMA2000_NS_Event_RDA2_Update",
    "FTM_CDMA2000_NS_Event_PrimaryAGC",
    "FTM_CDMA2000_NS_Event_SecondaryAGC",
};

inline constexpr const char* kEvdoNsEventNames[FTM_EVDO_NS_Event_Count] = {
    "FTM_EVDO_NS_Event_Synchronization",
    "FTM_EVDO_NS_Event_Idle",
    "FTM_EVDO_NS_Event_Traffic",
    "FTM_EVDO_NS_Event_Deassign",
    "FTM_EVDO_NS_Event_PrimaryAGC",
    "FTM_EVDO_NS_Event_SecondaryAGC",
    "FTM_EVDO_NS_Event_PER_Update",
    "FTM_EVDO_NS_Event_C2I_Update",
};
