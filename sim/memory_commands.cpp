// Memory peek (2, 3, 4) and poke (5, 6, 7) in 8-, 16- and 32-bit items on
// the phone's memory. A peek is answered as its request with the items
// written from byte 7 on; a poke is echoed. Counts beyond a request's room
// are refused as bad parameters, a request of another size as bad length.
#include "sim/command_codes.h"
#include "sim/diagnostic_personality.h"
#include "sim/reply_builder.h"

namespace vemo::sim {

namespace {

constexpr std::size_t kPeekDataOffset = 7;
constexpr std::size_t kPokeDataOffset = 6;

struct Width {
    std::size_t itemSize;
    std::size_t maxItems;
    std::size_t dataRoom;
};
constexpr Width kByte{1, 4, 4};
constexpr Width kHalfWord{2, 2, 4};
constexpr Width kWord{4, 2, 8};

// Command, address u32, count u16, the data field.
CommandHandler peek(Width width)
{
    return [width](ByteView request, Exchange& exchange) {
        if (request.size() != kPeekDataOffset + width.dataRoom) {
            exchange.reply(refusal(kBadLength, request));
            return;
        }
        const std::size_t count = getU16(request, 5);
        if (count > width.maxItems) {
            exchange.reply(refusal(kBadParameters, request));
            return;
        }
        ReplyBuilder reply(request);
        reply.bytes(kPeekDataOffset, exchange.phone().memory.read(getU32(request, 1), count * width.itemSize));
        exchange.reply(reply.take());
    };
}

// Command, address u32, count u8, the data field.
CommandHandler poke(Width width)
{
    return [width](ByteView request, Exchange& exchange) {
        if (request.size() != kPokeDataOffset + width.dataRoom) {
            exchange.reply(refusal(kBadLength, request));
            return;
        }
        const std::size_t count = request[5];
        if (count > width.maxItems
            || !exchange.phone().memory.write(getU32(request, 1),
                request.subspan(kPokeDataOffset, count * width.itemSize))) {
            exchange.reply(refusal(kBadParameters, request));
            return;
        }
        exchange.reply(echo(request));
    };
}

} // namespace

void installMemoryCommands(DiagnosticPersonality& diagnostic)
{
    diagnostic.setCommand(diag::kPeekByte, peek(kByte));
    diagnostic.setCommand(diag::kPeekHalfWord, peek(kHalfWord));
    diagnostic.setCommand(diag::kPeekWord, peek(kWord));
    diagnostic.setCommand(diag::kPokeByte, poke(kByte));
    diagnostic.setCommand(diag::kPokeHalfWord, poke(kHalfWord));
    diagnostic.setCommand(diag::kPokeWord, poke(kWord));
}

} // namespace vemo::sim
