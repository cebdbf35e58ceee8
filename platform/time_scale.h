// The one scale for the long waits that the system takes by design (a
// phone's reset, a port's restart, polling periods of a second or more).
// Production runs at 1; tests shorten them by setting VEMO_TIME_SCALE (for
// example 0.01) or by calling setTimeScale. Short protocol time-outs are not
// scaled. Thread-safe; the scale is process-wide (it lives in
// libvemo_process, which every image links).
#pragma once

#include "platform/waitable.h"
#include "platform/win32_types.h"

namespace vemo::platform {

// The current scale, in (0, 1]; read from VEMO_TIME_SCALE on first use.
double timeScale();
// Changes the scale for the rest of the process (tests); values outside
// (0, 1] are ignored.
void setTimeScale(double scale);

// A long wait of the system scaled for this run; a non-zero wait stays at
// least 1 ms and an infinite one stays infinite.
Milliseconds scaled(Milliseconds wait);
DWORD scaledMs(DWORD milliseconds);

} // namespace vemo::platform
