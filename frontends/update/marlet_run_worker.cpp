// The update run's worker: the job's NV backup, the switch to download mode
// and the multi-image download, or the NV backup or restore alone. It ends
// by clearing the run flag when it succeeded; a failure leaves the flag set
// for the progress dialog's end to clear. Its waits end on the run's stop.
#include <chrono>
#include <cstdio>

#include "frontends/common/CNvItemFile.h"
#include "frontends/update/CMarletRun.h"
#include "platform/time_scale.h"
#include "platform/waitable.h"

namespace vemo::marlet {
namespace {

using namespace std::chrono_literals;

constexpr auto kPhoneLeavesPoll = 200ms;
constexpr auto kPhoneLeavesBound = 60000ms;
constexpr auto kSwitchWaitBound = 60000ms;
constexpr char kBackupFailed[] = "Error during NV Backing up";
constexpr char kRestoreFailed[] = "Error during NV Restoring";

class Worker {
public:
    Worker(UpdateJob job, std::shared_ptr<MarletRunState> state, std::shared_ptr<MarletRunPhone> phone,
        std::shared_ptr<CNvItemFile> nvItemFile)
        : job_(std::move(job))
        , state_(std::move(state))
        , phone_(std::move(phone))
        , nvItemFile_(std::move(nvItemFile))
    {
    }

    void run()
    {
        const bool reachedEnd = job_.action == kActionDownload ? download()
            : job_.action == kActionNvBackup                   ? backup()
                                                               : restore();
        if (!reachedEnd) {
            return;
        }
        if ((job_.loopFlag || job_.autoFlag) && progress()) {
            progress()->End(MarletProgress::kEnded);
        }
        state_->run = false;
    }

private:
    std::shared_ptr<MarletProgress> progress() const { return state_->progress(); }

    // A failure that the technician sees in the progress dialog: its button
    // reads "Close", and its end frees the dialog. Without a progress
    // dialog nobody would, so the run ends here.
    bool fail(const char* status)
    {
        state_->error = true;
        state_->success = false;
        if (const auto shown = progress()) {
            if (status != nullptr) {
                shown->ShowFinished(true, false);
            }
            shown->ShowResult(status != nullptr ? status : "", status != nullptr);
        } else {
            state_->run = false;
        }
        return false;
    }

    // An end without a result of its own (a switch that failed or was
    // stopped): the dialog goes on, the progress dialog stays.
    bool endWithError()
    {
        state_->error = true;
        state_->run = false;
        return false;
    }

    bool stopped() const { return state_->stop.isSet(); }

    // What the download agent said of the request that just failed (a
    // flash programmer it lacked, where it looked, its log), beside the
    // progress dialog's texts: a line of the program's own on standard
    // error, with or without a display.
    void sayWhyTheAgentFailed()
    {
        const std::string report = phone_->DownloadFailureReport(job_.handle);
        if (!report.empty()) {
            std::fprintf(stderr, "marlet: %s\n", report.c_str());
        }
    }

    bool download()
    {
        if (job_.nvForm == kNvFormBrt && !job_.nvFilePath.empty()) {
            job_.nvFilePath.clear();
            state_->nvBackingUp = true;
            if (!phone_->BackupNvItems(*nvItemFile_)) {
                if (const auto shown = progress()) {
                    shown->ShowFinished(true, false);
                    shown->ShowResult(kBackupFailed, true);
                }
                return endWithError();
            }
        } else if (job_.nvForm == kNvFormCnv) {
            job_.nvFilePath.clear();
            (void)phone_->NvCnvDiagBackup(job_.handle); // the phone's own answer is not looked at
        }
        if (stopped()) {
            return endWithError();
        }
        if (!(job_.phoneCheck && !job_.emergency && !job_.nvFilePath.empty()) && !switchToDownloadMode()) {
            return false;
        }

        state_->success = false;
        if (const auto shown = progress()) {
            shown->SetImageSize(CMarletRun::GetFileSizeOf(job_.images[kSlotModemImage]));
        }
        MultiImageRequest request;
        request.images = job_.images;
        request.overridePartitionTable = job_.overridePartitionTable;
        request.spc = job_.spc;
        request.nvBackupFile = job_.nvFilePath;
        request.imageMask = static_cast<std::int32_t>(job_.imageMask);
        if (phone_->UploadMultiImage(job_.handle, request)) {
            const auto shown = progress();
            state_->success = !(shown && shown->ErrorCode() != 0);
            return true;
        }
        // A download that returned false never counts as a success, with
        // or without the agent's error report.
        sayWhyTheAgentFailed();
        std::string text;
        if (phone_->DownloadErrorInfo(job_.handle, text)) {
            state_->interrupted = true;
        }
        return fail(nullptr);
    }

    // The request, the phone leaving the port, the countdown; false when
    // the run ended on the way.
    bool switchToDownloadMode()
    {
        (void)phone_->DiagDownload(job_.handle);
        const auto bound = std::chrono::steady_clock::now() + platform::scaled(kPhoneLeavesBound);
        while (phone_->IsPhoneConnected(job_.handle)) {
            if (std::chrono::steady_clock::now() >= bound) {
                return endWithError(); // still answering: it never switched
            }
            if (state_->stop.wait(platform::scaled(kPhoneLeavesPoll))) {
                return endWithError();
            }
        }
        if (const auto shown = progress()) {
            const auto switched = shown->StartSwitchWait();
            if (switched == nullptr) {
                return endWithError(); // the dialog ended: nobody counts down
            }
            platform::Waitable* const objects[] = {switched.get(), &state_->stop};
            const auto woke = platform::waitForAny(objects, platform::scaled(kSwitchWaitBound));
            if (!woke.signaled() || woke.index != 0) {
                return endWithError();
            }
        }
        if (!job_.phoneCheck) {
            job_.overridePartitionTable = true;
        }
        return !stopped() || endWithError();
    }

    bool backup()
    {
        if (job_.nvForm == kNvFormBrt) {
            state_->nvBackingUp = true;
            if (!phone_->BackupNvItems(*nvItemFile_)) {
                return fail(kBackupFailed);
            }
            if (const auto shown = progress()) {
                shown->ShowFinished(true, false);
            }
        } else if (job_.nvForm == kNvFormZrn) {
            if (!phone_->DownloadZrnFile(job_.handle, job_.nvFilePath, job_.spc)) {
                sayWhyTheAgentFailed();
                return fail(kBackupFailed);
            }
        }
        return true;
    }

    bool restore()
    {
        if (job_.nvForm == kNvFormBrt) {
            state_->nvBackingUp = false;
            if (!phone_->RestoreNvItems(*nvItemFile_)) {
                return fail(kRestoreFailed);
            }
            if (const auto shown = progress()) {
                shown->ShowFinished(false, job_.action == kActionRestoreAfterDownload);
            }
            ResetPhone(*phone_, job_.handle);
        } else if (job_.nvForm == kNvFormZrn) {
            if (!phone_->UploadZrnFile(job_.handle, job_.nvFilePath, job_.spc, true, false, true, true)) {
                sayWhyTheAgentFailed();
                state_->error = true;
                if (const auto shown = progress()) {
                    shown->ShowResult(kRestoreFailed, true);
                } else {
                    state_->run = false;
                }
                return false;
            }
        }
        return true;
    }

    UpdateJob job_;
    std::shared_ptr<MarletRunState> state_;
    std::shared_ptr<MarletRunPhone> phone_;
    std::shared_ptr<CNvItemFile> nvItemFile_;
};

} // namespace

void DownloadWorkerThread(UpdateJob job, std::shared_ptr<MarletRunState> state, std::shared_ptr<MarletRunPhone> phone,
    std::shared_ptr<CNvItemFile> nvItemFile)
{
    {
        Worker worker(std::move(job), state, std::move(phone), std::move(nvItemFile));
        worker.run();
    }
    state->handle = nullptr;
    state->workerIdle.set();
    state->wake();
}

} // namespace vemo::marlet
