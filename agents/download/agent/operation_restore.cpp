#include "agents/download/agent/COrvelDownloadAgent.h"

namespace vemo::download {

void COrvelDownloadAgent::RunRestoreToPhone(const RequestParameters&)
{
    // Not built yet: report that the operation could not run.
    FireNvBackupEvent(kStatusRestoreFailed, kDetailNvUnexpected);
}

} // namespace vemo::download
