// The front end's pauses: the system's waits between its steps. Pauses of
// 500 ms and more follow the time scale (VEMO_TIME_SCALE shortens them in
// tests); the short ones (20 ms, 100 ms, 200 ms) stay as they are.
#pragma once

#include "platform/tick.h"
#include "platform/time_scale.h"

namespace vemo::pimo {

inline void Pause(DWORD milliseconds)
{
    Sleep(milliseconds >= 500 ? platform::scaledMs(milliseconds) : milliseconds);
}

} // namespace vemo::pimo
