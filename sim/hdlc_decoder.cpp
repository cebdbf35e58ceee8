/*
 * Implements the frame decoder. push unstuffs bytes into a buffer bounded by the limit. Each flag
 * that closes a non-empty or over-long frame calls deliver, which checks the CRC over the body
 * against the residue, hands the frame to the handler, and clears all state for the next frame.
 */
#include "sim/hdlc_decoder.h"

#include "sim/hdlc_crc.h"
#include "sim/hdlc_encoder.h"

namespace vemo::sim {

HdlcDecoder::HdlcDecoder(std::size_t limit)
    : limit_(limit)
{
    buffer_.reserve(limit);
}

void HdlcDecoder::reset()
{
    buffer_.clear();
    escaped_ = false;
    discarding_ = false;
}

bool HdlcDecoder::deliver(const FrameHandler& handler)
{
    DecodedFrame frame;
    // body and packet point into buffer_, which is cleared once the handler returns, so the
    // handler must copy anything it keeps.
    frame.body = ByteView(buffer_);
    frame.overlong = discarding_;
    // Frames of 1 or 2 bytes reach the handler with an empty packet and crcOk false.
    if (buffer_.size() >= 3) {
        frame.packet = frame.body.first(buffer_.size() - 2);
        frame.crcOk = !discarding_ && hdlcCrc(frame.body) == kHdlcCrcResidue;
    }
    const bool more = handler(frame);
    buffer_.clear();
    escaped_ = false;
    discarding_ = false;
    return more;
}

std::size_t HdlcDecoder::push(ByteView bytes, const FrameHandler& handler)
{
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::uint8_t byte = bytes[i];
        if (byte == kHdlcFlag) {
            if (buffer_.empty() && !discarding_) {
                escaped_ = false; // a lone flag resynchronises
                continue;
            }
            if (!deliver(handler)) {
                // The bytes after this flag are left unconsumed.
                return i + 1;
            }
            continue;
        }
        if (discarding_) {
            continue;
        }
        if (byte == kHdlcEscape) {
            escaped_ = true;
            continue;
        }
        if (escaped_) {
            byte ^= 0x20;
            escaped_ = false;
        }
        // The byte that overflows is also dropped, so buffer_ holds exactly limit_ bytes while the
        // rest of the frame is skipped.
        if (buffer_.size() >= limit_) {
            discarding_ = true;
            continue;
        }
        buffer_.push_back(byte);
    }
    return bytes.size();
}

} // namespace vemo::sim
