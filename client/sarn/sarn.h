/*
 * The phone library's flat C interface (libsarn). Usable from C and C++.
 *
 * Open a phone port to get a context handle, pass it first to every other
 * function, close it when done. Functions that report success return a
 * SarnBool: 1 for success, 0 for failure. An unknown, closed or null handle
 * makes every handle function fail (0, or nothing) without touching its
 * out-parameters. No function lets an exception out.
 *
 * Threads: contexts are opened and closed from one thread; requests on one
 * handle come from one thread at a time; different handles may be used from
 * different threads. Callbacks run on the library's own threads and get the
 * handle back as their user context.
 *
 * The functions themselves are listed, one family per table file, in the
 * sarn_*.def files beside this header, with what each argument means.
 */
#ifndef SARN_H
#define SARN_H

#include "sarn_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(SARN_BUILDING_LIBRARY)
#define SARN_API __attribute__((visibility("default")))
#else
#define SARN_API
#endif

/* The declarations, expanded from the family tables. */
#define SARN_FUNCTION(result, name, parameters) SARN_API result name parameters;
#define SARN_FORWARD(result, name, parameters, call) SARN_API result name parameters;
#include "sarn_connection.def"
#include "sarn_ftm_rf.def"
#include "sarn_ftm_log.def"
#include "sarn_ftm_pmic.def"
#include "sarn_ftm_cdma_cal.def"
#include "sarn_ftm_agps_audio.def"
#include "sarn_ftm_camera.def"
#include "sarn_ftm_bluetooth.def"
#include "sarn_ftm_ber.def"
#include "sarn_ftm_ns.def"
#include "sarn_diag_basic.def"
#include "sarn_sim.def"
#include "sarn_diag_nv.def"
#include "sarn_logging.def"
#include "sarn_keypress.def"
#include "sarn_efs2.def"
#include "sarn_efs_server.def"
#include "sarn_download.def"
#undef SARN_FORWARD
#undef SARN_FUNCTION

#ifdef __cplusplus
}
#endif

#endif /* SARN_H */
