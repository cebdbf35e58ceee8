// Models 03, 04, 05 and 11: the handsets without a feature flag that keep
// two roaming lists. Each runs the main block (SPC, roaming lists, groups;
// the save skips group 1) for operation types 0 and 1, then the common and
// extended blocks. The roaming lists are read with the result rule and
// sent with the strict rule; Create sets group 10's constants (model 04
// also group 15's) and reports its first failure; the ZRN extras follow
// SaveToStream of type 0; there is no SID/NID import. Models 05 and 11
// differ in their group class ids and in group 16's part in the streams.
#include "models/framework/model_register.h"
#include "models/set2/handset_blocks.h"
#include "models/set2/set2_classes.h"

namespace vemo::models::set2 {
namespace {

using com::makeGuid;

constexpr Step kSpc{StepKind::Spc};
constexpr Step kPrl{StepKind::Prl};

// Model 03: neither group 6 nor group 15.
constexpr int kRuvoQuery[] = {1, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 2, 14};
constexpr Step kRuvoLoad[] = {kSpc, kPrl, groupStep(1), groupStep(3), groupStep(4), groupStep(5), groupStep(7),
    groupStep(8), groupStep(9), groupStep(2), groupStep(14)};
constexpr Step kRuvoSave[] = {kSpc, kPrl, groupStep(3), groupStep(4), groupStep(5), groupStep(7), groupStep(8),
    groupStep(9), groupStep(2), groupStep(14)};
constexpr Block kRuvoBlocks[] = {{operTypes({0, 1}), kRuvoLoad, kRuvoSave}, kCommonBlock, kExtendedBlock};
constexpr int kRuvoStream[] = {1, 3, 4, 5, 7, 8, 9, 10, 2, 14};

// Models 05 and 11: as 03 with group 16.
constexpr int kGroup16Query[] = {1, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 2, 14, 16};
constexpr Step kGroup16Load[] = {kSpc, kPrl, groupStep(1), groupStep(3), groupStep(4), groupStep(5), groupStep(7),
    groupStep(8), groupStep(9), groupStep(2), groupStep(14), groupStep(16)};
constexpr Step kGroup16Save[] = {kSpc, kPrl, groupStep(3), groupStep(4), groupStep(5), groupStep(7), groupStep(8),
    groupStep(9), groupStep(2), groupStep(14), groupStep(16)};
constexpr Block kGroup16Blocks[] = {{operTypes({0, 1}), kGroup16Load, kGroup16Save}, kCommonBlock, kExtendedBlock};
constexpr int kEskarStream[] = {1, 3, 4, 5, 7, 8, 9, 10, 2, 14, 16};

// Model 04: every group of model 01 and group 16.
constexpr int kGarvoQuery[] = {1, 3, 4, 5, 6, 15, 7, 8, 9, 10, 11, 12, 13, 2, 14, 16};
constexpr Step kGarvoLoad[] = {kSpc, kPrl, groupStep(1), groupStep(3), groupStep(4), groupStep(5), groupStep(6),
    groupStep(15), groupStep(7), groupStep(8), groupStep(9), groupStep(2), groupStep(14), groupStep(16)};
constexpr Step kGarvoSave[] = {kSpc, kPrl, groupStep(3), groupStep(4), groupStep(5), groupStep(6), groupStep(15),
    groupStep(7), groupStep(8), groupStep(9), groupStep(2), groupStep(14), groupStep(16)};
constexpr Block kGarvoBlocks[] = {{operTypes({0, 1}), kGarvoLoad, kGarvoSave}, kCommonBlock, kExtendedBlock};
constexpr int kGarvoStream[] = {1, 3, 4, 5, 6, 15, 7, 8, 9, 10, 2, 14, 16};
constexpr CreateCall kGarvoCreate[] = {
    kGroup10Constants[0],
    kGroup10Constants[1],
    {15, 24, CreateArgument::Constant, 1},
};

constexpr std::uint64_t kRuvoCodes = callbackCodes({1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14});
constexpr std::uint64_t kGroup16Codes = kRuvoCodes | callbackCodes({16});
constexpr std::uint64_t kGarvoCodes = kGroup16Codes | callbackCodes({6, 15});

// What the four share; the rest is set per class.
constexpr ModelClass handset(int number, const char* name, CLSID clsid, const char* progId,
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
        .create = kGroup10Constants,
        .createReportsErrors = true,
        .swVersion = MethodPolicy::Ignore,
        .feature = MethodPolicy::Ignore,
        .loadDialingPlan = MethodPolicy::Ignore,
        .loadCarrierBranding = MethodPolicy::Ignore,
        .streamOrder = {},
        .sidNidImport = false,
        .zrnExtras = true,
    };
}

constexpr ModelClass ruvo()
{
    auto model = handset(3, "OrvelModelMendleRuvo", makeGuid("62E36B3C-EE0A-11D3-BF96-0008C78F17BD"),
        "Tarrow.OrvelModelMendleRuvo.1", "Tarrow.OrvelModelMendleRuvo", "OrvelModelMendleRuvo Class");
    model.groups = kMembers03;
    model.queryOrder = kRuvoQuery;
    model.blocks = kRuvoBlocks;
    model.loadCount = {{16, 13, 1, 0}, 0};
    model.saveCount = {{17, 14, 3, 2}, 2};
    model.responseCodes = kRuvoCodes;
    model.streamOrder = kRuvoStream;
    return model;
}

constexpr ModelClass garvo()
{
    auto model = handset(4, "OrvelModelMendleGarvo", makeGuid("62E36B3D-EE0A-11D3-BF96-0008C78F17BD"),
        "Tarrow.OrvelModelMendleGarvo.1", "Tarrow.OrvelModelMendleGarvo", "OrvelModelMendleGarvo Class");
    model.groups = kMembers04;
    model.queryOrder = kGarvoQuery;
    model.blocks = kGarvoBlocks;
    model.loadCount = {{19, 16, 1, 0}, 0};
    model.saveCount = {{20, 17, 3, 2}, 2};
    model.responseCodes = kGarvoCodes;
    model.create = kGarvoCreate;
    model.streamOrder = kGarvoStream;
    return model;
}

// Models 05 and 11 but for their identity, group class ids and stream order.
constexpr ModelClass withGroup16(ModelClass model, std::span<const GroupMember> groups, std::span<const int> stream)
{
    model.groups = groups;
    model.queryOrder = kGroup16Query;
    model.blocks = kGroup16Blocks;
    model.loadCount = {{17, 14, 1, 0}, 0};
    model.saveCount = {{18, 15, 3, 2}, 2};
    model.responseCodes = kGroup16Codes;
    model.streamOrder = stream;
    return model;
}

} // namespace

constinit const ModelClass kMendleRuvo = ruvo();
constinit const ModelClass kMendleGarvo = garvo();
constinit const ModelClass kMendleDovel =
    withGroup16(handset(5, "OrvelModelMendleDovel", makeGuid("62E36B3E-EE0A-11D3-BF96-0008C78F17BD"),
                    "Tarrow.OrvelModelMendleDovel.1", "Tarrow.OrvelModelMendleDovel", "OrvelModelMendleDovel Class"),
        kMembers05, kRuvoStream);
constinit const ModelClass kMendleEskar =
    withGroup16(handset(11, "OrvelModelMendleEskar", makeGuid("62E36B44-EE0A-11D3-BF96-0008C78F17BD"),
                    "Tarrow.OrvelModelMendleEskar.1", "Tarrow.OrvelModelMendleEskar", "OrvelModelMendleEskar Class"),
        kMembers11, kEskarStream);

} // namespace vemo::models::set2
