// The waits the agent's phone protocols and image downloads share: a wait
// of the system scaled for this run, the timeout of a phone-mode switch
// and the period of the poll while a phone comes back. Constant data and a
// pure function, for any thread.
#pragma once

#include "platform/time_scale.h"
#include "platform/win32_types.h"

namespace vemo::download {

inline platform::Milliseconds scaledWait(DWORD milliseconds)
{
    return platform::scaled(platform::Milliseconds(milliseconds));
}

inline constexpr LONG kModeTimeout = 6000;
inline constexpr DWORD kPollMs = 1000;

} // namespace vemo::download
