/*
 * Converts a roaming list model from one format to the other. Compact to IS-683-A maps every code
 * and adds a list id and size. IS-683-A to compact drops custom-channel acquisition records,
 * renumbers the system records' acquisition indexes, and moves area and priority marks off system
 * records that named a dropped record. convertList chains decodeList, convertModel and encodeList,
 * returning the first status that is not Ok.
 */
#include "phone/prl/prl_conversion.h"

#include <optional>

#include "phone/prl/prl_codec.h"

namespace vemo::prl {
namespace {

// Roaming indicators: compact 0 off, 1 on, 2 flashing; IS-683-A 0 on, 1
// off, 2 flashing. Towards IS-683-A only the three compact codes exist.
std::optional<std::uint8_t> roamingToIs683A(std::uint8_t compact)
{
    // Any code above 2 has no IS-683-A counterpart here and fails the whole conversion with
    // BadValue.
    switch (compact) {
    case 0: return 1;
    case 1: return 0;
    case 2: return 2;
    default: return std::nullopt;
    }
}

// Towards the compact list every IS-683-A code past "off" shows flashing.
std::uint8_t roamingToCompact(std::uint8_t is683A)
{
    switch (is683A) {
    case 0: return 1;
    case 1: return 0;
    // Never fails, so the IS-683-A to compact direction gets no BadValue from a roaming indicator.
    default: return 2;
    }
}

// Primary/secondary: compact 0, 1, 3 stand for IS-683-A 1, 2, 3.
std::optional<std::uint8_t> primaryToIs683A(std::uint8_t compact)
{
    switch (compact) {
    case 0: return 1;
    case 1: return 2;
    case 3: return 3;
    default: return std::nullopt;
    }
}

std::optional<std::uint8_t> primaryToCompact(std::uint8_t is683A)
{
    switch (is683A) {
    case 1: return 0;
    case 2: return 1;
    case 3: return 3;
    default: return std::nullopt;
    }
}

// Acquisition record types: compact 1 to 5 are IS-683-A 1, 2, 4, 5, 6; the
// IS-683-A custom channels (3) have no compact counterpart.
constexpr std::uint8_t kCompactToIs683AType[] = {0, 1, 2, 4, 5, 6};

std::optional<std::uint8_t> typeToCompact(std::uint8_t is683A)
{
    // IS-683-A 0 or 3, or any code past 6, matches no entry.
    for (std::uint8_t compact = 1; compact < std::size(kCompactToIs683AType); ++compact) {
        if (kCompactToIs683AType[compact] == is683A) {
            return compact;
        }
    }
    return std::nullopt;
}

PrlStatus compactToIs683A(const PrlModel& from, PrlModel& to)
{
    to = PrlModel{};
    to.format = PrlFormat::Is683A;
    // Compact lists carry no list id, so every converted list gets this one.
    to.listId = kConvertedListId;
    to.preferredOnly = from.preferredOnly;
    const auto defaultRoaming = roamingToIs683A(from.defaultRoamingIndicator);
    if (!defaultRoaming) {
        return PrlStatus::BadValue;
    }
    to.defaultRoamingIndicator = *defaultRoaming;

    for (const AcquisitionRecord& record : from.acquisitionRecords) {
        // Codes index the table, so 0 or anything past 5 is rejected before the lookup. For
        // example, compact 3 becomes IS-683-A 4.
        if (record.type == 0 || record.type >= std::size(kCompactToIs683AType)) {
            return PrlStatus::BadAcquisitionType;
        }
        AcquisitionRecord converted = record;
        converted.type = kCompactToIs683AType[record.type];
        if (record.type == kCompactCellularCdmaStandard) {
            const auto primary = primaryToIs683A(record.primarySecondary);
            if (!primary) {
                return PrlStatus::BadValue;
            }
            converted.primarySecondary = *primary;
        }
        to.acquisitionRecords.push_back(converted);
    }

    const auto& records = from.systemRecords;
    for (std::size_t index = 0; index < records.size(); ++index) {
        const SystemRecord& record = records[index];
        SystemRecord converted;
        converted.sid = record.sid;
        if (record.nidIncluded != 0) {
            // The compact flag is one bit, so a nonzero flag means a NID was read. A NID of 0
            // becomes IS-683-A code 2, whose layout has no NID field. Any other NID becomes code 1
            // with the NID kept.
            converted.nidIncluded = record.nid != 0 ? 1 : 2;
            converted.nid = record.nidIncluded == 1 ? record.nid : 0;
        }
        converted.preferred = record.preferred;
        converted.acquisitionIndex = record.acquisitionIndex;
        // The first system record always gets area bit 0, so it starts a new area.
        converted.geographicArea = index == 0 ? 0 : record.geographicArea;
        if (record.preferred == 1) {
            // The compact priority only counts against a preferred record
            // of the same area right behind it.
            const bool nextSameAreaPreferred = index + 1 < records.size() && records[index + 1].preferred == 1
                && records[index + 1].geographicArea == 1;
            // A preferred record followed by a non-preferred one, or by one with area bit 0, gets
            // priority 0.
            converted.priority = nextSameAreaPreferred ? record.priority : 0;
            const auto roaming = roamingToIs683A(record.roamingIndicator);
            if (!roaming) {
                return PrlStatus::BadValue;
            }
            converted.roamingIndicator = *roaming;
        }
        to.systemRecords.push_back(converted);
    }

    // The list size is the size of the list as written; the field's value
    // does not change the length, so one trial encoding finds it.
    std::vector<std::uint8_t> encoded;
    if (const PrlStatus status = encodeList(to, encoded); status != PrlStatus::Ok) {
        return status;
    }
    // The trial ran with list size 0. The size field is a fixed 16 bits, so the byte count it
    // gave, CRC included, is the final length.
    to.listSize = static_cast<std::uint16_t>(encoded.size());
    return PrlStatus::Ok;
}

PrlStatus is683AToCompact(const PrlModel& from, PrlModel& to)
{
    to = PrlModel{};
    to.format = PrlFormat::Compact;
    to.preferredOnly = from.preferredOnly;
    to.defaultRoamingIndicator = roamingToCompact(from.defaultRoamingIndicator);

    // For each IS-683-A acquisition record its compact index, or nothing
    // when dropped; `dropped` counts the records dropped so far.
    std::vector<std::optional<std::size_t>> kept(from.acquisitionRecords.size());
    std::size_t dropped = 0;
    // For types 1, 3, 4, 3, 6, kept becomes 0, none, 1, none, 2, and dropped ends at 2.
    for (std::size_t index = 0; index < from.acquisitionRecords.size(); ++index) {
        const AcquisitionRecord& record = from.acquisitionRecords[index];
        if (record.type == kIs683ACellularCdmaCustom) {
            ++dropped;
            continue;
        }
        const auto type = typeToCompact(record.type);
        if (!type) {
            return PrlStatus::BadAcquisitionType;
        }
        if (to.acquisitionRecords.size() == kMaxCompactAcquisitionRecords) {
            return PrlStatus::TooManyRecords;
        }
        AcquisitionRecord converted = record;
        converted.type = *type;
        if (record.type == kIs683ACellularCdmaStandard) {
            const auto primary = primaryToCompact(record.primarySecondary);
            if (!primary) {
                return PrlStatus::BadValue;
            }
            converted.primarySecondary = *primary;
        }
        kept[index] = to.acquisitionRecords.size();
        to.acquisitionRecords.push_back(converted);
    }

    // A dropped record that opened a new geographic area since the last
    // kept record makes the next kept record open one too.
    bool droppedNewArea = false;
    for (const SystemRecord& record : from.systemRecords) {
        const std::size_t oldIndex = record.acquisitionIndex;
        // An index past the acquisition records names no record, so it is never treated as
        // dropped.
        const bool namesDropped = oldIndex < kept.size() && !kept[oldIndex];
        if (namesDropped) {
            if (record.geographicArea == 0) {
                droppedNewArea = true;
            }
            // The priority mark moves onto the last kept system record, whether or not that record
            // is preferred.
            if (record.priority == 1 && !to.systemRecords.empty()) {
                to.systemRecords.back().priority = 1;
            }
            continue;
        }
        // An index past the acquisition records is reduced by every
        // dropped record.
        const std::size_t newIndex = oldIndex < kept.size() ? *kept[oldIndex] : oldIndex - dropped;
        if (newIndex >= kMaxCompactAcquisitionRecords || to.systemRecords.size() == kMaxCompactSystemRecords) {
            return PrlStatus::TooManyRecords;
        }
        SystemRecord converted;
        converted.sid = record.sid;
        switch (record.nidIncluded) {
        case 0: break;
        case 1:
            converted.nidIncluded = 1;
            converted.nid = record.nid;
            break;
        // Code 2 maps to flag 1, with nid left as a fresh SystemRecord holds it. A code above 2
        // fails with BadValue.
        case 2: converted.nidIncluded = 1; break;
        default: return PrlStatus::BadValue;
        }
        converted.preferred = record.preferred;
        converted.acquisitionIndex = static_cast<std::uint16_t>(newIndex);
        // The first kept record, and any record right after a dropped record that opened an area,
        // starts a new area. The flag is cleared either way.
        converted.geographicArea = to.systemRecords.empty() || droppedNewArea ? 0 : record.geographicArea;
        droppedNewArea = false;
        if (record.preferred == 1) {
            // A non-preferred record keeps the default priority, which the compact layout still
            // writes, and no roaming indicator is written for it.
            converted.priority = record.priority;
            converted.roamingIndicator = roamingToCompact(record.roamingIndicator);
        }
        to.systemRecords.push_back(converted);
    }
    return PrlStatus::Ok;
}

} // namespace

PrlStatus convertModel(const PrlModel& from, PrlModel& to)
{
    switch (from.format) {
    case PrlFormat::Compact: return compactToIs683A(from, to);
    case PrlFormat::Is683A: return is683AToCompact(from, to);
    default: return PrlStatus::BadValue;
    }
}

PrlStatus convertList(std::span<const std::uint8_t> list, std::size_t bitLength, PrlFormat format,
    std::vector<std::uint8_t>& out)
{
    // out is emptied first so every failing return leaves it empty. The size limit is checked on
    // whole bytes before any decoding.
    out.clear();
    if (list.size() > kMaxConvertedList) {
        return PrlStatus::TooLong;
    }
    PrlModel model;
    if (const PrlStatus status = decodeList(list, bitLength, format, model); status != PrlStatus::Ok) {
        return status;
    }
    PrlModel converted;
    if (const PrlStatus status = convertModel(model, converted); status != PrlStatus::Ok) {
        return status;
    }
    // A compact source is encoded twice: once inside compactToIs683A to find the list size, and
    // here for the output.
    return encodeList(converted, out);
}

} // namespace vemo::prl
