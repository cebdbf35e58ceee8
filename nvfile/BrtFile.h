// The BRT backup file: a 32-bit item count, then per item its NV id, its
// data length (both 32-bit, little-endian) and its data. The reader checks
// every count and length against the bytes the file holds before it keeps
// anything, so a damaged file yields no items at all. Pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "nvfile/NvArrayItem.h"

namespace vemo::pimo::brt {

// Bytes of one array element in the file, and the most elements an item
// can have (the element index is 8 bits).
inline constexpr std::uint32_t kElementSize = 128;
inline constexpr std::uint32_t kMaxItemLength = 256 * kElementSize;
// The most records a reader keeps from one file: sixteen for every NV item
// number a phone has (a file with more is refused before anything is kept).
inline constexpr std::uint32_t kMaxRecords = 1u << 20;

// The file's bytes for the items, in list order.
std::vector<std::uint8_t> encode(const CNvItemList& items);

// How much a reader demands of a file beyond its bounds.
enum class Checks {
    // The engine's files: also no length of 0 or above 256 elements and no
    // bytes after the last record; a length above 128 that is not a whole
    // number of elements is read with its last element zero-padded.
    Strict,
    // The front ends' files: only counts and lengths (signed 32-bit) that
    // are negative or run past the end are refused; the data is kept as
    // written (a restore pads a short last part).
    Bounds,
};

// Decodes `bytes` into `items` (emptied first), all records in one block.
// False with the reason in `error` for a file that is cut short or whose
// count exceeds what it can hold or `kMaxRecords`, and for what `checks`
// refuses; `items` is then empty.
bool decode(std::span<const std::uint8_t> bytes, CNvItemList& items, std::string& error,
    Checks checks = Checks::Strict);

} // namespace vemo::pimo::brt
