/*
 * Maps the errno of a failed platform call to a Win32 error number; the SystemError overload only
 * forwards its code, so both give the same answer.
 */
#include "platform/serial/serial_errors.h"

#include <cerrno>

namespace vemo::platform {

DWORD win32ErrorFromErrno(int code)
{
    switch (code) {
    case 0: return ERROR_SUCCESS;
    case ENOENT:
    case ENODEV:
    case ENXIO: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EBUSY: return ERROR_ACCESS_DENIED;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EACCES:
    case EPERM: return ERROR_INVALID_ACCESS;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOTTY:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    // Any errno not listed, EIO for one, becomes ERROR_GEN_FAILURE.
    default: return ERROR_GEN_FAILURE;
    }
}

DWORD win32ErrorOf(const SystemError& error)
{
    return win32ErrorFromErrno(error.code);
}

} // namespace vemo::platform
