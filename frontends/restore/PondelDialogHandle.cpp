/*
 * Posts the status line and progress bar through the handle's own post, and keeps the process's
 * one current handle behind a mutex for callbacks that carry no user data.
 */
#include "frontends/restore/PondelDialogHandle.h"

#include "frontends/restore/CPondelDlg.h"

namespace vemo::pondel {

bool PondelDialogHandle::setStatus(std::string text)
{
    // The text is moved into the queued task, so the task owns its own copy until the dialog's
    // thread writes it.
    return post([text = std::move(text)](CPondelDlg& dialog) { dialog.SetStatusText(text); });
}

bool PondelDialogHandle::setProgress(int position)
{
    return post([position](CPondelDlg& dialog) { dialog.SetProgressPosition(position); });
}

namespace {
std::mutex currentLock;
std::shared_ptr<PondelDialogHandle> current; // guarded by currentLock
} // namespace

std::shared_ptr<PondelDialogHandle> currentPondelDialog()
{
    std::lock_guard guard(currentLock);
    return current;
}

void setCurrentPondelDialog(std::shared_ptr<PondelDialogHandle> handle)
{
    std::lock_guard guard(currentLock);
    current = std::move(handle);
}

} // namespace vemo::pondel
