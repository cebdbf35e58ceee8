// How the restore worker and the library's callbacks reach the main dialog:
// they post its status line and progress bar to the dialog's thread through
// this handle, which the dialog revokes when it ends. After revoke() nothing
// posted reaches the dialog, also tasks already queued, and the UI loop is
// no longer called, so a worker that outlives the dialog writes nowhere.
// Shared by the dialog (its owner) and the workers; every member but
// revoke() is thread-safe; revoke() runs on the dialog's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "ui/ui_loop.h"

class CPondelDlg;

namespace vemo::pondel {

class PondelDialogHandle : public std::enable_shared_from_this<PondelDialogHandle> {
public:
    PondelDialogHandle(ui::UiLoop& loop, CPondelDlg& dialog);

    // Thread-safe; false when the handle is revoked.
    bool post(std::function<void(CPondelDlg&)> task);
    bool setStatus(std::string text);
    bool setProgress(int position);
    // Dialog thread only.
    void revoke();
    bool revoked() const;

    // The size of the image being flashed, which the download callback's
    // progress refers to.
    std::atomic<std::uint64_t> imageSize{0};

private:
    mutable std::mutex lock_;
    ui::UiLoop* loop_; // guarded by lock_; null once revoked
    CPondelDlg* dialog_; // guarded by lock_; null once revoked
};

// The process's one main dialog, for the library's callbacks, which carry
// no user data. Thread-safe; null when no dialog is up.
std::shared_ptr<PondelDialogHandle> currentPondelDialog();
void setCurrentPondelDialog(std::shared_ptr<PondelDialogHandle> handle);

} // namespace vemo::pondel
