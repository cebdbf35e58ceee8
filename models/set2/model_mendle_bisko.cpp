// Model 01: fifteen groups, two roaming lists, feature A (kept by
// FeatureQueryMask, handed to groups 6, 5 and 15 by Create). Load and save
// run the main block for operation types 0 and 1 (SPC, roaming lists,
// groups; the save skips group 1), the common block (group 10) for 0 to 2
// and the extended block (groups 11, 12, 13) for 0.
#include "models/set2/handset_blocks.h"
#include "models/set2/set2_classes.h"

namespace vemo::models::set2 {
namespace {

constexpr ModelClass mendleBisko()
{
    auto row = withHandsetCounts(classRow(1), 18);
    row.queryOrder = std::span<const int>(kMendleQuery).first(15);
    row.blocks = kHandsetBlocks<kMendleBiskoLoad>;
    row.saveRule = PrlRule::Result;
    row.create = kFeatureACreate;
    row.streamOrder = std::span<const int>(kMendleStream).first(12);
    row.sidNidImport = true;
    return row;
}

} // namespace

constinit const ModelClass kMendleBisko = mendleBisko();

} // namespace vemo::models::set2
