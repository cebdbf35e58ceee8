// Models 35 to 40, the newer generation, on the shared base's step kinds
// (roaming lists per NAM, item 372 before kind 19, item 1015 before kind
// 28, the voice data). Blocks: S every type but 3 (the SPC), A types 0 and
// 1 (the lists and groups; a save skips kind 1 and has no item steps), B
// types 0 to 2 (kind 10), R type 3 (kinds 17 and 20). The counts are the
// ones the classes report, which differ from the events some loads fire
// (model 38 fires 26 on a load of type 0 and says 25). Constant data.
#include "models/framework/newer_models.h"

#include "models/framework/model_blocks.h"

namespace vemo::models {
namespace {

constexpr BaseUse kVoiceBase{};
constexpr BaseUse kQuietBase{.tempStorage = false, .voiceFeatures = false};

// Create: the Olva calls (kinds 6, 5 and 15 get feature A, 9, 23 and 24
// feature B, kind 10 two constants); model 37 passes 0 for A, models 37
// and 40 have no kind 6.
// clang-format off
constexpr CreateCall kCreate37[] = {
    {5, 34, CreateArgument::Constant, 0}, {15, 18, CreateArgument::Constant, 0},
    kOlvaCreate[3], kOlvaCreate[4], kOlvaCreate[5], kOlvaCreate[6], kOlvaCreate[7]};
constexpr auto kCreate40 = std::span<const CreateCall>(kOlvaCreate).subspan(1);
// clang-format on

// The kinds in member order, which is also the QueryInterface and the
// stream order (model 39 streams every kind but 4); models 36 and 38 are
// model 35's with kind 28, and 27 before it.
constexpr int kKinds35[] = {1, 2, 14, 4, 5, 6, 3, 7, 8, 10, 9, 15, 16, 17, 19, 20, 21, 23, 24, 25, 22};
constexpr int kKinds27And28[] = {27, 28};
constexpr int kKind28[] = {28};
constexpr auto kKinds36 = joined<kKinds35, kKind28>();
constexpr int kKinds37[] = {1, 2, 14, 4, 5, 3, 7, 8, 10, 9, 15, 16, 17, 19, 20, 21, 23, 24, 22, 25};
constexpr auto kKinds38 = joined<kKinds35, kKinds27And28>();
constexpr int kKinds39[] = {3, 7, 17, 27, 14, 28, 16, 29, 30, 15, 4, 25};
// Model 40: model 35's kinds without 6, then 28, 27 and 29.
constexpr auto kKinds35Without6 = without<kKinds35, 6>();
constexpr int kTailKinds40[] = {28, 27, 29};
constexpr auto kKinds40 = joined<kKinds35Without6, kTailKinds40>();
constexpr int kStreams39[] = {3, 7, 17, 27, 14, 28, 16, 29, 30, 15, 25};

// Block A of each class on load; its save follows from it. Models 36 and
// 38 load model 35's lists and groups, then kind 28 (model 38: kind 27 and
// the phone value before it), then the voice data as 35 does; model 40
// loads them without kind 6, then kinds 28, 27 and 29.
constexpr Step kGroups35[] = {basePrlStep(0), basePrlStep(1), groupStep(1), groupStep(2), groupStep(14), groupStep(4),
    groupStep(5), groupStep(6), groupStep(3), groupStep(7), groupStep(8), groupStep(9), groupStep(15), groupStep(16),
    kServiceTableStep, groupStep(21), groupStep(23), groupStep(24), groupStep(25), groupStep(22)};
constexpr Step kTail38[] = {groupStep(27), kPhoneValueStep, groupStep(28), kVoiceDataStep};
constexpr auto kTail36 = std::span<const Step>(kTail38).last(2);
constexpr auto kTail35 = std::span<const Step>(kTail38).last(1);
constexpr auto kLoad35 = joined<kGroups35, kTail35>();
constexpr auto kLoad36 = joined<kGroups35, kTail36>();
constexpr Step kLoad37[] = {basePrlStep(0), basePrlStep(1), groupStep(1), groupStep(2), groupStep(14), groupStep(4),
    groupStep(5), groupStep(3), groupStep(7), groupStep(8), groupStep(9), groupStep(15), groupStep(16),
    kServiceTableStep, groupStep(21), groupStep(22), groupStep(23), groupStep(24), groupStep(25), kVoiceDataStep};
constexpr auto kLoad38 = joined<kGroups35, kTail38>();
constexpr Step kLoad39[] = {basePrlStep(0), groupStep(3), groupStep(7), groupStep(27), groupStep(14), kPhoneValueStep,
    groupStep(28), groupStep(16), groupStep(29), groupStep(30), groupStep(15), groupStep(25)};
constexpr auto kGroups40 = without<kGroups35, 6>();
constexpr Step kTail40[] = {groupStep(28), groupStep(27), groupStep(29), kVoiceDataStep};
constexpr auto kLoad40 = joined<kGroups40, kTail40>();
constexpr auto kSave40 = acceptingCode60(saveStepsOf<kLoad40>());

// Models 35 to 38 run a board's blocks (kBoardBlocks); model 39 calibrates
// group 17 alone; model 40 sends its lists accepting phone code 60.
constexpr Block kBlocks39[] = {kSpcBlock, kMainBlock<kLoad39>, kRf17Block};
constexpr Block kBlocks40[] = {kSpcBlock, {operTypes({0, 1}), kLoad40, kSave40}, kCommonBlock, kRfBlock};

// What the six share: a board's row with the base and the voice data,
// Feature setting the voice flags, the base's stream extras only.
constexpr ModelClass newerRow(int number)
{
    auto row = boardRow(number);
    row.feature = MethodPolicy::Perform;
    row.zrnExtras = false;
    row.base = &kVoiceBase;
    return row;
}

// All but model 39: the kinds in member order are also the stream order;
// Create is the Olva calls unless the class has its own.
constexpr ModelClass newerRow(int number, std::span<const int> kinds, std::span<const Block> blocks,
    std::span<const CreateCall> create = kOlvaCreate)
{
    auto row = newerRow(number);
    row.queryOrder = kinds;
    row.streamOrder = kinds;
    row.blocks = blocks;
    row.create = create;
    return row;
}

// No temporary file, no feature or voice flags, no Create call, kind 4
// aggregated but neither driven, streamed nor reached by PhoneResponse.
constexpr ModelClass jessorDallo()
{
    auto row = newerRow(39);
    row.queryOrder = kKinds39;
    row.blocks = kBlocks39;
    row.loadCount = {{12, 12, 0, 2}, 0};
    row.saveCount = {{14, 14, 0, 4}, 0};
    row.unroutedCodes = callbackCodes({4});
    row.createReportsErrors = false;
    row.feature = MethodPolicy::NotImplemented;
    row.streamOrder = kStreams39;
    row.base = &kQuietBase;
    return row;
}

constexpr ModelClass nubrelDallo()
{
    auto row = newerRow(40, kKinds40, kBlocks40, kCreate40);
    row.loadCount = {{27, 27, 0, 3}, 0};
    row.saveCount = {{27, 27, 0, 5}, 0};
    return row;
}

} // namespace

constinit const ModelClass kIvrelOlva = withBoardCounts(newerRow(35, kKinds35, kBoardBlocks<kLoad35>), 24);
constinit const ModelClass kIvrelWendo = withBoardCounts(newerRow(36, kKinds36, kBoardBlocks<kLoad36>), 25);
constinit const ModelClass kHeskelRuvo = withBoardCounts(newerRow(37, kKinds37, kBoardBlocks<kLoad37>, kCreate37), 24);
constinit const ModelClass kLorvinWendo = withBoardCounts(newerRow(38, kKinds38, kBoardBlocks<kLoad38>), 25);
constinit const ModelClass kJessorDallo = jessorDallo();
constinit const ModelClass kNubrelDallo = nubrelDallo();

} // namespace vemo::models
