// What a step of a flash operation throws to end the operation: status 103
// with a detail code (DownloadStatus.h) fires the operation's status event;
// status 0 with detail 0 ends it quietly.
#pragma once

#include "agents/download/operations/DownloadStatus.h"
#include "platform/win32_types.h"

namespace vemo::download {

struct CDownloadException {
    DWORD status = dlstatus::kFailed;
    DWORD detail = 0;

    static CDownloadException Failed(DWORD detail) { return {dlstatus::kFailed, detail}; }
    static CDownloadException Quiet() { return {dlstatus::kQuietEnd, 0}; }
    bool IsQuiet() const { return status == dlstatus::kQuietEnd && detail == 0; }
};

} // namespace vemo::download
