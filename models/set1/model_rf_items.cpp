// Model 34, the RF-items model: groups 17 and 20 and nothing else. It
// accepts operation type 3 only (any other fails at once, before the
// operation lock, with no event; so do the counts for it): the load reads
// both groups, the save takes the phone offline, writes both groups and
// resets the phone; no SPC, no roaming lists. Feature, LoadPRL,
// LoadDialingPlan and LoadCarrierBrandingInfo are not implemented; the
// stream transfers move both groups for every stream type, with no extras.
#include "models/framework/model_register.h"
#include "models/set1/set1_classes.h"

namespace vemo::models::set1 {
namespace {

using com::makeGuid;

constexpr int kGroups[] = {17, 20};
constexpr Step kSteps[] = {groupStep(17), groupStep(20)};
constexpr Block kBlocks[] = {{operTypes({3}), kSteps, kSteps}};

} // namespace

constinit const ModelClass kRfItems{
    .number = 34,
    .name = "OrvelModelRfItems",
    .clsid = makeGuid("9BBA5C7F-6C74-11D4-B525-0008C7D32C94"),
    .progId = "Tarrow.OrvelModelRfItems.1",
    .versionIndependentProgId = "Tarrow.OrvelModelRfItems",
    .description = "OrvelModelRfItems Class",
    .typeLib = kTarrowLibrary,
    .groups = kMembers34,
    .creationOrder = {},
    .queryOrder = kGroups,
    .roamingLists = 0,
    .featureA = {},
    .featureB = {},
    .acceptedOperTypes = operTypes({3}),
    .blocks = kBlocks,
    .loadRule = PrlRule::Result,
    .saveRule = PrlRule::Result,
    .loadCount = {{0, 0, 0, 3}, 0},
    .saveCount = {{0, 0, 0, 5}, 0},
    .responseCodes = callbackCodes({17, 20}),
    .create = {},
    .createReportsErrors = false,
    .swVersion = MethodPolicy::Ignore,
    .feature = MethodPolicy::NotImplemented,
    .loadDialingPlan = MethodPolicy::NotImplemented,
    .loadCarrierBranding = MethodPolicy::NotImplemented,
    .loadPrl = MethodPolicy::NotImplemented,
    .streamOrder = kGroups,
    .sidNidImport = false,
    .zrnExtras = false,
};

} // namespace vemo::models::set1
