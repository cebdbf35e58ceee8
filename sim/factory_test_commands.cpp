// Factory-test (FTM) requests in their two forms: type 75 through subsystem
// 11 and type 59. A phone set up without a form refuses it, which is what
// the command-type detection probes for. The phone answers a request with
// the request echoed and its read-back fields filled in place from its own
// values (FactoryTestState), keyed by FTM mode id and command id: the RF,
// multi-frequency and IM2 commands, the PMIC (with a clock that keeps
// time), the CDMA calibration API 2 (mode 18, replies at fixed offsets),
// the TX/RX frequency sweep (RF common mode 20). After the GSM
// autocalibration and the sweep it sends FTM log 10 and 11 records while
// log code 0x117C is in its log mask.
#include <algorithm>
#include <bit>
#include <chrono>
#include <string>

#include "sim/async_packets.h"
#include "sim/ber_test_mode.h"
#include "sim/command_codes.h"
#include "sim/ns_test_mode.h"
#include "sim/diagnostic_personality.h"
#include "sim/reply_builder.h"

namespace vemo::sim {

namespace {

constexpr std::size_t kType59CommandAt = 5;
constexpr std::uint16_t kGsmAutocal = 236;
constexpr std::uint16_t kWriteCalData = 403;
constexpr std::uint16_t kFreqSweep = 130;

// A read-back field of an RF, MF or IM2 request: its command id, where it
// lies counted back from the request's end, its width and the phone value
// that fills it.
struct ReadBack {
    std::uint16_t command;
    std::uint8_t fromEnd;
    std::uint8_t width;
    const char* value;
};
constexpr ReadBack kReadBacks[] = {
    {122, 4, 4, "cton"},
    {59, 2, 2, "adc"},
    {53, 2, 2, "rx_agc"},
    {16, 1, 1, "synth_state"},
    {117, 2, 2, "dvga_offset"},
    {118, 2, 2, "lna_offset"},
    {119, 2, 2, "hdet"},
    {120, 4, 4, "fm_iq"},
    {230, 4, 4, "rssi"},
    {237, 4, 4, "path_delay"},
    {243, 4, 2, "rsb_a"},
    {243, 2, 2, "rsb_b"},
    {400, 4, 2, "gain_state"},
    {400, 2, 2, "cal_point"},
    {401, 2, 2, "mf_rssi"},
    {402, 4, 2, "gain_state"},
    {402, 2, 2, "dvga"},
    {408, 1, 1, "synth_lock"},
    {415, 5, 2, "suppression"},
    {415, 3, 1, "im2_i"},
    {415, 2, 1, "im2_q"},
    {415, 1, 1, "im2_t"},
    {114, 3, 1, "im2_i"},
    {114, 2, 1, "im2_q"},
    {114, 1, 1, "im2_t"},
    {126, 5, 1, "im2_i"},
    {126, 4, 1, "im2_q"},
    {126, 3, 1, "im2_t"},
    {126, 2, 2, "suppression"},
};

void put(ReplyBuilder& reply, std::size_t at, std::uint8_t width, std::uint32_t value)
{
    switch (width) {
    case 1: reply.u8(at, static_cast<std::uint8_t>(value)); break;
    case 2: reply.u16(at, static_cast<std::uint16_t>(value)); break;
    default: reply.u32(at, value); break;
    }
}

// Sends an FTM log record later, while the phone logs code 0x117C.
void sendFtmLog(Exchange& exchange, std::uint16_t id, ByteView data)
{
    const FactoryTestState& state = exchange.phone().factoryTest;
    if (!state.sendsFtmLogs(exchange.phone().logging)) {
        return;
    }
    exchange.sendLater(makeFtmLogPacket(id, data), Milliseconds(state.valueOr("log_delay_ms", 20)));
}

// One entry of the GSM autocalibration: count 1, DAC 256, AM/AM 1.5,
// AM/PM -2.25.
Bytes defaultAutocalRecord()
{
    ReplyBuilder record;
    record.appendU16(1).appendU16(256);
    record.appendU32(std::bit_cast<std::uint32_t>(1.5F)).appendU32(std::bit_cast<std::uint32_t>(-2.25F));
    return record.take();
}

void answerRf(ByteView request, std::size_t commandAt, Exchange& exchange)
{
    ReplyBuilder reply(request);
    if (request.size() < commandAt + 2) {
        exchange.reply(reply.take());
        return;
    }
    const FactoryTestState& state = exchange.phone().factoryTest;
    const std::uint16_t command = getU16(request, commandAt);
    for (const ReadBack& field : kReadBacks) {
        const auto value = state.value(field.value);
        if (field.command == command && value && request.size() >= commandAt + 2 + field.fromEnd) {
            put(reply, request.size() - field.fromEnd, field.width, *value);
        }
    }
    if (command == kWriteCalData) {
        reply.appendU8(static_cast<std::uint8_t>(state.valueOr("write_status", 1)));
    }
    exchange.reply(reply.take());
    if (command == kGsmAutocal) {
        const Bytes record = state.autocalRecord.empty() ? defaultAutocalRecord() : state.autocalRecord;
        sendFtmLog(exchange, ftm::kAutocal, record);
    }
}

// The PMIC clock as it stands now: the time set, counted on since.
FactoryTestState::ClockTime clockNow(const FactoryTestState& state, TimePoint now)
{
    using namespace std::chrono;
    const FactoryTestState::ClockTime& set = state.rtc;
    const year_month_day date{year{set.year}, month{set.month}, day{set.day}};
    if (!state.rtcSetAt || !date.ok()) {
        return set;
    }
    const sys_seconds at = sys_days(date) + hours{set.hour} + minutes{set.minute} + seconds{set.second}
        + duration_cast<seconds>(now - *state.rtcSetAt);
    const auto midnight = floor<days>(at);
    const year_month_day today{midnight};
    const hh_mm_ss time{at - midnight};
    FactoryTestState::ClockTime out = set;
    out.year = static_cast<std::uint16_t>(static_cast<int>(today.year()));
    out.month = static_cast<std::uint8_t>(static_cast<unsigned>(today.month()));
    out.day = static_cast<std::uint8_t>(static_cast<unsigned>(today.day()));
    out.hour = static_cast<std::uint8_t>(time.hours().count());
    out.minute = static_cast<std::uint8_t>(time.minutes().count());
    out.second = static_cast<std::uint8_t>(time.seconds().count());
    return out;
}

// Time mode, month, day, year (16), hour, minute, second from `at` on.
FactoryTestState::ClockTime clockIn(ByteView request, std::size_t at)
{
    return {request[at], request[at + 1], request[at + 2], getU16(request, at + 3), request[at + 5], request[at + 6],
        request[at + 7]};
}
void clockOut(ReplyBuilder& reply, std::size_t at, const FactoryTestState::ClockTime& time)
{
    reply.u8(at, time.timeMode).u8(at + 1, time.month).u8(at + 2, time.day).u16(at + 3, time.year);
    reply.u8(at + 5, time.hour).u8(at + 6, time.minute).u8(at + 7, time.second);
}

// The PMIC header: 75, 11, mode 11, 0, command u16, 0 u16, 0 u16,
// sub-command; the fields from byte 11.
void answerPmic(ByteView request, Exchange& exchange)
{
    constexpr std::size_t kFields = ftm::kHeaderSize + 1;
    if (request.size() < kFields) {
        exchange.reply(refusal(kBadLength, request));
        return;
    }
    FactoryTestState& state = exchange.phone().factoryTest;
    const std::uint16_t command = getU16(request, ftm::kCommandAt);
    const std::uint8_t subCommand = request[ftm::kHeaderSize];
    const std::size_t fields = request.size() - kFields;
    ReplyBuilder reply(request);
    const auto fill = [&](const char* name) {
        if (const auto value = state.value(name); value && fields >= 1) {
            reply.u8(request.size() - 1, static_cast<std::uint8_t>(*value));
        }
    };
    if (command == 0 && subCommand == 0 && fields >= 9) {
        if (request[kFields] == 1) {
            clockOut(reply, kFields + 1, clockNow(state, exchange.now()));
        } else {
            state.rtc = clockIn(request, kFields + 1);
            state.rtcSetAt = exchange.now();
        }
    } else if (command == 0 && subCommand == 1 && fields >= 10) {
        const std::uint8_t alarm = request[kFields + 1];
        if (request[kFields] == 1) {
            clockOut(reply, kFields + 2, state.alarms[alarm]);
        } else {
            state.alarms[alarm] = clockIn(request, kFields + 2);
        }
    } else if (command == 0 && subCommand == 3) {
        fill("alarm_status");
    } else if (command == 0 && subCommand == 5 && fields >= 2) {
        if (request[kFields] == 1) {
            reply.u8(kFields + 1, state.timeAdjust);
        } else {
            state.timeAdjust = request[kFields + 1];
        }
    } else if (command == 5 && subCommand == 0) {
        fill("int_status");
    }
    exchange.reply(reply.take());
}

// API 2: the request's first 10 bytes, then the results at fixed offsets.
void answerApi2(ByteView request, Exchange& exchange)
{
    if (request.size() < ftm::kHeaderSize + 1) {
        exchange.reply(refusal(kBadLength, request));
        return;
    }
    const FactoryTestState& state = exchange.phone().factoryTest;
    const std::uint16_t command = getU16(request, ftm::kCommandAt);
    const std::uint8_t path = request[ftm::kHeaderSize];
    const std::uint32_t base = state.valueOr("api2_base", 100);
    const auto count = static_cast<std::uint8_t>(state.valueOr("api2_count", path == 0 ? 3 : path == 1 ? 1 : 0));
    ReplyBuilder reply = ReplyBuilder::header(request, ftm::kHeaderSize);
    switch (command) {
    case 0: reply.appendU8(static_cast<std::uint8_t>(state.valueOr("api2_commit_status", 0))); break;
    case 1:
    case 2:
        reply.appendU8(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            reply.appendU16(static_cast<std::uint16_t>(base + i));
        }
        break;
    case 3:
        reply.appendU16(static_cast<std::uint16_t>(state.valueOr("api2_im2_value", 0x1234)));
        reply.appendU8(count);
        for (std::uint32_t i = 0; i < 3U * count; ++i) {
            reply.appendU8(static_cast<std::uint8_t>(base + i));
        }
        break;
    case 4:
        reply.appendU8(static_cast<std::uint8_t>(state.valueOr("api2_intelliceiver_status", 1)));
        for (std::uint32_t i = 0; i < 14; ++i) {
            reply.appendU8(static_cast<std::uint8_t>(base + i));
        }
        break;
    default: reply = ReplyBuilder(request); break;
    }
    if (const auto mode = state.value("api2_mode")) {
        reply.u8(2, static_cast<std::uint8_t>(*mode));
    }
    exchange.reply(reply.take());
}

// The TX/RX frequency sweep (RF common command 130): the header back with a
// 16-bit status, then FTM log 11 with the results, in the order the client
// reads them, for the counts the phone claims.
void answerSweep(ByteView request, Exchange& exchange)
{
    const std::size_t n = request.size() > ftm::kHeaderSize ? request[ftm::kHeaderSize] : 0;
    const std::size_t s = request.size() > ftm::kHeaderSize + 1 ? request[ftm::kHeaderSize + 1] : 0;
    if (request.size() < ftm::kHeaderSize + 4 + 2 * n + 10 * s) {
        exchange.reply(refusal(kBadLength, request));
        return;
    }
    const FactoryTestState& state = exchange.phone().factoryTest;
    ReplyBuilder reply = ReplyBuilder::header(request, ftm::kHeaderSize);
    reply.appendU16(static_cast<std::uint16_t>(state.valueOr("sweep_status", 0)));
    exchange.reply(reply.take());
    if (state.valueOr("sweep_status", 0) != 0) {
        return;
    }
    const ByteView data = request.subspan(ftm::kHeaderSize);
    const auto channel = [&](std::size_t f) { return f < n ? getU16(data, 4 + 2 * f) : std::uint16_t{0}; };
    const auto segment = [&](std::size_t array, std::size_t i) {
        return i < s ? getU16(data, 4 + 2 * n + 2 * (array * s + i)) : std::uint16_t{0};
    };
    const auto flag = [&](std::size_t array, std::size_t i) {
        return i < s ? data[4 + 2 * n + 8 * s + array * s + i] : std::uint8_t{0};
    };
    const std::size_t claimedN = state.valueOr("sweep_n", static_cast<std::uint32_t>(n)) & 0xFF;
    const std::size_t claimedS = state.valueOr("sweep_s", static_cast<std::uint32_t>(s)) & 0xFF;
    ReplyBuilder log;
    log.appendU8(static_cast<std::uint8_t>(claimedN)).appendU8(static_cast<std::uint8_t>(claimedS));
    const auto results = [&](std::uint16_t base) {
        for (std::size_t f = 0; f < claimedN; ++f) {
            for (std::size_t i = 0; i < claimedS; ++i) {
                log.appendU16(static_cast<std::uint16_t>(base + 32 * f + i));
            }
        }
    };
    for (std::size_t f = 0; f < claimedN; ++f) {
        log.appendU16(channel(f));
    }
    for (std::size_t array : {0, 1}) {
        for (std::size_t i = 0; i < claimedS; ++i) {
            log.appendU16(segment(array, i));
        }
    }
    results(1000);
    for (std::size_t i = 0; i < claimedS; ++i) {
        log.appendU16(segment(2, i));
    }
    results(2000);
    for (std::size_t i = 0; i < claimedS; ++i) {
        log.appendU8(static_cast<std::uint8_t>(segment(3, i)));
    }
    for (std::size_t i = 0; i < claimedS; ++i) {
        log.appendU8(flag(0, i));
    }
    results(3000);
    for (std::size_t i = 0; i < claimedS; ++i) {
        log.appendU8(flag(1, i));
    }
    Bytes record = log.take();
    record.resize(record.size() - std::min<std::size_t>(record.size(), state.valueOr("sweep_cut", 0)));
    sendFtmLog(exchange, ftm::kSweep, record);
}

// Bluetooth (mode 4): the request echoed; an HCI command packet after the
// 10-byte header (type 01, opcode, parameter length) is answered by its
// controller with an HCI Command Complete event (04 0E, length, 1 command
// packet, the opcode, status 0), sent as FTM log 1. Read Local Version
// Information (0x1001) adds HCI version `bt_hci_version` (6), revision
// `bt_hci_revision` (0x1234), LMP version 6, manufacturer
// `bt_manufacturer` (29) and LMP subversion `bt_lmp_subversion` (0x5678):
// 15 bytes. `bt_event_size` cuts or zero-pads the event to that size.
void answerBluetooth(ByteView request, Exchange& exchange)
{
    exchange.reply(echo(request));
    if (request.size() < ftm::kHeaderSize + 4 || request[ftm::kHeaderSize] != 0x01) {
        return;
    }
    const FactoryTestState& state = exchange.phone().factoryTest;
    const std::uint16_t opcode = getU16(request, ftm::kHeaderSize + 1);
    ReplyBuilder event;
    event.appendU8(0x04).appendU8(0x0E).appendU8(0).appendU8(1).appendU16(opcode).appendU8(0);
    if (opcode == 0x1001) {
        event.appendU8(static_cast<std::uint8_t>(state.valueOr("bt_hci_version", 6)))
            .appendU16(static_cast<std::uint16_t>(state.valueOr("bt_hci_revision", 0x1234)))
            .appendU8(6)
            .appendU16(static_cast<std::uint16_t>(state.valueOr("bt_manufacturer", 29)))
            .appendU16(static_cast<std::uint16_t>(state.valueOr("bt_lmp_subversion", 0x5678)));
    }
    Bytes bytes = event.take();
    bytes[2] = static_cast<std::uint8_t>(bytes.size() - 3);
    if (const auto size = state.value("bt_event_size")) {
        bytes.resize(*size);
    }
    sendFtmLog(exchange, ftm::kBluetoothEvent, bytes);
}

// AGPS (mode 10): the request echoed; the self test (command 1) fills its
// last byte with `agps_self_test` when set.
void answerAgps(ByteView request, Exchange& exchange)
{
    ReplyBuilder reply(request);
    const auto value = exchange.phone().factoryTest.value("agps_self_test");
    if (request.size() > ftm::kHeaderSize && getU16(request, ftm::kCommandAt) == 1 && value) {
        reply.u8(request.size() - 1, static_cast<std::uint8_t>(*value));
    }
    exchange.reply(reply.take());
}

// Audio (mode 14): the 10-byte header back with a 16-bit status
// (`audio_status`, 0). A PCM capture (7) records iNumBuffers buffers of
// 320 bytes of the phone's waveform; the data request (8) answers the
// header, the offset (plus `pcm_offset_skew`), the size and that many
// bytes of the capture from the offset (zeros past its end).
void answerAudio(ByteView request, Exchange& exchange)
{
    if (request.size() < ftm::kHeaderSize) {
        exchange.reply(refusal(kBadLength, request));
        return;
    }
    FactoryTestState& state = exchange.phone().factoryTest;
    const std::uint16_t command = getU16(request, ftm::kCommandAt);
    ReplyBuilder reply = ReplyBuilder::header(request, ftm::kHeaderSize);
    if (command == 8 && request.size() >= ftm::kHeaderSize + 6) {
        const std::uint32_t offset = getU32(request, ftm::kHeaderSize);
        const std::uint16_t size = getU16(request, ftm::kHeaderSize + 4);
        reply.appendU32(offset + state.valueOr("pcm_offset_skew", 0)).appendU16(size);
        for (std::uint32_t i = 0; i < size; ++i) {
            const std::uint32_t at = offset + i;
            reply.appendU8(at < state.pcmCaptureBytes ? FactoryTestState::pcmByte(at) : std::uint8_t{0});
        }
        exchange.reply(reply.take());
        return;
    }
    if (command == 7 && request.size() >= ftm::kHeaderSize + 2) {
        state.pcmCaptureBytes = std::uint32_t{getU16(request, ftm::kHeaderSize)} * 320;
    }
    reply.appendU16(static_cast<std::uint16_t>(state.valueOr("audio_status", 0)));
    exchange.reply(reply.take());
}

// Camera (mode 15): the 10-byte header and the status of the command
// (`camera_status_<command>`, 0), then: the picture's size (6); the
// offset, the size sent and that many picture bytes from the offset (7;
// `picture_extra` more bytes, and a size claiming them); the parameter id
// and `parm_base` + 0..4 (8). The information (9) has no status: width,
// height, fps, rotate sensing (8 bits), rotation, orientation.
void answerCamera(ByteView request, Exchange& exchange)
{
    if (request.size() < ftm::kHeaderSize) {
        exchange.reply(refusal(kBadLength, request));
        return;
    }
    const FactoryTestState& state = exchange.phone().factoryTest;
    const std::uint16_t command = getU16(request, ftm::kCommandAt);
    ReplyBuilder reply = ReplyBuilder::header(request, ftm::kHeaderSize);
    if (command == 9) {
        reply.appendU16(static_cast<std::uint16_t>(state.valueOr("info_width", 640)))
            .appendU16(static_cast<std::uint16_t>(state.valueOr("info_height", 480)))
            .appendU16(30)
            .appendU8(1)
            .appendU16(90)
            .appendU16(2);
        exchange.reply(reply.take());
        return;
    }
    reply.appendU16(static_cast<std::uint16_t>(state.valueOr("camera_status_" + std::to_string(command), 0)));
    const Bytes picture = state.picture();
    if (command == 6) {
        reply.appendU32(static_cast<std::uint32_t>(picture.size()));
    } else if (command == 7 && request.size() >= ftm::kHeaderSize + 6) {
        const std::uint32_t offset = getU32(request, ftm::kHeaderSize);
        const std::size_t extra = state.valueOr("picture_extra", 0);
        const std::size_t from = std::min<std::size_t>(offset, picture.size());
        const std::size_t size = std::min<std::size_t>(getU16(request, ftm::kHeaderSize + 4) + extra,
            picture.size() - from);
        reply.appendU32(offset).appendU16(static_cast<std::uint16_t>(size));
        for (std::size_t i = 0; i < size; ++i) {
            reply.appendU8(picture[from + i]);
        }
    } else if (command == 8 && request.size() >= ftm::kHeaderSize + 2) {
        reply.appendU16(getU16(request, ftm::kHeaderSize));
        for (std::uint32_t i = 0; i < 5; ++i) {
            reply.appendU32(state.valueOr("parm_base", 100) + i);
        }
    }
    exchange.reply(reply.take());
}

void answerType75(ByteView request, Exchange& exchange)
{
    const std::uint16_t mode = getU16OrZero(request, ftm::kModeAt);
    // The test modes that keep a state of their own see each request that
    // reaches its command first; one cut shorter is answered below.
    if (request.size() >= ftm::kCommandAt + 2) {
        const std::uint16_t command = getU16(request, ftm::kCommandAt);
        if (answerBerTestMode(request, mode, command, exchange) || answerNsTestMode(request, mode, command, exchange)) {
            return;
        }
    }
    switch (mode) {
    case ftm::kPmic: answerPmic(request, exchange); break;
    case ftm::kAgps: answerAgps(request, exchange); break;
    case ftm::kBluetooth: answerBluetooth(request, exchange); break;
    case ftm::kAudio: answerAudio(request, exchange); break;
    case ftm::kCamera: answerCamera(request, exchange); break;
    case ftm::kApi2: answerApi2(request, exchange); break;
    case ftm::kRfCommon:
        if (getU16OrZero(request, ftm::kCommandAt) == kFreqSweep) {
            answerSweep(request, exchange);
        } else {
            exchange.reply(echo(request));
        }
        break;
    default: answerRf(request, ftm::kCommandAt, exchange); break;
    }
}

} // namespace

void installFactoryTestCommands(DiagnosticPersonality& diagnostic)
{
    diagnostic.setSubsystem(subsystem::kFactoryTest, [](ByteView request, Exchange& exchange) {
        if (!exchange.phone().config.ftmType75) {
            exchange.reply(refusal(kBadCommand, request));
            return;
        }
        answerType75(request, exchange);
    });
    diagnostic.setCommand(diag::kFactoryTest, [](ByteView request, Exchange& exchange) {
        if (!exchange.phone().config.ftmType59 || request.size() < 3) {
            exchange.reply(refusal(kBadCommand, request));
            return;
        }
        // The subsystem-style headers (AGPS, audio, camera) under type 59.
        if (request[1] == subsystem::kFactoryTest) {
            answerType75(request, exchange);
            return;
        }
        answerRf(request, kType59CommandAt, exchange);
    });
}

} // namespace vemo::sim
