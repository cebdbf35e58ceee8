// The update program's runs: a download (action 0), an NV backup (1), an NV
// restore (2) and the NV restore after a download (3). The dialog's thread
// checks the selection, fills an UpdateJob, opens the progress dialog and
// starts a worker that carries the job out through the phone library; it
// serves its own loop until the run ends. The run state is shared by the
// dialog's thread, the worker and the library's notification thread as
// atomics; the worker holds its own references to what it uses (the NV item
// file, the phone, the state), so it may end after the dialog's thread has
// moved on. CMarletRun belongs to the dialog's thread, except Interrupt(),
// which any thread may call.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "frontends/update/CMarletDlg.h"
#include "frontends/update/MarletProgress.h"
#include "frontends/update/MarletRunPhone.h"
#include "platform/event.h"
#include "ui/ui_loop.h"

class CNvItemFile;

namespace vemo::marlet {

inline constexpr int kActionDownload = 0;
inline constexpr int kActionNvBackup = 1;
inline constexpr int kActionNvRestore = 2;
inline constexpr int kActionRestoreAfterDownload = 3;
inline constexpr unsigned kAllImages = 1279; // 0x4FF: the nine images

// One run, filled by the dialog and copied by the worker.
struct UpdateJob {
    SarnContextHandle handle = nullptr;
    int action = kActionDownload;
    int nvForm = kNvFormBrt;
    std::string spc;
    std::string nvFilePath; // ZRN and BRT; empty when not to be used
    std::string nvListPath; // BRT: the program folder and the NV list's name
    bool nvInUse = false;
    bool overridePartitionTable = false;
    unsigned imageMask = 0;
    bool emergency = false;
    bool phoneCheck = true;
    std::array<std::string, 13> images; // slot order; 9 to 12 always empty
    bool autoFlag = false;
    bool loopFlag = false;
};

// What the dialog's thread, the worker and the callbacks share.
struct MarletRunState {
    std::atomic<bool> run{false};
    std::atomic<bool> interrupted{false};
    std::atomic<bool> error{false};
    std::atomic<bool> success{false};
    std::atomic<bool> nvBackingUp{false}; // the NV direction
    // Set by an interruption: the worker's waits end on it.
    platform::Event stop{platform::Event::Reset::Manual};
    // Set when no worker runs.
    platform::Event workerIdle{platform::Event::Reset::Manual, true};
    // Handle of the running download, for an interruption's abort.
    std::atomic<SarnContextHandle> handle{nullptr};

    std::shared_ptr<MarletProgress> progress() const;
    void setProgress(std::shared_ptr<MarletProgress> progress);
    // The progress dialog's end, on the dialog's thread: Cancel is an
    // interruption; the run flag clears.
    void progressEnded(int result);
    // Wakes the dialog's loop to look at the flags again (any thread);
    // nothing once the run's owner has gone.
    void wake();
    void setWakeLoop(ui::UiLoop* loop);

private:
    mutable std::mutex lock_;
    std::shared_ptr<MarletProgress> progress_; // guarded by lock_
    ui::UiLoop* wakeLoop_ = nullptr; // guarded by lock_
};

// What the run works with besides the dialog: set by the program, by tests
// in its place.
struct MarletRunServices {
    ui::Prompts* prompts = nullptr;
    // The dialog's loop, woken when the worker ends.
    ui::UiLoop* loop = nullptr;
    std::shared_ptr<MarletRunPhone> phone;
    // Serves the dialog's thread until `done` holds (a pump may return early).
    std::function<void(const std::function<bool()>& done)> pump;
    // Opens the progress dialog, initialised and shown; `ended` is called on
    // the dialog's thread with its result when it ends.
    std::function<std::shared_ptr<MarletProgress>(std::function<void(int result)> ended)> openProgress;
    // The override warning, run modally; true for OK (default:
    // COverrideWrnDlg through the prompts).
    std::function<bool()> overrideAccepted;
    // The application's exit code.
    std::function<void(int code)> setExitCode;
    // Without a display nobody closes the main dialog after a failed
    // unattended download: it ends as when the close question was answered.
    bool headless = false;
    // The service programming code (the dialog's default, from the
    // settings). A secret: it goes to the library only.
    std::optional<std::string> spc;
    // Where new NV files are made (default: the program's private
    // temporary folder in the runtime folder).
    std::filesystem::path temporaryFolder;
    // The caption of the checks' messages (default: the program's file
    // name without its extension).
    std::string programName;
};

// The message of the last failing selection rule of a download, in their
// order; nothing when every rule holds.
std::optional<std::string> SelectionRuleMessage(unsigned imageMask, bool overridePartitionTable);
// The dialog's images that came without their partner (the secondary boot
// loader, the OEM one and the modem image each go with a header), all at
// once: the selection rules' message for its ticks first, then a line per
// missing partner naming it and the file it belongs to; nothing when every
// pair is whole or absent.
std::optional<std::string> MissingPartnerMessage(const CMarletDlg& dialog);

class CMarletRun {
public:
    CMarletRun(CMarletDlg& dialog, MarletRunServices services);
    // Waits for a worker that still runs (an interrupted download).
    ~CMarletRun();

    void SetPhoneHandle(SarnContextHandle handle) { m_handle = handle; }

    // The handlers of Download (1004), NV Backup (1025) and NV Restore (1026).
    void OnBnClickedDownload();
    void OnBnClickedNvBackup() { RunAction(kActionNvBackup); }
    void OnBnClickedNvRestore() { RunAction(kActionNvRestore); }

    // One run; its outcome is left in the interrupted, error and success flags.
    void RunAction(int action);
    void FillJobRecord(UpdateJob& job);
    unsigned GetImageMask() const;
    bool CheckPhoneModel(SarnContextHandle handle);
    // 0 when every selected file exists, else -1 to -9 and its description.
    int CheckImageFiles(const UpdateJob& job, std::string& name) const;
    void PrepareNvFilePath(bool use);
    static std::string FindNvListFile(const std::string& pattern, const std::filesystem::path& folder);
    std::filesystem::path MakeProgramPath(const std::string& name) const;
    static std::uint64_t GetFileSizeOf(const std::filesystem::path& path);

    // Interrupt answered Yes twice, from any thread (a signal's handler
    // thread included): the NV item file stops, the download is aborted,
    // the worker's waits end and the progress dialog ends with Cancel.
    void Interrupt();
    // True while a worker runs.
    bool WorkerRunning() const { return !m_state->workerIdle.isSet(); }

    const std::shared_ptr<MarletRunState>& State() const { return m_state; }
    const std::shared_ptr<CNvItemFile>& NvItemFile() const { return m_nvItemFile; }
    const std::string& NvListName() const { return m_nvListName; }

private:
    // RunAction's steps, in their order. The checks return false when the
    // run ended there (EndUnstarted).
    UpdateJob NewJob(int action);
    void BeginRun();
    // The NV form's own refusals: CNV alone, a locked phone for ZRN.
    bool CheckNvForm(const UpdateJob& job);
    // The NV file's name for the form; for BRT the NV list and the NV item file.
    void UseNvFiles(UpdateJob& job);
    // The check of the job's action (a row each).
    bool CheckAction(UpdateJob& job);
    bool CheckDownload(UpdateJob& job);
    bool CheckNvBackup(UpdateJob& job);
    bool CheckNvRestore(UpdateJob& job);
    void OpenProgress(const UpdateJob& job);
    void StartWorker(const UpdateJob& job);
    // Serves the dialog's loop until the run has ended and its worker too.
    void ServeUntilWorkerEnds();

    void message(const std::string& text, const std::string& caption, ui::Prompts::Icon icon);
    // A download refused before it started: the message, then the error end.
    bool Refuse(const std::string& text);
    bool CheckNvList(const UpdateJob& job);
    // Ends a run that did not start: busy and run clear.
    void EndUnstarted(bool error);

    CMarletDlg& m_dlg;
    MarletRunServices m_services;
    std::shared_ptr<MarletRunState> m_state = std::make_shared<MarletRunState>();
    std::shared_ptr<CNvItemFile> m_nvItemFile;
    SarnContextHandle m_handle = nullptr;
    std::string m_nvListName;
};

// The worker's procedure (the job copied at its start).
void DownloadWorkerThread(UpdateJob job, std::shared_ptr<MarletRunState> state, std::shared_ptr<MarletRunPhone> phone,
    std::shared_ptr<CNvItemFile> nvItemFile);
// Offline, then reset; true when the reset was answered.
bool ResetPhone(MarletRunPhone& phone, SarnContextHandle handle);

// The library's download callback, which carries no user data: the record
// goes to the progress dialog of the current run; 1 (go on) without one.
unsigned char OnDownloadEventCallback(unsigned char* record);
// The run whose progress dialog the callback feeds (set by CMarletRun).
std::shared_ptr<MarletRunState> currentMarletRun();

} // namespace vemo::marlet
