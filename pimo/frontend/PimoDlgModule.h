// CPimoDlgModule: the module "PIMO_DLG", the front end's user side. When the
// collection reports start-up complete it applies the start-up rule to the
// command line, prepares the phone server's registry values for the run and
// parses the rest; a refused command line ends the program with its code
// and shows nothing. An accepted one makes the reduced dialog's model
// (owned here, used on this module's thread only) and runs the operation:
// one command message per step to "PIMO_DLL", whose texts come back as
// command messages. Calls that other threads make into the dialog (the
// engine's callbacks, the engine-driving module's buttons) are posted to
// this thread's UI loop, in the order made, without waiting. At close it
// restores the server's values. The application reads m_nExitCode and
// m_bCmdLineError after the collection has ended the module.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pimo/engine/ModuleBaseNew.h"
#include "pimo/frontend/PimoDlgLite.h"
#include "pimo/frontend/pimo_commands.h"
#include "pimo/frontend/pimo_command_line.h"
#include "platform/event.h"
#include "ui/model_mirror.h"
#include "ui/ui_loop.h"

namespace vemo::pimo {

class CPimoDlg;
class CPimoDllModule;

class CPimoDlgModule : public CModuleBaseNew, public CPimoDlgLite::Host {
public:
    static constexpr const char* kName = "PIMO_DLG";
    static constexpr const char* kServerKey = "SOFTWARE\\Tessovar\\Vemo\\2.0\\Server";

    explicit CPimoDlgModule(const std::string& name);
    ~CPimoDlgModule() override;

    // Set by the application (or a test) before the modules start.
    void SetEngineModule(CPimoDllModule* engine) { m_pDllModule = engine; }
    // The command line when no application gives one (tests).
    void SetCommandLine(std::string commandLine) { m_sCommandLine = std::move(commandLine); }

    // This module's thread: sends the run's commands once more.
    void RunOperation();
    // The commands a run of the command line's keyword posts when the phone
    // connects, in order, with their steps in words (the engine-driving
    // module counts them and names the one a stopped run did not carry out).
    std::vector<PimoRunCommand> RunCommands() const;
    // Any thread: asks the engine to abort its running operation.
    void AbortOperation();
    // This module's thread: the port list's scan into the port buffer.
    bool RefreshPortList();
    // Any thread: the reduced dialog's Update as the user makes it: `port`
    // typed into the field, then Update pressed (the port list refreshed,
    // the operation run again on that port), on this thread.
    void Update(const std::string& port);
    // Any thread: `task` runs on this module's thread with the reduced
    // dialog, after the ones posted before; dropped once the dialog is gone
    // (nothing posted holds the dialog itself).
    void PostToDialog(std::function<void(CPimoDlgLite&)> task);

    // Any thread. True while the reduced dialog exists.
    bool LiteDialogExists() const { return m_bLiteDlg.load(); }

    // The full main dialog. No command line, option or setting opens it
    // (the start-up rule refuses the forms that would): tests start the
    // module with it, before the modules start, in place of a command line.
    void StartWithMainDialog(ui::Prompts& prompts) { m_pMainDlgPrompts = &prompts; }
    // Any thread: `task` runs on this module's thread with the main dialog
    // (not at all when there is none).
    void PostToMainDialog(std::function<void(CPimoDlg&)> task);
    // Any thread. True while a main dialog exists (its constructor sets it).
    bool MainDialogExists() const { return m_bMainDlg.load(); }
    void SetMainDialogExists(bool exists) { m_bMainDlg.store(exists); }
    CPimoDllModule* GetEngineModule() const { return m_pDllModule; }
    // This module's thread: the interface-1 port of each phone of the last
    // port-list scan, in scan order.
    std::vector<int> ScannedInterfaceOnePorts() const;
    // Clears the engine's abort flag when the engine is open.
    void ClearAbort();
    // Any thread: enables or disables Cancel and Update on the model's thread.
    void EnableButtons(bool cancel, bool update, bool enable);

    // Senders (this module's thread), each posting to "PIMO_DLL".
    void SendAutoConnect(const std::string& port);
    void SendConvertAndDownload(const std::string& plainIni, const std::string& script, const std::string& unpack);
    void SendConvertAndSave(const std::string& plainIni, const std::string& script, const std::string& pmFile,
        const std::string& unpack);
    void SendPimoFileDownload(const std::string& pmFile);
    void SendUploadContentIni(const std::string& plainIni, const std::string& script, const std::string& content,
        const std::string& unpack);
    void SendEfsDownPhone(const std::string& efsZip, const std::string& unpack);
    void SendCefsDownPhone(const std::string& image, const std::string& partition, bool list, const std::string& spc);
    void SendRestoreZrn(const std::string& zrnFile, const std::string& spc);
    void SendRestoreBrt(const std::string& brtList, const std::string& spc);
    void SendRestart(bool wait);

    // Where the message lines go; standard output unless a test says otherwise.
    std::function<void(const std::string& line)> m_LineSink = &WriteLineToStdout;
    // Where our own advice goes (the commands that serve a port), whole and
    // beside the message lines; standard error unless a test says otherwise.
    std::function<void(const std::string& line)> m_AdviceSink;
    // The USB phone scan of the port list; tests give their own.
    std::function<bool(BYTE* buffer, int* phoneCount, int* size)> m_ScanPorts;
    // Sees every command this module posts to "PIMO_DLL" (tests).
    std::function<void(const CModuleMessageNew& command)> m_PostObserver;
    // Ends the program (WM_CLOSE to the main window); tests give their own.
    std::function<void()> m_CloseProgram;
    // True when nobody can press a button (no display): the program ends
    // once the run's commands have been carried out.
    bool m_bUnattended = true;

    // Start: saves "Auto Server Shutdown" and "SuppressSplashScreen" and sets
    // them to the given values; close: puts the saved ones back (only after
    // a start). Registry errors are not reported.
    void ApplyServerSettings(bool start, int autoShutdown = 0, int suppressSplash = 1);

    // The dialog's copy of the USB phone scan (CPimoDllModule's, with the
    // fourth known interface fixed at vendor 1, product 0).
    bool ListUsbPhonePorts(BYTE* buffer, int* phoneCount, int* size);
    // Registers the "Ports" class ports whose description names a
    // diagnostics driver with the phone server; at the start of every
    // connection attempt.
    void RegisterPortsWithServer();
    // Fills m_FoundPorts with the "Ports" class ports, by number; false
    // (last error ERROR_CALL_NOT_IMPLEMENTED) when they cannot be listed.
    bool FindPhonePorts();
    // 2 when the description holds one of the diagnostics driver texts.
    int ClassifyPortName(const std::string& description) const;

    struct CFoundPort {
        std::int32_t m_nPort = 0;
        std::string m_sDescription;
    };
    std::vector<CFoundPort> m_FoundPorts;

    const CPimoRunSettings& GetRunSettings() const { return m_Settings; }
    // Any thread: waits until the start-up has decided the command line
    // (accepted, refused, or nothing to do for a copy too many); false when
    // it did not within `timeout`.
    bool WaitStartupDecided(platform::Milliseconds timeout) { return m_StartupDecided.wait(timeout); }
    // Any thread but this module's (the program's end, after the
    // engine-driving module's): no run is sent any more; waits (at most
    // `timeout`) until this thread has left the one it sends, which uses
    // the engine-driving module. False when it has not.
    bool StopRuns(platform::Milliseconds timeout);

    std::atomic<std::int32_t> m_nExitCode{0};
    bool m_bCmdLineError = false;

protected:
    bool OnInit() override;
    bool OnStartupCompleted() override;
    bool OnClose() override;
    bool OnTimer() override;

private:
    // Stores the code, marks the error and asks the main window to close.
    bool Refuse(int code);
    void ShowLiteDialog();
    void ShowMainDialog();
    void StartUiLoop();
    // The dialog's message list, on whichever dialog exists.
    void ShowMessage(const std::string& text);
    void ShowActivity(const std::string& text);
    // With a display: the dialog's window on the main thread.
    void ShowLiteWindow();
    // PostToDialog's and PostToMainDialog's steps for either dialog.
    template <class Dialog> void PostToUi(const std::unique_ptr<Dialog>& dialog, std::function<void(Dialog&)> task);
    void Post(CModuleMessageNew& message);
    // A command of the type with its texts as the parameters 1 to 4, in order.
    void Post(CModuleMessageNew::Accessor type, std::initializer_list<std::string> params = {});
    // The reduced dialog's needs (CPimoDlgLite::Host), on this thread.
    bool IsBusy() const override;
    bool IsEngineOpen() const override;
    void AbortEngine() override;
    void PauseAfterAbort() override;
    void CloseMainWindow() override;
    bool ScanPhonePorts(std::vector<int>& interfaceOnePorts) override;
    void ResetConnectState() override;
    void RunOperationOn(const std::string& port) override;
    void SetEngineCallbacks();
    // A new run for the engine-driving module to follow to its end (once
    // until RunOperation sends it).
    void OpenRun();
    // A run's sending on this thread, which StopRuns waits for; false once
    // the runs are stopped.
    bool BeginSending();
    void EndSending();
    void SetInstancePort(int port);
    // The engine-driving module has a connected phone.
    bool Connected() const;
    // The program ends (the engine-driving module begins no step).
    bool Ending() const;

    bool OnCmdMessage(CModuleMessageNew& message);
    bool OnCmdSetTimer(CModuleMessageNew& message);
    bool OnCmdSetClose(CModuleMessageNew& message);
    bool OnCmdKillTimer(CModuleMessageNew& message);
    bool OnRunEnd(CModuleMessageNew& message);

    static void OnEngineProgress(int range, int position);
    static void OnEngineMessage(const char* text);

    CPimoDllModule* m_pDllModule = nullptr;
    std::string m_sCommandLine;
    std::atomic<bool> m_bInteractive{false};
    std::atomic<bool> m_bLiteDlg{false};
    std::unique_ptr<CPimoDlgLite> m_pLiteDlg;
    std::atomic<bool> m_bMainDlg{false};
    ui::Prompts* m_pMainDlgPrompts = nullptr; // set by a test's start only
    std::unique_ptr<CPimoDlg> m_pMainDlg;
    std::mutex m_LoopLock;
    std::unique_ptr<ui::QueueUiLoop> m_pUiLoop; // guarded by m_LoopLock
    std::unique_ptr<ui::ModelMirror> m_pWindow; // the dialog's window, with a display
    bool m_bActivityToggle = true;
    int m_nRun = 0; // the runs opened; a run's end names its number
    bool m_bRunOpen = false; // a run is opened and its commands not yet sent
    std::mutex m_SendingLock;
    std::condition_variable m_SendingDone;
    int m_nSending = 0; // guarded by m_SendingLock
    bool m_bSendingStopped = false; // guarded by m_SendingLock

    std::int32_t m_nPhoneCount = 30;
    std::int32_t m_nPortBytes = 90;
    std::array<std::uint8_t, 90> m_abPorts{};
    CPimoRunSettings m_Settings;
    platform::Event m_StartupDecided{platform::Event::Reset::Manual};
    // The server values as they were at start-up.
    bool m_bServerSettingsSaved = false;
    int m_nSavedAutoShutdown = 0;
    int m_nSavedSplash = -1;
};

} // namespace vemo::pimo
