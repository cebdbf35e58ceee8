#include "sim/download_personality.h"

#include "sim/command_codes.h"
#include "sim/reply_builder.h"

namespace vemo::sim {

void DownloadPersonality::receivePacket(ByteView packet, Exchange& exchange)
{
    switch (packet[0]) {
    case streaming::kHello: {
        // 2, the phone's greeting, its version, the oldest it speaks, then
        // the block size it takes (big-endian, as the boot loader speaks).
        ReplyBuilder reply;
        reply.appendU8(streaming::kHelloReply);
        reply.appendBytes(view(streaming::kTargetText));
        reply.appendU8(2).appendU8(2);
        reply.appendU8(0x04).appendU8(0x00); // 1024-byte blocks
        exchange.reply(reply.take());
        return;
    }
    case loader::kNop:
        if (exchange.phone().config.streamingProgrammer) {
            break;
        }
        exchange.reply(Bytes{loader::kAck});
        return;
    case loader::kReset:
        exchange.reply(Bytes{loader::kAck});
        exchange.reboot();
        return;
    default: break;
    }
    exchange.reply(Bytes{loader::kNak, 0x00, loader::kNakInvalidCommand});
}

} // namespace vemo::sim
