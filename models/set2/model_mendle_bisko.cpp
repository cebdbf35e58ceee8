// Model 01: fifteen groups, two roaming lists, feature A (kept by
// FeatureQueryMask, handed to groups 6, 5 and 15 by Create). Load and save
// run the main block for operation types 0 and 1 (SPC, roaming lists,
// groups; the save skips group 1), the common block (group 10) for 0 to 2
// and the extended block (groups 11, 12, 13) for 0.
#include "models/framework/model_blocks.h"
#include "models/set2/set2_classes.h"

namespace vemo::models::set2 {
namespace {

constexpr int kMendleBiskoQuery[] = {1, 3, 4, 5, 6, 15, 7, 8, 9, 10, 11, 12, 13, 2, 14};

constexpr Step kMendleBiskoLoad[] = {kSpcStep, kPrlStep, groupStep(1), groupStep(3), groupStep(4), groupStep(5),
    groupStep(6), groupStep(15), groupStep(7), groupStep(8), groupStep(9), groupStep(2), groupStep(14)};

constexpr Block kMendleBiskoBlocks[] = {
    kMainBlock<kMendleBiskoLoad>,
    kCommonBlock,
    kExtendedBlock,
};

constexpr int kMendleBiskoStream[] = {1, 3, 4, 5, 6, 15, 7, 8, 9, 10, 2, 14};

constexpr ModelClass mendleBisko()
{
    auto row = classRow(1);
    row.queryOrder = kMendleBiskoQuery;
    row.blocks = kMendleBiskoBlocks;
    row.saveRule = PrlRule::Result;
    row.loadCount = {{18, 15, 1, 0}, 0};
    row.saveCount = {{19, 16, 3, 2}, 2};
    row.create = kFeatureACreate;
    row.streamOrder = kMendleBiskoStream;
    row.sidNidImport = true;
    return row;
}

} // namespace

constinit const ModelClass kMendleBisko = mendleBisko();

} // namespace vemo::models::set2
