/*
 * Keeps, next to the connection point's own sink list, one SinkChannel per advised sink, keyed by
 * its cookie. Queued events go through post to every channel. Direct events go through fireDirect,
 * which calls each sink in turn on the raising thread, each call under the call bound. Advise
 * registers with the base first and then makes the channel. Unadvise and dropConnection take the
 * channel out and retire it, and closeAll empties both collections, unadvises everything, then
 * closes and joins every channel. mutex_ guards only channels_ and retired_; no sink is called
 * while it is held.
 */
#include "server/server_event_sinks.h"

#include "com/rpc/runtime.h"
#include "server/sink_channel.h"

namespace vemo::server {

ServerEventSinks::ServerEventSinks(com::ComObjectRoot& owner, platform::Milliseconds callBound,
    ConnectionSeen advisedOver)
    : ConnectionPointBase(owner, IID_IOrvelServerEvents)
    , callBound_(callBound)
    , advisedOver_(std::move(advisedOver))
{
}

ServerEventSinks::~ServerEventSinks()
{
    closeAll();
}

HRESULT ServerEventSinks::Advise(IUnknown* sink, DWORD* cookie)
{
    // The base registers the sink first and hands out the cookie; if that fails, no channel is
    // made.
    const HRESULT hr = ConnectionPointBase::Advise(sink, cookie);
    if (FAILED(hr)) {
        return hr;
    }
    com::ComPtr<IOrvelServerEvents> events;
    // Looks up, by the new cookie, the sink the base has just stored, so the channel delivers to
    // that same interface pointer.
    const auto connections = snapshot(); // held: the list may be replaced meanwhile
    for (const auto& connection : *connections) {
        if (connection.cookie == *cookie) {
            events = static_cast<IOrvelServerEvents*>(connection.sink.Get());
        }
    }
    // A connection of 0 is never reported to advisedOver_, and dropConnection ignores it.
    const std::uint64_t connection = com::rpc::callingConnection();
    try {
        auto channel = std::make_shared<SinkChannel>(*cookie, events, connection, callBound_);
        std::lock_guard guard(mutex_);
        channels_.emplace(*cookie, std::move(channel));
    } catch (...) {
        // If making or inserting the channel throws, the base registration is undone so the sink
        // is not left advised without a channel.
        ConnectionPointBase::Unadvise(*cookie);
        return E_OUTOFMEMORY;
    }
    // Runs after the lock is released, so the callback may call back into this object.
    if (connection != 0 && advisedOver_) {
        advisedOver_(connection);
    }
    return S_OK;
}

HRESULT ServerEventSinks::Unadvise(DWORD cookie)
{
    // The base's result is returned whether or not a channel was found for the cookie.
    const HRESULT hr = ConnectionPointBase::Unadvise(cookie);
    std::shared_ptr<SinkChannel> channel;
    {
        std::lock_guard guard(mutex_);
        if (auto found = channels_.find(cookie); found != channels_.end()) {
            channel = std::move(found->second);
            channels_.erase(found);
        }
    }
    if (channel) {
        retire(std::move(channel));
    }
    return hr;
}

// The channel stops taking events at once; its thread ends after the call
// in flight, which Unadvise does not wait for (the sink may be calling
// Unadvise from that very call).
void ServerEventSinks::retire(std::shared_ptr<SinkChannel> channel)
{
    channel->close();
    // Each retire also sweeps earlier retired channels: any whose thread has ended moves into
    // finished. For example, with three retired channels and one finished, that one moves out and
    // two stay.
    std::vector<std::shared_ptr<SinkChannel>> finished;
    {
        std::lock_guard guard(mutex_);
        retired_.push_back(std::move(channel));
        std::erase_if(retired_, [&finished](std::shared_ptr<SinkChannel>& item) {
            if (item->finished()) {
                finished.push_back(std::move(item));
                return true;
            }
            return false;
        });
    }
    // Destroyed here, outside the lock; their threads have ended.
}

void ServerEventSinks::post(const ServerEventRecord& record)
{
    // The shared pointers are copied under the lock so that channel->post, which may wait up to
    // kRoomWait, runs unlocked. A channel unadvised meanwhile is closed, so its post returns
    // without queuing.
    std::vector<std::shared_ptr<SinkChannel>> targets;
    {
        std::lock_guard guard(mutex_);
        targets.reserve(channels_.size());
        for (const auto& [cookie, channel] : channels_) {
            targets.push_back(channel);
        }
    }
    for (const auto& channel : targets) {
        channel->post(record);
    }
}

template <class Call> HRESULT ServerEventSinks::fireDirect(Call&& call)
{
    // Each call overwrites the result, so only the last sink's result is returned: E_FAIL from the
    // first sink and then S_OK from the second gives S_OK.
    HRESULT last = S_OK;
    const auto connections = snapshot();
    for (const auto& connection : *connections) {
        // The bound is scoped to the single sink call.
        com::rpc::CallTimeout bound(callBound_);
        last = call(static_cast<IOrvelServerEvents*>(connection.sink.Get()));
    }
    return last;
}

HRESULT ServerEventSinks::fireServerEvent(enServerEvent event, SHORT portId, SHORT data)
{
    return fireDirect([&](IOrvelServerEvents* sink) { return sink->ServerEvent(event, portId, data); });
}

HRESULT ServerEventSinks::fireTextMessage(BSTR message)
{
    return fireDirect([&](IOrvelServerEvents* sink) { return sink->TextMessage(message); });
}

void ServerEventSinks::dropConnection(std::uint64_t connection)
{
    // 0 marks sinks not advised over a connection, so there is nothing to drop.
    if (connection == 0) {
        return;
    }
    // The cookies are collected first because Unadvise takes mutex_ and erases from channels_.
    std::vector<DWORD> cookies;
    {
        std::lock_guard guard(mutex_);
        for (const auto& [cookie, channel] : channels_) {
            if (channel->connection() == connection) {
                cookies.push_back(cookie);
            }
        }
    }
    for (const DWORD cookie : cookies) {
        Unadvise(cookie);
    }
}

void ServerEventSinks::closeAll()
{
    std::vector<std::shared_ptr<SinkChannel>> all;
    {
        std::lock_guard guard(mutex_);
        for (auto& [cookie, channel] : channels_) {
            all.push_back(std::move(channel));
        }
        channels_.clear();
        for (auto& channel : retired_) {
            all.push_back(std::move(channel));
        }
        retired_.clear();
    }
    // Unadvises every sink outside the lock.
    unadviseAll();
    // Every channel is told to stop before any join, so no thread waits behind another channel's
    // queue.
    for (const auto& channel : all) {
        channel->close();
    }
    for (const auto& channel : all) {
        channel->join();
    }
}

} // namespace vemo::server
