// COrvelDownloadAgent, continued: the NV backup and the restore
// (operation_backup.cpp, operation_restore.cpp). A part of the class's
// declaration, included inside the class body by COrvelDownloadAgent.h alone;
// it opens with its own access label.

public:
// The NV backup: the phone's NV items, roaming lists and EFS folders
// "cert" and "pdp_profiles" into `storage` (a configuration storage of
// a backup file). Raises its own NvBackupEvents (155 complete, 156 and
// a detail failed; an abort ends it without an event) and says whether
// it completed. The image downloads call it as their backup step.
bool BackupOperation(IStorage* storage, const std::string& spc);
bool BackupNvItems(IStorage* storage, const std::string& spc)
{
    return BackupOperation(storage, spc);
}
// The restore of a configuration storage into the phone: roaming lists,
// EFS files, dialing plan, NV records, EFS folders, then the reset
// (unless skipped) and the wait for the phone. NvBackupEvent 148 (or
// DownloadEvent 113 with autoRestore) when complete, 149 and a detail
// when it failed.
bool RestoreOperation(IStorage* storage, const std::string& spc, bool skipReset, LONG allowEsnMismatch,
    LONG autoRestore = 0);

private:
// The steps of the backup and the restore.
// Logs an NV item exchange that ended without a good reply ("Failed
// <action> NVItem: ..."; `timeout` names a reply that never came) and
// gives its failure detail: 143 no reply, 169 another reply or a refusal.
USHORT NvExchangeFailure(const char* action, const char* timeout, unsigned item, unsigned index, WORD status);
bool BackupRoamingList(CZrnPhoneStorage& zrn, IOrvelModServiceProgramming* programming, BYTE index);
void BackupEfsPath(const char* name, IStorage* storage, IOrvelEFSBackup* efsBackup);
bool SendRoamingList(CZrnPhoneStorage& zrn, IOrvelModServiceProgramming* programming, DWORD index);
bool RestoreEfsFile(CZrnPhoneStorage& zrn, DWORD entry, std::string& path);
bool RestoreDialingPlan(CZrnPhoneStorage& zrn, IOrvelModServiceProgramming* programming);
bool AcceptRefusal(HRESULT result);
void RestoreEfsPath(const char* name, IStorage* storage);
// One run of BackupOperation, one of RestoreOperation
// (operation_backup.cpp, operation_restore.cpp), over what both share
// (nv_run.h).
class NvRun;
class BackupRun;
class RestoreRun;
