// What the reference-board descriptions share: the SPC before the blocks
// for every operation type but 3, group 10 for types 0 to 2, groups 11 to
// 13 for type 0 (the tri-mode boards), the RF-calibration block for type 3,
// the Create calls of the boards, and a board's row before its own blocks,
// counts and routes are filled in. Constant data.
#pragma once

#include "models/framework/model_register.h"

namespace vemo::models::set1 {

inline constexpr Step kBoardSpcSteps[] = {kSpcStep};
inline constexpr Block kBoardSpcBlock{kEveryOperType, kBoardSpcSteps, kBoardSpcSteps, operTypes({3})};
inline constexpr Step kBoardCommonSteps[] = {groupStep(10)};
inline constexpr Block kBoardCommonBlock{operTypes({0, 1, 2}), kBoardCommonSteps, kBoardCommonSteps};
inline constexpr Step kBoardExtendedSteps[] = {groupStep(11), groupStep(12), groupStep(13)};
inline constexpr Block kBoardExtendedBlock{operTypes({0}), kBoardExtendedSteps, kBoardExtendedSteps};
// Group 17 (the Tolvane and Gildo Olva boards), or 17 and 20.
inline constexpr Step kBoardRfSteps[] = {groupStep(17), groupStep(20)};
inline constexpr Block kBoardRf17Block{operTypes({3}), std::span<const Step>(kBoardRfSteps).first(1),
    std::span<const Step>(kBoardRfSteps).first(1)};
inline constexpr Block kBoardRfBlock{operTypes({3}), kBoardRfSteps, kBoardRfSteps};

// The Olva boards' Create calls: feature A to groups 6, 5 and 15, feature B
// to group 9, group 10's constants, feature B to groups 23 and 24 (32-bit).
inline constexpr CreateCall kBoardOlvaCreate[] = {
    {6, 18, CreateArgument::FeatureA},
    {5, 34, CreateArgument::FeatureA},
    {15, 18, CreateArgument::FeatureA},
    {9, 17, CreateArgument::FeatureB},
    {10, 6, CreateArgument::Constant, 109},
    {10, 8, CreateArgument::Constant, 99},
    {23, 14, CreateArgument::FeatureB},
    {24, 10, CreateArgument::FeatureB},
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
