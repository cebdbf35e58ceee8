// The multi-image download: a NAND phone's partition table and its set of
// separately built images, written over the streaming protocol in a fixed
// order, then the reset, the wait for the phone and the checks after it.
#include "agents/download/agent/CDownloadException.h"
#include "agents/download/agent/COrvelDownloadAgent.h"
#include "agents/download/image/CDrelHeaderFormat.h"
#include "agents/download/operations/DownloadStatus.h"

namespace vemo::download {

void COrvelDownloadAgent::StartMultiImageProgrammer(enPhoneMode mode, const ProgrammerChoice& programmer,
    const CImageHeaderFormat& format, std::vector<PlannedFile> files, const RequestParameters* spcOrBackup)
{
    // Every file the run opens, before the phone is touched: the
    // programmer is loaded from any mode but stream download.
    if (mode != modeStreamDownload) {
        // The programmer file goes first in the list so that it is checked along with the images;
        // a phone already in stream download gets no programmer loaded here, so its file is not
        // needed.
        files.insert(files.begin(), ProgrammerFile(programmer, format, false));
    }
    CheckPlannedFiles(files);

    LockPhoneOnce();
    // From a diagnostic mode the phone is pinged, given the SPC or NV backup when a request is
    // passed (the CEFS download passes none), and switched to download mode.
    if (isDiagnosticMode(mode)) {
        SendDiagPing();
        if (spcOrBackup != nullptr) {
            SendSpcOrBackup(spcOrBackup->storage.Get(), spcOrBackup->spc);
        }
        EnterDownloadMode();
    }
    // The mode is read again because EnterDownloadMode may have changed it, and the programmer is
    // loaded only once the phone reports download mode.
    if (ReadPhoneMode() == modeDownload) {
        LoadAndStartProgrammer(programmer, format, false);
    }
}

// Failures arrive as exceptions and end the run at the first one. A failure is reported to the
// client unless it is quiet or the operation was aborted.
void COrvelDownloadAgent::RunMultiImage(const RequestParameters& request)
{
    SetStatusEvent(StatusEvent::multiImage);
    // Success and a CDownloadException both leave S_OK here; only a COM failure or an unknown
    // exception changes the value shown in the closing log line.
    HRESULT result = S_OK;
    try {
        const auto names = ClientFileNames(request);
        const LONG bits = request.downloadBitmask;
        ULONG model = 0;
        const enPhoneMode mode = ReadPhoneMode(&model);

        const CDrelHeaderFormat format;
        // The modem image's name is the file the programmer selection is given.
        const ProgrammerChoice programmer = SelectProgrammerTakingBootMode(request.useCustomArmprg, model, mode,
            request.dloadArmprg, format, names[miModem]);
        FireMIReportLoaderStatus(std::filesystem::path(programmer.path).filename().string(), request.useCustomArmprg,
            programmer.notCustom);

        StartMultiImageProgrammer(mode, programmer, format, MultiImageFiles(names, bits), &request);

        CDownloadProtocol& protocol = OpenStreamingProtocol(StreamingWriter::multiImage, kMultiImageHandshake);
        ReportFlashDevice(protocol);
        SelectSecurityMode(protocol, request.useTrustedMode != 0);
        if (bits & mibit::kPartition) {
            DownloadPartitionTable(protocol, names[miPartition], request.overridePrtnTable != 0);
        }
        // Without the OTP boot loader bit, pbl stays true and the PBL depends on its own bit
        // alone; a false return from DownloadOtpBootLoader skips the PBL.
        bool pbl = true;
        if (bits & mibit::kOtpBootLoader) {
            pbl = DownloadOtpBootLoader(protocol, names[miOtpBootLoader]);
        }
        if (pbl && (bits & mibit::kPbl)) {
            DownloadPbl(protocol, names[miPbl]);
        }
        // This call is made for any bitmask; the bits passed on decide what it writes.
        DownloadZrsbl(protocol, names[miZrsbl], names[miZrsblHeader], bits);
        // Either bit of a pair starts the step: with only kModemHeader set, DownloadModem is still
        // called, and the bits tell it which of image and header to write.
        if (bits & (mibit::kOemsbl | mibit::kOemsblHeader)) {
            DownloadOemsbl(protocol, names[miOemsbl], names[miOemsblHeader], bits);
        }
        if (bits & (mibit::kModem | mibit::kModemHeader)) {
            DownloadModem(protocol, names[miModem], names[miModemHeader], bits);
        }
        if (bits & (mibit::kAppsBootLoader | mibit::kAppsBootLoaderHeader)) {
            DownloadAppsBootLoader(protocol, names[miAppsBootLoader], names[miAppsBootLoaderHeader], bits);
        }
        if (bits & (mibit::kApps | mibit::kAppsHeader)) {
            DownloadApps(protocol, names[miApps], names[miAppsHeader], bits);
        }
        ResetPhone(protocol);
        WaitForPhoneAfterReset();

        ULONG modelAfter = 0;
        // The model is read again after the reset, and only that value gates the NV version check
        // below.
        ReadPhoneMode(&modelAfter);
        if (request.clearErrorLog) {
            ClearPhoneErrorLog();
        }
        // The NV check needs the client's storage; without one, the run completes after the reset.
        if (request.storage && modelAfter != 255
            && !CheckNvVersionAfterDownload(request.storage.Get(), request.overridePrtnTable != 0)) {
            throw CDownloadException::Quiet(); // the client restores the NV items
        }
        FireMIDownloadComplete();
    } catch (const CDownloadException& failure) {
        if (!failure.IsQuiet() && !IsAborted()) {
            FireMIDownloadStatus(failure.status, failure.detail);
        }
        debugLog_.Write("Download end, status %u, error %u\n", static_cast<unsigned>(failure.status),
            static_cast<unsigned>(failure.detail));
    } catch (const ComFailure& failure) {
        result = failure.hr;
        if (!IsAborted()) {
            FireMIDownloadStatus(dlstatus::kFailed, dlstatus::kDetailUnexpected);
        }
        debugLog_.Write("Download end, COM error 0x%08X\n", static_cast<unsigned>(failure.hr));
    } catch (...) {
        result = E_FAIL;
        if (!IsAborted()) {
            FireMIDownloadStatus(dlstatus::kFailed, dlstatus::kDetailUnexpected);
        }
        debugLog_.Write("Download end, unknown exception\n");
    }
    debugLog_.Write("Exit multi-image download with status 0x%08X\n", static_cast<unsigned>(result));
}

} // namespace vemo::download
