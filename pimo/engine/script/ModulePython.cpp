// The interpreter's boundary: the one file that reaches Python. Python
// exceptions never leave it (commands give None, the script's errors go to
// its error stream), C++ exceptions never enter Python, references are held
// by PyRef, and every entry takes the interpreter lock (GilHold).
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <frameobject.h>

#include "pimo/engine/script/ModulePython.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <limits>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/event.h"
#include "platform/thread.h"

namespace vemo::pimo {

#define MODULE_RECORD(...) Log(1, sourceName(__FILE__), __LINE__, 255, __VA_ARGS__)

// What the file's free functions may do with a module's private parts.
struct PythonBoundary {
    static ScriptResult call(CModulePython& module, std::size_t index, const ScriptArgs& args)
    {
        if (index + 1 >= module.commands_.size()) {
            return std::nullopt;
        }
        return module.commands_[index].function(args);
    }
    static void setLastErrorText(CModulePython& module, const std::string& text) { module.lastErrorText_ = text; }
    static CPythonInterpreterThread* thread(CModulePython& module) { return module.interpreterThread_; }
};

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

// A strong reference, released under the lock the owner holds.
class PyRef {
public:
    PyRef() = default;
    explicit PyRef(PyObject* object)
        : object_(object)
    {
    }
    PyRef(PyRef&& other) noexcept
        : object_(std::exchange(other.object_, nullptr))
    {
    }
    PyRef& operator=(PyRef&&) = delete;
    ~PyRef() { Py_XDECREF(object_); }
    PyObject* get() const { return object_; }
    PyObject* release() { return std::exchange(object_, nullptr); }
    explicit operator bool() const { return object_ != nullptr; }

private:
    PyObject* object_ = nullptr;
};

// Holds the interpreter lock for the calling thread (reentrant).
class GilHold {
public:
    GilHold()
        : state_(PyGILState_Ensure())
    {
    }
    ~GilHold() { PyGILState_Release(state_); }
    GilHold(const GilHold&) = delete;
    GilHold& operator=(const GilHold&) = delete;

private:
    PyGILState_STATE state_;
};

// The thread rule of every value below: only a thread holding the lock.
void requireLock()
{
    if (!PyGILState_Check()) {
        std::fputs("pimo engine: Python entered without the interpreter lock\n", stderr);
        std::abort();
    }
}

// Process-wide values.
CModulePython* currentModule = nullptr;
std::mutex stateMutex;
std::condition_variable threadEnded;
int interpreterState = 0;
int liveThreads = 0;
bool suspended = false;
platform::Event& idleEvent()
{
    static platform::Event event(platform::Event::Reset::Manual, true);
    return event;
}
// Under the interpreter lock.
std::string redirectBuffer;
std::string lastScriptFile;
int lastScriptLine = 0;

// The method tables handed to the interpreter, kept until it shuts down.
std::list<std::vector<PyMethodDef>> methodTables;

constexpr char kCancelledText[] = "script execution cancelled";

// The product-script calls (ImportScript, CallScriptFunction) and their
// cancellation. A cancelled call raises KeyboardInterrupt at its next line
// (the call trace). A call waiting inside the interpreter (time.sleep, a
// read) reaches no line: the wake signal makes its system call fail with
// EINTR, and the interpreter, before it waits again, runs the signal's
// handler, which raises. The interpreter runs handlers only on the thread
// that set it up, so only a call on that thread (the engine's) is woken,
// and never inside our own code: a command, whose waits end by the
// engine's own abort, or the printing of the call's error, which must reach
// the log whole. One caller at a time; thread-safe.
class ScriptCalls {
public:
    // The calling thread enters or leaves a call; nested calls count once.
    // True for the outermost.
    bool enter()
    {
        if (callDepth++ > 0) {
            return false;
        }
        std::lock_guard lock(mutex_);
        caller_ = platform::currentThreadHandle();
        callerWakeable_ = wakeable_ && platform::isCurrentThread(*wakeable_);
        ownCode_ = 0;
        return true;
    }
    void leave()
    {
        if (--callDepth > 0) {
            return;
        }
        std::lock_guard lock(mutex_);
        caller_.reset();
        callerWakeable_ = false;
    }
    // The calling thread runs our own code (inside a call or not); nested.
    void enterOwnCode() { countOwnCode(1); }
    void leaveOwnCode() { countOwnCode(-1); }

    // Any thread.
    void cancel(bool cancelled)
    {
        cancelled_.store(cancelled);
        std::lock_guard lock(mutex_);
        if (cancelled && callerWakeable_ && ownCode_ == 0) {
            platform::wakeThread(*caller_);
        }
    }
    bool cancelled() const { return cancelled_.load(); }
    // The wake handler's test: a cancelled call runs here, in the interpreter.
    bool cancelledHere() const
    {
        if (!cancelled_.load()) {
            return false;
        }
        std::lock_guard lock(mutex_);
        return caller_ && platform::isCurrentThread(*caller_) && ownCode_ == 0;
    }
    // The thread whose calls can be woken (the one whose handler is
    // installed), or none.
    void setWakeable(std::optional<platform::ThreadHandle> thread)
    {
        std::lock_guard lock(mutex_);
        wakeable_ = thread;
    }

private:
    void countOwnCode(int step)
    {
        std::lock_guard lock(mutex_);
        if (caller_ && platform::isCurrentThread(*caller_)) {
            ownCode_ += step;
        }
    }

    static thread_local int callDepth;
    mutable std::mutex mutex_;
    std::optional<platform::ThreadHandle> caller_; // the thread in a call
    std::optional<platform::ThreadHandle> wakeable_;
    bool callerWakeable_ = false;
    int ownCode_ = 0; // the caller's depth in our own code

    std::atomic<bool> cancelled_{false};
};
thread_local int ScriptCalls::callDepth = 0;

ScriptCalls& scriptCalls()
{
    static ScriptCalls calls;
    return calls;
}

// Our own code inside a script call: no wake-up lands in it.
class OwnCode {
public:
    OwnCode() { scriptCalls().enterOwnCode(); }
    ~OwnCode() { scriptCalls().leaveOwnCode(); }
    OwnCode(const OwnCode&) = delete;
    OwnCode& operator=(const OwnCode&) = delete;
};

// True on the interpreter thread: its run has a trace of its own.
thread_local bool onRunThread = false;

std::mutex observerMutex;
CPythonInterpreterThread::ResultObserver resultObserver;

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
    CModulePython* module = CModulePython::Current();
    ScriptResult result;
    // A cancelled call is not woken inside a command: the command's own
    // waits end by the engine's abort, and its system calls are not ours
    // to interrupt.
    OwnCode ownCode;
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
    PyObject* text = textOf(*result);
    if (text == nullptr) {
        PyErr_Clear();
        Py_RETURN_NONE;
    }
    return text;
}

constexpr std::size_t kMaxCommands = 64;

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

int lineTrace(PyObject* /*object*/, PyFrameObject* frame, int what, PyObject* /*argument*/);

} // namespace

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

namespace {

ScriptResult commandLog(const ScriptArgs& args)
{
    CModulePython* module = CModulePython::Current();
    if (module == nullptr) {
        return std::nullopt;
    }
    std::string text;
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
    if (!ParseScriptArgs(args, "is")) {
        module->MODULE_RECORD("CModulePython::CommandRedirectOut: PyArg_ParseTuple() failed!");
        return std::nullopt;
    }
    const bool toOut = args[0].number != 0;
    if (args[1].text != "\n") {
        redirectBuffer += args[1].text;
        return std::nullopt;
    }
    if (!toOut) {
        PythonBoundary::setLastErrorText(*module, redirectBuffer);
    }
    module->Log(0, sourceName(__FILE__), __LINE__, 255, "PYTHON %s:\n%s", toOut ? "OUT" : "ERR",
        redirectBuffer.c_str());
    redirectBuffer.clear();
    return std::nullopt;
}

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

int lineTrace(PyObject* /*object*/, PyFrameObject* frame, int what, PyObject* /*argument*/)
{
    if (what != PyTrace_LINE) {
        return 0;
    }
    const std::string fileName = fileNameOf(frame);
    if (fileName != "<string>") {
        // The caller's references are borrowed for the walk's first step.
        PyFrameObject* at = frame;
        Py_INCREF(at);
        while (at != nullptr) {
            lastScriptFile = fileName;
            lastScriptLine = PyFrame_GetLineNumber(at);
            PyFrameObject* back = PyFrame_GetBack(at);
            Py_DECREF(at);
            at = back;
        }
        CModulePython* module = CModulePython::Current();
        CPythonInterpreterThread* thread = module ? PythonBoundary::thread(*module) : nullptr;
        if (thread != nullptr && thread->GetTraceReports()) {
            CModuleMessage message(older::CMD_PYTHON2PARENT_TRACEINFO);
            message.m_strParam1 = lastScriptFile;
            message.m_nParam1 = lastScriptLine;
            thread->SendToParent(message);
        }
    }
    // A suspended run waits here, without the lock, for its resumption.
    {
        std::unique_lock lock(stateMutex);
        if (suspended && interpreterState != 3) {
            lock.unlock();
            Py_BEGIN_ALLOW_THREADS
            {
                std::unique_lock waiting(stateMutex);
                threadEnded.wait(waiting, [] { return !suspended || interpreterState == 3; });
            }
            Py_END_ALLOW_THREADS lock.lock();
        }
        // The redirection's own code ("<string>") runs on, so that the
        // cancelled script's traceback still reaches the log.
        if (interpreterState == 3 && fileName != "<string>") {
            lock.unlock();
            PyErr_SetString(PyExc_KeyboardInterrupt, kCancelledText);
            return -1;
        }
    }
    return 0;
}

// The trace of a product-script call: a cancelled call raises at its next
// line, outside our own code and the redirection's ("<string>"), so that
// the traceback still reaches the log.
int callTrace(PyObject* /*object*/, PyFrameObject* frame, int what, PyObject* /*argument*/)
{
    if (what != PyTrace_LINE || !scriptCalls().cancelled() || !scriptCalls().cancelledHere()
        || fileNameOf(frame) == "<string>") {
        return 0;
    }
    PyErr_SetString(PyExc_KeyboardInterrupt, kCancelledText);
    return -1;
}

// One product-script call on the calling thread, under the interpreter lock:
// cancellable by its trace (the interpreter thread's run keeps its own) and
// by the wake signal.
class ScriptCall {
public:
    ScriptCall()
        : outermost_(scriptCalls().enter())
    {
        if (outermost_ && !onRunThread) {
            PyEval_SetTrace(callTrace, nullptr);
        }
    }
    ~ScriptCall()
    {
        if (outermost_ && !onRunThread) {
            PyEval_SetTrace(nullptr, nullptr);
        }
        scriptCalls().leave();
    }
    ScriptCall(const ScriptCall&) = delete;
    ScriptCall& operator=(const ScriptCall&) = delete;

private:
    bool outermost_;
};

// The wake signal's handler (signum, frame): raises in a cancelled call,
// does nothing anywhere else.
PyObject* wakeHandler(PyObject* /*self*/, PyObject* /*args*/)
{
    if (scriptCalls().cancelledHere()) {
        PyErr_SetString(PyExc_KeyboardInterrupt, kCancelledText);
        return nullptr;
    }
    Py_RETURN_NONE;
}
PyMethodDef wakeHandlerMethod{"script_call_wake", wakeHandler, METH_VARARGS, nullptr};

// On the thread that set the interpreter up, the only one that runs signal
// handlers: installs the wake signal's handler. Importing the signal module
// gives SIGINT the interpreter's own handler when the program had none; it
// goes back to the program's default, whose signals are its own (the front
// end takes SIGINT through its signal watcher). True when installed.
bool installWakeHandler()
{
    requireLock();
    PyRef module(PyImport_ImportModule("signal"));
    PyRef defaultInt(module ? PyObject_GetAttrString(module.get(), "default_int_handler") : nullptr);
    PyRef interrupt(module ? PyObject_GetAttrString(module.get(), "SIGINT") : nullptr);
    PyRef current(interrupt ? PyObject_CallMethod(module.get(), "getsignal", "O", interrupt.get()) : nullptr);
    if (current && defaultInt && current.get() == defaultInt.get()) {
        PyRef programDefault(PyObject_GetAttrString(module.get(), "SIG_DFL"));
        PyRef put(programDefault
                ? PyObject_CallMethod(module.get(), "signal", "OO", interrupt.get(), programDefault.get())
                : nullptr);
    }
    PyErr_Clear();
    PyRef handler(PyCFunction_New(&wakeHandlerMethod, nullptr));
    PyRef installed(handler && module
            ? PyObject_CallMethod(module.get(), "signal", "iO", platform::threadWakeSignal(), handler.get())
            : nullptr);
    PyErr_Clear();
    return static_cast<bool>(installed);
}

// Prints the pending error to the scripts' error stream (the log) and
// clears it. A SystemExit is printed as any other error: PyErr_Print would
// end the whole program with the script's exit code.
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

// Runs a script file in __main__ as PyRun_SimpleFile does (with __file__
// set for the run when the module has none), without its end of the whole
// program on SystemExit: an error is printed. Closes the file; 0 or -1.
int runScriptFile(std::FILE* file, const std::string& path)
{
    requireLock();
    PyObject* main = PyImport_AddModule("__main__"); // borrowed
    PyObject* globals = main ? PyModule_GetDict(main) : nullptr; // borrowed
    if (globals == nullptr) {
        std::fclose(file);
        printScriptError();
        return -1;
    }
    bool setFile = false;
    if (PyDict_GetItemString(globals, "__file__") == nullptr) {
        PyRef name(textOf(path));
        setFile = name && PyDict_SetItemString(globals, "__file__", name.get()) == 0
            && PyDict_SetItemString(globals, "__cached__", Py_None) == 0;
        PyErr_Clear();
    }
    PyRef result(PyRun_FileExFlags(file, path.c_str(), Py_file_input, globals, globals, 1, nullptr));
    if (!result) {
        printScriptError();
    }
    if (setFile) {
        PyDict_DelItemString(globals, "__file__");
        PyDict_DelItemString(globals, "__cached__");
        PyErr_Clear();
    }
    return result ? 0 : -1;
}

} // namespace

// ---- the interpreter thread ----

void CPythonInterpreterThread::SetResultObserver(ResultObserver observer)
{
    std::lock_guard lock(observerMutex);
    resultObserver = std::move(observer);
}

CPythonInterpreterThread::CPythonInterpreterThread(CModulePython* parent, bool traceReports)
    : parent_(parent)
    , traceReports_(traceReports)
{
    CModulePython::SetInterpreterState(1);
}

CPythonInterpreterThread::~CPythonInterpreterThread()
{
    CModulePython::SetInterpreterState(0);
}

// The thread exists only once its gate opens, so "created suspended"
// needs no suspension of a running thread.
CPythonInterpreterThread* CPythonInterpreterThread::Create(CModulePython* parent, bool traceReports)
{
    if (CModulePython::GetInterpreterState() != 0) {
        return nullptr;
    }
    auto* thread = new CPythonInterpreterThread(parent, traceReports);
    if (!thread->InitInstance()) {
        delete thread;
        return nullptr;
    }
    return thread;
}

void CPythonInterpreterThread::ResumeThread()
{
    {
        std::lock_guard lock(stateMutex);
        ++liveThreads;
    }
    try {
        std::thread([this] { Main(); }).detach();
    } catch (const std::system_error&) {
        std::lock_guard lock(stateMutex);
        --liveThreads;
        threadEnded.notify_all();
    }
}

void CPythonInterpreterThread::Main()
{
    Run();
    delete this;
    std::lock_guard lock(stateMutex);
    --liveThreads;
    threadEnded.notify_all();
}

bool CPythonInterpreterThread::SendToParent(const CModuleMessage& message)
{
    std::lock_guard lock(observerMutex);
    if (resultObserver) {
        resultObserver(message);
    }
    return true;
}

int CPythonInterpreterThread::Run()
{
    GilHold gil;
    onRunThread = true;
    CModulePython::SetInterpreterState(2);
    PyEval_SetTrace(lineTrace, nullptr);
    const auto result = [this](CModuleMessageTypeAccessor type, const std::string& text, int flag) {
        CModuleMessage message(type);
        message.m_strParam1 = text;
        message.m_nParam1 = flag;
        SendToParent(message);
    };
    FILE* script = std::fopen(scriptPath_.c_str(), "r");
    if (script == nullptr) {
        char text[1200];
        std::snprintf(text, sizeof text, "File [%s] not found!", scriptPath_.c_str());
        result(older::CMD_PYTHON2PARENT_EXECUTEERROR, text, 0);
        PyEval_SetTrace(nullptr, nullptr);
        return -1;
    }
    const int ran = runScriptFile(script, scriptPath_);
    PyEval_SetTrace(nullptr, nullptr);
    if (ran == 0) {
        result(older::CMD_PYTHON2PARENT_EXECUTIONFINISHED, scriptPath_, 0);
    } else if (CModulePython::GetInterpreterState() == 3) {
        result(older::CMD_PYTHON2PARENT_EXECUTIONFINISHED, scriptPath_, 1);
    } else {
        char text[1200];
        std::snprintf(text, sizeof text, "ERROR in [%s]! See PYTHON logs for details!", scriptPath_.c_str());
        result(older::CMD_PYTHON2PARENT_EXECUTEERROR, text, 0);
    }
    return 0;
}

// ---- the module ----

CModulePython::CModulePython(const std::string& name, const std::string& nameSuffix)
    : CModuleBase(name, nameSuffix)
{
    commands_.reserve(kMaxCommands + 1);
    commands_.push_back(Command{nullptr, nullptr, 0, nullptr});
    currentModule = this;
    // A new module's calls run: a cancellation of the one before is over.
    scriptCalls().cancel(false);
}

void CModulePython::WaitForRunEnd()
{
    std::unique_lock lock(stateMutex);
    threadEnded.wait(lock, [] { return liveThreads == 0; });
}

CModulePython::~CModulePython()
{
    // A run left to end by itself still uses this module: wait for it.
    WaitForRunEnd();
    if (interpreterUp_) {
        PyEval_RestoreThread(static_cast<PyThreadState*>(savedThreadState_));
        scriptCalls().setWakeable(std::nullopt);
        redirectBuffer.clear();
        lastScriptFile.clear();
        lastScriptLine = 0;
        Py_FinalizeEx();
        methodTables.clear();
    }
    if (currentModule == this) {
        currentModule = nullptr;
    }
}

CModulePython* CModulePython::Current()
{
    return currentModule;
}

bool CModulePython::SetInterpreterState(int state)
{
    std::lock_guard lock(stateMutex);
    switch (state) {
    case 0:
        interpreterState = 0;
        suspended = false;
        if (currentModule != nullptr) {
            currentModule->interpreterThread_ = nullptr;
        }
        idleEvent().set();
        break;
    case 1:
        if (interpreterState != 0) {
            return false;
        }
        interpreterState = 1;
        break;
    case 2:
        interpreterState = 2;
        idleEvent().reset();
        break;
    case 3:
        if (interpreterState != 2) {
            return false;
        }
        interpreterState = 3;
        break;
    default: return false;
    }
    threadEnded.notify_all();
    return true;
}

int CModulePython::GetInterpreterState()
{
    std::lock_guard lock(stateMutex);
    return interpreterState;
}

bool CModulePython::WaitForIdle(DWORD milliseconds)
{
    return idleEvent().wait(platform::Milliseconds(platform::scaledMs(milliseconds)));
}

bool CModulePython::OnInit()
{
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
        savedThreadState_ = PyEval_SaveThread();
    }
    GilHold gil;
    if (interpreterUp_ && installWakeHandler()) {
        scriptCalls().setWakeable(platform::currentThreadHandle());
    }
    const std::string name = GetName();
    ownModule_ = PyImport_AddModule(name.c_str());
    if (ownModule_ == nullptr) {
        PyErr_Clear();
        MODULE_RECORD("OnInit() ERROR: PyImport_AddModule(\"%s\" failed!", name.c_str());
        return false;
    }
    AddPythonCommand("LOG", commandLog, 1);
    AddPythonCommand("RedirectOut", commandRedirectOut, 1);
    if (!InscribeOwnPythonIdentifiers()) {
        MODULE_RECORD("OnInit() ERROR: InscribeOwnPythonIdentifiers() failed!");
        return false;
    }
    std::vector<PyMethodDef> table;
    for (std::size_t i = 0; i + 1 < commands_.size(); ++i) {
        table.push_back(PyMethodDef{commands_[i].name, kTrampolines[i], METH_VARARGS, commands_[i].doc});
    }
    table.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
    // The interpreter keeps pointers into the table: it lives as the module does.
    methodTables.push_back(std::move(table));
    if (PyModule_AddFunctions(static_cast<PyObject*>(ownModule_), methodTables.back().data()) != 0) {
        PyErr_Clear();
        MODULE_RECORD("OnInit() ERROR: Py_InitModule() failed!");
        return false;
    }
    if (PyRun_SimpleString(kRedirectProgram) < 0) {
        MODULE_RECORD("OnInit() ERROR: PyRun_SimpleString(%s) failed!", kRedirectProgram);
        return false;
    }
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
        MODULE_RECORD("CModulePython::OnStartupCompleted() %s", kNoOwnModule);
        return false;
    }
    return true;
}

void CModulePython::endStuckRun(const char* killedText)
{
    OnCmdCancelExecution();
    {
        std::lock_guard lock(stateMutex);
        suspended = false;
        threadEnded.notify_all();
    }
    if (!WaitForIdle(kIdleWaitMs)) {
        std::lock_guard lock(stateMutex);
        interpreterThread_ = nullptr;
        MODULE_RECORD("%s", killedText);
    }
}

bool CModulePython::OnClose()
{
    if (GetInterpreterState() != 0 && !WaitForIdle(kIdleWaitMs)) {
        endStuckRun("CModulePython::OnClose(): PYTHON interpreter thread killed with brute force!");
    }
    return true;
}

bool CModulePython::InscribeOwnPythonIdentifiers()
{
    MODULE_RECORD("CModulePython::InscribeOwnPythonIdentifiers(): THIS IS DEFAULT InscribeOwnPythonIdentifiers()! "
                  "Derive this in own module!");
    return false;
}

bool CModulePython::AddPythonCommand(const char* name, PythonCommand function, int flags)
{
    if (ownModule_ == nullptr) {
        MODULE_RECORD("CModulePython::AddPythonCommand() %s", kNoOwnModule);
        return false;
    }
    if (name == nullptr || function == nullptr || commands_.size() > kMaxCommands) {
        return false;
    }
    const char* kept = texts_.emplace_back(name).c_str();
    char doc[512];
    std::snprintf(doc, sizeof doc, "KOR Python Module [%s] extension command [%s]", GetName().c_str(), name);
    const char* keptDoc = texts_.emplace_back(doc).c_str();
    commands_.insert(commands_.end() - 1, Command{kept, function, flags, keptDoc});
    return true;
}

template <class MakeValue> bool CModulePython::addVariable(const char* name, const MakeValue& makeValue)
{
    if (ownModule_ == nullptr) {
        MODULE_RECORD("CModulePython::AddPythonVariable() %s", kNoOwnModule);
        return false;
    }
    GilHold gil;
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
    return addVariable(name, [&] { return textOf(text); });
}

bool CModulePython::AddPythonVariable(const char* name, long number)
{
    return addVariable(name, [&] { return PyLong_FromLong(number); });
}

bool CModulePython::OnCmdRunScript(const std::string& scriptPath, const std::string& searchPaths)
{
    if (GetInterpreterState() != 0) {
        std::string running;
        {
            std::lock_guard lock(stateMutex);
            running = interpreterThread_ ? interpreterThread_->GetScriptPath() : "";
        }
        MODULE_RECORD("CModulePython::OnCmdRunScript(): ERROR: Interpreter already busy with script [%s]!",
            running.c_str());
        return false;
    }
    {
        GilHold gil;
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
        std::lock_guard lock(stateMutex);
        interpreterThread_ = thread;
    }
    thread->ResumeThread();
    return true;
}

void CModulePython::appendSearchPaths(const std::string& searchPaths)
{
    requireLock();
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
        PyRef entry(textOf(piece));
        const int present = entry ? PySequence_Contains(path, entry.get()) : -1;
        if (present == 0) {
            PyList_Append(path, entry.get());
        }
        PyErr_Clear();
    }
}

void* CModulePython::ImportScript(const std::string& folders, const std::string& moduleName)
{
    GilHold gil;
    ScriptCall call;
    appendSearchPaths(folders);
    PyRef importlib(PyImport_ImportModule("importlib"));
    if (importlib) {
        PyRef done(PyObject_CallMethod(importlib.get(), "invalidate_caches", nullptr));
    }
    PyErr_Clear();
    PyRef name(textOf(moduleName));
    PyObject* module = name ? PyImport_Import(name.get()) : nullptr;
    if (module == nullptr) {
        printScriptError();
    }
    return module;
}

bool CModulePython::HasScriptFunction(void* module, const char* name)
{
    if (module == nullptr) {
        return false;
    }
    GilHold gil;
    PyRef function(PyObject_GetAttrString(static_cast<PyObject*>(module), name));
    PyErr_Clear();
    return function && PyCallable_Check(function.get());
}

ScriptCallResult CModulePython::CallScriptFunction(void* module, const char* name, const std::vector<std::string>& args)
{
    ScriptCallResult result;
    if (module == nullptr) {
        return result;
    }
    GilHold gil;
    ScriptCall call;
    PyRef function(PyObject_GetAttrString(static_cast<PyObject*>(module), name));
    if (!function || !PyCallable_Check(function.get())) {
        PyErr_Clear();
        return result;
    }
    PyRef tuple(PyTuple_New(static_cast<Py_ssize_t>(args.size())));
    if (!tuple) {
        printScriptError();
        result.outcome = ScriptCallResult::Outcome::Raised;
        return result;
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        PyObject* text = textOf(args[i]);
        if (text == nullptr) {
            printScriptError();
            result.outcome = ScriptCallResult::Outcome::Raised;
            return result;
        }
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), text); // steals
    }
    PyRef value(PyObject_CallObject(function.get(), tuple.get()));
    if (!value) {
        printScriptError();
        result.outcome = ScriptCallResult::Outcome::Raised;
    } else if (PyLong_Check(value.get())) {
        if (PyErr_Occurred()) {
            printScriptError();
        }
        result.outcome = ScriptCallResult::Outcome::Integer;
    } else if (PyUnicode_Check(value.get())) {
        result.outcome = ScriptCallResult::Outcome::Text;
        result.text = bytesOf(value.get());
    } else {
        result.outcome = ScriptCallResult::Outcome::Other;
    }
    return result;
}

void CModulePython::CancelScriptCalls(bool cancel)
{
    scriptCalls().cancel(cancel);
}

void CModulePython::ReleaseScript(void* module)
{
    if (module != nullptr) {
        GilHold gil;
        Py_DECREF(static_cast<PyObject*>(module));
    }
}

bool CModulePython::OnCmdCancelExecution()
{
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
    std::lock_guard lock(stateMutex);
    if (interpreterThread_ == nullptr) {
        MODULE_RECORD("CModulePython::SuspendInterpreterThread() ERROR: Interpreter not running!");
        return false;
    }
    suspended = true;
    return true;
}

bool CModulePython::ResumeInterpreterThread()
{
    std::lock_guard lock(stateMutex);
    if (interpreterThread_ == nullptr) {
        MODULE_RECORD("CModulePython::ResumeInterpreterThread() ERROR: No exisiting interpreter thread!");
        return false;
    }
    suspended = false;
    threadEnded.notify_all();
    return true;
}

std::string CModulePython::GetLastErrorText() const
{
    if (!Py_IsInitialized()) {
        return lastErrorText_;
    }
    GilHold gil;
    return lastErrorText_;
}

bool CModulePython::OnCmdPython2ParentExecuteError(CModuleMessage& message)
{
    MODULE_RECORD("%s", message.m_strParam1.c_str());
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
