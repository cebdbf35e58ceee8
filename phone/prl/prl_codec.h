// Reading a roaming list of either format into the model and writing the
// model out again. Each record layout is declared once and walked in both
// directions, so the reader and the writer cannot disagree on a field.
// Plain functions; no state outside the caller's arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "phone/prl/prl_model.h"

namespace vemo::prl {

// Decodes the first `bitLength` bits of `list` (never more than the span
// holds) as a list of `format` into `model`. Every count is checked against
// the bits that remain, so a list whose records run past its end is
// Truncated. The IS-683-A CRC is read into the model, not checked: the file
// analysis has done that. An acquisition type the format does not have
// gives BadAcquisitionType.
PrlStatus decodeList(std::span<const std::uint8_t> list, std::size_t bitLength, PrlFormat format, PrlModel& model);

// Encodes `model` in its own format into `out` (replaced). An IS-683-A list
// is the header (list size and id from the model), the records, 1 bits up
// to a byte boundary and the CRC-16 of everything before it; a compact list
// ends with its last record, rounded up to whole bytes. An unknown
// acquisition type, a value too wide for its field or a count the format
// cannot hold fails; so does a list longer than the format's buffer
// (kMaxIs683AList, kMaxCompactList): TooLong.
PrlStatus encodeList(const PrlModel& model, std::vector<std::uint8_t>& out);

} // namespace vemo::prl
