// The symbolic names of the phone's NV items: constant data compiled into
// the library, one row per item number and a closing row that names the
// first number beyond them (never handed out). Any thread reads it.
#pragma once

#include <cstdint>

namespace vemo::controls::tools {

struct NvItemName {
    const char* name;
    std::int32_t item; // the row's index
    std::int32_t reserved; // 0 in every row
};

// Items 0 to kNvItemCount - 1 have names; row kNvItemCount is the closing row.
inline constexpr std::int32_t kNvItemCount = 3640;

extern const NvItemName NvItemNameTable[kNvItemCount + 1];

} // namespace vemo::controls::tools
