// Models 35 to 40, the newer generation, on the shared base's step kinds
// (roaming lists per NAM, item 372 before kind 19, item 1015 before kind
// 28, the voice data). Blocks: S every type but 3 (the SPC), A types 0 and
// 1 (the lists and groups; a save skips kind 1 and has no item steps), B
// types 0 to 2 (kind 10), R type 3 (kinds 17 and 20). The counts are the
// ones the classes report, which differ from the events some loads fire
// (model 38 fires 26 on a load of type 0 and says 25). Constant data.
#include "models/framework/newer_models.h"

#include "models/framework/model_register.h"

namespace vemo::models {
namespace {

constexpr Step kSpc[] = {kSpcStep};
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
constexpr auto kCreate40 = std::span<const CreateCall>(kCreate38).subspan(1);
// clang-format on

// The kinds in member order, which is also the QueryInterface and the
// stream order (model 39 streams every kind but 4).
constexpr int kKinds35[] = {1, 2, 14, 4, 5, 6, 3, 7, 8, 10, 9, 15, 16, 17, 19, 20, 21, 23, 24, 25, 22};
constexpr int kKinds36[] = {1, 2, 14, 4, 5, 6, 3, 7, 8, 10, 9, 15, 16, 17, 19, 20, 21, 23, 24, 25, 22, 28};
constexpr int kKinds37[] = {1, 2, 14, 4, 5, 3, 7, 8, 10, 9, 15, 16, 17, 19, 20, 21, 23, 24, 22, 25};
constexpr int kKinds38[] = {1, 2, 14, 4, 5, 6, 3, 7, 8, 10, 9, 15, 16, 17, 19, 20, 21, 23, 24, 25, 22, 27, 28};
constexpr int kKinds39[] = {3, 7, 17, 27, 14, 28, 16, 29, 30, 15, 4, 25};
constexpr int kKinds40[] = {1, 2, 14, 4, 5, 3, 7, 8, 10, 9, 15, 16, 17, 19, 20, 21, 23, 24, 25, 22, 28, 27, 29};
constexpr int kStreams39[] = {3, 7, 17, 27, 14, 28, 16, 29, 30, 15, 25};

// Block A of each class on load; its save follows from it.
constexpr Step kLoad35[] = {basePrlStep(0), basePrlStep(1), groupStep(1), groupStep(2), groupStep(14), groupStep(4),
    groupStep(5), groupStep(6), groupStep(3), groupStep(7), groupStep(8), groupStep(9), groupStep(15), groupStep(16),
    kServiceTableStep, groupStep(21), groupStep(23), groupStep(24), groupStep(25), groupStep(22), kVoiceDataStep};
constexpr Step kLoad36[] = {basePrlStep(0), basePrlStep(1), groupStep(1), groupStep(2), groupStep(14), groupStep(4),
    groupStep(5), groupStep(6), groupStep(3), groupStep(7), groupStep(8), groupStep(9), groupStep(15), groupStep(16),
    kServiceTableStep, groupStep(21), groupStep(23), groupStep(24), groupStep(25), groupStep(22), groupStep(28),
    kVoiceDataStep};
constexpr Step kLoad37[] = {basePrlStep(0), basePrlStep(1), groupStep(1), groupStep(2), groupStep(14), groupStep(4),
    groupStep(5), groupStep(3), groupStep(7), groupStep(8), groupStep(9), groupStep(15), groupStep(16),
    kServiceTableStep, groupStep(21), groupStep(22), groupStep(23), groupStep(24), groupStep(25), kVoiceDataStep};
constexpr Step kLoad38[] = {basePrlStep(0), basePrlStep(1), groupStep(1), groupStep(2), groupStep(14), groupStep(4),
    groupStep(5), groupStep(6), groupStep(3), groupStep(7), groupStep(8), groupStep(9), groupStep(15), groupStep(16),
    kServiceTableStep, groupStep(21), groupStep(23), groupStep(24), groupStep(25), groupStep(22), groupStep(27),
    kPhoneValueStep, groupStep(28), kVoiceDataStep};
constexpr Step kLoad39[] = {basePrlStep(0), groupStep(3), groupStep(7), groupStep(27), groupStep(14), kPhoneValueStep,
    groupStep(28), groupStep(16), groupStep(29), groupStep(30), groupStep(15), groupStep(25)};
constexpr Step kLoad40[] = {basePrlStep(0), basePrlStep(1), groupStep(1), groupStep(2), groupStep(14), groupStep(4),
    groupStep(5), groupStep(3), groupStep(7), groupStep(8), groupStep(9), groupStep(15), groupStep(16),
    kServiceTableStep, groupStep(21), groupStep(23), groupStep(24), groupStep(25), groupStep(22), groupStep(28),
    groupStep(27), groupStep(29), kVoiceDataStep};
constexpr auto kSave35 = saveStepsOf<kLoad35>();
constexpr auto kSave36 = saveStepsOf<kLoad36>();
constexpr auto kSave37 = saveStepsOf<kLoad37>();
constexpr auto kSave38 = saveStepsOf<kLoad38>();
constexpr auto kSave39 = saveStepsOf<kLoad39>();
// Model 40 sends its lists accepting phone code 60.
constexpr auto kSave40 = acceptingCode60(saveStepsOf<kLoad40>());

constexpr std::uint64_t kCodes35 = callbackCodes(
    {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14, 15, 16, 17, 19, 20, 21, 22, 23, 24, 25});
constexpr std::uint64_t kCodes37 = kCodes35 & ~callbackCodes({6});

constexpr Block kBlocks35[] = {kSpcBlock, {operTypes({0, 1}), kLoad35, kSave35}, kKind10Block, kRfBlock};
constexpr Block kBlocks36[] = {kSpcBlock, {operTypes({0, 1}), kLoad36, kSave36}, kKind10Block, kRfBlock};
constexpr Block kBlocks37[] = {kSpcBlock, {operTypes({0, 1}), kLoad37, kSave37}, kKind10Block, kRfBlock};
constexpr Block kBlocks38[] = {kSpcBlock, {operTypes({0, 1}), kLoad38, kSave38}, kKind10Block, kRfBlock};
constexpr Block kBlocks39[] = {kSpcBlock, {operTypes({0, 1}), kLoad39, kSave39}, {operTypes({3}), kRf39, kRf39}};
constexpr Block kBlocks40[] = {kSpcBlock, {operTypes({0, 1}), kLoad40, kSave40}, kKind10Block, kRfBlock};

// What the six share: the base with the voice data, Create reporting its
// failures, Feature setting the voice flags, LoadDialingPlan and
// LoadCarrierBrandingInfo not implemented, the base's stream extras only.
constexpr ModelClass newerRow(int number)
{
    auto row = classRow(number);
    row.createReportsErrors = true;
    row.feature = MethodPolicy::Perform;
    row.loadDialingPlan = MethodPolicy::NotImplemented;
    row.loadCarrierBranding = MethodPolicy::NotImplemented;
    row.zrnExtras = false;
    row.base = &kVoiceBase;
    return row;
}

// All but model 39: the kinds in member order are also the stream order,
// and Create is model 38's unless the row says otherwise.
constexpr ModelClass newerRow(int number, std::span<const int> kinds, std::span<const Block> blocks)
{
    auto row = newerRow(number);
    row.queryOrder = kinds;
    row.streamOrder = kinds;
    row.blocks = blocks;
    row.create = kCreate38;
    return row;
}

constexpr ModelClass ivrelOlva()
{
    auto row = newerRow(35, kKinds35, kBlocks35);
    row.loadCount = {{24, 24, 3, 3}, 2};
    row.saveCount = {{24, 24, 5, 5}, 4};
    row.responseCodes = kCodes35;
    return row;
}

constexpr ModelClass ivrelWendo()
{
    auto row = newerRow(36, kKinds36, kBlocks36);
    row.loadCount = {{25, 25, 3, 3}, 2};
    row.saveCount = {{25, 25, 5, 5}, 4};
    row.responseCodes = kCodes35 | callbackCodes({28});
    return row;
}

constexpr ModelClass heskelRuvo()
{
    auto row = newerRow(37, kKinds37, kBlocks37);
    row.loadCount = {{24, 24, 3, 3}, 2};
    row.saveCount = {{24, 24, 5, 5}, 4};
    row.responseCodes = kCodes37;
    row.create = kCreate37;
    return row;
}

constexpr ModelClass lorvinWendo()
{
    auto row = newerRow(38, kKinds38, kBlocks38);
    row.loadCount = {{25, 25, 3, 3}, 2};
    row.saveCount = {{25, 25, 5, 5}, 4};
    row.responseCodes = kCodes35 | callbackCodes({27, 28});
    return row;
}

// No temporary file, no feature or voice flags, no Create call, kind 4
// aggregated but neither driven nor streamed.
constexpr ModelClass jessorDallo()
{
    auto row = newerRow(39);
    row.queryOrder = kKinds39;
    row.blocks = kBlocks39;
    row.loadCount = {{12, 12, 0, 2}, 0};
    row.saveCount = {{14, 14, 0, 4}, 0};
    row.responseCodes = callbackCodes({3, 7, 14, 15, 16, 17, 25, 27, 28, 29, 30});
    row.createReportsErrors = false;
    row.feature = MethodPolicy::NotImplemented;
    row.streamOrder = kStreams39;
    row.base = &kQuietBase;
    return row;
}

constexpr ModelClass nubrelDallo()
{
    auto row = newerRow(40, kKinds40, kBlocks40);
    row.loadCount = {{27, 27, 0, 3}, 0};
    row.saveCount = {{27, 27, 0, 5}, 0};
    row.responseCodes = kCodes37 | callbackCodes({27, 28, 29});
    row.create = kCreate40;
    return row;
}

} // namespace

constinit const ModelClass kIvrelOlva = ivrelOlva();
constinit const ModelClass kIvrelWendo = ivrelWendo();
constinit const ModelClass kHeskelRuvo = heskelRuvo();
constinit const ModelClass kLorvinWendo = lorvinWendo();
constinit const ModelClass kJessorDallo = jessorDallo();
constinit const ModelClass kNubrelDallo = nubrelDallo();

} // namespace vemo::models
