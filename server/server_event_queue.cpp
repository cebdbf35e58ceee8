/*
 * Buffers server events in a mutex-guarded deque and drains them on one dispatch thread. push
 * appends a record and sets the auto-reset queue event; the thread wakes on that event or on its
 * stop event, then pops until the queue is empty, handing each record to fire_.
 */
#include "server/server_event_queue.h"

#include <array>

#include "server/server_trace.h"

namespace vemo::server {

void ServerEventQueue::push(const ServerEventRecord& record)
{
    {
        std::unique_lock lock(mutex_);
        room_.wait_for(lock, kRoomWait, [this] { return records_.size() < kBacklog; });
        records_.push_back(record);
    }
    // The event is set after the lock is released, so the woken thread can pop at once.
    queueEvent_.set();
}

HRESULT ServerEventQueue::pop(ServerEventRecord& record)
{
    std::lock_guard guard(mutex_);
    if (records_.empty()) {
        return E_FAIL;
    }
    record = records_.front();
    records_.pop_front();
    room_.notify_all();
    return S_OK;
}

EventDispatchThread::EventDispatchThread(ServerEventQueue& queue, Fire fire)
    : queue_(queue)
    , fire_(std::move(fire))
    , thread_(std::make_unique<platform::Thread>("event dispatch", [this] { return run(); }))
{
}

EventDispatchThread::~EventDispatchThread()
{
    stop_.set();
    thread_->join();
}

DWORD EventDispatchThread::run()
{
    TraceMessage("    thread %lu has started", static_cast<unsigned long>(GetCurrentThreadId()));
    std::array<platform::Waitable*, 2> objects{&stop_, &queue_.queueEvent()};
    for (;;) {
        const platform::WaitResult woken = platform::waitForAny(objects, platform::kInfinite);
        if (!woken.signaled() || woken.index == 0) {
            break;
        }
        ServerEventRecord record;
        // An auto-reset event may wake only once for several pushes, so each wake drains the whole
        // queue.
        while (SUCCEEDED(queue_.pop(record))) {
            fire_(record);
        }
    }
    TraceMessage("    freeing thread %lu", static_cast<unsigned long>(GetCurrentThreadId()));
    return 0;
}

} // namespace vemo::server
