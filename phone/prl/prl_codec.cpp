/*
 * Decodes and encodes roaming lists of two formats through one set of templated layouts: a header,
 * then one layout per acquisition record and per system record. A BitReader walks these layouts to
 * decode and a BitWriter walks them to encode. The Widths tables and shapeOf hold what differs
 * between the formats. decodeList fills a fresh model and stops at the first failed read.
 * encodeList checks the counts, writes every field, and for IS-683-A appends padding and a CRC;
 * any writer failure leaves the output empty.
 */
#include "phone/prl/prl_codec.h"

#include "phone/prl/bit_field.h"
#include "phone/prl/prl_crc.h"

namespace vemo::prl {
namespace {

// The widths of the fields that differ between the two formats.
struct Widths {
    unsigned defaultRoamingIndicator;
    unsigned acquisitionCount;
    unsigned systemCount;
    unsigned nidIncluded;
    unsigned acquisitionIndex;
    unsigned roamingIndicator;
};

constexpr Widths kIs683AWidths{8, 9, 14, 2, 9, 8};
constexpr Widths kCompactWidths{3, 6, 8, 1, 6, 3};

const Widths& widthsOf(PrlFormat format)
{
    return format == PrlFormat::Is683A ? kIs683AWidths : kCompactWidths;
}

// What follows the type of an acquisition record.
enum class Shape { Unknown, Selection, SelectionAndPrimary, Blocks, Channels };

// A code that neither switch names is Unknown, and both directions treat it as an error.
Shape shapeOf(PrlFormat format, unsigned type)
{
    if (format == PrlFormat::Is683A) {
        switch (type) {
        case kIs683ACellularAnalog:
        case kIs683ACellularCdmaPreferred: return Shape::Selection;
        case kIs683ACellularCdmaStandard: return Shape::SelectionAndPrimary;
        case kIs683APcsCdmaBlocks: return Shape::Blocks;
        case kIs683ACellularCdmaCustom:
        case kIs683APcsCdmaChannels: return Shape::Channels;
        default: return Shape::Unknown;
        }
    }
    switch (type) {
    case kCompactCellularAnalog:
    case kCompactCellularCdmaPreferred: return Shape::Selection;
    case kCompactCellularCdmaStandard: return Shape::SelectionAndPrimary;
    case kCompactPcsCdmaBlocks: return Shape::Blocks;
    case kCompactPcsCdmaChannels: return Shape::Channels;
    default: return Shape::Unknown;
    }
}

// The layouts below serve both directions: `Bits` is a BitReader (the
// record is filled) or a BitWriter (the record, then const, is written).
// Conditional fields test values that reading has already filled in.

template <typename Bits, typename Model>
void headerLayout(Bits& bits, Model& model, unsigned& acquisitionCount, unsigned& systemCount)
{
    const Widths& widths = widthsOf(model.format);
    // Only IS-683-A lists begin with the 16-bit size and id; a compact header starts at the
    // preferred-only bit.
    if (model.format == PrlFormat::Is683A) {
        bits.field(16, model.listSize);
        bits.field(16, model.listId);
    }
    bits.field(1, model.preferredOnly);
    bits.field(widths.defaultRoamingIndicator, model.defaultRoamingIndicator);
    bits.field(widths.acquisitionCount, acquisitionCount);
    bits.field(widths.systemCount, systemCount);
}

// False for a type the format does not have.
template <typename Bits, typename Record> bool acquisitionLayout(Bits& bits, PrlFormat format, Record& record)
{
    bits.field(4, record.type);
    switch (shapeOf(format, record.type)) {
    case Shape::Unknown: return false;
    case Shape::Selection: bits.field(2, record.selection); break;
    case Shape::SelectionAndPrimary:
        bits.field(2, record.selection);
        bits.field(2, record.primarySecondary);
        break;
    case Shape::Blocks:
    case Shape::Channels: {
        // Blocks carry a 3-bit count and 3-bit values; channels carry a 5-bit count and 11-bit
        // values.
        const bool blocks = shapeOf(format, record.type) == Shape::Blocks;
        const std::size_t most = blocks ? kMaxBlocks : kMaxChannels;
        bits.field(blocks ? 3 : 5, record.count);
        // A count too wide for its field has already failed the writer;
        // the loop still stays inside the array.
        for (std::size_t index = 0; index < record.count && index < most; ++index) {
            bits.field(blocks ? 3 : 11, record.values[index]);
        }
        break;
    }
    }
    return true;
}

template <typename Bits, typename Record> void systemLayout(Bits& bits, PrlFormat format, Record& record)
{
    const Widths& widths = widthsOf(format);
    const bool is683A = format == PrlFormat::Is683A;
    bits.field(15, record.sid);
    bits.field(widths.nidIncluded, record.nidIncluded);
    // Reading has already set nidIncluded, so the NID is read exactly when the record says it is
    // present. In a compact list the flag has one bit, so 1 is its only nonzero value.
    if (record.nidIncluded == 1) {
        bits.field(16, record.nid);
    }
    bits.field(1, record.preferred);
    bits.field(1, record.geographicArea);
    // A compact record always has the priority bit; an IS-683-A record has it only when preferred.
    if (!is683A || record.preferred == 1) {
        bits.field(1, record.priority);
    }
    bits.field(widths.acquisitionIndex, record.acquisitionIndex);
    if (record.preferred == 1) {
        bits.field(widths.roamingIndicator, record.roamingIndicator);
    }
}

} // namespace

PrlStatus decodeList(std::span<const std::uint8_t> list, std::size_t bitLength, PrlFormat format, PrlModel& model)
{
    if (format != PrlFormat::Compact && format != PrlFormat::Is683A) {
        return PrlStatus::BadValue;
    }
    // The model is reset so no record from an earlier call remains. An early return leaves the
    // records read before the failure.
    model = PrlModel{};
    model.format = format;
    BitReader bits(list, bitLength);
    unsigned acquisitionCount = 0;
    unsigned systemCount = 0;
    headerLayout(bits, model, acquisitionCount, systemCount);
    if (bits.failed()) {
        return PrlStatus::Truncated;
    }
    // Records are added one by one as they are read, so a hostile count
    // can make the arrays no larger than the list's own bits allow.
    for (unsigned index = 0; index < acquisitionCount; ++index) {
        AcquisitionRecord record;
        // A type read past the end comes back as 0. Testing failed() keeps that case reported as
        // Truncated below rather than as a bad type.
        if (!acquisitionLayout(bits, format, record) && !bits.failed()) {
            return PrlStatus::BadAcquisitionType;
        }
        if (bits.failed()) {
            return PrlStatus::Truncated;
        }
        model.acquisitionRecords.push_back(record);
    }
    for (unsigned index = 0; index < systemCount; ++index) {
        SystemRecord record;
        systemLayout(bits, format, record);
        if (bits.failed()) {
            return PrlStatus::Truncated;
        }
        model.systemRecords.push_back(record);
    }
    if (format == PrlFormat::Is683A) {
        // Pads to the next byte boundary: position 133 gives (8 - 5) % 8 = 3 bits, and position
        // 136 gives 0. The padding is skipped without checking its value.
        model.paddingBits = static_cast<std::uint8_t>((8 - bits.position() % 8) % 8);
        bits.take(model.paddingBits);
        model.storedCrc = bits.take(16);
        if (bits.failed()) {
            return PrlStatus::Truncated;
        }
    }
    return PrlStatus::Ok;
}

PrlStatus encodeList(const PrlModel& model, std::vector<std::uint8_t>& out)
{
    out.clear();
    if (model.format != PrlFormat::Compact && model.format != PrlFormat::Is683A) {
        return PrlStatus::BadValue;
    }
    const bool is683A = model.format == PrlFormat::Is683A;
    BitWriter bits(out, is683A ? kMaxIs683AList : kMaxCompactList);
    const Widths& widths = widthsOf(model.format);
    // The header is written before any record, so the counts are checked first. A count equal to 1
    // << width does not fit; for example, 64 acquisition records overflow a compact list's 6-bit
    // field.
    if (model.acquisitionRecords.size() >= (std::size_t{1} << widths.acquisitionCount)
        || model.systemRecords.size() >= (std::size_t{1} << widths.systemCount)) {
        return PrlStatus::TooManyRecords;
    }
    auto acquisitionCount = static_cast<unsigned>(model.acquisitionRecords.size());
    auto systemCount = static_cast<unsigned>(model.systemRecords.size());
    headerLayout(bits, model, acquisitionCount, systemCount);
    for (const AcquisitionRecord& record : model.acquisitionRecords) {
        if (!acquisitionLayout(bits, model.format, record)) {
            // An unknown type returns at once with out emptied, even though the writer has not
            // failed.
            out.clear();
            return PrlStatus::BadAcquisitionType;
        }
    }
    for (const SystemRecord& record : model.systemRecords) {
        // A system field too wide for its width fails the writer here, but that is only checked
        // after the last record.
        systemLayout(bits, model.format, record);
    }
    if (is683A && !bits.failed()) {
        const unsigned padding = (8 - bits.position() % 8) % 8;
        // Fills the padding with 1 bits, for example 3 bits of 0b111 at position 133. The CRC then
        // covers every byte written before it.
        bits.put(padding, (1U << padding) - 1);
        const std::uint16_t crc = crc16(out, bits.position());
        bits.put(16, crc);
    }
    if (bits.failed()) {
        out.clear();
        // The writer's tooLong flag separates a list past the format's byte cap from any other
        // failed field.
        return bits.tooLong() ? PrlStatus::TooLong : PrlStatus::BadValue;
    }
    return PrlStatus::Ok;
}

} // namespace vemo::prl
