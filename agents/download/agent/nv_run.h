// What one run of the NV backup and one of the restore share (the base of
// COrvelDownloadAgent's BackupRun and RestoreRun): the configuration
// storage and its records, the phone and its service-programming module,
// the feature mask, the SPC and the operation's own failure status. A run
// belongs to the operation's thread.
#pragma once

#include <optional>
#include <string>

#include "agents/download/agent/COrvelDownloadAgent.h"
#include "agents/download/backup/CZrnPhoneStorage.h"
#include "agents/download/operations/CNvBackupList.h"

namespace vemo::download {

class COrvelDownloadAgent::NvRun {
protected:
    // `failedStatus`: the NvBackupEvent status of the run's failures (156
    // for the backup, 149 for the restore).
    NvRun(COrvelDownloadAgent& agent, IStorage* storage, DWORD failedStatus)
        : agent_(agent)
        , storage_(storage)
        , failedStatus_(failedStatus)
    {
    }

    // The failure event with `error`; false, as the step that ends the run.
    bool Fail(USHORT error);
    // Lets the records go (what was written stays) and fails.
    bool DetachAndFail(USHORT error);
    // Lets the records go for an aborted run, which ends without an event.
    bool DetachAborted();

    // Step 154 and the SPC to the phone's service-programming module;
    // false when the phone has no such module or refuses the code.
    bool SendSpc(const std::string& spc);
    // Step 212 and the phone's feature mask; false when it cannot be read.
    bool ReadFeatureMask();

    COrvelDownloadAgent& agent_;
    IStorage* const storage_;
    com::ComPtr<IOrvelPhone> phone_;
    com::ComPtr<IOrvelModServiceProgramming> programming_;
    BYTE featureMask_[CNvBackupList::kFeatureMaskSize] = {};
    // The backup's: set from the SPC on to the end; let go after the
    // records' storage.
    std::optional<DipSwitchGuard> dipSwitches_;
    CZrnPhoneStorage zrn_;

private:
    const DWORD failedStatus_;
};

} // namespace vemo::download
