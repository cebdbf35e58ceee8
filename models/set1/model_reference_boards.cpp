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

using com::makeGuid;

constexpr Step kPrl{StepKind::Prl};

constexpr Step kTolvaneOlvaLoad[] = {kPrl, groupStep(1), groupStep(2), groupStep(14), groupStep(4), groupStep(5),
    groupStep(6), groupStep(3), groupStep(7), groupStep(8), groupStep(9), groupStep(15), groupStep(16),
    groupStep(21)};
constexpr Step kTolvaneOlvaSave[] = {kPrl, groupStep(2), groupStep(14), groupStep(4), groupStep(5), groupStep(6),
    groupStep(3), groupStep(7), groupStep(8), groupStep(9), groupStep(15), groupStep(16), groupStep(21)};
constexpr Step kTolvaneRuvoLoad[] = {kPrl, groupStep(1), groupStep(2), groupStep(14), groupStep(4), groupStep(5),
    groupStep(3), groupStep(7), groupStep(8), groupStep(9), groupStep(15), groupStep(16), groupStep(21)};
constexpr Step kTolvaneRuvoSave[] = {kPrl, groupStep(2), groupStep(14), groupStep(4), groupStep(5), groupStep(3),
    groupStep(7), groupStep(8), groupStep(9), groupStep(15), groupStep(16), groupStep(21)};
constexpr Step kAndelOlvaLoad[] = {kPrl, groupStep(1), groupStep(2), groupStep(14), groupStep(4), groupStep(5),
    groupStep(6), groupStep(3), groupStep(7), groupStep(8), groupStep(9), groupStep(15), groupStep(16),
    item372Step(), groupStep(19), groupStep(21)};
constexpr Step kAndelOlvaSave[] = {kPrl, groupStep(2), groupStep(14), groupStep(4), groupStep(5), groupStep(6),
    groupStep(3), groupStep(7), groupStep(8), groupStep(9), groupStep(15), groupStep(16), groupStep(19),
    groupStep(21)};
constexpr Step kAndelRuvoLoad[] = {kPrl, groupStep(1), groupStep(2), groupStep(14), groupStep(4), groupStep(5),
    groupStep(3), groupStep(7), groupCountStep(8), groupStep(9), groupStep(15), groupStep(16), item372Step(),
    groupStep(19), groupStep(21)};
constexpr Step kAndelRuvoSave[] = {kPrl, groupStep(2), groupStep(14), groupStep(4), groupStep(5), groupStep(3),
    groupStep(7), groupStep(8), groupStep(9), groupStep(15), groupStep(16), groupStep(19), groupStep(21)};

constexpr Block kTolvaneOlvaBlocks[] = {
    kBoardSpcBlock, {operTypes({0, 1}), kTolvaneOlvaLoad, kTolvaneOlvaSave}, kBoardCommonBlock, kBoardRf17Block};
constexpr Block kTolvaneRuvoBlocks[] = {
    kBoardSpcBlock, {operTypes({0, 1}), kTolvaneRuvoLoad, kTolvaneRuvoSave}, kBoardCommonBlock, kBoardRf17Block};
constexpr Block kAndelOlvaBlocks[] = {
    kBoardSpcBlock, {operTypes({0, 1}), kAndelOlvaLoad, kAndelOlvaSave}, kBoardCommonBlock, kBoardRfBlock};
constexpr Block kAndelRuvoBlocks[] = {
    kBoardSpcBlock, {operTypes({0, 1}), kAndelRuvoLoad, kAndelRuvoSave}, kBoardCommonBlock, kBoardRfBlock};

// QueryInterface orders: the created groups, then the declared-only 11 to 13
// (the Andel boards: between 17 and 19).
constexpr int kTolvaneOlvaQuery[] = {1, 2, 14, 4, 5, 6, 3, 7, 8, 10, 9, 15, 16, 17, 21, 11, 12, 13};
constexpr int kTolvaneRuvoQuery[] = {1, 2, 14, 4, 5, 3, 7, 8, 10, 9, 15, 16, 17, 21, 11, 12, 13};
constexpr int kAndelOlvaQuery[] = {1, 2, 14, 4, 5, 6, 3, 7, 8, 10, 9, 15, 16, 17, 11, 12, 13, 19, 20, 21};
constexpr int kAndelRuvoQuery[] = {1, 2, 14, 4, 5, 3, 7, 8, 10, 9, 15, 16, 17, 11, 12, 13, 19, 20, 21};

// Stream orders: every created group (the Andel boards load group 19 only
// through the item-372 import).
constexpr int kTolvaneOlvaStream[] = {1, 2, 14, 4, 5, 6, 3, 7, 8, 10, 9, 15, 16, 17, 21};
constexpr int kTolvaneRuvoStream[] = {1, 2, 14, 4, 5, 3, 7, 8, 10, 9, 15, 16, 17, 21};
constexpr int kAndelOlvaStream[] = {1, 2, 14, 4, 5, 6, 3, 7, 8, 10, 9, 15, 16, 17, 19, 20, 21};
constexpr int kAndelRuvoStream[] = {1, 2, 14, 4, 5, 3, 7, 8, 10, 9, 15, 16, 17, 19, 20, 21};

constexpr std::uint64_t kTolvaneOlvaCodes = callbackCodes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14, 15, 16, 17, 21});
constexpr std::uint64_t kTolvaneRuvoCodes = kTolvaneOlvaCodes & ~callbackCodes({6});
constexpr std::uint64_t kAndelOlvaCodes = kTolvaneOlvaCodes | callbackCodes({19, 20});
constexpr std::uint64_t kAndelRuvoCodes = kAndelOlvaCodes & ~callbackCodes({6});

constexpr CreateCall kTolvaneOlvaCreate[] = {kBoardOlvaCreate[0], kBoardOlvaCreate[1], kBoardOlvaCreate[2],
    kBoardOlvaCreate[4], kBoardOlvaCreate[5]};
constexpr auto kAndelOlvaCreate = std::span<const CreateCall>(kBoardOlvaCreate).first(6);
constexpr auto kAndelRuvoCreate = std::span<const CreateCall>(kBoardOlvaCreate).subspan(3, 3);
constexpr auto kTolvaneRuvoCreate = std::span<const CreateCall>(kBoardOlvaCreate).subspan(4, 2);

constexpr ModelClass tolvaneOlva()
{
    auto model = boardClass(19, "OrvelModelTolvaneOlva", makeGuid("62E36B4C-EE0A-11D3-BF96-0008C78F17BD"),
        "Tarrow.OrvelModelTolvaneOlva.1", "Tarrow.OrvelModelTolvaneOlva", "OrvelModelTolvaneOlva Class");
    model.groups = kMembers19;
    model.queryOrder = kTolvaneOlvaQuery;
    model.featureA = {true, 0};
    model.blocks = kTolvaneOlvaBlocks;
    model.loadCount = {{18, 18, 2, 2}, 1};
    model.saveCount = {{20, 20, 5, 4}, 4};
    model.responseCodes = kTolvaneOlvaCodes;
    model.create = kTolvaneOlvaCreate;
    model.streamOrder = kTolvaneOlvaStream;
    return model;
}

constexpr ModelClass tolvaneRuvo()
{
    auto model = boardClass(20, "OrvelModelTolvaneRuvo", makeGuid("62E36B4D-EE0A-11D3-BF96-0008C78F17BD"),
        "Tarrow.OrvelModelTolvaneRuvo.1", "Tarrow.OrvelModelTolvaneRuvo", "OrvelModelTolvaneRuvo Class");
    model.groups = kMembers20;
    model.queryOrder = kTolvaneRuvoQuery;
    model.blocks = kTolvaneRuvoBlocks;
    model.loadCount = {{16, 16, 3, 2}, 2};
    model.saveCount = {{15, 15, 5, 4}, 4};
    model.responseCodes = kTolvaneRuvoCodes;
    model.create = kTolvaneRuvoCreate;
    model.streamOrder = kTolvaneRuvoStream;
    return model;
}

constexpr ModelClass andelOlva()
{
    auto model = boardClass(21, "OrvelModelAndelOlva", makeGuid("62E36B4E-EE0A-11D3-BF96-0008C78F17BD"),
        "Tarrow.OrvelModelAndelOlva.1", "Tarrow.OrvelModelAndelOlva", "OrvelModelAndelOlva Class");
    model.groups = kMembers21;
    model.queryOrder = kAndelOlvaQuery;
    model.featureA = {true, 0};
    model.featureB = {true, 0};
    model.blocks = kAndelOlvaBlocks;
    model.loadCount = {{20, 20, 3, 3}, 2};
    model.saveCount = {{20, 20, 5, 5}, 4};
    model.responseCodes = kAndelOlvaCodes;
    model.create = kAndelOlvaCreate;
    model.streamOrder = kAndelOlvaStream;
    model.zrnItem217 = false;
    model.item372Import = true;
    return model;
}

constexpr ModelClass andelRuvo()
{
    auto model = boardClass(22, "OrvelModelAndelRuvo", makeGuid("62E36B4F-EE0A-11D3-BF96-0008C78F17BD"),
        "Tarrow.OrvelModelAndelRuvo.1", "Tarrow.OrvelModelAndelRuvo", "OrvelModelAndelRuvo Class");
    model.groups = kMembers22;
    // Group 19 is created right after 17, before 20; the groups are released
    // in that order too, which is the class's QueryInterface order.
    model.creationOrder = kCreation22;
    model.queryOrder = kAndelRuvoQuery;
    model.featureB = {true, 0};
    model.blocks = kAndelRuvoBlocks;
    model.loadCount = {{19, 19, 3, 3}, 2};
    model.saveCount = {{19, 19, 5, 5}, 4};
    model.responseCodes = kAndelRuvoCodes;
    model.create = kAndelRuvoCreate;
    model.streamOrder = kAndelRuvoStream;
    model.zrnItem217 = false;
    model.item372Import = true;
    return model;
}

} // namespace

constinit const ModelClass kTolvaneOlva = tolvaneOlva();
constinit const ModelClass kTolvaneRuvo = tolvaneRuvo();
constinit const ModelClass kAndelOlva = andelOlva();
constinit const ModelClass kAndelRuvo = andelRuvo();

} // namespace vemo::models::set1
