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
#include "frontends/update/MarletServices.h"
#include "ui/timers.h"
#include "ui/ui_loop.h"

namespace vemo::marlet {
class CMarletRun;
class MarletDownloadLogs;
} // namespace vemo::marlet

// Control ids of dialog 102.
namespace marlet_ids {
inline constexpr int kComPort = 1000;
inline constexpr int kStatus = 1001;
inline constexpr int kModel = 1002;
inline constexpr int kChangePort = 1046;
inline constexpr int kClone = 1053;
inline constexpr int kNewVersionLabel = 1062;
inline constexpr int kMarker = 1058;
inline constexpr int kLoadFromDirectory = 1028;
inline constexpr int kNvItemFile = 1006;
inline constexpr int kNvPath = 1007;
inline constexpr int kNvBrowse = 1008;
inline constexpr int kNvFormLabel = 1051;
inline constexpr int kNvFormGroup = 1052;
inline constexpr int kBrt = 1042;
inline constexpr int kZrn = 1043;
inline constexpr int kCnv = 1044;
inline constexpr int kOverridePartition = 1027;
inline constexpr int kEmergency = 1029;
inline constexpr int kDownload = 1004;
inline constexpr int kNvBackup = 1025;
inline constexpr int kNvRestore = 1026;
inline constexpr int kCalibration = 1057;
inline constexpr int kHelp = 1024;
inline constexpr int kAbout = 1005;
inline constexpr int kClose = 2;
inline constexpr int kCloseAll = 1047;
} // namespace marlet_ids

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

    // Start-up and ends (CMarletStartup.cpp).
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
    // The server options were set for the run and not yet put back.
    bool ServerOptionsSet() const { return m_bServerOptionsSaved; }

    // The phone connection (CMarletConnection.cpp).
    static constexpr int kConnectionTimer = 1;
    static constexpr int kConnectionPeriodMs = 2000;
    bool Connect();
    SarnContextHandle FindPhonePort(int& port, std::string& name, int firstPort);
    void Disconnect();
    int CheckConnection();
    void OnTimer(int timer);
    void SetStatusText(const std::string& text);
    std::string GetStatusText() const { return control(marlet_ids::kStatus).text; }
    bool ChangePort();
    void OnBnClickedEmergencyDownload();
    void RegisterPhonePortsWithServer();
    void SetServerShutdownOptions(bool set, bool autoShutdown, bool suppressSplash);
    SarnContextHandle PhoneHandle() const { return m_hPhone; }
    int PortNumber() const { return m_nComPort; }
    int ReservedModemPort() const { return m_nModemPort; }
    bool IsConnected() const { return m_bConnected; }
    int TickCounter() const { return m_nTick; }

private:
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
    vemo::marlet::MarletServices m_services;
    std::unique_ptr<vemo::marlet::CInstanceTable> m_pInstanceTable;
    int m_nSyncMessage = 0;
    std::string m_spc;
    // The connection: the phone, its port, the held modem port.
    bool ReserveModemPort(int modemPort);
    void ReleaseModemPort();
    // Who holds the modem port `port`, for its message; empty: unknown.
    std::string ModemPortHolder(int port);
    bool PhoneAnswers();
    SarnContextHandle m_hPhone = nullptr;
    int m_nComPort = 1;
    int m_nModemPort = 0;
    vemo::marlet::ModemPortHold m_modemHold;
    bool m_bConnected = false;
    int m_nTick = 0;
    bool m_bConflictShown = false;
    // The search has said why it finds no phone (once a run).
    bool m_bNoPhoneReasonGiven = false;
    vemo::ui::Subscription m_timer;
    // The server options saved for their restore; set once they were set.
    bool m_bServerOptionsSaved = false;
    int m_nSavedAutoShutdown = 0;
    std::optional<DWORD> m_savedSplash;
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

// The modem-port message for `port`, caption "Marlet FU", OK; when the
// port's holder is known ("process 1234 (name)"), a last line names it.
void ShowModemPortBusy(vemo::ui::Prompts& prompts, int port, const std::string& holder = {});
