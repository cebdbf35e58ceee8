/*
 * Maps an NV status code to its name for the debug log.
 */
#include "agents/download/agent/nv_transfer.h"

#include <array>

namespace vemo::download {

const char* NvStatusName(WORD status)
{
    static constexpr std::array<const char*, 11> kNames = {"NV_DONE_S", "NV_BUSY_S", "NV_BADCMD_S", "NV_FULL_S",
        "NV_FAIL_S", "NV_NOTACTIVE_S", "NV_BADPARM_S", "NV_READONLY_S", "NV_BADTG_S", "NV_NOMEM_S", "NV_NOTALLOC_S"};
    // Statuses 11 and above give null; NvExchangeFailure then logs nothing.
    return status < kNames.size() ? kNames[status] : nullptr;
}

} // namespace vemo::download
