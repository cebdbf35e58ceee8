/*
 * The C interface of libsarn_frontends, the update and restore programs'
 * build of the phone library: sarn.h with the forms of the functions whose
 * parameters that build changes. Include it in place of sarn.h.
 *
 *   SARN_ConfigureEfsCallbacks: the two callbacks get no user data
 *     (SarnFrontendsEfsTransferCallback, SarnFrontendsEfsProgressCallback).
 *   SARN_FTM_EGPRS_BER_Configure_UL_TBF: six values; the request's third
 *     value is sent as 0.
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
