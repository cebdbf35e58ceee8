// The Win32 error numbers that the system's serial code maps to its own
// error codes, derived from the errno of a failed platform call. Pure.
#pragma once

#include "platform/result.h"
#include "platform/win32_types.h"

namespace vemo::platform {

inline constexpr DWORD ERROR_INVALID_ACCESS = 12;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;

// A missing device (ENOENT, ENODEV, ENXIO) is ERROR_FILE_NOT_FOUND; a port
// held by another program (EBUSY) ERROR_ACCESS_DENIED, which the system
// reports as "in use"; ENOMEM ERROR_NOT_ENOUGH_MEMORY. A permission problem
// (EACCES, EPERM) is deliberately not ERROR_ACCESS_DENIED: telling the user
// the port is in use would send them the wrong way. Modem-line requests a
// device cannot do are ERROR_NOT_SUPPORTED.
DWORD win32ErrorFromErrno(int code);
DWORD win32ErrorOf(const SystemError& error);

} // namespace vemo::platform
