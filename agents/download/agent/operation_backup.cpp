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
struct UnexpectedFailure {};

} // namespace

void COrvelDownloadAgent::RunBackupFromPhone(const RequestParameters& parameters)
{
    BackupOperation(parameters.storage.Get(), parameters.spc);
}

bool COrvelDownloadAgent::BackupOperation(IStorage* storage, const std::string& spc)
{
    auto fail = [this](USHORT error) {
        FireNvBackupEvent(kStatusBackupFailed, error, kNone, kNone);
        return false;
    };
    debugLog_.Write("Backup Operation\n");
    com::ComPtr<IOrvelPhone> phone;
    {
        std::lock_guard lock(phoneLock_);
        phone = phone_;
    }
    if (!phone) {
        return fail(184);
    }
    enPhoneMode mode = modeNone;
    if (FAILED(phone->get_PhoneMode(&mode))) {
        return fail(184);
    }
    if (mode != modeDiagnostic && mode != modeDiagnosticOffline) {
        return fail(185);
    }
    FireNvBackupEvent(dlstatus::kStepContactPhone, 0, kNone, kNone);
    if (FAILED(phone->PingPhone(0))) {
        return fail(143);
    }
    com::ComPtr<IOrvelPhoneModule> module;
    com::ComPtr<IOrvelModPhoneInfo> info;
    BYTE family = 0;
    if (FAILED(phone->GetPhoneModule(pmPhoneInfo, 0, module.ReleaseAndGetAddressOf())) || !module
        || FAILED(module.As(&info)) || FAILED(info->get_MobileModel(&family))) {
        return fail(166);
    }
    FireNvBackupEvent(dlstatus::kStepSendSpc, 0, kNone, kNone);
    com::ComPtr<IOrvelModServiceProgramming> programming;
    {
        const com::Bstr code(spc);
        if (FAILED(phone->GetPhoneModule(pmServiceProgramming, 0, module.ReleaseAndGetAddressOf())) || !module
            || FAILED(module.As(&programming)) || FAILED(programming->SendSPC(nullptr, code.get(), 0))) {
            return fail(186);
        }
    }
    if (IsAborted()) {
        return false;
    }
    FireNvBackupEvent(212, 0, kNone, kNone);
    BYTE featureMask[CNvBackupList::kFeatureMaskSize] = {};
    SHORT maskStatus = 0;
    if (FAILED(phone->get_FeatureMask(sizeof featureMask, featureMask, &maskStatus))) {
        return fail(189);
    }
    const DipSwitchGuard dipSwitches(phone.Get());

    CZrnPhoneStorage zrn;
    if (!zrn.Attach(storage, false)) {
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
        FireNvBackupEvent(167, 0, 0, 0);
        ResetNvProgress(list.TotalCount());
        if (list.HdrPasswordItems()) {
            debugLog_.Write("HDR password backup enabled - will fail if not supported by phone\n");
        }
        WORD item = 0;
        BYTE index = 0;
        std::vector<BYTE> reply(kNvReplySize);
        while (list.Next(item, index)) {
            AddNvProgress(CProgressCounter::kindNvRead, item);
            if (IsAborted()) {
                zrn.Detach(true);
                return false;
            }
            if (item == NV_ROAMING_LIST_I) {
                debugLog_.Write("Requesting Roaming List for NAM %u\n", index);
                if (!BackupRoamingList(zrn, programming.Get(), index)) {
                    return keepAndFail(216);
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
            switch (status) {
            case kWaitTimedOutByPort:
                debugLog_.Write("Failed Request NVItem: %u \tNAM: %u \tResult: Timeout\n", item, index);
                return keepAndFail(143);
            case kWaitOtherReply:
                debugLog_.Write("Failed Request NVItem: %u \tNAM: %u \tResult: Bad Response\n", item, index);
                return keepAndFail(169);
            case kWaitFailed:
                // No answer within the reply time: the phone is gone.
                debugLog_.Write("Failed Request NVItem: %u \tNAM: %u \tResult: Timeout\n", item, index);
                return keepAndFail(143);
            default:
                if (const char* name = NvStatusName(status)) {
                    debugLog_.Write("Failed Request NVItem: %u \tNAM: %u \tResult: %s\n", item, index, name);
                }
                return keepAndFail(169);
            }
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
            FireNvBackupEvent(605, 0, kNone, kNone);
            BackupEfsPath("cert", storage, efsBackup.Get());
            FireNvBackupEvent(613, 0, kNone, kNone);
            BackupEfsPath("pdp_profiles", storage, efsBackup.Get());
        }
    } catch (...) {
        debugLog_.Write("Exception while backing up EFS files\n");
    }
    zrn.Detach(true);
    FireNvBackupEvent(dlstatus::kBackupComplete, 0, kNone, kNone);
    return true;
}

bool COrvelDownloadAgent::BackupRoamingList(
    CZrnPhoneStorage& zrn, IOrvelModServiceProgramming* programming, BYTE index)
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
    com::ComPtr<IOrvelPhone> phone;
    {
        std::lock_guard lock(phoneLock_);
        phone = phone_;
    }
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
