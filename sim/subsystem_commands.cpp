// Subsystem requests that are not factory-test families: the GSM subsystem
// (8: status, the status probe, call origination and end) and the two
// requests answered by delayed responses, the in-phone NV backup (128, 55)
// and the GPS test-mode parameters (75, 13, 18). Those answer at once with
// a header that announces a response id and no response yet, then send one
// delayed response per configured status, each with the same header; the
// NV backup can also be refused or answered late (NvBackupAnswer).
#include "sim/command_codes.h"
#include "sim/diagnostic_personality.h"
#include "sim/reply_builder.h"

namespace vemo::sim {

namespace {

enum GsmCommand : std::uint16_t { kGsmStatus = 1, kGsmProbe = 2, kGsmCallOrigination = 3, kGsmCallEnd = 4 };
constexpr std::size_t kDialledDigitsLength = 32;
constexpr std::uint8_t kCallIdle = 0;
constexpr std::uint8_t kCallOriginated = 2;

constexpr std::uint16_t kGpsTestModeParameters = 18;
// Header, five 8-bit and five 32-bit values.
constexpr std::size_t kGpsTestModeLength = 4 + 5 + 5 * 4;

// Header u32 (the request's first four bytes), IMEI 5, IMSI 9, location
// area 9, cell id u16, call state, operational mode, system mode.
void gsmStatus(ByteView request, Exchange& exchange)
{
    const PhoneState& phone = exchange.phone();
    const GsmIdentity& gsm = phone.config.gsm;
    ReplyBuilder reply = ReplyBuilder::header(request, 4);
    reply.bytes(4, gsm.imei).bytes(9, gsm.imsi).bytes(18, gsm.locationArea);
    reply.u16(27, gsm.cellId).u8(29, phone.callState).u8(30, phone.online ? 1 : 0).u8(31, gsm.systemMode);
    exchange.reply(reply.take());
}

void gsm(ByteView request, Exchange& exchange)
{
    PhoneState& phone = exchange.phone();
    switch (getU16(request, 2)) {
    case kGsmStatus: gsmStatus(request, exchange); return;
    case kGsmProbe: exchange.reply(statusProbeReply(request, phone)); return;
    case kGsmCallOrigination:
        // The digit count, then a 32-byte digit buffer.
        if (request.size() != 5 + kDialledDigitsLength || request[4] > kDialledDigitsLength) {
            exchange.reply(refusal(kBadLength, request));
            return;
        }
        phone.dialledDigits.assign(request.begin() + 5, request.begin() + 5 + request[4]);
        phone.callState = kCallOriginated;
        exchange.reply(echo(request));
        return;
    case kGsmCallEnd:
        phone.callState = kCallIdle;
        exchange.reply(echo(request));
        return;
    default: exchange.reply(refusal(kBadCommand, request)); return;
    }
}

void answerLater(ByteView request, Exchange& exchange)
{
    PhoneState& phone = exchange.phone();
    const std::uint16_t id = nextResponseId(phone);
    exchange.reply(delayedHeader(request, 0, id, 0));
    Milliseconds delay(0);
    for (const std::uint32_t status : phone.config.delayedStatuses) {
        delay += phone.config.delayedResponseTime;
        exchange.sendLater(delayedHeader(request, status, id, 1), delay);
    }
}

void nvBackup(ByteView request, Exchange& exchange)
{
    if (getU16(request, 2) != 0) {
        exchange.reply(refusal(kBadCommand, request));
        return;
    }
    PhoneState& phone = exchange.phone();
    ++phone.nvBackups;
    switch (phone.config.nvBackupAnswer) {
    case NvBackupAnswer::Answered: answerLater(request, exchange); return;
    case NvBackupAnswer::Refused:
        // No response id: nothing follows.
        exchange.reply(delayedHeader(request, phone.config.nvBackupRefusal, 0, 0));
        return;
    case NvBackupAnswer::Late: {
        const std::uint16_t id = nextResponseId(phone);
        exchange.reply(delayedHeader(request, 0, id, 0));
        exchange.sendLater(delayedHeader(request, 0, id, 1), phone.config.nvBackupLateTime);
        return;
    }
    }
}

void gps(ByteView request, Exchange& exchange)
{
    if (getU16(request, 2) != kGpsTestModeParameters) {
        exchange.reply(refusal(kBadCommand, request));
        return;
    }
    if (request.size() != kGpsTestModeLength) {
        exchange.reply(refusal(kBadLength, request));
        return;
    }
    exchange.phone().gpsTestMode.assign(request.begin() + 4, request.end());
    answerLater(request, exchange);
}

// Display parameters (16, command 0): the 4-byte header, display id 0,
// height 320, width 240, pixel depth 16, panel orientation 1. Other
// display commands are refused.
void display(ByteView request, Exchange& exchange)
{
    if (request.size() < 4 || getU16(request, 2) != 0) {
        exchange.reply(refusal(kBadCommand, request));
        return;
    }
    ReplyBuilder reply = ReplyBuilder::header(request, 4);
    reply.appendU8(0).appendU16(320).appendU16(240).appendU8(16).appendU8(1);
    exchange.reply(reply.take());
}

} // namespace

void installSubsystemCommands(DiagnosticPersonality& diagnostic)
{
    diagnostic.setSubsystem(subsystem::kGsm, gsm);
    diagnostic.setSubsystem(subsystem::kGps, gps);
    diagnostic.setSubsystem(subsystem::kDisplay, display);
    diagnostic.setSubsystemV2(subsystem::kNvBackup, nvBackup);
}

} // namespace vemo::sim
