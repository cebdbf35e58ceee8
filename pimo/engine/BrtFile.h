// The BRT backup file: a 32-bit item count, then per item its NV id, its
// data length (both 32-bit, little-endian) and its data. The reader checks
// every count and length against the bytes the file holds before it keeps
// anything, so a damaged file yields no items at all. Pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pimo/engine/NvArrayItem.h"

namespace vemo::pimo::brt {

// Bytes of one array element in the file, and the most elements an item
// can have (the element index is 8 bits).
inline constexpr std::uint32_t kElementSize = 128;
inline constexpr std::uint32_t kMaxItemLength = 256 * kElementSize;

// The file's bytes for the items, in list order.
std::vector<std::uint8_t> encode(const CNvItemList& items);

// Decodes `bytes` into `items` (emptied first). False with the reason in
// `error` for a file that is cut short, whose count exceeds what it can
// hold, with a length of 0 or above 256 elements, or with bytes after its
// last record; `items` is then empty. A length above 128 that is not a
// whole number of elements is read with its last element zero-padded.
bool decode(std::span<const std::uint8_t> bytes, CNvItemList& items, std::string& error);

} // namespace vemo::pimo::brt
