#include "agents/download/agent/COrvelDownloadAgent.h"

namespace vemo::download {

void COrvelDownloadAgent::RunBackupFromPhone(const RequestParameters&)
{
    // Not built yet: report that the operation could not run.
    FireNvBackupEvent(kStatusBackupFailed, kDetailNvUnexpected);
}

} // namespace vemo::download
