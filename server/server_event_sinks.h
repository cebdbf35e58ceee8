// The server object's connection point for IOrvelServerEvents and the
// delivery to its sinks.
//
// Queued server events reach each sink through a delivery channel of its
// own (a queue and a thread), so every sink receives them in the order
// raised while a sink that is slow, blocked or gone holds up only itself.
// Direct events (run state, text messages) are called on the raising
// thread, one sink after another, each call bounded by the call bound for
// sinks in other processes. No lock is held while a sink is called: a sink
// may advise or unadvise, itself included, from its handler. A sink may
// still receive the one event already in flight when its Unadvise returns.
//
// Sinks advised over a connection from another process are remembered with
// it; when that connection ends they are dropped (dropConnection).
// Every member may be called on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "com/connection_point.h"
#include "interfaces/orvel_server.h"
#include "platform/waitable.h"

namespace vemo::server {

struct ServerEventRecord {
    LONG event;
    LONG portId; // sign-extended from 16 bits
    LONG data;
};

class SinkChannel;

class ServerEventSinks final : public com::ConnectionPointBase {
public:
    // `advisedOver` hears of every connection a sink was advised over.
    using ConnectionSeen = std::function<void(std::uint64_t connection)>;
    ServerEventSinks(com::ComObjectRoot& owner, platform::Milliseconds callBound, ConnectionSeen advisedOver);
    ~ServerEventSinks();

    HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
    HRESULT Unadvise(DWORD cookie) override;

    // Hands a queued event to every sink's channel.
    void post(const ServerEventRecord& record);
    // Calls every sink on this thread; the result of the last call, S_OK
    // when there is none.
    HRESULT fireServerEvent(enServerEvent event, SHORT portId, SHORT data);
    HRESULT fireTextMessage(BSTR message);

    // Drops the sinks advised over `connection` (its client has gone).
    void dropConnection(std::uint64_t connection);
    // Drops every sink and waits for the channels to end (shutdown).
    void closeAll();

private:
    template <class Call> HRESULT fireDirect(Call&& call);
    void retire(std::shared_ptr<SinkChannel> channel);

    const platform::Milliseconds callBound_;
    const ConnectionSeen advisedOver_;
    std::mutex mutex_;
    std::map<DWORD, std::shared_ptr<SinkChannel>> channels_;
    std::vector<std::shared_ptr<SinkChannel>> retired_; // ending; joined at closeAll
};

} // namespace vemo::server
