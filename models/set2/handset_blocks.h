// What the handset descriptions of this set share: the common block (group
// 10, for operation types 0 to 2) and the extended block (groups 11, 12
// and 13, for operation type 0), which run after the main block on load
// and save alike, and the Create calls most of them make. Constant data.
#pragma once

#include "models/framework/model_class.h"

namespace vemo::models::set2 {

inline constexpr Step kCommonSteps[] = {groupStep(10)};
inline constexpr Step kExtendedSteps[] = {groupStep(11), groupStep(12), groupStep(13)};
inline constexpr Block kCommonBlock{operTypes({0, 1, 2}), kCommonSteps, kCommonSteps};
inline constexpr Block kExtendedBlock{operTypes({0}), kExtendedSteps, kExtendedSteps};

// The Create calls of handsets without a feature flag: group 10's two
// constants.
inline constexpr CreateCall kGroup10Constants[] = {
    {10, 6, CreateArgument::Constant, 109},
    {10, 8, CreateArgument::Constant, 99},
};

// The Create calls of the handsets that keep feature A: groups 6, 5 and 15
// take the flag, then group 10's constants.
inline constexpr CreateCall kFeatureACreate[] = {
    {6, 18, CreateArgument::FeatureA},
    {5, 34, CreateArgument::FeatureA},
    {15, 18, CreateArgument::FeatureA},
    kGroup10Constants[0],
    kGroup10Constants[1],
};

} // namespace vemo::models::set2
