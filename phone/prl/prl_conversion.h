// Converting a roaming list between the compact and the IS-683-A format, so
// that a file of either format can go to a phone that keeps the other one.
// Plain functions; every working model is the caller's or lives on the
// stack of the call, so conversions on several threads never meet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "phone/prl/prl_model.h"

namespace vemo::prl {

// Converts `from` into the other format in `to` (replaced).
//
// Compact to IS-683-A: list id kConvertedListId, list size the byte count of
// the encoded list; a roaming indicator or primary/secondary value without
// counterpart gives BadValue.
//
// IS-683-A to compact: custom-channel acquisition records are dropped with
// the system records that use them, and the remaining indexes renumbered.
// A list the compact format cannot express is refused with TooManyRecords:
// more than 63 acquisition or 255 system records kept, or a renumbered
// acquisition index of 63 or more. A primary/secondary value of 0 or an NID
// included value of 3 has no counterpart: BadValue.
PrlStatus convertModel(const PrlModel& from, PrlModel& to);

// The whole conversion of an encoded list: decodes the first `bitLength`
// bits of `list` as `format`, converts and encodes the result into `out`
// (replaced; untouched input). A list over kMaxConvertedList bytes is
// refused with TooLong before anything is read, as is a compact result over
// kMaxCompactList bytes.
PrlStatus convertList(std::span<const std::uint8_t> list, std::size_t bitLength, PrlFormat format,
    std::vector<std::uint8_t>& out);

} // namespace vemo::prl
