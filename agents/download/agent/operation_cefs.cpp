#include "agents/download/agent/COrvelDownloadAgent.h"

namespace vemo::download {

void COrvelDownloadAgent::RunCefsImage(const RequestSlot&)
{
    // Not built yet: report that the operation could not run.
    FireMIDownloadStatus(kStatusFailed, kDetailUnexpected);
}

} // namespace vemo::download
