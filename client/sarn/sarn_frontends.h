/*
 * The C interface of libsarn_frontends, the update and restore programs'
 * build of the phone library: sarn.h with the forms of the functions whose
 * parameters that build changes. Include it in place of sarn.h.
 *
 *   SARN_ConfigureEfsCallbacks: the two callbacks get no user data
 *     (SarnFrontendsEfsTransferCallback, SarnFrontendsEfsProgressCallback).
 *   SARN_FTM_EGPRS_BER_Configure_UL_TBF: six values; the request's third
 *     value is sent as 0.
 *   SARN_FTM_SET_PATH_DELAY: the delay unsigned 16-bit, sent and read back
 *     as 16 bits.
 *   SARN_FTM_DO_CALPATH_RSB: RSB A and B by value; nothing is read back.
 *   SARN_FTM_DO_GSM_AUTOCAL: the power unsigned 16-bit, the maximum and
 *     minimum powers unsigned 32-bit (the same bytes are sent).
 *   SARN_StopLogging: stops the text log only; the build's method has no
 *     result, so the function answers 1 for any open context (0 for an
 *     unknown handle, as every function does).
 *
 * Every other function is declared and behaves as sarn.h says, except
 * where the build's behaviour differs (client/core/README.md).
 */
#ifndef SARN_FRONTENDS_H
#define SARN_FRONTENDS_H

#ifdef SARN_H
#error "include sarn_frontends.h in place of sarn.h, not after it"
#endif

#ifndef SARN_FRONTENDS_BUILD
#define SARN_FRONTENDS_BUILD 1
#endif
#include "sarn.h"

#endif /* SARN_FRONTENDS_H */
