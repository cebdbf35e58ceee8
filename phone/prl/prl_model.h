// One in-memory model for both roaming-list formats: the IS-683-A preferred
// roaming list and the older compact list. Values are held in the codes of
// the model's own format; the conversion maps them. A model is a plain
// value that its creator owns.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vemo::prl {

enum class PrlFormat : std::uint8_t {
    Invalid = 0,
    Compact = 1,
    Is683A = 2,
};

// What a codec call reports. Every failure leaves the caller's output unusable.
enum class PrlStatus {
    Ok,
    Truncated, // a field runs past the end of the list
    BadAcquisitionType, // an acquisition record type that the format does not have
    BadValue, // a value that does not fit its field or has no counterpart
    TooLong, // the list or the result is longer than its buffer allows
    TooManyRecords, // more records, or a higher index, than the compact format holds
};

// Limits of the conversion: the list to be converted is read through a
// 4500-byte buffer, and the compact writer has room for 4161 bytes (which
// is also what its widest list of 63 and 255 records takes).
inline constexpr std::size_t kMaxConvertedList = 4500;
inline constexpr std::size_t kMaxCompactList = 4161;
// An IS-683-A list says its own size in 16 bits.
inline constexpr std::size_t kMaxIs683AList = 0xFFFF;
inline constexpr std::size_t kMaxCompactAcquisitionRecords = 63;
inline constexpr std::size_t kMaxCompactSystemRecords = 255;
// The list id of a list converted from the compact format.
inline constexpr std::uint16_t kConvertedListId = 0xFFFE;

// Acquisition record types of the IS-683-A list.
enum Is683AAcquisitionType : std::uint8_t {
    kIs683ACellularAnalog = 1,
    kIs683ACellularCdmaStandard = 2,
    kIs683ACellularCdmaCustom = 3,
    kIs683ACellularCdmaPreferred = 4,
    kIs683APcsCdmaBlocks = 5,
    kIs683APcsCdmaChannels = 6,
};

// Acquisition record types of the compact list.
enum CompactAcquisitionType : std::uint8_t {
    kCompactCellularAnalog = 1,
    kCompactCellularCdmaStandard = 2,
    kCompactCellularCdmaPreferred = 3,
    kCompactPcsCdmaBlocks = 4,
    kCompactPcsCdmaChannels = 5,
};

inline constexpr std::size_t kMaxChannels = 31; // a 5-bit count
inline constexpr std::size_t kMaxBlocks = 7; // a 3-bit count

struct AcquisitionRecord {
    std::uint8_t type = 0;
    std::uint8_t selection = 0; // system selection
    std::uint8_t primarySecondary = 0; // cellular CDMA standard channels only
    std::uint8_t count = 0; // blocks or channels that follow
    std::array<std::uint16_t, kMaxChannels> values{}; // the blocks or channels; the rest 0

    bool operator==(const AcquisitionRecord&) const = default;
};

struct SystemRecord {
    std::uint16_t sid = 0;
    std::uint8_t nidIncluded = 0;
    std::uint16_t nid = 0;
    std::uint8_t preferred = 0; // 1 preferred, 0 negative
    std::uint8_t geographicArea = 0; // 1: same area as the record before
    std::uint8_t priority = 0;
    std::uint16_t acquisitionIndex = 0;
    std::uint8_t roamingIndicator = 0;

    bool operator==(const SystemRecord&) const = default;
};

// The record counts of the list are the sizes of the two arrays. List size,
// padding and stored CRC belong to the IS-683-A list; the padding and the CRC
// are what decoding found, and encoding writes its own.
struct PrlModel {
    PrlFormat format = PrlFormat::Invalid;
    std::uint16_t listSize = 0;
    std::uint16_t listId = 0;
    std::uint8_t preferredOnly = 0;
    std::uint8_t defaultRoamingIndicator = 0;
    std::vector<AcquisitionRecord> acquisitionRecords;
    std::vector<SystemRecord> systemRecords;
    std::uint8_t paddingBits = 0;
    std::uint16_t storedCrc = 0;

    bool operator==(const PrlModel&) const = default;
};

} // namespace vemo::prl
