// The update run's progress dialog: a CDownloadLog (dialog 129) opened on
// the main dialog's thread for each run, shown, fed by the run's worker and
// the library's notification thread through its handle (MarletProgress),
// and destroyed on the dialog's thread after it ended. MarletDownloadLogs
// owns the one that is open; it belongs to the dialog's thread and outlives
// no loop it posts to.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "frontends/common/CDownloadLog.h"
#include "frontends/update/MarletProgress.h"
#include "ui/dialog_model.h"
#include "ui/timers.h"
#include "ui/ui_loop.h"

namespace vemo::marlet {

// MarletProgress over the dialog's handle: every call posts, none waits.
class DownloadLogProgress final : public MarletProgress {
public:
    explicit DownloadLogProgress(std::shared_ptr<CDownloadLogHandle> handle);

    void SetNvItemFile(std::shared_ptr<CNvItemFile> file) override;
    void SetImageSize(std::uint64_t bytes) override;
    std::shared_ptr<platform::Event> StartSwitchWait() override;
    void ShowNvProgress(bool backingUp, int item, int percent) override;
    void ShowFinished(bool backup, bool afterDownload) override;
    void ShowResult(const std::string& text, bool show) override;
    std::uint32_t ErrorCode() const override;
    unsigned char OnDownloadEvent(const unsigned char* record) override;
    void End(int result) override;

private:
    std::shared_ptr<CDownloadLogHandle> handle_;
};

class MarletDownloadLogs {
public:
    // Makes the dialog's window (with a display); what it returns lives as
    // long as the dialog. Unset: no window (headless).
    using ViewFactory = std::function<std::shared_ptr<void>(CDownloadLog&)>;

    // `services` as every progress dialog gets them (loop, timers, prompts,
    // "log.log"'s folder, the headless close).
    MarletDownloadLogs(DownloadLogServices services, ViewFactory makeView);
    ~MarletDownloadLogs();

    // A new progress dialog, initialised and shown; `ended` gets its result
    // on the dialog's thread when it ends.
    std::shared_ptr<MarletProgress> open(std::function<void(int result)> ended);
    // The dialog open now, or null (dialog's thread).
    CDownloadLog* current() const { return dialog_.get(); }

private:
    void close();

    DownloadLogServices services_;
    ViewFactory makeView_;
    std::unique_ptr<CDownloadLog> dialog_;
    std::shared_ptr<void> view_;
    ui::Subscription ended_;
    // Tasks posted for a dialog run only while this lives.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace vemo::marlet
