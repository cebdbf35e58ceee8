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
#include "models/framework/model_register.h"
#include "models/set2/handset_blocks.h"
#include "models/set2/set2_classes.h"

namespace vemo::models::set2 {
namespace {

using com::makeGuid;

constexpr Step kSpc{StepKind::Spc};
constexpr Step kPrl{StepKind::Prl};
constexpr Step kPlan{StepKind::DialingPlan};

constexpr int kQuery[] = {1, 2, 4, 5, 7, 8, 14, 16, 10, 11, 12, 13};

constexpr Step kPrlLoad[] = {kSpc, kPrl, kPlan, groupStep(1), groupStep(2), groupStep(4), groupStep(5), groupStep(7),
    groupStep(8), groupStep(14), groupStep(16)};
constexpr Step kPrlSave[] = {kSpc, kPrl, kPlan, groupStep(2), groupStep(4), groupStep(5), groupStep(7), groupStep(8),
    groupStep(14), groupStep(16)};
constexpr Block kPrlBlocks[] = {{operTypes({0, 1}), kPrlLoad, kPrlSave}, kCommonBlock, kExtendedBlock};

constexpr Step kPlanLoad[] = {kSpc, kPlan, groupStep(1), groupStep(2), groupStep(4), groupStep(5), groupStep(7),
    groupStep(8), groupStep(14), groupStep(16)};
constexpr Step kPlanSave[] = {kSpc, kPlan, groupStep(2), groupStep(4), groupStep(5), groupStep(7), groupStep(8),
    groupStep(14), groupStep(16)};
constexpr Block kPlanBlocks[] = {{operTypes({0, 1}), kPlanLoad, kPlanSave}, kCommonBlock, kExtendedBlock};

constexpr int kLoadStream[] = {1, 2, 4, 5, 7, 8, 14, 16, 10};
constexpr int kSaveStream[] = {1, 4, 5, 2, 7, 8, 14, 16, 10};

constexpr std::uint64_t kCodes = callbackCodes({1, 2, 4, 5, 7, 8, 10, 11, 12, 13, 14, 16});

constexpr CreateCall kCreate[] = {
    {10, 6, CreateArgument::Constant, 33},
    {10, 8, CreateArgument::Constant, 33},
};

// One ZRT handset: with a roaming list (the PRL variant) or with the
// dialing plan alone.
constexpr ModelClass zrt(int number, const char* name, CLSID clsid, const char* progId,
    const char* versionIndependentProgId, const char* description, std::span<const GroupMember> groups, bool prl)
{
    return ModelClass{
        .number = number,
        .name = name,
        .clsid = clsid,
        .progId = progId,
        .versionIndependentProgId = versionIndependentProgId,
        .description = description,
        .typeLib = kTarrowLibrary,
        .groups = groups,
        .creationOrder = {},
        .queryOrder = kQuery,
        .roamingLists = prl ? 1 : 0,
        .featureA = {},
        .featureB = {},
        .blocks = prl ? std::span<const Block>(kPrlBlocks) : std::span<const Block>(kPlanBlocks),
        .loadRule = PrlRule::Result,
        .saveRule = PrlRule::Result,
        .loadCount = prl ? CountTable{{15, 12, 1, 0}, 0} : CountTable{{14, 11, 1, 0}, 0},
        .saveCount = prl ? CountTable{{16, 13, 3, 2}, 2} : CountTable{{15, 12, 3, 2}, 2},
        .responseCodes = kCodes,
        .create = kCreate,
        .createReportsErrors = false,
        .swVersion = MethodPolicy::Ignore,
        .feature = MethodPolicy::Ignore,
        .loadDialingPlan = MethodPolicy::Perform,
        .loadCarrierBranding = MethodPolicy::Ignore,
        .streamOrder = kLoadStream,
        .sidNidImport = false,
        .zrnExtras = true,
        .saveStreamOrder = kSaveStream,
    };
}

} // namespace

// clang-format off
constinit const ModelClass kZrtNerro = zrt(13, "OrvelModelZRTNerro", makeGuid("62E36B46-EE0A-11D3-BF96-0008C78F17BD"),
    "Tarrow.OrvelModelZRTNerro.1", "Tarrow.OrvelModelZRTNerro", "OrvelModelZRTNerro Class", kMembers13, true);
constinit const ModelClass kZrtKembo = zrt(14, "OrvelModelZRTKembo", makeGuid("62E36B47-EE0A-11D3-BF96-0008C78F17BD"),
    "Tarrow.OrvelModelZRTKembo.1", "Tarrow.OrvelModelZRTKembo", "OrvelModelZRTKembo Class", kMembers14, false);
constinit const ModelClass kZrtLissel = zrt(15, "OrvelModelZRTLissel", makeGuid("62E36B48-EE0A-11D3-BF96-0008C78F17BD"),
    "Tarrow.OrvelModelZRTLissel.1", "Tarrow.OrvelModelZRTLissel", "OrvelModelZRTLissel Class", kMembers15, true);
constinit const ModelClass kZrtMoska = zrt(16, "OrvelModelZRTMoska", makeGuid("62E36B49-EE0A-11D3-BF96-0008C78F17BD"),
    "Tarrow.OrvelModelZRTMoska.1", "Tarrow.OrvelModelZRTMoska", "OrvelModelZRTMoska Class", kMembers16, false);
constinit const ModelClass kZrtPomel = zrt(17, "OrvelModelZRTPomel", makeGuid("62E36B4A-EE0A-11D3-BF96-0008C78F17BD"),
    "Tarrow.OrvelModelZRTPomel.1", "Tarrow.OrvelModelZRTPomel", "OrvelModelZRTPomel Class", kMembers17, false);
constinit const ModelClass kZrtSefti = zrt(18, "OrvelModelZRTSefti", makeGuid("62E36B4B-EE0A-11D3-BF96-0008C78F17BD"),
    "Tarrow.OrvelModelZRTSefti.1", "Tarrow.OrvelModelZRTSefti", "OrvelModelZRTSefti Class", kMembers18, true);
// clang-format on

} // namespace vemo::models::set2
