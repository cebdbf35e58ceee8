// The calling thread's last error number, as the system's code reads it
// after a failed platform call. Each thread has its own.
#pragma once

#include "platform/win32_types.h"

DWORD GetLastError();
void SetLastError(DWORD error);
