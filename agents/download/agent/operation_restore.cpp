// The restore: a configuration storage of a backup file back into a phone
// (roaming lists, EFS files, dialing plan, NV records, the EFS folders
// "cert" and "pdp_profiles"), then the reset and the wait for the phone.
// Runs as operation 2.
#include <cstring>
#include <ctime>
#include <thread>

#include "agents/download/agent/COrvelDownloadAgent.h"
#include "agents/download/agent/agent_waits.h"
#include "agents/download/agent/nv_run.h"
#include "agents/download/agent/nv_transfer.h"
#include "agents/download/agent/phone_back_wait.h"
#include "agents/download/backup/CZrnPhoneStorage.h"
#include "agents/download/operations/DownloadStatus.h"
#include "agents/download/operations/CNvBackupList.h"
#include "agents/download/operations/nv_conversions.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/com_error.h"
#include "com/memory_stream.h"
#include "platform/time_scale.h"
#include "protocol/byte_io.h"

namespace vemo::download {

namespace {

constexpr WORD NV_WDC_I = 197;
constexpr WORD NV_RF_NV_LOADED_DATE_I = 572;
// Seconds the phone may stay away after the reset.
constexpr double kResetReturnSeconds = 30.0;

using ItemData = BYTE[CZrnPhoneStorage::kItemDataSize];

} // namespace

void COrvelDownloadAgent::RunRestoreToPhone(const RequestParameters& parameters)
{
    RestoreOperation(parameters.storage.Get(), parameters.spc, parameters.skipReset, parameters.allowEsnMismatch,
        parameters.autoRestore);
}

// One restore, step by step (a nested class: its steps use the agent's
// own members). Each step returns false once it has ended the restore: the
// configuration let go and the failure reported, or the operation aborted.
// zrn_ is read-only here: a detach (with "commit") only lets the storage go;
// the client's storage is neither committed nor reverted.
class COrvelDownloadAgent::RestoreRun : NvRun {
public:
    RestoreRun(COrvelDownloadAgent& agent, IStorage* storage)
        : NvRun(agent, storage, dlstatus::kRestoreFailed)
    {
    }

    bool Run(const std::string& spc, bool skipReset, LONG allowEsnMismatch, LONG autoRestore);

private:
    void Log(const std::string& line) { agent_.debugLog_.Write("%s", line.c_str()); }

    bool CheckPhone();
    bool RestoreConfiguration(const std::string& spc, LONG allowEsnMismatch);
    bool EnterProgramming(const std::string& spc, LONG allowEsnMismatch);
    bool SendRoamingLists();
    bool WriteEfsFiles();
    bool SendNvItems();
    bool SendNvRecord(WORD stored, ItemData& data, WORD index);
    void RestoreEfsFolders();
    std::optional<BYTE> ReadPhonePdpVersion();
    bool WaitForPhoneAfterReset();

    template <class Send>
    bool SendEach(int count, bool (CZrnPhoneStorage::*number)(DWORD, DWORD*), DWORD step, Send send);

    com::ComPtr<IOrvelModEfs> efs_;
    int esnCheck_ = backupEsnUnknown;
};

bool COrvelDownloadAgent::RestoreOperation(IStorage* storage, const std::string& spc, bool skipReset,
    LONG allowEsnMismatch, LONG autoRestore)
{
    return RestoreRun(*this, storage).Run(spc, skipReset, allowEsnMismatch, autoRestore);
}

bool COrvelDownloadAgent::RestoreRun::Run(const std::string& spc, bool skipReset, LONG allowEsnMismatch,
    LONG autoRestore)
{
    agent_.debugLog_.Write("Restore Operation\n");
    {
        std::lock_guard lock(agent_.phoneLock_);
        phone_ = agent_.phone_;
        efs_ = agent_.efs_;
    }
    if (!CheckPhone() || !RestoreConfiguration(spc, allowEsnMismatch)) {
        return false;
    }
    RestoreEfsFolders();
    if (!skipReset && !WaitForPhoneAfterReset()) {
        return false;
    }
    if (autoRestore != 0) {
        agent_.FireDownloadEvent(dlstatus::kStepDownloadComplete, 0, kEventNone, 0, 0, {});
    } else {
        agent_.FireNvBackupEvent(dlstatus::kRestoreComplete, 0, kEventNone, kEventNone);
    }
    return true;
}

// The phone in a diagnostic mode, a configuration with NV items, the phone
// answering, locked, and its facts readable: nothing is sent before.
bool COrvelDownloadAgent::RestoreRun::CheckPhone()
{
    enPhoneMode mode = modeNone;
    if (!phone_ || FAILED(phone_->get_PhoneMode(&mode))) {
        return Fail(dlstatus::kDetailModeUnreadable);
    }
    if (!isDiagnosticMode(mode)) {
        return Fail(dlstatus::kDetailNotDiagnostic);
    }
    {
        // A configuration without one NV item record (a backup that broke
        // off early) would restore nothing and report success: it is
        // refused before anything is sent to the phone.
        CZrnPhoneStorage check;
        const bool hasItems = check.Attach(storage_, true) && check.CountItems() > 0;
        check.Detach(true);
        if (!hasItems) {
            agent_.debugLog_.Write("The configuration holds no NV item\n");
            return Fail(dlstatus::kDetailZrnStorage);
        }
    }
    agent_.FireNvBackupEvent(dlstatus::kStepContactPhone, 0, kEventNone, kEventNone);
    agent_.debugLog_.Write("Sending Diag Ping Command\n");
    if (FAILED(phone_->PingPhone(0))) {
        return Fail(dlstatus::kDetailNoCommunication);
    }
    if (!agent_.phoneLocked_) {
        agent_.debugLog_.Write("Locking Phone\n");
        if (FAILED(phone_->LockPhone(lockModeFail))) {
            agent_.debugLog_.Write("Phone Lock Failed\n");
            return Fail(dlstatus::kDetailPhoneLock);
        }
        agent_.phoneLocked_ = true; // the thread procedure unlocks it
    }
    const auto info = PhoneModule<IOrvelModPhoneInfo>(phone_.Get(), pmPhoneInfo);
    BYTE model = 0;
    if (!info || FAILED(info->get_MobileModel(&model))) {
        return Fail(dlstatus::kDetailNoPhoneInfo);
    }
    return true;
}

// The configuration's records in their order: roaming lists, EFS files,
// dialing plan, NV items. A failed call no step handles ends it as
// unexpected.
bool COrvelDownloadAgent::RestoreRun::RestoreConfiguration(const std::string& spc, LONG allowEsnMismatch)
{
    if (!zrn_.Attach(storage_, true)) {
        return Fail(dlstatus::kDetailZrnStorage);
    }
    try {
        if (!EnterProgramming(spc, allowEsnMismatch) || !SendRoamingLists() || !WriteEfsFiles()) {
            return false;
        }
        if (!agent_.RestoreDialingPlan(zrn_, programming_.Get())) {
            agent_.debugLog_.Write("Failed Loading Dialing Plan\n");
            return DetachAndFail(nvevent::kDetailDialingPlanSend);
        }
        agent_.FireNvBackupEvent(nvevent::kNvWriteProgress, 0, 0, 0);
        if (!SendNvItems()) {
            return false;
        }
        zrn_.Detach(true);
    } catch (...) {
        zrn_.Detach(true);
        return Fail(dlstatus::kDetailZrnStorage);
    }
    return true;
}

// The backup's ESN against the phone's, offline, the SPC, the feature mask.
bool COrvelDownloadAgent::RestoreRun::EnterProgramming(const std::string& spc, LONG allowEsnMismatch)
{
    esnCheck_ = agent_.CheckBackupEsn(storage_, allowEsnMismatch != 0);
    if (esnCheck_ == backupEsnOtherCalibrated) {
        return DetachAndFail(nvevent::kDetailEsnMismatchCalibration);
    }
    if (esnCheck_ == backupEsnUnknown) {
        return DetachAndFail(nvevent::kDetailEsnMismatchNoFeatureMask);
    }
    if (agent_.IsAborted()) {
        return DetachAborted();
    }
    agent_.FireNvBackupEvent(nvevent::kStepGoingOffline, 0, kEventNone, kEventNone);
    if (FAILED(phone_->SetPhoneMode(modeDiagnosticOffline, kModeTimeout, 0))) {
        return DetachAndFail(nvevent::kDetailOfflineFailed);
    }
    if (!SendSpc(spc)) {
        return DetachAndFail(dlstatus::kDetailSpcRejected);
    }
    if (!ReadFeatureMask()) {
        return DetachAndFail(nvevent::kDetailFeatureMaskRead);
    }
    const int records = zrn_.CountRecords();
    agent_.ResetNvProgress(records > 0 ? static_cast<std::uint32_t>(records) : 0);
    return true;
}

// Each of `count` entries of the configuration: its number (a number that
// cannot be read is unexpected), the step's event, then `send`, which ends
// the restore by returning false.
template <class Send>
bool COrvelDownloadAgent::RestoreRun::SendEach(int count, bool (CZrnPhoneStorage::*number)(DWORD, DWORD*), DWORD step,
    Send send)
{
    for (int position = 0; position < count; ++position) {
        DWORD value = 0;
        if (!(zrn_.*number)(static_cast<DWORD>(position), &value)) {
            throw UnexpectedFailure{};
        }
        agent_.FireNvBackupEvent(step, 0, kEventNone, kEventNone);
        if (!send(value)) {
            return false;
        }
    }
    return true;
}

bool COrvelDownloadAgent::RestoreRun::SendRoamingLists()
{
    return SendEach(zrn_.CountRoamingLists(), &CZrnPhoneStorage::GetRoamingNam, nvevent::kStepRoamingList,
        [this](DWORD nam) {
            if (!agent_.SendRoamingList(zrn_, programming_.Get(), nam)) {
                agent_.debugLog_.Write("Failed Roaming List Read: NAM: %u\n", static_cast<unsigned>(nam));
                return DetachAndFail(nvevent::kDetailRoamingListSend);
            }
            agent_.debugLog_.Write("Successfully Read Roaming List: NAM: %u\n", static_cast<unsigned>(nam));
            return true;
        });
}

bool COrvelDownloadAgent::RestoreRun::WriteEfsFiles()
{
    return SendEach(zrn_.CountEfsFiles(), &CZrnPhoneStorage::GetEfsEntryNumber, nvevent::kStepEfsFile,
        [this](DWORD entry) {
            std::string path;
            if (!agent_.RestoreEfsFile(zrn_, entry, path)) {
                agent_.debugLog_.Write("Failed Loading EFS File: %u\n", static_cast<unsigned>(entry));
                zrn_.Detach(true);
                agent_.FireNvBackupEvent(dlstatus::kRestoreFailed, dlstatus::kEfsFileWriteFailed, 0, 0, path);
                return false;
            }
            agent_.debugLog_.Write("Successfully wrote EFS File: index: %u\n", static_cast<unsigned>(entry));
            return true;
        });
}

bool COrvelDownloadAgent::RestoreRun::SendNvItems()
{
    const int items = zrn_.CountItems();
    if (items < 0) {
        throw UnexpectedFailure{};
    }
    // A line per item: written out in batches, and before any event.
    const CDebugLog::Batch batch(agent_.debugLog_);
    for (int itemPosition = 0; itemPosition < items; ++itemPosition) {
        WORD stored = 0;
        if (!zrn_.GetItemNumber(static_cast<DWORD>(itemPosition), &stored)) {
            throw UnexpectedFailure{};
        }
        ItemData data = {};
        WORD length = 0;
        WORD index = 0;
        for (DWORD position = 0; zrn_.ReadItemAt(position, stored, data, &length, &index); ++position) {
            if (!SendNvRecord(stored, data, index)) {
                return false;
            }
        }
    }
    return true;
}

// One record of item `stored` (NAM `index`), as the phone of today needs it.
bool COrvelDownloadAgent::RestoreRun::SendNvRecord(WORD stored, ItemData& data, WORD index)
{
    agent_.AddNvProgress(CProgressCounter::kindNvWrite, stored);
    if (agent_.IsAborted()) {
        return DetachAborted();
    }
    if (stored == NV_WDC_I && esnCheck_ != backupEsnMatches) {
        agent_.debugLog_.Write("Skipping WDC for NAM: %u \n", index);
        return true;
    }
    WORD item = stored;
    if (item == NV_RF_NV_LOADED_DATE_I) {
        const auto now = static_cast<std::uint32_t>(std::time(nullptr));
        protocol::storeU32(data, now);
    }
    nvconvert::ConvertNvItem(item, data, featureMask_, [this](const std::string& line) { Log(line); });
    agent_.ClearReplyEvents();
    if (FAILED(programming_->SendNVItem(nullptr, item, data, agent_.instanceId(), 0))) {
        throw UnexpectedFailure{};
    }
    WORD status = 0;
    if (agent_.WaitNvWriteReply(status)) {
        agent_.debugLog_.Write("Sent NVItem: %u \tNAM: %u \tResult: %s\n", item, index, NvStatusName(status));
        return true;
    }
    zrn_.Detach(true);
    return Fail(agent_.NvExchangeFailure("Send", "Serial Timeout", item, index, status));
}

// The EFS folders "cert" and "pdp_profiles" (the latter only when the
// versions allow it); a failure here is logged and the restore goes on.
void COrvelDownloadAgent::RestoreRun::RestoreEfsFolders()
{
    const nvconvert::LogLine log = [this](const std::string& line) { Log(line); };
    try {
        agent_.FireNvBackupEvent(nvevent::kStepRestoreCert, 0, kEventNone, kEventNone);
        agent_.RestoreEfsPath("cert", storage_);
        bool mismatch = false;
        const auto stored = nvconvert::ReadZrnPdpVersion(storage_, log);
        const bool restorePdp = nvconvert::CheckPdpProfileVersion(
            stored, [&] { return nvconvert::ReadPhonePdpVersion([this] { return ReadPhonePdpVersion(); }, log); },
            mismatch);
        if (restorePdp) {
            agent_.FireNvBackupEvent(nvevent::kStepRestorePdpProfiles, 0, kEventNone, kEventNone);
            agent_.RestoreEfsPath("pdp_profiles", storage_);
        } else if (mismatch) {
            agent_.FireNvBackupEvent(nvevent::kStepPdpVersionsDiffer, 0, kEventNone, kEventNone);
        }
    } catch (...) {
        agent_.debugLog_.Write("Exception while restoring EFS files\n");
    }
}

// The first byte of the phone's "pdp_profiles/config"; nothing without EFS
// or an empty file. A failed read (a missing file too) throws.
std::optional<BYTE> COrvelDownloadAgent::RestoreRun::ReadPhonePdpVersion()
{
    LONG hasEfs = 0;
    if (!efs_ || FAILED(efs_->get_HasEfs(&hasEfs)) || hasEfs == 0) {
        agent_.debugLog_.Write("PDP Profiles: no EFS support in phone\n");
        return std::nullopt;
    }
    const auto stream = com::NewMemoryStream();
    if (!stream) {
        com::check(E_OUTOFMEMORY);
    }
    const com::Bstr path("pdp_profiles/config");
    ULONG size = 0;
    com::check(efs_->ReadFile(path.get(), &size, stream.Get())); // a missing file too
    BYTE version = 0;
    ULONG read = 0;
    LARGE_INTEGER start{};
    if (size == 0 || FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr)) || FAILED(stream->Read(&version, 1, &read))
        || read != 1) {
        agent_.debugLog_.Write("PDP Profiles: no version in phone config file\n");
        return std::nullopt;
    }
    agent_.debugLog_.Write("PDP Profiles: phone version %d\n", version);
    return version;
}

// The reset, then once a (scaled) second until the phone answers again.
bool COrvelDownloadAgent::RestoreRun::WaitForPhoneAfterReset()
{
    agent_.FireNvBackupEvent(dlstatus::kStepResetPhone, 0, kEventNone, kEventNone);
    if (FAILED(phone_->SetPhoneMode(modeReset, kModeTimeout, 0))) {
        return Fail(dlstatus::kDetailFinalReset);
    }
    agent_.FireNvBackupEvent(dlstatus::kStepContactPhone, 0, kEventNone, kEventNone);
    const auto limit = platform::scaled(platform::Milliseconds(static_cast<long>(kResetReturnSeconds * 1000)));
    const auto period = scaledWait(kPollMs);
    const PhoneBack result = pollPhoneMode(
        phone_.Get(), limit, [&] { std::this_thread::sleep_for(period); }, [&] { return agent_.IsAborted(); },
        [](enPhoneMode mode) { return mode != modeNone; });
    if (result == PhoneBack::aborted) {
        return false;
    }
    if (result == PhoneBack::timedOut) {
        return Fail(dlstatus::kDetailNoCommunication);
    }
    return true;
}

bool COrvelDownloadAgent::SendRoamingList(CZrnPhoneStorage& zrn, IOrvelModServiceProgramming* programming, DWORD index)
{
    const auto stream = com::NewMemoryStream();
    if (!stream || !zrn.ReadRoamingList(stream.Get(), index)) {
        return false;
    }
    return AcceptRefusal(programming->SendPRL(static_cast<short>(index), stream.Get()));
}

bool COrvelDownloadAgent::AcceptRefusal(HRESULT result)
{
    if (SUCCEEDED(result)) {
        return true;
    }
    // A list or plan the phone does not take is skipped, and said so.
    if (ComponentErrorNumber(result) == kComponentErrorRefused) {
        FireNvBackupEvent(nvevent::kStepRoamingList, nvevent::kDetailRoamingListRefused, kEventNone, kEventNone);
        return true;
    }
    return false;
}

bool COrvelDownloadAgent::RestoreEfsFile(CZrnPhoneStorage& zrn, DWORD entry, std::string& path)
{
    const auto stream = com::NewMemoryStream();
    if (!stream) {
        return false;
    }
    // An entry whose path is longer than 259 bytes, or whose content
    // cannot be read, is not read at all.
    if (!zrn.ReadEfsFile(stream.Get(), path, entry)) {
        return false;
    }
    com::ComPtr<IOrvelModEfs> efs;
    {
        std::lock_guard lock(phoneLock_);
        efs = efs_;
    }
    if (!efs) {
        return false;
    }
    EfsFileAttributes attributes{};
    attributes.attribute_mask = 0xFF;
    attributes.buffering_option = 1;
    attributes.cleanup_option = 0;
    const com::Bstr name(path);
    return SUCCEEDED(efs->CreateDirAndWriteFile(name.get(), 1, attributes, stream.Get()));
}

bool COrvelDownloadAgent::RestoreDialingPlan(CZrnPhoneStorage& zrn, IOrvelModServiceProgramming* programming)
{
    const auto stream = com::NewMemoryStream();
    if (!stream) {
        return false;
    }
    if (!zrn.ReadDialingPlan(stream.Get())) {
        return true; // no dialing plan stored
    }
    return AcceptRefusal(programming->SendDialingPlan(stream.Get()));
}

void COrvelDownloadAgent::RestoreEfsPath(const char* name, IStorage* storage)
{
    com::ComPtr<IOrvelEFSBackup> efsBackup;
    const HRESULT created = CoCreateInstance(CLSID_OrvelEFSBackup, nullptr,
        CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER, IID_IOrvelEFSBackup,
        efsBackup.ReleaseAndGetVoidAddressOf());
    if (FAILED(created) || !efsBackup) {
        debugLog_.Write("_com_error while restoring EFS files\n");
        return;
    }
    debugLog_.Write("Restoring EFS path <%s>\n", name);
    const com::ComPtr<IOrvelPhone> phone = operationPhone();
    const com::Bstr directory(name);
    if (FAILED(efsBackup->RestoreEfsDirectory(directory.get(), storage, phone.Get()))) {
        debugLog_.Write("_com_error while restoring EFS files\n");
    }
}

} // namespace vemo::download
