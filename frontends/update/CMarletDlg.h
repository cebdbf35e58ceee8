// CMarletDlg: the update program's main dialog (template 102, "Marlet") as
// a toolkit-free model. Its full form: nine image slots (check box, path,
// Browse), the NV item file with its form (BRT, ZRN, CNV), loading the
// slots from a folder, the modem image's marker text, the connection
// labels and buttons, and the action buttons. The image scan reads the
// modem image on a thread of its own and writes its label through the
// dialog's UI loop. The dialog belongs to the UI thread; the scan threads
// end before it does.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frontends/common/CBlinkingLabel.h"
#include "frontends/common/CResizableDialog.h"
#include "frontends/update/CCommandLine.h"
#include "frontends/update/CInstanceTable.h"
#include "frontends/update/MarletConnection.h"
#include "frontends/update/MarletServices.h"
#include "frontends/update/marlet_dialog_ids.h"
#include "ui/timers.h"
#include "ui/ui_loop.h"

namespace vemo::marlet {
class CMarletRun;
class MarletDownloadLogs;
} // namespace vemo::marlet

// One image slot: its controls, the browse dialog's title, the default file
// name and pattern, the extensions that load it from a folder and its bit
// in the image mask of a download.
struct ImageSlot {
    int check;
    int path;
    int browse;
    const char* checkText;
    const char* browseTitle;
    const char* defaultName;
    const char* pattern;
    const char* extension;
    const char* otherExtension; // a second extension that loads it, or null
    unsigned mask;
};
inline constexpr std::size_t kImageSlotCount = 9;
extern const std::array<ImageSlot, kImageSlotCount> kImageSlots;
// Slot indices with a role of their own.
inline constexpr std::size_t kSlotOtpBootLoader = 1;
inline constexpr std::size_t kSlotModemImage = 7;

// The NV forms, as the radios give them.
inline constexpr int kNvFormZrn = 0;
inline constexpr int kNvFormBrt = 1;
inline constexpr int kNvFormCnv = 2;

class CMarletDlg : public CResizableDialog {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // `prompts` asks the user, `loop` carries the image scan's results to
    // the dialog's thread, `timers` runs the status line's blinking.
    CMarletDlg(vemo::ui::Prompts& prompts, vemo::ui::UiLoop& loop, vemo::ui::Timers& timers);
    // The program's dialog: `services` gives the prompts, loop and timers
    // and what the start-up and the connection work with; what is left
    // empty is the program's own (fillDefaultMarletServices).
    explicit CMarletDlg(vemo::marlet::MarletServices services);
    // Waits for running image scans to end (each is bounded by its file).
    ~CMarletDlg() override;

    bool OnInitDialog(vemo::ui::Prompts& prompts) override;
    // The program's start-up: the base's initialisation, then the nineteen
    // steps; false when the dialog ended in them (its result is 8).
    bool OnInitDialog();
    void clicked(int id) override;
    void focusLost(int id) override;

    // Handlers.
    void OnBnClickedImageCheck(std::size_t slot);
    void OnBnClickedBrowseImage(std::size_t slot);
    void OnEnKillFocusPath(int pathId);
    void OnBnClickedNvItemFile();
    void OnBnClickedBrowseNvFile();
    void OnBnClickedBrt();
    void OnBnClickedZrn();
    void OnBnClickedLoadFromDirectory();
    void OnBnClickedCalibration() { }

    bool NeedsBrowse(int editId, int checkId) const;
    void BrowseImage(int editId, int checkId, const std::string& title, std::size_t slot);
    void UpdateNvFileExtension();
    // The NV form of the ticked radio: CNV, else ZRN, else BRT.
    int NvForm() const;
    // Adjusts an NV file name to the form and the own instance (see below).
    bool AdjustNvFileName(std::string& path, int form) const;
    int LoadImagesFromDirectory(const std::string& folder);
    void StartImageScan();
    void AppendDebugLog(const std::string& text);

    // The instance suffix and extension of an NV file name: with an
    // instance number, a base name ending in "-" and digits (or in "-")
    // gets "-N" (N at least 2) or nothing in their place, another non-empty
    // base name gets it appended; form BRT turns ".zrn" into ".brt" and
    // ZRN ".brt" into ".zrn". True when either step applied.
    static bool AdjustNvFileName(std::string& path, int form, std::optional<int> instance);
    // The text from the first "V3318K-PXA" in the file up to the next zero
    // byte or the end of the file, blanks at its end removed; empty without
    // a marker or when the file cannot be read.
    static std::string ScanImageForModelMarker(const std::filesystem::path& path);

    // The own instance number (from the instance table once there is one).
    void SetInstanceNumber(std::optional<int> instance) { m_instance = instance; }
    void SetProgramFolder(std::filesystem::path folder) { m_programFolder = std::move(folder); }
    const std::filesystem::path& GetProgramFolder() const { return m_programFolder; }
    // The folder every browse returns to (empty: the current folder stays).
    void SetSavedWorkingFolder(std::filesystem::path folder) { m_savedFolder = std::move(folder); }
    const std::filesystem::path& GetSavedWorkingFolder() const { return m_savedFolder; }
    // The debug log's clock and, for tests, its folder.
    void SetClock(Clock clock) { m_clock = std::move(clock); }
    std::filesystem::path DebugLogPath() const;

    // The busy flag of a run: an image scan waits until it is clear.
    void SetBusy(bool busy);
    bool IsBusy() const { return m_busy.load(); }
    // Image scans whose result reached the marker label.
    int ScansFinished() const { return m_scansFinished; }

    CBlinkingLabel& StatusLabel() { return m_status; }

    // "-auto" sets the auto flag, "-loop" the loop flag; "-backup" ticks
    // the radio its first value names ("brt", "zrn" or "cnv", exactly).
    // -1 (nothing ticked) for any other value of "-backup", an empty one
    // included; then the start-up ends with kIncorrectParameters. Else 0.
    int ApplyCommandLine(const vemo::marlet::CCommandLine& commandLine);
    static constexpr const char* kIncorrectParameters = "Incorrect parameters";
    bool IsAuto() const { return m_bAuto; }
    void SetAuto(bool value) { m_bAuto = value; }
    bool IsLoop() const { return m_bLoop; }

    // Start-up and ends (CMarletDlg_startup.cpp).
    static constexpr int IDD = 102;
    static constexpr int kEndResult = 8; // the start-up's refusals and the run's end
    static constexpr unsigned kAboutCommand = 16;
    static constexpr const char* kCaption = "Marlet FU";
    static constexpr const char* kCloseQuestion = "Would you like to close Marlet FU?";
    void OnCancel();
    void OnClose();
    // The shutdown steps, after the close question when `ask`; false when
    // it was not answered with Yes.
    bool Shutdown(bool ask);
    LRESULT OnSyncMessage(WPARAM wParam, LPARAM lParam);
    void OnBnClickedCloseAll();
    void OnBnClickedClone();
    void OnBnClickedAbout();
    void OnSysCommand(unsigned command);
    void OnBnClickedHelp();
    // Serves the dialog's thread in passes of 500 ms (scaled): (ms - 1) /
    // 500 + 1 of them; nothing for ms <= 0.
    void PumpMessages(int milliseconds);
    // The run's buttons (CMarletRun does the work; made at the first).
    virtual void OnBnClickedDownload();
    void OnBnClickedNvBackup();
    void OnBnClickedNvRestore();
    vemo::marlet::CMarletRun& Run();
    // A termination signal, on the dialog's thread: a run in progress is
    // interrupted (Interrupt answered Yes twice) and the dialog ends once
    // it is over; otherwise the close question answered Yes.
    void OnTerminationSignal();
    int ExitCode() const { return m_nExitCode; }
    void SetExitCode(int code) { m_nExitCode = code; }
    vemo::marlet::CInstanceTable* InstanceTable() const { return m_pInstanceTable.get(); }
    bool IsClosing() const { return m_closing.load(); }
    // The default service programming code (never logged).
    const std::string& Spc() const { return m_spc; }

    // The phone connection, the dialog's own object, and its timer: timer 1
    // every 2000 ms from the start-up's end to the shutdown steps.
    vemo::marlet::MarletConnection& Connection() { return m_connection; }
    const vemo::marlet::MarletConnection& Connection() const { return m_connection; }
    static constexpr int kConnectionTimer = 1;
    static constexpr int kConnectionPeriodMs = 2000;
    // While not closing: timer 1, when the dialog is not busy, checks the
    // connection and starts the automatic download of "-auto" and "-loop";
    // every timer steps the connection's tick counter.
    void OnTimer(int timer);

private:
    // The start-up's steps (CMarletDlg_startup.cpp), in their order; a
    // refusal shows its message and ends the dialog (EndStartUp: false).
    bool EndStartUp(const std::string& text);
    bool ClaimInstanceSlot();
    vemo::marlet::CCommandLine ParseCommandLine() const;
    void ListenForSyncMessage();
    void UseReducedLayout();
    void EnterProgramFolder();
    void ShowTitle();
    void NoteWorkingFolder();
    void StartConnectionTimer();
    // An unattended run without a phone says that it waits, now and then.
    void SayWhileWaitingForPhone();
    // The version text for instance 1 (the title's and the About box's).
    std::string VersionText() const;

    void RestoreWorkingFolder();
    void CheckRadio(int id);
    void ShowPath(int editId, const std::string& path);
    void ImageScanThread(std::string path);

    vemo::ui::Prompts& m_prompts;
    vemo::ui::UiLoop& m_loop;
    vemo::ui::Timers& m_timers;
    CBlinkingLabel m_status;
    std::optional<int> m_instance;
    std::filesystem::path m_programFolder;
    std::filesystem::path m_savedFolder;
    Clock m_clock = [] { return std::chrono::system_clock::now(); };
    std::atomic<bool> m_busy{false};
    std::atomic<bool> m_closing{false};
    bool m_bAuto = false;
    bool m_bLoop = false;
    bool m_bDownloadSuccess = false;
    int m_nExitCode = 0;
    // The timer's ticks of an unattended run since it last had a phone.
    int m_nTicksWithoutPhone = 0;
    vemo::marlet::MarletServices m_services;
    std::unique_ptr<vemo::marlet::CInstanceTable> m_pInstanceTable;
    int m_nSyncMessage = 0;
    std::string m_spc;
    vemo::marlet::MarletConnection m_connection;
    vemo::ui::Subscription m_timer;
    vemo::ui::Subscription m_endSubscription;
    // The update run and its progress dialogs (made at the first run).
    std::unique_ptr<vemo::marlet::MarletDownloadLogs> m_downloadLogs;
    std::unique_ptr<vemo::marlet::CMarletRun> m_run;
    bool m_bEndAfterRun = false;
    int m_scansFinished = 0;
    std::vector<std::thread> m_scans;
    // Tasks posted by scans run only while this lives (UI thread).
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
