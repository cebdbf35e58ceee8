// CPimoDllModule: the module "PIMO_DLL", the only part of the front end
// that drives the engine. The dialog module sends it one command message
// per step; each handler runs the engine operation synchronously on this
// module's thread and answers "PIMO_DLG" with texts (CMD__MESSAGE) framed by
// CMD__SET_TIMER and CMD__KILL_TIMER, and asks the dialog module to disable
// and enable the reduced dialog's buttons. The dialog module, the reduced
// dialog and the application read the state fields directly from their
// threads: they are atomics, written on this module's thread (the dialog
// module writes 0 into the connect state before it posts a connection).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pimo/engine/ModuleBaseNew.h"
#include "pimo/frontend/pimo_commands.h"
#include "pimo/frontend/pimo_engine_api.h"
#include "platform/event.h"
#include "platform/serial/serial_device.h"
#include "platform/win32_types.h"

namespace vemo::pimo {

class CPimoDlgModule;

class CPimoDllModule : public CModuleBaseNew {
public:
    static constexpr const char* kName = "PIMO_DLL";
    // Longest port text the engine is opened on (its 16-byte buffer).
    static constexpr std::size_t kMaxPortText = 15;

    // Buttons of the reduced dialog a handler disables while it runs.
    enum class ButtonSet { Update, CancelAndUpdate };

    explicit CPimoDllModule(const std::string& name, PimoEngineApi engine = RealPimoEngine());

    // The attached USB phones as byte triples (the port numbers of their
    // interfaces 0, 1 and 2): *size holds the capacity on entry and the
    // bytes written on return, *phoneCount the complete triples. False
    // (last error ERROR_CALL_NOT_IMPLEMENTED) when the ports cannot be
    // listed; true also with no phone.
    static bool ListUsbPhonePorts(BYTE* buffer, int* phoneCount, int* size);

    // The engine's current status code: 0 or a code of its error table.
    int LastStatusCode() const;
    // The code of this run's first failed step (its status, or the table's
    // code for its file or step when it set none); 0 when none failed.
    int RunFailureCode() const { return m_nRunFailure.load(); }
    // Any thread (the dialog module's, as a run opens): a new run forgets
    // the last one's failures. `run` is the number its PIMO_RUN_END carries
    // (0: no run is followed), `commands` what it posts when the phone
    // connects, in order: until its end, the run's code at the program's
    // end counts the commands not carried out.
    void StartRun(int run = 0, const std::vector<PimoRunCommand>& commands = {});
    // The run's code for the program's end: the first failed step's; else,
    // for a run ended before its end message with a command not carried
    // out, the table code of the first such command; else 0.
    int RunEndCode() const;
    // True when a command of the run was not carried out: skipped at the
    // program's end, or not yet begun when the run ended before its end
    // message.
    bool RunCutShort() const;
    // For a run cut short: the step in words that the program's end kept
    // from being carried out (the step it aborted, else the first command
    // it skipped or that was never begun); empty otherwise.
    std::string NotCarriedOutStep() const;
    // Any thread: the program ends. No step begins from here on: a command
    // still queued is not carried out and its table code is noted as the
    // run's failure; a connection not made ends the dialog module's wait
    // without a text.
    void BeginProgramEnd();
    bool Ending() const { return m_bEnding.load(); }
    // The table code of a command's step: the run's failure when the step
    // fails without a status or does not run; 0 for another message.
    static int StepCode(CModuleMessageNew::Accessor type);
    // Any thread: aborts a running step and waits (at most `timeout`) until
    // its handler has ended; the program's end uses it. False when the step
    // still runs: the step's table code is then noted as the run's failure,
    // so that a step that never settled does not end the run with 0.
    bool AbortAndSettle(platform::Milliseconds timeout);

    // Any thread but this module's: closes the engine on this module's
    // thread (CMD__CLOSELIB after what is queued) and waits for it, at most
    // `timeout`; the program's end, before the modules are ended.
    bool CloseEngineForExit(platform::Milliseconds timeout);

    const PimoEngineApi& Engine() const { return m_Engine; }
    // The port text the engine is open on.
    std::string Port() const;

    // Set by the application (or a test) before the modules start.
    // Cleared (any thread) before the dialog module ends; the handlers then
    // touch no button.
    void SetDialogModule(CPimoDlgModule* dialog)
    {
        std::lock_guard lock(m_DialogLock);
        m_pDlgModule = dialog;
    }
    // The scan "auto" connects with; tests give their own.
    std::function<bool(BYTE* buffer, int* phoneCount, int* size)> m_ScanPorts = &CPimoDllModule::ListUsbPhonePorts;
    // Ends the program after a successful restart (WM_CLOSE to the main window).
    std::function<void()> m_CloseProgram;

    std::atomic<int> m_nConnectState{0};
    std::atomic<bool> m_bLibClosed{false};
    std::atomic<int> m_nConvertResult{0};
    std::atomic<int> m_nArrayToMobileResult{0};
    std::atomic<int> m_nArrayToPimoResult{0};
    std::atomic<int> m_nPimoToArrayResult{0};
    std::atomic<int> m_nUploadResult{0};
    std::atomic<int> m_nEfsResult{0};
    std::atomic<int> m_nCefsResult{0};
    std::atomic<int> m_nCefsEmergResult{0};
    std::atomic<int> m_nRestartResult{0};
    std::atomic<int> m_nRestoreZrnResult{0};
    std::atomic<int> m_nRestoreBrtResult{0};
    std::atomic<bool> m_bEngineOpen{false};
    std::atomic<bool> m_bBusy{false};

protected:
    bool OnInit() override;
    bool OnClose() override;
    bool OnStartupCompleted() override;

private:
    bool OnCmdAutoConnect(CModuleMessageNew& message);
    bool OnCmdCloseLib(CModuleMessageNew& message);
    bool OnCmdConvert(CModuleMessageNew& message);
    bool OnCmdArray2Mobile(CModuleMessageNew& message);
    bool OnCmdArray2Pimo(CModuleMessageNew& message);
    bool OnCmdPimo2Array(CModuleMessageNew& message);
    bool OnCmdUploadContentIni(CModuleMessageNew& message);
    bool OnCmdEfsDownPhone(CModuleMessageNew& message);
    bool OnCmdCefsDownPhone(CModuleMessageNew& message);
    bool OnCmdCefsEmerg(CModuleMessageNew& message);
    bool OnCmdRestart(CModuleMessageNew& message);
    bool OnCmdRestoreZrn(CModuleMessageNew& message);
    bool OnCmdRestoreBrt(CModuleMessageNew& message);
    bool OnRunEnd(CModuleMessageNew& message);
    // Registers a command's handler behind the check that the program is
    // not ending; each command counts as one of the run's.
    void AddStepHandler(CModuleMessageNew::Accessor type, bool (CPimoDllModule::*handler)(CModuleMessageNew&));
    // True when the command's step may begin (the program is not ending).
    bool StepBegins(CModuleMessageNew::Accessor type);
    // The step that began has ended, carried out or not (`done`).
    void StepEnded(bool done);
    // RunCutShort under m_RunLock, held.
    bool IsCutShort() const;

    // One operation of the common frame; see the .cpp.
    struct Step;
    // A text shown after the status, made when it is shown.
    using MoreText = std::function<std::string()>;
    bool Begin(Step& step);
    // The usual opening: buttons disabled, each text shown, the timer set
    // (unless the step runs without one), the engine's status reset.
    void Open(Step& step, std::initializer_list<std::string> texts);
    // A step whose input is missing ends failed without a text.
    bool Refused(Step& step);
    bool CheckFailed(Step& step, const std::string& text, int code);
    // The conversion's and the upload's file types; false (shown) when wrong.
    bool CheckIniAndScript(Step& step, const CModuleMessageNew& message);
    // The common end: the timer stopped, `text` with the engine's status
    // (and `more`) shown, the buttons enabled, the result and failure noted.
    bool Ended(Step& step, bool ok, const std::string& text, const MoreText& more = {}, int pauseAfter = 20);
    bool Failed(Step& step, const char* prefix);
    bool Succeeded(Step& step, const char* prefix, int pauseAfter = 20);
    // Ended with the texts "<title>: SUCCESFULL, last Msg: " and
    // "<title>: CURRUPTED, last Msg: ".
    bool Finish(Step& step, bool ok, const std::string& title, const MoreText& more = {});

    void PostToDialog(CModuleMessageNew::Accessor type, const std::string& first = {});
    void PostText(const std::string& text);
    // "<code>, <text>" of the engine's status; for a failed step that set
    // none, `failureCode` and its table text.
    std::string StatusText(int failureCode = 0) const;
    void EnableButtons(ButtonSet set, bool enable, bool pause = true);
    bool LiteDialogExists();
    void SetBusy(bool busy);
    void NoteFailure(int fallbackCode);
    // What a layer below the engine said of a failed step's failure (the
    // phone server's download agent: a flash programmer it lacked, where it
    // looked, its log): one line of the program's own on standard error,
    // "pimo: <report>", unwrapped and beside the run's lines.
    void SayWhyTheStepFailed();
    // A step the engine reported as done but that left a status.
    void NoteIncomplete();

    bool ConnectFailed(int code);
    bool HoldPorts(int lower, int upper);
    void CloseEngine();
    void SetPort(const std::string& port);

    PimoEngineApi m_Engine;
    std::mutex m_DialogLock;
    CPimoDlgModule* m_pDlgModule = nullptr; // guarded by m_DialogLock
    platform::SerialDevice m_hLowerPort;
    platform::SerialDevice m_hUpperPort;
    mutable std::mutex m_PortLock;
    std::array<char, 16> m_pszPort{}; // guarded by m_PortLock
    std::atomic<int> m_nRunFailure{0};
    std::atomic<bool> m_bEnding{false};
    // The run followed to its end: its number, its commands' table codes
    // and steps in words, how many of them began (skipped ones too), the
    // first one skipped, the one that failed once the program's end had
    // begun (it was aborted), and whether its end message was carried out.
    mutable std::mutex m_RunLock;
    int m_nRun = 0; // guarded by m_RunLock
    std::vector<int> m_RunCodes; // guarded by m_RunLock
    std::vector<std::string> m_RunSteps; // guarded by m_RunLock
    std::size_t m_nCommandsBegun = 0; // guarded by m_RunLock
    bool m_bStepSkipped = false; // guarded by m_RunLock
    std::optional<std::size_t> m_nFirstSkipped; // guarded by m_RunLock
    std::optional<std::size_t> m_nStoppedStep; // guarded by m_RunLock
    bool m_bRunEnded = false; // guarded by m_RunLock
    // The failure code of the step running now (its table code).
    std::atomic<int> m_nRunningStepCode{0};
    platform::Event m_LibClosedEvent{platform::Event::Reset::Manual};
    std::mutex m_BusyLock;
    std::condition_variable m_BusyChanged;
};

} // namespace vemo::pimo
