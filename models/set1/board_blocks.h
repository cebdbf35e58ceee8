// What the reference-board descriptions share: the SPC before the blocks
// for every operation type but 3, group 10 for types 0 to 2, groups 11 to
// 13 for type 0 (the tri-mode boards), the RF-calibration block for type 3,
// the Create calls of the boards, and a board's description before its own
// groups, blocks, counts and routes are filled in. Constant data.
#pragma once

#include "models/framework/model_register.h"

namespace vemo::models::set1 {

inline constexpr Step kBoardSpcSteps[] = {{StepKind::Spc}};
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

// A board with two roaming lists (the result rule on load, the strict rule
// on save), Create reporting its first failure, Feature, LoadDialingPlan
// and LoadCarrierBrandingInfo not implemented, no SID/NID import, the ZRN
// extras.
constexpr ModelClass boardClass(int number, const char* name, CLSID clsid, const char* progId,
    const char* versionIndependentProgId, const char* description)
{
    return ModelClass{
        .number = number,
        .name = name,
        .clsid = clsid,
        .progId = progId,
        .versionIndependentProgId = versionIndependentProgId,
        .description = description,
        .typeLib = kTarrowLibrary,
        .groups = {},
        .creationOrder = {},
        .queryOrder = {},
        .roamingLists = 2,
        .featureA = {},
        .featureB = {},
        .blocks = {},
        .loadRule = PrlRule::Result,
        .saveRule = PrlRule::Send,
        .loadCount = {},
        .saveCount = {},
        .responseCodes = 0,
        .create = {},
        .createReportsErrors = true,
        .swVersion = MethodPolicy::Ignore,
        .feature = MethodPolicy::NotImplemented,
        .loadDialingPlan = MethodPolicy::NotImplemented,
        .loadCarrierBranding = MethodPolicy::NotImplemented,
        .streamOrder = {},
        .sidNidImport = false,
        .zrnExtras = true,
    };
}

} // namespace vemo::models::set1
