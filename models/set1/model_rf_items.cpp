// Model 34, the RF-items model: groups 17 and 20 and nothing else. It
// accepts operation type 3 only (any other fails at once, before the
// operation lock, with no event; so do the counts for it): the load reads
// both groups, the save takes the phone offline, writes both groups and
// resets the phone; no SPC, no roaming lists. Feature, LoadPRL,
// LoadDialingPlan and LoadCarrierBrandingInfo are not implemented; the
// stream transfers move both groups for every stream type, with no extras.
#include "models/framework/model_blocks.h"
#include "models/set1/set1_classes.h"

namespace vemo::models::set1 {
namespace {

constexpr int kGroups[] = {17, 20};
constexpr Block kBlocks[] = {kRfBlock};

constexpr ModelClass rfItems()
{
    auto row = classRow(34);
    row.queryOrder = kGroups;
    row.acceptedOperTypes = operTypes({3});
    row.blocks = kBlocks;
    row.saveRule = PrlRule::Result;
    row.loadCount = {{0, 0, 0, 3}, 0};
    row.saveCount = {{0, 0, 0, 5}, 0};
    row.feature = MethodPolicy::NotImplemented;
    row.loadDialingPlan = MethodPolicy::NotImplemented;
    row.loadCarrierBranding = MethodPolicy::NotImplemented;
    row.loadPrl = MethodPolicy::NotImplemented;
    row.streamOrder = kGroups;
    row.zrnExtras = false;
    return row;
}

} // namespace

constinit const ModelClass kRfItems = rfItems();

} // namespace vemo::models::set1
