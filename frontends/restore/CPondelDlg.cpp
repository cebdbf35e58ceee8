/*
 * Runs the restore dialog. The constructor fills any unset service with a default and registers a
 * shared handle as the current dialog. Dropping down the combo lists the inventory's COMn ports of
 * the Ports class, sorted by number, and picking a row parses its number. Restore hands a shared
 * RestoreRun to a detached worker thread and pumps messages until the worker has shown its lines
 * or the dialog has ended. Leaving revokes the handle, so the worker's later posts never reach the
 * dialog.
 */
#include "frontends/restore/CPondelDlg.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "frontends/common/program_folder.h"
#include "frontends/common/version_text.h"
#include "platform/process.h"
#include "platform/serial/phone_ports.h"

namespace {

using vemo::pondel::PondelDialogHandle;
using vemo::pondel::RestoreRun;

constexpr const char* kCaption = "Pondel";
constexpr const char* kLeaveQuestion =
    "Do yoy really want to break restoring process?\nIf yes, then you should repeat entire process";

// A failed inventory becomes nullopt, which ListPorts reports as false.
std::optional<std::vector<vemo::platform::InventoryPort>> inventoryPorts()
{
    auto inventory = vemo::platform::listPortInventory();
    if (!inventory) {
        return std::nullopt;
    }
    return std::move(*inventory);
}

std::vector<vemo::ui::ControlSpec> pondelControls()
{
    using vemo::ui::Control;
    Control progress{.kind = Control::Kind::Progress};
    // The range of 100 matches the 0 to 100 clamp in SetProgressPosition.
    progress.range = 100;
    return {
        {CPondelDlg::kComPortLabel, Control{.kind = Control::Kind::Text, .text = "Com port:"}},
        {CPondelDlg::kPortCombo, Control{.kind = Control::Kind::Combo}},
        {CPondelDlg::kRestore, Control{.kind = Control::Kind::Button, .text = "Restore"}},
        {CPondelDlg::kManual, Control{.kind = Control::Kind::Button, .text = "Manual"}},
        {CPondelDlg::kClose, Control{.kind = Control::Kind::Button, .text = "Close"}},
        {CPondelDlg::kProgress, progress},
        {CPondelDlg::kStatus, Control{.kind = Control::Kind::Text}},
    };
}

} // namespace

bool PortEntryLess(const PortEntry& left, const PortEntry& right)
{
    return left.portNumber < right.portNumber;
}

// True only for a non-empty run of ASCII digits, plus colons when allowColon is set. For example,
// "" is false, and "12:3" is true only with allowColon.
bool IsDigitString(const std::string& text, bool allowColon)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
        return (c >= '0' && c <= '9') || (allowColon && c == ':');
    });
}

CPondelDlg::CPondelDlg(PondelServices services)
    : DialogModel("Pondel", pondelControls())
    , services_(std::move(services))
{
    // Each service left unset gets its default, so a caller can replace any one service alone.
    if (!services_.listPorts) {
        services_.listPorts = inventoryPorts;
    }
    if (!services_.openDocument) {
        services_.openDocument = openWithDesktop;
    }
    if (!services_.useServerMode) {
        services_.useServerMode = vemo::pondel::useServerMode;
    }
    if (!services_.phone) {
        services_.phone = vemo::pondel::makeSarnPondelPhone();
    }
    // The port with its label, the bar and the status line below it; the
    // buttons in their row.
    setLayout({.width = 200,
        .height = 90,
        .groups = {{.caption = "", .ids = {kComPortLabel, kPortCombo}}, {.caption = "", .ids = {kProgress, kStatus}},
            {.caption = "", .ids = {kRestore, kManual, kClose}}}});
    // Worker runs hold this handle and reach the dialog through it, so it must be revoked before
    // the dialog goes away; leave does this on end and in the destructor.
    handle_ = std::make_shared<PondelDialogHandle>(*services_.loop, *this);
    vemo::pondel::setCurrentPondelDialog(handle_);
    // Whatever ends the dialog, nothing reaches it afterwards.
    endSubscription_ = observeEnd([this](int) { leave(); });
}

CPondelDlg::~CPondelDlg()
{
    leave();
}

void CPondelDlg::leave()
{
    // leave can run more than once: from the end observer, from OnCancel and from the destructor.
    handle_->revoke();
    // The current dialog is cleared only while it is still this handle, so a newer dialog's
    // registration is kept.
    if (vemo::pondel::currentPondelDialog() == handle_) {
        vemo::pondel::setCurrentPondelDialog(nullptr);
    }
}

void CPondelDlg::OnInitDialog()
{
    services_.useServerMode();
    setProgress(kProgress, 0, 100);
    std::string version;
    if (services_.versionText) {
        version = *services_.versionText;
    } else {
        GetProgramVersionText(1, version);
    }
    setCaption("Pondel tool v. " + version);
}

void CPondelDlg::OnSysCommand(unsigned command)
{
    // The low four bits of the command are masked off before the compare.
    if ((command & 0xFFF0u) == kAboutCommand) {
        CAboutDlg about;
        services_.prompts->runModal(about);
    }
}

bool CPondelDlg::ListPorts()
{
    // Because the list is cleared first, a failed inventory leaves it empty.
    portList_.clear();
    const auto ports = services_.listPorts();
    if (!ports) {
        return false;
    }
    for (const auto& port : *ports) {
        const std::string& name = port.name;
        // A port is kept only if it is in the Ports class and named "COM" plus 1 to 9 digits (at
        // most 12 characters), so stoul stays within 32 bits. For example, "COM12" gives 12, while
        // "COM", "COM1a" or a modem-class port is skipped.
        if (port.deviceClass != vemo::platform::kPortsClass || name.size() <= 3 || name.compare(0, 3, "COM") != 0
            || !IsDigitString(name.substr(3), false) || name.size() > 12) {
            continue;
        }
        portList_.push_back({static_cast<std::uint32_t>(std::stoul(name.substr(3))), port.description});
    }
    // stable_sort keeps inventory order among entries with the same number.
    std::stable_sort(portList_.begin(), portList_.end(), PortEntryLess);
    return true;
}

void CPondelDlg::FillPortList()
{
    // The result is ignored here: a failed listing just gives an empty combo.
    ListPorts();
    std::vector<std::vector<std::string>> rows;
    for (const PortEntry& entry : portList_) {
        rows.push_back({"COM" + std::to_string(entry.portNumber)});
    }
    setRows(kPortCombo, std::move(rows));
}

void CPondelDlg::OnSelEndOkPort(int row)
{
    const auto& rows = control(kPortCombo).rows;
    // An out-of-range or empty row is ignored, so the earlier choice in portNumber_ stands.
    if (row < 0 || static_cast<std::size_t>(row) >= rows.size() || rows[row].empty()) {
        return;
    }
    // The system read the text into 40 bytes and scanned "COM%d".
    const std::string text = rows[row][0].substr(0, 39);
    int number = 0;
    // Text that does not scan as "COM" plus a number leaves portNumber_ unchanged, though the
    // combo still shows that text.
    if (std::sscanf(text.c_str(), "COM%d", &number) == 1) {
        portNumber_ = static_cast<std::uint32_t>(number);
    }
    setText(kPortCombo, text);
}

void CPondelDlg::OnBnClickedRestore()
{
    // A value of 0 means no port has been chosen yet.
    if (portNumber_ == 0) {
        services_.prompts->showMessage("You have to choose port with mobile connected to", kCaption,
            vemo::ui::Prompts::Icon::None, false);
        return;
    }
    setText(kStatus, "Trying...");
    auto run = std::make_shared<RestoreRun>();
    run->port = static_cast<std::uint16_t>(portNumber_);
    run->programFolder = services_.programFolder;
    run->phone = services_.phone;
    run->dialog = handle_;
    lastRun_ = run;
    setEnabled(kRestore, false);
    restoring_ = true;
    // The worker holds its own reference to run, so the run outlives this call even when the
    // dialog is left mid-restore.
    std::thread([run] { vemo::pondel::RunRestore(*run); }).detach();

    // Ended once the worker's lines have all been shown (or the dialog left).
    const auto ended = [&] { return run->shown.load() || result().has_value(); };
    // The condition is checked again after each pump, because a pump may return before it holds.
    while (!ended()) {
        services_.pump(ended); // a pump may return early (a bounded one in tests)
    }
    // If the dialog ended during the wait, Restore is not re-enabled and restoring_ stays set.
    if (result().has_value()) {
        return; // left during the restore: the worker ends with the process
    }
    setEnabled(kRestore, true);
    // An outcome of 0 is success. Any other value is shown as its outcome text followed by the
    // pointer to the manual.
    if (const std::int32_t outcome = run->result.load(); outcome != 0) {
        setText(kStatus, "Failure");
        services_.prompts->showMessage(std::string(vemo::pondel::restoreOutcomeText(outcome))
                + vemo::pondel::kReferToManual,
            kCaption, vemo::ui::Prompts::Icon::None, false);
    }
    restoring_ = false;
}

void CPondelDlg::OnBnClickedManual()
{
    services_.openDocument(services_.programFolder / "PondelTool_Manual.pdf");
}

// _Exit skips static destructors and atexit handlers, so buffered output is flushed by hand first.
void EndProcessAfterLeaving(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

void CPondelDlg::OnCancel()
{
    // The question is asked only while a restore runs. Answering no keeps the dialog open.
    if (restoring_ && !services_.prompts->askYesNo(kLeaveQuestion, kCaption)) {
        return;
    }
    if (restoring_) {
        leftDuringRestore_ = true;
    }
    // Revoked before the end, so no post of the worker lands after it.
    leave();
    end(kClose);
}

void CPondelDlg::OnClose()
{
    if (restoring_ && !services_.prompts->askYesNo(kLeaveQuestion, kCaption)) {
        return;
    }
    // The default close handling issues the Close command, which asks again.
    OnCancel();
}

void CPondelDlg::SetProgressPosition(int position)
{
    // For example, 130 shows as 100 and -5 shows as 0.
    setProgress(kProgress, std::clamp(position, 0, 100), 100);
}

// Close is routed through OnCancel, so it gets the same question during a restore.
void CPondelDlg::clicked(int id)
{
    switch (id) {
    case kRestore: OnBnClickedRestore(); break;
    case kManual: OnBnClickedManual(); break;
    case kClose: OnCancel(); break;
    default: break;
    }
}

void CPondelDlg::rowSelected(int id, int row)
{
    if (id == kPortCombo) {
        OnSelEndOkPort(row);
    }
}

// The list is rebuilt at each drop-down, so ports attached since the last one appear.
void CPondelDlg::droppedDown(int id)
{
    if (id == kPortCombo) {
        FillPortList();
    }
}

CAboutDlg::CAboutDlg()
    : DialogModel("About Pondel",
        {
            {kVersionText, vemo::ui::Control{.kind = vemo::ui::Control::Kind::Text, .text = "Pondel Version 1.0"}},
            {kOkId, vemo::ui::Control{.kind = vemo::ui::Control::Kind::Button, .text = "OK"}},
        })
{
}

void CAboutDlg::clicked(int id)
{
    // Both OK and Cancel end the about box with kOkId.
    if (id == kOkId || id == kCancelId) {
        end(kOkId);
    }
}
