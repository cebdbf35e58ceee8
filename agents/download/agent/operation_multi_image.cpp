#include "agents/download/agent/COrvelDownloadAgent.h"

namespace vemo::download {

void COrvelDownloadAgent::RunMultiImage(const RequestParameters&)
{
    // Not built yet: report that the operation could not run.
    FireMIDownloadStatus(kStatusFailed, kDetailUnexpected);
}

} // namespace vemo::download
