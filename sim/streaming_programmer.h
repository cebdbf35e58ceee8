// The flash programmer a flashable phone runs after the Kelb go: the
// streaming download protocol, little-endian fields, one reply per request
// with the request's code + 1 (the reset's reply is 12). It greets with its
// block size, window and sectors; writes stream and simple writes into
// linear flash, or, after a multi-image open, into the open's partition;
// keeps each open's header data as the contents of its header partition;
// answers a partition's SHA-1 padded with 0xFF to the page size; reads
// linear flash; erases; and reboots on reset. Requests it cannot take get
// the error reply (13, code, text); the knobs of FlashKnobs make it
// misbehave on purpose. Owned by the engine; under its lock.
#pragma once

#include "sim/personality.h"

namespace vemo::sim {

// Codes of the programmer's error reply (13, code u32, text).
enum ProgrammerError : std::uint32_t {
    kErrorBadLength = 2, // a request too short for its fields
    kErrorBadAddress = 3, // a read or write outside the flash
    kErrorTooLarge = 4, // a write larger than the block size, a read over 1024 bytes
    kErrorInvalidCommand = 6, // not a request of this programmer
    kErrorBadHello = 7, // the hello's text is not the host's
    kErrorBadMode = 8, // a multi-image open of an unknown mode
    kErrorWriteFailed = 9, // the flash did not take a write (FlashKnobs::failImage)
};

class StreamingProgrammer final : public Personality {
public:
    void receivePacket(ByteView packet, Exchange& exchange) override;
};

} // namespace vemo::sim
