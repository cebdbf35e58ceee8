// Models 08 and 09, the Ostrin handsets: carrier branding, no feature flag.
// The SPC goes first for every operation type (on save before the offline
// switch); the main block (types 0 and 1) loads or saves the groups (the
// save skips group 1), OstrinRuvo after its two roaming lists (result rule
// on load, the strict rule on save); then the common and extended blocks.
// Create gives group 10 its two constants and drops failures.
// LoadCarrierBrandingInfo hands the first 300 bytes to group 8; the ZRN
// extras (lists, then the branding block fetched from group 8) follow
// SaveToStream of type 0.
#include "models/framework/model_blocks.h"
#include "models/set2/set2_classes.h"

namespace vemo::models::set2 {
namespace {

constexpr Step kOpening[] = {kSpcStep};

constexpr int kOstrinOlvaQuery[] = {1, 4, 5, 6, 7, 8, 9, 10, 11, 12, 2, 14, 16, 13};
constexpr Step kOstrinOlvaLoad[] = {groupStep(1), groupStep(4), groupStep(5), groupStep(6), groupStep(7), groupStep(8),
    groupStep(9), groupStep(2), groupStep(14), groupStep(16)};
constexpr int kOstrinOlvaStream[] = {1, 4, 5, 6, 7, 8, 9, 10, 2, 14, 16};

// Model 09: model 08's lists without group 6, its two roaming lists first
// on load.
constexpr auto kOstrinRuvoQuery = without<kOstrinOlvaQuery, 6>();
constexpr Step kPrlSteps[] = {kPrlStep};
constexpr auto kOstrinOlvaLoadWithout6 = without<kOstrinOlvaLoad, 6>();
constexpr auto kOstrinRuvoLoad = joined<kPrlSteps, kOstrinOlvaLoadWithout6>();
constexpr auto kOstrinRuvoStream = without<kOstrinOlvaStream, 6>();

constexpr ModelClass ostrinOlva()
{
    auto row = classRow(8);
    row.queryOrder = kOstrinOlvaQuery;
    row.opening = kOpening;
    row.blocks = kHandsetBlocks<kOstrinOlvaLoad>;
    row.loadCount = {{15, 12, 2, 1}, 1};
    row.saveCount = {{16, 13, 4, 3}, 3};
    row.create = kGroup10Constants;
    row.loadCarrierBranding = MethodPolicy::Perform;
    row.streamOrder = kOstrinOlvaStream;
    return row;
}

// Model 08's description with its own identity, groups and two roaming
// lists.
constexpr ModelClass ostrinRuvo()
{
    auto row = withIdentity(ostrinOlva(), 9);
    row.queryOrder = kOstrinRuvoQuery;
    row.blocks = kHandsetBlocks<kOstrinRuvoLoad>;
    row.loadCount = {{16, 13, 2, 1}, 1};
    row.saveCount = {{17, 14, 4, 3}, 3};
    row.streamOrder = kOstrinRuvoStream;
    return row;
}

} // namespace

constinit const ModelClass kOstrinOlva = ostrinOlva();
constinit const ModelClass kOstrinRuvo = ostrinRuvo();

} // namespace vemo::models::set2
