/*
 * Converts between Intel HEX text and the two regions of a phone image. Reading makes two passes:
 * lowestDataBase finds the lowest extended address base with data after it, which becomes region
 * 0's start. The second pass checks every record and writes data into region 0, or into region 1
 * from the first 0x8000000 linear base that comes after region 0 has data, noting in the option
 * bytes which kinds of records appeared. Writing walks each region in 64 KiB blocks and 16-byte
 * lines, emits address records as needed, then the start and end records.
 */
#include "agents/download/image/CIntelHexFormat.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "agents/download/image/CPhoneImage.h"
#include "platform/log.h"
#include "protocol/byte_io.h"

namespace {

// The linear base whose data goes to region 1; it is also region 1's start.
constexpr DWORD kRegionOneBase = 0x8000000;

// Splits a file into lines with large reads; lines longer than the limit
// are an error, never split.
class LineReader {
public:
    explicit LineReader(std::FILE* file)
        : file_(file)
        , buffer_(kBufferSize)
    {
    }

    enum class Status { Line, End, Error };

    // Returns the next line without its line feed; the view points into the buffer and is valid
    // only until the next call. A final line with no line feed is still returned once the file
    // ends.
    Status next(std::string_view& line)
    {
        for (;;) {
            const char* begin = buffer_.data() + begin_;
            if (const void* newline = std::memchr(begin, '\n', end_ - begin_)) {
                const size_t length = static_cast<const char*>(newline) - begin;
                begin_ += length + 1;
                if (length > CIntelHexFormat::kMaxLine) {
                    return Status::Error;
                }
                line = std::string_view(begin, length);
                return Status::Line;
            }
            // With no line feed in the buffer, more than kMaxLine pending bytes can only form an
            // over-long line, so it fails here. This also keeps the pending bytes far below the
            // buffer size, so the read below always has room.
            if (end_ - begin_ > CIntelHexFormat::kMaxLine) {
                return Status::Error;
            }
            if (atEnd_) {
                if (begin_ == end_) {
                    return Status::End;
                }
                line = std::string_view(begin, end_ - begin_);
                begin_ = end_;
                return Status::Line;
            }
            std::memmove(buffer_.data(), begin, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
            const size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
            end_ += got;
            // A read of zero bytes is either an error or the end of the file; at the end, the next
            // pass of the loop returns whatever is left as the last line.
            if (got == 0) {
                if (std::ferror(file_)) {
                    return Status::Error;
                }
                atEnd_ = true;
            }
        }
    }

private:
    static constexpr size_t kBufferSize = 256 * 1024;

    std::FILE* file_;
    std::vector<char> buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
    bool atEnd_ = false;
};

// Maps each character to its hex value, accepting both letter cases; every other character maps to
// -1.
constexpr std::array<signed char, 256> makeHexTable()
{
    std::array<signed char, 256> table{};
    for (auto& value : table) {
        value = -1;
    }
    for (int i = 0; i < 10; ++i) {
        table['0' + i] = static_cast<signed char>(i);
    }
    for (int i = 0; i < 6; ++i) {
        table['A' + i] = static_cast<signed char>(10 + i);
        table['a' + i] = static_cast<signed char>(10 + i);
    }
    return table;
}

constexpr auto kHexValue = makeHexTable();

// The byte at hex digits text[i], text[i + 1], or -1.
int hexByte(std::string_view text, size_t i)
{
    const int high = kHexValue[static_cast<unsigned char>(text[i])];
    const int low = kHexValue[static_cast<unsigned char>(text[i + 1])];
    // The OR of the two values is negative if either digit is invalid. Example: the digits 3F give
    // 3 << 4 | 15 = 63.
    return (high | low) < 0 ? -1 : high << 4 | low;
}

// Drops trailing CR, spaces and tabs, so CRLF files and padded lines parse.
std::string_view trimmed(std::string_view line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
        line.remove_suffix(1);
    }
    return line;
}

struct RecordHeader {
    BYTE count = 0;
    WORD offset = 0;
    int typeHigh = 0; // first digit of the type
    int type = 0;
};

// ":LLAAAATT" at least.
bool parseHeader(std::string_view line, RecordHeader& header)
{
    // Nine characters are needed: the colon, two count digits, four offset digits and two type
    // digits. Example: ":020000040800F2" gives count 2, offset 0, type 04.
    if (line.size() < 9 || line[0] != ':') {
        return false;
    }
    const int count = hexByte(line, 1);
    const int offsetHigh = hexByte(line, 3);
    const int offsetLow = hexByte(line, 5);
    const int typeHigh = kHexValue[static_cast<unsigned char>(line[7])];
    const int typeLow = kHexValue[static_cast<unsigned char>(line[8])];
    if ((count | offsetHigh | offsetLow | typeHigh | typeLow) < 0) {
        return false;
    }
    header.count = static_cast<BYTE>(count);
    header.offset = static_cast<WORD>(offsetHigh << 8 | offsetLow);
    header.typeHigh = typeHigh;
    // typeHigh is kept apart so that Read can reject any type whose first digit is not 0 before it
    // looks at the type.
    header.type = typeHigh << 4 | typeLow;
    return true;
}

// Decodes the data bytes of a record and checks its length and checksum.
bool parseRecord(std::string_view line, const RecordHeader& header, BYTE* data)
{
    // The colon, 8 header digits, 2 digits per data byte and 2 checksum digits make 11 + 2 × count
    // characters, with nothing after them because the callers trim first.
    if (line.size() != 11 + 2 * static_cast<size_t>(header.count)) {
        return false;
    }
    unsigned sum = header.count + (header.offset >> 8) + (header.offset & 0xFF) + header.type;
    for (size_t i = 0; i < header.count; ++i) {
        const int value = hexByte(line, 9 + 2 * i);
        if (value < 0) {
            return false;
        }
        data[i] = static_cast<BYTE>(value);
        sum += value;
    }
    const int checksum = hexByte(line, 9 + 2 * static_cast<size_t>(header.count));
    // All bytes including the checksum must sum to 0 modulo 256. Example: 02 + 00 + 00 + 04 + 08 +
    // 00 = 0x0E, so the checksum is 0xF2.
    return checksum >= 0 && ((sum + checksum) & 0xFF) == 0;
}

// Finds the lowest extended address base under which data follows.
DWORD lowestDataBase(std::FILE* file)
{
    DWORD start = 0xFFFFFFFF;
    LineReader reader(file);
    std::string_view line;
    bool haveBase = false;
    DWORD base = 0;
    BYTE data[255];
    while (reader.next(line) == LineReader::Status::Line) {
        line = trimmed(line);
        RecordHeader header;
        if (!parseHeader(line, header)) {
            continue;
        }
        if ((header.type == 0x02 || header.type == 0x04) && header.count == 2 && parseRecord(line, header, data)) {
            // Type 02 gives a segment base (value × 16) and type 04 a linear base (value × 65536);
            // 0x0800 in an 04 record gives 0x8000000.
            base = header.type == 0x02 ? DWORD{vemo::protocol::loadU16Be(data)} << 4
                                       : DWORD{vemo::protocol::loadU16Be(data)} << 16;
            haveBase = true;
        } else if (header.type == 0x00 && haveBase && base < start) {
            start = base;
        }
    }
    return start;
}

// Buffered text output for the writer.
class HexWriter {
public:
    explicit HexWriter(std::FILE* file)
        : file_(file)
    {
        // A record is at most 520 characters (255 data bytes), so the text never grows past this
        // reservation before it is flushed.
        text_.reserve(kFlushAt + 600);
    }

    // One record: count, offset, type, data and checksum, then a line feed.
    void record(BYTE type, WORD offset, const BYTE* data, size_t count)
    {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        auto put = [this](unsigned value) {
            text_ += kDigits[value >> 4 & 0xF];
            text_ += kDigits[value & 0xF];
        };
        unsigned sum = static_cast<unsigned>(count) + (offset >> 8) + (offset & 0xFF) + type;
        text_ += ':';
        put(static_cast<unsigned>(count));
        put(offset >> 8);
        put(offset & 0xFF);
        put(type);
        for (size_t i = 0; i < count; ++i) {
            put(data[i]);
            sum += data[i];
        }
        // Two's complement of the byte sum, so the line sums to 0 modulo 256, which is what
        // parseRecord checks.
        put((0x100 - (sum & 0xFF)) & 0xFF);
        text_ += '\n';
        // Text is held until 64 KiB have collected; the caller must flush at the end.
        if (text_.size() >= kFlushAt) {
            flush();
        }
    }

    void extendedAddress(BYTE type, WORD value)
    {
        const BYTE data[2] = {static_cast<BYTE>(value >> 8), static_cast<BYTE>(value)};
        record(type, 0, data, 2);
    }

    bool flush()
    {
        if (!text_.empty() && std::fwrite(text_.data(), 1, text_.size(), file_) != text_.size()) {
            // A failed write is remembered; later flushes still write but keep reporting failure.
            failed_ = true;
        }
        text_.clear();
        return !failed_;
    }

    bool failed() const { return failed_; }

private:
    static constexpr size_t kFlushAt = 64 * 1024;

    std::FILE* file_;
    std::string text_;
    bool failed_ = false;
};

// Says why a file was refused (the callers report only that it was).
bool refuse(size_t lineNumber, const char* reason)
{
    VEMO_LOG_INFO("Intel HEX line %zu: %s", lineNumber, reason);
    return false;
}

} // namespace

// Resets the entry, region 0 and the option bytes first, so each option byte ends at 1 only when
// the file has the matching records.
bool CIntelHexFormat::Read(CPhoneImage& image, std::FILE* file)
{
    image.SetEntry(0xFFFFFFFF);
    image.SetSize(0, 0);
    image.SetStart(0xFFFFFFFF, 0);
    startRecordPresent = 0;
    startRecordLinear = 0;
    linearAddressing = 0;

    std::rewind(file);
    // First pass: region 0 starts at the lowest base that has data after it, or 0xFFFFFFFF if
    // there is none.
    image.SetStart(lowestDataBase(file), 0);

    std::rewind(file);
    image.SetStart(kRegionOneBase, 1);
    image.SetSize(0, 1);

    LineReader reader(file);
    std::string_view line;
    bool haveBase = false;
    DWORD base = 0;
    int target = 0;
    bool endOfFile = false;
    BYTE data[255];
    LineReader::Status status;
    size_t lineNumber = 0;
    while ((status = reader.next(line)) == LineReader::Status::Line) {
        // Counts every line, blank ones too, so each refusal names the line's place in the file.
        ++lineNumber;
        line = trimmed(line);
        if (line.empty()) {
            continue;
        }
        RecordHeader header;
        if (!parseHeader(line, header)) {
            return refuse(lineNumber, "not a record");
        }
        if (header.typeHigh != 0) {
            return refuse(lineNumber, "unknown record type");
        }
        // Any record after an end-of-file record clears the flag, so only a trailing one counts.
        if (header.type != 0x01) {
            endOfFile = false;
        }
        switch (header.type) {
        case 0x00:
            // Data ahead of every extended address record has no place in
            // the image and is skipped.
            if (!haveBase) {
                break;
            }
            if (!parseRecord(line, header, data)) {
                return refuse(lineNumber, "bad length or checksum");
            }
            // The address is the base plus the 16-bit offset; the image maps it into the target
            // region.
            image.Write(base + header.offset, data, header.count, target);
            break;
        case 0x01: endOfFile = true; break;
        case 0x02:
        case 0x04:
            if (header.count != 2 || !parseRecord(line, header, data)) {
                return refuse(lineNumber, "bad extended address record");
            }
            if (header.type == 0x02) {
                base = DWORD{vemo::protocol::loadU16Be(data)} << 4;
            } else {
                base = DWORD{vemo::protocol::loadU16Be(data)} << 16;
                linearAddressing = 1;
                // The switch to region 1 happens only once region 0 holds data, and target never
                // goes back to 0 for the rest of the file.
                if (base == kRegionOneBase && image.GetSize(0) != 0) {
                    target = 1;
                }
            }
            haveBase = true;
            break;
        case 0x03:
        case 0x05:
            if (header.count != 4 || !parseRecord(line, header, data)) {
                return refuse(lineNumber, "bad start address record");
            }
            // For both 03 and 05 records, the four data bytes, high byte first, become the entry
            // point; the last start record decides startRecordLinear.
            image.SetEntry(vemo::protocol::loadU32Be(data));
            startRecordPresent = 1;
            startRecordLinear = header.type == 0x05;
            if (header.type == 0x05) {
                linearAddressing = 1;
            }
            break;
        default: return refuse(lineNumber, "unknown record type");
        }
    }
    if (status != LineReader::Status::End) {
        // The failing line was never counted, hence the + 1.
        return refuse(lineNumber + 1, "line too long or unreadable");
    }
    // refuse returns false, so this is true only after a trailing end-of-file record.
    return endOfFile || refuse(lineNumber, "the file does not end with an end-of-file record");
}

bool CIntelHexFormat::Write(CPhoneImage& image, std::FILE* file)
{
    HexWriter out(file);
    constexpr DWORD kLine = 16;
    constexpr DWORD kBlock = 64 * 1024;
    std::vector<BYTE> block(kBlock);

    // Region 0 is always written, even when empty (then only its address record appears); region 1
    // is written only when it holds data.
    for (int region = 0; region < 2; ++region) {
        const DWORD size = image.GetSize(region);
        if (region == 1 && size == 0) {
            continue;
        }
        const DWORD start = image.GetStart(region);
        // The base is what the last extended address record said; the data
        // offsets are taken from it so that the file holds the true
        // addresses wherever the region starts.
        DWORD base = 0;
        bool linear = linearAddressing != 0;
        auto emitBase = [&](DWORD address) {
            // Example: in segment mode, address 0x12345 gives an 02 record of 0x1234 and base
            // 0x12340; address 0x8001234 gives an 04 record of 0x0800 and base 0x8000000.
            if (linear || address > 0xFFFFF) {
                base = address & 0xFFFF0000;
                out.extendedAddress(0x04, static_cast<WORD>(address >> 16));
            } else {
                base = address & 0xFFFF0;
                out.extendedAddress(0x02, static_cast<WORD>(address >> 4));
            }
        };
        emitBase(start);
        bool gap = false;
        for (DWORD done = 0; done < size;) {
            const DWORD chunk = std::min(kBlock, size - done);
            image.Read(start + done, block.data(), chunk, region);
            for (DWORD at = 0; at < chunk; at += kLine) {
                const DWORD count = std::min(kLine, chunk - at);
                const DWORD address = start + done + at;
                const bool last = done + at + count == size;
                const BYTE* line = block.data() + at;
                // A line of all 0xFF is left out unless it is the region's last line, which keeps
                // the region's final address in the file.
                if (!last && std::all_of(line, line + count, [](BYTE b) { return b == 0xFF; })) {
                    gap = true;
                    continue;
                }
                const DWORD distance = address - base;
                // 16-bit segment bases reach only the first MiB and a bit;
                // beyond it linear records keep the addresses right.
                const bool far = (linear || address > 0xFFFFF) ? distance > 0xFFF0 : distance > 0x800;
                // After a gap, the next data always gets a fresh address record, even when the old
                // base would still reach it.
                if (gap || far || address < base) {
                    emitBase(address);
                }
                gap = false;
                // A record's data may not run past its 64 KiB segment (only
                // a region that starts off a 16-byte boundary gets there).
                const DWORD room = 0x10000 - (address - base);
                if (count > room) {
                    // The first part fills the segment to its end; the rest follows under a new
                    // base at address + room.
                    out.record(0x00, static_cast<WORD>(address - base), line, room);
                    emitBase(address + room);
                    out.record(0x00, static_cast<WORD>(address + room - base), line + room, count - room);
                } else {
                    out.record(0x00, static_cast<WORD>(address - base), line, count);
                }
            }
            done += chunk;
        }
    }
    if (startRecordPresent) {
        const DWORD entry = image.GetEntry();
        const BYTE data[4] = {static_cast<BYTE>(entry >> 24), static_cast<BYTE>(entry >> 16),
            static_cast<BYTE>(entry >> 8), static_cast<BYTE>(entry)};
        // Type 05 is used only when the start record was linear and linear addressing is on;
        // otherwise type 03 carries the same four bytes.
        out.record(startRecordLinear && linearAddressing ? 0x05 : 0x03, 0, data, 4);
    }
    out.record(0x01, 0, nullptr, 0);
    // Every file ends with the end-of-file record; success needs both the buffered text and the
    // stdio buffer to be written.
    return out.flush() && std::fflush(file) == 0;
}
