// The operation types the agent hands the phone-model object: the
// load/save of the service data, and the RF items' own runs. Constant data.
#pragma once

#include "platform/win32_types.h"

namespace vemo::agents::serviceprog {

inline constexpr LONG kLoadSaveOperation = 1;
inline constexpr LONG kRfOperation = 3;

} // namespace vemo::agents::serviceprog
