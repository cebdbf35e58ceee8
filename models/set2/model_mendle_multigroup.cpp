// Models 10, 12, 25 and 26: the handsets with every group of model 01 and
// group 16, some with group 18 (driven after 16 in the main block: 10, 25,
// 26) and some with group 17, which only the RF-calibration block drives
// (operation type 3 runs that block alone: no SPC, no roaming list; a save
// still switches the phone offline and resets it: 10, 12, 25). Roaming
// lists are read with the result rule and sent with the strict rule; there
// is no SID/NID import; groups 11, 12, 13 and 18 never go to a storage.
// Model 25 sends the SPC before the blocks for every type but 3 and
// configures groups 15 and 10 with its own values; model 12 keeps no
// feature flag and its Create reports its first failure. Models 12 and 25
// report fixed counts that differ from their events.
#include "models/set2/handset_blocks.h"
#include "models/set2/set2_classes.h"

namespace vemo::models::set2 {
namespace {

// The main block: model 01's groups, then 16 and (but for model 12) 18;
// model 25's SPC runs outside it.
constexpr auto kFennoLoad = std::span<const Step>(kMendleLoad).subspan(1);

constexpr int kFennoQuery[] = {1, 3, 4, 5, 6, 15, 7, 8, 9, 10, 11, 12, 13, 2, 14, 16, 17, 18};
constexpr std::span<const int> kHulvoQuery = std::span<const int>(kFennoQuery).first(17);
constexpr std::span<const int> kJorviQuery = std::span<const int>(kMendleQuery).first(17);

constexpr std::span<const int> kJorviStream = std::span<const int>(kMendleStream).first(13);

constexpr CreateCall kHulvoCreate[] = {kTriModeCreate[4], kTriModeCreate[5], kTriModeCreate[3]};

constexpr ModelClass mendleCimmer()
{
    auto row = classRow(10);
    row.queryOrder = kMendleQuery;
    row.blocks = kHandsetBlocks<kMendleLoad, kRf17Block>;
    row.loadCount = {{20, 17, 1, 1}, 0};
    row.saveCount = {{21, 18, 3, 3}, 2};
    row.create = kFeatureACreate;
    row.streamOrder = kMendleStream;
    return row;
}

constexpr ModelClass mendleHulvo()
{
    auto row = classRow(12);
    row.queryOrder = kHulvoQuery;
    row.blocks = kHandsetBlocks<kMendleGarvoLoad, kRf17Block>;
    row.loadCount = {{20, 17, 3, 2}, 2};
    row.saveCount = {{18, 18, 5, 4}, 4};
    row.create = kHulvoCreate;
    row.createReportsErrors = true;
    row.streamOrder = kMendleStream;
    return row;
}

constexpr ModelClass mendleFenno()
{
    auto row = classRow(25);
    row.queryOrder = kFennoQuery;
    row.blocks = kTriModeBlocks<kFennoLoad, kRf17Block>;
    row.loadCount = {{20, 17, 3, 2}, 2};
    row.saveCount = {{21, 18, 5, 4}, 4};
    row.create = kTriModeCreate;
    row.streamOrder = kMendleStream;
    return row;
}

constexpr ModelClass mendleJorvi()
{
    auto row = withHandsetCounts(classRow(26), 20);
    row.queryOrder = kJorviQuery;
    row.blocks = kHandsetBlocks<kMendleLoad>;
    row.create = kFeatureACreate;
    row.streamOrder = kJorviStream;
    return row;
}

} // namespace

constinit const ModelClass kMendleCimmer = mendleCimmer();
constinit const ModelClass kMendleHulvo = mendleHulvo();
constinit const ModelClass kMendleFenno = mendleFenno();
constinit const ModelClass kMendleJorvi = mendleJorvi();

} // namespace vemo::models::set2
