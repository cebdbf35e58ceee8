// Fuzz target over the BRT reader at both check levels: any bytes are
// decoded as a BRT file; a file it takes is written again and must read back
// the same; a file the strict level takes the bounds level takes too.
// Nothing may crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "nvfile/BrtFile.h"

namespace {

using vemo::pimo::brt::Checks;

bool roundTrips(const std::uint8_t* data, std::size_t size, Checks checks)
{
    vemo::pimo::CNvItemList items;
    std::string error;
    if (!vemo::pimo::brt::decode({data, size}, items, error, checks)) {
        if (items.GetCount() != 0 || error.empty()) {
            std::abort();
        }
        return false;
    }
    const auto written = vemo::pimo::brt::encode(items);
    vemo::pimo::CNvItemList again;
    if (!vemo::pimo::brt::decode(written, again, error, checks) || vemo::pimo::brt::encode(again) != written) {
        std::abort();
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const bool strict = roundTrips(data, size, Checks::Strict);
    const bool bounds = roundTrips(data, size, Checks::Bounds);
    if (strict && !bounds) {
        std::abort();
    }
    return 0;
}
