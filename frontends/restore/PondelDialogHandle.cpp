#include "frontends/restore/PondelDialogHandle.h"

#include <algorithm>

#include "frontends/restore/CPondelDlg.h"

namespace vemo::pondel {

PondelDialogHandle::PondelDialogHandle(ui::UiLoop& loop, CPondelDlg& dialog)
    : loop_(&loop)
    , dialog_(&dialog)
{
}

bool PondelDialogHandle::post(std::function<void(CPondelDlg&)> task)
{
    std::lock_guard guard(lock_);
    if (loop_ == nullptr) {
        return false;
    }
    // The task looks again on the dialog's thread: a revoke between the
    // post and the run drops it there.
    return loop_->post([self = shared_from_this(), task = std::move(task)] {
        CPondelDlg* dialog = nullptr;
        {
            std::lock_guard guard(self->lock_);
            dialog = self->dialog_;
        }
        if (dialog != nullptr) {
            task(*dialog);
        }
    });
}

bool PondelDialogHandle::setStatus(std::string text)
{
    return post([text = std::move(text)](CPondelDlg& dialog) { dialog.SetStatusText(text); });
}

bool PondelDialogHandle::setProgress(int position)
{
    return post([position](CPondelDlg& dialog) { dialog.SetProgressPosition(position); });
}

void PondelDialogHandle::revoke()
{
    std::lock_guard guard(lock_);
    loop_ = nullptr;
    dialog_ = nullptr;
}

bool PondelDialogHandle::revoked() const
{
    std::lock_guard guard(lock_);
    return dialog_ == nullptr;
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
