// The NV backup: the phone's NV items, roaming lists and the EFS folders
// "cert" and "pdp_profiles" into the configuration storage of a backup
// file. Runs as operation 3 and as the backup step of the image
// downloads.
#include <cstring>
#include <vector>

#include "agents/download/agent/COrvelDownloadAgent.h"
#include "agents/download/agent/nv_transfer.h"
#include "agents/download/backup/CZrnPhoneStorage.h"
#include "agents/download/operations/DownloadStatus.h"
#include "agents/download/operations/CNvBackupList.h"
#include "com/activation.h"
#include "com/bstr.h"

namespace vemo::download {

namespace {

constexpr USHORT kNone = 0xFFFF;
constexpr WORD NV_ROAMING_LIST_I = 216;
constexpr WORD kPathNotFound = 108;
constexpr WORD kNoSuchEntry = 202;

// The step's failure number, for an event-handled end.
struct BackupFailure {
    USHORT error;
};
// A failed call the steps do not handle themselves.
struct UnexpectedFailure { };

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

bool COrvelDownloadAgent::BackupOperation(IStorage* storage, const std::string& spc)
{
    auto fail = [this](USHORT error) {
        FireNvBackupEvent(kStatusBackupFailed, error, kNone, kNone);
        return false;
    };
    debugLog_.Write("Backup Operation\n");
    const com::ComPtr<IOrvelPhone> phone = operationPhone();
    if (!phone) {
        return fail(nvevent::kDetailPhoneModeUnreadable);
    }
    enPhoneMode mode = modeNone;
    if (FAILED(phone->get_PhoneMode(&mode))) {
        return fail(nvevent::kDetailPhoneModeUnreadable);
    }
    if (mode != modeDiagnostic && mode != modeDiagnosticOffline) {
        return fail(nvevent::kDetailNotDiagnosticMode);
    }
    FireNvBackupEvent(dlstatus::kStepContactPhone, 0, kNone, kNone);
    if (FAILED(phone->PingPhone(0))) {
        return fail(dlstatus::kDetailNoCommunication);
    }
    const auto info = PhoneModule<IOrvelModPhoneInfo>(phone.Get(), pmPhoneInfo);
    BYTE family = 0;
    if (!info || FAILED(info->get_MobileModel(&family))) {
        return fail(dlstatus::kDetailNoPhoneInfo);
    }
    FireNvBackupEvent(dlstatus::kStepSendSpc, 0, kNone, kNone);
    const auto programming = PhoneModule<IOrvelModServiceProgramming>(phone.Get(), pmServiceProgramming);
    {
        const com::Bstr code(spc);
        if (!programming || FAILED(programming->SendSPC(nullptr, code.get(), 0))) {
            return fail(dlstatus::kDetailSpcRejected);
        }
    }
    if (IsAborted()) {
        return false;
    }
    FireNvBackupEvent(nvevent::kStepSpcSent, 0, kNone, kNone);
    BYTE featureMask[CNvBackupList::kFeatureMaskSize] = {};
    SHORT maskStatus = 0;
    if (FAILED(phone->get_FeatureMask(sizeof featureMask, featureMask, &maskStatus))) {
        return fail(nvevent::kDetailFeatureMaskRead);
    }
    const DipSwitchGuard dipSwitches(phone.Get());

    // The records are gathered here and reach the caller's storage (in the
    // client's process, as a rule) in one copy at each commit.
    CZrnPhoneStorage zrn;
    if (!zrn.AttachGathered(storage)) {
        return fail(kDetailNvUnexpected);
    }
    try {
        // Ends an event-handled failure: what was written stays.
        auto keepAndFail = [&](USHORT error) {
            zrn.Detach(true);
            return fail(error);
        };
        backup::ZrnMobileProperties properties;
        BYTE nvMajor = 0;
        BYTE nvMinor = 0;
        com::Bstr versionDirectory;
        ULONG esn = 0;
        if (FAILED(info->get_Esn(&esn)) || FAILED(info->get_NvMajorVer(&nvMajor))
            || FAILED(info->get_NvMinorVer(&nvMinor)) || FAILED(info->get_VersionDirectory(versionDirectory.put()))) {
            throw UnexpectedFailure{};
        }
        properties.esn = esn;
        properties.mobileModel = family;
        properties.nvMajorVersion = nvMajor;
        properties.nvMinorVersion = nvMinor;
        properties.versionDirectory = versionDirectory.str();
        properties.writerText = kAgentVersionText;
        if (!zrn.WriteMobileProperties(properties) || !zrn.WriteFeatureMask(featureMask, sizeof featureMask)) {
            throw UnexpectedFailure{};
        }

        CNvBackupList list;
        list.Build(family, featureMask);
        FireNvBackupEvent(nvevent::kNvReadProgress, 0, 0, 0);
        ResetNvProgress(list.TotalCount());
        if (list.HdrPasswordItems()) {
            debugLog_.Write("HDR password backup enabled - will fail if not supported by phone\n");
        }
        WORD item = 0;
        BYTE index = 0;
        std::vector<BYTE> reply(kNvReplySize);
        // A line per item: written out in batches, and before any event.
        const CDebugLog::Batch batch(debugLog_);
        while (list.Next(item, index)) {
            AddNvProgress(CProgressCounter::kindNvRead, item);
            if (IsAborted()) {
                zrn.Detach(true);
                return false;
            }
            if (item == NV_ROAMING_LIST_I) {
                debugLog_.Write("Requesting Roaming List for NAM %u\n", index);
                if (!BackupRoamingList(zrn, programming.Get(), index)) {
                    return keepAndFail(nvevent::kDetailRoamingListRead);
                }
                continue;
            }
            ClearReplyEvents();
            if (FAILED(programming->RequestNVItem(nullptr, item, index, instanceId(), 0))) {
                throw UnexpectedFailure{};
            }
            WORD status = 0;
            if (WaitNvReadReply(reply.data(), status)) {
                debugLog_.Write("Requested NVItem: %u \tNAM: %u \tResult: %s\n", item, index, NvStatusName(status));
                if (status == 0) {
                    WORD stored = 0;
                    if (!zrn.WriteItem(item, reply.data() + 3, &stored, index)) {
                        throw UnexpectedFailure{};
                    }
                }
                continue;
            }
            return keepAndFail(NvExchangeFailure("Request", "Timeout", item, index, status));
        }
        if (!zrn.CommitAll()) {
            throw UnexpectedFailure{};
        }
    } catch (...) {
        // Nothing of a backup that broke this way is kept.
        zrn.Detach(false);
        return fail(kDetailNvUnexpected);
    }

    try {
        com::ComPtr<IOrvelEFSBackup> efsBackup;
        const HRESULT created = CoCreateInstance(CLSID_OrvelEFSBackup, nullptr,
            CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER, IID_IOrvelEFSBackup,
            efsBackup.ReleaseAndGetVoidAddressOf());
        if (FAILED(created) || !efsBackup) {
            debugLog_.Write("_com_error while backing up EFS files\n");
        } else {
            FireNvBackupEvent(nvevent::kStepBackupCert, 0, kNone, kNone);
            BackupEfsPath("cert", storage, efsBackup.Get());
            FireNvBackupEvent(nvevent::kStepBackupPdpProfiles, 0, kNone, kNone);
            BackupEfsPath("pdp_profiles", storage, efsBackup.Get());
        }
    } catch (...) {
        debugLog_.Write("Exception while backing up EFS files\n");
    }
    zrn.Detach(true);
    FireNvBackupEvent(dlstatus::kBackupComplete, 0, kNone, kNone);
    return true;
}

bool COrvelDownloadAgent::BackupRoamingList(CZrnPhoneStorage& zrn, IOrvelModServiceProgramming* programming, BYTE index)
{
    const auto stream = NewMemoryStream();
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
