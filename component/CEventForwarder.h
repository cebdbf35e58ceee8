// One delivery queue and worker thread per connected client of a port or
// a phone: packets posted from any thread reach the client's
// IOrvelConnectionEvents::Event in posting order, on the worker, so a slow
// or stuck client never holds up the component's own threads. The queue
// and the sink live in a state the worker shares, so Stop may give up
// waiting for a worker stuck inside a client and still free nothing the
// worker uses.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "com/com_ptr.h"
#include "component/direct_events.h"
#include "interfaces/orvel_shared.h"

namespace vemo::component {

// What one Event call carries.
struct EventPacket {
    std::vector<std::uint8_t> data;
    enEventCat cat = eventPhoneRaw;
    LONG eventType = 0;
    SHORT requesterInstanceId = -1;
    ULONG requesterCallbackCode = 0;
};

class CEventForwarder {
public:
    static constexpr std::chrono::milliseconds kStopWait{5000};
    // The backlog a client may have before Post holds its caller back, and
    // the longest one Post waits for room: the packet is then queued all
    // the same (nothing is dropped) and the caller goes on, so a client
    // that stopped taking its calls slows its poster down to one packet per
    // wait rather than growing the queue without end, and a poster that
    // holds a lock the client's call needs is never stuck for good.
    static constexpr std::size_t kBacklogPackets = 4096;
    static constexpr std::size_t kBacklogBytes = 16 << 20;
    static constexpr std::chrono::milliseconds kRoomWait{1000};

    // Asks `client` for IOrvelConnectionEvents (a client without it gets a
    // forwarder that delivers nothing) and starts the worker.
    explicit CEventForwarder(IUnknown* client, std::chrono::milliseconds stopWait = kStopWait,
        std::size_t backlogPackets = kBacklogPackets);
    // Stops when Stop was not called.
    ~CEventForwarder();
    CEventForwarder(const CEventForwarder&) = delete;
    CEventForwarder& operator=(const CEventForwarder&) = delete;

    // Queues a packet of its own for the client; waits for no delivery,
    // only (up to kRoomWait) for room while the backlog is full, and never
    // on the worker itself. A client with IOrvelDirectEvents is offered the
    // packet on the caller's thread first when nothing is queued for it and
    // the worker is not inside a call to it (so the client's events keep
    // their order); what it does not take is queued as before.
    HRESULT Post(EventPacket packet);
    // Whether a Post now would find room at once. Stays true until the
    // next Post when the caller is the forwarder's only poster.
    bool HasRoom() const;
    // Delivers nothing more, waits up to the stop bound for the worker,
    // discards what is queued and releases the client.
    void Stop();
    // Waits until everything posted before the call has been handed to the
    // client (or the forwarder stopped), for at most `bound`; false when
    // the bound ran out. Returns at once on the worker's own thread.
    bool Flush(std::chrono::milliseconds bound);

    // The worker's thread id (0 once stopped).
    std::uint32_t workerId() const;

    // Shared by the forwarder and its worker.
    struct State;

private:
    // Offers `packet` to the client's IOrvelDirectEvents when it may be;
    // false when it was not offered (and is still the caller's).
    bool offerDirectly(EventPacket& packet);

    std::shared_ptr<State> state_;
};

} // namespace vemo::component
