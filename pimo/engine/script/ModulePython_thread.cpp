// CModulePython's interpreter thread (CPythonInterpreterThread): one
// script run at a time in __main__, with the line trace that serves
// cancellation and suspension and reports the script's file and line.
#include "pimo/engine/script/ModulePython_boundary.h"

#include <cstdio>
#include <system_error>
#include <thread>

namespace vemo::pimo {

namespace python {

thread_local bool onRunThread = false;

namespace {

std::mutex observerMutex;
CPythonInterpreterThread::ResultObserver resultObserver;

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
} // namespace python

void CPythonInterpreterThread::SetResultObserver(ResultObserver observer)
{
    std::lock_guard lock(python::observerMutex);
    python::resultObserver = std::move(observer);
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
        std::lock_guard lock(python::stateMutex);
        ++python::liveThreads;
    }
    try {
        std::thread([this] { Main(); }).detach();
    } catch (const std::system_error&) {
        std::lock_guard lock(python::stateMutex);
        --python::liveThreads;
        python::threadEnded.notify_all();
    }
}

void CPythonInterpreterThread::Main()
{
    Run();
    delete this;
    std::lock_guard lock(python::stateMutex);
    --python::liveThreads;
    python::threadEnded.notify_all();
}

bool CPythonInterpreterThread::SendToParent(const CModuleMessage& message)
{
    std::lock_guard lock(python::observerMutex);
    if (python::resultObserver) {
        python::resultObserver(message);
    }
    return true;
}

int CPythonInterpreterThread::Run()
{
    python::GilHold gil;
    python::onRunThread = true;
    CModulePython::SetInterpreterState(2);
    PyEval_SetTrace(python::lineTrace, nullptr);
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
    const int ran = python::runScriptFile(script, scriptPath_);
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

} // namespace vemo::pimo
