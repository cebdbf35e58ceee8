// The front ends' column of the download agent's status table.
#include "frontends/common/download_status_texts.h"

#include "agents/download/operations/DownloadStatus.h"

const char* vemo::frontends::downloadStatusText(int code)
{
    const char* text = code < 0 ? nullptr : dlstatus::ShownText(static_cast<DWORD>(code), dlstatus::Display::FrontEnds);
    return text != nullptr ? text : "???";
}
