// Models 19 to 22, the Tolvane and Andel reference boards. What the boards
// share and the handsets lack: groups 11, 12 and 13 declared only (their
// interfaces are in the query order, but no group is created, so a query
// for one is E_NOINTERFACE and nothing drives them); the SPC before the
// blocks for every operation type but 3; no extended block but the
// RF-calibration block for type 3 (group 17, and 20 on the Andel boards);
// roaming lists read with the result rule and sent with the strict rule;
// Create reports its first failure; Feature, LoadDialingPlan and
// LoadCarrierBrandingInfo are not implemented; fixed counts that differ
// from the events; both stream transfers drive every created group, group
// 1 included, with no SID/NID import.
//
// The Andel boards add groups 19 and 20, the item-372 step after group 16
// on load and the item-372 import after LoadFromStream of type 0 (group 19
// takes part in stream loads only through it), feature B for group 9, and
// ZRN extras with NV item 231 only. The Ruvo boards have no group 6 and no
// feature A; model 22 reads group 8's failed commands on load without
// loading it (its save writes group 8; a group that never loaded holds
// nothing and writes nothing).
#include "models/set1/board_blocks.h"
#include "models/set1/set1_classes.h"

namespace vemo::models::set1 {
namespace {

// The Olva boards' Create calls: feature A (the Andel board also feature B
// to group 9) and group 10's constants.
constexpr auto kAndelOlvaCreate = std::span<const CreateCall>(kOlvaCreate).first(6);
constexpr auto kAndelRuvoCreate = std::span<const CreateCall>(kOlvaCreate).subspan(3, 3);

constexpr ModelClass tolvaneOlva()
{
    auto row = boardRow(19);
    row.queryOrder = kTolvaneOlvaQuery;
    row.blocks = kBoardBlocks<kTolvaneOlvaLoad, kRf17Block>;
    row.loadCount = {{18, 18, 2, 2}, 1};
    row.saveCount = {{20, 20, 5, 4}, 4};
    row.create = kFeatureACreate;
    row.streamOrder = kTolvaneOlvaStream;
    return row;
}

constexpr ModelClass tolvaneRuvo()
{
    auto row = boardRow(20);
    row.queryOrder = kTolvaneRuvoQuery;
    row.blocks = kBoardBlocks<kTolvaneRuvoLoad, kRf17Block>;
    row.loadCount = {{16, 16, 3, 2}, 2};
    row.saveCount = {{15, 15, 5, 4}, 4};
    row.create = kGroup10Constants;
    row.streamOrder = kTolvaneRuvoStream;
    return row;
}

constexpr ModelClass andelOlva()
{
    auto row = withBoardCounts(andelRow(21), 20);
    row.queryOrder = kAndelOlvaQuery;
    row.blocks = kBoardBlocks<kAndelOlvaLoad>;
    row.create = kAndelOlvaCreate;
    row.streamOrder = kAndelOlvaStream;
    return row;
}

constexpr ModelClass andelRuvo()
{
    auto row = withBoardCounts(andelRow(22), 19);
    row.queryOrder = kAndelRuvoQuery;
    row.blocks = kBoardBlocks<kAndelRuvoLoad>;
    row.create = kAndelRuvoCreate;
    row.streamOrder = kAndelRuvoStream;
    return row;
}

} // namespace

constinit const ModelClass kTolvaneOlva = tolvaneOlva();
constinit const ModelClass kTolvaneRuvo = tolvaneRuvo();
constinit const ModelClass kAndelOlva = andelOlva();
constinit const ModelClass kAndelRuvo = andelRuvo();

} // namespace vemo::models::set1
