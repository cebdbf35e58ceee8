// The phone-logging functions of the flat C interface: the hand-written one
// here, the forwarded ones expanded from sarn_logging.def.
#include "client/sarn/sarn_frame.h"

using namespace vemo::sarn;

extern "C" SARN_API SarnBool SARN_DIAG_FindDebugMessage(SarnContextHandle hResourceContext, const char* sSearchString,
    SarnBool* pbFound, uint32_t* piArg1, uint32_t* piArg2, uint32_t* piArg3)
{
    return withDiag<SarnBool>(__func__, hResourceContext, [&](Diag_FTM& diag) {
        bool found = false;
        const bool result = diag.DIAG_FindDebugMessage(sSearchString, &found, piArg1, piArg2, piArg3);
        if (pbFound != nullptr) {
            *pbFound = found ? 1 : 0;
        }
        return result;
    });
}

#define SARN_FUNCTION(result, name, parameters)
#define SARN_FORWARD SARN_FORWARD_DEFINITION
#include "client/sarn/sarn_logging.def"
#include "client/sarn/sarn_keypress.def"
#undef SARN_FORWARD
#undef SARN_FUNCTION
