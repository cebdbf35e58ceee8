// Models 13 to 18, the ZRT handsets (first-set classes, described here
// beside the handsets whose blocks they share): twelve groups (kinds 1, 2,
// 4, 5, 7, 8, 14, 16, 10, 11, 12, 13), a dialing plan, no feature flag.
// The main block (types 0 and 1) sends the SPC, reads or sends the roaming
// list of NAM 0 (Nerro, Lissel and Sefti only, with the result rule both
// ways), reads or sends the dialing plan, then the groups (the save skips
// group 1); then the common and extended blocks. Create gives group 10 the
// constant 33 twice and drops failures. Streams load 1, 2, 4, 5, 7, 8, 14,
// 16, 10 and save group 2 after 4 and 5; the ZRN extras write the list and
// the "DialingPlan" stream.
#include "models/set2/handset_blocks.h"
#include "models/set2/set2_classes.h"

namespace vemo::models::set2 {
namespace {

constexpr int kQuery[] = {1, 2, 4, 5, 7, 8, 14, 16, 10, 11, 12, 13};

constexpr Step kPrlLoad[] = {kSpcStep, kPrlStep, kDialingPlanStep, groupStep(1), groupStep(2), groupStep(4),
    groupStep(5), groupStep(7), groupStep(8), groupStep(14), groupStep(16)};

constexpr Step kPlanLoad[] = {kSpcStep, kDialingPlanStep, groupStep(1), groupStep(2), groupStep(4), groupStep(5),
    groupStep(7), groupStep(8), groupStep(14), groupStep(16)};

constexpr int kLoadStream[] = {1, 2, 4, 5, 7, 8, 14, 16, 10};
constexpr int kSaveStream[] = {1, 4, 5, 2, 7, 8, 14, 16, 10};

constexpr CreateCall kCreate[] = {
    {10, 6, CreateArgument::Constant, 33},
    {10, 8, CreateArgument::Constant, 33},
};

// One ZRT handset: the PRL variant where the register gives it the list of
// NAM 0, else the dialing plan alone.
constexpr ModelClass zrt(int number)
{
    auto row = classRow(number);
    const bool prl = row.roamingLists > 0;
    // The list of NAM 0 is one more event on a load or save of type 0 or 1.
    row = withHandsetCounts(row, prl ? 15 : 14);
    row.queryOrder = kQuery;
    row.blocks = prl ? std::span<const Block>(kHandsetBlocks<kPrlLoad>)
                     : std::span<const Block>(kHandsetBlocks<kPlanLoad>);
    row.saveRule = PrlRule::Result;
    row.create = kCreate;
    row.loadDialingPlan = MethodPolicy::Perform;
    row.streamOrder = kLoadStream;
    row.saveStreamOrder = kSaveStream;
    return row;
}

} // namespace

constinit const ModelClass kZrtNerro = zrt(13);
constinit const ModelClass kZrtKembo = zrt(14);
constinit const ModelClass kZrtLissel = zrt(15);
constinit const ModelClass kZrtMoska = zrt(16);
constinit const ModelClass kZrtPomel = zrt(17);
constinit const ModelClass kZrtSefti = zrt(18);

} // namespace vemo::models::set2
