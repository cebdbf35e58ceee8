// The queue of server events raised through RequestEvent and the one
// event-dispatch thread that drains it in order. Pushes come from any
// thread; the queue's lock is held for one push or one pop only. A queue
// kBacklog records long holds a pusher back, up to kRoomWait per record,
// then takes the record all the same: server events are status, none may
// be lost, and the wait is bounded so that a pusher the dispatch is
// waiting for (through a sink that calls back) goes on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/event.h"
#include "platform/thread.h"
#include "server/server_event_sinks.h"

namespace vemo::server {

class ServerEventQueue {
public:
    static constexpr std::size_t kBacklog = 4096;
    static constexpr std::chrono::milliseconds kRoomWait{1000};

    // Appends a record and signals the queue event.
    void push(const ServerEventRecord& record);
    // The oldest record: S_OK, or E_FAIL when the queue is empty.
    HRESULT pop(ServerEventRecord& record);
    platform::Event& queueEvent() { return queueEvent_; }

private:
    std::mutex mutex_;
    std::condition_variable room_;
    std::deque<ServerEventRecord> records_;
    platform::Event queueEvent_{platform::Event::Reset::Auto};
};

// Waits for the queue event and hands every record, in order, to `fire`.
// Destroying it stops the thread after the record being handed on.
class EventDispatchThread {
public:
    using Fire = std::function<void(const ServerEventRecord&)>;
    EventDispatchThread(ServerEventQueue& queue, Fire fire);
    ~EventDispatchThread();
    EventDispatchThread(const EventDispatchThread&) = delete;
    EventDispatchThread& operator=(const EventDispatchThread&) = delete;

private:
    DWORD run();

    ServerEventQueue& queue_;
    Fire fire_;
    platform::Event stop_{platform::Event::Reset::Manual};
    std::unique_ptr<platform::Thread> thread_; // last
};

} // namespace vemo::server
