// Builds the phone's outgoing frames: packet, CRC low byte first, 0x7D/0x7E
// escaped as 0x7D and the byte XOR 0x20, closing flag, optional leading
// flag. The corrupt-CRC option serves the fault knobs. Pure functions.
#pragma once

#include "sim/bytes.h"

namespace vemo::sim {

struct FrameOptions {
    bool leadingFlag = false;
    bool corruptCrc = false; // the CRC bytes are inverted before stuffing
};

inline constexpr std::uint8_t kHdlcFlag = 0x7E;
inline constexpr std::uint8_t kHdlcEscape = 0x7D;

void appendFrame(Bytes& out, ByteView packet, FrameOptions options = {});
Bytes encodeFrame(ByteView packet, FrameOptions options = {});

} // namespace vemo::sim
