// Turns the byte stream the phone receives into frames. A flag ends a frame
// when bytes were collected (so frames with or without a leading flag, and
// lone resynchronising flags, all work); a frame that grows past the
// limit is cut and reported as over-long, and the bytes up to the next flag
// are dropped. State carries over between pushes. One owner thread.
#pragma once

#include <cstddef>
#include <functional>

#include "sim/bytes.h"

namespace vemo::sim {

struct DecodedFrame {
    ByteView packet; // without the CRC bytes (empty when the frame had fewer than 3 bytes)
    ByteView body; // packet and CRC bytes, unstuffed
    bool crcOk = false;
    bool overlong = false;
};

class HdlcDecoder {
public:
    // Frames may hold up to `limit` unstuffed bytes (packet and CRC).
    explicit HdlcDecoder(std::size_t limit = 8192);

    // Returns false from the handler to stop at that frame; push then
    // returns how many bytes it consumed (the rest belongs to whoever reads
    // the stream next, such as a new personality).
    using FrameHandler = std::function<bool(const DecodedFrame&)>;
    std::size_t push(ByteView bytes, const FrameHandler& handler);

    // Drops a partly received frame.
    void reset();
    bool midFrame() const { return !buffer_.empty() || escaped_ || discarding_; }

private:
    bool deliver(const FrameHandler& handler);

    std::size_t limit_;
    Bytes buffer_;
    bool escaped_ = false;
    bool discarding_ = false; // an over-long frame is being skipped up to its flag
};

} // namespace vemo::sim
