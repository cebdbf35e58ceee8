/*
 * Routes each diagnostic packet by its first byte. Subsystem packets (both generations) are routed
 * by packet[1] through a map, and all others through a 256-entry array of handlers. The set*
 * methods install or replace a handler, and each request family registers its own. A packet
 * without a handler gets a refusal: the refusal code followed by the whole request. The reply
 * helpers here build echoes, refusals and delayed-response headers, and hand out delayed-response
 * ids.
 */
#include "sim/diagnostic_personality.h"

#include "sim/command_codes.h"
#include "sim/reply_builder.h"

namespace vemo::sim {

// For example, a 3-byte request yields a 4-byte refusal.
Bytes refusal(RefusalCode code, ByteView request)
{
    Bytes reply;
    reply.reserve(request.size() + 1);
    reply.push_back(code);
    reply.insert(reply.end(), request.begin(), request.end());
    return reply;
}

Bytes echo(ByteView request)
{
    return Bytes(request.begin(), request.end());
}

Bytes delayedHeader(ByteView request, std::uint32_t status, std::uint16_t id, std::uint16_t count)
{
    ReplyBuilder reply = ReplyBuilder::header(request, 4);
    // The status is written at offset 4, the id at 8 and the count at 10.
    reply.u32(4, status).u16(8, id).u16(10, count);
    return reply.take();
}

std::uint16_t nextResponseId(PhoneState& phone)
{
    // The current id is returned, then the counter advances. After 0xFFFF is handed out, the
    // counter wraps to 0, which is skipped to 1.
    const std::uint16_t id = phone.nextDelayedResponseId++;
    if (phone.nextDelayedResponseId == 0) {
        phone.nextDelayedResponseId = 1; // 0 says "no delayed response"
    }
    return id;
}

void DiagnosticPersonality::setCommand(std::uint8_t code, CommandHandler handler)
{
    commands_[code] = std::move(handler);
}

void DiagnosticPersonality::setSubsystem(std::uint8_t subsystem, CommandHandler handler)
{
    subsystems_[subsystem] = std::move(handler);
}

void DiagnosticPersonality::setSubsystemV2(std::uint8_t subsystem, CommandHandler handler)
{
    subsystemsV2_[subsystem] = std::move(handler);
}

void DiagnosticPersonality::receivePacket(ByteView packet, Exchange& exchange)
{
    const std::uint8_t code = packet[0];
    if (code == diag::kSubsystem || code == diag::kSubsystemV2) {
        const auto& table = code == diag::kSubsystem ? subsystems_ : subsystemsV2_;
        // A subsystem packet shorter than 4 bytes is refused as bad length before its subsystem id
        // is looked up.
        if (packet.size() < 4) {
            exchange.reply(refusal(kBadLength, packet));
            return;
        }
        const auto handler = table.find(packet[1]);
        if (handler == table.end()) {
            exchange.reply(refusal(kBadCommand, packet));
            return;
        }
        handler->second(packet, exchange);
        return;
    }
    // An empty std::function marks a command code that no family has installed.
    if (!commands_[code]) {
        exchange.reply(refusal(kBadCommand, packet));
        return;
    }
    commands_[code](packet, exchange);
}

} // namespace vemo::sim
