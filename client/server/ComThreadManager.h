// The one worker thread of the client library on which every call into the
// phone server runs. A server-backed object (VemoServer, and the EFS and
// software-download clients built on it) hands one of its member functions
// to the worker with executeFunction, waits for it (with a time-out) and
// then reads what the function left in the object. Functions report their
// failures through their object's error flag and text; they never throw.
//
// Threads: executeFunction from any thread, one call at a time (callers
// queue on the call lock). GetInstance and ReleaseInstance from the
// threads that make and end the server-backed objects. While the worker
// waits (idle, or inside an outgoing call) the remote call layer still
// serves the server's calls into this process (events, the server's calls
// into the client's streams and storages): calls of the worker's own chain
// run on the worker, every other call on the layer's pool.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/event.h"
#include "platform/waitable.h"
#include "platform/win32_types.h"

class ComThreadManager;

// What the worker calls: the base of every server-backed object. It counts
// the calls posted for the object that have not finished, so that the
// object's destructor can wait for a call abandoned after a time-out before
// its members go.
class FunctionDispatcherBase {
public:
    FunctionDispatcherBase() = default;
    virtual ~FunctionDispatcherBase();
    FunctionDispatcherBase(const FunctionDispatcherBase&) = delete;
    FunctionDispatcherBase& operator=(const FunctionDispatcherBase&) = delete;

    // Returns when no call posted for this object runs or waits.
    void waitForPendingCalls();

private:
    friend class ComThreadManager;
    void callPosted();
    void callFinished();

    std::mutex m_callsLock;
    std::condition_variable m_callsDone;
    int m_pendingCalls = 0;
};

// The member-function shapes the worker calls on a server-backed class `T`.
template <class T> class FunctionDispatcherHelper : public FunctionDispatcherBase {
public:
    using Function = void (T::*)();
    // Arguments are pointer-sized.
    using FunctionWithArgument = void (T::*)(std::uintptr_t);
};

class ComThreadManager {
public:
    class ComThreadManagerException : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };
    class TimeoutException : public std::runtime_error {
    public:
        TimeoutException()
            : std::runtime_error("ComThreadManager::executeFunction - Timed out")
        {
        }
    };

    // No limit for executeFunction's time-out.
    static constexpr long kInfinite = -1;

    // The shared worker, made with its thread on first use; every call adds
    // a user. ReleaseInstance takes one away and ends the worker with the
    // last.
    static ComThreadManager* GetInstance();
    static void ReleaseInstance();

    explicit ComThreadManager(int threadCount = 1);
    // Waits for the call that runs, ends the thread and joins it.
    ~ComThreadManager();
    ComThreadManager(const ComThreadManager&) = delete;
    ComThreadManager& operator=(const ComThreadManager&) = delete;

    // Runs target->*function on the worker and waits up to timeoutMs
    // (kInfinite: no limit). On a time-out it throws TimeoutException; the
    // call goes on to its end on the worker, and the target's
    // waitForPendingCalls waits for it. Called from a running call (from a
    // callback a body runs) it throws ComThreadManagerException at once.
    //
    // A call without a time-out that finds the worker idle runs on the
    // calling thread in the worker's place: it is as much one at a time as
    // a call on the worker, and spares the two thread hand-offs that would
    // otherwise cost more than the rest of the library's work on a
    // request.
    template <class T>
    void executeFunction(T* target, typename FunctionDispatcherHelper<T>::Function function, long timeoutMs)
    {
        execute(
            target, [target, function] { (target->*function)(); }, timeoutMs);
    }
    template <class T>
    void executeFunction(T* target, typename FunctionDispatcherHelper<T>::FunctionWithArgument function,
        std::uintptr_t argument, long timeoutMs)
    {
        execute(
            target, [target, function, argument] { (target->*function)(argument); }, timeoutMs);
    }

    // Waits for `object` or the time-out while taking the messages posted to
    // the calling thread's queue. Returns whether the object was signalled.
    static bool waitWithMessageLoop(vemo::platform::Waitable& object, long timeoutMs);

    // The worker's thread id (PostThreadMessage reaches its queue).
    DWORD threadId() const { return m_threadId; }
    // Whether the calling thread is the worker, or runs a call in the
    // worker's place.
    bool onWorker() const { return t_running == this || std::this_thread::get_id() == m_thread.get_id(); }

private:
    struct Call {
        FunctionDispatcherBase* target;
        std::function<void()> body;
        bool done = false;
    };

    void execute(FunctionDispatcherBase* target, std::function<void()> body, long timeoutMs);
    // Runs the body on the calling thread when the worker is idle; false
    // when the worker has a call to finish first.
    bool runInPlace(FunctionDispatcherBase* target, const std::function<void()>& body);
    static void runBody(const std::function<void()>& body);
    void run();

    // The manager whose call the calling thread runs in the worker's place.
    static thread_local const ComThreadManager* t_running;

    // Serialises the callers of executeFunction.
    std::mutex m_callLock;
    // The posted calls (more than one only behind an abandoned call).
    std::mutex m_queueLock;
    std::condition_variable m_finished;
    std::deque<std::shared_ptr<Call>> m_queue;
    // A call runs, on the worker or in its place.
    bool m_busy = false;
    bool m_stop = false;
    vemo::platform::Event m_work{vemo::platform::Event::Reset::Auto};
    vemo::platform::Event m_started{vemo::platform::Event::Reset::Manual};
    DWORD m_threadId = 0;
    std::thread m_thread;
};
