// CModulePython: the module's life cycle, the interpreter's set-up and
// end, the extension module's commands, the script runs' state and their
// cancellation; with the boundary's shared values and helpers
// (ModulePython_boundary.h). The interpreter thread is in
// ModulePython_thread.cpp, the product-script calls in
// ModulePython_calls.cpp.
#include "pimo/engine/script/ModulePython_boundary.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <list>
#include <thread>
#include <vector>

#include "platform/event.h"

namespace vemo::pimo {

// Records a framework error at level 255 in the error file (id 1). It expands to a call of Log, so
// it works inside members and after "module->" alike.
#define MODULE_RECORD(...) Log(1, sourceName(__FILE__), __LINE__, 255, __VA_ARGS__)

namespace python {

// Called at every entry that touches Python objects. A caller without the interpreter lock stops
// the process here.
void requireLock()
{
    if (!PyGILState_Check()) {
        std::fputs("pimo engine: Python entered without the interpreter lock\n", stderr);
        std::abort();
    }
}

// Guards interpreterState, liveThreads, suspended and the modules' interpreterThread_. threadEnded
// is notified after changes to these.
std::mutex stateMutex;
std::condition_variable threadEnded;
// 0 means no run. SetInterpreterState allows 1 only from 0 and 3 (cancellation) only from 2, while
// 0 and 2 can always be set.
int interpreterState = 0;
int liveThreads = 0;
bool suspended = false;
// The source place that LOG records name.
std::string lastScriptFile;
int lastScriptLine = 0;

// Encodes with surrogateescape, so bytes that textOf turned into lone surrogates come back
// unchanged. A failure is cleared and yields an empty string.
std::string bytesOf(PyObject* text)
{
    PyRef encoded(PyUnicode_AsEncodedString(text, "utf-8", "surrogateescape"));
    if (!encoded) {
        PyErr_Clear();
        return {};
    }
    return std::string(PyBytes_AS_STRING(encoded.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get())));
}

PyObject* textOf(const std::string& bytes)
{
    return PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "surrogateescape");
}

// Returns the co_filename of the frame's code object as bytes. A missing code object or a
// non-string name gives an empty string with the error cleared.
std::string fileNameOf(PyFrameObject* frame)
{
    PyRef code(reinterpret_cast<PyObject*>(PyFrame_GetCode(frame)));
    PyRef name(code ? PyObject_GetAttrString(code.get(), "co_filename") : nullptr);
    if (!name || !PyUnicode_Check(name.get())) {
        PyErr_Clear();
        return {};
    }
    return bytesOf(name.get());
}

// Normalizing turns the pending error into an exception instance, and attaching the traceback lets
// PyErr_Display print it. The display goes to sys.stderr, which OnInit points at RedirectOut.
// Without a pending error nothing is printed.
void printScriptError()
{
    requireLock();
    OwnCode printing;
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    if (type == nullptr) {
        return;
    }
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value != nullptr && traceback != nullptr) {
        PyException_SetTraceback(value, traceback);
    }
    PyErr_Display(type, value, traceback);
    PyErr_Clear();
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
}

namespace {

constexpr char kNoOwnModule[] = "ERROR: No own module existing in PYTHON environment! Ensure that "
                                "CModulePython::OnInit() is called immediatly in OnInit() of your "
                                "CModulePython-derived class!";

// The redirection of the scripts' streams; `flush`, which Python 3 calls,
// does nothing.
constexpr char kRedirectProgram[] = "import sys\nclass RedirectIOStream:\n\tdef __init__(self, AsStdOut=True):\n"
                                    "\t\tself.m_AsStdOut=AsStdOut\n\tdef write(self, message):\n"
                                    "\t\tRedirectOut (self.m_AsStdOut, message)\n\tdef flush(self):\n\t\tpass\n"
                                    "sys.stdout = RedirectIOStream()\nsys.stderr = RedirectIOStream(False)\n";

// Process-wide values.
CModulePython* currentModule = nullptr;
// Set while no run goes: state 0 sets it and state 2 resets it. WaitForIdle waits on it.
platform::Event& idleEvent()
{
    static platform::Event event(platform::Event::Reset::Manual, true);
    return event;
}
// Under the interpreter lock.
std::string redirectBuffer;

// The method tables handed to the interpreter, kept until it shuts down.
std::list<std::vector<PyMethodDef>> methodTables;

// Strings convert directly; other objects go through str(), so 42 gives "42" and True gives
// "True". A failing str() gives an empty text.
std::string textFormOf(PyObject* object)
{
    if (PyUnicode_Check(object)) {
        return bytesOf(object);
    }
    PyRef text(PyObject_Str(object));
    if (!text) {
        PyErr_Clear();
        return {};
    }
    return bytesOf(text.get());
}

// Each tuple item keeps its text form; strings are marked Text and ints Integer with their value.
// Any other object keeps the default kind, which ParseScriptArgs rejects for both letters. bool
// counts as int, so True becomes Integer 1.
ScriptArgs argsOf(PyObject* tuple)
{
    ScriptArgs args;
    const Py_ssize_t count = tuple && PyTuple_Check(tuple) ? PyTuple_GET_SIZE(tuple) : 0;
    args.reserve(static_cast<std::size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = PyTuple_GET_ITEM(tuple, i);
        ScriptValue value;
        value.text = textFormOf(item);
        if (PyUnicode_Check(item)) {
            value.kind = ScriptValue::Kind::Text;
        } else if (PyLong_Check(item)) {
            value.kind = ScriptValue::Kind::Integer;
            int overflow = 0;
            // 2**40 fits a long long but not an int, so fitsInt is false; 2**70 sets overflow and
            // leaves fitsInt false as well.
            value.number = PyLong_AsLongLongAndOverflow(item, &overflow);
            value.fitsInt = overflow == 0 && value.number >= std::numeric_limits<int>::min()
                && value.number <= std::numeric_limits<int>::max();
            PyErr_Clear();
        }
        args.push_back(std::move(value));
    }
    return args;
}

// Every command of the extension module enters here: the table entry's
// function on the converted arguments; its text, or None.
PyObject* dispatch(std::size_t index, PyObject* args)
{
    requireLock();
    // Without a current module the command does nothing and returns None.
    CModulePython* module = CModulePython::Current();
    ScriptResult result;
    // A cancelled call is not woken inside a command: the command's own
    // waits end by the engine's abort, and its system calls are not ours
    // to interrupt.
    OwnCode ownCode;
    // No C++ exception may cross into the interpreter: a std::exception is recorded, and every
    // exception turns into None.
    try {
        if (module != nullptr) {
            result = PythonBoundary::call(*module, index, argsOf(args));
        }
    } catch (const std::exception& error) {
        module->Log(1, sourceName(__FILE__), __LINE__, 255, "Script command failed: %s", error.what());
        result.reset();
    } catch (...) {
        result.reset();
    }
    if (!result) {
        Py_RETURN_NONE;
    }
    // Decoding with surrogateescape accepts results that are not valid UTF-8; any remaining decode
    // failure gives None.
    PyObject* text = textOf(*result);
    if (text == nullptr) {
        PyErr_Clear();
        Py_RETURN_NONE;
    }
    return text;
}

// Matches the number of trampolines. AddPythonCommand stops at 64 commands plus the closing entry.
constexpr std::size_t kMaxCommands = 64;

// A PyCFunction receives no command number, so each index gets its own instantiation that passes
// its Index to dispatch.
template <std::size_t Index> PyObject* trampoline(PyObject* /*self*/, PyObject* args)
{
    return dispatch(Index, args);
}

template <std::size_t... Index>
constexpr std::array<PyCFunction, sizeof...(Index)> trampolinesOf(std::index_sequence<Index...>)
{
    return {&trampoline<Index>...};
}
constexpr auto kTrampolines = trampolinesOf(std::make_index_sequence<kMaxCommands>());

ScriptResult commandLog(const ScriptArgs& args)
{
    CModulePython* module = CModulePython::Current();
    if (module == nullptr) {
        return std::nullopt;
    }
    std::string text;
    // The text forms are joined without a separator, so LOG("a", 1) records "a1" in the log file
    // (id 0) at level 255.
    for (const ScriptValue& value : args) {
        text += value.text;
    }
    module->Log(0, lastScriptFile.c_str(), lastScriptLine, 255, "%s", text.c_str());
    return std::nullopt;
}

ScriptResult commandRedirectOut(const ScriptArgs& args)
{
    CModulePython* module = CModulePython::Current();
    if (module == nullptr) {
        return std::nullopt;
    }
    // Expects an int flag and a string, as RedirectIOStream.write passes them.
    if (!ParseScriptArgs(args, "is")) {
        module->MODULE_RECORD("CModulePython::CommandRedirectOut: PyArg_ParseTuple() failed!");
        return std::nullopt;
    }
    const bool toOut = args[0].number != 0;
    // Fragments collect until a write of exactly "\n", which is how print sends its end, so
    // print("x") flushes "x" as one record. A write of "x\n" in one piece stays buffered.
    if (args[1].text != "\n") {
        redirectBuffer += args[1].text;
        return std::nullopt;
    }
    // Text from the error stream also becomes the module's last error text, which GetLastErrorText
    // returns.
    if (!toOut) {
        PythonBoundary::setLastErrorText(*module, redirectBuffer);
    }
    module->Log(0, sourceName(__FILE__), __LINE__, 255, "PYTHON %s:\n%s", toOut ? "OUT" : "ERR",
        redirectBuffer.c_str());
    redirectBuffer.clear();
    return std::nullopt;
}

} // namespace
} // namespace python

// One letter per argument, and the counts must match: "is" accepts (1, "x") but not (1,) or (1,
// 2). 's' wants Text and 'i' an Integer that fits an int; any other letter fails. A null format
// accepts only no arguments.
bool ParseScriptArgs(const ScriptArgs& args, const char* format)
{
    const std::string letters = format ? format : "";
    if (letters.size() != args.size()) {
        return false;
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool fits = letters[i] == 's' ? args[i].kind == ScriptValue::Kind::Text
            : letters[i] == 'i'             ? args[i].kind == ScriptValue::Kind::Integer && args[i].fitsInt
                                            : false;
        if (!fits) {
            return false;
        }
    }
    return true;
}

// ---- the module ----

CModulePython::CModulePython(const std::string& name, const std::string& nameSuffix)
    : CModuleBase(name, nameSuffix)
{
    // The closing null entry stays last and commands are inserted before it. Reserving 65 slots
    // lets 64 commands fit without the vector growing.
    commands_.reserve(python::kMaxCommands + 1);
    commands_.push_back(Command{nullptr, nullptr, 0, nullptr});
    // The most recently constructed module becomes the one that commands reach through Current().
    python::currentModule = this;
    // A new module's calls run: a cancellation of the one before is over.
    python::scriptCalls().cancel(false);
}

// Blocks until liveThreads is 0, rechecking on each threadEnded notification.
void CModulePython::WaitForRunEnd()
{
    std::unique_lock lock(python::stateMutex);
    python::threadEnded.wait(lock, [] { return python::liveThreads == 0; });
}

CModulePython::~CModulePython()
{
    // A run left to end by itself still uses this module: wait for it.
    WaitForRunEnd();
    // Only the module that started the interpreter ends it. Restoring the thread state saved in
    // OnInit takes back the interpreter lock that Py_FinalizeEx needs.
    if (interpreterUp_) {
        PyEval_RestoreThread(static_cast<PyThreadState*>(savedThreadState_));
        python::scriptCalls().setWakeable(std::nullopt);
        python::redirectBuffer.clear();
        python::lastScriptFile.clear();
        python::lastScriptLine = 0;
        Py_FinalizeEx();
        // The method tables are freed only after finalization, because the interpreter held
        // pointers into them until then.
        python::methodTables.clear();
    }
    // A later module may already be current, so only this module's own entry is cleared.
    if (python::currentModule == this) {
        python::currentModule = nullptr;
    }
}

CModulePython* CModulePython::Current()
{
    return python::currentModule;
}

bool CModulePython::SetInterpreterState(int state)
{
    std::lock_guard lock(python::stateMutex);
    // Every successful change wakes the threadEnded waiters; a refused transition returns false
    // without notifying.
    switch (state) {
    case 0:
        python::interpreterState = 0;
        python::suspended = false;
        // State 0 ends a run: the suspension is lifted, the current module forgets its thread and
        // idle waiters are released.
        if (python::currentModule != nullptr) {
            python::currentModule->interpreterThread_ = nullptr;
        }
        python::idleEvent().set();
        break;
    case 1:
        if (python::interpreterState != 0) {
            return false;
        }
        python::interpreterState = 1;
        break;
    case 2:
        python::interpreterState = 2;
        // Resetting here makes WaitForIdle block until the run returns to 0.
        python::idleEvent().reset();
        break;
    case 3:
        if (python::interpreterState != 2) {
            return false;
        }
        python::interpreterState = 3;
        break;
    default: return false;
    }
    python::threadEnded.notify_all();
    return true;
}

int CModulePython::GetInterpreterState()
{
    std::lock_guard lock(python::stateMutex);
    return python::interpreterState;
}

bool CModulePython::WaitForIdle(DWORD milliseconds)
{
    return python::idleEvent().wait(platform::Milliseconds(platform::scaledMs(milliseconds)));
}

bool CModulePython::OnInit()
{
    // Only when no interpreter runs yet: it starts in an isolated configuration, without writing
    // .pyc files or installing Python signal handlers. Later modules reuse it.
    if (!Py_IsInitialized()) {
        PyConfig config;
        PyConfig_InitIsolatedConfig(&config);
        config.write_bytecode = 0;
        config.install_signal_handlers = 0;
        const PyStatus status = Py_InitializeFromConfig(&config);
        PyConfig_Clear(&config);
        if (PyStatus_Exception(status)) {
            MODULE_RECORD("OnInit() ERROR: Py_Initialize() failed! %s", status.err_msg ? status.err_msg : "");
            return false;
        }
        interpreterUp_ = true;
        // Releases the interpreter lock after start-up; the code below and other threads take it
        // through GilHold.
        savedThreadState_ = PyEval_SaveThread();
    }
    python::GilHold gil;
    // Only the module that started the interpreter installs the wake handler and names its thread
    // as the one to wake.
    if (interpreterUp_ && python::installWakeHandler()) {
        python::scriptCalls().setWakeable(platform::currentThreadHandle());
    }
    const std::string name = GetName();
    // PyImport_AddModule returns a borrowed reference to the module of this name, creating it if
    // absent; commands and variables go into it.
    ownModule_ = PyImport_AddModule(name.c_str());
    if (ownModule_ == nullptr) {
        PyErr_Clear();
        MODULE_RECORD("OnInit() ERROR: PyImport_AddModule(\"%s\" failed!", name.c_str());
        return false;
    }
    // Added only after ownModule_ is set, because AddPythonCommand refuses without it. The derived
    // InscribeOwnPythonIdentifiers must then succeed, and the default one fails.
    AddPythonCommand("LOG", python::commandLog, 1);
    AddPythonCommand("RedirectOut", python::commandRedirectOut, 1);
    if (!InscribeOwnPythonIdentifiers()) {
        MODULE_RECORD("OnInit() ERROR: InscribeOwnPythonIdentifiers() failed!");
        return false;
    }
    std::vector<PyMethodDef> table;
    // Entry i binds the name of commands_[i] to trampoline<i>, so dispatch receives the same index
    // into commands_. The sentinel is left out, and a null entry closes the table as Python
    // requires.
    for (std::size_t i = 0; i + 1 < commands_.size(); ++i) {
        table.push_back(PyMethodDef{commands_[i].name, python::kTrampolines[i], METH_VARARGS, commands_[i].doc});
    }
    table.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
    // The interpreter keeps pointers into the table: it lives as the module does.
    python::methodTables.push_back(std::move(table));
    if (PyModule_AddFunctions(static_cast<PyObject*>(ownModule_), python::methodTables.back().data()) != 0) {
        PyErr_Clear();
        MODULE_RECORD("OnInit() ERROR: Py_InitModule() failed!");
        return false;
    }
    // RedirectIOStream looks up RedirectOut only when it writes, so it can be defined before the
    // import below brings RedirectOut into __main__.
    if (PyRun_SimpleString(python::kRedirectProgram) < 0) {
        MODULE_RECORD("OnInit() ERROR: PyRun_SimpleString(%s) failed!", python::kRedirectProgram);
        return false;
    }
    // Builds, for example, "from <name> import LOG, RedirectOut" plus each derived command, so
    // scripts call them by bare name.
    std::string import = "from " + name + " import ";
    for (std::size_t i = 0; i + 1 < commands_.size(); ++i) {
        import += (i ? ", " : "") + std::string(commands_[i].name);
    }
    if (PyRun_SimpleString(import.c_str()) < 0) {
        MODULE_RECORD("OnInit() ERROR: PyRun_SimpleString(%s) failed!", import.c_str());
        return false;
    }
    AddMessageHandler(older::CMD_PYTHON2PARENT_EXECUTEERROR,
        [this](CModuleMessage& message) { return OnCmdPython2ParentExecuteError(message); });
    AddMessageHandler(older::CMD_PYTHON2PARENT_EXECUTIONFINISHED,
        [this](CModuleMessage& message) { return OnCmdPython2ParentExecutionFinished(message); });
    AddMessageHandler(older::CMD_PYTHON2PARENT_TRACEINFO,
        [this](CModuleMessage& message) { return OnCmdPython2ParentTraceInfo(message); });
    return true;
}

bool CModulePython::OnStartupCompleted()
{
    if (ownModule_ == nullptr) {
        MODULE_RECORD("CModulePython::OnStartupCompleted() %s", python::kNoOwnModule);
        return false;
    }
    return true;
}

// Asks for cancellation, which needs state 2, and lifts a suspension so a held run can see the
// request; then it waits for idle once more. If the run still does not finish, the module forgets
// its thread pointer and records killedText.
void CModulePython::endStuckRun(const char* killedText)
{
    OnCmdCancelExecution();
    {
        std::lock_guard lock(python::stateMutex);
        python::suspended = false;
        python::threadEnded.notify_all();
    }
    if (!WaitForIdle(kIdleWaitMs)) {
        std::lock_guard lock(python::stateMutex);
        interpreterThread_ = nullptr;
        MODULE_RECORD("%s", killedText);
    }
}

bool CModulePython::OnClose()
{
    // Waits only while a run goes. A run that does not become idle within kIdleWaitMs goes through
    // endStuckRun; OnClose returns true either way.
    if (GetInterpreterState() != 0 && !WaitForIdle(kIdleWaitMs)) {
        endStuckRun("CModulePython::OnClose(): PYTHON interpreter thread killed with brute force!");
    }
    return true;
}

bool CModulePython::InscribeOwnPythonIdentifiers()
{
    // Returning false makes OnInit fail, so every derived module has to provide its own version.
    MODULE_RECORD("CModulePython::InscribeOwnPythonIdentifiers(): THIS IS DEFAULT InscribeOwnPythonIdentifiers()! "
                  "Derive this in own module!");
    return false;
}

bool CModulePython::AddPythonCommand(const char* name, PythonCommand function, int flags)
{
    if (ownModule_ == nullptr) {
        MODULE_RECORD("CModulePython::AddPythonCommand() %s", python::kNoOwnModule);
        return false;
    }
    // The size limit counts the closing entry, so at 65 entries (64 commands) any further command
    // is refused.
    if (name == nullptr || function == nullptr || commands_.size() > python::kMaxCommands) {
        return false;
    }
    // PyMethodDef keeps raw pointers to the name and doc, so both texts are kept in texts_.
    // snprintf cuts a doc longer than 511 characters.
    const char* kept = texts_.emplace_back(name).c_str();
    char doc[512];
    std::snprintf(doc, sizeof doc, "KOR Python Module [%s] extension command [%s]", GetName().c_str(), name);
    const char* keptDoc = texts_.emplace_back(doc).c_str();
    commands_.insert(commands_.end() - 1, Command{kept, function, flags, keptDoc});
    return true;
}

// makeValue runs under the interpreter lock. PyModule_AddObject takes over the reference only on
// success, so a failed add releases it here. The import into __main__ lets scripts use the bare
// name, and the result reports whether that import ran.
template <class MakeValue> bool CModulePython::addVariable(const char* name, const MakeValue& makeValue)
{
    if (ownModule_ == nullptr) {
        MODULE_RECORD("CModulePython::AddPythonVariable() %s", python::kNoOwnModule);
        return false;
    }
    python::GilHold gil;
    PyObject* value = makeValue();
    if (value == nullptr || PyModule_AddObject(static_cast<PyObject*>(ownModule_), name, value) != 0) {
        Py_XDECREF(value);
        PyErr_Clear();
        return false;
    }
    const std::string import = "from " + GetName() + " import " + name;
    return PyRun_SimpleString(import.c_str()) == 0;
}

bool CModulePython::AddPythonVariable(const char* name, const std::string& text)
{
    return addVariable(name, [&] { return python::textOf(text); });
}

bool CModulePython::AddPythonVariable(const char* name, long number)
{
    return addVariable(name, [&] { return PyLong_FromLong(number); });
}

bool CModulePython::OnCmdRunScript(const std::string& scriptPath, const std::string& searchPaths)
{
    // One run at a time. The busy path reads the running script's path under stateMutex, because
    // the run can end concurrently.
    if (GetInterpreterState() != 0) {
        std::string running;
        {
            std::lock_guard lock(python::stateMutex);
            running = interpreterThread_ ? interpreterThread_->GetScriptPath() : "";
        }
        MODULE_RECORD("CModulePython::OnCmdRunScript(): ERROR: Interpreter already busy with script [%s]!",
            running.c_str());
        return false;
    }
    {
        // lastErrorText_ and sys.path are changed under the interpreter lock, the same lock
        // commandRedirectOut writes the error text under.
        python::GilHold gil;
        lastErrorText_.clear();
        appendSearchPaths(searchPaths);
    }
    CPythonInterpreterThread* thread = CPythonInterpreterThread::Create(this, false);
    if (thread == nullptr) {
        MODULE_RECORD("CModulePython::OnCmdRunScript(): ERROR: Creating interpreter thread failed!");
        return false;
    }
    thread->SetScriptPath(scriptPath);
    {
        std::lock_guard lock(python::stateMutex);
        // The thread pointer is published under stateMutex before the thread is resumed.
        interpreterThread_ = thread;
    }
    thread->ResumeThread();
    return true;
}

// Splits on ';' and ',', skips empty pieces and appends only entries that sys.path lacks, so
// "a;b,,a" appends "a" and "b" once each. A failed membership test (-1) appends nothing, and
// errors are cleared.
void CModulePython::appendSearchPaths(const std::string& searchPaths)
{
    python::requireLock();
    PyObject* path = PySys_GetObject("path"); // borrowed
    if (path == nullptr || !PyList_Check(path)) {
        MODULE_RECORD("Error getting 'path' variable from dictionary of PYTHON module sys!");
        return;
    }
    std::size_t start = 0;
    while (start <= searchPaths.size()) {
        const std::size_t end = std::min(searchPaths.find_first_of(";,", start), searchPaths.size());
        const std::string piece = searchPaths.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) {
            continue;
        }
        python::PyRef entry(python::textOf(piece));
        const int present = entry ? PySequence_Contains(path, entry.get()) : -1;
        if (present == 0) {
            PyList_Append(path, entry.get());
        }
        PyErr_Clear();
    }
}

bool CModulePython::OnCmdCancelExecution()
{
    // Cancelling only sets state 3, and the run has to notice it. From state 1 the change is
    // refused and recorded.
    if (GetInterpreterState() == 0) {
        MODULE_RECORD("CModulePython::OnCmdCancelExecution(): ERROR: Interpreter not running!");
        return false;
    }
    if (!SetInterpreterState(3)) {
        MODULE_RECORD("CModulePython::OnCmdCancelExecution() ERROR: SetInterpreterState() failed!");
        return false;
    }
    return true;
}

bool CModulePython::SuspendInterpreterThread()
{
    std::lock_guard lock(python::stateMutex);
    if (interpreterThread_ == nullptr) {
        MODULE_RECORD("CModulePython::SuspendInterpreterThread() ERROR: Interpreter not running!");
        return false;
    }
    // Only sets a flag. ResumeInterpreterThread clears it and notifies threadEnded so waiters
    // recheck.
    python::suspended = true;
    return true;
}

bool CModulePython::ResumeInterpreterThread()
{
    std::lock_guard lock(python::stateMutex);
    if (interpreterThread_ == nullptr) {
        MODULE_RECORD("CModulePython::ResumeInterpreterThread() ERROR: No exisiting interpreter thread!");
        return false;
    }
    python::suspended = false;
    python::threadEnded.notify_all();
    return true;
}

std::string CModulePython::GetLastErrorText() const
{
    // Before the interpreter starts, the text is read without the lock; afterwards lastErrorText_
    // is read under the lock it is written under.
    if (!Py_IsInitialized()) {
        return lastErrorText_;
    }
    python::GilHold gil;
    return lastErrorText_;
}

bool CModulePython::OnCmdPython2ParentExecuteError(CModuleMessage& message)
{
    MODULE_RECORD("%s", message.m_strParam1.c_str());
    // Gives the run time to end on its own after its error report, and ends it through endStuckRun
    // otherwise.
    if (GetInterpreterState() != 0 && !WaitForIdle(kIdleWaitMs)) {
        endStuckRun(
            "CModulePython::OnCmdPython2ParentExecuteError(): PYTHON interpreter thread killed with brute force!");
    }
    CModuleMessage published(MSG_PYTHON_EXECUTEERROR);
    published.m_strParam1 = message.m_strParam1;
    published.m_strParam2 = GetLastErrorText();
    return true;
}

bool CModulePython::OnCmdPython2ParentExecutionFinished(CModuleMessage& message)
{
    CModuleMessage published(MSG_PYTHON_EXECUTION_ENDED);
    published.m_strParam1 = message.m_strParam1;
    published.m_nParam1 = message.m_nParam1;
    if (GetInterpreterState() != 0 && !WaitForIdle(kIdleWaitMs)) {
        endStuckRun(
            "CModulePython::OnCmdPython2ParentExecutionFinished(): PYTHON interpreter thread killed with brute force!");
    }
    return true;
}

bool CModulePython::OnCmdPython2ParentTraceInfo(CModuleMessage& message)
{
    CModuleMessage published(MSG_PYTHON_TRACEINFO);
    published.m_strParam1 = message.m_strParam1;
    published.m_nParam1 = message.m_nParam1;
    return true;
}

} // namespace vemo::pimo
