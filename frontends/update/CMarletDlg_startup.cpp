// The main dialog's life around the update: the start-up's nineteen steps
// with the reduced field-update layout, the close question and the
// shutdown steps, the sync message from another copy, Close All, Clone,
// About and Help. Dialog's thread.
#include <chrono>
#include <future>
#include <memory>
#include <system_error>

#include "frontends/common/version_text.h"
#include "frontends/update/CMarletAboutDlg.h"
#include "frontends/update/CMarletDlg.h"
#include "frontends/update/CMarletRun.h"
#include "platform/process.h"
#include "platform/serial/phone_ports.h"
#include "platform/time_scale.h"

namespace ids = marlet_ids;

namespace {

// The reduced layout's moves, in pixels, through each control's placement.
struct Move {
    int id;
    int dx;
    int dy;
};
constexpr Move kReducedMoves[] = {
    {ids::kDownload, 0, -302},
    {ids::kHelp, 0, -302},
    {ids::kClose, 0, -302},
    {ids::kAbout, -80, -332},
    {ids::kEmergency, 0, -292},
};
constexpr int kReducedHeightPixels = 322;
// The template's font: 2 pixels per vertical dialog unit.
constexpr int kPixelsPerVerticalUnit = 2;

// What the reduced layout disables and hides besides the image slots' controls.
constexpr int kReducedHidden[] = {ids::kBrt, ids::kZrn, ids::kCnv, ids::kNvFormLabel, ids::kLoadFromDirectory,
    ids::kCloseAll, ids::kClone, ids::kNvItemFile, ids::kNvPath, ids::kNvBrowse, ids::kOverridePartition,
    ids::kNvFormGroup, ids::kNvBackup, ids::kNvRestore, ids::kCalibration, ids::kNewVersionLabel, ids::kMarker};

constexpr const char* kTooManyInstances = "To many instances";
constexpr const char* kLackOfImages = "There is lack of some new software images";
constexpr const char* kCloseAllQuestion = "Would you like to close all instances of application?";
constexpr const char* kManual = "MarletFU-Manual.pdf";
constexpr int kMinimumImages = 3;
// The exit status of a failed update, also of a start that cannot reach the server.
constexpr int kFailedExitCode = 2;
// How long a sync message from another copy waits for this dialog's thread.
constexpr auto kSyncWait = std::chrono::seconds(4);

} // namespace

bool CMarletDlg::OnInitDialog()
{
    // 1 to 3: the base's initialisation (the About entry and the icon are the view's).
    OnInitDialog(*m_services.prompts);
    // 4
    m_bAuto = false;
    m_bDownloadSuccess = false;
    m_nExitCode = 0;
    // 5
    if (!ClaimInstanceSlot()) {
        return false;
    }
    // 6
    const vemo::marlet::CCommandLine commandLine = ParseCommandLine();
    ListenForSyncMessage();
    CheckRadio(ids::kBrt);
    // 7
    if (ApplyCommandLine(commandLine) < 0) {
        return EndStartUp(kIncorrectParameters);
    }
    // 8
    UseReducedLayout();
    // 9
    EnterProgramFolder();
    // 10
    ShowTitle();
    // The server's settings come next (11 and 15): in a store where the
    // server is not registered they would be made volatile, where
    // vemo-register needs ordinary keys. Said before anything is written.
    if (!m_services.serverRegistered()) {
        m_nExitCode = kFailedExitCode;
        return EndStartUp(vemo::platform::kServerNotRegistered);
    }
    // 11 to 13
    m_connection.StartUp();
    // 14
    NoteWorkingFolder();
    // 15
    m_connection.SetServerShutdownOptions(true, false, true);
    // 16: the code is a secret of the machine's settings, never a text of the program.
    setEnabled(ids::kDownload, false);
    m_spc = m_services.defaultSpc();
    // 17
    const int images = LoadImagesFromDirectory(m_programFolder.string());
    UpdateNvFileExtension();
    // 18
    if (images < kMinimumImages) {
        return EndStartUp(kLackOfImages); // the end puts the server options back
    }
    // The reduced layout leaves no image to tick: a broken pair would only
    // be refused at the download, one pair at a time, after the phone was
    // found. Every missing partner is named now, before any phone is.
    if (const auto missing = vemo::marlet::MissingPartnerMessage(*this)) {
        return EndStartUp(*missing);
    }
    // 19
    StartConnectionTimer();
    return true;
}

bool CMarletDlg::EndStartUp(const std::string& text)
{
    m_services.prompts->showMessage(text, kCaption, vemo::ui::Prompts::Icon::None, false);
    end(kEndResult);
    return false;
}

bool CMarletDlg::ClaimInstanceSlot()
{
    m_pInstanceTable = std::make_unique<vemo::marlet::CInstanceTable>();
    if (m_pInstanceTable->IsFull()) {
        return EndStartUp(kTooManyInstances);
    }
    if (m_pInstanceTable->GetInstanceNumber() > 0) {
        SetInstanceNumber(m_pInstanceTable->GetInstanceNumber());
    }
    return true;
}

vemo::marlet::CCommandLine CMarletDlg::ParseCommandLine() const
{
    vemo::marlet::CCommandLine commandLine;
    std::vector<const char*> argv;
    for (const std::string& argument : m_services.arguments) {
        argv.push_back(argument.c_str());
    }
    commandLine.Parse(static_cast<int>(argv.size()), argv.data());
    return commandLine;
}

void CMarletDlg::ListenForSyncMessage()
{
    m_nSyncMessage = m_pInstanceTable->RegisterSyncMessage(static_cast<std::int32_t>(
                                                               vemo::platform::currentProcessId()),
        [this, alive = std::weak_ptr<int>(m_alive)](UINT, WPARAM wParam, LPARAM lParam) -> LRESULT {
            // Handled on the dialog's thread while the sender waits, as a sent message is.
            auto answer = std::make_shared<std::promise<LRESULT>>();
            auto result = answer->get_future();
            // It always answers 1, given before the shutdown steps, which
            // stop this receiver and wait for its thread.
            if (!m_loop.post([this, alive, answer, wParam, lParam] {
                    answer->set_value(1);
                    if (alive.lock()) {
                        OnSyncMessage(wParam, lParam);
                    }
                })) {
                return 1;
            }
            if (result.wait_for(kSyncWait) != std::future_status::ready) {
                return 1;
            }
            try {
                return result.get();
            } catch (const std::future_error&) {
                return 1; // the dialog's loop dropped it unrun
            }
        });
}

void CMarletDlg::UseReducedLayout()
{
    for (const Move& move : kReducedMoves) {
        vemo::ui::Control::Rect rect = control(move.id).rect;
        rect.x += move.dx;
        rect.y += move.dy;
        moveControl(move.id, rect);
    }
    CheckRadio(ids::kCnv);
    setChecked(ids::kNvItemFile, true);
    setText(ids::kNvPath, "backup.zrn");
    std::vector<int> hidden(std::begin(kReducedHidden), std::end(kReducedHidden));
    for (const ImageSlot& slot : kImageSlots) {
        hidden.insert(hidden.end(), {slot.check, slot.path, slot.browse});
    }
    for (const int id : hidden) {
        setEnabled(id, false);
        setHidden(id, true);
    }
    const Size full = windowSize() == Size{} ? Size{layout()->width, layout()->height} : windowSize();
    setWindowSize({full.width, full.height - kReducedHeightPixels / kPixelsPerVerticalUnit});
}

void CMarletDlg::EnterProgramFolder()
{
    std::error_code error;
    if (!m_programFolder.empty()) {
        std::filesystem::current_path(m_programFolder, error);
    }
    SetProgramFolder(std::filesystem::current_path(error));
}

std::string CMarletDlg::VersionText() const
{
    std::string version;
    if (m_services.versionText) {
        version = *m_services.versionText;
    } else {
        GetProgramVersionText(1, version);
    }
    return version;
}

void CMarletDlg::ShowTitle()
{
    std::string title = "Kastrel Marlet FU v. " + VersionText();
    if (m_pInstanceTable->GetInstanceNumber() > 1) {
        title += " :" + std::to_string(m_pInstanceTable->GetInstanceNumber());
    }
    setCaption(title);
}

void CMarletDlg::NoteWorkingFolder()
{
    AppendDebugLog("OnInitDialog");
    std::error_code error;
    SetSavedWorkingFolder(std::filesystem::current_path(error));
    AppendDebugLog(m_savedFolder.string());
}

void CMarletDlg::StartConnectionTimer()
{
    m_closing = false;
    m_timer = m_services.timers->start(vemo::platform::scaled(std::chrono::milliseconds(kConnectionPeriodMs)),
        [this] { OnTimer(kConnectionTimer); });
}

void CMarletDlg::OnTimer(int timer)
{
    if (m_closing) {
        return;
    }
    if (timer == kConnectionTimer && !IsBusy()) {
        m_connection.OnConnectionTimer();
        if ((m_bAuto || m_bLoop) && m_connection.ReadyForAutomaticDownload()) {
            OnBnClickedDownload();
        }
        SayWhileWaitingForPhone();
    }
    m_connection.AdvanceTick();
}

void CMarletDlg::SayWhileWaitingForPhone()
{
    // A batch job that has no phone would otherwise wait without a sign: the
    // first tick without one says so, and every 30th after it (about once a
    // minute on the 2000 ms timer).
    constexpr int kTicksBetweenLines = 30;
    if (!(m_bAuto || m_bLoop) || m_closing || m_connection.PhoneHandle() != nullptr) {
        m_nTicksWithoutPhone = 0;
        return;
    }
    if (m_nTicksWithoutPhone++ % kTicksBetweenLines != 0) {
        return;
    }
    const std::string stop = "; Ctrl-C or SIGTERM stops marlet";
    if (m_nTicksWithoutPhone == 1) {
        m_services.warning(std::string("marlet: ") + (m_bAuto ? "-auto" : "-loop")
            + " waits until a USB phone is attached and answers" + stop);
    } else {
        m_services.warning("marlet: still waiting for a phone" + stop);
    }
}

void CMarletDlg::OnCancel()
{
    if (Shutdown(true)) {
        end(kCancelId);
    }
}

void CMarletDlg::OnClose()
{
    // The close box asks the same question as Close, once, and ends the
    // dialog only on Yes: declining leaves it whole.
    OnCancel();
}

bool CMarletDlg::Shutdown(bool ask)
{
    m_closing = true;
    SetBusy(true);
    if (ask
        && m_services.prompts->askYesNoCancel(kCloseQuestion, "Question", vemo::ui::Prompts::Icon::Information)
            != vemo::ui::Prompts::Answer::Yes) {
        m_closing = false;
        SetBusy(false);
        return false;
    }
    m_connection.SetServerShutdownOptions(false, false, true);
    PumpMessages(500);
    m_connection.Disconnect();
    m_timer.reset();
    m_pInstanceTable.reset();
    return true;
}

LRESULT CMarletDlg::OnSyncMessage(WPARAM wParam, LPARAM)
{
    if (wParam == 0 && !IsBusy() && !result()) {
        Shutdown(false);
        end(kCancelId);
    }
    return 1;
}

void CMarletDlg::OnBnClickedCloseAll()
{
    if (m_services.prompts->askYesNoCancel(kCloseAllQuestion, kCaption, vemo::ui::Prompts::Icon::None)
        != vemo::ui::Prompts::Answer::Yes) {
        return;
    }
    if (m_pInstanceTable) {
        m_pInstanceTable->SendSyncToFirst(0, 0);
    }
    Shutdown(false);
    end(kCancelId);
}

void CMarletDlg::OnBnClickedClone()
{
    m_services.startProgram(m_services.programFile);
    PumpMessages(3000);
}

void CMarletDlg::OnBnClickedAbout()
{
    CMarletAboutDlg about(VersionText());
    m_services.prompts->runModal(about);
}

void CMarletDlg::OnSysCommand(unsigned command)
{
    if ((command & 0xFFF0) == kAboutCommand) {
        OnBnClickedAbout();
    }
}

void CMarletDlg::OnBnClickedHelp()
{
    std::error_code error;
    m_services.openDocument(std::filesystem::current_path(error) / kManual);
}

void CMarletDlg::PumpMessages(int milliseconds)
{
    if (milliseconds <= 0) {
        return;
    }
    const int passes = (milliseconds - 1) / 500 + 1;
    m_services.serve(static_cast<int>(vemo::platform::scaledMs(static_cast<DWORD>(passes * 500))));
}
