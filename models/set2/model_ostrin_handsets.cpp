// Models 08 and 09, the Ostrin handsets: carrier branding, no feature flag.
// The SPC goes first for every operation type (on save before the offline
// switch); the main block (types 0 and 1) loads or saves the groups (the
// save skips group 1), OstrinRuvo after its two roaming lists (result rule
// on load, the strict rule on save); then the common and extended blocks.
// Create gives group 10 its two constants and drops failures.
// LoadCarrierBrandingInfo hands the first 300 bytes to group 8; the ZRN
// extras (lists, then the branding block fetched from group 8) follow
// SaveToStream of type 0.
#include "models/framework/model_register.h"
#include "models/set2/handset_blocks.h"
#include "models/set2/set2_classes.h"

namespace vemo::models::set2 {
namespace {

using com::makeGuid;

constexpr Step kOpening[] = {{StepKind::Spc}};
constexpr Step kPrl{StepKind::Prl};

constexpr int kOlvaQuery[] = {1, 4, 5, 6, 7, 8, 9, 10, 11, 12, 2, 14, 16, 13};
constexpr Step kOlvaLoad[] = {groupStep(1), groupStep(4), groupStep(5), groupStep(6), groupStep(7), groupStep(8),
    groupStep(9), groupStep(2), groupStep(14), groupStep(16)};
constexpr Step kOlvaSave[] = {groupStep(4), groupStep(5), groupStep(6), groupStep(7), groupStep(8), groupStep(9),
    groupStep(2), groupStep(14), groupStep(16)};
constexpr Block kOlvaBlocks[] = {{operTypes({0, 1}), kOlvaLoad, kOlvaSave}, kCommonBlock, kExtendedBlock};
constexpr int kOlvaStream[] = {1, 4, 5, 6, 7, 8, 9, 10, 2, 14, 16};

constexpr int kRuvoQuery[] = {1, 4, 5, 7, 8, 9, 10, 11, 12, 2, 14, 16, 13};
constexpr Step kRuvoLoad[] = {kPrl, groupStep(1), groupStep(4), groupStep(5), groupStep(7), groupStep(8), groupStep(9),
    groupStep(2), groupStep(14), groupStep(16)};
constexpr Step kRuvoSave[] = {kPrl, groupStep(4), groupStep(5), groupStep(7), groupStep(8), groupStep(9), groupStep(2),
    groupStep(14), groupStep(16)};
constexpr Block kRuvoBlocks[] = {{operTypes({0, 1}), kRuvoLoad, kRuvoSave}, kCommonBlock, kExtendedBlock};
constexpr int kRuvoStream[] = {1, 4, 5, 7, 8, 9, 10, 2, 14, 16};

constexpr ModelClass ostrinOlva()
{
    return ModelClass{
        .number = 8,
        .name = "OrvelModelOstrinOlva",
        .clsid = makeGuid("62E36B41-EE0A-11D3-BF96-0008C78F17BD"),
        .progId = "Tarrow.OrvelModelOstrinOlva.1",
        .versionIndependentProgId = "Tarrow.OrvelModelOstrinOlva",
        .description = "OrvelModelOstrinOlva Class",
        .typeLib = kTarrowLibrary,
        .groups = kMembers08,
        .creationOrder = {},
        .queryOrder = kOlvaQuery,
        .roamingLists = 0,
        .featureA = {},
        .featureB = {},
        .opening = kOpening,
        .blocks = kOlvaBlocks,
        .loadRule = PrlRule::Result,
        .saveRule = PrlRule::Send,
        .loadCount = {{15, 12, 2, 1}, 1},
        .saveCount = {{16, 13, 4, 3}, 3},
        .responseCodes = callbackCodes({1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16}),
        .create = kGroup10Constants,
        .createReportsErrors = false,
        .swVersion = MethodPolicy::Ignore,
        .feature = MethodPolicy::Ignore,
        .loadDialingPlan = MethodPolicy::Ignore,
        .loadCarrierBranding = MethodPolicy::Perform,
        .streamOrder = kOlvaStream,
        .sidNidImport = false,
        .zrnExtras = true,
    };
}

constexpr ModelClass ostrinRuvo()
{
    auto model = ostrinOlva();
    model.number = 9;
    model.name = "OrvelModelOstrinRuvo";
    model.clsid = makeGuid("62E36B42-EE0A-11D3-BF96-0008C78F17BD");
    model.progId = "Tarrow.OrvelModelOstrinRuvo.1";
    model.versionIndependentProgId = "Tarrow.OrvelModelOstrinRuvo";
    model.description = "OrvelModelOstrinRuvo Class";
    model.groups = kMembers09;
    model.queryOrder = kRuvoQuery;
    model.roamingLists = 2;
    model.blocks = kRuvoBlocks;
    model.loadCount = {{16, 13, 2, 1}, 1};
    model.saveCount = {{17, 14, 4, 3}, 3};
    model.responseCodes = callbackCodes({1, 2, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 16});
    model.streamOrder = kRuvoStream;
    return model;
}

} // namespace

constinit const ModelClass kOstrinOlva = ostrinOlva();
constinit const ModelClass kOstrinRuvo = ostrinRuvo();

} // namespace vemo::models::set2
