/*
 * Queues ServerEventRecords under mutex_ and delivers them from the channel's own thread. post
 * waits on room_ while kBacklog events are queued. run waits on changed_, pops one record at a
 * time and calls the sink outside the lock. close sets closed_, drops the queue and wakes both
 * sides, after which run leaves its loop and releases the sink. The destructor closes and then
 * joins.
 */
#include "server/sink_channel.h"

#include "com/rpc/runtime.h"
#include "server/server_trace.h"

namespace vemo::server {

SinkChannel::SinkChannel(DWORD cookie, com::ComPtr<IOrvelServerEvents> sink, std::uint64_t connection,
    platform::Milliseconds callBound)
    : cookie_(cookie)
    , sink_(std::move(sink))
    , connection_(connection)
    , callBound_(callBound)
    , thread_(std::make_unique<platform::Thread>("server events", [this] { return run(); }))
{
}

SinkChannel::~SinkChannel()
{
    close();
    join();
}

void SinkChannel::post(const ServerEventRecord& record)
{
    {
        std::unique_lock lock(mutex_);
        // A closed channel never counts as full, so a waiting poster is released at once by close.
        const auto full = [this] { return !closed_ && queue_.size() >= kBacklog; };
        // On the channel thread, a sink posting from its own handler would wait for itself, so
        // that thread never waits.
        if (full() && !onChannelThread()) {
            // After a timeout, the record is queued all the same, so the queue can grow past
            // kBacklog.
            room_.wait_for(lock, kRoomWait, [&] { return !full(); });
        }
        if (closed_) {
            return;
        }
        queue_.push_back(record);
    }
    changed_.notify_one();
}

void SinkChannel::close()
{
    {
        std::lock_guard guard(mutex_);
        closed_ = true;
        queue_.clear();
    }
    changed_.notify_one();
    room_.notify_all();
}

bool SinkChannel::onChannelThread() const
{
    return thread_ && thread_->id() == GetCurrentThreadId();
}

bool SinkChannel::finished() const
{
    return !thread_ || thread_->finished();
}

void SinkChannel::join()
{
    // Joining from the channel's own thread could never return, so that case is skipped.
    if (thread_ && !onChannelThread()) {
        thread_->join();
    }
}

DWORD SinkChannel::run()
{
    for (;;) {
        ServerEventRecord record;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return closed_ || !queue_.empty(); });
            // closed_ wins over queued records, so nothing is delivered after close.
            if (closed_) {
                break;
            }
            record = queue_.front();
            queue_.pop_front();
        }
        // room_ is notified after the lock is dropped, once per record taken.
        room_.notify_all();
        // A failing sink keeps its later events; one in another process
        // that stops answering costs at most the call bound per event.
        com::rpc::CallTimeout bound(callBound_);
        sink_->ServerEvent(static_cast<enServerEvent>(record.event), static_cast<SHORT>(record.portId),
            static_cast<SHORT>(record.data));
    }
    // The sink is released on the channel thread once the loop ends.
    sink_.Reset();
    return 0;
}

} // namespace vemo::server
