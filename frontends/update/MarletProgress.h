// What the update run asks of its progress dialog ("Software download
// progress status"). The dialog lives on the main dialog's thread; the run's
// worker and the library's notification thread reach it only through this
// face, whose members are thread-safe and do nothing once the dialog has
// ended. The run opens it through MarletRunServices::openProgress, which
// also takes the callback the dialog's end reports to (on the dialog's
// thread, with the dialog's result: Cancel for an interruption).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ui/dialog_model.h"

class CNvItemFile;

namespace vemo::platform {
class Event;
}

namespace vemo::marlet {

class MarletProgress {
public:
    static constexpr int kCancel = ui::DialogModel::kCancelId; // ended by Interrupt or its close box
    static constexpr int kEnded = 8; // ended by the run

    virtual ~MarletProgress() = default;
    // A BRT run's NV item file: Interrupt stops it.
    virtual void SetNvItemFile(std::shared_ptr<CNvItemFile> file) = 0;
    virtual void SetImageSize(std::uint64_t bytes) = 0;
    // The switch countdown; the event is signalled when it has run out.
    // Null when the dialog has ended (nobody would signal it).
    virtual std::shared_ptr<platform::Event> StartSwitchWait() = 0;
    virtual void ShowNvProgress(bool backingUp, int item, int percent) = 0;
    virtual void ShowFinished(bool backup, bool afterDownload) = 0;
    // With `show` the text on the status line; always "Close" and the
    // window to the foreground.
    virtual void ShowResult(const std::string& text, bool show) = 0;
    // The error code the agent's events recorded; non-zero: the run failed.
    virtual std::uint32_t ErrorCode() const = 0;
    // One download event record of the library; 1 to go on.
    virtual unsigned char OnDownloadEvent(const unsigned char* record) = 0;
    // Ends the dialog with `result`; its end is reported as for the user's.
    virtual void End(int result) = 0;
};

} // namespace vemo::marlet
