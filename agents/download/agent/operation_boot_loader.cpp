// The boot-loader download: a boot loader given as an Intel HEX file
// written into a NAND phone's flash over the streaming protocol, then the
// reset and the wait for the phone. WriteBootLoader is also the local
// download's boot loader before an image (without the reset).
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "agents/download/agent/CDownloadException.h"
#include "agents/download/agent/COrvelDownloadAgent.h"
#include "agents/download/agent/agent_files.h"
#include "agents/download/image/CImageHeaderSelector.h"
#include "agents/download/image/CMemoryPhoneImage.h"
#include "agents/download/operations/DownloadStatus.h"
#include "com/bstr.h"
#include "platform/time_scale.h"

namespace vemo::download {

namespace {

// The boot image's first reservation; it grows as the file needs.
constexpr DWORD kBootImageKiB = 16;
// How long a reset phone may take to come back.
constexpr unsigned kBootResetWaitSeconds = 30;

// Reads the HEX file into a new boot image with the DREL format current;
// null when the file's records are not well formed.
std::unique_ptr<CMemoryPhoneImage> readBootImage(std::FILE* file)
{
    auto image = std::make_unique<CMemoryPhoneImage>(kBootImageKiB, std::make_unique<CIntelHexFormat>());
    try {
        // A file without data records (or with data only before its first
        // extended address) leaves nothing to write: not a boot loader.
        if (!image->GetFormat()->Read(*image, file) || image->GetSize(0) == 0) {
            return nullptr;
        }
    } catch (...) {
        return nullptr;
    }
    image->GetHeaderSelector().SelectByKind(CImageHeaderFormat::kArm);
    return image;
}

// Switches the operation's status and progress to the boot loader's
// events for a scope.
class BootEvents {
public:
    explicit BootEvents(COrvelDownloadAgent& agent)
        : agent_(agent)
        , kept_(agent.statusEvent())
    {
        agent_.SetStatusEvent(COrvelDownloadAgent::StatusEvent::boot);
    }
    ~BootEvents() { agent_.SetStatusEvent(kept_); }
    BootEvents(const BootEvents&) = delete;
    BootEvents& operator=(const BootEvents&) = delete;

private:
    COrvelDownloadAgent& agent_;
    COrvelDownloadAgent::StatusEvent kept_;
};

} // namespace

void COrvelDownloadAgent::RunBootLoaderOnly(const RequestSlot& slot)
{
    SetStatusEvent(StatusEvent::boot);
    const std::string fileName = ClientFileName(slot.first, slot.trustedCaller, "boot loader");
    const std::string& spc = slot.second;
    File file(fileName.empty() ? nullptr : std::fopen(fileName.c_str(), "r"));
    if (!file) {
        debugLog_.Write("ERROR: opening %s: %s\n", fileName.c_str(), std::strerror(errno));
        FireBootDownloadStatus(dlstatus::kFailed, dlstatus::kDetailImageOpen);
        return;
    }
    debugLog_.Write("Boot Download Operation\n");

    FireBootDownloadStatus(dlstatus::kStepDecodeHexBootImage, 0);
    debugLog_.Write("Decoding Hex Image\n");
    auto image = readBootImage(file.get());
    if (!image) {
        FireBootDownloadStatus(dlstatus::kFailed, dlstatus::kDetailHexRead);
        return;
    }
    enPhoneMode mode = modeNone;
    ULONG model = 0;
    try {
        mode = ReadPhoneMode(&model);
    } catch (...) {
        FireBootDownloadStatus(dlstatus::kFailed, dlstatus::kDetailProgrammerSelection);
        return;
    }
    ProgrammerChoice programmer;
    try {
        programmer = imageSteps().SelectProgrammer(slot.useCustomArmprg, model, mode, slot.dloadArmprg, 0,
            image->GetHeaderSelector().GetFormat(), fileName);
    } catch (const CDownloadException& failure) {
        FireDownloadEvent(failure.status, static_cast<USHORT>(failure.detail), dlstatus::kNoProgress);
        return;
    } catch (...) {
        FireDownloadEvent(dlstatus::kFailed, dlstatus::kDetailUnexpected, dlstatus::kNoProgress);
        return;
    }
    TakeBootModeType(); // it serves one download; the boot loader's choice takes none
    if (!programmer.nand) {
        const bool downloading = mode == modeDownload || mode == modeStreamDownload;
        FireBootDownloadStatus(dlstatus::kFailed,
            downloading ? dlstatus::kDetailNotNandDownloadMode : dlstatus::kDetailNotNandOtherMode);
        return;
    }
    FireBootReportLoaderStatus(std::filesystem::path(programmer.path).filename().string(), slot.useCustomArmprg,
        programmer.notCustom);
    // The programmer is read after the phone is switched: it is opened now.
    try {
        CheckPlannedFiles({ProgrammerFile(programmer, *image->GetHeaderSelector().GetFormat(), true)});
    } catch (const CDownloadException& failure) {
        FireBootDownloadStatus(failure.status, failure.detail);
        return;
    }
    try {
        if (!PreparePhoneForBoot(spc)) {
            return;
        }
        if (!LoadAndStartProgrammer(programmer, *image->GetHeaderSelector().GetFormat(), true)) {
            return; // it has reported
        }
        WriteBootLoader(*image, true, false);
    } catch (...) {
        if (!IsAborted()) {
            FireBootDownloadStatus(dlstatus::kFailed, dlstatus::kDetailUnexpected);
        }
    }
}

bool COrvelDownloadAgent::PreparePhoneForBoot(const std::string& spc)
{
    BootEvents events(*this);
    try {
        LockPhoneOnce();
    } catch (const CDownloadException& failure) {
        FireBootDownloadStatus(failure.status, failure.detail);
        return false;
    }
    enPhoneMode mode = modeNone;
    try {
        mode = ReadPhoneMode();
    } catch (const ComFailure&) {
        mode = modeNone;
    }
    if (mode == modeDownload || mode == modeStreamDownload) {
        return true;
    }
    try {
        SendDiagPing();
        SendSpcOrBackup(nullptr, spc);
        EnterDownloadMode(true);
    } catch (const CDownloadException& failure) {
        FireBootDownloadStatus(failure.status, failure.detail);
        return false;
    }
    return true;
}

bool COrvelDownloadAgent::WriteBootLoader(CPhoneImage& image, bool reset, bool erase)
{
    BootEvents events(*this);
    bool result = false;
    try {
        CDownloadProtocol& protocol = OpenStreamingProtocol(StreamingWriter::standard, kBootLoaderHandshake);
        if (protocol.flashDevice().GetDeviceCode() != CFlashDevice::kCodeFromParameters) {
            debugLog_.Write("Incompatible flash device type.\n");
            throw CDownloadException::Failed(dlstatus::kDetailNoFlashDevice);
        }
        FireBootDownloadStart(protocol.flashDevice().GetName(), image.GetSize(0));
        if (erase) {
            FireBootDownloadStatus(dlstatus::kStepFlashEraseStarted, 0);
            debugLog_.Write("Starting flash erase...\n");
            if (!protocol.EraseFlash()) {
                debugLog_.Write("Flash erase failed!\n");
                throw CDownloadException::Failed(dlstatus::kDetailFlashErase);
            }
            FireBootDownloadStatus(dlstatus::kStepFlashEraseCompleted, 0);
            debugLog_.Write("Completed flash erase.\n");
        }
        if (!protocol.Open(1)) {
            throw CDownloadException::Failed(dlstatus::kDetailDownloaderOpen);
        }
        if (!protocol.WriteImage(image)) {
            protocol.Close();
            // The phone did not take the whole boot loader: say so, unless
            // the client aborted.
            throw IsAborted() ? CDownloadException::Quiet() : CDownloadException::Failed(dlstatus::kDetailWriteFailed);
        }
        if (!protocol.Close()) {
            throw CDownloadException::Failed(dlstatus::kDetailDownloaderClose);
        }
        result = true;
        if (reset) {
            ResetPhone(protocol);
            WaitForPhoneAfterReset(kBootResetWaitSeconds);
        }
    } catch (const CDownloadException& failure) {
        result = false;
        if (!failure.IsQuiet() && !IsAborted()) {
            FireBootDownloadStatus(failure.status, failure.detail);
        }
    } catch (...) {
        result = false;
        if (!IsAborted()) {
            FireBootDownloadStatus(dlstatus::kFailed, dlstatus::kDetailUnexpected);
        }
    }
    ClearActiveProtocol();
    // Once the write was reached the client hears its end, whatever the result.
    FireBootDownloadComplete();
    return result;
}

bool COrvelDownloadAgent::WriteBootLoaderFile(const std::string& fileName, bool erase)
{
    File file(std::fopen(fileName.c_str(), "r"));
    if (!file) {
        FireBootDownloadStatus(dlstatus::kFailed, dlstatus::kDetailImageOpen);
        return false;
    }
    debugLog_.Write("Boot Download Operation\n");
    auto image = readBootImage(file.get());
    if (!image) {
        FireBootDownloadStatus(dlstatus::kFailed, dlstatus::kDetailHexRead);
        return false;
    }
    return WriteBootLoader(*image, false, erase);
}

} // namespace vemo::download
