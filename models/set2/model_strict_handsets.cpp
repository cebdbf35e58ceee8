// The handsets that read their roaming lists with the result rule and send
// them with the strict rule, without an RF-calibration block: models 03,
// 04, 05 and 11 (no feature flag, two lists, Create reporting its first
// failure), 06 and 07 (feature B; 07 also feature A, four lists and the
// SID/NID import; both drop Create's failures) and 23 (model 04's blocks
// with feature A and a group of kind 26 that is aggregated and answered by
// QueryInterface but in no block, stream order or PhoneResponse route). Each runs the main block (SPC,
// roaming lists, groups; the save skips group 1) for operation types 0 and
// 1, then the common and extended blocks; the ZRN extras follow
// SaveToStream of type 0.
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

// Model 07: model 01's blocks with four roaming lists; group 15 is the
// last member but created sixth, and answered after group 5.
constexpr int kVolbyOlvaQuery[] = {1, 3, 4, 5, 15, 6, 7, 8, 9, 10, 11, 12, 13, 2, 14};
constexpr Step kFullLoad[] = {kSpc, kPrl, groupStep(1), groupStep(3), groupStep(4), groupStep(5), groupStep(6),
    groupStep(15), groupStep(7), groupStep(8), groupStep(9), groupStep(2), groupStep(14)};
constexpr Step kFullSave[] = {kSpc, kPrl, groupStep(3), groupStep(4), groupStep(5), groupStep(6), groupStep(15),
    groupStep(7), groupStep(8), groupStep(9), groupStep(2), groupStep(14)};
constexpr Block kFullBlocks[] = {{operTypes({0, 1}), kFullLoad, kFullSave}, kCommonBlock, kExtendedBlock};
constexpr int kFullStream[] = {1, 3, 4, 5, 6, 15, 7, 8, 9, 10, 2, 14};

// Feature B goes to groups 7, 9 and 8 (after feature A's calls in 07).
constexpr CreateCall kVolbyRuvoCreate[] = {
    {7, 28, CreateArgument::FeatureB},
    {9, 17, CreateArgument::FeatureB},
    {8, 55, CreateArgument::FeatureB},
    kGroup10Constants[0],
    kGroup10Constants[1],
};
constexpr CreateCall kVolbyOlvaCreate[] = {
    kFeatureACreate[0],
    kFeatureACreate[1],
    kFeatureACreate[2],
    kVolbyRuvoCreate[0],
    kVolbyRuvoCreate[1],
    kVolbyRuvoCreate[2],
    kGroup10Constants[0],
    kGroup10Constants[1],
};

// Model 23: kind 26 sits between 9 and 10 in the query order and nowhere
// else.
constexpr int kHalvoQuery[] = {1, 3, 4, 5, 6, 15, 7, 8, 9, 26, 10, 11, 12, 13, 2, 14, 16};

constexpr std::uint64_t kRuvoCodes = callbackCodes({1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14});
constexpr std::uint64_t kGroup16Codes = kRuvoCodes | callbackCodes({16});
constexpr std::uint64_t kFullCodes = kRuvoCodes | callbackCodes({6, 15});
constexpr std::uint64_t kGarvoCodes = kFullCodes | callbackCodes({16});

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

constexpr ModelClass volbyRuvo()
{
    auto model = withGroup16(handset(6, "OrvelModelVolbyRuvo", makeGuid("62E36B3F-EE0A-11D3-BF96-0008C78F17BD"),
                                 "Tarrow.OrvelModelVolbyRuvo.1", "Tarrow.OrvelModelVolbyRuvo",
                                 "OrvelModelVolbyRuvo Class"),
        kMembers06, kEskarStream);
    model.featureB = {true, 1};
    model.create = kVolbyRuvoCreate;
    model.createReportsErrors = false;
    return model;
}

constexpr ModelClass volbyOlva()
{
    auto model = handset(7, "OrvelModelVolbyOlva", makeGuid("62E36B40-EE0A-11D3-BF96-0008C78F17BD"),
        "Tarrow.OrvelModelVolbyOlva.1", "Tarrow.OrvelModelVolbyOlva", "OrvelModelVolbyOlva Class");
    model.groups = kMembers07;
    model.creationOrder = kCreation07;
    model.queryOrder = kVolbyOlvaQuery;
    model.roamingLists = 4;
    model.featureA = {true, 0};
    model.featureB = {true, 1};
    model.blocks = kFullBlocks;
    model.loadCount = {{20, 17, 1, 0}, 0};
    model.saveCount = {{21, 18, 3, 2}, 2};
    model.responseCodes = kFullCodes;
    model.create = kVolbyOlvaCreate;
    model.createReportsErrors = false;
    model.streamOrder = kFullStream;
    model.sidNidImport = true;
    return model;
}

constexpr ModelClass halvoOlva()
{
    auto model = garvo();
    model.number = 23;
    model.name = "OrvelModelHalvoOlva";
    model.clsid = makeGuid("62E36B50-EE0A-11D3-BF96-0008C78F17BD");
    model.progId = "Tarrow.OrvelModelHalvoOlva.1";
    model.versionIndependentProgId = "Tarrow.OrvelModelHalvoOlva";
    model.description = "OrvelModelHalvoOlva Class";
    model.groups = kMembers23;
    model.queryOrder = kHalvoQuery;
    model.featureA = {true, 0};
    model.create = kFeatureACreate;
    model.createReportsErrors = false;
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

constinit const ModelClass kVolbyRuvo = volbyRuvo();
constinit const ModelClass kVolbyOlva = volbyOlva();
constinit const ModelClass kHalvoOlva = halvoOlva();

} // namespace vemo::models::set2
