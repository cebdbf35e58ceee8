#include "agents/download/agent/COrvelDownloadAgent.h"

namespace vemo::download {

void COrvelDownloadAgent::RunBootLoaderOnly(const RequestSlot&)
{
    // Not built yet: report that the operation could not run.
    FireBootDownloadStatus(kStatusFailed, kDetailUnexpected);
}

} // namespace vemo::download
