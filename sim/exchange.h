// What a request handler sees of the phone while it answers one request:
// the phone's state, the reply (or replies) it gives, packets it sends
// later (delayed responses), and the mode changes it causes. The engine
// makes one per request and runs the handler under its lock, on the thread
// that delivered the request; a handler must not block.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "sim/bytes.h"
#include "sim/clock.h"
#include "sim/phone_state.h"

namespace vemo::sim {

class Exchange {
public:
    virtual ~Exchange() = default;

    virtual PhoneState& phone() = 0;
    virtual TimePoint now() const = 0;

    // Unframed personalities announce each request they read (for the
    // record, the scripts and the fault knobs). False when a scripted reply
    // answered it: the personality then neither answers nor acts on it.
    virtual bool beginRequest(ByteView request) = 0;

    // A framed reply; the engine's scripts, patches and fault knobs apply.
    virtual void reply(Bytes packet) = 0;
    // Unframed bytes (the AT personality's answers).
    virtual void replyRaw(Bytes bytes) = 0;
    // A framed packet sent later on its own (delayed responses, follow-up
    // logs); no fault knob applies to it.
    virtual void sendLater(Bytes packet, Milliseconds delay) = 0;
    // A follow-up that depends on the phone's state when it falls due (a
    // report stream while a channel is up): `step` runs under the phone's
    // lock after `delay`, the packets it adds to `out` are sent at once, and
    // it runs again after the delay it returns (0: no more).
    using FollowUp = std::function<Milliseconds(PhoneState& phone, std::vector<Bytes>& out)>;
    virtual void repeatLater(Milliseconds delay, FollowUp step) = 0;

    // Hands the bytes that follow to another personality.
    virtual void switchMode(PhoneMode mode) = 0;
    // The phone goes silent now and boots again after its reboot time.
    virtual void reboot() = 0;
};

// The phone's refusals: the refusal code followed by the refused request.
enum RefusalCode : std::uint8_t {
    kBadCommand = 0x13,
    kBadParameters = 0x14,
    kBadLength = 0x15,
    kBadMode = 0x18,
    kBadSpcMode = 0x42, // SPC entry is not taken in the phone's present mode
    kBadSecurityMode = 0x47, // the phone's security switch is on
};
Bytes refusal(RefusalCode code, ByteView request);
// The reply that is the request itself.
Bytes echo(ByteView request);

// The header of a delayed-response exchange (128 requests): the request's
// first four bytes, status u32, response id u16, response count u16. The
// immediate reply announces the id with count 0, each delayed response
// repeats it with count 1.
Bytes delayedHeader(ByteView request, std::uint32_t status, std::uint16_t id, std::uint16_t count);
// The next response id of the phone; 0 is never given (it says "no delayed
// response").
std::uint16_t nextResponseId(PhoneState& phone);

} // namespace vemo::sim
