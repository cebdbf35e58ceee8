// Streams on files, as SHCreateStreamOnFile(Ex) makes them. Reads and
// writes go to the file at the stream's position (no buffering of our
// own); Commit flushes the file to its device. Failures carry the Win32
// code of the cause as an HRESULT (0x80070002 for a missing file). Clone
// is not offered. Free-threaded.
#pragma once

#include "com/stream.h"

// Opens `pszFile` with the access of `grfMode` (STGM_READ, STGM_WRITE or
// STGM_READWRITE): STGM_CREATE makes or empties the file, else it must
// exist.
HRESULT SHCreateStreamOnFile(LPCOLESTR pszFile, DWORD grfMode, IStream** ppstm);
// As above; with `fCreate` the file is made, and STGM_CREATE then empties
// one already there while without it (STGM_FAILIFTHERE) an existing file
// fails. `dwAttributes` and `pstmTemplate` are not used.
HRESULT SHCreateStreamOnFileEx(LPCOLESTR pszFile, DWORD grfMode, DWORD dwAttributes, BOOL fCreate,
    IStream* pstmTemplate, IStream** ppstm);

namespace vemo::com {

// The HRESULT for a failed system call's error number (errno value), as
// the Win32 error the same failure gives there.
HRESULT hresultFromErrno(int error);

// Nanoseconds since 1970 (UTC) as a FILETIME.
FILETIME fileTimeFromUnixNanoseconds(long long nanoseconds);

} // namespace vemo::com
