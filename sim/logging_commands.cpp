// The requests that set up what the phone logs, kept in its LogSettings:
// the extended log mask (115: read the log ranges, set or read one
// equipment's mask), the message level (31), the message filter (125, 4)
// and the event report switch (96).
#include <algorithm>

#include "sim/command_codes.h"
#include "sim/diagnostic_personality.h"
#include "sim/reply_builder.h"

namespace vemo::sim {

namespace {

constexpr std::uint8_t kFilterSetMask = 4;
// The most subsystem ids one filter request may name.
constexpr std::uint32_t kMaxFilterRange = 1000;

enum MaskOperation : std::uint32_t { kReadRanges = 1, kSetMask = 3, kReadMask = 4 };
enum MaskStatus : std::uint32_t { kMaskDone = 0, kMaskRefused = 1 };

// Request: 115, three pad bytes, operation u32, data. Reply: the same eight
// bytes, a status u32, then the operation's data as the phone has it now.
void extendedLogMask(ByteView request, Exchange& exchange)
{
    if (request.size() < 8) {
        exchange.reply(refusal(kBadLength, request));
        return;
    }
    LogSettings& logging = exchange.phone().logging;
    auto reply = ReplyBuilder::header(request, 8);
    const std::uint32_t operation = getU32(request, 4);
    if (operation == kReadRanges) {
        reply.u32(8, kMaskDone);
        for (std::size_t equipment = 0; equipment < LogSettings::kEquipmentCount; ++equipment) {
            reply.appendU32(logging.lastItems[equipment]);
        }
        exchange.reply(reply.take());
        return;
    }
    if (operation != kSetMask && operation != kReadMask) {
        exchange.reply(reply.u32(8, kMaskRefused).take());
        return;
    }
    if (request.size() < 16) {
        exchange.reply(refusal(kBadLength, request));
        return;
    }
    const std::uint32_t equipment = getU32(request, 8);
    if (equipment >= LogSettings::kEquipmentCount) {
        exchange.reply(reply.u32(8, kMaskRefused).appendU32(equipment).take());
        return;
    }
    Bytes& mask = logging.masks[equipment];
    if (operation == kSetMask) {
        // Bits past the phone's last item are not kept.
        const ByteView given = request.subspan(16);
        std::fill(mask.begin(), mask.end(), 0);
        std::copy_n(given.begin(), std::min(given.size(), mask.size()), mask.begin());
        const std::size_t spare = mask.size() * 8 - 1 - logging.lastItems[equipment];
        mask.back() = static_cast<std::uint8_t>(mask.back() & (0xFFu >> spare));
    }
    reply.u32(8, kMaskDone).appendU32(equipment).appendU32(logging.lastItems[equipment]).appendBytes(mask);
    exchange.reply(reply.take());
}

void messageLevel(ByteView request, Exchange& exchange)
{
    if (request.size() < 3) {
        exchange.reply(refusal(kBadLength, request));
        return;
    }
    exchange.phone().logging.messageLevel = getU16(request, 1);
    exchange.reply(ReplyBuilder::header(request, 3).take());
}

// 125, 4, first subsystem id u16, last subsystem id u16, pad u16, mask u32.
void messageFilter(ByteView request, Exchange& exchange)
{
    if (request.size() < 12) {
        exchange.reply(refusal(kBadLength, request));
        return;
    }
    const std::uint32_t first = getU16(request, 2);
    const std::uint32_t last = getU16(request, 4);
    if (request[1] != kFilterSetMask || last < first || last - first >= kMaxFilterRange) {
        exchange.reply(refusal(kBadParameters, request));
        return;
    }
    auto& filters = exchange.phone().logging.messageFilters;
    for (std::uint32_t subsystem = first; subsystem <= last; ++subsystem) {
        filters[static_cast<std::uint16_t>(subsystem)] = getU32(request, 8);
    }
    exchange.reply(ReplyBuilder::header(request, 12).take());
}

// The answer to the switch is an empty event report (length 0).
void eventReport(ByteView request, Exchange& exchange)
{
    if (request.size() < 2) {
        exchange.reply(refusal(kBadLength, request));
        return;
    }
    exchange.phone().logging.eventReports = request[1] != 0;
    exchange.reply(Bytes{diag::kEventReport, 0, 0});
}

} // namespace

void installLoggingCommands(DiagnosticPersonality& diagnostic)
{
    diagnostic.setCommand(diag::kExtendedLogMask, extendedLogMask);
    diagnostic.setCommand(diag::kMessage, messageLevel);
    diagnostic.setCommand(diag::kMessageFilter, messageFilter);
    diagnostic.setCommand(diag::kEventReport, eventReport);
}

} // namespace vemo::sim
