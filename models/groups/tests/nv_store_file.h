// Simulated-phone NV store files holding every item that a set of NV-group
// class ids reads and writes (from the stand-ins' table): plain items and
// NAM-indexed items for every NAM of the row, each item's bytes derived from
// (item, index, seed), so that phones made with different seeds differ in
// every item. For the tests that load models from one simulated phone and
// save them onto another.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <span>
#include <string>
#include <utility>

#include "models/groups/nv_group_table.h"

namespace vemo::models::groups::test {

// The first 16 data bytes of (item, index) on a phone of `seed` (the rest
// zero; an indexed item's index byte comes before them).
inline std::uint8_t derivedByte(std::uint16_t item, std::uint8_t index, unsigned seed, std::size_t k)
{
    return static_cast<std::uint8_t>(item * 31u + index * 7u + k * 3u + seed * 101u + 1u);
}

// Every (item, index, indexed) of the rows of `clsids`.
inline std::set<std::tuple<std::uint16_t, std::uint8_t, bool>> itemsOf(std::span<const CLSID> clsids)
{
    std::set<std::tuple<std::uint16_t, std::uint8_t, bool>> items;
    for (const auto& clsid : clsids) {
        const GroupClass* row = findGroupClass(clsid);
        if (row == nullptr) {
            continue;
        }
        const auto& kind = groupKind(row->kind);
        for (const auto item : kind.plain) {
            items.insert({item, 0, false});
        }
        for (const auto& indexed : kind.indexed) {
            const std::uint8_t count = indexed.count != 0 ? indexed.count : row->nams;
            for (std::uint8_t index = 0; index < count; ++index) {
                items.insert({indexed.item, index, true});
            }
        }
    }
    return items;
}

// The store text (sim/README.md, "NV store file").
inline std::string nvStoreText(std::span<const CLSID> clsids, unsigned seed)
{
    std::ostringstream text;
    text << "# items of the NV-group stand-ins, seed " << seed << "\n";
    for (const auto& [item, index, indexed] : itemsOf(clsids)) {
        text << "item " << item;
        if (indexed) {
            text << "[" << unsigned{index} << "]";
        }
        text << ":";
        for (std::size_t k = 0; k < 16; ++k) {
            char two[4];
            std::snprintf(two, sizeof two, " %02X", derivedByte(item, index, seed, k));
            text << two;
        }
        text << "\n";
    }
    return text.str();
}

inline void writeNvStoreFile(const std::filesystem::path& path, std::span<const CLSID> clsids, unsigned seed)
{
    std::ofstream(path) << nvStoreText(clsids, seed);
}

} // namespace vemo::models::groups::test
