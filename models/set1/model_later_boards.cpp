// Models 24, 27, 29 to 33: the later reference boards, with the board
// rules of models 19 to 22 (the SPC for every operation type but 3 before
// the blocks, the RF-calibration block for type 3, the strict roaming-list
// send rule, fixed counts, no SID/NID import) and the item-372 step and
// import of the Andel boards.
//
// The tri-mode boards 24 (AndelWendo) and 32 (BriscoWendo) keep groups 11
// to 13 with the extended block for type 0 beside the RF-calibration block
// (17 and 20) for type 3; their Create swallows failures, LoadDialingPlan
// and LoadCarrierBrandingInfo are accepted without effect, and their ZRN
// extras write items 217 and 231. Model 32 adds groups 22 to 24 and feature
// B, which Create puts into groups 23 and 24.
//
// The Gildo boards 27 and 29 declare groups 11 to 13 only and run the
// item-372 step after group 21 (group 19 last); 27 keeps feature B (group
// 7) and creates group 5 after 6 and 15; 29 has no group 20 and registers
// the other type library id.
//
// The Brisco and Ferrant boards 30, 31 and 33 are Andel boards with group
// 22, and 23 and 24 (Brisco: feature B into both) or 25 (Ferrant); 30 has
// no group 21 and registers the other type library id; 31 and 33 count
// group 8 on load without loading it and create group 19 right after 17.
#include "models/set1/board_blocks.h"
#include "models/set1/set1_classes.h"

namespace vemo::models::set1 {
namespace {

// Model 32's lists: model 04's (model 01's with group 16; the SPC runs in
// a block of its own), then item 372 and groups 19, 21 and 22 to 24, which
// 17 and 20 join in the QueryInterface and stream orders; model 24's are
// the same without groups 22 to 24.
constexpr auto kMendleGarvoMain = kMendleGarvoLoad.subspan(1);
constexpr Step kWendoSteps[] = {item372Step(), groupStep(19), groupStep(21), groupStep(22), groupStep(23),
    groupStep(24)};
constexpr auto kBriscoWendoLoad = joined<kMendleGarvoMain, kWendoSteps>();
constexpr int kWendoKinds[] = {17, 20, 19, 21, 22, 23, 24};
constexpr auto kWendoStreamKinds = std::span<const int>(kWendoKinds).subspan(1);
constexpr auto kBriscoWendoQuery = joined<kMendleGarvoQuery, kWendoKinds>();
constexpr auto kBriscoWendoStream = joined<kMendleStream, kWendoStreamKinds>();

constexpr Step kGildoRuvoLoad[] = {kPrlStep, groupStep(1), groupStep(2), groupStep(14), groupStep(4), groupStep(5),
    groupStep(6), groupStep(15), groupStep(3), groupStep(7), groupStep(8), groupStep(9), groupStep(16), groupStep(21),
    item372Step(), groupStep(19)};

// Model 29: the Tolvane Olva board's steps with item 372 and group 19 after
// group 21. Models 30, 31 and 33: an Andel board's with group 22 and
// groups 23 and 24 or 25 (model 30 without group 21).
constexpr Step kItem372Steps[] = {item372Step(), groupStep(19)};
constexpr Step kGroups22To24Steps[] = {groupStep(22), groupStep(23), groupStep(24)};
constexpr Step kGroups22And25Steps[] = {groupStep(22), groupStep(25)};
constexpr int kKinds22To24[] = {22, 23, 24};
constexpr int kKinds22And25[] = {22, 25};
constexpr int kKind19[] = {19};
constexpr auto kAndelOlvaLoadTo19 = std::span<const Step>(kAndelOlvaLoad).first(std::size(kAndelOlvaLoad) - 1);
constexpr auto kAndelOlvaQueryTo20 = std::span<const int>(kAndelOlvaQuery).first(std::size(kAndelOlvaQuery) - 1);
constexpr auto kAndelOlvaStreamTo20 = std::span<const int>(kAndelOlvaStream).first(std::size(kAndelOlvaStream) - 1);

constexpr auto kGildoOlvaLoad = joined<kTolvaneOlvaLoad, kItem372Steps>();
constexpr auto kBriscoOlvaLoad = joined<kAndelOlvaLoadTo19, kGroups22To24Steps>();
constexpr auto kBriscoRuvoLoad = joined<kAndelRuvoLoad, kGroups22To24Steps>();
constexpr auto kFerrantRuvoLoad = joined<kAndelRuvoLoad, kGroups22And25Steps>();
constexpr auto kBriscoOlvaQuery = joined<kAndelOlvaQueryTo20, kKinds22To24>();
constexpr auto kBriscoRuvoQuery = joined<kAndelRuvoQuery, kKinds22To24>();
constexpr auto kFerrantRuvoQuery = joined<kAndelRuvoQuery, kKinds22And25>();
constexpr auto kGildoOlvaStream = joined<kTolvaneOlvaStream, kKind19>();
constexpr auto kBriscoOlvaStream = joined<kAndelOlvaStreamTo20, kKinds22To24>();
constexpr auto kBriscoRuvoStream = joined<kAndelRuvoStream, kKinds22To24>();
constexpr auto kFerrantRuvoStream = joined<kAndelRuvoStream, kKinds22And25>();

constexpr auto kAndelWendoLoad = std::span<const Step>(kBriscoWendoLoad).first(std::size(kBriscoWendoLoad) - 3);

constexpr auto kAndelWendoQuery = std::span<const int>(kBriscoWendoQuery).first(20);
constexpr int kGildoRuvoQuery[] = {1, 2, 14, 4, 5, 6, 15, 3, 7, 8, 10, 9, 16, 17, 20, 19, 21, 11, 12, 13};
constexpr int kGildoOlvaQuery[] = {1, 2, 14, 4, 5, 6, 3, 7, 8, 10, 9, 15, 16, 17, 21, 19, 11, 12, 13};

// Save orders; LoadFromStream leaves group 19 to the item-372 import.
constexpr auto kAndelWendoStream = std::span<const int>(kBriscoWendoStream).first(17);
constexpr int kGildoRuvoStream[] = {1, 2, 14, 4, 5, 6, 15, 3, 7, 8, 10, 9, 16, 17, 20, 19, 21};

// Model 32's Create calls: model 24's, then feature B to groups 23 and 24.
constexpr CreateCall kBriscoWendoCreate[] = {kTriModeCreate[0], kTriModeCreate[1], kTriModeCreate[2], kTriModeCreate[3],
    kTriModeCreate[4], kTriModeCreate[5], kOlvaCreate[6], kOlvaCreate[7]};
constexpr CreateCall kGildoRuvoCreate[] = {
    kGroup10Constants[0],
    kGroup10Constants[1],
    kTriModeCreate[3],
    {7, 28, CreateArgument::FeatureB},
};
constexpr auto kBriscoRuvoCreate = std::span<const CreateCall>(kOlvaCreate).subspan(3);
constexpr auto kFerrantRuvoCreate = std::span<const CreateCall>(kOlvaCreate).subspan(3, 3);

// A tri-mode board: Create swallows its failures; LoadDialingPlan and
// LoadCarrierBrandingInfo are accepted without effect.
constexpr ModelClass triMode(ModelClass row)
{
    row.createReportsErrors = false;
    row.loadDialingPlan = MethodPolicy::Ignore;
    row.loadCarrierBranding = MethodPolicy::Ignore;
    row.item372Import = true;
    return row;
}

constexpr ModelClass andelWendo()
{
    auto row = triMode(boardRow(24));
    row.queryOrder = kAndelWendoQuery;
    row.blocks = kTriModeBlocks<kAndelWendoLoad>;
    row.loadCount = {{22, 19, 3, 3}, 2};
    row.saveCount = {{23, 20, 5, 5}, 4};
    row.create = kTriModeCreate;
    row.streamOrder = kAndelWendoStream;
    return row;
}

constexpr ModelClass briscoWendo()
{
    auto row = triMode(boardRow(32));
    row.queryOrder = kBriscoWendoQuery;
    row.blocks = kTriModeBlocks<kBriscoWendoLoad>;
    row.loadCount = {{25, 22, 3, 3}, 2};
    row.saveCount = {{26, 23, 5, 5}, 4};
    row.create = kBriscoWendoCreate;
    row.streamOrder = kBriscoWendoStream;
    return row;
}

constexpr ModelClass gildoRuvo()
{
    auto row = withBoardCounts(boardRow(27), 20);
    row.queryOrder = kGildoRuvoQuery;
    row.blocks = kBoardBlocks<kGildoRuvoLoad>;
    row.create = kGildoRuvoCreate;
    row.streamOrder = kGildoRuvoStream;
    row.item372Import = true;
    return row;
}

constexpr ModelClass gildoOlva()
{
    auto row = boardRow(29);
    row.queryOrder = kGildoOlvaQuery;
    row.blocks = kBoardBlocks<kGildoOlvaLoad, kRf17Block>;
    row.loadCount = {{20, 20, 2, 2}, 1};
    row.saveCount = {{21, 21, 5, 4}, 4};
    row.create = kFeatureACreate;
    row.streamOrder = kGildoOlvaStream;
    row.item372Import = true;
    return row;
}

constexpr ModelClass briscoOlva()
{
    auto row = withBoardCounts(andelRow(30), 22);
    row.queryOrder = kBriscoOlvaQuery;
    row.blocks = kBoardBlocks<kBriscoOlvaLoad>;
    row.create = kOlvaCreate;
    row.streamOrder = kBriscoOlvaStream;
    return row;
}

constexpr ModelClass briscoRuvo()
{
    auto row = withBoardCounts(andelRow(31), 22);
    row.queryOrder = kBriscoRuvoQuery;
    row.blocks = kBoardBlocks<kBriscoRuvoLoad>;
    row.create = kBriscoRuvoCreate;
    row.streamOrder = kBriscoRuvoStream;
    return row;
}

constexpr ModelClass ferrantRuvo()
{
    auto row = withBoardCounts(andelRow(33), 20);
    row.queryOrder = kFerrantRuvoQuery;
    row.blocks = kBoardBlocks<kFerrantRuvoLoad>;
    row.create = kFerrantRuvoCreate;
    row.streamOrder = kFerrantRuvoStream;
    return row;
}

} // namespace

constinit const ModelClass kAndelWendo = andelWendo();
constinit const ModelClass kGildoRuvo = gildoRuvo();
constinit const ModelClass kGildoOlva = gildoOlva();
constinit const ModelClass kBriscoOlva = briscoOlva();
constinit const ModelClass kBriscoRuvo = briscoRuvo();
constinit const ModelClass kBriscoWendo = briscoWendo();
constinit const ModelClass kFerrantRuvo = ferrantRuvo();

} // namespace vemo::models::set1
