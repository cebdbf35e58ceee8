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

using com::makeGuid;

constexpr Step kPrl{StepKind::Prl};

// Model 32's steps; model 24's are the same without groups 22 to 24.
constexpr Step kBriscoWendoLoad[] = {kPrl, groupStep(1), groupStep(3), groupStep(4), groupStep(5), groupStep(6),
    groupStep(15), groupStep(7), groupStep(8), groupStep(9), groupStep(2), groupStep(14), groupStep(16),
    item372Step(), groupStep(19), groupStep(21), groupStep(22), groupStep(23), groupStep(24)};
constexpr Step kBriscoWendoSave[] = {kPrl, groupStep(3), groupStep(4), groupStep(5), groupStep(6), groupStep(15),
    groupStep(7), groupStep(8), groupStep(9), groupStep(2), groupStep(14), groupStep(16), groupStep(19),
    groupStep(21), groupStep(22), groupStep(23), groupStep(24)};
constexpr auto kAndelWendoLoad = std::span<const Step>(kBriscoWendoLoad).first(std::size(kBriscoWendoLoad) - 3);
constexpr auto kAndelWendoSave = std::span<const Step>(kBriscoWendoSave).first(std::size(kBriscoWendoSave) - 3);
constexpr Step kGildoRuvoLoad[] = {kPrl, groupStep(1), groupStep(2), groupStep(14), groupStep(4), groupStep(5),
    groupStep(6), groupStep(15), groupStep(3), groupStep(7), groupStep(8), groupStep(9), groupStep(16),
    groupStep(21), item372Step(), groupStep(19)};
constexpr Step kGildoRuvoSave[] = {kPrl, groupStep(2), groupStep(14), groupStep(4), groupStep(5), groupStep(6),
    groupStep(15), groupStep(3), groupStep(7), groupStep(8), groupStep(9), groupStep(16), groupStep(21),
    groupStep(19)};
constexpr Step kGildoOlvaLoad[] = {kPrl, groupStep(1), groupStep(2), groupStep(14), groupStep(4), groupStep(5),
    groupStep(6), groupStep(3), groupStep(7), groupStep(8), groupStep(9), groupStep(15), groupStep(16),
    groupStep(21), item372Step(), groupStep(19)};
constexpr Step kGildoOlvaSave[] = {kPrl, groupStep(2), groupStep(14), groupStep(4), groupStep(5), groupStep(6),
    groupStep(3), groupStep(7), groupStep(8), groupStep(9), groupStep(15), groupStep(16), groupStep(21),
    groupStep(19)};
constexpr Step kBriscoOlvaLoad[] = {kPrl, groupStep(1), groupStep(2), groupStep(14), groupStep(4), groupStep(5),
    groupStep(6), groupStep(3), groupStep(7), groupStep(8), groupStep(9), groupStep(15), groupStep(16),
    item372Step(), groupStep(19), groupStep(22), groupStep(23), groupStep(24)};
constexpr Step kBriscoOlvaSave[] = {kPrl, groupStep(2), groupStep(14), groupStep(4), groupStep(5), groupStep(6),
    groupStep(3), groupStep(7), groupStep(8), groupStep(9), groupStep(15), groupStep(16), groupStep(19),
    groupStep(22), groupStep(23), groupStep(24)};
// Model 31's steps; model 33's end in 22 and 25.
constexpr Step kBriscoRuvoLoad[] = {kPrl, groupStep(1), groupStep(2), groupStep(14), groupStep(4), groupStep(5),
    groupStep(3), groupStep(7), groupCountStep(8), groupStep(9), groupStep(15), groupStep(16), item372Step(),
    groupStep(19), groupStep(21), groupStep(22), groupStep(23), groupStep(24)};
constexpr Step kBriscoRuvoSave[] = {kPrl, groupStep(2), groupStep(14), groupStep(4), groupStep(5), groupStep(3),
    groupStep(7), groupStep(8), groupStep(9), groupStep(15), groupStep(16), groupStep(19), groupStep(21),
    groupStep(22), groupStep(23), groupStep(24)};
constexpr Step kFerrantRuvoLoad[] = {kPrl, groupStep(1), groupStep(2), groupStep(14), groupStep(4), groupStep(5),
    groupStep(3), groupStep(7), groupCountStep(8), groupStep(9), groupStep(15), groupStep(16), item372Step(),
    groupStep(19), groupStep(21), groupStep(22), groupStep(25)};
constexpr Step kFerrantRuvoSave[] = {kPrl, groupStep(2), groupStep(14), groupStep(4), groupStep(5), groupStep(3),
    groupStep(7), groupStep(8), groupStep(9), groupStep(15), groupStep(16), groupStep(19), groupStep(21),
    groupStep(22), groupStep(25)};

constexpr Block kAndelWendoBlocks[] = {kBoardSpcBlock, {operTypes({0, 1}), kAndelWendoLoad, kAndelWendoSave},
    kBoardCommonBlock, kBoardExtendedBlock, kBoardRfBlock};
constexpr Block kBriscoWendoBlocks[] = {kBoardSpcBlock, {operTypes({0, 1}), kBriscoWendoLoad, kBriscoWendoSave},
    kBoardCommonBlock, kBoardExtendedBlock, kBoardRfBlock};
constexpr Block kGildoRuvoBlocks[] = {
    kBoardSpcBlock, {operTypes({0, 1}), kGildoRuvoLoad, kGildoRuvoSave}, kBoardCommonBlock, kBoardRfBlock};
constexpr Block kGildoOlvaBlocks[] = {
    kBoardSpcBlock, {operTypes({0, 1}), kGildoOlvaLoad, kGildoOlvaSave}, kBoardCommonBlock, kBoardRf17Block};
constexpr Block kBriscoOlvaBlocks[] = {
    kBoardSpcBlock, {operTypes({0, 1}), kBriscoOlvaLoad, kBriscoOlvaSave}, kBoardCommonBlock, kBoardRfBlock};
constexpr Block kBriscoRuvoBlocks[] = {
    kBoardSpcBlock, {operTypes({0, 1}), kBriscoRuvoLoad, kBriscoRuvoSave}, kBoardCommonBlock, kBoardRfBlock};
constexpr Block kFerrantRuvoBlocks[] = {
    kBoardSpcBlock, {operTypes({0, 1}), kFerrantRuvoLoad, kFerrantRuvoSave}, kBoardCommonBlock, kBoardRfBlock};

constexpr int kBriscoWendoQuery[] = {1, 3, 4, 5, 6, 15, 7, 8, 9, 10, 11, 12, 13, 2, 14, 16, 17, 20, 19, 21, 22, 23,
    24};
constexpr auto kAndelWendoQuery = std::span<const int>(kBriscoWendoQuery).first(20);
constexpr int kGildoRuvoQuery[] = {1, 2, 14, 4, 5, 6, 15, 3, 7, 8, 10, 9, 16, 17, 20, 19, 21, 11, 12, 13};
constexpr int kGildoOlvaQuery[] = {1, 2, 14, 4, 5, 6, 3, 7, 8, 10, 9, 15, 16, 17, 21, 19, 11, 12, 13};
constexpr int kBriscoOlvaQuery[] = {1, 2, 14, 4, 5, 6, 3, 7, 8, 10, 9, 15, 16, 17, 11, 12, 13, 19, 20, 22, 23, 24};
constexpr int kBriscoRuvoQuery[] = {1, 2, 14, 4, 5, 3, 7, 8, 10, 9, 15, 16, 17, 11, 12, 13, 19, 20, 21, 22, 23, 24};
constexpr int kFerrantRuvoQuery[] = {1, 2, 14, 4, 5, 3, 7, 8, 10, 9, 15, 16, 17, 11, 12, 13, 19, 20, 21, 22, 25};

// Save orders; LoadFromStream leaves group 19 to the item-372 import.
constexpr int kBriscoWendoStream[] = {1, 3, 4, 5, 6, 15, 7, 8, 9, 10, 2, 14, 16, 17, 20, 19, 21, 22, 23, 24};
constexpr auto kAndelWendoStream = std::span<const int>(kBriscoWendoStream).first(17);
constexpr int kGildoRuvoStream[] = {1, 2, 14, 4, 5, 6, 15, 3, 7, 8, 10, 9, 16, 17, 20, 19, 21};
constexpr int kGildoOlvaStream[] = {1, 2, 14, 4, 5, 6, 3, 7, 8, 10, 9, 15, 16, 17, 21, 19};
constexpr int kBriscoOlvaStream[] = {1, 2, 14, 4, 5, 6, 3, 7, 8, 10, 9, 15, 16, 17, 19, 20, 22, 23, 24};
constexpr int kBriscoRuvoStream[] = {1, 2, 14, 4, 5, 3, 7, 8, 10, 9, 15, 16, 17, 19, 20, 21, 22, 23, 24};
constexpr int kFerrantRuvoStream[] = {1, 2, 14, 4, 5, 3, 7, 8, 10, 9, 15, 16, 17, 19, 20, 21, 22, 25};

constexpr std::uint64_t kGildoOlvaCodes = callbackCodes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14, 15, 16, 17, 19, 21});
constexpr std::uint64_t kGildoRuvoCodes = kGildoOlvaCodes | callbackCodes({20});
constexpr std::uint64_t kAndelWendoCodes = kGildoRuvoCodes | callbackCodes({11, 12, 13});
constexpr std::uint64_t kBriscoWendoCodes = kAndelWendoCodes | callbackCodes({22, 23, 24});
constexpr std::uint64_t kBriscoOlvaCodes = (kGildoRuvoCodes & ~callbackCodes({21})) | callbackCodes({22, 23, 24});
constexpr std::uint64_t kBriscoRuvoCodes = (kGildoRuvoCodes & ~callbackCodes({6})) | callbackCodes({22, 23, 24});
constexpr std::uint64_t kFerrantRuvoCodes = (kGildoRuvoCodes & ~callbackCodes({6})) | callbackCodes({22, 25});

// Model 32's Create calls; model 24's are the first six.
constexpr CreateCall kBriscoWendoCreate[] = {
    kBoardOlvaCreate[0],
    kBoardOlvaCreate[1],
    kBoardOlvaCreate[2],
    {15, 24, CreateArgument::Constant, 1},
    {10, 6, CreateArgument::Constant, 209},
    {10, 8, CreateArgument::Constant, 199},
    kBoardOlvaCreate[6],
    kBoardOlvaCreate[7],
};
constexpr auto kAndelWendoCreate = std::span<const CreateCall>(kBriscoWendoCreate).first(6);
constexpr CreateCall kGildoRuvoCreate[] = {
    kBoardOlvaCreate[4],
    kBoardOlvaCreate[5],
    {15, 24, CreateArgument::Constant, 1},
    {7, 28, CreateArgument::FeatureB},
};
constexpr CreateCall kGildoOlvaCreate[] = {kBoardOlvaCreate[0], kBoardOlvaCreate[1], kBoardOlvaCreate[2],
    kBoardOlvaCreate[4], kBoardOlvaCreate[5]};
constexpr auto kBriscoRuvoCreate = std::span<const CreateCall>(kBoardOlvaCreate).subspan(3);
constexpr auto kFerrantRuvoCreate = std::span<const CreateCall>(kBoardOlvaCreate).subspan(3, 3);

constexpr const char* kOtherTypeLib = "{259C7FB2-B602-11D2-A03D-00805FC13D37}";

// A tri-mode board: Create swallows its failures; LoadDialingPlan and
// LoadCarrierBrandingInfo are accepted without effect.
constexpr ModelClass triMode(ModelClass model)
{
    model.createReportsErrors = false;
    model.loadDialingPlan = MethodPolicy::Ignore;
    model.loadCarrierBranding = MethodPolicy::Ignore;
    model.item372Import = true;
    return model;
}

constexpr ModelClass andelWendo()
{
    auto model = triMode(boardClass(24, "OrvelModelAndelWendo", makeGuid("62E36B51-EE0A-11D3-BF96-0008C78F17BD"),
        "Tarrow.OrvelModelAndelWendo.1", "Tarrow.OrvelModelAndelWendo", "OrvelModelAndelWendo Class"));
    model.groups = kMembers24;
    model.queryOrder = kAndelWendoQuery;
    model.featureA = {true, 0};
    model.blocks = kAndelWendoBlocks;
    model.loadCount = {{22, 19, 3, 3}, 2};
    model.saveCount = {{23, 20, 5, 5}, 4};
    model.responseCodes = kAndelWendoCodes;
    model.create = kAndelWendoCreate;
    model.streamOrder = kAndelWendoStream;
    return model;
}

constexpr ModelClass briscoWendo()
{
    auto model = triMode(boardClass(32, "OrvelModelBriscoWendo", makeGuid("EE743320-2B7C-11D4-B51C-0008C7D32C94"),
        "Tarrow.OrvelModelBriscoWendo.1", "Tarrow.OrvelModelBriscoWendo", "OrvelModelBriscoWendo Class"));
    model.groups = kMembers32;
    model.queryOrder = kBriscoWendoQuery;
    model.featureA = {true, 0};
    model.featureB = {true, 0};
    model.blocks = kBriscoWendoBlocks;
    model.loadCount = {{25, 22, 3, 3}, 2};
    model.saveCount = {{26, 23, 5, 5}, 4};
    model.responseCodes = kBriscoWendoCodes;
    model.create = kBriscoWendoCreate;
    model.streamOrder = kBriscoWendoStream;
    return model;
}

constexpr ModelClass gildoRuvo()
{
    auto model = boardClass(27, "OrvelModelGildoRuvo", makeGuid("62E36B54-EE0A-11D3-BF96-0008C78F17BD"),
        "Tarrow.OrvelModelGildoRuvo.1", "Tarrow.OrvelModelGildoRuvo", "OrvelModelGildoRuvo Class");
    model.groups = kMembers27;
    // Group 5 after 6 and 15.
    model.creationOrder = kCreation27;
    model.queryOrder = kGildoRuvoQuery;
    model.featureB = {true, 0};
    model.blocks = kGildoRuvoBlocks;
    model.loadCount = {{20, 20, 3, 3}, 2};
    model.saveCount = {{20, 20, 5, 5}, 4};
    model.responseCodes = kGildoRuvoCodes;
    model.create = kGildoRuvoCreate;
    model.streamOrder = kGildoRuvoStream;
    model.item372Import = true;
    return model;
}

constexpr ModelClass gildoOlva()
{
    auto model = boardClass(29, "OrvelModelGildoOlva", makeGuid("13AEC539-1AB8-11D4-B51A-0008C7D32C94"),
        "Tarrow.OrvelModelGildoOlva.1", "Tarrow.OrvelModelGildoOlva", "OrvelModelGildoOlva Class");
    model.typeLib = kOtherTypeLib;
    model.groups = kMembers29;
    model.queryOrder = kGildoOlvaQuery;
    model.featureA = {true, 0};
    model.blocks = kGildoOlvaBlocks;
    model.loadCount = {{20, 20, 2, 2}, 1};
    model.saveCount = {{21, 21, 5, 4}, 4};
    model.responseCodes = kGildoOlvaCodes;
    model.create = kGildoOlvaCreate;
    model.streamOrder = kGildoOlvaStream;
    model.item372Import = true;
    return model;
}

// A Brisco or Ferrant board: an Andel board's streams (item 231 only).
constexpr ModelClass briscoFamily(ModelClass model)
{
    model.zrnItem217 = false;
    model.item372Import = true;
    return model;
}

constexpr ModelClass briscoOlva()
{
    auto model = briscoFamily(boardClass(30, "OrvelModelBriscoOlva", makeGuid("D884FF84-2B3D-11D4-B51C-0008C7D32C94"),
        "Tarrow.OrvelModelBriscoOlva.1", "Tarrow.OrvelModelBriscoOlva", "OrvelModelBriscoOlva Class"));
    model.typeLib = kOtherTypeLib;
    model.groups = kMembers30;
    model.queryOrder = kBriscoOlvaQuery;
    model.featureA = {true, 0};
    model.featureB = {true, 0};
    model.blocks = kBriscoOlvaBlocks;
    model.loadCount = {{22, 22, 3, 3}, 2};
    model.saveCount = {{22, 22, 5, 5}, 4};
    model.responseCodes = kBriscoOlvaCodes;
    model.create = kBoardOlvaCreate;
    model.streamOrder = kBriscoOlvaStream;
    return model;
}

constexpr ModelClass briscoRuvo()
{
    auto model = briscoFamily(boardClass(31, "OrvelModelBriscoRuvo", makeGuid("D884FF88-2B3D-11D4-B51C-0008C7D32C94"),
        "Tarrow.OrvelModelBriscoRuvo.1", "Tarrow.OrvelModelBriscoRuvo", "OrvelModelBriscoRuvo Class"));
    model.groups = kMembers31;
    // Group 19 right after 17, before 20 (whose member comes first).
    model.creationOrder = kCreation31;
    model.queryOrder = kBriscoRuvoQuery;
    model.featureB = {true, 0};
    model.blocks = kBriscoRuvoBlocks;
    model.loadCount = {{22, 22, 3, 3}, 2};
    model.saveCount = {{22, 22, 5, 5}, 4};
    model.responseCodes = kBriscoRuvoCodes;
    model.create = kBriscoRuvoCreate;
    model.streamOrder = kBriscoRuvoStream;
    return model;
}

constexpr ModelClass ferrantRuvo()
{
    auto model = briscoFamily(boardClass(33, "OrvelModelFerrantRuvo",
        makeGuid("A8AB580E-66F7-11D4-B525-0008C7D32C94"), "Tarrow.OrvelModelFerrantRuvo.1",
        "Tarrow.OrvelModelFerrantRuvo", "OrvelModelFerrantRuvo Class"));
    model.groups = kMembers33;
    model.creationOrder = kCreation33;
    model.queryOrder = kFerrantRuvoQuery;
    model.featureB = {true, 0};
    model.blocks = kFerrantRuvoBlocks;
    model.loadCount = {{20, 20, 3, 3}, 2};
    model.saveCount = {{20, 20, 5, 5}, 4};
    model.responseCodes = kFerrantRuvoCodes;
    model.create = kFerrantRuvoCreate;
    model.streamOrder = kFerrantRuvoStream;
    return model;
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
