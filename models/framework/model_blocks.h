// What the descriptions of the handsets, the reference boards and the
// newer models share: the blocks that run around a class's main block (the
// SPC for every operation type but 3, group 10 for types 0 to 2, groups
// 11 to 13 for type 0, the RF-calibration groups for type 3), the main
// block itself made from its load list, the Create calls they draw from,
// and a board's row. Constant data.
#pragma once

#include "models/framework/model_register.h"

namespace vemo::models {

inline constexpr Step kSpcSteps[] = {kSpcStep};
inline constexpr Block kSpcBlock{kEveryOperType, kSpcSteps, kSpcSteps, operTypes({3})};
inline constexpr Step kCommonSteps[] = {groupStep(10)};
inline constexpr Block kCommonBlock{operTypes({0, 1, 2}), kCommonSteps, kCommonSteps};
inline constexpr Step kExtendedSteps[] = {groupStep(11), groupStep(12), groupStep(13)};
inline constexpr Block kExtendedBlock{operTypes({0}), kExtendedSteps, kExtendedSteps};
// Groups 17 and 20, or group 17 alone.
inline constexpr Step kRfSteps[] = {groupStep(17), groupStep(20)};
inline constexpr Block kRfBlock{operTypes({3}), kRfSteps, kRfSteps};
inline constexpr Block kRf17Block{operTypes({3}), std::span<const Step>(kRfSteps).first(1),
    std::span<const Step>(kRfSteps).first(1)};

// The save list of a main block whose save follows from its load
// (saveStepsOf), kept for the block to point at.
template <const auto& Load> inline constexpr auto kSaveStepsOf = saveStepsOf<Load>();
// The main block: `Load` for operation types 0 and 1, its save from it.
template <const auto& Load> inline constexpr Block kMainBlock{operTypes({0, 1}), Load, kSaveStepsOf<Load>};

// A board's blocks, and a newer model's: the SPC block, the main block of
// `Load`, group 10's block and the RF-calibration block `Rf` (groups 17 and
// 20, or 17 alone).
template <const auto& Load, const Block& Rf = kRfBlock>
inline constexpr std::array<Block, 4> kBoardBlocks{kSpcBlock, kMainBlock<Load>, kCommonBlock, Rf};
// A tri-mode class's blocks: a board's with the extended block before the
// RF-calibration block.
template <const auto& Load, const Block& Rf = kRfBlock>
inline constexpr std::array<Block, 5> kTriModeBlocks{kSpcBlock, kMainBlock<Load>, kCommonBlock, kExtendedBlock, Rf};
// A handset's blocks: the main block of `Load`, group 10's block and the
// extended block, then the RF-calibration block of a handset that has one.
template <const auto& Load, const Block&... Rf>
inline constexpr std::array<Block, 3 + sizeof...(Rf)> kHandsetBlocks{kMainBlock<Load>, kCommonBlock, kExtendedBlock,
    Rf...};

// Model 01's lists, each written once as the longest its family has (the
// handsets 04, 07, 10, 12, 23, 25 and 26; the tri-mode boards 24 and 32
// take model 04's): a class takes the part it keeps.
//
// Model 01's main block on load (SPC, roaming lists, its groups but 10 to
// 13), then group 16 (models 04, 12, 23, 24 and 32) and group 18 (models 10,
// 25 and 26).
inline constexpr Step kMendleLoad[] = {kSpcStep, kPrlStep, groupStep(1), groupStep(3), groupStep(4), groupStep(5),
    groupStep(6), groupStep(15), groupStep(7), groupStep(8), groupStep(9), groupStep(2), groupStep(14), groupStep(16),
    groupStep(18)};
// Model 01's QueryInterface order, then group 16 (models 04, 24 and 32), 18
// (model 26) and 17 (model 10).
inline constexpr int kMendleQuery[] = {1, 3, 4, 5, 6, 15, 7, 8, 9, 10, 11, 12, 13, 2, 14, 16, 18, 17};
// Model 01's stream order (groups 11 to 13 never go to a storage), then
// group 16 (models 04 and 26) and 17 (models 10, 12, 25, 24 and 32).
inline constexpr int kMendleStream[] = {1, 3, 4, 5, 6, 15, 7, 8, 9, 10, 2, 14, 16, 17};
// Model 04's main block on load and QueryInterface order: model 01's with
// group 16 (the tri-mode boards 24 and 32 load it without the SPC, which
// runs in a block of their own).
inline constexpr auto kMendleGarvoLoad = std::span<const Step>(kMendleLoad).first(14);
inline constexpr auto kMendleGarvoQuery = std::span<const int>(kMendleQuery).first(16);

// The Create calls of the Olva classes: feature A to groups 6, 5 and 15,
// feature B to group 9, group 10's constants, feature B to groups 23 and 24.
inline constexpr CreateCall kOlvaCreate[] = {
    {6, 18, CreateArgument::FeatureA},
    {5, 34, CreateArgument::FeatureA},
    {15, 18, CreateArgument::FeatureA},
    {9, 17, CreateArgument::FeatureB},
    {10, 6, CreateArgument::Constant, 109},
    {10, 8, CreateArgument::Constant, 99},
    {23, 14, CreateArgument::FeatureB},
    {24, 10, CreateArgument::FeatureB},
};
// Group 10's two constants: the Create calls of a class without a feature
// flag.
inline constexpr auto kGroup10Constants = std::span<const CreateCall>(kOlvaCreate).subspan(4, 2);
// Feature A to groups 6, 5 and 15, then group 10's constants.
inline constexpr CreateCall kFeatureACreate[] = {kOlvaCreate[0], kOlvaCreate[1], kOlvaCreate[2], kGroup10Constants[0],
    kGroup10Constants[1]};
// The Create calls of models 24, 25 and 32: feature A to groups 6, 5 and
// 15, group 15's constant 1, group 10's constants 209 and 199.
inline constexpr CreateCall kTriModeCreate[] = {
    kOlvaCreate[0],
    kOlvaCreate[1],
    kOlvaCreate[2],
    {15, 24, CreateArgument::Constant, 1},
    {10, 6, CreateArgument::Constant, 209},
    {10, 8, CreateArgument::Constant, 199},
};

// A board's row: Create reports its first failure; Feature,
// LoadDialingPlan and LoadCarrierBrandingInfo are not implemented. Its
// roaming lists (read with the result rule, sent with the strict rule), its
// ZRN extras and the rest are the defaults.
constexpr ModelClass boardRow(int number)
{
    auto row = classRow(number);
    row.createReportsErrors = true;
    row.feature = MethodPolicy::NotImplemented;
    row.loadDialingPlan = MethodPolicy::NotImplemented;
    row.loadCarrierBranding = MethodPolicy::NotImplemented;
    return row;
}

// The counts most boards and the newer models report: `main` for types 0
// and 1; on load 3 for types 2 and 3 and 2 for any other, on save 5 and 4.
constexpr ModelClass withBoardCounts(ModelClass row, std::int16_t main)
{
    row.loadCount = {{main, main, 3, 3}, 2};
    row.saveCount = {{main, main, 5, 5}, 4};
    return row;
}

} // namespace vemo::models
