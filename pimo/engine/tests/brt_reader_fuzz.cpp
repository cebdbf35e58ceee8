// Fuzz target over the BRT reader: any bytes are decoded as a BRT file; a
// file it takes is written again and must read back the same. Nothing may
// crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pimo/engine/BrtFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vemo::pimo::CNvItemList items;
    std::string error;
    if (!vemo::pimo::brt::decode({data, size}, items, error)) {
        if (items.GetCount() != 0 || error.empty()) {
            std::abort();
        }
        return 0;
    }
    const auto written = vemo::pimo::brt::encode(items);
    vemo::pimo::CNvItemList again;
    if (!vemo::pimo::brt::decode(written, again, error) || vemo::pimo::brt::encode(again) != written) {
        std::abort();
    }
    return 0;
}
