// Model 02: fourteen groups (model 01's without group 15), no roaming lists
// and no feature flag. Load and save run the main block (SPC, groups; the
// save skips group 1) for operation types 0 and 1, then the common and
// extended blocks. LoadPRL and FeatureQueryMask accept anything and keep
// nothing; Create sets group 10's constants and reports its first failure;
// the streams move the groups only.
#include "models/set2/handset_blocks.h"
#include "models/set2/set2_classes.h"

namespace vemo::models::set2 {
namespace {

// Model 01's QueryInterface and stream orders without group 15 (nor the
// groups 16 to 18 of the handsets after it); its load has neither group 15
// nor the roaming lists.
constexpr auto kMendleOlvaQuery = without<kMendleQuery, 15, 16, 17, 18>();
constexpr Step kMendleOlvaLoad[] = {kSpcStep, groupStep(1), groupStep(3), groupStep(4), groupStep(5), groupStep(6),
    groupStep(7), groupStep(8), groupStep(9), groupStep(2), groupStep(14)};
constexpr auto kMendleOlvaStream = without<kMendleStream, 15, 16, 17>();

constexpr ModelClass mendleOlva()
{
    auto row = withHandsetCounts(classRow(2), 15);
    row.queryOrder = kMendleOlvaQuery;
    row.blocks = kHandsetBlocks<kMendleOlvaLoad>;
    row.saveRule = PrlRule::Result;
    row.create = kGroup10Constants;
    row.createReportsErrors = true;
    row.loadPrl = MethodPolicy::Ignore;
    row.streamOrder = kMendleOlvaStream;
    row.zrnExtras = false;
    return row;
}

} // namespace

constinit const ModelClass kMendleOlva = mendleOlva();

} // namespace vemo::models::set2
