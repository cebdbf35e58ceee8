// What model 01 shares with the handsets built on it (models 04, 07, 10,
// 12, 23, 25 and 26) beyond its lists and model 04's (kMendleLoad,
// kMendleQuery, kMendleStream, kMendleGarvoLoad and kMendleGarvoQuery,
// models/framework/model_blocks.h): its main block on load, and the counts
// the handsets with the common and extended blocks report. Constant data.
#pragma once

#include "models/framework/model_blocks.h"

namespace vemo::models::set2 {

inline constexpr auto kMendleBiskoLoad = std::span<const Step>(kMendleLoad).first(13);

// The counts of a handset that runs the common and extended blocks after
// its main block: `load0` on a load of type 0, three fewer on type 1 (no
// extended block), group 10's one on type 2 and none on any other type; a
// save reports one more on type 0 and the offline switch and the reset on
// top otherwise.
constexpr ModelClass withHandsetCounts(ModelClass row, std::int16_t load0)
{
    const auto less = [load0](int by) { return static_cast<std::int16_t>(load0 - by); };
    row.loadCount = {{load0, less(3), 1, 0}, 0};
    row.saveCount = {{less(-1), less(2), 3, 2}, 2};
    return row;
}

} // namespace vemo::models::set2
