// One sink's delivery channel: a queue of server events and the thread
// that calls the sink with them in order, each call bounded for a sink in
// another process. A sink kBacklog events behind holds the poster back, up
// to kRoomWait per event; the event is then queued all the same: server
// events are status, none may be lost, and a bounded wait never leaves a
// poster stuck behind a sink that calls back into it. Closing drops what
// is still queued; the call in flight finishes. Owned by ServerEventSinks;
// members are thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "com/com_ptr.h"
#include "interfaces/orvel_server.h"
#include "platform/thread.h"
#include "server/server_event_sinks.h"

namespace vemo::server {

class SinkChannel {
public:
    static constexpr std::size_t kBacklog = 1024;
    static constexpr std::chrono::milliseconds kRoomWait{1000};

    SinkChannel(DWORD cookie, com::ComPtr<IOrvelServerEvents> sink, std::uint64_t connection,
        platform::Milliseconds callBound);
    ~SinkChannel(); // joins the thread; close first

    DWORD cookie() const { return cookie_; }
    std::uint64_t connection() const { return connection_; }

    void post(const ServerEventRecord& record);
    void close();
    bool onChannelThread() const;
    bool finished() const;
    void join();

private:
    DWORD run();

    const DWORD cookie_;
    com::ComPtr<IOrvelServerEvents> sink_; // the channel thread's; released when it ends
    const std::uint64_t connection_;
    const platform::Milliseconds callBound_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::condition_variable room_;
    std::deque<ServerEventRecord> queue_;
    bool closed_ = false;
    std::unique_ptr<platform::Thread> thread_; // last: starts after the members above
};

} // namespace vemo::server
