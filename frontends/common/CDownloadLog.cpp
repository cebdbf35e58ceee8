/*
 * Runs the software download progress dialog. CDownloadLog is a dialog model whose text lines,
 * progress bar and button are filled from binary event records, NV item progress and finish calls.
 * CDownloadLogHandle posts those calls to the dialog through its loop, copying the arguments
 * first. Each record is dispatched by its type through a table to one Show method; then the shown
 * status is echoed to writeLine and the dialog may close itself. A periodic timer moves the bar
 * during long states and counts the switch countdown down, setting the waiting event when it runs
 * out. The button text doubles as the run state, and state, error code and running flag are
 * mirrored into the handle.
 */
#include "frontends/common/CDownloadLog.h"

#include <algorithm>
#include <cerrno>
#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <sarn.h>

#include "agents/download/operations/DownloadStatus.h"
#include "frontends/common/CNvItemFile.h"
#include "platform/folders.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/time_scale.h"
#include "protocol/byte_io.h"

using vemo::ui::Control;

namespace {

constexpr const char* kCaption = "Software download progress status";
constexpr const char* kAskInterrupt = "Would you like to interrupt?";
constexpr const char* kAskSure = "Interrupting this operation may couse damage of mobile software\n"
                                 "and instability of appliaction\nAre you sure?";
constexpr const char* kWarning = "Warning";

// These are the colours the status line alternates between, every kBlinkMs, once a multi-image
// download completes.
constexpr BlinkColor kGreen = RgbColor(0, 150, 0);
constexpr BlinkColor kBlue = RgbColor(0, 0, 220);
constexpr unsigned kBlinkMs = 500;

// The handle copies exactly kRecordSize bytes per record, so this size must equal the library's
// record size.
static_assert(CDownloadLog::kRecordSize == SWD_EVENT_RECORD_SIZE);

// "%d" of a 32-bit field, as the dialog printed it (signed).
std::string decimal(std::uint32_t value)
{
    // The value is reinterpreted as signed, so 0xFFFFFFFF shows as "-1".
    return std::to_string(static_cast<std::int32_t>(value));
}

std::vector<vemo::ui::ControlSpec> controlTable()
{
    auto label = [](const char* caption, std::string initial = {}) {
        Control control{Control::Kind::Text, std::move(initial)};
        control.label = caption;
        return control;
    };
    // The error label starts disabled; ShowErrorState enables it once a record carries a nonzero
    // error.
    Control errorLabel{Control::Kind::Text, "Error:"};
    errorLabel.enabled = false;
    // The data and context lines are created hidden, although the Show methods still write text
    // into the data line.
    Control data = label("Data:");
    data.hidden = true;
    Control context = label("Context:");
    context.hidden = true;
    return {
        {CDownloadLog::kStatus, label("Status:", "Trying...")},
        {CDownloadLog::kInfo, label("Info:")},
        {CDownloadLog::kAddress, label("Address:")},
        {CDownloadLog::kErrorLabel, errorLabel},
        {CDownloadLog::kError, Control{Control::Kind::Text}},
        {CDownloadLog::kData, data},
        {CDownloadLog::kContext, context},
        {CDownloadLog::kProgressBar, Control{Control::Kind::Progress}},
        {CDownloadLog::kPercent, label("Progress")},
        {CDownloadLog::kButton, Control{Control::Kind::Button, CDownloadLog::kRunningText}},
    };
}

} // namespace

CDownloadLog::CDownloadLog(DownloadLogServices services)
    : DialogModel(kCaption, controlTable())
    , m_services(std::move(services))
    , m_handle(*m_services.loop, *this)
{
    // Three groups: the text lines, the progress bar with its percent, and the button.
    setLayout({.width = 186,
        .height = 123,
        .groups = {{.caption = "", .ids = {kStatus, kInfo, kAddress, kErrorLabel, kError, kData, kContext}},
            {.caption = "", .ids = {kProgressBar, kPercent}}, {.caption = "", .ids = {kButton}}}});
}

CDownloadLog::~CDownloadLog()
{
    // The dialog timer and the label's blink timer are both dropped first, so no tick runs during
    // destruction.
    m_timer.reset();
    m_status.OnDestroy();
}

bool CDownloadLog::OnInitDialog()
{
    // Error 0 and state -1 go into the handle too, so its readers see a fresh run before any event
    // arrives.
    SetErrorCode(0);
    SetState(-1);
    m_nMovingProgress = 0;
    CreateLogFile();
    m_status.OnCreate(*m_services.timers);
    // The period is passed through the platform time scale, and each tick calls OnTimer.
    m_timer = m_services.timers->start(vemo::platform::scaled(std::chrono::milliseconds(kTimerPeriodMs)),
        [this] { OnTimer(); });
    // The dialog starts hidden; a finish, a result or a nonzero error asks for it to be activated.
    ShowWindow(WindowRequest::Hide);
    WriteShownLine();
    return true;
}

void CDownloadLog::CreateLogFile()
{
    // Nothing is ever written to it: it is made (or emptied) for the tools
    // that look for it, and closed at once.
    static constexpr const char* kName = "log.log";
    // An empty log folder means the working directory.
    const std::filesystem::path folder = m_services.logFolder.empty() ? "." : m_services.logFolder;
    auto made = vemo::platform::createOrEmptyFile(folder / kName);
    m_logPath = folder / kName;
    // A failure with ELOOP is not retried; any other failure retries the same name in the state
    // folder, when one exists.
    if (!made && made.error().code != ELOOP) {
        // A folder the program cannot write: the state folder, as the
        // program's other logs.
        if (auto state = vemo::platform::stateDirectory()) {
            m_logPath = *state / kName;
            made = vemo::platform::createOrEmptyFile(m_logPath);
        }
    }
    // When neither place works, a warning is logged and m_logPath is left empty.
    if (!made) {
        VEMO_LOG_WARN("%s", made.error().message().c_str());
        m_logPath.clear();
    }
}

void CDownloadLog::SetState(int state)
{
    m_nState = state;
    m_handle.handle()->state_.store(state);
}

void CDownloadLog::SetErrorCode(std::uint32_t code)
{
    m_nErrorCode = code;
    m_handle.handle()->errorCode_.store(code);
}

void CDownloadLog::SetButton(const char* text)
{
    setText(kButton, text);
    // The handle's running flag follows the button text, which is the single record of whether the
    // run goes on.
    m_handle.handle()->running_.store(IsRunning());
}

bool CDownloadLog::IsRunning() const
{
    // Running means the button still shows kRunningText; each path that sets kCloseText ends the
    // run.
    return control(kButton).text == kRunningText;
}

void CDownloadLog::SetProgress(int percent, bool withText)
{
    // Out-of-range values leave the bar and the text as they were, for example the 101 cap from
    // ShowMIDownloadProgress.
    if (percent < 0 || percent > 100) {
        return;
    }
    setProgress(kProgressBar, percent, 100);
    if (withText) {
        char line[16];
        // "%2d%%" pads to two places: 5 shows " 5%" and 100 shows "100%".
        std::snprintf(line, sizeof line, "%2d%%", percent);
        setText(kPercent, line);
    }
}

void CDownloadLog::EmptyLines(std::initializer_list<int> ids)
{
    for (const int id : ids) {
        setText(id, {});
    }
}

void CDownloadLog::ShowWindow(WindowRequest request)
{
    // Every request except Hide counts as shown; the request is forwarded only when a handler is
    // set.
    m_bShown = request != WindowRequest::Hide;
    if (m_windowRequests) {
        m_windowRequests(request);
    }
}

std::shared_ptr<vemo::platform::Event> CDownloadLog::StartSwitchWait()
{
    // This is an auto-reset event; OnTimer sets it when the countdown passes 1001.
    auto event = std::make_shared<vemo::platform::Event>(vemo::platform::Event::Reset::Auto);
    StartSwitchWait(event);
    return event;
}

void CDownloadLog::StartSwitchWait(std::shared_ptr<vemo::platform::Event> event)
{
    setText(kStatus, "Jumping to download mode...");
    // OnTimer lowers any state above 1000 by one per tick and sets m_switchEvent on the step from
    // 1001.
    SetState(kSwitchCountdown);
    SetProgress(0, true);
    // This clears the " 0%" that SetProgress just wrote, so only the bar shows.
    setText(kPercent, {});
    m_switchEvent = std::move(event);
    WriteShownLine();
}

void CDownloadLog::ShowNvProgress(bool backingUp, int item, int percent)
{
    if (!m_bNvProgressShown) {
        return; // the NV item file's progress was taken away by Interrupt
    }
    setText(kStatus, backingUp ? "NV Items backing up" : "NV Items restoring");
    setText(kInfo, {});
    setText(kAddress, std::to_string(item));
    SetProgress(percent, true);
    WriteShownLine();
}

void CDownloadLog::ShowFinished(bool backup, bool afterDownload)
{
    if (backup) {
        setText(kStatus, "NV Items backing up finished");
    } else if (afterDownload) {
        // After a download, the status reads as the description of the download-complete step.
        setText(kStatus, DescribeBootEvent(dlstatus::kStepDownloadComplete));
    } else {
        setText(kStatus, "NV Items restoring finished");
    }
    SetProgress(100, true);
    SetButton(kCloseText);
    setText(kInfo, {});
    ShowWindow(WindowRequest::Activate);
    WriteShownLine();
    // Every finish path ends here, so the dialog closes at once when closeWhenFinished is set.
    CloseIfFinished();
}

void CDownloadLog::ShowResult(const std::string& text, bool show)
{
    if (show) {
        setText(kStatus, text);
        setText(kInfo, {});
    }
    SetButton(kCloseText);
    ShowWindow(WindowRequest::Activate);
    WriteShownLine();
    CloseIfFinished();
}

void CDownloadLog::SetDownloadStatus(int status)
{
    SetState(status);
    setText(kStatus, DescribeBootEvent(status));
}

void CDownloadLog::ShowErrorState(std::uint16_t error)
{
    // A zero error only disables the label; the button and the stored error code stay as they
    // were.
    if (error != 0) {
        setEnabled(kErrorLabel, true);
        SetButton(kCloseText);
        SetErrorCode(error);
        ShowWindow(WindowRequest::Activate);
    } else {
        setEnabled(kErrorLabel, false);
    }
}

bool CDownloadLog::OnDownloadEvent(const unsigned char* record)
{
    // Records that arrive after the dialog has a result are dropped, but true is still returned.
    if (record == nullptr || result()) {
        return true;
    }
    // What each kind of record shows, by its type; a type past the table
    // shows "Default".
    struct EventRow {
        SWD_enEventType type;
        void (CDownloadLog::*show)(const unsigned char* record);
    };
    static constexpr EventRow kRows[] = {
        {SWD_downloadEvent, &CDownloadLog::ShowStatusEvent},
        {SWD_nvBackupEvent, &CDownloadLog::ShowStatusEvent},
        {SWD_doAutoRestore, &CDownloadLog::ShowAutoRestore},
        {SWD_reportLoaderStatus, &CDownloadLog::ShowLoaderStatus},
        {SWD_bootDownloadStart, &CDownloadLog::ShowBootDownloadStart},
        {SWD_bootReportLoaderStatus, &CDownloadLog::ShowLoaderStatus},
        {SWD_bootDownloadStatus, &CDownloadLog::ShowBootDownloadStatus},
        {SWD_bootDownloadProgress, &CDownloadLog::ShowBootDownloadProgress},
        {SWD_bootDownloadComplete, &CDownloadLog::ShowBootDownloadComplete},
        {SWD_MIReportLoaderStatus, &CDownloadLog::ShowMILoaderStatus},
        {SWD_MIReportFlashStatus, &CDownloadLog::ShowMIFlashStatus},
        {SWD_MIStartDownload, &CDownloadLog::ShowMIStartDownload},
        {SWD_MIDownloadProgress, &CDownloadLog::ShowMIDownloadProgress},
        {SWD_MIDownloadComplete, &CDownloadLog::ShowMIDownloadComplete},
        {SWD_MIDownloadStatus, &CDownloadLog::ShowMIDownloadStatus},
    };
    // Together the two asserts let the type serve as an index: there are exactly
    // SWD_MIDownloadStatus + 1 rows, and row i handles type i.
    static_assert(std::size(kRows) == SWD_MIDownloadStatus + 1, "one row per record type");
    static_assert(
        [] {
            for (std::size_t i = 0; i < std::size(kRows); ++i) {
                if (static_cast<std::size_t>(kRows[i].type) != i) {
                    return false;
                }
            }
            return true;
        }(),
        "kRows is indexed by the record type");

    // The type is the record's first 32-bit field. Type 7 runs ShowBootDownloadProgress, and any
    // type of 15 or more runs ShowOtherEvent.
    const std::uint32_t type = vemo::protocol::loadU32(record);
    (this->*(type < std::size(kRows) ? kRows[type].show : &CDownloadLog::ShowOtherEvent))(record);
    WriteShownLine();
    CloseIfFinished();
    return true;
}

// A download event (type 0) or an NV backup event (type 1): status, error,
// percent, then the item (backup) or the block and address (download).
void CDownloadLog::ShowStatusEvent(const unsigned char* record)
{
    // Layout: the type at offset 0, status at 8, error at 12, percent at 14, item or block at 16,
    // and address at 20.
    const bool download = vemo::protocol::loadU32(record) == SWD_downloadEvent;
    const int status = static_cast<int>(vemo::protocol::loadU32(record + 8));
    const std::uint16_t error = vemo::protocol::loadU16(record + 12);
    const std::uint16_t percent = vemo::protocol::loadU16(record + 14);
    SetDownloadStatus(status);
    ShowErrorState(error);
    if (!download) {
        setText(kAddress, std::to_string(vemo::protocol::loadU16(record + 16)));
    }
    // A percent above 100 leaves the bar unchanged.
    if (percent <= 100) {
        SetProgress(percent, true);
    }
    if (download && status == dlstatus::kStepDownloadComplete) {
        SetButton(kCloseText);
        EmptyLines({kInfo, kAddress});
    } else if (download) {
        setText(kInfo, std::to_string(vemo::protocol::loadU16(record + 16)));
        setText(kAddress, decimal(vemo::protocol::loadU32(record + 20)));
    } else if (status == dlstatus::kBackupComplete) {
        SetButton(kCloseText);
    }
    // This comes after the branches above, so on any error it overwrites what they wrote: the
    // detail lines are cleared, the bar is reset and the run ends.
    if (error != 0) {
        EmptyLines({kAddress, kInfo, kError});
        SetProgress(0, true);
        SetButton(kCloseText);
    }
}

void CDownloadLog::ShowAutoRestore(const unsigned char*)
{
    SetState(0);
    setText(kStatus, "AutoRestore");
    EmptyLines({kAddress, kInfo, kError});
    SetProgress(0, true);
}

// The loader's status (type 3) or the boot loader's (type 5): a title and
// the record's text.
void CDownloadLog::ShowLoaderStatus(const unsigned char* record)
{
    SetState(0);
    setText(kStatus,
        std::string(vemo::protocol::loadU32(record) == SWD_reportLoaderStatus ? kLoaderStatusTitle
                                                                              : "Boot - Report Loader Status ")
            + RecordText(record, 8));
    EmptyLines({kAddress, kInfo, kError});
    SetProgress(0, true);
}

void CDownloadLog::ShowBootDownloadStart(const unsigned char* record)
{
    SetState(0);
    setText(kStatus, "Boot Download Start");
    setText(kData, RecordText(record, 8));
    setText(kAddress, decimal(vemo::protocol::loadU32(record + 108)));
    setText(kInfo, {});
    SetProgress(0, true);
}

void CDownloadLog::ShowBootDownloadStatus(const unsigned char* record)
{
    SetDownloadStatus(static_cast<int>(vemo::protocol::loadU32(record + 8)));
    setText(kInfo, DescribeBootEvent(static_cast<int>(vemo::protocol::loadU32(record + 12))));
    setText(kAddress, {});
    SetProgress(0, true);
}

void CDownloadLog::ShowBootDownloadProgress(const unsigned char* record)
{
    SetState(0);
    setText(kStatus, "Boot - Download Progress");
    setText(kAddress, decimal(vemo::protocol::loadU32(record + 8)));
    setText(kInfo, {});
    SetProgress(0, true);
}

void CDownloadLog::ShowBootDownloadComplete(const unsigned char*)
{
    SetState(0);
    setText(kStatus, "Boot - Download Complete");
    EmptyLines({kAddress, kInfo});
    SetProgress(0, true);
}

void CDownloadLog::ShowMILoaderStatus(const unsigned char* record)
{
    SetState(0);
    setText(kStatus, kMILoaderStatusTitle + RecordText(record, 8));
    EmptyLines({kAddress, kInfo});
    SetProgress(0, true);
}

void CDownloadLog::ShowMIFlashStatus(const unsigned char* record)
{
    SetState(0);
    setText(kStatus, kMIFlashStatusTitle);
    setText(kData, RecordText(record, 8));
    EmptyLines({kInfo, kAddress});
}

void CDownloadLog::ShowMIStartDownload(const unsigned char* record)
{
    SetState(0);
    setText(kStatus, kMIStartDownloadTitle);
    setText(kInfo, decimal(vemo::protocol::loadU32(record + 8)));
    setText(kAddress, decimal(vemo::protocol::loadU32(record + 12)));
    SetProgress(0, true);
}

void CDownloadLog::ShowMIDownloadProgress(const unsigned char* record)
{
    SetState(0);
    setText(kStatus, kMIDownloadProgressTitle);
    setText(kInfo, {});
    const std::uint32_t bytes = vemo::protocol::loadU32(record + 8);
    setText(kAddress, decimal(bytes));
    // Capping at 101 keeps the cast to int small; SetProgress then ignores any value above 100, so
    // an overshoot leaves the bar where it was.
    SetProgress(static_cast<int>(std::min<std::uint64_t>(ImagePercent(bytes, GetImageSize()), 101)), true);
}

void CDownloadLog::ShowMIDownloadComplete(const unsigned char*)
{
    ShowWindow(WindowRequest::Activate);
    ShowWindow(WindowRequest::ShowNoActivate);
    SetState(0);
    m_status.SetTextColor(kGreen);
    // Green is the still colour that shows once the blink stops; until then the text alternates
    // blue and green.
    m_status.StartTextBlink(kBlue, kGreen, kBlinkMs);
    setText(kStatus, "Multi Image Download Complete");
    EmptyLines({kAddress, kInfo});
    SetButton(kCloseText);
}

void CDownloadLog::ShowMIDownloadStatus(const unsigned char* record)
{
    SetDownloadStatus(static_cast<int>(vemo::protocol::loadU32(record + 8)));
    const std::uint32_t detail = vemo::protocol::loadU32(record + 12);
    setText(kInfo, DescribeBootEvent(static_cast<int>(detail)));
    setText(kAddress, {});
    if (detail == dlstatus::kDetailStreamingAttach) {
        // The streaming-attach detail ends the run and stores the current state as the error code,
        // so that any later cancel skips the confirmation questions.
        SetButton(kCloseText);
        SetErrorCode(static_cast<std::uint32_t>(m_nState));
    }
}

void CDownloadLog::ShowOtherEvent(const unsigned char*)
{
    setText(kStatus, "Default");
    EmptyLines({kAddress, kInfo, kError});
}

void CDownloadLog::OnTimer()
{
    if (result()) {
        return; // the window no longer exists
    }
    // States above 1000 and the hex decode step move the bar 10 points per tick with no text,
    // wrapping 90 to 0.
    if (m_nState > 1000 || m_nState == dlstatus::kStepDecodeHexBootImage) {
        m_nMovingProgress = (m_nMovingProgress + 10) % 100;
        SetProgress(m_nMovingProgress, false);
    }
    if (m_nState > 1000) {
        const int was = m_nState;
        SetState(was - 1);
        // The state has just gone from 1001 to 1000, so the event is set exactly once and the
        // countdown stops.
        if (was == 1001 && m_switchEvent) {
            m_switchEvent->set();
        }
    }
}

void CDownloadLog::clicked(int id)
{
    // The same button interrupts while running and closes afterwards; kCancelId always goes
    // through OnCancel.
    if (id == kButton && IsRunning()) {
        OnInterrupt();
    } else if (id == kButton || id == kCancelId) {
        OnCancel();
    }
}

void CDownloadLog::OnInterrupt()
{
    // An interrupt goes through the same confirmation as a cancel.
    OnCancel();
}

void CDownloadLog::OnCancel()
{
    if (result()) {
        return;
    }
    if (IsRunning()) {
        using Answer = vemo::ui::Prompts::Answer;
        using Icon = vemo::ui::Prompts::Icon;
        // With an error code set, the run is interrupted without asking. Otherwise both questions
        // need Yes, and any other answer to the first skips the second.
        if (m_nErrorCode == 0
            && (m_services.prompts->askYesNoCancel(kAskInterrupt, kWarning, Icon::Question) != Answer::Yes
                || m_services.prompts->askYesNoCancel(kAskSure, kWarning, Icon::Warning) != Answer::Yes)) {
            return; // the run goes on, the NV item file with it
        }
        InterruptConfirmed();
        return;
    }
    // A finished run closes without asking.
    EndDialog(kResultClose);
}

void CDownloadLog::InterruptConfirmed()
{
    if (result()) {
        return;
    }
    if (m_pNvItemFile) {
        // Its worker may be inside a progress call: the dialog stops showing
        // the progress rather than taking the callback from under it.
        m_bNvProgressShown = false;
        m_pNvItemFile->Stop();
    }
    // The result kCancelId distinguishes an interrupted run from kResultClose.
    EndDialog(kCancelId);
}

void CDownloadLog::EndDialog(int result)
{
    // Both timers stop before end(), so no tick or blink arrives after the result is set.
    m_timer.reset();
    m_status.OnDestroy();
    end(result);
}

void CDownloadLog::WriteShownLine()
{
    if (!m_services.writeLine) {
        return;
    }
    // The status line and a text of the info line (a detail's text); the
    // address, the percent and the counts on the info line (block numbers,
    // image sizes) move with the progress and would flood the output.
    std::string line = control(kStatus).text;
    // The loaders' titles run into the loader's name on the status line,
    // as the dialog shows them; a line of its own parts them with a blank.
    for (const std::string_view title : {kMILoaderStatusTitle, kLoaderStatusTitle}) {
        // The first title found with text running straight after it gets a blank inserted after
        // the title; a title already followed by a blank is left alone.
        if (line.size() > title.size() && line.starts_with(title) && line[title.size()] != ' ') {
            line.insert(title.size(), 1, ' ');
            break;
        }
    }
    // Info is appended only if it holds a character other than a digit or minus: "12" is skipped,
    // while a detail's description is kept.
    if (const std::string& info = control(kInfo).text; info.find_first_not_of("-0123456789") != std::string::npos) {
        line += " (" + info + ")";
    }
    // Repeated identical lines are written only once.
    if (line != m_writtenLine) {
        m_writtenLine = line;
        m_services.writeLine(line);
    }
}

void CDownloadLog::CloseIfFinished()
{
    // Closes only when closeWhenFinished is configured, the run is over and no result exists yet.
    if (m_services.closeWhenFinished && !IsRunning() && !result()) {
        EndDialog(kResultClose);
    }
}

bool CDownloadLogHandle::OnDownloadEvent(const unsigned char* record)
{
    if (record == nullptr) {
        return true;
    }
    // The record is copied so the posted call does not depend on the caller's buffer; exactly
    // kRecordSize bytes are read, so record must point at a full record.
    std::array<unsigned char, CDownloadLog::kRecordSize> copy;
    std::memcpy(copy.data(), record, copy.size());
    post([copy](CDownloadLog& dialog) { dialog.OnDownloadEvent(copy.data()); });
    return true;
}

void CDownloadLogHandle::ShowNvProgress(bool backingUp, int item, int percent)
{
    post([=](CDownloadLog& dialog) { dialog.ShowNvProgress(backingUp, item, percent); });
}

std::shared_ptr<vemo::platform::Event> CDownloadLogHandle::StartSwitchWait()
{
    auto event = std::make_shared<vemo::platform::Event>(vemo::platform::Event::Reset::Auto);
    // Returns null when posting fails, so the caller is never left waiting on an event nobody will
    // set.
    if (!post([event](CDownloadLog& dialog) { dialog.StartSwitchWait(event); })) {
        return nullptr;
    }
    return event;
}

void CDownloadLogHandle::ShowFinished(bool backup, bool afterDownload)
{
    post([=](CDownloadLog& dialog) { dialog.ShowFinished(backup, afterDownload); });
}

void CDownloadLogHandle::ShowResult(std::string text, bool show)
{
    post([text = std::move(text), show](CDownloadLog& dialog) { dialog.ShowResult(text, show); });
}

void CDownloadLogHandle::Interrupt()
{
    // Goes straight to InterruptConfirmed, skipping the questions that OnCancel asks.
    post([](CDownloadLog& dialog) { dialog.InterruptConfirmed(); });
}

void CDownloadLogHandle::Close()
{
    post([](CDownloadLog& dialog) { dialog.EndDialog(CDownloadLog::kResultClose); });
}
