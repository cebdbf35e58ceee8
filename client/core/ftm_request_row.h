// The rows of the thin factory-test requests: each request of the table in
// ftm_requests.def is one constant Row saying its header, its fields and
// which argument fills each, how it is sent, what is read back from the
// reply's end into which argument, and its text-log lines. One routine,
// Diag_FTM::runRequest, builds, sends, reads back and logs any row; the
// rows are the only place a layout is written.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <type_traits>

#include "client/core/DataLogFileHandler.h"

namespace vemo::client::ftm {

// The header the request starts with.
enum class Header : std::uint8_t {
    Ftm, // the plain FTM header with the object's current mode id
    Log, // command type, FTM subsystem id, the FTM log mode 9
    Pmic, // the PMIC header with its command and sub-command
    Agps, // the AGPS header (mode 10) with its command
    Audio, // command type, subsystem, mode 14, command and the two fixed lengths
    Camera, // the same with mode 15
    Bt, // the Bluetooth header (mode 4), command 0, the length argument's value
    Subsystem, // command type, a subsystem id and its 16-bit command
    Group, // command type, FTM subsystem id, a command group (mode id), the command, two zero fields
    Cdma2000, // the CDMA2000 non-signalling header (mode 7) with its command id and data length
    Evdo, // the EVDO non-signalling header (mode 8) with its command id and length
};

// Ftm: SendFtmCmd59 or SendFtmCmd75 by command type, with the reply-header
// check. Plain: SendSync of the packet expecting its first byte, time-out
// id 0.
// Cdma2000, Evdo: SendCDMA2000 and SendEVDO.
enum class Send : std::uint8_t { Ftm, Plain, Cdma2000, Evdo };

enum class Put : std::uint8_t {
    Constant, // `value`, `width` bytes
    Argument, // the argument's value, `width` bytes
    Array, // `count` items of `width` bytes from the argument's array
    Counted, // as many bytes of the argument's array as argument `count` says
    Expect, // reply only: the field must equal `value` (kept in the scratch slot)
    Status, // reply only: handed to the argument; the request fails unless it is 0
    Skip, // reply only: a field passed over
    At, // reply only: the field at reply offset `value`, handed to the argument
};

struct Field {
    Put put = Put::Constant;
    std::uint8_t width = 0;
    std::uint8_t arg = 0;
    std::uint16_t count = 0;
    std::uint32_t value = 0;
};

// The slot a reply field of Put::Expect lands in, loggable as an argument.
inline constexpr std::uint8_t kScratch = 31;
inline constexpr int kMaxLineArgs = 24;

struct Line {
    const char* format = nullptr;
    unsigned category = LOG_FN;
    std::uint8_t args[kMaxLineArgs] = {};
    std::uint8_t count = 0;
};

inline constexpr int kMaxFields = 24;
inline constexpr int kMaxRanges = 4;

// A value argument that must lie in [low, high] for the request to be sent.
struct Range {
    std::uint8_t arg = 0;
    std::uint32_t low = 0;
    std::uint32_t high = 0;
};

struct Row {
    Header header = Header::Ftm;
    std::uint16_t pmicCommand = 0; // the PMIC, AGPS, audio or camera command
    std::uint8_t pmicSubCommand = 0;
    // The audio and camera headers' request and response lengths.
    std::uint16_t headerLengths[2] = {};
    // The command group of Header::Group.
    std::uint16_t groupId = 0;
    // The object's FTM mode id set before the request (-1: left).
    std::int16_t modeFirst = -1;
    // This argument (an output) is set to `presetValue` before sending.
    std::int8_t presetArg = -1;
    std::uint8_t presetValue = 0;
    // The Bluetooth header's length: this argument's value.
    std::int8_t lengthArg = -1;
    // A plain send waits this argument's milliseconds before it polls.
    std::int8_t delayArg = -1;
    // This argument is set to 0 after a successful exchange.
    std::int8_t clearOnSuccess = -1;
    bool hasCommandId = false;
    Field request[kMaxFields] = {};
    std::uint8_t requestCount = 0;
    Send send = Send::Ftm;
    // In reading order: the reply's last field first.
    Field reply[kMaxFields] = {};
    std::uint8_t replyCount = 0;
    // Reads happen only when this argument holds 1 (-1: always).
    std::int8_t readWhen = -1;
    // Each field is handed out as it is read (else all or none).
    bool partial = false;
    // The reply must hold at least this many bytes.
    std::uint16_t minReply = 0;
    // Values out of these ranges send nothing and fail the request.
    Range ranges[kMaxRanges] = {};
    std::uint8_t rangeCount = 0;
    // The entry line is written only after the ranges held.
    bool entryAfterRanges = false;
    Line entry;
    // After the reads when all were read (LOG_FN).
    Line detail;
    Line result;
    // The result line also after a failed exchange.
    bool resultAlways = false;
    // An RF calibration request: the front ends' build puts a byte 0 after
    // the header, sends it with the synchronous send and, when not 0, uses
    // this command id in place of the row's.
    bool rfCalibration = false;
    std::uint16_t frontendsCommand = 0;

    constexpr Row with(Field field) const
    {
        Row row = *this;
        row.request[row.requestCount++] = field;
        return row;
    }
    constexpr Row read(Field field) const
    {
        Row row = *this;
        row.reply[row.replyCount++] = field;
        return row;
    }
    // A copy with one option changed.
    template <class T> constexpr Row setting(T Row::*member, std::type_identity_t<T> value) const
    {
        Row row = *this;
        row.*member = value;
        return row;
    }
    // Request fields.
    constexpr Row c8(std::uint32_t value) const { return with({Put::Constant, 1, 0, 0, value}); }
    constexpr Row c16(std::uint32_t value) const { return with({Put::Constant, 2, 0, 0, value}); }
    constexpr Row c32(std::uint32_t value) const { return with({Put::Constant, 4, 0, 0, value}); }
    constexpr Row a8(std::uint8_t arg) const { return with({Put::Argument, 1, arg, 0, 0}); }
    constexpr Row a16(std::uint8_t arg) const { return with({Put::Argument, 2, arg, 0, 0}); }
    constexpr Row a32(std::uint8_t arg) const { return with({Put::Argument, 4, arg, 0, 0}); }
    constexpr Row bytes(std::uint8_t arg, std::uint16_t count) const { return with({Put::Array, 1, arg, count, 0}); }
    constexpr Row bytesOf(std::uint8_t arg, std::uint8_t countArg) const
    {
        return with({Put::Counted, 1, arg, countArg, 0});
    }
    constexpr Row words(std::uint8_t arg, std::uint16_t count) const { return with({Put::Array, 2, arg, count, 0}); }
    // Reply fields, last first.
    constexpr Row r8(std::uint8_t arg) const { return read({Put::Argument, 1, arg, 0, 0}); }
    constexpr Row r16(std::uint8_t arg) const { return read({Put::Argument, 2, arg, 0, 0}); }
    constexpr Row r32(std::uint8_t arg) const { return read({Put::Argument, 4, arg, 0, 0}); }
    constexpr Row rbytes(std::uint8_t arg, std::uint16_t count) const { return read({Put::Array, 1, arg, count, 0}); }
    constexpr Row expect8(std::uint32_t value) const { return read({Put::Expect, 1, kScratch, 0, value}); }
    constexpr Row status16(std::uint8_t arg) const { return read({Put::Status, 2, arg, 0, 0}); }
    constexpr Row status16() const { return read({Put::Status, 2, kScratch, 0, 0}); }
    constexpr Row skip16() const { return read({Put::Skip, 2, kScratch, 0, 0}); }
    // A step's status byte at a fixed reply offset: handed out, not judged
    // (the caller decides what a status means); a reply too short for it
    // fails the request.
    constexpr Row status8At(std::uint16_t offset, std::uint8_t arg) const { return read({Put::At, 1, arg, 0, offset}); }
    // Options.
    constexpr Row rfCal(std::uint16_t frontendsCommandId = 0) const
    {
        return setting(&Row::rfCalibration, true).setting(&Row::frontendsCommand, frontendsCommandId);
    }
    constexpr Row plain() const { return setting(&Row::send, Send::Plain); }
    constexpr Row when(std::int8_t arg) const { return setting(&Row::readWhen, arg); }
    constexpr Row setsMode(std::int16_t mode) const { return setting(&Row::modeFirst, mode); }
    constexpr Row preset(std::int8_t arg, std::uint8_t value) const
    {
        return setting(&Row::presetArg, arg).setting(&Row::presetValue, value);
    }
    constexpr Row delayFrom(std::int8_t arg) const { return setting(&Row::delayArg, arg); }
    constexpr Row zeroOnSuccess(std::int8_t arg) const { return setting(&Row::clearOnSuccess, arg); }
    constexpr Row partialReads() const { return setting(&Row::partial, true); }
    constexpr Row within(std::uint8_t arg, std::uint32_t low, std::uint32_t high) const
    {
        Row row = *this;
        row.ranges[row.rangeCount++] = {arg, low, high};
        return row;
    }
    constexpr Row logAfterRanges() const { return setting(&Row::entryAfterRanges, true); }
    constexpr Row atLeast(std::uint16_t bytes) const { return setting(&Row::minReply, bytes); }
    constexpr Row log(const char* format, std::initializer_list<std::uint8_t> args = {}) const
    {
        return setting(&Row::entry, line(format, LOG_FN, args));
    }
    constexpr Row logDetail(const char* format, std::initializer_list<std::uint8_t> args = {}) const
    {
        return setting(&Row::detail, line(format, LOG_FN, args));
    }
    // The line after the reads (LOG_RET unless given). A "%s" in it is
    // "PASS" or "FAIL" by the request's outcome and takes no argument.
    constexpr Row logResult(const char* format, std::initializer_list<std::uint8_t> args = {},
        unsigned category = LOG_RET, bool always = false) const
    {
        Row row = *this;
        row.result = line(format, category, args);
        row.resultAlways = always;
        return row;
    }

    // Whether every field and line names one of `argCount` arguments (or
    // the scratch slot) and every line's format converts exactly its
    // values, each with %d or %X: checked when a member is compiled.
    constexpr bool valid(std::size_t argCount) const
    {
        const auto names = [argCount](std::uint8_t arg) { return arg < argCount || arg == kScratch; };
        for (std::uint8_t i = 0; i < requestCount; ++i) {
            if (request[i].put != Put::Constant && !names(request[i].arg)) {
                return false;
            }
            if (request[i].put == Put::Counted && !names(static_cast<std::uint8_t>(request[i].count))) {
                return false;
            }
        }
        for (std::uint8_t i = 0; i < replyCount; ++i) {
            if (!names(reply[i].arg)) {
                return false;
            }
        }
        for (const std::int8_t a : {readWhen, presetArg, clearOnSuccess, delayArg, lengthArg}) {
            if (a >= 0 && !names(static_cast<std::uint8_t>(a))) {
                return false;
            }
        }
        for (std::uint8_t i = 0; i < rangeCount; ++i) {
            if (!names(ranges[i].arg)) {
                return false;
            }
        }
        for (const Line* l : {&entry, &detail, &result}) {
            int conversions = 0;
            int outcomes = 0;
            for (const char* c = l->format; c != nullptr && *c != '\0'; ++c) {
                if (*c == '%') {
                    ++c;
                    if (*c == 's' && l == &result) {
                        ++outcomes;
                        continue;
                    }
                    if (*c != 'd' && *c != 'X') {
                        return false;
                    }
                    ++conversions;
                }
            }
            if (outcomes > 1) {
                return false;
            }
            for (std::uint8_t i = 0; i < l->count; ++i) {
                if (!names(l->args[i])) {
                    return false;
                }
            }
            if (conversions != l->count) {
                return false;
            }
        }
        return true;
    }

private:
    static constexpr Line line(const char* format, unsigned category, std::initializer_list<std::uint8_t> args)
    {
        Line out;
        out.format = format;
        out.category = category;
        for (const std::uint8_t arg : args) {
            out.args[out.count++] = arg;
        }
        return out;
    }
};

// A request of the plain FTM header and its 16-bit command id.
constexpr Row ftm(std::uint16_t commandId)
{
    Row row;
    row.hasCommandId = true;
    return row.c16(commandId);
}
// The plain FTM header without a command id.
constexpr Row ftmWithoutId()
{
    return Row{};
}
// The FTM log request: the log mode header, then the operation.
constexpr Row ftmLog(std::uint16_t operation)
{
    Row row;
    row.header = Header::Log;
    row.hasCommandId = true;
    return row.c16(operation);
}
// A request of one of the other headers with its command, and how it is
// sent.
constexpr Row headed(Header header, std::uint16_t command, Send send = Send::Plain)
{
    Row row;
    row.header = header;
    row.pmicCommand = command;
    row.send = send;
    return row;
}
// The PMIC header with its command and sub-command; sent plain.
constexpr Row pmic(std::uint16_t command, std::uint8_t subCommand)
{
    return headed(Header::Pmic, command).setting(&Row::pmicSubCommand, subCommand);
}

// A request of a command group (the radio test sessions' groups 13 and 16):
// command type, FTM subsystem id, the group, the command and two zero
// fields; sent plain.
constexpr Row group(std::uint16_t id, std::uint16_t command)
{
    return headed(Header::Group, command).setting(&Row::groupId, id);
}

// The CDMA2000 and EVDO non-signalling requests: their header with the
// command id (the data length is the header's own table), sent and checked
// by SendCDMA2000 and SendEVDO.
constexpr Row cdma2000(std::uint16_t command)
{
    return headed(Header::Cdma2000, command, Send::Cdma2000);
}
constexpr Row evdo(std::uint16_t command)
{
    return headed(Header::Evdo, command, Send::Evdo);
}

// The AGPS request (mode 10) with its command.
constexpr Row agps(std::uint16_t command)
{
    return headed(Header::Agps, command);
}
// A Bluetooth user command: the header with command id 0 and the HCI
// packet's length (argument `lengthArg`), then the packet; sent plain.
constexpr Row bluetooth(std::int8_t lengthArg)
{
    return headed(Header::Bt, 0).setting(&Row::lengthArg, lengthArg);
}
// A diagnostic subsystem request: command type, subsystem, command; sent
// plain.
constexpr Row subsystem(std::uint8_t id, std::uint16_t command)
{
    return headed(Header::Subsystem, command).setting(&Row::pmicSubCommand, id);
}
// The audio (mode 14) and camera (mode 15) requests: the command and the
// header's request and response lengths, sent as given.
constexpr Row audio(std::uint16_t command, std::uint16_t requestLength, std::uint16_t responseLength)
{
    Row row = headed(Header::Audio, command);
    row.headerLengths[0] = requestLength;
    row.headerLengths[1] = responseLength;
    return row;
}
constexpr Row camera(std::uint16_t command, std::uint16_t requestLength, std::uint16_t responseLength)
{
    return audio(command, requestLength, responseLength).setting(&Row::header, Header::Camera);
}

// One argument of a member as the routine sees it: where its value lives,
// its width and sign. A pointer argument points at the caller's value or
// array (null fails the request before anything is sent); a value argument
// points at the member's own copy.
struct Arg {
    void* p = nullptr;
    std::uint8_t size = 0;
    bool isSigned = false;
    bool isPointer = false;
};

template <typename T> Arg arg(T& value)
{
    static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>);
    return {&value, sizeof(T), std::is_signed_v<T>, false};
}
template <typename T> Arg arg(T*& pointer)
{
    return {const_cast<std::remove_const_t<T>*>(pointer), sizeof(T), std::is_signed_v<T>, true};
}
template <typename... T> std::array<Arg, sizeof...(T)> args(T&... values)
{
    return {arg(values)...};
}

} // namespace vemo::client::ftm
