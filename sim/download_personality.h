// The boot loader the phone enters after the download switch: it answers
// the download-protocol hello (1) with its hello reply (2) and the no-op (6)
// with an acknowledgement (2), resets on 0x0A, and refuses anything else
// with a negative acknowledgement. The full flash programmers grow from here.
// Owned by the engine; under its lock.
#pragma once

#include "sim/personality.h"

namespace vemo::sim {

class DownloadPersonality final : public Personality {
public:
    void receivePacket(ByteView packet, Exchange& exchange) override;
};

} // namespace vemo::sim
