// NV items: the read (38) and write (39) requests in the client library's
// short forms, the 133-byte form and the 134-byte element write, and the
// batch write of subsystem 48.
#include "sim/command_codes.h"
#include "sim/diagnostic_personality.h"
#include "sim/reply_builder.h"

namespace vemo::sim {

namespace {

constexpr std::size_t kNvPacketSize = 3 + kNvDataSize + 2; // 133
// Item, element index, 127 element bytes, status byte, two zero bytes.
constexpr std::size_t kNvElementPacketSize = 3 + 1 + kNvElementSize + 3; // 134
constexpr std::size_t kBatchHeaderSize = 10;

Bytes nvReply(ByteView request, const NvRecord& data, std::uint16_t status)
{
    auto reply = ReplyBuilder::header(request, 3);
    reply.bytes(3, data).u16(3 + kNvDataSize, status);
    return reply.take();
}

// 3 bytes (item), 4 bytes (item and index) or 133 bytes (index in data
// byte 0 for an indexed item).
void nvRead(ByteView request, Exchange& exchange)
{
    const std::size_t size = request.size();
    if (size != 3 && size != 4 && size != kNvPacketSize) {
        exchange.reply(refusal(kBadLength, request));
        return;
    }
    const NvStore& store = exchange.phone().nv;
    const std::uint16_t item = getU16(request, 1);
    NvRecord data;
    std::uint16_t status;
    if (size == 4 || (size == kNvPacketSize && store.isIndexed(item))) {
        status = store.readElement(item, request[3], data);
    } else {
        status = store.read(item, data);
    }
    exchange.reply(nvReply(request, data, status));
}

// 131 bytes (the client library's form), 133 bytes, or 134 bytes (an
// element of an indexed item); the reply (133 bytes) echoes the 128 data
// bytes with the status after them.
void nvWrite(ByteView request, Exchange& exchange)
{
    if (request.size() == kNvElementPacketSize) {
        const std::uint16_t status = exchange.phone().nv.writeElement(getU16(request, 1), request[3],
            request.subspan(4, kNvElementSize));
        NvRecord echoed;
        std::copy_n(request.begin() + 3, kNvDataSize, echoed.begin());
        exchange.reply(nvReply(request, echoed, status));
        return;
    }
    if (request.size() != kNvPacketSize - 2 && request.size() != kNvPacketSize) {
        exchange.reply(refusal(kBadLength, request));
        return;
    }
    const auto data = request.subspan(3, kNvDataSize);
    const std::uint16_t status = exchange.phone().nv.write(getU16(request, 1), data);
    NvRecord echoed;
    std::copy(data.begin(), data.end(), echoed.begin());
    exchange.reply(nvReply(request, echoed, status));
}

// 4B 30 00 00, count u16, payload size u16, 0 u16, then items {length u8,
// item u16, 0 u8, data}. The reply is the request with each item's status
// byte filled in and the batch status (0) at offset 8. A batch whose items
// do not fit its packet is refused whole, before anything is written.
void nvBatch(ByteView request, Exchange& exchange)
{
    if (getU16(request, 2) != 0) {
        exchange.reply(refusal(kBadCommand, request));
        return;
    }
    if (request.size() < kBatchHeaderSize) {
        exchange.reply(refusal(kBadLength, request));
        return;
    }
    const std::uint16_t count = getU16(request, 4);
    std::size_t offset = kBatchHeaderSize;
    for (std::uint16_t i = 0; i < count; ++i) {
        if (offset + 4 > request.size() || offset + 4 + request[offset] > request.size()
            || request[offset] > kNvDataSize) {
            exchange.reply(refusal(kBadLength, request));
            return;
        }
        offset += 4 + request[offset];
    }
    ReplyBuilder reply(request);
    reply.u16(8, 0);
    NvStore& store = exchange.phone().nv;
    offset = kBatchHeaderSize;
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint8_t length = request[offset];
        const std::uint16_t status = store.write(getU16(request, offset + 1), request.subspan(offset + 4, length));
        reply.u8(offset + 3, static_cast<std::uint8_t>(status));
        offset += 4 + length;
    }
    exchange.reply(reply.take());
}

} // namespace

void installNvCommands(DiagnosticPersonality& diagnostic)
{
    diagnostic.setCommand(diag::kNvRead, nvRead);
    diagnostic.setCommand(diag::kNvWrite, nvWrite);
    diagnostic.setSubsystem(subsystem::kNvBatch, nvBatch);
}

} // namespace vemo::sim
