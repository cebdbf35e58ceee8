// The older-framework module that embeds the Python interpreter: an
// extension module named after the module whose commands a derived module
// registers (LOG and RedirectOut are its own), the scripts' output and
// error streams in the module's log, and one script run at a time on an
// interpreter thread with a line trace that serves cancellation and
// suspension.
//
// Threads: set-up, OnCmdRunScript, OnClose and the handlers on the owner's
// thread; scripts on the interpreter thread; commands on whichever thread
// runs Python. Every entry into Python takes the interpreter lock; the
// lock is the only one around Python's state, RedirectOut's line buffer and
// the last file and line. Python itself is reached only in the boundary:
// ModulePython_boundary.h and the files that include it, ModulePython.cpp
// (the module, its commands and the runs' state), ModulePython_thread.cpp
// (the interpreter thread) and ModulePython_calls.cpp (the product-script
// calls).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pimo/engine/ModuleBase.h"
#include "platform/time_scale.h"

namespace vemo::pimo {

// A value a script passed to a command, as the interpreter's boundary
// hands it over: integers (bool included) with their value, texts as their
// UTF-8 bytes, anything else by its text form (str()).
struct ScriptValue {
    enum class Kind { Integer, Text, Other };
    Kind kind = Kind::Other;
    long long number = 0;
    bool fitsInt = false;
    // The text form of every value; for a text its bytes.
    std::string text;
};
using ScriptArgs = std::vector<ScriptValue>;
// What a command gives the script: None or a text (bytes, zeros kept).
using ScriptResult = std::optional<std::string>;
using PythonCommand = ScriptResult (*)(const ScriptArgs& args);

// True when the arguments match the format: one letter per argument,
// "s" a text, "i" an integer that fits an int.
bool ParseScriptArgs(const ScriptArgs& args, const char* format);

namespace older {
MODULE_MESSAGE_OLD(CMD_PYTHON2PARENT_EXECUTEERROR)
MODULE_MESSAGE_OLD(CMD_PYTHON2PARENT_EXECUTIONFINISHED)
MODULE_MESSAGE_OLD(CMD_PYTHON2PARENT_TRACEINFO)
} // namespace older

// What a call into a product script's function gave.
struct ScriptCallResult {
    enum class Outcome { Missing, Raised, Integer, Text, Other };
    Outcome outcome = Outcome::Missing;
    std::string text; // a text result's bytes
};

class CModulePython;

class CPythonInterpreterThread {
public:
    // Where the thread's result messages go: nowhere but to this observer,
    // which tests install (process-wide; empty: nothing observes).
    using ResultObserver = std::function<void(const CModuleMessage& message)>;
    static void SetResultObserver(ResultObserver observer);

    // A thread held at its start gate; null when it cannot be created.
    static CPythonInterpreterThread* Create(CModulePython* parent, bool traceReports);

    const char* GetRuntimeClassName() const { return "CPythonInterpreterThread"; }
    bool InitInstance() { return true; }
    void SetScriptPath(const std::string& path) { scriptPath_ = path; }
    const std::string& GetScriptPath() const { return scriptPath_; }
    bool GetTraceReports() const { return traceReports_; }
    // Opens the start gate; the object deletes itself when the run ends.
    void ResumeThread();
    // Accepts the message, delivers it to nobody (but the observer).
    bool SendToParent(const CModuleMessage& message);

private:
    CPythonInterpreterThread(CModulePython* parent, bool traceReports);
    ~CPythonInterpreterThread();
    void Main();
    int Run();

    // The module that made the thread; its results go to no parent here.
    [[maybe_unused]] CModulePython* parent_;
    std::string scriptPath_;
    bool traceReports_;
};

class CModulePython : public CModuleBase {
public:
    PUBLISH_MESSAGE_OLD(MSG_PYTHON_EXECUTEERROR)
    PUBLISH_MESSAGE_OLD(MSG_PYTHON_EXECUTION_ENDED)
    PUBLISH_MESSAGE_OLD(MSG_PYTHON_TRACEINFO)

    // The wait of OnClose and the handlers for a run to end (scaled).
    static constexpr DWORD kIdleWaitMs = 5000;

    CModulePython(const std::string& name, const std::string& nameSuffix);
    ~CModulePython() override;

    bool OnInit() override;
    bool OnClose() override;
    bool OnStartupCompleted() override;
    virtual bool InscribeOwnPythonIdentifiers();

    bool AddPythonCommand(const char* name, PythonCommand function, int flags);
    bool AddPythonVariable(const char* name, const std::string& text);
    bool AddPythonVariable(const char* name, long value);

    bool OnCmdRunScript(const std::string& scriptPath, const std::string& searchPaths);
    bool OnCmdCancelExecution();
    bool SuspendInterpreterThread();
    bool ResumeInterpreterThread();

    static bool SetInterpreterState(int state);
    static int GetInterpreterState();
    // The module constructed last (null once it is destroyed).
    static CModulePython* Current();
    // True when the idle event is set within the wait.
    static bool WaitForIdle(DWORD milliseconds);

    bool OnCmdPython2ParentExecuteError(CModuleMessage& message);
    bool OnCmdPython2ParentExecutionFinished(CModuleMessage& message);
    bool OnCmdPython2ParentTraceInfo(CModuleMessage& message);

    std::string GetLastErrorText() const;

    // Product scripts, run on the caller's thread: appends the entries of
    // the ";"/","-separated folder list that the search path lacks, then
    // imports the module by name (after the import system's caches are
    // invalidated, so a freshly written file is found). Null on failure,
    // with the interpreter's error printed to the scripts' error output (a
    // SystemExit as any other: a script never ends the program).
    void* ImportScript(const std::string& folders, const std::string& moduleName);
    bool HasScriptFunction(void* module, const char* name);
    // Calls module.name(*args) with texts. A raised error (SystemExit too)
    // is printed and cleared; an integer result prints the error pending,
    // if any.
    ScriptCallResult CallScriptFunction(void* module, const char* name, const std::vector<std::string>& args);
    // Any thread: true makes the product-script calls (ImportScript,
    // CallScriptFunction) raise KeyboardInterrupt "script execution
    // cancelled" at their next line, and wakes a call that waits inside the
    // interpreter (time.sleep) on the thread that set the interpreter up;
    // every call to it wakes again. False lets calls run again.
    static void CancelScriptCalls(bool cancel);
    void ReleaseScript(void* module);
    bool HasOwnModule() const { return ownModule_ != nullptr; }

protected:
    // Waits, without a bound, for a run left to end by itself: a derived
    // module calls it first in its destructor, before its own parts go.
    static void WaitForRunEnd();

private:
    friend class CPythonInterpreterThread;
    friend struct PythonBoundary;

    struct Command {
        const char* name;
        PythonCommand function;
        int flags;
        const char* doc;
    };

    // Ends a run that outlives the idle wait: cancellation, a second wait,
    // and when it still runs the thread is left to end by itself.
    void endStuckRun(const char* killedText);
    // Under the interpreter lock.
    void appendSearchPaths(const std::string& searchPaths);
    // AddPythonVariable's steps: the value made (a new reference, null when
    // that failed) under the interpreter lock, added to the own module and
    // imported into the scripts' namespace.
    template <class MakeValue> bool addVariable(const char* name, const MakeValue& makeValue);

    std::vector<Command> commands_;
    std::deque<std::string> texts_; // names and doc texts of the table
    void* ownModule_ = nullptr; // borrowed from the interpreter
    CPythonInterpreterThread* interpreterThread_ = nullptr;
    std::string lastErrorText_;
    bool interpreterUp_ = false;
    void* savedThreadState_ = nullptr;
};

} // namespace vemo::pimo
