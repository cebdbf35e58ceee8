// Feeds arbitrary bytes to the efs.cfg parser and uses what it made: the
// parser must neither crash nor read outside its lines.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agents/download/efscfg/CEfsConfigFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CEfsConfigFile config;
    config.ParseText(std::string_view(reinterpret_cast<const char*>(data), size));
    std::size_t total = 0;
    for (const auto* list : {&config.fileEntries, &config.remoteEntries}) {
        for (const auto& entry : *list) {
            WORD mask = 0;
            BYTE buffering = 0;
            BYTE cleanup = 0;
            entry->GetAttributes(&mask, &buffering, &cleanup);
            total += entry->localName.size() + entry->efsPath.size() + mask + buffering + cleanup;
        }
    }
    for (int index = -1; index <= static_cast<int>(config.pathList.size()); ++index) {
        total += config.GetListedPath(index).size();
    }
    return total == static_cast<std::size_t>(-1) ? 1 : 0;
}
