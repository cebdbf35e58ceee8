/*
 * Opens one progress dialog at a time and adapts it to MarletProgress: open closes any previous
 * dialog, builds and shows a CDownloadLog, and returns a DownloadLogProgress whose calls forward
 * to that dialog's handle. When the dialog ends, the caller's callback runs first, and a task
 * posted to the loop destroys the dialog afterwards.
 */
#include "frontends/update/MarletDownloadLog.h"

#include <algorithm>
#include <limits>

namespace vemo::marlet {

DownloadLogProgress::DownloadLogProgress(std::shared_ptr<CDownloadLogHandle> handle)
    : handle_(std::move(handle))
{
}

void DownloadLogProgress::SetNvItemFile(std::shared_ptr<CNvItemFile> file)
{
    handle_->post([file = std::move(file)](CDownloadLog& dialog) { dialog.SetNvItemFile(file); });
}

void DownloadLogProgress::SetImageSize(std::uint64_t bytes)
{
    // Sizes above the 32-bit range are capped rather than wrapped: 5368709120 bytes reaches the
    // handle as 4294967295.
    handle_->SetImageSize(
        static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, std::numeric_limits<std::uint32_t>::max())));
}

std::shared_ptr<platform::Event> DownloadLogProgress::StartSwitchWait()
{
    return handle_->StartSwitchWait();
}

void DownloadLogProgress::ShowNvProgress(bool backingUp, int item, int percent)
{
    handle_->ShowNvProgress(backingUp, item, percent);
}

void DownloadLogProgress::ShowFinished(bool backup, bool afterDownload)
{
    handle_->ShowFinished(backup, afterDownload);
}

void DownloadLogProgress::ShowResult(const std::string& text, bool show)
{
    handle_->ShowResult(text, show);
}

std::uint32_t DownloadLogProgress::ErrorCode() const
{
    return handle_->GetErrorCode();
}

unsigned char DownloadLogProgress::OnDownloadEvent(const unsigned char* record)
{
    return handle_->OnDownloadEvent(record) ? 1 : 0;
}

void DownloadLogProgress::End(int result)
{
    // A Cancel result interrupts the dialog; any other result, such as kEnded (8), closes it.
    if (result == kCancel) {
        handle_->Interrupt();
    } else {
        handle_->Close();
    }
}

MarletDownloadLogs::MarletDownloadLogs(DownloadLogServices services, ViewFactory makeView)
    : services_(std::move(services))
    , makeView_(std::move(makeView))
{
}

MarletDownloadLogs::~MarletDownloadLogs()
{
    close();
}

void MarletDownloadLogs::close()
{
    // The end subscription is dropped before the dialog it observes.
    ended_ = {};
    view_.reset(); // the window before its model
    dialog_.reset();
}

std::shared_ptr<MarletProgress> MarletDownloadLogs::open(std::function<void(int result)> ended)
{
    // Any dialog still open is destroyed before the new one takes its place, so dialog_ only ever
    // holds the latest.
    close();
    dialog_ = std::make_unique<CDownloadLog>(services_);
    CDownloadLog* const dialog = dialog_.get();
    ended_ = dialog->observeEnd([this, dialog, ended = std::move(ended), alive = std::weak_ptr(alive_)](int result) {
        ended(result);
        // Not destroyed inside its own end: a moment later, unless a newer
        // one has taken its place.
        services_.loop->post([this, dialog, alive] {
            // The lock fails once this object is gone. The pointer comparison skips the close when
            // open has since replaced the dialog.
            if (alive.lock() && dialog_.get() == dialog) {
                close();
            }
        });
    });
    if (makeView_) {
        view_ = makeView_(*dialog);
    }
    dialog->OnInitDialog();
    dialog->ShowWindow(CDownloadLog::WindowRequest::Show);
    return std::make_shared<DownloadLogProgress>(dialog->handle());
}

} // namespace vemo::marlet
