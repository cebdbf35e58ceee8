// The pm file: the engine's NV array on the PC. Records up to the end of
// the file, integers 32-bit little-endian, no header: an NV item record is
// id, length, data; a named record is 0xFFFFFFFF, name length, name, data
// length, data, and for an EFS file (any name whose part before the first
// "#" is not "ARRAY") the attribute length and bytes, which are the data
// of the (unnamed) attribute record that follows the file in the list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "nvfile/NvArrayItem.h"

namespace vemo::pimo::pmfile {

inline constexpr std::uint32_t kNamedMarker = 0xFFFFFFFF;
// The most records a file may hold (NV items and named records together):
// sixteen for every NV item number a phone has, far more than any product's
// NV array.
inline constexpr std::size_t kMaxRecords = std::size_t(1) << 20;

// True for the name of an array element ("ARRAY#id#index#").
bool IsArrayName(std::string_view name);
// The file's bytes: the NV item records, then the named records. A file
// record that ends the list gets an empty attribute block.
std::string Encode(const CNvItemList& items, const CNvItemList& named);
// Fills both lists from the bytes, each list's records in one block; false
// (both lists emptied) when a record is cut short, a length runs past the
// end or the file holds more than `kMaxRecords` records. The records are
// counted before anything is kept, so memory stays near the file's size.
bool Decode(const std::uint8_t* data, std::size_t size, CNvItemList& items, CNvItemList& named);

} // namespace vemo::pimo::pmfile
