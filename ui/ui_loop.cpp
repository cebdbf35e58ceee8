#include "ui/ui_loop.h"

#include <chrono>
#include <utility>

namespace vemo::ui {

namespace {
// The wake-up of a loop: WM_APP + 0x3F00 keeps clear of the numbers the
// dialog programs give their own messages.
constexpr UINT kWakeMessage = WM_APP + 0x3F00;
} // namespace

QueueUiLoop::QueueUiLoop()
    : queue_(platform::MessageQueue::current())
{
}

QueueUiLoop::~QueueUiLoop()
{
    VEMO_CHECK_THREAD(uiThread_);
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard guard(lock_);
        closed_ = true;
        dropped.swap(tasks_);
    }
    // A wake-up still queued names this loop's address: take it out so a
    // later loop at the same address does not mistake it for its own.
    MSG stale;
    while (queue_.peek(stale, wakeWindow(), kWakeMessage, kWakeMessage, PM_REMOVE)) { }
}

bool QueueUiLoop::post(std::function<void()> task)
{
    // Everything is done under the lock: the owner may run the task and
    // destroy the loop as soon as the task is queued, and its destructor
    // takes the lock first, so it waits until this call no longer uses it.
    std::lock_guard guard(lock_);
    if (closed_) {
        return false;
    }
    tasks_.push_back(std::move(task));
    if (!std::exchange(wakePosted_, true)) {
        MSG message;
        message.hwnd = wakeWindow();
        message.message = kWakeMessage;
        if (!queue_.post(message)) {
            // The thread's queue is full: the next post tries again, and
            // runPending() takes the tasks whatever woke the thread.
            wakePosted_ = false;
        }
    }
    posted_.set();
    return true;
}

bool QueueUiLoop::onUiThread() const
{
#ifdef VEMO_NO_THREAD_CHECKS
    return &platform::MessageQueue::current() == &queue_;
#else
    return uiThread_.calledOnOwnerThread();
#endif
}

std::size_t QueueUiLoop::runPending()
{
    VEMO_CHECK_THREAD(uiThread_);
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard guard(lock_);
        batch.swap(tasks_);
        wakePosted_ = false;
    }
    for (auto& task : batch) {
        task();
    }
    return batch.size();
}

bool QueueUiLoop::dispatch(const MSG& message)
{
    if (message.message != kWakeMessage || message.hwnd != wakeWindow()) {
        return false;
    }
    runPending();
    return true;
}

bool QueueUiLoop::runUntil(const std::function<bool()>& done, platform::Milliseconds timeout)
{
    VEMO_CHECK_THREAD(uiThread_);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        runPending();
        if (done()) {
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        const auto left = std::chrono::duration_cast<platform::Milliseconds>(deadline - now)
            + platform::Milliseconds(1);
        // The wake-up message is taken with its tasks; the thread's other
        // messages wait for its own loop.
        MSG wake;
        while (queue_.peek(wake, wakeWindow(), kWakeMessage, kWakeMessage, PM_REMOVE)) { }
        posted_.wait(left);
    }
}

} // namespace vemo::ui
