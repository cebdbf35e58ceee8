// The NV backup: the phone's NV items, roaming lists and the EFS folders
// "cert" and "pdp_profiles" into the configuration storage of a backup
// file. Runs as operation 3 and as the backup step of the image
// downloads.
#include <cstring>
#include <vector>

#include "agents/download/agent/COrvelDownloadAgent.h"
#include "agents/download/agent/nv_run.h"
#include "agents/download/agent/nv_transfer.h"
#include "agents/download/backup/CZrnPhoneStorage.h"
#include "agents/download/operations/DownloadStatus.h"
#include "agents/download/operations/CNvBackupList.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/memory_stream.h"

namespace vemo::download {

namespace {

constexpr WORD NV_ROAMING_LIST_I = 216;
constexpr WORD kPathNotFound = 108;
constexpr WORD kNoSuchEntry = 202;

// The step's failure number, for an event-handled end.
struct BackupFailure {
    USHORT error;
};

} // namespace

void COrvelDownloadAgent::RunBackupFromPhone(const RequestParameters& parameters)
{
    BackupOperation(parameters.storage.Get(), parameters.spc);
}

USHORT COrvelDownloadAgent::NvExchangeFailure(const char* action, const char* timeout, unsigned item, unsigned index,
    WORD status)
{
    switch (status) {
    case kWaitTimedOutByPort:
    case kWaitFailed: // no answer within the reply time: the phone is gone
        debugLog_.Write("Failed %s NVItem: %u \tNAM: %u \tResult: %s\n", action, item, index, timeout);
        return dlstatus::kDetailNoCommunication;
    case kWaitOtherReply:
        debugLog_.Write("Failed %s NVItem: %u \tNAM: %u \tResult: Bad Response\n", action, item, index);
        return nvevent::kDetailNvReply;
    default:
        if (const char* name = NvStatusName(status)) {
            debugLog_.Write("Failed %s NVItem: %u \tNAM: %u \tResult: %s\n", action, item, index, name);
        }
        return nvevent::kDetailNvReply;
    }
}

// One backup, step by step (a nested class: its steps use the agent's own
// members). Each step returns false once it has ended the backup: the
// failure reported, or the operation aborted. The records are gathered in
// zrn_ and reach the caller's storage (in the client's process, as a rule)
// in one copy at each commit.
class COrvelDownloadAgent::BackupRun : NvRun {
public:
    BackupRun(COrvelDownloadAgent& agent, IStorage* storage)
        : NvRun(agent, storage, dlstatus::kBackupFailed)
    {
    }

    bool Run(const std::string& spc);

private:
    bool CheckPhone(const std::string& spc);
    bool BackupConfiguration();
    void WriteMobileProperties();
    bool ReadNvItems();
    bool ReadNvItem(WORD item, BYTE index, std::vector<BYTE>& reply);
    void BackupEfsFolders();

    com::ComPtr<IOrvelModPhoneInfo> info_;
    BYTE family_ = 0;
};

bool COrvelDownloadAgent::BackupOperation(IStorage* storage, const std::string& spc)
{
    return BackupRun(*this, storage).Run(spc);
}

bool COrvelDownloadAgent::BackupRun::Run(const std::string& spc)
{
    agent_.debugLog_.Write("Backup Operation\n");
    phone_ = agent_.operationPhone();
    if (!CheckPhone(spc)) {
        return false;
    }
    dipSwitches_.emplace(phone_.Get());
    if (!BackupConfiguration()) {
        return false;
    }
    BackupEfsFolders();
    zrn_.Detach(true);
    agent_.FireNvBackupEvent(dlstatus::kBackupComplete, 0, kEventNone, kEventNone);
    return true;
}

// The phone in a diagnostic mode and answering, its facts, the SPC and the
// feature mask.
bool COrvelDownloadAgent::BackupRun::CheckPhone(const std::string& spc)
{
    if (!phone_) {
        return Fail(dlstatus::kDetailModeUnreadable);
    }
    enPhoneMode mode = modeNone;
    if (FAILED(phone_->get_PhoneMode(&mode))) {
        return Fail(dlstatus::kDetailModeUnreadable);
    }
    if (!isDiagnosticMode(mode)) {
        return Fail(dlstatus::kDetailNotDiagnostic);
    }
    agent_.FireNvBackupEvent(dlstatus::kStepContactPhone, 0, kEventNone, kEventNone);
    if (FAILED(phone_->PingPhone(0))) {
        return Fail(dlstatus::kDetailNoCommunication);
    }
    info_ = PhoneModule<IOrvelModPhoneInfo>(phone_.Get(), pmPhoneInfo);
    if (!info_ || FAILED(info_->get_MobileModel(&family_))) {
        return Fail(dlstatus::kDetailNoPhoneInfo);
    }
    if (!SendSpc(spc)) {
        return Fail(dlstatus::kDetailSpcRejected);
    }
    if (agent_.IsAborted()) {
        return false;
    }
    if (!ReadFeatureMask()) {
        return Fail(nvevent::kDetailFeatureMaskRead);
    }
    return true;
}

// The phone's properties and NV items into the gathered records, committed
// at the end. A failed call no step handles keeps nothing.
bool COrvelDownloadAgent::BackupRun::BackupConfiguration()
{
    if (!zrn_.AttachGathered(storage_)) {
        return Fail(dlstatus::kDetailZrnStorage);
    }
    try {
        WriteMobileProperties();
        if (!ReadNvItems()) {
            return false;
        }
        if (!zrn_.CommitAll()) {
            throw UnexpectedFailure{};
        }
    } catch (...) {
        // Nothing of a backup that broke this way is kept.
        zrn_.Detach(false);
        return Fail(dlstatus::kDetailZrnStorage);
    }
    return true;
}

void COrvelDownloadAgent::BackupRun::WriteMobileProperties()
{
    backup::ZrnMobileProperties properties;
    BYTE nvMajor = 0;
    BYTE nvMinor = 0;
    com::Bstr versionDirectory;
    ULONG esn = 0;
    if (FAILED(info_->get_Esn(&esn)) || FAILED(info_->get_NvMajorVer(&nvMajor))
        || FAILED(info_->get_NvMinorVer(&nvMinor)) || FAILED(info_->get_VersionDirectory(versionDirectory.put()))) {
        throw UnexpectedFailure{};
    }
    properties.esn = esn;
    properties.mobileModel = family_;
    properties.nvMajorVersion = nvMajor;
    properties.nvMinorVersion = nvMinor;
    properties.versionDirectory = versionDirectory.str();
    properties.writerText = kAgentVersionText;
    if (!zrn_.WriteMobileProperties(properties) || !zrn_.WriteFeatureMask(featureMask_, sizeof featureMask_)) {
        throw UnexpectedFailure{};
    }
}

// The items the backup list names for this family and feature mask.
bool COrvelDownloadAgent::BackupRun::ReadNvItems()
{
    CNvBackupList list;
    list.Build(family_, featureMask_);
    agent_.FireNvBackupEvent(nvevent::kNvReadProgress, 0, 0, 0);
    agent_.ResetNvProgress(list.TotalCount());
    if (list.HdrPasswordItems()) {
        agent_.debugLog_.Write("HDR password backup enabled - will fail if not supported by phone\n");
    }
    WORD item = 0;
    BYTE index = 0;
    std::vector<BYTE> reply(kNvReplySize);
    // A line per item: written out in batches, and before any event.
    const CDebugLog::Batch batch(agent_.debugLog_);
    while (list.Next(item, index)) {
        if (!ReadNvItem(item, index, reply)) {
            return false;
        }
    }
    return true;
}

// One item (NAM `index`) from the phone; a roaming list goes as a list.
bool COrvelDownloadAgent::BackupRun::ReadNvItem(WORD item, BYTE index, std::vector<BYTE>& reply)
{
    agent_.AddNvProgress(CProgressCounter::kindNvRead, item);
    if (agent_.IsAborted()) {
        return DetachAborted();
    }
    if (item == NV_ROAMING_LIST_I) {
        agent_.debugLog_.Write("Requesting Roaming List for NAM %u\n", index);
        if (!agent_.BackupRoamingList(zrn_, programming_.Get(), index)) {
            return DetachAndFail(nvevent::kDetailRoamingListRead);
        }
        return true;
    }
    agent_.ClearReplyEvents();
    if (FAILED(programming_->RequestNVItem(nullptr, item, index, agent_.instanceId(), 0))) {
        throw UnexpectedFailure{};
    }
    WORD status = 0;
    if (agent_.WaitNvReadReply(reply.data(), status)) {
        agent_.debugLog_.Write("Requested NVItem: %u \tNAM: %u \tResult: %s\n", item, index, NvStatusName(status));
        if (status == 0) {
            WORD stored = 0;
            if (!zrn_.WriteItem(item, reply.data() + 3, &stored, index)) {
                throw UnexpectedFailure{};
            }
        }
        return true;
    }
    return DetachAndFail(agent_.NvExchangeFailure("Request", "Timeout", item, index, status));
}

// The EFS folders "cert" and "pdp_profiles"; a failure here is logged and
// the backup stays complete.
void COrvelDownloadAgent::BackupRun::BackupEfsFolders()
{
    try {
        com::ComPtr<IOrvelEFSBackup> efsBackup;
        const HRESULT created = CoCreateInstance(CLSID_OrvelEFSBackup, nullptr,
            CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER, IID_IOrvelEFSBackup,
            efsBackup.ReleaseAndGetVoidAddressOf());
        if (FAILED(created) || !efsBackup) {
            agent_.debugLog_.Write("_com_error while backing up EFS files\n");
        } else {
            agent_.FireNvBackupEvent(nvevent::kStepBackupCert, 0, kEventNone, kEventNone);
            agent_.BackupEfsPath("cert", storage_, efsBackup.Get());
            agent_.FireNvBackupEvent(nvevent::kStepBackupPdpProfiles, 0, kEventNone, kEventNone);
            agent_.BackupEfsPath("pdp_profiles", storage_, efsBackup.Get());
        }
    } catch (...) {
        agent_.debugLog_.Write("Exception while backing up EFS files\n");
    }
}

bool COrvelDownloadAgent::BackupRoamingList(CZrnPhoneStorage& zrn, IOrvelModServiceProgramming* programming, BYTE index)
{
    const auto stream = com::NewMemoryStream();
    if (!stream) {
        return false;
    }
    const HRESULT result = programming->RequestPRL(index, stream.Get());
    if (FAILED(result)) {
        return false;
    }
    // Another success code: the phone has no list there.
    return result != S_OK || zrn.WriteRoamingList(stream.Get(), index);
}

void COrvelDownloadAgent::BackupEfsPath(const char* name, IStorage* storage, IOrvelEFSBackup* efsBackup)
{
    debugLog_.Write("Backing up path <%s>\n", name);
    const com::ComPtr<IOrvelPhone> phone = operationPhone();
    const com::Bstr directory(name);
    const HRESULT result = efsBackup->BackupEfsDirectory(directory.get(), storage, phone.Get());
    if (FAILED(result)) {
        const WORD number = ComponentErrorNumber(result);
        if (number == kPathNotFound || number == kNoSuchEntry) {
            debugLog_.Write("Path not found.\n");
        } else {
            debugLog_.Write("_com_error while backing up EFS files\n");
        }
    }
}

} // namespace vemo::download
