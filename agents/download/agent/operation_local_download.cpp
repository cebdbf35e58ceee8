#include "agents/download/agent/COrvelDownloadAgent.h"

namespace vemo::download {

void COrvelDownloadAgent::RunLocalDownload(const RequestParameters&)
{
    // Not built yet: report that the operation could not run.
    FireDownloadEvent(kStatusFailed, kDetailUnexpected);
}

} // namespace vemo::download
