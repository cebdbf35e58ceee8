// What model 01 shares with the handsets built on it (models 04, 07, 10,
// 12, 23, 25 and 26): its main block on load, its QueryInterface order and
// its stream order, each written once as the longest list the family has;
// a class takes the part it keeps. And the counts the handsets with the
// common and extended blocks report. Constant data.
#pragma once

#include "models/framework/model_blocks.h"

namespace vemo::models::set2 {

// Model 01's main block on load (SPC, roaming lists, its groups but 10 to
// 13), then group 16 (models 04, 12 and 23) and group 18 (models 10, 25
// and 26).
inline constexpr Step kMendleLoad[] = {kSpcStep, kPrlStep, groupStep(1), groupStep(3), groupStep(4), groupStep(5),
    groupStep(6), groupStep(15), groupStep(7), groupStep(8), groupStep(9), groupStep(2), groupStep(14), groupStep(16),
    groupStep(18)};
inline constexpr auto kMendleBiskoLoad = std::span<const Step>(kMendleLoad).first(13);
inline constexpr auto kMendleGarvoLoad = std::span<const Step>(kMendleLoad).first(14);

// Model 01's QueryInterface order, then group 16 (model 04), 18 (model 26)
// and 17 (model 10).
inline constexpr int kMendleQuery[] = {1, 3, 4, 5, 6, 15, 7, 8, 9, 10, 11, 12, 13, 2, 14, 16, 18, 17};

// Model 01's stream order (groups 11 to 13 never go to a storage), then
// group 16 (models 04 and 26) and 17 (models 10, 12 and 25).
inline constexpr int kMendleStream[] = {1, 3, 4, 5, 6, 15, 7, 8, 9, 10, 2, 14, 16, 17};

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
