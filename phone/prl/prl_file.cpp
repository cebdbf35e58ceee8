/*
 * Recognises a PRL file by trying candidates in a fixed order: a compact header, an IS-683-A
 * header, a bare IS-683-A list and a bare compact list. A compact candidate must decode through
 * decodeList and pass the walk over its model. An IS-683-A candidate is checked only by sizes and
 * its trailing CRC. A candidate that fails falls through to the next one. When none fits, the
 * result is a default PrlFileInfo, whose format is Invalid.
 */
#include "phone/prl/prl_file.h"

#include <algorithm>

#include "phone/prl/prl_codec.h"
#include "phone/prl/prl_crc.h"
#include "protocol/byte_io.h"

namespace vemo::prl {
namespace {

constexpr std::uint8_t kCompactHeader = 1;
constexpr std::uint8_t kIs683AHeader = 2;
constexpr std::size_t kCompactHeaderSize = 3;
constexpr std::size_t kIs683AHeaderSize = 5;
constexpr unsigned kBadSelection = 2;
constexpr unsigned kBadBlock = 6;
constexpr unsigned kLowestChannel = 25;
constexpr unsigned kHighestChannel = 1175;

// An IS-683-A list ends in the CRC of everything before it, high byte first.
bool crcMatches(std::span<const std::uint8_t> list)
{
    // Two bytes are needed for the CRC itself; without this check, `body` would wrap below zero.
    if (list.size() < 2) {
        return false;
    }
    const std::size_t body = list.size() - 2;
    const unsigned stored = protocol::loadU16Be(list.data() + body);
    return crc16(list.first(body)) == stored;
}

bool acquisitionIsValid(const AcquisitionRecord& record)
{
    // Only the first `count` values are checked; the slots past them are ignored.
    const auto values = std::span(record.values).first(record.count);
    switch (record.type) {
    case kCompactCellularAnalog:
    case kCompactCellularCdmaStandard:
    case kCompactCellularCdmaPreferred: return record.selection != kBadSelection;
    case kCompactPcsCdmaBlocks:
        return std::none_of(values.begin(), values.end(), [](unsigned block) { return block == kBadBlock; });
    case kCompactPcsCdmaChannels:
        return std::all_of(values.begin(), values.end(),
            [](unsigned channel) { return channel >= kLowestChannel && channel <= kHighestChannel; });
    // Any type the compact list lacks, such as the IS-683-A type 6, makes the whole list invalid.
    default: return false;
    }
}

} // namespace

bool compactListIsValid(std::span<const std::uint8_t> list, std::size_t bitLength)
{
    PrlModel model;
    if (decodeList(list, bitLength, PrlFormat::Compact, model) != PrlStatus::Ok) {
        return false;
    }
    if (model.acquisitionRecords.empty() || model.systemRecords.empty()) {
        return false;
    }
    if (!std::all_of(model.acquisitionRecords.begin(), model.acquisitionRecords.end(), acquisitionIsValid)) {
        return false;
    }
    // Area 1 means "same as the record before", which the first record cannot have.
    if (model.systemRecords.front().geographicArea != 0) {
        return false;
    }
    const std::size_t count = model.acquisitionRecords.size();
    return std::all_of(model.systemRecords.begin(), model.systemRecords.end(),
        [count](const SystemRecord& record) { return record.acquisitionIndex < count; });
}

PrlFileInfo analysePrlFile(std::span<const std::uint8_t> file)
{
    const std::size_t size = file.size();
    // Empty or oversized input is refused before any decoding.
    if (size == 0 || size > kMaxPrlFile) {
        return {};
    }
    if (file[0] == kCompactHeader && size >= kCompactHeaderSize) {
        const std::size_t bits = protocol::loadU16(file.data() + 1);
        const auto list = file.subspan(kCompactHeaderSize);
        // The header's bit count must round up to exactly the remaining bytes. For example, 113
        // bits need 15 bytes, so 15 bytes after the header fit and 16 do not.
        if ((bits + 7) / 8 == list.size() && compactListIsValid(list, bits)) {
            return {PrlFormat::Compact, kCompactHeaderSize, list.size(), bits};
        }
    }
    if (file[0] == kIs683AHeader && size >= kIs683AHeaderSize) {
        const std::uint64_t bits = protocol::loadU32(file.data() + 1);
        const auto list = file.subspan(kIs683AHeaderSize);
        if ((bits + 7) / 8 == list.size() && crcMatches(list)) {
            // The header's bit count only sizes the list; the reported bit length is the whole
            // bytes.
            return {PrlFormat::Is683A, kIs683AHeaderSize, list.size(), list.size() * 8};
        }
    }
    // A bare IS-683-A list opens with its own size, so the file's size must match those two bytes.
    if (size >= 2 && protocol::loadU16Be(file.data()) == size && crcMatches(file)) {
        return {PrlFormat::Is683A, 0, size, size * 8};
    }
    // As a last resort, the whole file is walked as a compact list.
    if (compactListIsValid(file, size * 8)) {
        return {PrlFormat::Compact, 0, size, size * 8};
    }
    return {};
}

} // namespace vemo::prl
