/*
 * Carries out the engine commands that "PIMO_DLG" posts, and reports each outcome back to that
 * module as text messages. Every step command passes through a common frame: StepBegins marks the
 * module busy or skips the step once the program's end has begun, the handler runs, and StepEnded
 * notes a step that the end stopped. A handler announces its step, disables the dialog's buttons,
 * starts the dialog's progress timer and calls the engine through m_Engine. Ended then posts the
 * verdict with the engine status, re-enables the buttons, records the run's first failure code and
 * clears the busy flag. StartRun loads a run's expected commands so that RunEndCode, RunCutShort
 * and NotCarriedOutStep can tell which step was not carried out. AbortAndSettle and
 * CloseEngineForExit serve the program's end from other threads by waiting on the busy flag and on
 * the library-closed event.
 */
#include "pimo/frontend/PimoDllModule.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "pimo/frontend/PimoApp.h"
#include "pimo/frontend/PimoDlgModule.h"
#include "pimo/frontend/pimo_commands.h"
#include "pimo/frontend/pimo_exit_code.h"
#include "pimo/frontend/pimo_pause.h"
#include "platform/ascii_case.h"
#include "platform/serial/port_map.h"

namespace vemo::pimo {

namespace {

// Codes of the engine table for a step that failed without setting a
// status (a wrong file type, a guard of the engine, an aborted step).
constexpr int kPlainIniFailed = -235;
constexpr int kScriptFailed = -234;
constexpr int kZipUnreadable = -236;
constexpr int kPmNotWritten = -231;
constexpr int kPmNotRead = -232;
constexpr int kContentNotWritten = -233;
constexpr int kNvNotWritten = -530;
constexpr int kEfsNotWritten = -550;
constexpr int kCefsFailed = -560;
constexpr int kBrtRestoreFailed = -562;
constexpr int kPhoneConnectionFailed = -501;
constexpr int kPortTooLong = -302;

// Attempts to hold the lower interface port, each followed by a 100 ms pause, so this waits at
// most about one second.
constexpr int kLowerPortTries = 10;
// How often the end of the program repeats its abort while a step settles.
constexpr platform::Milliseconds kAbortRound{250};

// The text after the last separator ("\\" as the system wrote its paths,
// "/" as they are written here); the whole text without one.
std::string NameOf(const std::string& path)
{
    // Finds either separator, so "C:\data/a.ini" gives "a.ini"; a path ending in a separator gives
    // an empty name.
    const auto at = path.find_last_of("/\\");
    return at == std::string::npos ? path : path.substr(at + 1);
}

// From the last '.' on, in lower case; the whole path without one.
std::string ExtensionOf(const std::string& path)
{
    // Uses the last dot anywhere in the path and folds case: "A.INI" gives ".ini", and
    // "dir.v2/file" gives ".v2/file".
    const auto at = path.rfind('.');
    return platform::lowerAscii(at == std::string::npos ? path : path.substr(at));
}

bool IsOneOf(const std::string& value, std::initializer_list<const char*> choices)
{
    // Exact comparison, so callers pass text that is already lower case, as ExtensionOf returns
    // it.
    return std::any_of(choices.begin(), choices.end(), [&](const char* choice) { return value == choice; });
}

// Pairs a command type with the exit code a run gets when that step does not complete.
struct StepCommand {
    CModuleMessageNew::Accessor type;
    int code;
};
// Each command's step with its table code, as its handler notes it.
const StepCommand kStepCommands[] = {
    {CMD__AUTO_CONNECT, kPhoneConnectionFailed},
    {CMD__CONVERT, kPlainIniFailed},
    {CMD__ARRAY2MOBILE, kNvNotWritten},
    {CMD__ARRAY2PIMO, kPmNotWritten},
    {CMD__PIMO2ARRAY, kPmNotRead},
    {CMD__UPLOAD_CONTENTINI, kContentNotWritten},
    {CMD__EFSDOWN_PHONE, kEfsNotWritten},
    {CMD__CEFSDOWN_PHONE, kCefsFailed},
    {CMD__CEFSEMERG, kCefsFailed},
    {CMD__RESTART, kPhoneConnectionFailed},
    {CMD__RESTORE_ZRN, kNvNotWritten},
    {CMD__RESTORE_BRT, kBrtRestoreFailed},
};

} // namespace

// One handler's run through the common frame.
struct CPimoDllModule::Step {
    // The handler's result slot, which later steps' guards read (OnCmdArray2Mobile refuses on a
    // negative convert result): 0 while running, 1 on success, -1 on failure.
    std::atomic<int>& result;
    // Which buttons are toggled; CancelAndUpdate reaches the dialog module as its cancel flag.
    ButtonSet set;
    int fallbackCode; // the run's failure code when the step sets no status
    bool timer = true; // posts CMD__SET_TIMER and CMD__KILL_TIMER
    const char* period = "500";
};

CPimoDllModule::CPimoDllModule(const std::string& name, PimoEngineApi engine)
    : CModuleBaseNew(name)
    , m_Engine(engine)
{
    // The default way to end the program; tests may replace m_CloseProgram. Nothing happens when
    // there is no application.
    m_CloseProgram = [] {
        if (CPimoApp* app = GetPimoApp()) {
            app->PostMainWindowMessage(WM_CLOSE);
        }
    };
}

bool CPimoDllModule::OnInit()
{
    // Only step commands go through AddStepHandler's frame, so CMD__CLOSELIB and PIMO_RUN_END
    // still run after the program's end begins and never count as steps of a run.
    AddStepHandler(CMD__AUTO_CONNECT, &CPimoDllModule::OnCmdAutoConnect);
    AddMessageHandler(CMD__CLOSELIB, &CPimoDllModule::OnCmdCloseLib);
    AddStepHandler(CMD__CONVERT, &CPimoDllModule::OnCmdConvert);
    AddStepHandler(CMD__ARRAY2MOBILE, &CPimoDllModule::OnCmdArray2Mobile);
    AddStepHandler(CMD__ARRAY2PIMO, &CPimoDllModule::OnCmdArray2Pimo);
    AddStepHandler(CMD__PIMO2ARRAY, &CPimoDllModule::OnCmdPimo2Array);
    AddStepHandler(CMD__UPLOAD_CONTENTINI, &CPimoDllModule::OnCmdUploadContentIni);
    AddStepHandler(CMD__EFSDOWN_PHONE, &CPimoDllModule::OnCmdEfsDownPhone);
    AddStepHandler(CMD__CEFSDOWN_PHONE, &CPimoDllModule::OnCmdCefsDownPhone);
    AddStepHandler(CMD__CEFSEMERG, &CPimoDllModule::OnCmdCefsEmerg);
    AddStepHandler(CMD__RESTART, &CPimoDllModule::OnCmdRestart);
    AddStepHandler(CMD__RESTORE_ZRN, &CPimoDllModule::OnCmdRestoreZrn);
    AddStepHandler(CMD__RESTORE_BRT, &CPimoDllModule::OnCmdRestoreBrt);
    AddMessageHandler(PIMO_RUN_END, &CPimoDllModule::OnRunEnd);
    return true;
}

void CPimoDllModule::AddStepHandler(CModuleMessageNew::Accessor type,
    bool (CPimoDllModule::*handler)(CModuleMessageNew&))
{
    // The command type is captured so that StepBegins can record its table code when the step is
    // skipped.
    AddMessageHandler(type, [this, type, handler](CModuleMessageNew& message) {
        if (!StepBegins(type)) {
            return false;
        }
        const bool done = (this->*handler)(message);
        // Called after the handler, whose own SetBusy(false) has already run; a skipped step
        // returns before this and is not counted here.
        StepEnded(done);
        return done;
    });
}

// Linear lookup in kStepCommands. A type that is not listed gives 0, which the failure slot and
// RunEndCode treat as no failure.
int CPimoDllModule::StepCode(CModuleMessageNew::Accessor type)
{
    for (const StepCommand& command : kStepCommands) {
        if (command.type == type) {
            return command.code;
        }
    }
    return 0;
}

void CPimoDllModule::StartRun(int run, const std::vector<PimoRunCommand>& commands)
{
    std::lock_guard lock(m_RunLock);
    // The failure slot is reset first; later steps set it only while it is still 0.
    m_nRunFailure.store(0);
    m_nRun = run;
    m_RunCodes.clear();
    m_RunSteps.clear();
    for (const PimoRunCommand& command : commands) {
        // Index i holds the code and step text of the run's i-th command; m_nCommandsBegun indexes
        // these lists.
        m_RunCodes.push_back(StepCode(command.type));
        m_RunSteps.push_back(command.step);
    }
    m_nCommandsBegun = 0;
    m_bStepSkipped = false;
    m_nFirstSkipped.reset();
    m_nStoppedStep.reset();
    m_bRunEnded = false;
}

void CPimoDllModule::BeginProgramEnd()
{
    // Set under m_RunLock, so any StepBegins either sees the end and skips, or has already marked
    // the module busy for AbortAndSettle to wait on.
    std::lock_guard lock(m_RunLock);
    m_bEnding.store(true);
}

bool CPimoDllModule::StepBegins(CModuleMessageNew::Accessor type)
{
    {
        std::lock_guard lock(m_RunLock);
        // Counted before the decision, so a skipped command also advances the run; its index is
        // m_nCommandsBegun - 1.
        ++m_nCommandsBegun;
        if (!m_bEnding.load()) {
            // Busy from here, under the lock the program's end takes: a step
            // that began before the end is waited for and aborted by it.
            std::lock_guard busy(m_BusyLock);
            // m_BusyLock is nested inside m_RunLock here. AbortAndSettle, which holds m_BusyLock,
            // then sees the flag set and waits for this step.
            m_bBusy.store(true);
            return true;
        }
        // The program ends: the step does not run, and the run it belongs
        // to cannot end as one carried out.
        m_bStepSkipped = true;
        // Only the first skipped command is kept: with commands 0 to 3 and the end arriving before
        // command 2, m_nFirstSkipped becomes 2.
        if (!m_nFirstSkipped) {
            m_nFirstSkipped = m_nCommandsBegun - 1;
        }
        int none = 0;
        // Keeps an earlier failure: the skipped step's code is stored only while the slot is still
        // 0.
        m_nRunFailure.compare_exchange_strong(none, StepCode(type));
    }
    // Logged outside the lock.
    Log(0, sourceName(__FILE__), __LINE__, 255, "%s not carried out: the program ends", type()->GetName().c_str());
    return false;
}

void CPimoDllModule::StepEnded(bool done)
{
    std::lock_guard lock(m_RunLock);
    // A step that fails once the program's end has begun is the one it
    // aborted (or whose connection it ended): the first it kept from being
    // carried out.
    if (!done && m_bEnding.load() && !m_nStoppedStep && m_nCommandsBegun > 0) {
        m_nStoppedStep = m_nCommandsBegun - 1;
    }
}

std::string CPimoDllModule::NotCarriedOutStep() const
{
    std::lock_guard lock(m_RunLock);
    if (!IsCutShort()) {
        return {};
    }
    // Prefers the aborted step, then the first skipped one, then the next command not yet begun.
    // With three commands, one begun and no end message, this names m_RunSteps[1].
    const std::size_t step = m_nStoppedStep.value_or(m_nFirstSkipped.value_or(m_nCommandsBegun));
    // An index past the list gives an empty text.
    return step < m_RunSteps.size() ? m_RunSteps[step] : std::string();
}

int CPimoDllModule::RunEndCode() const
{
    std::lock_guard lock(m_RunLock);
    // A recorded failure outranks everything else.
    if (const int failure = m_nRunFailure.load(); failure != 0) {
        return failure;
    }
    // With no failure, a run still open whose commands did not all begin ends with the code of the
    // first command not begun: codes {-501, -235, -530} with one command begun give -235.
    if (m_nRun != 0 && !m_bRunEnded && m_nCommandsBegun < m_RunCodes.size()) {
        return m_RunCodes[m_nCommandsBegun];
    }
    // 0 when no run was started (m_nRun is 0), when the run's end message arrived, or when every
    // command began.
    return 0;
}

bool CPimoDllModule::RunCutShort() const
{
    std::lock_guard lock(m_RunLock);
    return IsCutShort();
}

bool CPimoDllModule::IsCutShort() const
{
    // Callers hold m_RunLock. A run is cut short when a step was skipped, or when its end message
    // has not arrived and not all of its commands began.
    return m_nRun != 0 && (m_bStepSkipped || (!m_bRunEnded && m_nCommandsBegun < m_RunCodes.size()));
}

bool CPimoDllModule::OnStartupCompleted()
{
    // Clears the port text at start-up.
    SetPort("");
    return true;
}

bool CPimoDllModule::OnClose()
{
    if (m_bEngineOpen.load()) {
        CloseEngine();
    }
    return true;
}

int CPimoDllModule::LastStatusCode() const
{
    // Passing a null text pointer asks only for the code; the result is 0 when the engine has no
    // status function.
    return m_Engine.GetStatus ? m_Engine.GetStatus(nullptr) : 0;
}

bool CPimoDllModule::AbortAndSettle(platform::Milliseconds timeout)
{
    // One deadline covers all rounds; each wait lasts at most kAbortRound or the time left,
    // whichever is shorter.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(m_BusyLock);
    while (m_bBusy.load()) {
        if (m_bEngineOpen.load() && m_Engine.Abort) {
            // Each round aborts again: a product script that began to wait
            // (time.sleep) just after one wake-up is woken by the next.
            lock.unlock();
            m_Engine.Abort();
            lock.lock();
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            // The engine's thread is still held by the step: its status is
            // not asked for (the engine may hold its lock), the step's table
            // code stands for it.
            int none = 0;
            // Stands for the step still running, unless an earlier failure is already recorded.
            m_nRunFailure.compare_exchange_strong(none, m_nRunningStepCode.load());
            return false;
        }
        // The predicate ends the wait early once the step clears busy; the loop then checks the
        // flag again.
        m_BusyChanged.wait_for(lock, std::min<std::chrono::steady_clock::duration>(kAbortRound, deadline - now),
            [this] { return !m_bBusy.load(); });
    }
    // True only when no step is busy. An idle module returns true at once, without aborting, even
    // with a zero timeout.
    return true;
}

std::string CPimoDllModule::Port() const
{
    std::lock_guard lock(m_PortLock);
    // Reads up to the first zero byte, which SetPort's fill leaves after the text.
    return m_pszPort.data();
}

void CPimoDllModule::SetPort(const std::string& port)
{
    std::lock_guard lock(m_PortLock);
    // Zeroing first drops the tail of any longer earlier port; text beyond kMaxPortText is cut
    // off.
    m_pszPort.fill('\0');
    std::memcpy(m_pszPort.data(), port.data(), std::min(port.size(), kMaxPortText));
}

void CPimoDllModule::SetBusy(bool busy)
{
    {
        std::lock_guard lock(m_BusyLock);
        // Stored under m_BusyLock so AbortAndSettle cannot miss the change between its check and
        // its wait; waiters are notified after the lock is released.
        m_bBusy.store(busy);
    }
    m_BusyChanged.notify_all();
}

void CPimoDllModule::PostToDialog(CModuleMessageNew::Accessor type, const std::string& first)
{
    // Without a collection the message is dropped without a report.
    if (CModuleCollectionNew* collection = GetCollection()) {
        CModuleMessageNew message(type);
        message.m_strParam1 = first;
        // Always addressed to "PIMO_DLG", with only parameter 1 set.
        collection->PostMessage(GetName(), "PIMO_DLG", message);
    }
}

void CPimoDllModule::PostText(const std::string& text)
{
    PostToDialog(CMD__MESSAGE, text);
}

std::string CPimoDllModule::StatusText(int failureCode) const
{
    char* text = nullptr;
    // Unlike LastStatusCode, this calls GetStatus without checking that it is set; the returned
    // text is released with std::free.
    const int code = m_Engine.GetStatus(&text);
    std::string shown = std::to_string(code) + ", " + (text ? text : "");
    std::free(text);
    // Example: engine code 0 with failureCode -550 shows "-550, " followed by
    // PimoExitCodeText(-550).
    if (code == 0 && failureCode != 0) {
        // A failed step never reads "No Error": one that set no status
        // shows the table code the run ends with.
        shown = std::to_string(failureCode) + ", " + PimoExitCodeText(failureCode);
    }
    return shown;
}

bool CPimoDllModule::LiteDialogExists()
{
    // Uses m_DialogLock, the same lock EnableButtons holds while it uses the dialog module
    // pointer.
    std::lock_guard lock(m_DialogLock);
    return m_pDlgModule != nullptr && m_pDlgModule->LiteDialogExists();
}

void CPimoDllModule::EnableButtons(ButtonSet set, bool enable, bool pause)
{
    {
        std::lock_guard lock(m_DialogLock);
        if (m_pDlgModule == nullptr || !m_pDlgModule->LiteDialogExists()) {
            return;
        }
        // The first argument says whether Cancel is among the buttons; the update argument is
        // always true.
        m_pDlgModule->EnableButtons(set == ButtonSet::CancelAndUpdate, true, enable);
    }
    // The pause runs after the lock is released, so other threads are not held up by it.
    if (pause) {
        Pause(20);
    }
}

void CPimoDllModule::NoteFailure(int fallbackCode)
{
    // A status the engine set outranks the handler's code; the first failure of the run is the one
    // kept.
    int code = m_Engine.GetStatus ? m_Engine.GetStatus(nullptr) : 0;
    if (code == 0) {
        code = fallbackCode;
    }
    int none = 0;
    m_nRunFailure.compare_exchange_strong(none, code);
}

void CPimoDllModule::NoteIncomplete()
{
    // The engine reports some steps as done although part of them failed
    // (an item or a file it could not write leaves its status): for the
    // run's exit code such a step counts as failed.
    if (m_Engine.GetStatus(nullptr) != 0) {
        // A fallback of 0 means the engine's nonzero status is what gets recorded.
        NoteFailure(0);
    }
}

bool CPimoDllModule::Begin(Step& step)
{
    step.result.store(0);
    // Recorded so that AbortAndSettle can name this step's code if the step never settles.
    m_nRunningStepCode.store(step.fallbackCode);
    SetBusy(true);
    return true;
}

bool CPimoDllModule::CheckFailed(Step& step, const std::string& text, int code)
{
    // Stops the timer that Open started, shows the text without a status and re-enables the
    // buttons.
    PostToDialog(CMD__KILL_TIMER);
    Pause(20);
    PostText(text);
    Pause(20);
    EnableButtons(step.set, true);
    step.result.store(-1);
    // Recorded with the code of the check that failed, for example kScriptFailed for a wrong
    // script file.
    NoteFailure(code);
    SetBusy(false);
    return false;
}

void CPimoDllModule::Open(Step& step, std::initializer_list<std::string> texts)
{
    // Order: busy, buttons disabled, each announcement followed by 20 ms, the timer, and last the
    // status reset, so the outcome reflects only this step.
    Begin(step);
    EnableButtons(step.set, false);
    for (const std::string& text : texts) {
        PostText(text);
        Pause(20);
    }
    if (step.timer) {
        PostToDialog(CMD__SET_TIMER, step.period);
    }
    m_Engine.ResetStatus();
}

bool CPimoDllModule::Refused(Step& step)
{
    // The step's input did not come about: nothing is shown.
    step.result.store(-1);
    NoteFailure(step.fallbackCode);
    SetBusy(false);
    return false;
}

bool CPimoDllModule::Ended(Step& step, bool ok, const std::string& text, const MoreText& more, int pauseAfter)
{
    if (step.timer) {
        // A success lets the last progress settle before the timer stops.
        if (ok) {
            Pause(500);
        }
        PostToDialog(CMD__KILL_TIMER);
        Pause(20);
    }
    // A success passes 0 so the plain status shows; a failure passes its table code, which shows
    // when the engine set no status.
    PostText(text + StatusText(ok ? 0 : step.fallbackCode));
    if (more) {
        PostText(more());
    }
    // A success waits the caller's pauseAfter; a failure always waits 20 ms.
    Pause(static_cast<DWORD>(ok ? pauseAfter : 20));
    EnableButtons(step.set, true);
    step.result.store(ok ? 1 : -1);
    // A success still counts as a failure for the run when the engine left a status.
    if (ok) {
        NoteIncomplete();
    } else {
        NoteFailure(step.fallbackCode);
        SayWhyTheStepFailed();
    }
    SetBusy(false);
    return ok;
}

void CPimoDllModule::SayWhyTheStepFailed()
{
    if (m_Engine.GetFailureReport == nullptr) {
        return;
    }
    // The caller owns the report; it is printed to standard error and then freed with std::free.
    char* report = m_Engine.GetFailureReport();
    if (report == nullptr) {
        return;
    }
    std::fprintf(stderr, "pimo: %s\n", report);
    std::free(report);
}

bool CPimoDllModule::Failed(Step& step, const char* prefix)
{
    return Ended(step, false, prefix);
}

bool CPimoDllModule::Succeeded(Step& step, const char* prefix, int pauseAfter)
{
    return Ended(step, true, prefix, {}, pauseAfter);
}

bool CPimoDllModule::Finish(Step& step, bool ok, const std::string& title, const MoreText& more)
{
    // Joins the title, the verdict and "last Msg: ", after which Ended appends the status text.
    return Ended(step, ok, title + (ok ? ": SUCCESFULL, last Msg: " : ": CURRUPTED, last Msg: "), more);
}

bool CPimoDllModule::CheckIniAndScript(Step& step, const CModuleMessageNew& message)
{
    static const char* const kWrongFile = "Converting: CURRUPTED, you choose wrong file";
    // Parameter 1 must be .ini or .zsnv, and parameter 2 must be .py, .zzcs or .zip, compared
    // case-insensitively; each wrong file has its own code.
    if (!IsOneOf(ExtensionOf(message.m_strParam1), {".ini", ".zsnv"})) {
        return CheckFailed(step, kWrongFile, kPlainIniFailed);
    }
    if (!IsOneOf(ExtensionOf(message.m_strParam2), {".py", ".zzcs", ".zip"})) {
        return CheckFailed(step, kWrongFile, kScriptFailed);
    }
    return true;
}

bool CPimoDllModule::OnCmdConvert(CModuleMessageNew& message)
{
    Step step{m_nConvertResult, ButtonSet::Update, kPlainIniFailed};
    Open(step,
        {"Converting file: " + NameOf(message.m_strParam1) + " ...",
            "Using script file: " + NameOf(message.m_strParam2)});
    if (!CheckIniAndScript(step, message)) {
        return false;
    }
    // A .py script converts the plain INI; a .zzcs or .zip script goes to the NV-zip conversion,
    // with parameter 3 as its third argument.
    if (ExtensionOf(message.m_strParam2) == ".py") {
        if (m_Engine.ConvertPlainIni(message.m_strParam1.c_str(), message.m_strParam2.c_str()) != 0) {
            return Failed(step, "Converting: CURRUPTED, last Msg: ");
        }
    } else if (m_Engine.ConvertNvZip(message.m_strParam1.c_str(), message.m_strParam2.c_str(),
                   message.m_strParam3.c_str())
        != 0) {
        return Failed(step, "Converting NVZip: CURRUPTED, last Msg: ");
    }
    // Waits 500 ms after a success.
    return Succeeded(step, "Converting: SUCCESFULL, last Msg: ", 500);
}

bool CPimoDllModule::OnCmdArray2Mobile(CModuleMessageNew& /*message*/)
{
    Step step{m_nArrayToMobileResult, ButtonSet::Update, kNvNotWritten};
    // Refused while an earlier convert or file-to-array step has failed; 0, a step never run, is
    // allowed.
    if (m_nConvertResult.load() < 0 || m_nPimoToArrayResult.load() < 0) {
        return Refused(step);
    }
    Open(step, {"Downloading NV to mobile ..."});
    return Finish(step, m_Engine.ArrayToMobile() == 0, "Downloading NV to mobile");
}

bool CPimoDllModule::OnCmdArray2Pimo(CModuleMessageNew& message)
{
    Step step{m_nArrayToPimoResult, ButtonSet::Update, kPmNotWritten};
    // Without a timer, Ended neither waits 500 ms nor posts CMD__KILL_TIMER.
    step.timer = false;
    if (m_nConvertResult.load() < 0) {
        return Refused(step);
    }
    Open(step, {"Writing array to file: " + NameOf(message.m_strParam1) + " ..."});
    return Finish(step, m_Engine.ArrayToPimoFile(message.m_strParam1.c_str()) == 0, "Writing array to file");
}

bool CPimoDllModule::OnCmdPimo2Array(CModuleMessageNew& message)
{
    Step step{m_nPimoToArrayResult, ButtonSet::Update, kPmNotRead};
    step.timer = false;
    // Unlike Open, the announcement comes before the buttons are disabled, and no timer starts.
    Begin(step);
    // Its announcement stands before the buttons are disabled.
    PostText("Writing file to array: " + NameOf(message.m_strParam1) + " ...");
    Pause(20);
    EnableButtons(step.set, false);
    m_Engine.ResetStatus();
    return Finish(step, m_Engine.PimoFileToArray(message.m_strParam1.c_str()) == 0, "Writing file to array");
}

bool CPimoDllModule::OnCmdUploadContentIni(CModuleMessageNew& message)
{
    Step step{m_nUploadResult, ButtonSet::Update, kContentNotWritten};
    Open(step,
        {"Uploading mobile content to file: " + NameOf(message.m_strParam3)
                + " using file: " + NameOf(message.m_strParam1) + " ...",
            "Using script file: " + NameOf(message.m_strParam2)});
    if (!CheckIniAndScript(step, message)) {
        return false;
    }
    // The NV-zip upload takes parameter 4 before parameter 3, unlike the INI upload.
    const int result = ExtensionOf(message.m_strParam2) == ".py"
        ? m_Engine.UploadContentIni(message.m_strParam1.c_str(), message.m_strParam2.c_str(),
            message.m_strParam3.c_str())
        : m_Engine.UploadNvZip(message.m_strParam1.c_str(), message.m_strParam2.c_str(), message.m_strParam4.c_str(),
            message.m_strParam3.c_str());
    return Finish(step, result == 0, "Uploading");
}

bool CPimoDllModule::OnCmdEfsDownPhone(CModuleMessageNew& message)
{
    Step step{m_nEfsResult, ButtonSet::Update, kEfsNotWritten};
    // Called once before and once after the download, so both free-space readings are shown.
    const auto freeSpaceText = [this] { return std::to_string(m_Engine.GetFreeEfsSpace()) + " kbytes free EFS"; };
    Begin(step);
    EnableButtons(step.set, false);
    PostText("Downloadig EFS: " + NameOf(message.m_strParam1) + " ...");
    PostText(freeSpaceText());
    Pause(20);
    PostToDialog(CMD__SET_TIMER, step.period);
    m_Engine.ResetStatus();
    // The extension is checked after the timer has started, so CheckFailed's CMD__KILL_TIMER stops
    // it.
    if (!IsOneOf(ExtensionOf(message.m_strParam1), {".zip", ".zzefs"})) {
        return CheckFailed(step, "Downloadig EFS: CURRUPTED, you choose wrong file", kZipUnreadable);
    }
    const int result = m_Engine.DownloadEfs(message.m_strParam1.c_str(), message.m_strParam2.c_str());
    return Finish(step, result == 0, "Downloadig EFS", freeSpaceText);
}

bool CPimoDllModule::OnCmdCefsDownPhone(CModuleMessageNew& message)
{
    Step step{m_nCefsResult, ButtonSet::CancelAndUpdate, kCefsFailed};
    Open(step, {"Downloadig CEFS: " + NameOf(message.m_strParam1) + " ..."});
    // Parameter 3 "LIST" passes 1; any other text passes 0.
    return Finish(step,
        m_Engine.DownloadCefs(message.m_strParam1.c_str(), message.m_strParam2.c_str(),
            message.m_strParam3 == "LIST" ? 1 : 0, message.m_strParam4.c_str())
            == 0,
        "Downloading CEFS");
}

bool CPimoDllModule::OnCmdCefsEmerg(CModuleMessageNew& message)
{
    Step step{m_nCefsEmergResult, ButtonSet::CancelAndUpdate, kCefsFailed};
    // A shorter timer period than the default of 500.
    step.period = "200";
    Begin(step);
    EnableButtons(step.set, false);
    PostText("Downloadig CEFS: " + NameOf(message.m_strParam1) + " ...");
    Pause(20);
    PostToDialog(CMD__SET_TIMER, step.period);
    // The phone may not answer as a phone: opened without its check.
    if (m_bEngineOpen.load()) {
        m_Engine.Connect(message.m_strParam3.c_str(), 1);
    } else {
        m_Engine.Open(message.m_strParam3.c_str(), 1);
        m_bEngineOpen.store(true);
    }
    // The restart runs only when the emergency download returned 0.
    const bool ok = m_Engine.DownloadCefsEmergency(message.m_strParam1.c_str(), message.m_strParam2.c_str()) == 0
        && m_Engine.RestartPhone(1) == 0;
    return Finish(step, ok, "Downloading CEFS");
}

bool CPimoDllModule::OnCmdRestart(CModuleMessageNew& message)
{
    Step step{m_nRestartResult, ButtonSet::CancelAndUpdate, kPhoneConnectionFailed};
    Begin(step);
    // The buttons are disabled without the 20 ms pause.
    EnableButtons(step.set, false, false);
    PostText("Reseting phone ...");
    Pause(20);
    PostToDialog(CMD__SET_TIMER, step.period);
    m_Engine.ResetStatus();
    // Parameter 1 "WAIT" passes 1 to the restart; anything else passes 0.
    if (m_Engine.RestartPhone(message.m_strParam1 == "WAIT" ? 1 : 0) != 0) {
        return Failed(step, "Restart phone: CURRUPTED, last Msg: ");
    }
    Pause(500);
    PostToDialog(CMD__KILL_TIMER);
    Pause(20);
    StatusText(); // fetched, not shown
    PostText("Phone connected");
    Pause(20);
    EnableButtons(step.set, true);
    // Only with the reduced dialog: CMD__SET_CLOSE is posted, and after 1.5 s the program is asked
    // to end through m_CloseProgram.
    if (LiteDialogExists()) {
        PostText("NOW YOU CAN CLOSE PIMO AND DISCONNECT PHONE");
        Pause(20);
        PostToDialog(CMD__SET_CLOSE);
        Pause(500);
        Pause(500);
        Pause(500);
        if (m_CloseProgram) {
            m_CloseProgram();
        }
    }
    // This step ends without Ended, so a success is not checked by NoteIncomplete.
    Pause(500);
    step.result.store(1);
    SetBusy(false);
    return true;
}

bool CPimoDllModule::OnCmdRestoreZrn(CModuleMessageNew& message)
{
    Step step{m_nRestoreZrnResult, ButtonSet::CancelAndUpdate, kNvNotWritten};
    Open(step, {"Restoring NV Items from ZRN file: " + NameOf(message.m_strParam1) + " ..."});
    return Finish(step,
        m_Engine.RestoreZrn(message.m_strParam1.c_str(), message.m_strParam2 == "SKIP" ? 1 : 0,
            message.m_strParam3.c_str())
            == 0,
        "Restoring NV Items from ZRN file");
}

bool CPimoDllModule::OnCmdRestoreBrt(CModuleMessageNew& message)
{
    Step step{m_nRestoreBrtResult, ButtonSet::CancelAndUpdate, kBrtRestoreFailed};
    Open(step, {"Restoring NV Items from BRT file: " + NameOf(message.m_strParam1) + " ..."});
    return Finish(step, m_Engine.RestoreBrt(message.m_strParam1.c_str(), message.m_strParam2.c_str()) == 0,
        "Restoring NV Items from BRT file");
}

bool CPimoDllModule::OnCmdCloseLib(CModuleMessageNew& /*message*/)
{
    // m_bLibClosed is false while closing and becomes true with the event set, which
    // CloseEngineForExit waits for. Busy is held around the close so that AbortAndSettle waits for
    // it.
    m_bLibClosed.store(false);
    SetBusy(true);
    if (m_bEngineOpen.load()) {
        CloseEngine();
    }
    m_nConnectState.store(0);
    SetBusy(false);
    m_bLibClosed.store(true);
    m_LibClosedEvent.set();
    return true;
}

bool CPimoDllModule::CloseEngineForExit(platform::Milliseconds timeout)
{
    CModuleCollectionNew* collection = GetCollection();
    if (collection == nullptr) {
        return false;
    }
    // Reset before posting, so an event left set by an earlier close does not end the wait at
    // once.
    m_LibClosedEvent.reset();
    CModuleMessageNew close(CMD__CLOSELIB);
    // Posted to this module's own queue, so it runs after any step already queued. False when the
    // post fails or the event is not set within `timeout`.
    return collection->PostMessage(GetName(), GetName(), close) && m_LibClosedEvent.wait(timeout);
}

bool CPimoDllModule::OnRunEnd(CModuleMessageNew& message)
{
    {
        std::lock_guard lock(m_RunLock);
        // Only the end of the run last started counts; an older run's number leaves m_bRunEnded
        // unchanged, but every end is passed on to the dialog.
        if (m_nRun != 0 && message.m_strParam1 == std::to_string(m_nRun)) {
            m_bRunEnded = true;
        }
    }
    PostToDialog(PIMO_RUN_END, message.m_strParam1);
    return true;
}

void CPimoDllModule::CloseEngine()
{
    m_Engine.Close();
    // Waits 200 ms after the engine closes before the held ports are released.
    Pause(200);
    m_hLowerPort.close();
    m_hUpperPort.close();
    m_bEngineOpen.store(false);
}

bool CPimoDllModule::ConnectFailed(int code)
{
    // -1 marks a failed connection, and the engine counts as closed.
    m_nConnectState.store(-1);
    m_bEngineOpen.store(false);
    int none = 0;
    m_nRunFailure.compare_exchange_strong(none, code);
    SetBusy(false);
    return false;
}

bool CPimoDllModule::OnCmdAutoConnect(CModuleMessageNew& message)
{
    // Not framed by Begin: the result slot is untouched, but busy and the running code are set as
    // for any step.
    m_nConnectState.store(0);
    m_nRunningStepCode.store(kPhoneConnectionFailed);
    SetBusy(true);
    // The status of a connection that failed, read before the engine goes.
    const auto closeFailed = [this] {
        // The status is read before Close, because the engine is gone afterwards.
        int code = m_Engine.GetStatus(nullptr);
        m_Engine.Close();
        Pause(200);
        m_bEngineOpen.store(false);
        return code != 0 ? code : kPhoneConnectionFailed;
    };
    if (message.m_strParam1 == "auto") {
        std::array<BYTE, 90> ports{};
        int phones = 30;
        int size = static_cast<int>(ports.size());
        int lastFailure = kPhoneConnectionFailed;
        if (m_ScanPorts && m_ScanPorts(ports.data(), &phones, &size)) {
            // Three bytes per phone and at most 30 phones: with size 9 and phones 30, the loop
            // sees 3 phones.
            phones = std::clamp(std::min(phones, size / 3), 0, 30);
            for (int phone = 0; phone < phones; ++phone) {
                const auto number = [&](int interface) {
                    // Each byte is read as signed, so a byte above 127 gives a negative port
                    // number.
                    return static_cast<int>(static_cast<signed char>(ports[phone * 3 + interface]));
                };
                const std::string port = std::to_string(number(1));
                if (m_bEngineOpen.load()) {
                    CloseEngine();
                }
                // A port that does not open is passed over, and its failure code is kept in case
                // no port opens.
                if (m_Engine.Open(port.c_str(), 0) != 0) {
                    lastFailure = closeFailed();
                    continue;
                }
                // A port that opens but reports a status ends the attempt at once; the next phone
                // is not tried.
                if (m_Engine.GetStatus(nullptr) != 0) {
                    return ConnectFailed(closeFailed());
                }
                SetPort(port);
                // Interface 0 is held as the lower port and interface 2 as the upper port.
                if (!HoldPorts(number(0), number(2))) {
                    return ConnectFailed(closeFailed());
                }
                m_bEngineOpen.store(true);
                m_nConnectState.store(1);
                SetBusy(false);
                return true;
            }
        }
        // Reached when the scan fails, finds no phones, or none opens; the code is the last open
        // failure, or kPhoneConnectionFailed.
        Pause(200);
        return ConnectFailed(lastFailure);
    }
    if (m_bEngineOpen.load()) {
        CloseEngine();
    }
    if (message.m_strParam1.size() > kMaxPortText) {
        // Does not fit the port buffer: fails as a connection that finds no
        // phone, without opening the engine.
        Pause(200);
        return ConnectFailed(kPortTooLong);
    }
    // Parameter 1 is the port. Parameters 2 and 3 are the lower and upper ports, read with atoi,
    // so a non-number gives 0, which holds nothing.
    if (m_Engine.Open(message.m_strParam1.c_str(), 0) != 0 || m_Engine.GetStatus(nullptr) != 0) {
        return ConnectFailed(closeFailed());
    }
    SetPort(message.m_strParam1);
    if (!HoldPorts(std::atoi(message.m_strParam2.c_str()), std::atoi(message.m_strParam3.c_str()))) {
        return ConnectFailed(closeFailed());
    }
    m_bEngineOpen.store(true);
    m_nConnectState.store(1);
    SetBusy(false);
    return true;
}

bool CPimoDllModule::HoldPorts(int lower, int upper)
{
    // The phone's other interfaces are held so that no other program takes
    // them while the engine works; 0 names no port.
    const auto hold = [](platform::SerialDevice& device, int number) {
        // A number of 0 or less names no port and counts as held.
        if (number <= 0) {
            return true;
        }
        auto path = platform::PortMap::devicePath(number);
        return path.ok() && device.hold(*path).ok();
    };
    if (lower > 0) {
        bool held = false;
        // Up to kLowerPortTries attempts, each followed by 100 ms, including the one that
        // succeeds.
        for (int attempt = 0; attempt < kLowerPortTries && !held; ++attempt) {
            held = hold(m_hLowerPort, lower);
            Pause(100);
        }
        if (!held) {
            return false;
        }
    }
    // The upper port's result is ignored; only the lower port decides the outcome.
    hold(m_hUpperPort, upper);
    return true;
}

} // namespace vemo::pimo
