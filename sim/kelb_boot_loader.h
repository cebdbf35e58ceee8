// The boot loader of a flashable phone after the download switch (0x3A):
// the Kelb request-and-acknowledge protocol, big-endian fields. It takes a
// flash programmer into RAM with writes (0x01 with a 24-bit address, 0x0F
// with a 32-bit one), answers the nop (0x06), the parameter request (0x07)
// and erases (0x04) with an acknowledgement, starts the programmer on go
// (0x05: the phone then speaks the streaming protocol) and reboots on reset
// (0x0A). Anything else, a short or inconsistent request, or a write past
// its RAM gets a negative acknowledgement with a reason. Owned by the
// engine; under its lock.
#pragma once

#include "sim/personality.h"

namespace vemo::sim {

class KelbBootLoader final : public Personality {
public:
    void receivePacket(ByteView packet, Exchange& exchange) override;
};

} // namespace vemo::sim
