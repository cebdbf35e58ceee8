// The relation of the phones' mobile model ids to chip families: each
// family's generic name (the family's name and "*") and its models, sorted
// by model id, each with the board's or handset's own ("specific") name.
// Constant data; any thread reads it.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "platform/win32_types.h"

namespace vemo::controls::tools {

struct ChipModel {
    LONG modelId;
    const char* specificName;
};

struct ChipFamily {
    const char* genericName;
    std::span<const ChipModel> models; // ascending model ids
};

inline constexpr std::size_t kChipFamilyCount = 11;

// In the order the tools object builds its families.
extern const std::array<ChipFamily, kChipFamilyCount> ChipFamilyModelTable;

} // namespace vemo::controls::tools
