// Model 01: fifteen groups, two roaming lists, feature A (kept by
// FeatureQueryMask, handed to groups 6, 5 and 15 by Create). Load and save
// run the main block for operation types 0 and 1 (SPC, roaming lists,
// groups; the save skips group 1), the common block (group 10) for 0 to 2
// and the extended block (groups 11, 12, 13) for 0.
#include "models/set2/set2_classes.h"

namespace vemo::models::set2 {
namespace {

using com::makeGuid;

constexpr GroupMember kGroups[] = {
    {1, makeGuid("62E36B20-EE0A-11D3-BF96-0008C78F17BD")},
    {3, makeGuid("57378321-F37D-11D3-B518-0008C7D32C94")},
    {4, makeGuid("62E36B24-EE0A-11D3-BF96-0008C78F17BD")},
    {5, makeGuid("62E36B27-EE0A-11D3-BF96-0008C78F17BD")},
    {6, makeGuid("62E36B2F-EE0A-11D3-BF96-0008C78F17BD")},
    {15, makeGuid("62E36B31-EE0A-11D3-BF96-0008C78F17BD")},
    {7, makeGuid("57378325-F37D-11D3-B518-0008C7D32C94")},
    {8, makeGuid("5737832D-F37D-11D3-B518-0008C7D32C94")},
    {9, makeGuid("57378336-F37D-11D3-B518-0008C7D32C94")},
    {10, makeGuid("5737833E-F37D-11D3-B518-0008C7D32C94")},
    {11, makeGuid("62E36B36-EE0A-11D3-BF96-0008C78F17BD")},
    {12, makeGuid("62E36B35-EE0A-11D3-BF96-0008C78F17BD")},
    {2, makeGuid("62E36B21-EE0A-11D3-BF96-0008C78F17BD")},
    {14, makeGuid("5737833B-F37D-11D3-B518-0008C7D32C94")},
    {13, makeGuid("62E36B34-EE0A-11D3-BF96-0008C78F17BD")},
};

constexpr int kQueryOrder[] = {1, 3, 4, 5, 6, 15, 7, 8, 9, 10, 11, 12, 13, 2, 14};

constexpr Step group(int kind)
{
    return {StepKind::Group, kind};
}

constexpr Step kMainLoad[] = {{StepKind::Spc}, {StepKind::Prl}, group(1), group(3), group(4), group(5), group(6),
    group(15), group(7), group(8), group(9), group(2), group(14)};
constexpr Step kMainSave[] = {{StepKind::Spc}, {StepKind::Prl}, group(3), group(4), group(5), group(6), group(15),
    group(7), group(8), group(9), group(2), group(14)};
constexpr Step kCommon[] = {group(10)};
constexpr Step kExtended[] = {group(11), group(12), group(13)};

constexpr Block kBlocks[] = {
    {operTypes({0, 1}), kMainLoad, kMainSave},
    {operTypes({0, 1, 2}), kCommon, kCommon},
    {operTypes({0}), kExtended, kExtended},
};

constexpr CreateCall kCreate[] = {
    {6, 18, CreateArgument::FeatureA},
    {5, 34, CreateArgument::FeatureA},
    {15, 18, CreateArgument::FeatureA},
    {10, 6, CreateArgument::Constant, 109},
    {10, 8, CreateArgument::Constant, 99},
};

constexpr int kStreamOrder[] = {1, 3, 4, 5, 6, 15, 7, 8, 9, 10, 2, 14};

// Callback codes 1 to 15.
constexpr std::uint64_t kCodes1To15 = 0xFFFEu;

} // namespace

const ModelClass kMendleBisko{
    .number = 1,
    .name = "OrvelModelMendleBisko",
    .clsid = makeGuid("62E36B3A-EE0A-11D3-BF96-0008C78F17BD"),
    .progId = "Tarrow.OrvelModelMendleBisko.1",
    .versionIndependentProgId = "Tarrow.OrvelModelMendleBisko",
    .description = "OrvelModelMendleBisko Class",
    .typeLib = "{62E36B56-EE0A-11d3-BF96-0008C78F17BD}",
    .groups = kGroups,
    .creationOrder = {},
    .queryOrder = kQueryOrder,
    .roamingLists = 2,
    .featureA = {true, 0},
    .featureB = {},
    .blocks = kBlocks,
    .loadRule = PrlRule::Result,
    .saveRule = PrlRule::Result,
    .loadCount = {{18, 15, 1, 0}, 0},
    .saveCount = {{19, 16, 3, 2}, 2},
    .responseCodes = kCodes1To15,
    .create = kCreate,
    .createReportsErrors = false,
    .swVersion = MethodPolicy::Ignore,
    .feature = MethodPolicy::Ignore,
    .loadDialingPlan = MethodPolicy::Ignore,
    .loadCarrierBranding = MethodPolicy::Ignore,
    .streamOrder = kStreamOrder,
    .sidNidImport = true,
    .zrnExtras = true,
};

} // namespace vemo::models::set2
