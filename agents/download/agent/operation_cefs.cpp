// The CEFS download: a prepared EFS file-system image written into a NAND
// phone after its partition table, with the multi-image download's steps.
#include "agents/download/agent/CDownloadException.h"
#include "agents/download/agent/COrvelDownloadAgent.h"
#include "agents/download/image/CDrelHeaderFormat.h"
#include "agents/download/operations/DownloadStatus.h"

namespace vemo::download {

void COrvelDownloadAgent::RunCefsImage(const RequestSlot& slot)
{
    SetStatusEvent(StatusEvent::multiImage);
    const std::string cefsFile = ClientFileName(slot.first, slot.trustedCaller, "CEFS image");
    const std::string partitionFile = ClientFileName(slot.second, slot.trustedCaller, "partition file");
    try {
        ULONG model = 0;
        const enPhoneMode mode = ReadPhoneMode(&model);
        const CDrelHeaderFormat format;
        const ProgrammerChoice programmer = SelectProgrammerTakingBootMode(0, model, mode, slot.dloadArmprg, format,
            cefsFile);
        if (!programmer.multiImage) {
            // A NOR phone's programmer: the standard download is the one for it.
            throw CDownloadException::Failed(dlstatus::kDetailNotCefsProgrammer);
        }
        FireMIReportLoaderStatus(std::filesystem::path(programmer.path).filename().string(), 0, programmer.notCustom);

        // The CEFS download sends neither an SPC nor an NV backup first.
        StartMultiImageProgrammer(mode, programmer, format, CefsFiles(cefsFile, partitionFile), nullptr);
        CDownloadProtocol& protocol = OpenStreamingProtocol(StreamingWriter::multiImage, kMultiImageHandshake);
        ReportFlashDevice(protocol);
        SelectSecurityMode(protocol, true);
        DownloadPartitionTable(protocol, partitionFile, false);
        DownloadCefs(protocol, cefsFile);
        ResetPhone(protocol);
        WaitForPhoneAfterReset();
        FireMIDownloadComplete();
    } catch (const CDownloadException& failure) {
        if (!failure.IsQuiet() && !IsAborted()) {
            FireMIDownloadStatus(failure.status, failure.detail);
        }
    } catch (...) {
        if (!IsAborted()) {
            FireMIDownloadStatus(dlstatus::kFailed, dlstatus::kDetailUnexpected);
        }
    }
}

} // namespace vemo::download
