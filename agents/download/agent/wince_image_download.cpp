// The WinCE image download of the local download: a record-file image
// (".bin") written region by region over the streaming protocol to a phone
// that already waits in stream-download mode; no programmer, no model
// check, no backup. Then the wait for the phone, the error log, and for a
// bundle the EFS data partition and the reset. Operation thread only.
#include "agents/download/agent/CDownloadException.h"
#include "agents/download/agent/COrvelDownloadAgent.h"
#include "agents/download/agent/CStreamingProtocol.h"
#include "agents/download/agent/agent_waits.h"
#include "agents/download/agent/phone_back_wait.h"
#include "agents/download/image/CRecordFileImage.h"
#include "agents/download/image/PhoneImageException.h"
#include "agents/download/operations/DownloadStatus.h"
#include "platform/time_scale.h"

namespace vemo::download {

namespace {

// Upper bound in milliseconds on each wait for the phone after a reset, passed through scaledWait;
// each wait ends as soon as its test accepts the phone's mode, so this only bounds a phone that
// never comes back.
constexpr unsigned kWinCeBackMs = 30000;

// Every failure of the download goes through here; WinCeImageDownload's catch turns it into one
// failed event with this detail and releases the active protocol.
[[noreturn]] void fail(DWORD detail)
{
    throw CDownloadException::Failed(detail);
}

} // namespace

// Opens the protocol for an image, streams every segment, then closes it. Each failure fires its
// own failed event and returns false, so the caller must not report it again.
bool COrvelDownloadAgent::WriteWinCeImage(CDownloadProtocol& protocol, CPhoneImage& image)
{
    if (!protocol.Open(kOpenForImage)) {
        FireDownloadEvent(dlstatus::kFailed, dlstatus::kDetailDownloaderOpen, dlstatus::kNoProgress);
        return false;
    }
    // The segments are reached through the streaming writer, so a protocol of any other type
    // counts as a failed write.
    auto* writer = dynamic_cast<CStreamingSegmentsWriter*>(&protocol);
    if (writer == nullptr || !writer->WriteSegments(image)) {
        protocol.Close();
        // The phone did not take the image: say so, unless it was an abort.
        if (!IsAborted()) {
            FireDownloadEvent(dlstatus::kFailed, dlstatus::kDetailWriteFailed, dlstatus::kNoProgress);
        }
        return false;
    }
    if (!protocol.Close()) {
        FireDownloadEvent(dlstatus::kFailed, dlstatus::kDetailDownloaderClose, dlstatus::kNoProgress);
        return false;
    }
    return true;
}

// Polls the phone's mode every poll period until `done` accepts it. An abort throws a quiet
// failure, which fires no event. Running out of time fails with no communication. Because it
// throws, it is only called inside WinCeImageDownload's try.
void COrvelDownloadAgent::WaitForWinCePhone(bool (*done)(enPhoneMode))
{
    const auto limit = scaledWait(kWinCeBackMs);
    const auto period = scaledWait(kPollMs);
    const auto phone = operationPhone();
    const PhoneBack result = pollPhoneMode(
        phone.Get(), limit, [&] { waitOutPeriod(period); }, [&] { return IsAborted(); }, done);
    if (result == PhoneBack::aborted) {
        throw CDownloadException::Quiet();
    }
    if (result == PhoneBack::timedOut) {
        fail(dlstatus::kDetailNoCommunication);
    }
}

bool COrvelDownloadAgent::WinCeImageDownload(const std::string& imagePath, bool bundle, const std::string& spc,
    bool clearErrorLog, IStorage* storage, bool overrideModelCheck, bool skipReset)
{
    (void)spc;
    (void)storage;
    (void)overrideModelCheck;
    SetStatusEvent(StatusEvent::download);
    try {
        const auto phone = operationPhone();
        enPhoneMode mode = modeNone;
        // A missing phone, or a mode that cannot be read, is an unexpected failure.
        if (!phone || FAILED(phone->get_PhoneMode(&mode))) {
            fail(dlstatus::kDetailUnexpected);
        }
        // The phone must already wait in stream-download mode. Any other mode is refused here,
        // before the phone is locked or the image is read.
        if (mode != modeStreamDownload) {
            fail(dlstatus::kDetailNotStreamMode);
        }
        LockPhoneOnce();
        FireDownloadEvent(dlstatus::kStepDecodeWinCeImage, 0, dlstatus::kNoProgress);
        debugLog_.Write("Decoding WinCE Image\n");
        CRecordFileImage image;
        // The image is decoded before the protocol is attached, so a file that is no record image
        // fails before anything is sent to the phone.
        if (!image.Load(imagePath)) {
            fail(dlstatus::kDetailImageOpen);
        }
        auto made = std::make_unique<CStreamingSegmentsWriter>();
        made->Bind(this, &debugLog_, instanceId());
        // The active protocol takes ownership of the writer, and the returned pointer is used from
        // here on; every path out releases it through ClearActiveProtocol.
        CDownloadProtocol* protocol = SetActiveProtocol(std::move(made));
        if (!protocol->Attach(phone.Get(), nullptr)) {
            debugLog_.Write("Could not intialize the protocol stack.\n");
            fail(dlstatus::kDetailStreamingAttach);
        }
        FireDownloadEvent(dlstatus::kStepRequestParameters, 0, 0);
        if (!protocol->Handshake(3, 2, 2)) {
            debugLog_.Write("Could not get the protocol from the phone.\n");
            fail(dlstatus::kDetailNoHandshake);
        }
        FireDownloadEvent(dlstatus::kStepRequestParameters, 0, 0);
        WORD family = 0;
        if (!protocol->GetFamilyModel(family)) {
            debugLog_.Write("Could not get the family model number from the phone.\n");
            fail(dlstatus::kDetailFamilyModel);
        }
        // With no flash device the download stops. A device known from the phone's parameters is
        // reported by name; any other is reported by its code.
        const BYTE code = protocol->flashDevice().GetDeviceCode();
        if (code == CFlashDevice::kCodeNone) {
            fail(dlstatus::kDetailNoFlashDevice);
        }
        if (code == CFlashDevice::kCodeFromParameters) {
            FireDownloadEvent(dlstatus::kStepFlashDeviceName, 0, 0, 0, 0, protocol->flashDevice().GetName());
        } else {
            FireDownloadEvent(dlstatus::kStepFlashDeviceCode, 0, 0, 0, code);
        }
        const bool written = WriteWinCeImage(*protocol, image);
        // The reset is sent only after a complete write. The protocol is then released on both
        // paths, and a failed write returns without the catch because WriteWinCeImage has already
        // reported it.
        if (written) {
            protocol->Reset();
        }
        ClearActiveProtocol();
        if (!written) {
            return false; // reported by the write
        }
        FireDownloadEvent(dlstatus::kStepContactPhone, 0, dlstatus::kNoProgress);
        // The programmer's reset is over once the phone has left none, download and
        // stream-download modes.
        WaitForWinCePhone(
            [](enPhoneMode now) { return now != modeNone && now != modeDownload && now != modeStreamDownload; });
        // The error log is cleared only after the phone is back, and only when the request asks
        // for it.
        if (clearErrorLog) {
            ClearPhoneErrorLog();
        }
        // For a bundle, the data partition is cleaned and then loaded. Unless skipReset is set,
        // the phone is reset once more, and this second wait accepts any mode but none.
        if (bundle) {
            if (!CleanDataPartition()) {
                fail(dlstatus::kDetailEfsClean);
            }
            if (!LoadEfsFilesToDataPartition()) {
                fail(dlstatus::kDetailEfsLoad);
            }
            if (!skipReset) {
                FireDownloadEvent(dlstatus::kStepResetPhone, 0, dlstatus::kNoProgress);
                if (FAILED(phone->SetPhoneMode(modeReset, kModeTimeout, 0))) {
                    fail(dlstatus::kDetailFinalReset);
                }
                FireDownloadEvent(dlstatus::kStepContactPhone, 0, dlstatus::kNoProgress);
                WaitForWinCePhone([](enPhoneMode now) { return now != modeNone; });
            }
        }
        FireDownloadEvent(dlstatus::kStepDownloadComplete, 0, dlstatus::kNoProgress);
        return true;
    } catch (const CDownloadException& failure) {
        ClearActiveProtocol();
        // Quiet failures, and any failure after an abort, fire no event.
        if (!failure.IsQuiet() && !IsAborted()) {
            FireDownloadEvent(failure.status, static_cast<USHORT>(failure.detail), dlstatus::kNoProgress);
        }
    } catch (const ComFailure&) {
        ClearActiveProtocol();
        FireDownloadEvent(dlstatus::kFailed, dlstatus::kDetailUnexpected, dlstatus::kNoProgress);
    } catch (const PhoneImageException&) {
        ClearActiveProtocol();
        FireDownloadEvent(dlstatus::kFailed, dlstatus::kDetailImageOpen, dlstatus::kNoProgress);
    } catch (const std::exception& error) {
        ClearActiveProtocol();
        debugLog_.Write("Unexpected error: %s\n", error.what());
        FireDownloadEvent(dlstatus::kFailed, dlstatus::kDetailUnexpected, dlstatus::kNoProgress);
    }
    return false;
}

} // namespace vemo::download
