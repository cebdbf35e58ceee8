// What the reference-board descriptions share beyond the framework's
// blocks and board row (models/framework/model_blocks.h): the row of an
// Andel, Brisco or Ferrant board. Constant data.
#pragma once

#include "models/framework/model_blocks.h"

namespace vemo::models::set1 {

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
