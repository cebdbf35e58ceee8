/*
 * Frames a packet for the line. appendFrame takes the CRC over the unstuffed packet and inverts it
 * when asked. It then writes an optional opening flag, the stuffed packet, the stuffed CRC low
 * byte then high byte, and an unstuffed closing flag. encodeFrame does the same into a fresh
 * buffer.
 */
#include "sim/hdlc_encoder.h"

#include "sim/hdlc_crc.h"

namespace vemo::sim {

namespace {

void appendStuffed(Bytes& out, std::uint8_t byte)
{
    // Escaping 0x7E gives 0x7D 0x5E, and escaping 0x7D gives 0x7D 0x5D.
    if (byte == kHdlcFlag || byte == kHdlcEscape) {
        out.push_back(kHdlcEscape);
        out.push_back(static_cast<std::uint8_t>(byte ^ 0x20));
    } else {
        out.push_back(byte);
    }
}

} // namespace

void appendFrame(Bytes& out, ByteView packet, FrameOptions options)
{
    std::uint16_t crc = hdlcCrc(packet);
    if (options.corruptCrc) {
        crc = static_cast<std::uint16_t>(~crc);
    }
    // Six covers two flags and two CRC bytes that may each double; the eighth is only an estimate
    // of escapes, so the vector can still grow past it.
    out.reserve(out.size() + packet.size() + packet.size() / 8 + 6);
    if (options.leadingFlag) {
        out.push_back(kHdlcFlag);
    }
    for (const std::uint8_t byte : packet) {
        appendStuffed(out, byte);
    }
    appendStuffed(out, static_cast<std::uint8_t>(crc));
    appendStuffed(out, static_cast<std::uint8_t>(crc >> 8));
    out.push_back(kHdlcFlag);
}

Bytes encodeFrame(ByteView packet, FrameOptions options)
{
    Bytes out;
    appendFrame(out, packet, options);
    return out;
}

} // namespace vemo::sim
