// CModulePython's product-script calls (ImportScript, CallScriptFunction,
// on their caller's thread) and their cancellation: the call trace and the
// wake signal's handler.
#include "pimo/engine/script/ModulePython_boundary.h"

#include <string>
#include <vector>

#include "platform/thread.h"

namespace vemo::pimo {

namespace python {

// thread_local gives each thread its own count, starting at zero, so nesting on one thread is
// never mixed with calls on another.
thread_local int ScriptCalls::callDepth = 0;

// The function-local static is built on first use, once, even when threads race to it, and every
// thread shares that one instance.
ScriptCalls& scriptCalls()
{
    static ScriptCalls calls;
    return calls;
}

namespace {

// The trace of a product-script call: a cancelled call raises at its next
// line, outside our own code and the redirection's ("<string>"), so that
// the traceback still reaches the log.
int callTrace(PyObject* /*object*/, PyFrameObject* frame, int what, PyObject* /*argument*/)
{
    // A nonzero return with an exception set makes the interpreter raise that exception in the
    // frame being traced. Returning 0 lets the line run. That happens for events other than lines,
    // when nothing is cancelled, when the cancellation is not for this thread, and in "<string>"
    // frames.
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
    // Only the outermost call on a thread installs the trace, and not on the run thread. A trace
    // is per thread, and setting it there would replace lineTrace, which serves suspension and
    // reports.
    ScriptCall()
        : outermost_(scriptCalls().enter())
    {
        if (outermost_ && !onRunThread) {
            PyEval_SetTrace(callTrace, nullptr);
        }
    }
    // The trace is removed only by the object that installed it, so a nested call that ends leaves
    // the enclosing call cancellable. leave() always pairs with the constructor's enter().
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
    // Holds enter()'s answer so that the destructor undoes exactly what the constructor did.
    bool outermost_;
};

// The wake signal's handler (signum, frame): raises in a cancelled call,
// does nothing anywhere else.
PyObject* wakeHandler(PyObject* /*self*/, PyObject* /*args*/)
{
    // Returning nullptr with KeyboardInterrupt set makes the handler raise into the code the
    // signal interrupted. Returning None lets that code go on.
    if (scriptCalls().cancelledHere()) {
        PyErr_SetString(PyExc_KeyboardInterrupt, kCancelledText);
        return nullptr;
    }
    Py_RETURN_NONE;
}
// METH_VARARGS, since Python calls a signal handler with two positional arguments.
PyMethodDef wakeHandlerMethod{"script_call_wake", wakeHandler, METH_VARARGS, nullptr};

} // namespace

bool installWakeHandler()
{
    // The caller must hold the interpreter lock; every Python call below needs it.
    requireLock();
    PyRef module(PyImport_ImportModule("signal"));
    PyRef defaultInt(module ? PyObject_GetAttrString(module.get(), "default_int_handler") : nullptr);
    PyRef interrupt(module ? PyObject_GetAttrString(module.get(), "SIGINT") : nullptr);
    PyRef current(interrupt ? PyObject_CallMethod(module.get(), "getsignal", "O", interrupt.get()) : nullptr);
    // If SIGINT still has Python's default_int_handler, it is put back to SIG_DFL. An interrupt
    // then takes the operating system's default action instead of raising KeyboardInterrupt inside
    // a script.
    if (current && defaultInt && current.get() == defaultInt.get()) {
        PyRef programDefault(PyObject_GetAttrString(module.get(), "SIG_DFL"));
        PyRef put(programDefault
                ? PyObject_CallMethod(module.get(), "signal", "OO", interrupt.get(), programDefault.get())
                : nullptr);
    }
    // Any error from the SIGINT step is dropped here so that it cannot surface during the wake
    // handler's install.
    PyErr_Clear();
    PyRef handler(PyCFunction_New(&wakeHandlerMethod, nullptr));
    // signal.signal raises when it is not called on the main thread. installed then stays null and
    // the function returns false.
    PyRef installed(handler && module
            ? PyObject_CallMethod(module.get(), "signal", "iO", platform::threadWakeSignal(), handler.get())
            : nullptr);
    PyErr_Clear();
    return static_cast<bool>(installed);
}

} // namespace python

void* CModulePython::ImportScript(const std::string& folders, const std::string& moduleName)
{
    // The lock is taken before ScriptCall, because enter() and PyEval_SetTrace need it.
    // Destruction runs in reverse, so the trace is gone before the lock is released.
    python::GilHold gil;
    python::ScriptCall call;
    appendSearchPaths(folders);
    python::PyRef importlib(PyImport_ImportModule("importlib"));
    if (importlib) {
        // Invalidating the finders' caches lets a module in a newly appended folder be found even
        // if that folder was listed earlier.
        python::PyRef done(PyObject_CallMethod(importlib.get(), "invalidate_caches", nullptr));
    }
    PyErr_Clear();
    python::PyRef name(python::textOf(moduleName));
    // The new reference belongs to the caller, who gives it back through ReleaseScript. A failed
    // import is printed to the log and returns null.
    PyObject* module = name ? PyImport_Import(name.get()) : nullptr;
    if (module == nullptr) {
        python::printScriptError();
    }
    return module;
}

bool CModulePython::HasScriptFunction(void* module, const char* name)
{
    if (module == nullptr) {
        return false;
    }
    python::GilHold gil;
    python::PyRef function(PyObject_GetAttrString(static_cast<PyObject*>(module), name));
    // A missing attribute raises AttributeError, which is cleared, so the lookup only reports
    // false.
    PyErr_Clear();
    return function && PyCallable_Check(function.get());
}

ScriptCallResult CModulePython::CallScriptFunction(void* module, const char* name, const std::vector<std::string>& args)
{
    ScriptCallResult result;
    // A null module or a missing or non-callable function returns the default-constructed result,
    // with no error printed.
    if (module == nullptr) {
        return result;
    }
    python::GilHold gil;
    python::ScriptCall call;
    python::PyRef function(PyObject_GetAttrString(static_cast<PyObject*>(module), name));
    if (!function || !PyCallable_Check(function.get())) {
        PyErr_Clear();
        return result;
    }
    python::PyRef tuple(PyTuple_New(static_cast<Py_ssize_t>(args.size())));
    if (!tuple) {
        python::printScriptError();
        result.outcome = ScriptCallResult::Outcome::Raised;
        return result;
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        PyObject* text = python::textOf(args[i]);
        if (text == nullptr) {
            python::printScriptError();
            result.outcome = ScriptCallResult::Outcome::Raised;
            return result;
        }
        // The tuple takes over textOf's reference, so no decrement follows. If a later argument
        // fails, the PyRef frees the partly filled tuple.
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), text); // steals
    }
    python::PyRef value(PyObject_CallObject(function.get(), tuple.get()));
    if (!value) {
        python::printScriptError();
        result.outcome = ScriptCallResult::Outcome::Raised;
    } else if (PyLong_Check(value.get())) {
        if (PyErr_Occurred()) {
            python::printScriptError();
        }
        result.outcome = ScriptCallResult::Outcome::Integer;
    } else if (PyUnicode_Check(value.get())) {
        result.outcome = ScriptCallResult::Outcome::Text;
        result.text = python::bytesOf(value.get());
    } else {
        result.outcome = ScriptCallResult::Outcome::Other;
    }
    return result;
}

void CModulePython::CancelScriptCalls(bool cancel)
{
    // Sets the state that callTrace and wakeHandler read through cancelled() and cancelledHere().
    python::scriptCalls().cancel(cancel);
}

void CModulePython::ReleaseScript(void* module)
{
    if (module != nullptr) {
        python::GilHold gil;
        // The lock is held because the decrement may free the module. A null module is ignored.
        Py_DECREF(static_cast<PyObject*>(module));
    }
}

} // namespace vemo::pimo
