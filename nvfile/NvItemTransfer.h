// One NV item between the phone and memory, as every BRT backup and restore
// moves it (the engine's CNvBackupRestore and the front ends' CNvItemFile):
// the plain read with its indexed fallback, the element reads and writes,
// and the NV list file's lines. Calls the client library's flat functions
// on a handle the caller owns; the caller's thread blocks. No state.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "nvfile/NvArrayItem.h"

typedef void* SarnContextHandle;

namespace vemo::pimo::nv {

enum class ItemRead { Stored, NotActive, Nothing };

// NV statuses a backup tells apart.
inline constexpr std::uint16_t kNotActive = 5;
inline constexpr std::uint16_t kBadParameter = 6;

// Reads item.GetId() into `item` (128 bytes, or the elements of an indexed
// item); whether the phone answered and its status come back for the log.
ItemRead readItem(SarnContextHandle handle, CNvArrayItem& item, bool& answered, std::uint16_t& status);

// Reads an indexed item element by element, index 0 to 255 until one
// fails: 1 stored, 5 not active, 0 nothing to store. One element keeps its
// index byte and 127 element bytes (a plain write puts it back); several
// keep 127 element bytes and the status byte each.
int readArrayItem(SarnContextHandle handle, CNvArrayItem& item);

// Writes the item's data 128 bytes at a time with its index (a short last
// part zero-padded; at most 256 parts). Returns the parts answered; status
// is the first refusing part's, else 0.
int writeArrayItem(SarnContextHandle handle, const CNvArrayItem& item, std::uint16_t& status);

// Writes an item as a restore does: up to 128 bytes as one plain write
// (zero-padded), longer ones element by element. True when every request
// was answered; `status` is the phone's.
bool writeItem(SarnContextHandle handle, const CNvArrayItem& item, std::uint16_t& status);

// NV list files: a heading line, then "name;number;..." lines. A line's
// first two non-empty fields are its name and number (atoi rules, 0 when
// missing); false for an empty line.
bool parseListLine(const std::string& line, std::string& name, int& id);

struct ListEntry {
    std::string name;
    int id = 0;
};
// The entries of a list's text (the heading and empty lines skipped);
// returns its number of lines, the heading included.
int parseList(const std::string& content, std::vector<ListEntry>& entries);
int countLines(std::istream& file);

// An NV list is a short text; a larger file is not one.
inline constexpr std::size_t kMaxListSize = 16 * 1024 * 1024;

} // namespace vemo::pimo::nv
