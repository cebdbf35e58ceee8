// The plain diagnostic requests of the first step: loopback, version,
// status (the 0x0C record and the subsystem probes), mode control, DIP
// switches, download switch, SPC and the extended build id.
#include <algorithm>

#include "sim/diagnostic_personality.h"
#include "sim/reply_builder.h"

namespace vemo::sim {

namespace {

enum Command : std::uint8_t {
    kVersion = 0x00,
    kStatus = 0x0C,
    kControl = 0x29,
    kGetDipSwitches = 0x2F,
    kSetDipSwitches = 0x30,
    kDownload = 0x3A,
    kSpc = 0x41,
    kLoopback = 0x7B,
    kExtendedBuildId = 0x7C,
};

enum ControlMode : std::uint16_t { kOffline = 1, kReset = 2 };

std::uint32_t esnOf(const PhoneState& phone)
{
    NvRecord record;
    return phone.nv.read(0, record) == kNvDone ? getU32(record, 0) : 0;
}

void version(ByteView request, Exchange& exchange)
{
    const VersionInfo& info = exchange.phone().config.version;
    auto reply = ReplyBuilder::header(request, 1);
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
    exchange.reply(reply.take());
}

// The 48-byte status record; the entry reason at offset 32 says offline (2)
// or online (0).
void status(ByteView request, Exchange& exchange)
{
    PhoneState& phone = exchange.phone();
    if (!phone.config.statusRequest) {
        exchange.reply(refusal(kBadCommand, request));
        return;
    }
    auto reply = ReplyBuilder::header(request, 1);
    reply.resize(48)
        .u32(4, esnOf(phone))
        .u16(8, 1)
        .u16(32, phone.online ? 0 : 2)
        .u16(34, 384)
        .u16(39, 4145)
        .u16(41, 1);
    exchange.reply(reply.take());
}

// The subsystem probes 4B 04 0E 00 and 4B 08 02 00: the four request bytes
// and a status byte, 0 offline, 1 online.
CommandHandler statusProbe(std::uint16_t command)
{
    return [command](ByteView request, Exchange& exchange) {
        if (getU16(request, 2) != command) {
            exchange.reply(refusal(kBadCommand, request));
            return;
        }
        auto reply = ReplyBuilder::header(request, 4);
        reply.u8(4, exchange.phone().online ? 1 : 0);
        exchange.reply(reply.take());
    };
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
    exchange.reply(Bytes(request.begin(), request.end()));
    if (mode == kOffline) {
        phone.online = false;
    } else if (mode == kReset) {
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
    exchange.reply(Bytes(request.begin(), request.end()));
}

void download(ByteView request, Exchange& exchange)
{
    exchange.reply(Bytes(request.begin(), request.end()));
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
    std::uint8_t expected[6] = {};
    std::copy_n(phone.config.spc.begin(), std::min<std::size_t>(6, phone.config.spc.size()), expected);
    const bool accepted = std::equal(expected, expected + 6, request.begin() + 1);
    phone.spcUnlocked = phone.spcUnlocked || accepted;
    exchange.reply(Bytes{kSpc, static_cast<std::uint8_t>(accepted ? 1 : 0)});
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

void installBasicCommands(DiagnosticPersonality& diagnostic)
{
    diagnostic.setCommand(kLoopback,
                          [](ByteView request, Exchange& exchange) { exchange.reply(Bytes(request.begin(), request.end())); });
    diagnostic.setCommand(kVersion, version);
    diagnostic.setCommand(kStatus, status);
    diagnostic.setCommand(kControl, control);
    diagnostic.setCommand(kGetDipSwitches, getDipSwitches);
    diagnostic.setCommand(kSetDipSwitches, setDipSwitches);
    diagnostic.setCommand(kDownload, download);
    diagnostic.setCommand(kSpc, spc);
    diagnostic.setCommand(kExtendedBuildId, extendedBuildId);
    diagnostic.setSubsystem(4, statusProbe(14));
    diagnostic.setSubsystem(8, statusProbe(2));
}

} // namespace vemo::sim
