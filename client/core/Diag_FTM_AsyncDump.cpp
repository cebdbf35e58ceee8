// The dump of the phone's asynchronous messages into the text log and onto
// the standard output, each decoded by its kind: log packets, streaming
// messages, event reports and extended debug messages. Every field is read
// within the message, and the phone's format texts go through the safe
// formatter: a message can neither make us read past it nor run printf on
// its text.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "client/core/Diag_FTM.h"
#include "protocol/byte_io.h"
#include "client/core/safe_format.h"

using vemo::protocol::ByteReader;

namespace {

// Streaming message fields: quantity u16 @1, drop count u32 @3, level @11,
// file name @12 (13 bytes), line u16 @25, format @27 (40 bytes), codes @67.
constexpr std::size_t kStreamFileName = 12;
constexpr std::size_t kStreamFileNameSize = 13;
constexpr std::size_t kStreamLine = 25;
constexpr std::size_t kStreamFormat = 27;
constexpr std::size_t kStreamFormatSize = 40;
constexpr std::size_t kStreamCodes = 67;

// Prints to the standard output and/or writes one line at the given mask.
class DumpWriter {
public:
    // Holds the log by reference, so the writer must not outlive the handler it was made with; the
    // mask is the category every written line goes under.
    DumpWriter(DataLogFileHandler& log, std::uint32_t mask, bool write, bool print)
        : log_(log)
        , mask_(mask)
        , write_(write)
        , print_(print)
    {
    }
    // Prints only when printing was asked for; the attribute lets the compiler check the arguments
    // against the format, counting the implicit this as argument 1.
    void print(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        if (!print_) {
            return;
        }
        va_list arguments;
        va_start(arguments, format);
        std::vprintf(format, arguments);
        va_end(arguments);
    }
    void write(const std::string& text)
    {
        if (write_) {
            // The text goes in as the argument to "%s", so any percent signs it carries are
            // written as they stand, not read as conversions.
            log_.LogMessage(mask_, "%s", text.c_str());
        }
    }
    // The same text printed and written.
    void both(const std::string& text)
    {
        print("%s", text.c_str());
        write(text);
    }

private:
    DataLogFileHandler& log_;
    std::uint32_t mask_;
    bool write_;
    bool print_;
};

// Measures first with a null buffer, then formats into a string of that size; passing size + 1
// lets snprintf put its terminator on the string's own final null. For "\nQUANTITY: %d" with 5 the
// length is 12, and a negative length from a formatting error gives an empty string.
template <typename... Arguments> std::string format(const char* pattern, Arguments... arguments)
{
    const int length = std::snprintf(nullptr, 0, pattern, arguments...);
    std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    std::snprintf(text.data(), text.size() + 1, pattern, arguments...);
    return text;
}

void dumpLog(const ByteReader& message, DumpWriter& out)
{
    const unsigned code = message.u16(CSarnEventListener::kLogCodeOffset);
    const unsigned length = message.u16(2);
    // Code and length are the 16-bit fields at the log code offset and at byte 2; the factory-test
    // decoding below goes to the screen only.
    out.print("\nLog Message 0x%X detected, length %d bytes\n\n", code, length);
    if (code == CSarnEventListener::kFactoryTestLogCode) {
        out.print("\nFTM Log Code 2 found");
        // Only factory-test logs are named further, by the 16-bit id at the payload offset; any
        // other id prints as not known.
        switch (message.u16(CSarnEventListener::kLogPayloadOffset)) {
        case 0: out.print("\nLOG_FTM2_LOG_PRINTF"); break;
        case 1: out.print("\nLOG_FTM2_LOG_BT"); break;
        case CSarnEventListener::kWcdmaAgcLogId: out.print("\nLOG_FTM2_LOG_WCDMA_AGC"); break;
        case CSarnEventListener::kGsmBerLogId:
            // The sub-log of the GSM bit-error-rate log.
            out.print("\nLOG_FTM2_LOG_GSM_BER: %d", message.u8(18));
            break;
        case CSarnEventListener::kWcdmaBerLogId: out.print("\nLOG_FTM2_LOG_WCDMA_BER"); break;
        default: out.print("\n Type not known"); break;
        }
    }
    // The log gets only the summary line, without the leading newline or the factory-test name.
    out.write(format("Log Message 0x%X detected, length %d bytes\n\n", code, length));
}

void dumpStreaming(const ByteReader& message, DumpWriter& out)
{
    out.both("\nStreaming Message detected");
    // Each field is formatted once and sent to both outputs, so the screen and the log show the
    // same lines.
    out.both(format("\nQUANTITY: %d", message.u16(1)));
    out.both(format("\nDROP_CNT: 0x%X", message.u32(3)));
    out.both(format("\nMESSAGE_LEVEL: 0x%X", message.u8(11)));
    // The file name and the format string are shown as text and never used as a format.
    out.both("\nFILE_NAME: " + std::string(message.text(kStreamFileName, kStreamFileNameSize)));
    out.both(format("\nLINE_NUMBER: %d", message.u16(kStreamLine)));
    out.both("\nFMT_STRING: " + std::string(message.text(kStreamFormat, kStreamFormatSize)));
    // The three codes lie at bytes 67, 71 and 75 and are shown as signed values.
    for (int i = 0; i < 3; ++i) {
        out.both(format("\nCODE%d: %d", i + 1, static_cast<int>(message.u32(kStreamCodes + 4 * i))));
    }
    out.both("\n\n");
}

void dumpExtended(const ByteReader& message, DumpWriter& out)
{
    ExtendedMessage parsed;
    // The parser gets the whole message with its size; a message it rejects is reported like an
    // unknown type.
    if (!CSarnEventListener::ParseExtendedMessage(message.data(), static_cast<long>(message.size()), &parsed)) {
        out.print("\nWarning: Unknown type");
        out.write("\nWarning: Unknown Type");
        return;
    }
    // The phone's format and arguments go to the formatter, and its result enters the line only as
    // a %s argument.
    const std::string text = vemo::client::formatPhoneText(parsed.sFormat, parsed.iArgs);
    const std::string line = format("Debug Msg: %d.%d - %s-%d\t%s", parsed.iSubsystemId,
        static_cast<int>(parsed.iSubsystemMask), parsed.sFileName, parsed.iLineNumber, text.c_str());
    out.print("\n%s", line.c_str());
    out.write(line);
}

} // namespace

bool Diag_FTM::AddUserAsyncLogMessageToTextLog(std::uint32_t iLogLevel, const unsigned char* piMessage,
    unsigned short iLength, bool bWriteToLog, bool bPrintToScreen)
{
    const ByteReader message(piMessage, iLength);
    DumpWriter out(m_log, iLogLevel, bWriteToLog, bPrintToScreen);
    // An empty message is switched on -1 instead of reading a first byte it does not have.
    switch (message.size() > 0 ? message.u8(0) : -1) {
    case CSarnEventListener::kLogCode: dumpLog(message, out); break;
    case CSarnEventListener::kMessageCode: dumpStreaming(message, out); break;
    case CSarnEventListener::kEventCode:
        out.print("\nEvent detected");
        out.write("\nEvent Detected.");
        break;
    case CSarnEventListener::kExtendedMessageCode: dumpExtended(message, out); break;
    default:
        out.print("\nWarning: Unknown type");
        out.write("\nWarning: Unknown Type");
        break;
    }
    // Flushes so the printed lines appear at once even when standard output is buffered.
    if (bPrintToScreen) {
        std::fflush(stdout);
    }
    // Reports true whatever the message held; unknown kinds only get a warning.
    return true;
}

// Drains the whole queue; an empty message is dropped without being shown or counted, so the
// result is true only when at least one message with bytes was dumped.
bool Diag_FTM::DumpAsyncMessageToTextLog(std::uint32_t iLogLevel, bool bPrintToScreen, bool bWriteToLog, bool bRawDump)
{
    bool dumped = false;
    ResponseMessage message;
    while (m_asyncQueue.pop(&message)) {
        if (message.iLength == 0) {
            continue;
        }
        if (bRawDump) {
            // When a raw dump is asked for, the bytes go out as hex before their decoded form.
            const std::string dump = DataLogFileHandler::HexDump({message.aData, message.iLength});
            if (bPrintToScreen) {
                std::printf("ASYNC Raw DATA: %s", dump.c_str());
            }
            if (bWriteToLog) {
                m_log.LogMessage(iLogLevel, "ASYNC Raw DATA: %s", dump.c_str());
            }
        }
        // This call takes the log flag before the print flag, the reverse of this method's own
        // parameters.
        AddUserAsyncLogMessageToTextLog(iLogLevel, message.aData, message.iLength, bWriteToLog, bPrintToScreen);
        dumped = true;
    }
    return dumped;
}
