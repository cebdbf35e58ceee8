// Fuzz target over the pm file reader: any bytes are taken as a pm file.
// A file that reads is written again into bytes that read into the same
// records and write the same bytes; nothing may crash, hang or allocate
// beyond what the input holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "nvfile/PimoFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vemo::pimo::CNvItemList items;
    vemo::pimo::CNvItemList named;
    if (!vemo::pimo::pmfile::Decode(data, size, items, named)) {
        if (items.GetCount() != 0 || named.GetCount() != 0) {
            std::abort();
        }
        return 0;
    }
    const std::string written = vemo::pimo::pmfile::Encode(items, named);
    vemo::pimo::CNvItemList itemsAgain;
    vemo::pimo::CNvItemList namedAgain;
    if (!vemo::pimo::pmfile::Decode(reinterpret_cast<const std::uint8_t*>(written.data()), written.size(), itemsAgain,
            namedAgain)
        || vemo::pimo::pmfile::Encode(itemsAgain, namedAgain) != written || written.size() != size) {
        std::abort();
    }
    return 0;
}
