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

constexpr int kGenericQuery[] = {18};
constexpr Step kLoad[] = {kSpcStep, groupStep(18)};
// The save sends no SPC.
constexpr Step kSave[] = {groupStep(18)};
constexpr Block kGenericBlocks[] = {{kEveryOperType, kLoad, kSave}};

constexpr ModelClass generic()
{
    auto row = classRow(28);
    row.queryOrder = kGenericQuery;
    row.blocks = kGenericBlocks;
    row.saveRule = PrlRule::Result;
    row.loadCount = {{2, 2, 2, 2}, 2};
    row.saveCount = {{4, 4, 4, 4}, 4};
    row.loadPrl = MethodPolicy::Ignore;
    row.streams = MethodPolicy::Ignore;
    row.zrnExtras = false;
    return row;
}

} // namespace

constinit const ModelClass kGeneric = generic();

} // namespace vemo::models::set2
