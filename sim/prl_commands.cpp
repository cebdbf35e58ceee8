// The roaming list requests: PRL write (0x48) in chunks of up to 120 bytes
// and PRL read (0x49) chunk by chunk. A phone without PRL transfer does not
// know them (bad command).
//
// Write: 0x48, sequence, more flag, NAM, bit count u16, 120 data bytes;
// answered 0x48, list status, NV status u16. Read: 0x49, sequence, NAM;
// answered 0x49, list status, NV status u16, sequence, more flag, bit count
// u16, 120 data bytes. List status 0 chunk taken, 1 list complete (the NV
// status tells how it ended), 2 send the chunk again, 3 list rejected.
#include <algorithm>

#include "sim/command_codes.h"
#include "sim/diagnostic_personality.h"
#include "sim/reply_builder.h"

namespace vemo::sim {

namespace {

enum ListStatus : std::uint8_t { kChunkTaken = 0, kListComplete = 1, kSendAgain = 2, kListRejected = 3 };
constexpr std::size_t kChunkSize = 120;
constexpr std::size_t kWriteSize = 6 + kChunkSize; // 126
constexpr std::size_t kReadSize = 3;
constexpr std::size_t kReadReplySize = 8 + kChunkSize; // 128

Bytes writeReply(std::uint8_t listStatus, std::uint16_t nvStatus)
{
    ReplyBuilder reply;
    reply.appendU8(diag::kPrlWrite).appendU8(listStatus).appendU16(nvStatus);
    return reply.take();
}

// A phone without PRL transfer does not know either request; a request of
// another size than `size` is refused as bad length. True when refused.
bool refused(ByteView request, std::size_t size, Exchange& exchange)
{
    if (exchange.phone().config.prlFormat == PrlKind::None) {
        exchange.reply(refusal(kBadCommand, request));
        return true;
    }
    if (request.size() != size) {
        exchange.reply(refusal(kBadLength, request));
        return true;
    }
    return false;
}

void prlWrite(ByteView request, Exchange& exchange)
{
    if (refused(request, kWriteSize, exchange)) {
        return;
    }
    PhoneState& phone = exchange.phone();
    PrlStore& store = phone.prl;
    const std::uint8_t sequence = request[1];
    const bool more = request[2] != 0;
    const std::uint8_t nam = request[3];
    const std::uint16_t bits = getU16(request, 4);
    if (nam >= phone.config.namCount) {
        store.abandonWrite();
        exchange.reply(writeReply(kListComplete, kNvBadParameter));
        return;
    }
    if (store.busyChunks > 0) {
        --store.busyChunks;
        exchange.reply(writeReply(kSendAgain, kNvDone));
        return;
    }
    if (bits % 8 != 0 || bits / 8 > kChunkSize
        || store.takeChunk(nam, sequence, request.subspan(6, bits / 8)) != PrlStore::Take::Taken) {
        store.abandonWrite();
        exchange.reply(writeReply(kListRejected, kNvDone));
        return;
    }
    if (more) {
        exchange.reply(writeReply(kChunkTaken, kNvDone));
        return;
    }
    Bytes list = store.finishWrite();
    if (!prlListIsWhole(list, phone.config.prlFormat)) {
        exchange.reply(writeReply(kListRejected, kNvDone));
        return;
    }
    store.setList(nam, std::move(list));
    exchange.reply(writeReply(kListComplete, kNvDone));
}

void prlRead(ByteView request, Exchange& exchange)
{
    if (refused(request, kReadSize, exchange)) {
        return;
    }
    const PhoneState& phone = exchange.phone();
    const std::uint8_t sequence = request[1];
    const std::uint8_t nam = request[2];
    ReplyBuilder reply;
    reply.appendU8(diag::kPrlRead).resize(kReadReplySize).u8(4, sequence);
    const Bytes* list = nam < phone.config.namCount ? phone.prl.list(nam) : nullptr;
    const std::size_t offset = std::size_t{sequence} * kChunkSize;
    if (list == nullptr) {
        reply.u8(1, kListComplete).u16(2, nam < phone.config.namCount ? kNvNotActive : kNvBadParameter);
    } else if (offset >= list->size()) {
        reply.u8(1, kListRejected).u16(2, kNvDone);
    } else {
        const std::size_t length = std::min(kChunkSize, list->size() - offset);
        const ByteView chunk = ByteView(*list).subspan(offset, length);
        reply.u8(1, kChunkTaken)
            .u16(2, kNvDone)
            .u8(5, offset + length < list->size() ? 1 : 0)
            .u16(6, static_cast<std::uint16_t>(length * 8))
            .bytes(8, chunk);
    }
    exchange.reply(reply.take());
}

} // namespace

void installPrlCommands(DiagnosticPersonality& diagnostic)
{
    diagnostic.setCommand(diag::kPrlWrite, prlWrite);
    diagnostic.setCommand(diag::kPrlRead, prlRead);
}

} // namespace vemo::sim
