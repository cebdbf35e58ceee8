/*
 * Gives each thread a queue on first use and registers it by thread id, so any thread can post to
 * it. Posts, quits and timer changes run under the wait kernel's lock and call notifyLocked to
 * wake a waiter. get() alternates between taking a message under that lock and waiting on the
 * queue itself as a Waitable. isSignaledLocked and nextChangeLocked tell the wait kernel when the
 * queue has input or when the next timer falls due. The Win32-named functions at the end forward
 * to the calling thread's queue, its message filter or the process-wide window dispatch.
 */
#include "platform/message_queue.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/last_error.h"
#include "platform/thread.h"
#include "platform/tick.h"

namespace vemo::platform {

namespace {

// Queues by thread id, so that any thread can post to any other. The
// registry lock is taken before the wait kernel's, never after.
struct QueueRegistry {
    std::mutex mutex;
    std::unordered_map<DWORD, MessageQueue*> queues;

    static QueueRegistry& instance()
    {
        static QueueRegistry registry;
        return registry;
    }
};

// Made only as the thread_local inside current(), so the constructor runs on the owning thread and
// records that thread's id. The destructor unregisters the queue when the thread ends, so later
// posts to that id fail with ERROR_INVALID_THREAD_ID.
struct ThreadQueue {
    MessageQueue queue;
    DWORD thread = GetCurrentThreadId();

    ThreadQueue()
    {
        auto& registry = QueueRegistry::instance();
        std::lock_guard lock(registry.mutex);
        registry.queues[thread] = &queue;
    }
    ~ThreadQueue()
    {
        auto& registry = QueueRegistry::instance();
        std::lock_guard lock(registry.mutex);
        registry.queues.erase(thread);
    }
};

// A null window matches every window; a 0/0 range matches every message; otherwise the range is
// inclusive at both ends, so 0x0100..0x0113 still takes WM_TIMER (0x0113).
bool matches(const MSG& message, HWND window, UINT filterMin, UINT filterMax)
{
    if (window && message.hwnd != window) {
        return false;
    }
    if (filterMin == 0 && filterMax == 0) {
        return true;
    }
    return message.message >= filterMin && message.message <= filterMax;
}

// Changed only by the dialog layer's set-up; read by every dispatch.
struct WindowDispatchSlot {
    std::mutex mutex;
    WindowDispatch dispatch;

    static WindowDispatchSlot& instance()
    {
        static WindowDispatchSlot slot;
        return slot;
    }
};

MessageFilter& threadMessageFilter()
{
    thread_local MessageFilter filter;
    return filter;
}

} // namespace

MessageFilter setThreadMessageFilter(MessageFilter filter)
{
    return std::exchange(threadMessageFilter(), std::move(filter));
}

WindowDispatch setWindowDispatch(WindowDispatch dispatch)
{
    auto& slot = WindowDispatchSlot::instance();
    std::lock_guard lock(slot.mutex);
    return std::exchange(slot.dispatch, std::move(dispatch));
}

MessageQueue& MessageQueue::current()
{
    thread_local ThreadQueue threadQueue;
    return threadQueue.queue;
}

MessageQueue::~MessageQueue() = default;

// Stamps the tick at posting time, overwriting the caller's time. The capacity check counts only
// posted messages, so quits and timers are never refused.
bool MessageQueue::post(const MSG& message)
{
    KernelLock lock;
    if (posted_.size() >= kCapacity) {
        SetLastError(ERROR_TOO_MANY_POSTS);
        return false;
    }
    MSG stored = message;
    stored.time = GetTickCount();
    posted_.push_back(stored);
    notifyLocked();
    return true;
}

// A second quit before the first is taken replaces its code, because only one pending quit is
// stored.
void MessageQueue::postQuit(int exitCode)
{
    KernelLock lock;
    quitCode_ = exitCode;
    notifyLocked();
}

// The braces drop the kernel lock before waitFor. The loop tests again after every wake, because
// the wake may come from a message outside the filter or from a timer that another peek has
// already taken.
bool MessageQueue::get(MSG& message, HWND window, UINT filterMin, UINT filterMax)
{
    VEMO_CHECK_THREAD(ownerThread_);
    for (;;) {
        {
            KernelLock lock;
            if (takeLocked(message, window, filterMin, filterMax, true)) {
                return message.message != WM_QUIT;
            }
        }
        waitFor(*this, kInfinite);
    }
}

// Never waits; with PM_NOREMOVE the same message stays at the front for the next call.
bool MessageQueue::peek(MSG& message, HWND window, UINT filterMin, UINT filterMax, UINT remove)
{
    VEMO_CHECK_THREAD(ownerThread_);
    KernelLock lock;
    return takeLocked(message, window, filterMin, filterMax, (remove & PM_REMOVE) != 0);
}

bool MessageQueue::hasInput() const
{
    KernelLock lock;
    return isSignaledLocked();
}

// Posted messages come first, then the quit, then timers, so a due timer cannot get ahead of a
// quit.
bool MessageQueue::takeLocked(MSG& message, HWND window, UINT filterMin, UINT filterMax, bool remove)
{
    auto it = std::find_if(posted_.begin(), posted_.end(),
        [&](const MSG& m) { return matches(m, window, filterMin, filterMax); });
    if (it != posted_.end()) {
        message = *it;
        if (remove) {
            posted_.erase(it);
        }
        return true;
    }
    if (quitCode_) {
        message = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(*quitCode_), 0, GetTickCount()};
        if (remove) {
            quitCode_.reset();
        }
        return true;
    }
    // Among due timers that match the filter, the one due earliest wins. Removal reschedules from
    // now, not from the old due time, so a late timer fires once rather than catching up. For
    // example, an interval of 100 ms due at 1000 and taken at 1250 is next due at 1350.
    const SteadyTime now = std::chrono::steady_clock::now();
    Timer* due = nullptr;
    for (Timer& timer : timers_) {
        MSG candidate{timer.window, WM_TIMER, timer.id, 0, 0};
        if (timer.due <= now && matches(candidate, window, filterMin, filterMax) && (!due || timer.due < due->due)) {
            due = &timer;
        }
    }
    if (due) {
        message = MSG{due->window, WM_TIMER, due->id, 0, GetTickCount()};
        if (remove) {
            due->due = now + due->interval;
        }
        return true;
    }
    return false;
}

// Ignores filters: the queue counts as signaled for any input, so a filtered get() may wake, find
// nothing that matches and wait again.
bool MessageQueue::isSignaledLocked() const
{
    if (!posted_.empty() || quitCode_) {
        return true;
    }
    const SteadyTime now = std::chrono::steady_clock::now();
    return std::any_of(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.due <= now; });
}

// The earliest due time, even one already past. nullopt means only a notify can change the queue's
// state.
std::optional<SteadyTime> MessageQueue::nextChangeLocked() const
{
    std::optional<SteadyTime> next;
    for (const Timer& timer : timers_) {
        if (!next || timer.due < *next) {
            next = timer.due;
        }
    }
    return next;
}

// Rejects negative and infinite intervals. A thread timer with id 0 never matches an existing one
// and always gets a fresh id. Ids count up from 1, so a returned id is nonzero.
UINT_PTR MessageQueue::setTimer(HWND window, UINT_PTR id, Milliseconds interval)
{
    VEMO_CHECK_THREAD(ownerThread_);
    if (interval.count() < 0 || interval == kInfinite) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The platform raises intervals below 10 ms to 10 ms.
    interval = std::max(interval, Milliseconds(10));
    KernelLock lock;
    const SteadyTime due = std::chrono::steady_clock::now() + interval;
    auto existing = std::find_if(timers_.begin(), timers_.end(),
        [&](const Timer& t) { return t.window == window && t.id == id; });
    if (existing != timers_.end() && (window || id != 0)) {
        existing->interval = interval;
        existing->due = due;
        notifyLocked();
        // A window timer reports success as 1; a thread timer returns its id.
        return window ? 1 : id;
    }
    if (!window) {
        id = nextThreadTimerId_++;
    }
    timers_.push_back(Timer{window, id, interval, due});
    notifyLocked();
    return window ? 1 : id;
}

bool MessageQueue::killTimer(HWND window, UINT_PTR id)
{
    VEMO_CHECK_THREAD(ownerThread_);
    KernelLock lock;
    auto it = std::find_if(timers_.begin(), timers_.end(),
        [&](const Timer& t) { return t.window == window && t.id == id; });
    if (it == timers_.end()) {
        return false;
    }
    timers_.erase(it);
    return true;
}

} // namespace vemo::platform

using vemo::platform::MessageQueue;

// The registry lock stays held through post, so the target's ThreadQueue destructor, which takes
// the same lock, cannot free the queue mid-post. This follows the registry-then-kernel lock order.
BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto& registry = vemo::platform::QueueRegistry::instance();
    std::lock_guard lock(registry.mutex);
    auto it = registry.queues.find(threadId);
    if (it == registry.queues.end()) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    return it->second->post(MSG{nullptr, message, wParam, lParam, 0}) ? TRUE : FALSE;
}

void PostQuitMessage(int exitCode)
{
    MessageQueue::current().postQuit(exitCode);
}

// Returns -1 only for a null message. Otherwise it blocks, returning FALSE on WM_QUIT and TRUE for
// any other message.
BOOL GetMessage(MSG* message, HWND window, UINT filterMin, UINT filterMax)
{
    if (!message) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    return MessageQueue::current().get(*message, window, filterMin, filterMax) ? TRUE : FALSE;
}

// A null message is read into the scratch copy, so a caller can just test whether something is
// waiting.
BOOL PeekMessage(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT remove)
{
    MSG scratch;
    return MessageQueue::current().peek(message ? *message : scratch, window, filterMin, filterMax, remove) ? TRUE
                                                                                                            : FALSE;
}

// The timer procedure is ignored; a timer is delivered only as WM_TIMER through get or peek.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, void* /*timerProc*/)
{
    return MessageQueue::current().setTimer(window, id, vemo::platform::Milliseconds(elapse));
}

BOOL KillTimer(HWND window, UINT_PTR id)
{
    return MessageQueue::current().killTimer(window, id) ? TRUE : FALSE;
}

BOOL CallMsgFilter(MSG* message, int code)
{
    // A copy, so a filter may install another filter while it runs.
    const vemo::platform::MessageFilter filter = vemo::platform::threadMessageFilter();
    return message && filter && filter(code, *message) ? TRUE : FALSE;
}

// Thread messages (null hwnd) return 0 without reaching the dispatch.
LRESULT DispatchMessage(const MSG* message)
{
    if (!message || !message->hwnd) {
        return 0;
    }
    vemo::platform::WindowDispatch dispatch;
    {
        auto& slot = vemo::platform::WindowDispatchSlot::instance();
        std::lock_guard lock(slot.mutex);
        dispatch = slot.dispatch;
    }
    // Called outside the slot's lock: a window procedure may post, send or
    // install a dispatch of its own.
    return dispatch ? dispatch(*message) : 0;
}

BOOL TranslateMessage(const MSG* /*message*/)
{
    return FALSE;
}

// The +1 reserves a slot for the calling thread's queue, which is appended last. With count 2,
// queue input returns WAIT_OBJECT_0 + 2. The wake mask is ignored, so any input counts.
DWORD MsgWaitForMultipleObjects(DWORD count, vemo::platform::Waitable* const* objects, BOOL waitAll, DWORD milliseconds,
    DWORD /*wakeMask*/)
{
    if (waitAll || count + 1 > vemo::platform::kMaximumWaitObjects || (count > 0 && !objects)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<vemo::platform::Waitable*> all(objects, objects + count);
    all.push_back(&MessageQueue::current());
    return WaitForMultipleObjects(static_cast<DWORD>(all.size()), all.data(), FALSE, milliseconds);
}
