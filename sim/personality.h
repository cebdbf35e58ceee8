// One way of talking that the simulated phone can be in: the AT command
// interpreter of a data phone, the diagnostic protocol, the boot loader.
// Framed personalities get whole packets (the engine deframes); unframed
// ones get the raw bytes. Owned by the engine; called under its lock.
#pragma once

#include <cstddef>

#include "sim/bytes.h"
#include "sim/exchange.h"

namespace vemo::sim {

class Personality {
public:
    virtual ~Personality() = default;

    virtual bool framed() const { return true; }
    // Unframed personalities: takes what it needs and returns how many
    // bytes it consumed (fewer when it handed the phone to another mode).
    virtual std::size_t receiveRaw(ByteView bytes, Exchange& exchange)
    {
        (void)exchange;
        return bytes.size();
    }
    // Framed personalities: one packet with a good CRC.
    virtual void receivePacket(ByteView packet, Exchange& exchange) = 0;
    // The phone entered this personality (power-on, switch).
    virtual void enter() { }
};

} // namespace vemo::sim
