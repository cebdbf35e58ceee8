// How the restore worker and the library's callbacks reach the main dialog:
// they post its status line and progress bar to the dialog's thread through
// this handle, which the dialog revokes when it ends. After revoke() nothing
// posted reaches the dialog, also tasks already queued, and the UI loop is
// no longer called, so a worker that outlives the dialog writes nowhere.
// Shared by the dialog (its owner) and the workers; every member but
// revoke() is thread-safe; revoke() runs on the dialog's thread (the
// suite's ui::DialogHandle, with the restore's own posts and image size).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "ui/modeless_dialog.h"

class CPondelDlg;

namespace vemo::pondel {

class PondelDialogHandle : public ui::DialogHandle<CPondelDlg> {
public:
    using DialogHandle::DialogHandle;

    // Thread-safe; false when the handle is revoked.
    bool setStatus(std::string text);
    bool setProgress(int position);

    // The size of the image being flashed, which the download callback's
    // progress refers to.
    std::atomic<std::uint64_t> imageSize{0};
};

// The process's one main dialog, for the library's callbacks, which carry
// no user data. Thread-safe; null when no dialog is up.
std::shared_ptr<PondelDialogHandle> currentPondelDialog();
void setCurrentPondelDialog(std::shared_ptr<PondelDialogHandle> handle);

} // namespace vemo::pondel
