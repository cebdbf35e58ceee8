// Recognising a PRL file: a compact or IS-683-A list, bare or behind a small
// header that gives its bit count, and the validity walk that a compact
// list must pass. Plain functions over the caller's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "phone/prl/prl_model.h"

namespace vemo::prl {

// The largest file worth looking at: an IS-683-A list (its size is a 16-bit
// field) behind the longest header. Anything longer is no PRL file.
inline constexpr std::size_t kMaxPrlFile = 5 + kMaxIs683AList;

struct PrlFileInfo {
    PrlFormat format = PrlFormat::Invalid;
    std::size_t offset = 0; // where the list starts: 0, 3 or 5
    std::size_t length = 0; // bytes of the list
    std::size_t bitLength = 0; // bits of the list: a compact header's bit count, else length * 8

    bool operator==(const PrlFileInfo&) const = default;
};

// Decides, in this order: first byte 1, a 16-bit little-endian bit count
// and a compact list that fills the rest and passes the walk; first byte 2,
// a 32-bit little-endian bit count and an IS-683-A list that fills the rest
// and carries its CRC (high byte first) in its last two bytes; otherwise the
// whole file, as an IS-683-A list whose first two bytes (high first) give
// the file's size and whose CRC matches, or else as a compact list that
// passes the walk. A header that does not check out is tried as a bare list.
PrlFileInfo analysePrlFile(std::span<const std::uint8_t> file);

// The compact list's validity walk over its first `bitLength` bits: both
// counts nonzero; no cellular record with system selection 2, no PCS block
// 6, no PCS channel below 25 or above 1175, no unknown type; the first
// system record opens a geographic area, and every acquisition index names
// an acquisition record. Records that run past the end are invalid.
bool compactListIsValid(std::span<const std::uint8_t> list, std::size_t bitLength);

} // namespace vemo::prl
