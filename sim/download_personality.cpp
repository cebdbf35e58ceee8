#include "sim/download_personality.h"

#include "sim/reply_builder.h"

namespace vemo::sim {

namespace {

enum Command : std::uint8_t {
    kHello = 0x01,
    kAck = 0x02,
    kNak = 0x03,
    kNop = 0x06,
    kReset = 0x0A,
};
// The boot loader's reason for a refusal: the command is not known here.
constexpr std::uint16_t kInvalidCommand = 0x0006;

} // namespace

void DownloadPersonality::receivePacket(ByteView packet, Exchange& exchange)
{
    switch (packet[0]) {
    case kHello: {
        // 2, the phone's greeting, its version, the oldest it speaks, then
        // the block size it takes (big-endian, as the boot loader speaks).
        ReplyBuilder reply;
        reply.appendU8(kAck);
        reply.appendBytes(view("DREL fast download protocol targ"));
        reply.appendU8(2).appendU8(2);
        reply.appendU8(0x04).appendU8(0x00); // 1024-byte blocks
        exchange.reply(reply.take());
        return;
    }
    case kNop:
        if (exchange.phone().config.streamingProgrammer) {
            break;
        }
        exchange.reply(Bytes{kAck});
        return;
    case kReset:
        exchange.reply(Bytes{kAck});
        exchange.reboot();
        return;
    default: break;
    }
    exchange.reply(
        Bytes{kNak, static_cast<std::uint8_t>(kInvalidCommand >> 8), static_cast<std::uint8_t>(kInvalidCommand)});
}

} // namespace vemo::sim
