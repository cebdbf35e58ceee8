/*
 * Runs a Thread's body on a std::thread and makes the body's end a waitable signal. The
 * constructor blocks until the new thread has set its name and id, so id() is valid once
 * construction returns. When the body returns, its code and finished_ are stored under KernelLock
 * and notifyLocked is called; join's wait, finished() and exitCode() read them. joinMutex_ keeps
 * join and the destructor from joining at once.
 */
#include "platform/thread.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "platform/event.h"

DWORD GetCurrentThreadId()
{
    return static_cast<DWORD>(gettid());
}

namespace vemo::platform {

Thread::Thread(std::string name, Body body)
    : name_(std::move(name))
{
    // started lives in this frame; the wait below keeps it alive until the new thread has set it,
    // and the lambda touches it only before set().
    Event started(Event::Reset::Manual);
    thread_ = std::thread([this, &started, body = std::move(body)]() mutable {
        setCurrentThreadName(name_);
        id_ = GetCurrentThreadId();
        started.set();
        // The body runs outside KernelLock; the lock is taken only to publish its result.
        const DWORD code = body();
        KernelLock lock;
        exitCode_ = code;
        finished_ = true;
        notifyLocked();
    });
    started.wait();
}

Thread::~Thread()
{
    std::lock_guard guard(joinMutex_);
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool Thread::join(Milliseconds timeout)
{
    // A timeout leaves the thread running and unjoined.
    if (!waitFor(*this, timeout).signaled()) {
        return false;
    }
    std::lock_guard guard(joinMutex_);
    // std::thread::join throws when called from the thread itself, so a body joining its own
    // Thread only waits.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
    }
    return true;
}

bool Thread::finished() const
{
    KernelLock lock;
    return finished_;
}

std::optional<DWORD> Thread::exitCode() const
{
    KernelLock lock;
    if (!finished_) {
        return std::nullopt;
    }
    return exitCode_;
}

void setCurrentThreadName(std::string_view name)
{
    // The kernel limits names to 15 bytes plus the terminator.
    std::string shortName(name.substr(0, 15));
    pthread_setname_np(pthread_self(), shortName.c_str());
}

std::string currentThreadName()
{
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

ThreadHandle currentThreadHandle()
{
    return pthread_self();
}

bool isCurrentThread(ThreadHandle thread)
{
    return pthread_equal(thread, pthread_self()) != 0;
}

int threadWakeSignal()
{
    return SIGURG;
}

bool wakeThread(ThreadHandle thread)
{
    return pthread_kill(thread, threadWakeSignal()) == 0;
}

} // namespace vemo::platform
