// CDownloadLog: the "Software download progress status" dialog (129) that
// the software-update program shows during a run. It turns the download
// agent's event records (the library's download callback), the NV item
// file's progress and the switch to download mode into a status line,
// detail lines and a progress bar; its button reads "&Interrupt" while the
// run goes on and "Close" once it has ended. Its table of status texts is
// the restore program's too.
//
// A modeless dialog on the UI thread: the model and every member below
// belong to that thread. The run's worker and the library's notification
// thread reach it only through its CDownloadLogHandle, which the dialog
// revokes when it ends; the dialog's end (IDCANCEL for an interruption, 8
// for a close) is reported to its DialogEnd, where a caller may wait.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "frontends/common/CBlinkingLabel.h"
#include "frontends/common/download_status_texts.h"
#include "platform/event.h"
#include "ui/dialog_model.h"
#include "ui/modeless_dialog.h"
#include "ui/timers.h"
#include "ui/ui_loop.h"

class CNvItemFile;
class CDownloadLog;

// What the dialog works with besides its model: set by the program, by
// tests in its place.
struct DownloadLogServices {
    vemo::ui::UiLoop* loop = nullptr;
    vemo::ui::Timers* timers = nullptr;
    vemo::ui::Prompts* prompts = nullptr;
    // Where "log.log" is created or emptied at each start: the program's
    // folder (empty: the current folder); when that folder cannot be
    // written, the state folder, as the program's other logs.
    std::filesystem::path logFolder;
    // Without a display nobody can close a finished dialog: when set, a
    // dialog whose button reads "Close" ends at once with result 8.
    bool closeWhenFinished = false;
    // Without a display nobody reads the window either: when set, the
    // status line's text, with the info line's when that holds a text (not
    // a count) as "status (info)", is handed over as a line each time it
    // changes, once the start, record or display that changed it is shown.
    std::function<void(const std::string& line)> writeLine;
};

// The way in for other threads: each call copies what it needs and posts
// it to the dialog, never waits for it, and does nothing once the dialog
// has ended. The run's state the other threads read is kept here as
// atomics, written by the dialog. Thread-safe.
class CDownloadLogHandle : public vemo::ui::DialogHandle<CDownloadLog> {
public:
    using DialogHandle::DialogHandle;

    // The download callback's record (SWD_EVENT_RECORD_SIZE bytes, valid
    // during the call only; null is ignored); always true (go on).
    bool OnDownloadEvent(const unsigned char* record);
    void ShowNvProgress(bool backingUp, int item, int percent);
    // Starts the switch countdown; its event (auto reset), which the
    // dialog's timer signals on the fifteenth tick. Null when the dialog
    // has ended: nobody will signal it.
    std::shared_ptr<vemo::platform::Event> StartSwitchWait();
    // The image size the multi-image percentages refer to; read by the
    // dialog when a progress record arrives.
    void SetImageSize(std::uint32_t bytes) { imageSize_.store(bytes); }
    void ShowFinished(bool backup, bool afterDownload);
    void ShowResult(std::string text, bool show);
    // Interrupt answered Yes twice (a termination signal): the NV item file
    // is stopped and the dialog ends with IDCANCEL.
    void Interrupt();
    // Ends the dialog with result 8 (the run's end, "-auto" and "-loop").
    void Close();

    int GetState() const { return state_.load(); }
    std::uint32_t GetErrorCode() const { return errorCode_.load(); }
    // The button's text is "&Interrupt"; after the end, as the button last read.
    bool IsRunning() const { return running_.load(); }
    std::uint32_t GetImageSize() const { return imageSize_.load(); }

private:
    friend class CDownloadLog;
    std::atomic<int> state_{0};
    std::atomic<std::uint32_t> errorCode_{0};
    std::atomic<bool> running_{true};
    std::atomic<std::uint32_t> imageSize_{0};
};

class CDownloadLog : public vemo::ui::DialogModel {
public:
    static constexpr int IDD = 129;
    static constexpr int kStatus = 1001;
    static constexpr int kErrorLabel = 1042;
    static constexpr int kProgressBar = 1043;
    static constexpr int kError = 1044;
    static constexpr int kInfo = 1045;
    static constexpr int kData = 1046;
    static constexpr int kContext = 1047;
    static constexpr int kAddress = 1048;
    static constexpr int kPercent = 1049;
    static constexpr int kButton = 8;
    // The result of a close ("Close", or the run's end).
    static constexpr int kResultClose = 8;
    static constexpr unsigned kTimerId = 1;
    static constexpr int kTimerPeriodMs = 1000; // read through the time scale
    static constexpr int kSwitchCountdown = 1015;
    static constexpr std::size_t kRecordSize = 124; // SWD_EVENT_RECORD_SIZE
    static constexpr const char* kRunningText = "&Interrupt";
    static constexpr const char* kCloseText = "Close";

    // What the view is asked to do with the window.
    enum class WindowRequest {
        Hide,
        Show, // shown and activated
        ShowNoActivate,
        Activate, // brought to the foreground
    };

    // Error code 0, image size 0, no NV item file; the status label with
    // all colours at default, not blinking.
    explicit CDownloadLog(DownloadLogServices services);
    ~CDownloadLog() override;

    // Error code 0, state -1, moving progress 0; "log.log" created or
    // emptied (and closed at once); timer 1 started; the window hidden: the
    // caller shows it once the state reads -1.
    bool OnInitDialog();

    void SetImageSize(std::uint32_t bytes) { m_handle.handle()->imageSize_.store(bytes); }
    // Kept until the dialog ends: the run's worker may still use it.
    void SetNvItemFile(std::shared_ptr<CNvItemFile> file) { m_pNvItemFile = std::move(file); }
    // 0 <= percent <= 100: the bar and, `withText`, "%2d%%"; else nothing.
    void SetProgress(int percent, bool withText);
    // "Jumping to download mode...", state 1015, progress 0, percent text
    // emptied; a new auto-reset event, signalled on the fifteenth tick.
    std::shared_ptr<vemo::platform::Event> StartSwitchWait();
    void StartSwitchWait(std::shared_ptr<vemo::platform::Event> event);
    void ShowNvProgress(bool backingUp, int item, int percent);
    void ShowFinished(bool backup, bool afterDownload);
    void ShowResult(const std::string& text, bool show);
    bool IsRunning() const;
    // One download event record (kRecordSize bytes); always true (go on).
    bool OnDownloadEvent(const unsigned char* record);
    static const char* DescribeBootEvent(int code) { return vemo::frontends::downloadStatusText(code); }
    // The status titles of the multi-image records, which the restore
    // program's status line shows too.
    static constexpr const char* kMILoaderStatusTitle = "MI - Report Loader Status";
    static constexpr const char* kLoaderStatusTitle = "Report Loader Status";
    static constexpr const char* kMIFlashStatusTitle = "MI - Report Flash Status";
    static constexpr const char* kMIStartDownloadTitle = "MI - Start Download";
    static constexpr const char* kMIDownloadProgressTitle = "MI - Download Progress";
    // A record's zero-terminated text at `offset`: up to its terminator,
    // never past its 100 bytes.
    static constexpr std::size_t kRecordTextSize = 100;
    static std::string RecordText(const unsigned char* record, std::size_t offset)
    {
        const char* begin = reinterpret_cast<const char*>(record + offset);
        return std::string(begin, ::strnlen(begin, kRecordTextSize));
    }
    // The percent of an image of `imageSize` bytes that `bytes` written
    // make, unbounded; 0 for an unknown size. In 64 bits: a byte count of a
    // large image times 100 overflows 32.
    static std::uint64_t ImagePercent(std::uint32_t bytes, std::uint64_t imageSize)
    {
        return imageSize == 0 ? 0 : std::uint64_t{bytes} * 100 / imageSize;
    }

    // Timer 1: the moving progress and the countdown.
    void OnTimer();
    // Button 8 while running: the questions, then the NV item file stopped
    // and the dialog ended with IDCANCEL.
    void OnInterrupt();
    // Escape and the close box, and button 8: the questions while running
    // without an error, IDCANCEL; result 8 when the button reads "Close".
    void OnCancel();
    // Interrupt answered Yes twice, without asking.
    void InterruptConfirmed();
    // Timer 1 stopped, the blinking with it, and the dialog ended (its
    // handle revoked, its end reported).
    void EndDialog(int result);
    void clicked(int id) override;

    int GetState() const { return m_nState; }
    std::uint32_t GetErrorCode() const { return m_nErrorCode; }
    int GetMovingProgress() const { return m_nMovingProgress; }
    std::uint32_t GetImageSize() const { return m_handle.handle()->imageSize_.load(); }
    CBlinkingLabel& StatusLabel() { return m_status; }
    const CBlinkingLabel& StatusLabel() const { return m_status; }
    // Where "log.log" was made at the last start; empty when it could not be.
    const std::filesystem::path& LogPath() const { return m_logPath; }

    // For other threads, and for whoever waits for the end.
    const std::shared_ptr<CDownloadLogHandle>& handle() const { return m_handle.handle(); }
    const std::shared_ptr<vemo::ui::DialogEnd>& dialogEnd() const { return m_handle.end(); }

    // The view shows, hides and raises the window as asked; the model keeps
    // whether it is shown.
    void SetWindowRequests(std::function<void(WindowRequest)> requests) { m_windowRequests = std::move(requests); }
    bool IsShown() const { return m_bShown; }
    void ShowWindow(WindowRequest request);

private:
    void SetState(int state);
    void SetErrorCode(std::uint32_t code);
    void SetButton(const char* text);
    void SetDownloadStatus(int status);
    void EmptyLines(std::initializer_list<int> ids);
    void ShowErrorState(std::uint16_t error);
    // What each kind of download event record shows (OnDownloadEvent's
    // table); each takes the whole record.
    void ShowStatusEvent(const unsigned char* record);
    void ShowAutoRestore(const unsigned char* record);
    void ShowLoaderStatus(const unsigned char* record);
    void ShowBootDownloadStart(const unsigned char* record);
    void ShowBootDownloadStatus(const unsigned char* record);
    void ShowBootDownloadProgress(const unsigned char* record);
    void ShowBootDownloadComplete(const unsigned char* record);
    void ShowMILoaderStatus(const unsigned char* record);
    void ShowMIFlashStatus(const unsigned char* record);
    void ShowMIStartDownload(const unsigned char* record);
    void ShowMIDownloadProgress(const unsigned char* record);
    void ShowMIDownloadComplete(const unsigned char* record);
    void ShowMIDownloadStatus(const unsigned char* record);
    void ShowOtherEvent(const unsigned char* record);
    // Without a display: the texts as a line when they changed
    // (writeLine), and a finished dialog ended at once.
    void WriteShownLine();
    void CloseIfFinished();
    void CreateLogFile();

    DownloadLogServices m_services;
    CBlinkingLabel m_status;
    int m_nState = 0;
    std::uint32_t m_nErrorCode = 0;
    int m_nMovingProgress = 0;
    std::shared_ptr<CNvItemFile> m_pNvItemFile;
    bool m_bNvProgressShown = true; // until the NV item file was stopped
    std::shared_ptr<vemo::platform::Event> m_switchEvent;
    vemo::ui::Subscription m_timer;
    std::filesystem::path m_logPath;
    std::function<void(WindowRequest)> m_windowRequests;
    std::string m_writtenLine; // the last line handed to writeLine
    bool m_bShown = true;
    vemo::ui::ModelessLink<CDownloadLogHandle> m_handle;
};
