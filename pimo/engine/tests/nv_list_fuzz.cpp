// Fuzz target over the NV list parser: any bytes are taken as an NV list
// file. Every entry comes from a line after the header, and there are never
// more entries than lines. Nothing may crash or hang.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "pimo/engine/NvBackupRestore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string content(reinterpret_cast<const char*>(data), size);
    std::vector<vemo::pimo::CNvBackupRestore::ListEntry> entries;
    const int lines = vemo::pimo::CNvBackupRestore::ParseList(content, entries);
    if (lines < 0 || static_cast<int>(entries.size()) > std::max(lines - 1, 0)) {
        std::abort();
    }
    for (const auto& entry : entries) {
        if (entry.name.find(';') != std::string::npos || entry.name.find('\n') != std::string::npos) {
            std::abort();
        }
    }
    return 0;
}
