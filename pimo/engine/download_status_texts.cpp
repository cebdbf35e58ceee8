// The engine's column of the download agent's status table.
#include "pimo/engine/download_status_texts.h"

#include "agents/download/operations/DownloadStatus.h"

namespace vemo::pimo {

const char* downloadStatusText(int code)
{
    const char* text = code < 0 ? nullptr : dlstatus::ShownText(static_cast<DWORD>(code), dlstatus::Display::Engine);
    return text != nullptr ? text : "unknow status";
}

} // namespace vemo::pimo
