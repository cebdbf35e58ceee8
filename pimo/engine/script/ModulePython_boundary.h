// The interpreter's boundary, shared by CModulePython's files and by no
// other: with them it is the one part that reaches Python. Python
// exceptions never leave it (commands give None, the script's errors go to
// its error stream), C++ exceptions never enter Python, references are held
// by PyRef, and every entry takes the interpreter lock (GilHold). Here also
// the process-wide values the files share, each with its thread rule.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <frameobject.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "pimo/engine/script/ModulePython.h"
#include "platform/thread.h"

namespace vemo::pimo {

// What the boundary's free functions may do with a module's private parts.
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

namespace python {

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

// The thread rule of the values kept under the interpreter lock: the
// process ends when the calling thread does not hold it.
void requireLock();

// Process-wide values of the interpreter's runs.
extern std::mutex stateMutex;
extern std::condition_variable threadEnded;
extern int interpreterState;
extern int liveThreads;
extern bool suspended;
// Under the interpreter lock.
extern std::string lastScriptFile;
extern int lastScriptLine;

inline constexpr char kCancelledText[] = "script execution cancelled";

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

ScriptCalls& scriptCalls();

// Our own code inside a script call: no wake-up lands in it.
class OwnCode {
public:
    OwnCode() { scriptCalls().enterOwnCode(); }
    ~OwnCode() { scriptCalls().leaveOwnCode(); }
    OwnCode(const OwnCode&) = delete;
    OwnCode& operator=(const OwnCode&) = delete;
};

// True on the interpreter thread: its run has a trace of its own.
extern thread_local bool onRunThread;

std::string bytesOf(PyObject* text);
PyObject* textOf(const std::string& bytes);
// The file name of the frame's code; empty when it has none.
std::string fileNameOf(PyFrameObject* frame);
// Prints the pending error to the scripts' error stream (the log) and
// clears it. A SystemExit is printed as any other error: PyErr_Print would
// end the whole program with the script's exit code.
void printScriptError();
// On the thread that set the interpreter up, the only one that runs signal
// handlers: installs the wake signal's handler. Importing the signal module
// gives SIGINT the interpreter's own handler when the program had none; it
// goes back to the program's default, whose signals are its own (the front
// end takes SIGINT through its signal watcher). True when installed.
bool installWakeHandler();

} // namespace python
} // namespace vemo::pimo
