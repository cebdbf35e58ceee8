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
        static_assert(kRow.valid(std::tuple_size_v<decltype(values)>), "a row names a missing argument");              \
        return runRequest(kRow, values);                                                                               \
    }
#include "client/core/ftm_requests.def"
#undef FTM_REQUEST

// One row run with one member's arguments: admitted (mode, entry line,
// null pointers, ranges, preset), the header and fields built, sent, and
// the reply's fields read back and handed out, with the row's log lines at
// their places. Lives for one call, on the caller's thread.
class Diag_FTM::RequestRun {
public:
    RequestRun(Diag_FTM& ftm, const Row& row, std::span<Arg> args)
        : ftm_(ftm)
        , row_(row)
        , args_(args)
        , rfCalibration_(row.rfCalibration && ftm.m_build == SarnBuild::Frontends)
    {
    }

    bool run()
    {
        if (!admit() || !formatHeader()) {
            return false;
        }
        appendFields();
        if (!send()) {
            if (row_.resultAlways) {
                writeLine(row_.result, false);
            }
            return false;
        }
        if (row_.replyCount == 0 || (row_.readWhen >= 0 && value(static_cast<std::uint8_t>(row_.readWhen)) != 1)) {
            clearOnSuccess();
            if (row_.resultAlways) {
                writeLine(row_.result);
            }
            return true;
        }
        return readReply();
    }

private:
    std::int64_t value(std::uint8_t index) const
    {
        if (index == kScratch) {
            return scratch_;
        }
        const Arg& arg = args_[index];
        return arg.p == nullptr ? 0 : load(arg.p, arg.size, arg.isSigned);
    }

    void writeLine(const Line& line, bool passed = true) const
    {
        if (line.format == nullptr || !ftm_.m_log.WantsLine(line.category)) {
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
        if (ftm_.m_build == SarnBuild::Frontends && &line == &row_.result) {
            return;
        }
        if (const auto at = format.find("%s"); at != std::string::npos) {
            format.replace(at, 2, passed ? "PASS" : "FAIL");
        }
        ftm_.m_log.LogMessage(line.category, format.c_str(), v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9],
            v[10], v[11], v[12], v[13], v[14], v[15], v[16], v[17], v[18], v[19], v[20], v[21], v[22], v[23]);
    }

    // The mode and the entry line, then the arguments: a null pointer or a
    // value out of its range sends nothing. An output the row presets is
    // set last.
    bool admit()
    {
        if (row_.modeFirst >= 0) {
            ftm_.SetSystemMode(static_cast<FTM_Mode_Id_Enum>(row_.modeFirst));
        }
        if (!row_.entryAfterRanges) {
            writeLine(row_.entry);
        }
        for (const Arg& arg : args_) {
            if (arg.isPointer && arg.p == nullptr) {
                return false;
            }
        }
        for (std::uint8_t i = 0; i < row_.rangeCount; ++i) {
            const Range& range = row_.ranges[i];
            const std::int64_t v = value(range.arg);
            if (v < range.low || v > range.high) {
                return false;
            }
        }
        if (row_.entryAfterRanges) {
            writeLine(row_.entry);
        }
        if (row_.presetArg >= 0) {
            store(args_[row_.presetArg].p, args_[row_.presetArg].size, row_.presetValue);
        }
        return true;
    }

    // False when the header has no form for the object's command type.
    bool formatHeader()
    {
        const std::uint16_t command = row_.pmicCommand;
        switch (row_.header) {
        case Header::Ftm: ftm_.FormatFTMHeader(); break;
        case Header::Log: ftm_.FormatSubsystemDiagHeader(ftm_.m_iSubsystemId, kFtmLogMode); break;
        case Header::Pmic: ftm_.FormatPMIC_FTMHeader(command, row_.pmicSubCommand); break;
        case Header::Agps: ftm_.FormatAGPS_FTMHeader(command); break;
        case Header::Audio: ftm_.FormatAudioFTMHeader(command, row_.headerLengths[0], row_.headerLengths[1]); break;
        case Header::Camera: ftm_.FormatCameraFTMHeader(command, row_.headerLengths[0], row_.headerLengths[1]); break;
        case Header::Subsystem: ftm_.FormatSubsystemDiagHeader(row_.pmicSubCommand, command); break;
        case Header::Group: ftm_.FormatExtendedFTMHeader(row_.groupId, command, 0, 0); break;
        case Header::Cdma2000: ftm_.FormatCDMA2000_FTMHeader(command); break;
        case Header::Evdo:
            if (ftm_.m_build == SarnBuild::Frontends) {
                ftm_.FormatCDMA2000_FTMHeader(command);
                break;
            }
            // The EVDO header has no form under command type 59: nothing is
            // sent rather than the packet's earlier bytes.
            if (ftm_.m_eCommandType == FTM_COMMAND_59) {
                return false;
            }
            ftm_.FormatEVDO_FTMHeader(command);
            break;
        case Header::Bt:
            ftm_.FormatBT_FTMHeader(0, static_cast<std::uint16_t>(value(static_cast<std::uint8_t>(row_.lengthArg))));
            break;
        }
        return true;
    }

    void append(std::uint8_t width, std::uint64_t v)
    {
        switch (width) {
        case 1: ftm_.m_packet.Append8(static_cast<std::uint8_t>(v)); break;
        case 2: ftm_.m_packet.Append16(static_cast<std::uint16_t>(v)); break;
        default: ftm_.m_packet.Append32(static_cast<std::uint32_t>(v)); break;
        }
    }

    void appendFields()
    {
        CommandPacket& packet = ftm_.m_packet;
        if (rfCalibration_) {
            packet.Append8(0);
        }
        // Reply fields lie after the header and the command id.
        floor_ = static_cast<std::uint16_t>(packet.RequestLength() + (row_.hasCommandId ? 2 : 0));
        for (std::uint8_t i = 0; i < row_.requestCount; ++i) {
            const Field& field = row_.request[i];
            switch (field.put) {
            case Put::Constant:
                append(field.width,
                    i == 0 && rfCalibration_ && row_.frontendsCommand != 0 ? row_.frontendsCommand : field.value);
                break;
            case Put::Argument: append(field.width, static_cast<std::uint64_t>(value(field.arg))); break;
            case Put::Array: {
                const Arg& arg = args_[field.arg];
                const auto* items = static_cast<const std::uint8_t*>(arg.p);
                for (std::uint16_t k = 0; k < field.count; ++k) {
                    append(field.width, static_cast<std::uint64_t>(load(items + k * arg.size, arg.size, false)));
                }
                break;
            }
            case Put::Counted:
                packet.AppendBytes(args_[field.arg].p,
                    static_cast<std::size_t>(value(static_cast<std::uint8_t>(field.count))));
                break;
            case Put::Expect:
            case Put::Status:
            case Put::Skip:
            case Put::At: break;
            }
        }
    }

    bool send()
    {
        const auto delay = row_.delayArg >= 0
            ? static_cast<std::uint32_t>(value(static_cast<std::uint8_t>(row_.delayArg)))
            : 0U;
        switch (rfCalibration_ ? Send::Plain : row_.send) {
        case Send::Ftm: return ftm_.SendFtmCmd();
        case Send::Plain:
            return rfCalibration_ ? ftm_.sendPacket(ftm_.m_packet.Request()[0], kFrontendsFtmTimeout, 0)
                                  : ftm_.Send(delay);
        case Send::Cdma2000: return ftm_.SendCDMA2000();
        case Send::Evdo: return ftm_.SendEVDO();
        }
        return false;
    }

    void clearOnSuccess()
    {
        if (row_.clearOnSuccess >= 0) {
            store(args_[row_.clearOnSuccess].p, args_[row_.clearOnSuccess].size, 0);
        }
    }

    // A read field handed to its argument (or the scratch slot).
    void handOut(const Field& field, const ReadValue& read)
    {
        if (field.put == Put::Skip) {
            return;
        }
        if (field.put == Put::Expect || field.arg == kScratch) {
            scratch_ = read.value;
        } else if (field.put == Put::Array) {
            std::memcpy(args_[field.arg].p, read.bytes.data(), std::size_t{field.count} * field.width);
        } else {
            store(args_[field.arg].p, args_[field.arg].size, read.value);
        }
    }

    // One reply field read backwards from the read position; false when the
    // reply is too short for it or it would reach into the header.
    bool readField(const Field& field, ReadValue& read)
    {
        CommandPacket& packet = ftm_.m_packet;
        const std::size_t size = field.put == Put::Array ? std::size_t{field.count} * field.width : field.width;
        std::uint8_t bytes[sizeof read.bytes];
        if (field.put == Put::At) {
            // A fixed offset: the reply must reach past it.
            if (packet.ReplyLength() < field.value + size) {
                return false;
            }
            packet.SetReadPosition(static_cast<std::uint16_t>(field.value + size));
        }
        if (!(size <= sizeof bytes && packet.ReadBytes(bytes, size) && packet.GetReadPosition() >= floor_)) {
            return false;
        }
        if (field.put == Put::Array) {
            std::memcpy(read.bytes.data(), bytes, size);
        } else {
            read.value = field.width == 1 ? bytes[0]
                : field.width == 2        ? vemo::protocol::loadU16(bytes)
                                          : vemo::protocol::loadU32(bytes);
        }
        return true;
    }

    // The fields, last first; a field that would reach into the header
    // fails the request. A row of partial reads hands each field out as it
    // is read, any other all of them or none.
    bool readReply()
    {
        std::array<ReadValue, kMaxFields> reads{};
        bool readAll = ftm_.m_packet.ReplyLength() >= row_.minReply;
        bool accepted = true;
        for (std::uint8_t i = 0; readAll && i < row_.replyCount; ++i) {
            const Field& field = row_.reply[i];
            readAll = readField(field, reads[i]);
            if (!readAll) {
                break;
            }
            const std::uint32_t read = reads[i].value;
            if ((field.put == Put::Expect && read != field.value) || (field.put == Put::Status && read != 0)) {
                accepted = false;
            }
            if (row_.partial) {
                handOut(field, reads[i]);
            }
        }
        if (readAll && !row_.partial) {
            for (std::uint8_t i = 0; i < row_.replyCount; ++i) {
                handOut(row_.reply[i], reads[i]);
            }
        }
        if (readAll) {
            writeLine(row_.detail);
        }
        if (readAll && accepted) {
            clearOnSuccess();
        }
        if (readAll || row_.resultAlways) {
            writeLine(row_.result, readAll && accepted);
        }
        return readAll && accepted;
    }

    Diag_FTM& ftm_;
    const Row& row_;
    std::span<Arg> args_;
    const bool rfCalibration_;
    // Where the reply's fields may start: past the header and command id.
    std::uint16_t floor_ = 0;
    // The reply's Put::Expect field, loggable as an argument.
    std::uint32_t scratch_ = 0;
};

bool Diag_FTM::runRequest(const Row& row, std::span<Arg> args)
{
    return RequestRun(*this, row, args).run();
}
