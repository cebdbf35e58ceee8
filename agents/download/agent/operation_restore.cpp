// The restore: a configuration storage of a backup file back into a phone
// (roaming lists, EFS files, dialing plan, NV records, the EFS folders
// "cert" and "pdp_profiles"), then the reset and the wait for the phone.
// Runs as operation 2.
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "agents/download/agent/COrvelDownloadAgent.h"
#include "agents/download/agent/nv_transfer.h"
#include "agents/download/backup/CZrnPhoneStorage.h"
#include "agents/download/operations/DownloadStatus.h"
#include "agents/download/operations/CNvBackupList.h"
#include "agents/download/operations/nv_conversions.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/com_error.h"
#include "platform/time_scale.h"
#include "protocol/byte_io.h"

namespace vemo::download {

namespace {

constexpr USHORT kNone = 0xFFFF;
constexpr WORD NV_WDC_I = 197;
constexpr WORD NV_RF_NV_LOADED_DATE_I = 572;
// Seconds the phone may stay away after the reset.
constexpr double kResetReturnSeconds = 30.0;

struct UnexpectedFailure { };

} // namespace

void COrvelDownloadAgent::RunRestoreToPhone(const RequestParameters& parameters)
{
    RestoreOperation(parameters.storage.Get(), parameters.spc, parameters.skipReset, parameters.allowEsnMismatch,
        parameters.autoRestore);
}

bool COrvelDownloadAgent::RestoreOperation(IStorage* storage, const std::string& spc, bool skipReset,
    LONG allowEsnMismatch, LONG autoRestore)
{
    auto fail = [this](USHORT error) {
        FireNvBackupEvent(kStatusRestoreFailed, error, kNone, kNone);
        return false;
    };
    auto log = [this](const std::string& line) { debugLog_.Write("%s", line.c_str()); };
    debugLog_.Write("Restore Operation\n");
    com::ComPtr<IOrvelPhone> phone;
    com::ComPtr<IOrvelModEfs> efs;
    {
        std::lock_guard lock(phoneLock_);
        phone = phone_;
        efs = efs_;
    }
    enPhoneMode mode = modeNone;
    if (!phone || FAILED(phone->get_PhoneMode(&mode))) {
        return fail(nvevent::kDetailPhoneModeUnreadable);
    }
    if (mode != modeDiagnostic && mode != modeDiagnosticOffline) {
        return fail(nvevent::kDetailNotDiagnosticMode);
    }
    {
        // A configuration without one NV item record (a backup that broke
        // off early) would restore nothing and report success: it is
        // refused before anything is sent to the phone.
        CZrnPhoneStorage check;
        const bool hasItems = check.Attach(storage, true) && check.CountItems() > 0;
        check.Detach(true);
        if (!hasItems) {
            debugLog_.Write("The configuration holds no NV item\n");
            return fail(dlstatus::kDetailZrnStorage);
        }
    }
    FireNvBackupEvent(dlstatus::kStepContactPhone, 0, kNone, kNone);
    debugLog_.Write("Sending Diag Ping Command\n");
    if (FAILED(phone->PingPhone(0))) {
        return fail(dlstatus::kDetailNoCommunication);
    }
    if (!phoneLocked_) {
        debugLog_.Write("Locking Phone\n");
        if (FAILED(phone->LockPhone(lockModeFail))) {
            debugLog_.Write("Phone Lock Failed\n");
            return fail(dlstatus::kDetailPhoneLock);
        }
        phoneLocked_ = true; // the thread procedure unlocks it
    }
    {
        const auto info = PhoneModule<IOrvelModPhoneInfo>(phone.Get(), pmPhoneInfo);
        BYTE model = 0;
        if (!info || FAILED(info->get_MobileModel(&model))) {
            return fail(dlstatus::kDetailNoPhoneInfo);
        }
    }

    // Read-only: a detach (with "commit") only lets the storage go; the
    // client's storage is neither committed nor reverted.
    CZrnPhoneStorage zrn;
    if (!zrn.Attach(storage, true)) {
        return fail(kDetailNvUnexpected);
    }
    BYTE featureMask[CNvBackupList::kFeatureMaskSize] = {};
    int esnCheck = backupEsnUnknown;
    try {
        auto detachAndFail = [&](USHORT error) {
            zrn.Detach(true);
            return fail(error);
        };
        esnCheck = CheckBackupEsn(storage, allowEsnMismatch != 0);
        if (esnCheck == backupEsnOtherCalibrated) {
            return detachAndFail(nvevent::kDetailEsnMismatchCalibration);
        }
        if (esnCheck == backupEsnUnknown) {
            return detachAndFail(nvevent::kDetailEsnMismatchNoFeatureMask);
        }
        if (IsAborted()) {
            zrn.Detach(true);
            return false;
        }
        FireNvBackupEvent(nvevent::kStepGoingOffline, 0, kNone, kNone);
        if (FAILED(phone->SetPhoneMode(modeDiagnosticOffline, 6000, 0))) {
            return detachAndFail(nvevent::kDetailOfflineFailed);
        }
        FireNvBackupEvent(dlstatus::kStepSendSpc, 0, kNone, kNone);
        const auto programming = PhoneModule<IOrvelModServiceProgramming>(phone.Get(), pmServiceProgramming);
        {
            const com::Bstr code(spc);
            if (!programming || FAILED(programming->SendSPC(nullptr, code.get(), 0))) {
                return detachAndFail(dlstatus::kDetailSpcRejected);
            }
        }
        FireNvBackupEvent(nvevent::kStepSpcSent, 0, kNone, kNone);
        SHORT maskStatus = 0;
        if (FAILED(phone->get_FeatureMask(sizeof featureMask, featureMask, &maskStatus))) {
            return detachAndFail(nvevent::kDetailFeatureMaskRead);
        }
        const int records = zrn.CountRecords();
        ResetNvProgress(records > 0 ? static_cast<std::uint32_t>(records) : 0);

        const int lists = zrn.CountRoamingLists();
        for (int position = 0; position < lists; ++position) {
            DWORD nam = 0;
            if (!zrn.GetRoamingNam(static_cast<DWORD>(position), &nam)) {
                throw UnexpectedFailure{};
            }
            FireNvBackupEvent(nvevent::kStepRoamingList, 0, kNone, kNone);
            if (!SendRoamingList(zrn, programming.Get(), nam)) {
                debugLog_.Write("Failed Roaming List Read: NAM: %u\n", static_cast<unsigned>(nam));
                return detachAndFail(nvevent::kDetailRoamingListSend);
            }
            debugLog_.Write("Successfully Read Roaming List: NAM: %u\n", static_cast<unsigned>(nam));
        }

        const int files = zrn.CountEfsFiles();
        for (int position = 0; position < files; ++position) {
            DWORD entry = 0;
            if (!zrn.GetEfsEntryNumber(static_cast<DWORD>(position), &entry)) {
                throw UnexpectedFailure{};
            }
            FireNvBackupEvent(nvevent::kStepEfsFile, 0, kNone, kNone);
            std::string path;
            if (!RestoreEfsFile(zrn, entry, path)) {
                debugLog_.Write("Failed Loading EFS File: %u\n", static_cast<unsigned>(entry));
                zrn.Detach(true);
                FireNvBackupEvent(kStatusRestoreFailed, nvevent::kDetailEfsFileWrite, 0, 0, path);
                return false;
            }
            debugLog_.Write("Successfully wrote EFS File: index: %u\n", static_cast<unsigned>(entry));
        }

        if (!RestoreDialingPlan(zrn, programming.Get())) {
            debugLog_.Write("Failed Loading Dialing Plan\n");
            return detachAndFail(nvevent::kDetailDialingPlanSend);
        }
        FireNvBackupEvent(nvevent::kNvWriteProgress, 0, 0, 0);

        const int items = zrn.CountItems();
        if (items < 0) {
            throw UnexpectedFailure{};
        }
        // A line per item: written out in batches, and before any event.
        const CDebugLog::Batch batch(debugLog_);
        for (int itemPosition = 0; itemPosition < items; ++itemPosition) {
            WORD stored = 0;
            if (!zrn.GetItemNumber(static_cast<DWORD>(itemPosition), &stored)) {
                throw UnexpectedFailure{};
            }
            BYTE data[CZrnPhoneStorage::kItemDataSize] = {};
            WORD length = 0;
            WORD index = 0;
            for (DWORD position = 0; zrn.ReadItemAt(position, stored, data, &length, &index); ++position) {
                AddNvProgress(CProgressCounter::kindNvWrite, stored);
                if (IsAborted()) {
                    zrn.Detach(true);
                    return false;
                }
                if (stored == NV_WDC_I && esnCheck != backupEsnMatches) {
                    debugLog_.Write("Skipping WDC for NAM: %u \n", index);
                    continue;
                }
                WORD item = stored;
                if (item == NV_RF_NV_LOADED_DATE_I) {
                    const auto now = static_cast<std::uint32_t>(std::time(nullptr));
                    protocol::storeU32(data, now);
                }
                nvconvert::ConvertNvItem(item, data, featureMask, log);
                ClearReplyEvents();
                if (FAILED(programming->SendNVItem(nullptr, item, data, instanceId(), 0))) {
                    throw UnexpectedFailure{};
                }
                WORD status = 0;
                if (WaitNvWriteReply(status)) {
                    debugLog_.Write("Sent NVItem: %u \tNAM: %u \tResult: %s\n", item, index, NvStatusName(status));
                    continue;
                }
                zrn.Detach(true);
                return fail(NvExchangeFailure("Send", "Serial Timeout", item, index, status));
            }
        }
        zrn.Detach(true);
    } catch (...) {
        zrn.Detach(true);
        return fail(kDetailNvUnexpected);
    }

    try {
        FireNvBackupEvent(nvevent::kStepRestoreCert, 0, kNone, kNone);
        RestoreEfsPath("cert", storage);
        bool mismatch = false;
        const auto stored = nvconvert::ReadZrnPdpVersion(storage, log);
        const auto readPhoneVersion = [&]() -> std::optional<BYTE> {
            LONG hasEfs = 0;
            if (!efs || FAILED(efs->get_HasEfs(&hasEfs)) || hasEfs == 0) {
                debugLog_.Write("PDP Profiles: no EFS support in phone\n");
                return std::nullopt;
            }
            const auto stream = NewMemoryStream();
            if (!stream) {
                com::check(E_OUTOFMEMORY);
            }
            const com::Bstr path("pdp_profiles/config");
            ULONG size = 0;
            com::check(efs->ReadFile(path.get(), &size, stream.Get())); // a missing file too
            BYTE version = 0;
            ULONG read = 0;
            LARGE_INTEGER start{};
            if (size == 0 || FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr))
                || FAILED(stream->Read(&version, 1, &read)) || read != 1) {
                debugLog_.Write("PDP Profiles: no version in phone config file\n");
                return std::nullopt;
            }
            debugLog_.Write("PDP Profiles: phone version %d\n", version);
            return version;
        };
        const bool restorePdp = nvconvert::CheckPdpProfileVersion(
            stored, [&] { return nvconvert::ReadPhonePdpVersion(readPhoneVersion, log); }, mismatch);
        if (restorePdp) {
            FireNvBackupEvent(nvevent::kStepRestorePdpProfiles, 0, kNone, kNone);
            RestoreEfsPath("pdp_profiles", storage);
        } else if (mismatch) {
            FireNvBackupEvent(nvevent::kStepPdpVersionsDiffer, 0, kNone, kNone);
        }
    } catch (...) {
        debugLog_.Write("Exception while restoring EFS files\n");
    }

    if (!skipReset) {
        FireNvBackupEvent(dlstatus::kStepResetPhone, 0, kNone, kNone);
        if (FAILED(phone->SetPhoneMode(modeReset, 6000, 0))) {
            return fail(dlstatus::kDetailFinalReset);
        }
        FireNvBackupEvent(dlstatus::kStepContactPhone, 0, kNone, kNone);
        const auto start = std::chrono::steady_clock::now();
        const auto limit = platform::scaled(platform::Milliseconds(static_cast<long>(kResetReturnSeconds * 1000)));
        for (;;) {
            std::this_thread::sleep_for(platform::scaled(platform::Milliseconds(1000)));
            enPhoneMode now = modeNone;
            if (FAILED(phone->get_PhoneMode(&now))) {
                now = modeNone;
            }
            if (IsAborted()) {
                return false;
            }
            if (std::chrono::steady_clock::now() - start > limit) {
                return fail(dlstatus::kDetailNoCommunication);
            }
            if (now != modeNone) {
                break;
            }
        }
    }
    if (autoRestore != 0) {
        FireDownloadEvent(dlstatus::kStepDownloadComplete, 0, kNone, 0, 0, {});
    } else {
        FireNvBackupEvent(dlstatus::kRestoreComplete, 0, kNone, kNone);
    }
    return true;
}

bool COrvelDownloadAgent::SendRoamingList(CZrnPhoneStorage& zrn, IOrvelModServiceProgramming* programming, DWORD index)
{
    const auto stream = NewMemoryStream();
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
        FireNvBackupEvent(nvevent::kStepRoamingList, nvevent::kDetailRoamingListRefused, kNone, kNone);
        return true;
    }
    return false;
}

bool COrvelDownloadAgent::RestoreEfsFile(CZrnPhoneStorage& zrn, DWORD entry, std::string& path)
{
    const auto stream = NewMemoryStream();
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
    const auto stream = NewMemoryStream();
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
