// What the reference-board descriptions share beyond the framework's
// blocks and board row (models/framework/model_blocks.h): the reference
// boards' lists, which the later boards extend, and the row of an Andel,
// Brisco or Ferrant board. Constant data.
#pragma once

#include "models/framework/model_blocks.h"

namespace vemo::models::set1 {

// The lists of the reference boards (models 19 to 22), which the later
// boards extend: the Brisco and Ferrant boards add group 22 and groups 23
// and 24 or 25 to an Andel board's, model 29 item 372 and group 19 to the
// Tolvane Olva board's. A Ruvo board's are its Olva board's without group
// 6 (the Andel Ruvo board's load also counts group 8 without loading it).
inline constexpr Step kTolvaneOlvaLoad[] = {kPrlStep, groupStep(1), groupStep(2), groupStep(14), groupStep(4),
    groupStep(5), groupStep(6), groupStep(3), groupStep(7), groupStep(8), groupStep(9), groupStep(15), groupStep(16),
    groupStep(21)};
inline constexpr auto kTolvaneRuvoLoad = without<kTolvaneOlvaLoad, 6>();
inline constexpr Step kAndelOlvaLoad[] = {kPrlStep, groupStep(1), groupStep(2), groupStep(14), groupStep(4),
    groupStep(5), groupStep(6), groupStep(3), groupStep(7), groupStep(8), groupStep(9), groupStep(15), groupStep(16),
    item372Step(), groupStep(19), groupStep(21)};
inline constexpr Step kAndelRuvoLoad[] = {kPrlStep, groupStep(1), groupStep(2), groupStep(14), groupStep(4),
    groupStep(5), groupStep(3), groupStep(7), groupCountStep(8), groupStep(9), groupStep(15), groupStep(16),
    item372Step(), groupStep(19), groupStep(21)};

// QueryInterface orders: the created groups, then the declared-only 11 to 13
// (the Andel boards: between 17 and 19).
inline constexpr int kTolvaneOlvaQuery[] = {1, 2, 14, 4, 5, 6, 3, 7, 8, 10, 9, 15, 16, 17, 21, 11, 12, 13};
inline constexpr auto kTolvaneRuvoQuery = without<kTolvaneOlvaQuery, 6>();
inline constexpr int kAndelOlvaQuery[] = {1, 2, 14, 4, 5, 6, 3, 7, 8, 10, 9, 15, 16, 17, 11, 12, 13, 19, 20, 21};
inline constexpr auto kAndelRuvoQuery = without<kAndelOlvaQuery, 6>();

// Stream orders: every created group (the Andel boards load group 19 only
// through the item-372 import).
inline constexpr int kTolvaneOlvaStream[] = {1, 2, 14, 4, 5, 6, 3, 7, 8, 10, 9, 15, 16, 17, 21};
inline constexpr auto kTolvaneRuvoStream = without<kTolvaneOlvaStream, 6>();
inline constexpr int kAndelOlvaStream[] = {1, 2, 14, 4, 5, 6, 3, 7, 8, 10, 9, 15, 16, 17, 19, 20, 21};
inline constexpr auto kAndelRuvoStream = without<kAndelOlvaStream, 6>();

// An Andel board's row, and a Brisco or Ferrant board's: group 19 gets item
// 372 from the storage on LoadFromStream, and the ZRN extras write item 231
// alone.
constexpr ModelClass andelRow(int number)
{
    auto row = boardRow(number);
    row.zrnItem217 = false;
    row.item372Import = true;
    return row;
}

} // namespace vemo::models::set1
