// The NV item functions of the flat C interface, expanded from
// sarn_diag_nv.def.
#include "client/sarn/sarn_frame.h"

using namespace vemo::sarn;
#define SARN_FUNCTION(result, name, parameters)
#define SARN_FORWARD SARN_FORWARD_DEFINITION
#include "client/sarn/sarn_diag_nv.def"
#undef SARN_FORWARD
#undef SARN_FUNCTION
