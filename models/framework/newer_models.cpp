// Models 35 to 40, the newer generation: model 38 (OrvelModelLorvinWendo)
// in full and the other five as its differences, all on the shared base's
// step kinds (roaming lists per NAM, item 372 before kind 19, item 1015
// before kind 28, the voice data). Blocks: S every type but 3 (the SPC), A
// types 0 and 1 (the lists and groups), B types 0 to 2 (kind 10), R type 3
// (kinds 17 and 20). The counts are the ones the classes report, which
// differ from the events some loads fire (model 38 fires 26 on a load of
// type 0 and says 25). Constant data.
#include "models/framework/model_register.h"
#include "models/framework/newer_models.h"

namespace vemo::models {
namespace {

using com::makeGuid;

constexpr Step kSpc[] = {{StepKind::Spc}};
constexpr Step kKind10[] = {groupStep(10)};
constexpr Step kRf[] = {groupStep(17), groupStep(20)};
constexpr Step kRf39[] = {groupStep(17)};
constexpr Block kSpcBlock{kEveryOperType, kSpc, kSpc, operTypes({3})};
constexpr Block kKind10Block{operTypes({0, 1, 2}), kKind10, kKind10};
constexpr Block kRfBlock{operTypes({3}), kRf, kRf};

constexpr BaseUse kVoiceBase{};
constexpr BaseUse kQuietBase{.tempStorage = false, .voiceFeatures = false};

// Create: kinds 6, 5 and 15 get feature A, 9, 23 and 24 feature B, kind 10
// two constants; model 37 passes 0 for A, models 37 and 40 have no kind 6.
// clang-format off
constexpr CreateCall kCreate38[] = {
    {6, 18, CreateArgument::FeatureA}, {5, 34, CreateArgument::FeatureA}, {15, 18, CreateArgument::FeatureA},
    {9, 17, CreateArgument::FeatureB}, {10, 6, CreateArgument::Constant, 109}, {10, 8, CreateArgument::Constant, 99},
    {23, 14, CreateArgument::FeatureB}, {24, 10, CreateArgument::FeatureB}};
constexpr CreateCall kCreate37[] = {
    {5, 34, CreateArgument::Constant, 0}, {15, 18, CreateArgument::Constant, 0},
    {9, 17, CreateArgument::FeatureB}, {10, 6, CreateArgument::Constant, 109}, {10, 8, CreateArgument::Constant, 99},
    {23, 14, CreateArgument::FeatureB}, {24, 10, CreateArgument::FeatureB}};
constexpr CreateCall kCreate40[] = {
    {5, 34, CreateArgument::FeatureA}, {15, 18, CreateArgument::FeatureA},
    {9, 17, CreateArgument::FeatureB}, {10, 6, CreateArgument::Constant, 109}, {10, 8, CreateArgument::Constant, 99},
    {23, 14, CreateArgument::FeatureB}, {24, 10, CreateArgument::FeatureB}};
// clang-format on

constexpr int kKinds35[] = {1, 2, 14, 4, 5, 6, 3, 7, 8, 10, 9, 15, 16, 17, 19, 20, 21, 23, 24, 25, 22};
constexpr int kKinds36[] = {1, 2, 14, 4, 5, 6, 3, 7, 8, 10, 9, 15, 16, 17, 19, 20, 21, 23, 24, 25, 22, 28};
constexpr int kKinds37[] = {1, 2, 14, 4, 5, 3, 7, 8, 10, 9, 15, 16, 17, 19, 20, 21, 23, 24, 22, 25};
constexpr int kKinds38[] = {1, 2, 14, 4, 5, 6, 3, 7, 8, 10, 9, 15, 16, 17, 19, 20, 21, 23, 24, 25, 22, 27, 28};
constexpr int kKinds39[] = {3, 7, 17, 27, 14, 28, 16, 29, 30, 15, 4, 25};
constexpr int kKinds40[] = {1, 2, 14, 4, 5, 3, 7, 8, 10, 9, 15, 16, 17, 19, 20, 21, 23, 24, 25, 22, 28, 27, 29};
constexpr Step kLoad35[] = {basePrlStep(0), basePrlStep(1), groupStep(1), groupStep(2), groupStep(14), groupStep(4),
    groupStep(5), groupStep(6), groupStep(3), groupStep(7), groupStep(8), groupStep(9), groupStep(15), groupStep(16),
    kServiceTableStep, groupStep(21), groupStep(23), groupStep(24), groupStep(25), groupStep(22), kVoiceDataStep};
constexpr Step kSave35[] = {basePrlStep(0), basePrlStep(1), groupStep(2), groupStep(14), groupStep(4), groupStep(5),
    groupStep(6), groupStep(3), groupStep(7), groupStep(8), groupStep(9), groupStep(15), groupStep(16), groupStep(19),
    groupStep(21), groupStep(23), groupStep(24), groupStep(25), groupStep(22), kVoiceDataStep};
constexpr Block kBlocks35[] = {kSpcBlock, {operTypes({0, 1}), kLoad35, kSave35}, kKind10Block, kRfBlock};
constexpr Step kLoad36[] = {basePrlStep(0), basePrlStep(1), groupStep(1), groupStep(2), groupStep(14), groupStep(4),
    groupStep(5), groupStep(6), groupStep(3), groupStep(7), groupStep(8), groupStep(9), groupStep(15), groupStep(16),
    kServiceTableStep, groupStep(21), groupStep(23), groupStep(24), groupStep(25), groupStep(22), groupStep(28),
    kVoiceDataStep};
constexpr Step kSave36[] = {basePrlStep(0), basePrlStep(1), groupStep(2), groupStep(14), groupStep(4), groupStep(5),
    groupStep(6), groupStep(3), groupStep(7), groupStep(8), groupStep(9), groupStep(15), groupStep(16), groupStep(19),
    groupStep(21), groupStep(23), groupStep(24), groupStep(25), groupStep(22), groupStep(28), kVoiceDataStep};
constexpr Block kBlocks36[] = {kSpcBlock, {operTypes({0, 1}), kLoad36, kSave36}, kKind10Block, kRfBlock};
constexpr Step kLoad37[] = {basePrlStep(0), basePrlStep(1), groupStep(1), groupStep(2), groupStep(14), groupStep(4),
    groupStep(5), groupStep(3), groupStep(7), groupStep(8), groupStep(9), groupStep(15), groupStep(16),
    kServiceTableStep, groupStep(21), groupStep(22), groupStep(23), groupStep(24), groupStep(25), kVoiceDataStep};
constexpr Step kSave37[] = {basePrlStep(0), basePrlStep(1), groupStep(2), groupStep(14), groupStep(4), groupStep(5),
    groupStep(3), groupStep(7), groupStep(8), groupStep(9), groupStep(15), groupStep(16), groupStep(19), groupStep(21),
    groupStep(22), groupStep(23), groupStep(24), groupStep(25), kVoiceDataStep};
constexpr Block kBlocks37[] = {kSpcBlock, {operTypes({0, 1}), kLoad37, kSave37}, kKind10Block, kRfBlock};
constexpr Step kLoad38[] = {basePrlStep(0), basePrlStep(1), groupStep(1), groupStep(2), groupStep(14), groupStep(4),
    groupStep(5), groupStep(6), groupStep(3), groupStep(7), groupStep(8), groupStep(9), groupStep(15), groupStep(16),
    kServiceTableStep, groupStep(21), groupStep(23), groupStep(24), groupStep(25), groupStep(22), groupStep(27),
    kPhoneValueStep, groupStep(28), kVoiceDataStep};
constexpr Step kSave38[] = {basePrlStep(0), basePrlStep(1), groupStep(2), groupStep(14), groupStep(4), groupStep(5),
    groupStep(6), groupStep(3), groupStep(7), groupStep(8), groupStep(9), groupStep(15), groupStep(16), groupStep(19),
    groupStep(21), groupStep(23), groupStep(24), groupStep(25), groupStep(22), groupStep(27), groupStep(28),
    kVoiceDataStep};
constexpr Block kBlocks38[] = {kSpcBlock, {operTypes({0, 1}), kLoad38, kSave38}, kKind10Block, kRfBlock};
constexpr Step kLoad40[] = {basePrlStep(0), basePrlStep(1), groupStep(1), groupStep(2), groupStep(14), groupStep(4),
    groupStep(5), groupStep(3), groupStep(7), groupStep(8), groupStep(9), groupStep(15), groupStep(16),
    kServiceTableStep, groupStep(21), groupStep(23), groupStep(24), groupStep(25), groupStep(22), groupStep(28),
    groupStep(27), groupStep(29), kVoiceDataStep};
constexpr Step kSave40[] = {basePrlStep(0, true), basePrlStep(1, true), groupStep(2), groupStep(14), groupStep(4),
    groupStep(5), groupStep(3), groupStep(7), groupStep(8), groupStep(9), groupStep(15), groupStep(16), groupStep(19),
    groupStep(21), groupStep(23), groupStep(24), groupStep(25), groupStep(22), groupStep(28), groupStep(27),
    groupStep(29), kVoiceDataStep};
constexpr Block kBlocks40[] = {kSpcBlock, {operTypes({0, 1}), kLoad40, kSave40}, kKind10Block, kRfBlock};
constexpr Step kLoad39[] = {basePrlStep(0), groupStep(3), groupStep(7), groupStep(27), groupStep(14), kPhoneValueStep,
    groupStep(28), groupStep(16), groupStep(29), groupStep(30), groupStep(15), groupStep(25)};
constexpr Step kSave39[] = {basePrlStep(0), groupStep(3), groupStep(7), groupStep(27), groupStep(14), groupStep(28),
    groupStep(16), groupStep(29), groupStep(30), groupStep(15), groupStep(25)};
constexpr Block kBlocks39[] = {kSpcBlock, {operTypes({0, 1}), kLoad39, kSave39}, {operTypes({3}), kRf39, kRf39}};
constexpr int kStreams39[] = {3, 7, 17, 27, 14, 28, 16, 29, 30, 15, 25};

} // namespace

constinit const ModelClass kIvrelOlva{
    .number = 35,
    .name = "OrvelModelIvrelOlva",
    .clsid = makeGuid("48D9D77A-92F3-11D4-B527-0008C7D32C94"),
    .progId = "Tarrow.OrvelModelIvrelOlva.1",
    .versionIndependentProgId = "Tarrow.OrvelModelIvrelOlva",
    .description = "OrvelModelIvrelOlva Class",
    .typeLib = kTarrowLibrary,
    .groups = kMembers35,
    .creationOrder = {},
    .queryOrder = kKinds35,
    .roamingLists = kListsInBase,
    .featureA = {true, 0},
    .featureB = {true, 0},
    .blocks = kBlocks35,
    .loadRule = PrlRule::Result,
    .saveRule = PrlRule::Send,
    .loadCount = {{24, 24, 3, 3}, 2},
    .saveCount = {{24, 24, 5, 5}, 4},
    .responseCodes = callbackCodes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14, 15, 16, 17, 19, 20, 21, 22, 23, 24, 25}),
    .create = kCreate38,
    .createReportsErrors = true,
    .swVersion = MethodPolicy::Ignore,
    .feature = MethodPolicy::Perform,
    .loadDialingPlan = MethodPolicy::NotImplemented,
    .loadCarrierBranding = MethodPolicy::NotImplemented,
    .loadPrl = MethodPolicy::Perform,
    .streams = MethodPolicy::Perform,
    .streamOrder = kKinds35,
    .sidNidImport = false,
    .zrnExtras = false,
    .base = &kVoiceBase,
};

constinit const ModelClass kIvrelWendo{
    .number = 36,
    .name = "OrvelModelIvrelWendo",
    .clsid = makeGuid("48D9D77C-92F3-11D4-B527-0008C7D32C94"),
    .progId = "Tarrow.OrvelModelIvrelWendo.1",
    .versionIndependentProgId = "Tarrow.OrvelModelIvrelWendo",
    .description = "OrvelModelIvrelWendo Class",
    .typeLib = kTarrowLibrary,
    .groups = kMembers36,
    .creationOrder = {},
    .queryOrder = kKinds36,
    .roamingLists = kListsInBase,
    .featureA = {true, 0},
    .featureB = {true, 0},
    .blocks = kBlocks36,
    .loadRule = PrlRule::Result,
    .saveRule = PrlRule::Send,
    .loadCount = {{25, 25, 3, 3}, 2},
    .saveCount = {{25, 25, 5, 5}, 4},
    .responseCodes = callbackCodes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14, 15, 16, 17, 19, 20, 21, 22, 23, 24, 25, 28}),
    .create = kCreate38,
    .createReportsErrors = true,
    .swVersion = MethodPolicy::Ignore,
    .feature = MethodPolicy::Perform,
    .loadDialingPlan = MethodPolicy::NotImplemented,
    .loadCarrierBranding = MethodPolicy::NotImplemented,
    .loadPrl = MethodPolicy::Perform,
    .streams = MethodPolicy::Perform,
    .streamOrder = kKinds36,
    .sidNidImport = false,
    .zrnExtras = false,
    .base = &kVoiceBase,
};

constinit const ModelClass kHeskelRuvo{
    .number = 37,
    .name = "OrvelModelHeskelRuvo",
    .clsid = makeGuid("5CA40642-E586-11D4-B530-0008C7D32C94"),
    .progId = "Tarrow.OrvelModelHeskelRuvo.1",
    .versionIndependentProgId = "Tarrow.OrvelModelHeskelRuvo",
    .description = "OrvelModelHeskelRuvo Class",
    .typeLib = kTarrowLibrary,
    .groups = kMembers37,
    .creationOrder = {},
    .queryOrder = kKinds37,
    .roamingLists = kListsInBase,
    .featureA = {},
    .featureB = {true, 0},
    .blocks = kBlocks37,
    .loadRule = PrlRule::Result,
    .saveRule = PrlRule::Send,
    .loadCount = {{24, 24, 3, 3}, 2},
    .saveCount = {{24, 24, 5, 5}, 4},
    .responseCodes = callbackCodes({1, 2, 3, 4, 5, 7, 8, 9, 10, 14, 15, 16, 17, 19, 20, 21, 22, 23, 24, 25}),
    .create = kCreate37,
    .createReportsErrors = true,
    .swVersion = MethodPolicy::Ignore,
    .feature = MethodPolicy::Perform,
    .loadDialingPlan = MethodPolicy::NotImplemented,
    .loadCarrierBranding = MethodPolicy::NotImplemented,
    .loadPrl = MethodPolicy::Perform,
    .streams = MethodPolicy::Perform,
    .streamOrder = kKinds37,
    .sidNidImport = false,
    .zrnExtras = false,
    .base = &kVoiceBase,
};

constinit const ModelClass kLorvinWendo{
    .number = 38,
    .name = "OrvelModelLorvinWendo",
    .clsid = makeGuid("AC28CACF-543F-11D5-B535-0008C7D32C94"),
    .progId = "Tarrow.OrvelModelLorvinWendo.1",
    .versionIndependentProgId = "Tarrow.OrvelModelLorvinWendo",
    .description = "OrvelModelLorvinWendo Class",
    .typeLib = kTarrowLibrary,
    .groups = kMembers38,
    .creationOrder = {},
    .queryOrder = kKinds38,
    .roamingLists = kListsInBase,
    .featureA = {true, 0},
    .featureB = {true, 0},
    .blocks = kBlocks38,
    .loadRule = PrlRule::Result,
    .saveRule = PrlRule::Send,
    .loadCount = {{25, 25, 3, 3}, 2},
    .saveCount = {{25, 25, 5, 5}, 4},
    .responseCodes = callbackCodes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14, 15, 16, 17, 19, 20, 21, 22, 23, 24, 25, 27, 28}),
    .create = kCreate38,
    .createReportsErrors = true,
    .swVersion = MethodPolicy::Ignore,
    .feature = MethodPolicy::Perform,
    .loadDialingPlan = MethodPolicy::NotImplemented,
    .loadCarrierBranding = MethodPolicy::NotImplemented,
    .loadPrl = MethodPolicy::Perform,
    .streams = MethodPolicy::Perform,
    .streamOrder = kKinds38,
    .sidNidImport = false,
    .zrnExtras = false,
    .base = &kVoiceBase,
};

constinit const ModelClass kJessorDallo{
    .number = 39,
    .name = "OrvelModelJessorDallo",
    .clsid = makeGuid("2C265259-A161-11D5-B53A-0008C7D32C94"),
    .progId = "Tarrow.OrvelModelJessorDallo.1",
    .versionIndependentProgId = "Tarrow.OrvelModelJessorDallo",
    .description = "OrvelModelJessorDallo Class",
    .typeLib = kTarrowLibrary,
    .groups = kMembers39,
    .creationOrder = {},
    .queryOrder = kKinds39,
    .roamingLists = kListsInBase,
    .featureA = {},
    .featureB = {},
    .blocks = kBlocks39,
    .loadRule = PrlRule::Result,
    .saveRule = PrlRule::Send,
    .loadCount = {{12, 12, 0, 2}, 0},
    .saveCount = {{14, 14, 0, 4}, 0},
    .responseCodes = callbackCodes({3, 7, 14, 15, 16, 17, 25, 27, 28, 29, 30}),
    .create = {},
    .createReportsErrors = false,
    .swVersion = MethodPolicy::Ignore,
    .feature = MethodPolicy::NotImplemented,
    .loadDialingPlan = MethodPolicy::NotImplemented,
    .loadCarrierBranding = MethodPolicy::NotImplemented,
    .loadPrl = MethodPolicy::Perform,
    .streams = MethodPolicy::Perform,
    .streamOrder = kStreams39,
    .sidNidImport = false,
    .zrnExtras = false,
    .base = &kQuietBase,
};

constinit const ModelClass kNubrelDallo{
    .number = 40,
    .name = "OrvelModelNubrelDallo",
    .clsid = makeGuid("359F24A8-08D7-4248-BA1A-5018F8118211"),
    .progId = "Tarrow.OrvelModelNubrelDallo.1",
    .versionIndependentProgId = "Tarrow.OrvelModelNubrelDallo",
    .description = "OrvelModelNubrelDallo Class",
    .typeLib = kTarrowLibrary,
    .groups = kMembers40,
    .creationOrder = {},
    .queryOrder = kKinds40,
    .roamingLists = kListsInBase,
    .featureA = {true, 0},
    .featureB = {true, 0},
    .blocks = kBlocks40,
    .loadRule = PrlRule::Result,
    .saveRule = PrlRule::Send,
    .loadCount = {{27, 27, 0, 3}, 0},
    .saveCount = {{27, 27, 0, 5}, 0},
    .responseCodes = callbackCodes(
        {1, 2, 3, 4, 5, 7, 8, 9, 10, 14, 15, 16, 17, 19, 20, 21, 22, 23, 24, 25, 27, 28, 29}),
    .create = kCreate40,
    .createReportsErrors = true,
    .swVersion = MethodPolicy::Ignore,
    .feature = MethodPolicy::Perform,
    .loadDialingPlan = MethodPolicy::NotImplemented,
    .loadCarrierBranding = MethodPolicy::NotImplemented,
    .loadPrl = MethodPolicy::Perform,
    .streams = MethodPolicy::Perform,
    .streamOrder = kKinds40,
    .sidNidImport = false,
    .zrnExtras = false,
    .base = &kVoiceBase,
};

} // namespace vemo::models
