// The command object's enumerations of factory-test (FTM) requests. Values
// beyond the named ones are valid: the phone defines them, the library only
// passes them on.
#pragma once

#include <cstdint>

// The first byte of a factory-test request: subsystem-dispatched (75, 0x4B)
// or the older form (59, 0x3B).
enum FTM_Command_Type : int {
    FTM_COMMAND_TYPE_UNKNOWN = -1, // what command type detection reports when neither form works
    FTM_COMMAND_59 = 59,
    FTM_COMMAND_75 = 75,
};

// The FTM mode id: the 16-bit field after command type and subsystem id.
// The plain header carries the object's current one; the families' headers
// carry their own.
enum FTM_Mode_Id_Enum : int {
    FTM_MODE_ID_BLUETOOTH = 4,
    FTM_MODE_ID_CDMA2000_NS = 7,
    FTM_MODE_ID_EVDO_NS = 8,
    FTM_MODE_ID_AGPS = 10,
    FTM_MODE_ID_PMIC = 11,
    FTM_MODE_ID_AUDIO = 14,
    FTM_MODE_ID_CAMERA = 15,
    FTM_MODE_ID_RF_COMMON = 20,
};

// The radio's mode as FTM_SET_MODE last set it: FTM_RF_Mode_Enum of
// sarn_types.h (an int).
