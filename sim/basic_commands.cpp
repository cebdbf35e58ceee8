// The plain diagnostic requests: loopback, version, status (the 0x0C record
// and the status probe), keys, mode control, error records, DIP switches,
// download switch, SPC, the extended build id and the security freeze.
#include <algorithm>

#include "sim/command_codes.h"
#include "sim/diagnostic_personality.h"
#include "sim/reply_builder.h"

namespace vemo::sim {

namespace {

std::uint32_t esnOf(const PhoneState& phone)
{
    NvRecord record;
    return phone.nv.read(0, record) == kNvDone ? getU32(record, 0) : 0;
}

void version(ByteView, Exchange& exchange)
{
    exchange.reply(versionRecord(exchange.phone().config.version));
}

void status(ByteView request, Exchange& exchange)
{
    PhoneState& phone = exchange.phone();
    if (!phone.config.statusRequest) {
        exchange.reply(refusal(kBadCommand, request));
        return;
    }
    exchange.reply(statusRecord(phone, phone.online));
}

// The status probe 4B 04 0E 00 (the GSM subsystem has its own, 4B 08 02
// 00).
void statusProbe(ByteView request, Exchange& exchange)
{
    if (getU16(request, 2) != 14) {
        exchange.reply(refusal(kBadCommand, request));
        return;
    }
    exchange.reply(statusProbeReply(request, exchange.phone()));
}

// 0x5C 0x01 and the new rate (32-bit): the phone agrees with 0x5C 0x01
// 0x01 and its transport moves to that rate after the answer.
void lineRate(ByteView request, Exchange& exchange)
{
    if (request.size() != 6 || request[1] != 0x01) {
        exchange.reply(refusal(kBadLength, request));
        return;
    }
    PhoneState& phone = exchange.phone();
    const std::uint32_t rate = getU32(request, 2);
    const bool accepted = phone.config.rateSwitch && (rate == 38400 || rate == 115200);
    if (accepted) {
        phone.switchedLineRate = rate;
    }
    exchange.reply(Bytes{diag::kLineRate, 0x01, static_cast<std::uint8_t>(accepted ? 1 : 0)});
}

// 0x20, the hold flag, the key: echoed, and the key kept.
void key(ByteView request, Exchange& exchange)
{
    if (request.size() != 3) {
        exchange.reply(refusal(kBadLength, request));
        return;
    }
    exchange.phone().lastKeyHold = request[1];
    exchange.phone().lastKey = request[2];
    exchange.reply(echo(request));
}

// 0x2A: the command and the whole error record.
void errorRead(ByteView request, Exchange& exchange)
{
    ReplyBuilder reply = ReplyBuilder::header(request, 1);
    reply.appendBytes(exchange.phone().errorRecord);
    exchange.reply(reply.take());
}

// 0x2B and one byte: the record is emptied, the request echoed.
void errorClear(ByteView request, Exchange& exchange)
{
    if (request.size() != 2) {
        exchange.reply(refusal(kBadLength, request));
        return;
    }
    std::fill(exchange.phone().errorRecord.begin(), exchange.phone().errorRecord.end(), 0);
    exchange.reply(echo(request));
}

void securityFreeze(ByteView request, Exchange& exchange)
{
    exchange.phone().securityFrozen = true;
    exchange.reply(echo(request));
}

void control(ByteView request, Exchange& exchange)
{
    if (request.size() < 3) {
        exchange.reply(refusal(kBadLength, request));
        return;
    }
    PhoneState& phone = exchange.phone();
    const std::uint16_t mode = getU16(request, 1);
    phone.lastControlMode = mode;
    exchange.reply(echo(request));
    if (mode == diag::kOffline) {
        phone.online = false;
    } else if (mode == diag::kReset) {
        phone.config.staysAwayAfterReset = phone.config.staysAwayAfterReset || phone.config.staysAwayAfterModeReset;
        exchange.reboot();
    }
}

void getDipSwitches(ByteView request, Exchange& exchange)
{
    auto reply = ReplyBuilder::header(request, 1);
    reply.u16(1, exchange.phone().dipSwitches);
    exchange.reply(reply.take());
}

void setDipSwitches(ByteView request, Exchange& exchange)
{
    if (request.size() < 3) {
        exchange.reply(refusal(kBadLength, request));
        return;
    }
    exchange.phone().dipSwitches = getU16(request, 1);
    exchange.reply(echo(request));
}

void download(ByteView request, Exchange& exchange)
{
    exchange.reply(echo(request));
    exchange.switchMode(PhoneMode::Download);
}

// 0x41 and six code characters; the reply is 0x41 and the verdict, so the
// verdict is both byte 1 and the last byte.
void spc(ByteView request, Exchange& exchange)
{
    if (request.size() != 7) {
        exchange.reply(refusal(kBadLength, request));
        return;
    }
    PhoneState& phone = exchange.phone();
    if (phone.config.spcRefusedInMode) {
        exchange.reply(refusal(kBadSpcMode, request));
        return;
    }
    std::uint8_t expected[6] = {};
    std::copy_n(phone.config.spc.begin(), std::min<std::size_t>(6, phone.config.spc.size()), expected);
    const bool accepted = std::equal(expected, expected + 6, request.begin() + 1);
    phone.spcUnlocked = phone.spcUnlocked || accepted;
    exchange.reply(Bytes{diag::kSpc, static_cast<std::uint8_t>(accepted ? 1 : 0)});
}

void extendedBuildId(ByteView request, Exchange& exchange)
{
    const BuildId& id = exchange.phone().config.buildId;
    auto reply = ReplyBuilder::header(request, 1);
    reply.resize(4).u32(4, id.hardwareVersion).u32(8, id.mobileModel);
    reply.appendCString(id.softwareRevision).appendCString(id.modelName);
    exchange.reply(reply.take());
}

} // namespace

Bytes versionRecord(const VersionInfo& info)
{
    const std::uint8_t command[] = {diag::kVersion};
    auto reply = ReplyBuilder::header(command, 1);
    reply.text(1, info.compileDate, 11)
        .text(12, info.compileTime, 8)
        .text(20, info.releaseDate, 11)
        .text(31, info.releaseTime, 8)
        .text(39, info.versionDirectory, 8)
        .u8(47, info.stationClassMark)
        .u8(48, info.caiRevision)
        .u8(49, info.model)
        .u16(50, info.firmwareRevision)
        .u8(52, info.slotCycleIndex)
        .u8(53, info.vocoderMajor)
        .u8(54, info.vocoderMinor);
    return reply.take();
}

// The 48-byte status record; the entry reason at offset 32 says offline (2)
// or online (0).
Bytes statusRecord(const PhoneState& phone, bool online)
{
    const std::uint8_t command[] = {diag::kStatus};
    auto reply = ReplyBuilder::header(command, 1);
    reply.resize(48).u32(4, esnOf(phone)).u16(8, 1).u16(32, online ? 0 : 2).u16(34, 384).u16(39, 4145).u16(41, 1);
    return reply.take();
}

Bytes statusProbeReply(ByteView request, const PhoneState& phone)
{
    auto reply = ReplyBuilder::header(request, 4);
    reply.u8(4, phone.online ? 1 : 0);
    return reply.take();
}

// Two errors the phone noted: count, then per error its count, file name
// (13 characters) and line.
Bytes defaultErrorRecord()
{
    ReplyBuilder record;
    record.appendU8(2);
    for (const auto& [file, line] : {std::pair{"nv_items.c", 412}, std::pair{"diag_task.c", 88}}) {
        record.appendU8(1);
        record.text(record.size(), file, 13);
        record.appendU16(static_cast<std::uint16_t>(line));
    }
    record.resize(kErrorRecordSize);
    return record.take();
}

void installBasicCommands(DiagnosticPersonality& diagnostic)
{
    diagnostic.setCommand(diag::kLoopback, [](ByteView request, Exchange& exchange) { exchange.reply(echo(request)); });
    diagnostic.setCommand(diag::kVersion, version);
    diagnostic.setCommand(diag::kStatus, status);
    diagnostic.setCommand(diag::kKey, key);
    diagnostic.setCommand(diag::kControl, control);
    diagnostic.setCommand(diag::kErrorRead, errorRead);
    diagnostic.setCommand(diag::kErrorClear, errorClear);
    diagnostic.setCommand(diag::kGetDipSwitches, getDipSwitches);
    diagnostic.setCommand(diag::kSetDipSwitches, setDipSwitches);
    diagnostic.setCommand(diag::kDownload, download);
    diagnostic.setCommand(diag::kSpc, spc);
    diagnostic.setCommand(diag::kLineRate, lineRate);
    diagnostic.setCommand(diag::kExtendedBuildId, extendedBuildId);
    diagnostic.setCommand(diag::kSecurityFreeze, securityFreeze);
    diagnostic.setSubsystem(subsystem::kStatusProbe, statusProbe);
}

} // namespace vemo::sim
