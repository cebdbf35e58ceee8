// Pondel's main dialog (template 102) as a toolkit-free model: the port
// list, Restore, Manual, Close, the status line and the progress bar, the
// About box and the question on leaving during a restore. The model and its
// handlers belong to the dialog's thread; the restore worker and the
// library's callbacks reach it only through its PondelDialogHandle, which it
// revokes when it ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontends/restore/PondelDialogHandle.h"
#include "frontends/restore/PondelPhone.h"
#include "frontends/restore/pondel_restore.h"
#include "platform/serial/port_inventory.h"
#include "ui/dialog_model.h"
#include "ui/ui_loop.h"

struct PortEntry {
    std::uint32_t portNumber = 0;
    std::string description;
};

// Ascending port number.
bool PortEntryLess(const PortEntry& left, const PortEntry& right);
// Not empty and only decimal digits (with `allowColon`, colons too).
bool IsDigitString(const std::string& text, bool allowColon);

// What the dialog works with besides its model: set by the program, by
// tests in their place.
struct PondelServices {
    vemo::ui::Prompts* prompts = nullptr;
    vemo::ui::UiLoop* loop = nullptr;
    std::shared_ptr<vemo::pondel::PondelPhone> phone;
    std::filesystem::path programFolder;
    // Serves the dialog's thread until `done` holds (the Restore handler's
    // message pump).
    std::function<void(const std::function<bool()>& done)> pump;
    // The machine's ports (default: the port inventory); nothing when they
    // cannot be listed.
    std::function<std::optional<std::vector<vemo::platform::InventoryPort>>()> listPorts;
    // Opens a document with the desktop's opener (default: xdg-open).
    std::function<void(const std::filesystem::path&)> openDocument;
    // The library's server mode (default: SARN_SetServerMode with 1).
    std::function<void()> useServerMode;
    // The product version text (default: this program's).
    std::optional<std::string> versionText;
};

// After a leave during a restore: ends the process at once, standard output
// and error flushed first, without waiting for the worker and without tearing
// the library down under it; the server drops the connection as for any
// client that goes away.
[[noreturn]] void EndProcessAfterLeaving(int status);

class CPondelDlg : public vemo::ui::DialogModel {
public:
    static constexpr int IDD = 102;
    static constexpr int kProgress = 1000;
    static constexpr int kPortCombo = 1002;
    static constexpr int kRestore = 1003;
    static constexpr int kStatus = 1004;
    static constexpr int kComPortLabel = 1005; // the label "Com port:"
    static constexpr int kManual = 3;
    static constexpr int kClose = kCancelId;
    static constexpr unsigned kAboutCommand = 16;

    explicit CPondelDlg(PondelServices services);
    ~CPondelDlg() override;

    // Server mode, progress 0, the title. Dialog's thread.
    void OnInitDialog();
    void OnSysCommand(unsigned command);
    bool ListPorts();
    void FillPortList();
    void OnSelEndOkPort(int row);
    void OnBnClickedRestore();
    void OnBnClickedManual();
    void OnCancel();
    void OnClose();

    // Written by posts of the worker and the callbacks.
    void SetStatusText(const std::string& text) { setText(kStatus, text); }
    void SetProgressPosition(int position);

    std::uint32_t portNumber() const { return portNumber_; }
    bool restoring() const { return restoring_; }
    const std::vector<PortEntry>& portList() const { return portList_; }
    // True when the dialog was left while a restore ran: the program then
    // ends without waiting for the worker.
    bool leftDuringRestore() const { return leftDuringRestore_; }
    // The last restore started (tests wait for its worker).
    std::shared_ptr<vemo::pondel::RestoreRun> lastRun() const { return lastRun_; }
    const std::shared_ptr<vemo::pondel::PondelDialogHandle>& handle() const { return handle_; }

    void clicked(int id) override;
    void rowSelected(int id, int row) override;
    void droppedDown(int id) override;

private:
    void leave();

    PondelServices services_;
    std::shared_ptr<vemo::pondel::PondelDialogHandle> handle_;
    std::uint32_t portNumber_ = 0;
    std::vector<PortEntry> portList_;
    bool restoring_ = false;
    bool leftDuringRestore_ = false;
    std::shared_ptr<vemo::pondel::RestoreRun> lastRun_;
    vemo::ui::Subscription endSubscription_;
};

// The About box (dialog 100).
class CAboutDlg : public vemo::ui::DialogModel {
public:
    static constexpr int IDD = 100;
    static constexpr int kVersionText = 1100;
    CAboutDlg();
    void clicked(int id) override;
};
