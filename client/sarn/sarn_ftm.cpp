// The factory-test functions of the flat C interface, expanded from their
// tables: RF, FTM log, PMIC, CDMA calibration, AGPS, audio, camera, Bluetooth.
#include "client/sarn/sarn_frame.h"

using namespace vemo::sarn;
#define SARN_FUNCTION(result, name, parameters)
#define SARN_FORWARD SARN_FORWARD_DEFINITION
#include "client/sarn/sarn_ftm_rf.def"
#include "client/sarn/sarn_ftm_log.def"
#include "client/sarn/sarn_ftm_pmic.def"
#include "client/sarn/sarn_ftm_cdma_cal.def"
#include "client/sarn/sarn_ftm_agps_audio.def"
#include "client/sarn/sarn_ftm_camera.def"
#include "client/sarn/sarn_ftm_bluetooth.def"
#include "client/sarn/sarn_ftm_ber.def"
#include "client/sarn/sarn_ftm_ns.def"
#undef SARN_FORWARD
#undef SARN_FUNCTION
