// The thin factory-test requests: the members of ftm_requests.def, each one
// row run by runRequest, which builds the header and the fields, sends,
// reads the reply's fields back from its end and writes the log lines.
#include <array>
#include <cstring>
#include <string>

#include "client/core/Diag_FTM.h"
#include "protocol/byte_io.h"

using namespace vemo::client::ftm;

namespace {

constexpr std::uint16_t kFtmLogMode = 9;

std::int64_t load(const void* from, std::uint8_t size, bool isSigned)
{
    switch (size) {
    case 1: {
        std::uint8_t v;
        std::memcpy(&v, from, 1);
        return isSigned ? static_cast<std::int8_t>(v) : v;
    }
    case 2: {
        std::uint16_t v;
        std::memcpy(&v, from, 2);
        return isSigned ? static_cast<std::int16_t>(v) : v;
    }
    case 4: {
        std::uint32_t v;
        std::memcpy(&v, from, 4);
        return isSigned ? static_cast<std::int32_t>(v) : v;
    }
    default: {
        std::uint64_t v;
        std::memcpy(&v, from, 8);
        return static_cast<std::int64_t>(v);
    }
    }
}

// Stores the value's low bytes into a native integer of `size` bytes.
void store(void* to, std::uint8_t size, std::uint64_t value)
{
    switch (size) {
    case 1: {
        const auto v = static_cast<std::uint8_t>(value);
        std::memcpy(to, &v, 1);
        break;
    }
    case 2: {
        const auto v = static_cast<std::uint16_t>(value);
        std::memcpy(to, &v, 2);
        break;
    }
    case 4: {
        const auto v = static_cast<std::uint32_t>(value);
        std::memcpy(to, &v, 4);
        break;
    }
    default: std::memcpy(to, &value, 8); break;
    }
}

// One field read from the reply: its value, or its bytes for an array.
struct ReadValue {
    std::uint32_t value = 0;
    std::array<std::uint8_t, 256> bytes{};
};

} // namespace

#define FTM_REQUEST(member, parameters, arguments, row)                                                                \
    bool Diag_FTM::member parameters                                                                                   \
    {                                                                                                                  \
        static constexpr Row kRow = row;                                                                               \
        auto values = vemo::client::ftm::args arguments;                                                               \
        static_assert(kRow.valid(std::tuple_size_v<decltype(values)>), "a row names a missing argument");             \
        return runRequest(kRow, values);                                                                               \
    }
#include "client/core/ftm_requests.def"
#undef FTM_REQUEST

bool Diag_FTM::runRequest(const Row& row, std::span<Arg> args)
{
    std::uint32_t scratch = 0;
    const auto value = [&](std::uint8_t index) -> std::int64_t {
        if (index == kScratch) {
            return scratch;
        }
        const Arg& arg = args[index];
        return arg.p == nullptr ? 0 : load(arg.p, arg.size, arg.isSigned);
    };
    const auto writeLine = [&](const Line& line, bool passed = true) {
        if (line.format == nullptr || !m_log.WantsLine(line.category)) {
            return;
        }
        int v[kMaxLineArgs] = {};
        for (std::uint8_t i = 0; i < line.count; ++i) {
            v[i] = static_cast<int>(value(line.args[i]));
        }
        // The formats are the rows' own constants (checked when compiled);
        // a "%s" becomes the outcome's word before formatting.
        std::string format = line.format;
        // The front ends' build writes no result lines (and its text log
        // names the method, not its C function).
        if (m_build == SarnBuild::Frontends && &line == &row.result) {
            return;
        }
        if (const auto at = format.find("%s"); at != std::string::npos) {
            format.replace(at, 2, passed ? "PASS" : "FAIL");
        }
        m_log.LogMessage(line.category, format.c_str(), v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9],
            v[10], v[11], v[12], v[13], v[14], v[15], v[16], v[17], v[18], v[19], v[20], v[21], v[22], v[23]);
    };

    if (row.modeFirst >= 0) {
        SetSystemMode(static_cast<FTM_Mode_Id_Enum>(row.modeFirst));
    }
    if (!row.entryAfterRanges) {
        writeLine(row.entry);
    }
    for (const Arg& arg : args) {
        if (arg.isPointer && arg.p == nullptr) {
            return false;
        }
    }
    for (std::uint8_t i = 0; i < row.rangeCount; ++i) {
        const Range& range = row.ranges[i];
        const std::int64_t v = value(range.arg);
        if (v < range.low || v > range.high) {
            return false;
        }
    }
    if (row.entryAfterRanges) {
        writeLine(row.entry);
    }
    if (row.presetArg >= 0) {
        store(args[row.presetArg].p, args[row.presetArg].size, row.presetValue);
    }
    switch (row.header) {
    case Header::Ftm: FormatFTMHeader(); break;
    case Header::Log: FormatSubsystemDiagHeader(m_iSubsystemId, kFtmLogMode); break;
    case Header::Pmic: FormatPMIC_FTMHeader(row.pmicCommand, row.pmicSubCommand); break;
    case Header::Agps: FormatAGPS_FTMHeader(row.pmicCommand); break;
    case Header::Audio:
        FormatAudioFTMHeader(row.pmicCommand, row.headerLengths[0], row.headerLengths[1]);
        break;
    case Header::Camera:
        FormatCameraFTMHeader(row.pmicCommand, row.headerLengths[0], row.headerLengths[1]);
        break;
    case Header::Subsystem: FormatSubsystemDiagHeader(row.pmicSubCommand, row.pmicCommand); break;
    case Header::Group: FormatExtendedFTMHeader(row.groupId, row.pmicCommand, 0, 0); break;
    case Header::Cdma2000: FormatCDMA2000_FTMHeader(row.pmicCommand); break;
    case Header::Evdo:
        if (m_build == SarnBuild::Frontends) {
            FormatCDMA2000_FTMHeader(row.pmicCommand);
            break;
        }
        // The EVDO header has no form under command type 59: nothing is
        // sent rather than the packet's earlier bytes.
        if (m_eCommandType == FTM_COMMAND_59) {
            return false;
        }
        FormatEVDO_FTMHeader(row.pmicCommand);
        break;
    case Header::Bt:
        FormatBT_FTMHeader(0, static_cast<std::uint16_t>(value(static_cast<std::uint8_t>(row.lengthArg))));
        break;
    }
    const bool rfCalibration = row.rfCalibration && m_build == SarnBuild::Frontends;
    if (rfCalibration) {
        m_packet.Append8(0);
    }
    // Reply fields lie after the header and the command id.
    const std::uint16_t floor = static_cast<std::uint16_t>(m_packet.RequestLength() + (row.hasCommandId ? 2 : 0));
    const auto append = [this](std::uint8_t width, std::uint64_t v) {
        switch (width) {
        case 1: m_packet.Append8(static_cast<std::uint8_t>(v)); break;
        case 2: m_packet.Append16(static_cast<std::uint16_t>(v)); break;
        default: m_packet.Append32(static_cast<std::uint32_t>(v)); break;
        }
    };
    for (std::uint8_t i = 0; i < row.requestCount; ++i) {
        const Field& field = row.request[i];
        switch (field.put) {
        case Put::Constant:
            append(field.width,
                i == 0 && rfCalibration && row.frontendsCommand != 0 ? row.frontendsCommand : field.value);
            break;
        case Put::Argument: append(field.width, static_cast<std::uint64_t>(value(field.arg))); break;
        case Put::Array: {
            const Arg& arg = args[field.arg];
            const auto* items = static_cast<const std::uint8_t*>(arg.p);
            for (std::uint16_t k = 0; k < field.count; ++k) {
                append(field.width, static_cast<std::uint64_t>(load(items + k * arg.size, arg.size, false)));
            }
            break;
        }
        case Put::Counted:
            m_packet.AppendBytes(args[field.arg].p,
                static_cast<std::size_t>(value(static_cast<std::uint8_t>(field.count))));
            break;
        case Put::Expect:
        case Put::Status:
        case Put::Skip:
        case Put::At: break;
        }
    }

    const auto delay = row.delayArg >= 0 ? static_cast<std::uint32_t>(value(static_cast<std::uint8_t>(row.delayArg))) : 0U;
    bool sent = false;
    switch (rfCalibration ? Send::Plain : row.send) {
    case Send::Ftm: sent = SendFtmCmd(); break;
    case Send::Plain:
        sent = rfCalibration ? sendPacket(m_packet.Request()[0], kFrontendsFtmTimeout, 0) : Send(delay);
        break;
    case Send::Cdma2000: sent = SendCDMA2000(); break;
    case Send::Evdo: sent = SendEVDO(); break;
    }
    if (!sent) {
        if (row.resultAlways) {
            writeLine(row.result, false);
        }
        return false;
    }
    if (row.replyCount == 0 || (row.readWhen >= 0 && value(static_cast<std::uint8_t>(row.readWhen)) != 1)) {
        if (row.clearOnSuccess >= 0) {
            store(args[row.clearOnSuccess].p, args[row.clearOnSuccess].size, 0);
        }
        if (row.resultAlways) {
            writeLine(row.result);
        }
        return true;
    }

    // The fields, last first; a field that would reach into the header
    // fails the request.
    const auto handOut = [&](const Field& field, const ReadValue& read) {
        if (field.put == Put::Skip) {
            return;
        }
        if (field.put == Put::Expect || field.arg == kScratch) {
            scratch = read.value;
        } else if (field.put == Put::Array) {
            std::memcpy(args[field.arg].p, read.bytes.data(), std::size_t{field.count} * field.width);
        } else {
            store(args[field.arg].p, args[field.arg].size, read.value);
        }
    };
    std::array<ReadValue, kMaxFields> reads{};
    bool readAll = m_packet.ReplyLength() >= row.minReply;
    bool accepted = true;
    for (std::uint8_t i = 0; readAll && i < row.replyCount; ++i) {
        const Field& field = row.reply[i];
        ReadValue& read = reads[i];
        const std::size_t size = field.put == Put::Array ? std::size_t{field.count} * field.width : field.width;
        std::uint8_t bytes[sizeof read.bytes];
        if (field.put == Put::At) {
            // A fixed offset: the reply must reach past it.
            if (m_packet.ReplyLength() < field.value + size) {
                readAll = false;
                break;
            }
            m_packet.SetReadPosition(static_cast<std::uint16_t>(field.value + size));
        }
        readAll = size <= sizeof bytes && m_packet.ReadBytes(bytes, size) && m_packet.GetReadPosition() >= floor;
        if (!readAll) {
            break;
        }
        if (field.put == Put::Array) {
            std::memcpy(read.bytes.data(), bytes, size);
        } else {
            read.value = field.width == 1 ? bytes[0]
                : field.width == 2       ? vemo::protocol::loadU16(bytes)
                                         : vemo::protocol::loadU32(bytes);
        }
        if ((field.put == Put::Expect && read.value != field.value) || (field.put == Put::Status && read.value != 0)) {
            accepted = false;
        }
        if (row.partial) {
            handOut(field, read);
        }
    }
    if (readAll && !row.partial) {
        for (std::uint8_t i = 0; i < row.replyCount; ++i) {
            handOut(row.reply[i], reads[i]);
        }
    }
    if (readAll) {
        writeLine(row.detail);
    }
    if (readAll && accepted && row.clearOnSuccess >= 0) {
        store(args[row.clearOnSuccess].p, args[row.clearOnSuccess].size, 0);
    }
    if (readAll || row.resultAlways) {
        writeLine(row.result, readAll && accepted);
    }
    return readAll && accepted;
}
