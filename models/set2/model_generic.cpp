// Model 28, the generic model: one group (kind 18), no operation-type
// blocks: every load sends the SPC and loads the group, every save takes
// the phone offline, saves the group and resets the phone (no SPC). The
// counts are 2 and 4 whatever the type (the save fires three progress
// events). No Create call, no roaming lists, no feature flag; the stream
// transfers and every other method return S_OK without doing anything.
#include "models/framework/model_register.h"
#include "models/set2/set2_classes.h"

namespace vemo::models::set2 {
namespace {

using com::makeGuid;

constexpr int kQueryOrder[] = {18};
constexpr Step kLoad[] = {{StepKind::Spc}, groupStep(18)};
constexpr Step kSave[] = {groupStep(18)};
constexpr Block kBlocks[] = {{kEveryOperType, kLoad, kSave}};

} // namespace

constinit const ModelClass kGeneric{
    .number = 28,
    .name = "OrvelModelGeneric",
    .clsid = makeGuid("62E36B55-EE0A-11D3-BF96-0008C78F17BD"),
    .progId = "Tarrow.OrvelModelGeneric.1",
    .versionIndependentProgId = "Tarrow.OrvelModelGeneric",
    .description = "OrvelModelGeneric Class",
    .typeLib = kTarrowLibrary,
    .groups = kMembers28,
    .creationOrder = {},
    .queryOrder = kQueryOrder,
    .roamingLists = 0,
    .featureA = {},
    .featureB = {},
    .blocks = kBlocks,
    .loadRule = PrlRule::Result,
    .saveRule = PrlRule::Result,
    .loadCount = {{2, 2, 2, 2}, 2},
    .saveCount = {{4, 4, 4, 4}, 4},
    .responseCodes = callbackCodes({18}),
    .create = {},
    .createReportsErrors = false,
    .swVersion = MethodPolicy::Ignore,
    .feature = MethodPolicy::Ignore,
    .loadDialingPlan = MethodPolicy::Ignore,
    .loadCarrierBranding = MethodPolicy::Ignore,
    .loadPrl = MethodPolicy::Ignore,
    .streams = MethodPolicy::Ignore,
    .streamOrder = {},
    .sidNidImport = false,
    .zrnExtras = false,
};

} // namespace vemo::models::set2
