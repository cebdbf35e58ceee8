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
#include "models/set2/handset_blocks.h"
#include "models/set2/set2_classes.h"

namespace vemo::models::set2 {
namespace {

// Model 04: every group of model 01 and group 16; its load and query
// order are kMendleGarvoLoad and kMendleGarvoQuery (model_blocks.h).
constexpr auto kGarvoStream = std::span<const int>(kMendleStream).first(13);

// Models 05, 06 and 11: model 04's lists without groups 6 and 15; model 03
// without group 16 either.
constexpr auto kGroup16Query = without<kMendleGarvoQuery, 6, 15>();
constexpr auto kGroup16Load = without<kMendleGarvoLoad, 6, 15>();
constexpr auto kEskarStream = without<kGarvoStream, 6, 15>();
constexpr auto kMendleRuvoQuery = std::span<const int>(kGroup16Query).first(13);
constexpr auto kMendleRuvoLoad = std::span<const Step>(kGroup16Load).first(11);
constexpr auto kMendleRuvoStream = std::span<const int>(kEskarStream).first(10);

constexpr CreateCall kGarvoCreate[] = {
    kGroup10Constants[0],
    kGroup10Constants[1],
    kTriModeCreate[3],
};

// Model 07: model 01's blocks with four roaming lists; group 15 is the
// last member but created sixth, and answered after group 5.
constexpr int kVolbyOlvaQuery[] = {1, 3, 4, 5, 15, 6, 7, 8, 9, 10, 11, 12, 13, 2, 14};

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

// Models 03, 04, 05 and 11: Create reports its first failure.
constexpr ModelClass reportingRow(int number)
{
    auto row = classRow(number);
    row.create = kGroup10Constants;
    row.createReportsErrors = true;
    return row;
}

constexpr ModelClass mendleRuvo()
{
    auto row = withHandsetCounts(reportingRow(3), 16);
    row.queryOrder = kMendleRuvoQuery;
    row.blocks = kHandsetBlocks<kMendleRuvoLoad>;
    row.streamOrder = kMendleRuvoStream;
    return row;
}

constexpr ModelClass mendleGarvo()
{
    auto row = withHandsetCounts(reportingRow(4), 19);
    row.queryOrder = kMendleGarvoQuery;
    row.blocks = kHandsetBlocks<kMendleGarvoLoad>;
    row.create = kGarvoCreate;
    row.streamOrder = kGarvoStream;
    return row;
}

// Models 05, 06 and 11: model 03's steps with group 16; their own stream
// order.
constexpr ModelClass withGroup16(ModelClass row, std::span<const int> stream)
{
    row = withHandsetCounts(row, 17);
    row.queryOrder = kGroup16Query;
    row.blocks = kHandsetBlocks<kGroup16Load>;
    row.streamOrder = stream;
    return row;
}

constexpr ModelClass volbyRuvo()
{
    auto row = withGroup16(classRow(6), kEskarStream);
    row.create = kVolbyRuvoCreate;
    return row;
}

constexpr ModelClass volbyOlva()
{
    auto row = withHandsetCounts(classRow(7), 20);
    row.queryOrder = kVolbyOlvaQuery;
    row.blocks = kHandsetBlocks<kMendleBiskoLoad>;
    row.create = kVolbyOlvaCreate;
    row.streamOrder = std::span<const int>(kMendleStream).first(12);
    row.sidNidImport = true;
    return row;
}

// Model 04's description with its own identity and groups, feature A and
// model 01's Create.
constexpr ModelClass halvoOlva()
{
    auto row = withIdentity(mendleGarvo(), 23);
    row.queryOrder = kHalvoQuery;
    row.create = kFeatureACreate;
    row.createReportsErrors = false;
    return row;
}

} // namespace

constinit const ModelClass kMendleRuvo = mendleRuvo();
constinit const ModelClass kMendleGarvo = mendleGarvo();
constinit const ModelClass kMendleDovel = withGroup16(reportingRow(5), kMendleRuvoStream);
constinit const ModelClass kMendleEskar = withGroup16(reportingRow(11), kEskarStream);
constinit const ModelClass kVolbyRuvo = volbyRuvo();
constinit const ModelClass kVolbyOlva = volbyOlva();
constinit const ModelClass kHalvoOlva = halvoOlva();

} // namespace vemo::models::set2
