#include "client/server/ComThreadManager.h"

#include <exception>

#include "com/activation.h"
#include "platform/log.h"
#include "platform/message_queue.h"
#include "platform/thread.h"

namespace {

// Never destroyed: the context table ends its connections (and with them
// the worker) when the process exits, after function-local statics made
// later than it are gone.
std::mutex& instanceLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}
ComThreadManager* g_instance = nullptr;
long g_users = 0;

} // namespace

thread_local const ComThreadManager* ComThreadManager::t_running = nullptr;

FunctionDispatcherBase::~FunctionDispatcherBase()
{
    waitForPendingCalls();
}

void FunctionDispatcherBase::waitForPendingCalls()
{
    std::unique_lock lock(m_callsLock);
    m_callsDone.wait(lock, [this] { return m_pendingCalls == 0; });
}

void FunctionDispatcherBase::callPosted()
{
    std::lock_guard lock(m_callsLock);
    ++m_pendingCalls;
}

void FunctionDispatcherBase::callFinished()
{
    std::lock_guard lock(m_callsLock);
    if (--m_pendingCalls == 0) {
        m_callsDone.notify_all();
    }
}

ComThreadManager* ComThreadManager::GetInstance()
{
    std::lock_guard lock(instanceLock());
    if (g_instance == nullptr) {
        g_users = 0;
        g_instance = new ComThreadManager(1);
    }
    ++g_users;
    return g_instance;
}

void ComThreadManager::ReleaseInstance()
{
    ComThreadManager* ending = nullptr;
    {
        std::lock_guard lock(instanceLock());
        if (g_instance == nullptr || g_users <= 0) {
            return;
        }
        if (--g_users == 0) {
            ending = g_instance;
            g_instance = nullptr;
        }
    }
    delete ending;
}

ComThreadManager::ComThreadManager(int threadCount)
{
    // One worker: the calls are strictly one at a time anyway.
    if (threadCount < 1) {
        throw ComThreadManagerException("ComThreadManager::ComThreadManager - Unable to creat an event");
    }
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        throw ComThreadManagerException("ComThreadManager::ComThreadManager - Unable to creat a mutex");
    }
    m_started.wait();
}

ComThreadManager::~ComThreadManager()
{
    {
        // No call is posted meanwhile; an abandoned one still finishes.
        std::lock_guard callers(m_callLock);
        std::lock_guard lock(m_queueLock);
        m_stop = true;
    }
    m_work.set();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void ComThreadManager::execute(FunctionDispatcherBase* target, std::function<void()> body, long timeoutMs)
{
    // A call made on the worker (from a callback that a body runs) would
    // wait for itself: it fails at once instead.
    if (onWorker()) {
        throw ComThreadManagerException("ComThreadManager::executeFunction - Called on the worker thread");
    }
    std::lock_guard callers(m_callLock);
    if (timeoutMs < 0 && runInPlace(target, body)) {
        return;
    }
    auto call = std::make_shared<Call>();
    call->target = target;
    call->body = std::move(body);
    target->callPosted();
    {
        std::lock_guard lock(m_queueLock);
        m_queue.push_back(call);
    }
    m_work.set();
    std::unique_lock lock(m_queueLock);
    const auto done = [&call] { return call->done; };
    if (timeoutMs < 0) {
        m_finished.wait(lock, done);
    } else if (!m_finished.wait_for(lock, std::chrono::milliseconds(timeoutMs), done)) {
        throw TimeoutException();
    }
}

bool ComThreadManager::runInPlace(FunctionDispatcherBase* target, const std::function<void()>& body)
{
    {
        // Behind an abandoned call, or while the worker ends, the call
        // queues as usual.
        std::lock_guard lock(m_queueLock);
        if (m_busy || !m_queue.empty() || m_stop) {
            return false;
        }
        m_busy = true;
    }
    target->callPosted();
    t_running = this;
    runBody(body);
    t_running = nullptr;
    {
        std::lock_guard lock(m_queueLock);
        m_busy = false;
    }
    target->callFinished();
    return true;
}

void ComThreadManager::runBody(const std::function<void()>& body)
{
    try {
        body();
    } catch (const std::exception& error) {
        // Bodies report through their object; one that throws anyway
        // must not end the process.
        VEMO_LOG_ERROR("ComThreadManager: a call threw: %s", error.what());
    } catch (...) {
        VEMO_LOG_ERROR("ComThreadManager: a call threw");
    }
}

bool ComThreadManager::waitWithMessageLoop(vemo::platform::Waitable& object, long timeoutMs)
{
    vemo::platform::Waitable* objects[] = {&object};
    const DWORD limit = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
    for (;;) {
        const DWORD result = MsgWaitForMultipleObjects(1, objects, FALSE, limit, QS_ALLINPUT);
        if (result == WAIT_OBJECT_0) {
            return true;
        }
        if (result != WAIT_OBJECT_0 + 1) {
            return false; // timed out or failed
        }
        // There are no windows to hand thread messages to: they are taken,
        // so the wait sleeps again; the time-out starts anew, as it did.
        MSG message;
        while (PeekMessage(&message, nullptr, 0, 0, PM_REMOVE)) { }
    }
}

void ComThreadManager::run()
{
    const HRESULT initialised = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    m_threadId = GetCurrentThreadId();
    MSG none;
    PeekMessage(&none, nullptr, 0, 0, PM_NOREMOVE); // the queue exists before the first post
    m_started.set();
    for (;;) {
        std::shared_ptr<Call> call;
        {
            std::lock_guard lock(m_queueLock);
            if (!m_queue.empty()) {
                call = m_queue.front();
                m_queue.pop_front();
                m_busy = true;
            } else if (m_stop) {
                break;
            }
        }
        if (!call) {
            waitWithMessageLoop(m_work, kInfinite);
            continue;
        }
        runBody(call->body);
        FunctionDispatcherBase* target = call->target;
        {
            std::lock_guard lock(m_queueLock);
            call->done = true;
            m_busy = false;
        }
        m_finished.notify_all();
        target->callFinished();
    }
    if (SUCCEEDED(initialised)) {
        CoUninitialize();
    }
}
