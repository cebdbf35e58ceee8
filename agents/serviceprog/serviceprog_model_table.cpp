#include "agents/serviceprog/serviceprog_model_table.h"

#include <array>

#include "interfaces/orvel_tarrow.h"

namespace vemo::agents::serviceprog {

namespace {

// clang-format off
constexpr ModelIdRange kModelClasses[] = {
    {7, 7, &CLSID_OrvelModelMendleOlva},
    {8, 8, &CLSID_OrvelModelZRTKembo},
    {12, 12, &CLSID_OrvelModelMendleRuvo},
    {13, 13, &CLSID_OrvelModelZRTLissel},
    {14, 14, &CLSID_OrvelModelMendleGarvo},
    {15, 15, &CLSID_OrvelModelZRTMoska},
    {16, 16, &CLSID_OrvelModelZRTNerro},
    {17, 17, &CLSID_OrvelModelMendleBisko},
    {18, 18, &CLSID_OrvelModelMendleDovel},
    {19, 19, &CLSID_OrvelModelVolbyRuvo},
    {20, 20, &CLSID_OrvelModelVolbyOlva},
    {21, 21, &CLSID_OrvelModelOstrinOlva},
    {22, 22, &CLSID_OrvelModelOstrinRuvo},
    {26, 26, &CLSID_OrvelModelZRTPomel},
    {27, 27, &CLSID_OrvelModelZRTSefti},
    {29, 29, &CLSID_OrvelModelTolvaneOlva},
    {30, 30, &CLSID_OrvelModelTolvaneRuvo},
    {31, 31, &CLSID_OrvelModelMendleCimmer}, {39, 39, &CLSID_OrvelModelMendleCimmer},
    {32, 32, &CLSID_OrvelModelMendleEskar},
    {34, 34, &CLSID_OrvelModelMendleHulvo}, {44, 44, &CLSID_OrvelModelMendleHulvo}, {64, 64, &CLSID_OrvelModelMendleHulvo},
    {36, 36, &CLSID_OrvelModelMendleJorvi}, {40, 40, &CLSID_OrvelModelMendleJorvi},
    {37, 37, &CLSID_OrvelModelAndelWendo}, {61, 62, &CLSID_OrvelModelAndelWendo}, {86, 86, &CLSID_OrvelModelAndelWendo},
    {42, 42, &CLSID_OrvelModelMendleFenno}, {57, 57, &CLSID_OrvelModelMendleFenno}, {63, 63, &CLSID_OrvelModelMendleFenno},
    {48, 48, &CLSID_OrvelModelGildoOlva}, {50, 50, &CLSID_OrvelModelGildoOlva},
    {49, 49, &CLSID_OrvelModelGildoRuvo}, {51, 51, &CLSID_OrvelModelGildoRuvo},
    {52, 52, &CLSID_OrvelModelAndelOlva}, {54, 54, &CLSID_OrvelModelAndelOlva}, {84, 84, &CLSID_OrvelModelAndelOlva},
    {87, 87, &CLSID_OrvelModelAndelOlva},
    {53, 53, &CLSID_OrvelModelAndelRuvo}, {55, 55, &CLSID_OrvelModelAndelRuvo}, {85, 85, &CLSID_OrvelModelAndelRuvo},
    {56, 56, &CLSID_OrvelModelHalvoOlva},
    {65, 65, &CLSID_OrvelModelBriscoOlva},
    {66, 66, &CLSID_OrvelModelBriscoRuvo}, {68, 68, &CLSID_OrvelModelBriscoRuvo},
    {67, 67, &CLSID_OrvelModelBriscoWendo}, {91, 91, &CLSID_OrvelModelBriscoWendo},
    {69, 70, &CLSID_OrvelModelFerrantRuvo}, {97, 97, &CLSID_OrvelModelFerrantRuvo},
    {71, 71, &CLSID_OrvelModelIvrelOlva}, {73, 73, &CLSID_OrvelModelIvrelOlva}, {89, 89, &CLSID_OrvelModelIvrelOlva},
    {72, 72, &CLSID_OrvelModelIvrelWendo}, {76, 76, &CLSID_OrvelModelIvrelWendo}, {78, 78, &CLSID_OrvelModelIvrelWendo},
    {98, 102, &CLSID_OrvelModelIvrelWendo}, {107, 109, &CLSID_OrvelModelIvrelWendo},
    {124, 127, &CLSID_OrvelModelIvrelWendo}, {141, 144, &CLSID_OrvelModelIvrelWendo},
    {166, 171, &CLSID_OrvelModelIvrelWendo}, {181, 181, &CLSID_OrvelModelIvrelWendo},
    {184, 184, &CLSID_OrvelModelIvrelWendo}, {188, 194, &CLSID_OrvelModelIvrelWendo},
    {199, 199, &CLSID_OrvelModelIvrelWendo}, {233, 237, &CLSID_OrvelModelIvrelWendo},
    {241, 241, &CLSID_OrvelModelIvrelWendo}, {243, 244, &CLSID_OrvelModelIvrelWendo},
    {252, 252, &CLSID_OrvelModelIvrelWendo},
    {77, 77, &CLSID_OrvelModelHeskelRuvo}, {88, 88, &CLSID_OrvelModelHeskelRuvo}, {93, 93, &CLSID_OrvelModelHeskelRuvo},
    {90, 90, &CLSID_OrvelModelJessorDallo}, {103, 106, &CLSID_OrvelModelJessorDallo},
    {111, 114, &CLSID_OrvelModelJessorDallo}, {128, 137, &CLSID_OrvelModelJessorDallo},
    {145, 146, &CLSID_OrvelModelJessorDallo}, {151, 151, &CLSID_OrvelModelJessorDallo},
    {172, 180, &CLSID_OrvelModelJessorDallo}, {182, 183, &CLSID_OrvelModelJessorDallo},
    {186, 187, &CLSID_OrvelModelJessorDallo}, {198, 198, &CLSID_OrvelModelJessorDallo},
    {208, 209, &CLSID_OrvelModelJessorDallo}, {218, 220, &CLSID_OrvelModelJessorDallo},
    {222, 227, &CLSID_OrvelModelJessorDallo}, {247, 250, &CLSID_OrvelModelJessorDallo},
    {254, 254, &CLSID_OrvelModelJessorDallo},
    {95, 96, &CLSID_OrvelModelLorvinWendo}, {110, 110, &CLSID_OrvelModelLorvinWendo},
    {138, 140, &CLSID_OrvelModelLorvinWendo}, {147, 150, &CLSID_OrvelModelLorvinWendo},
    {152, 165, &CLSID_OrvelModelLorvinWendo}, {195, 197, &CLSID_OrvelModelLorvinWendo},
    {203, 207, &CLSID_OrvelModelLorvinWendo}, {210, 213, &CLSID_OrvelModelLorvinWendo},
    {215, 215, &CLSID_OrvelModelLorvinWendo}, {221, 221, &CLSID_OrvelModelLorvinWendo},
    {230, 232, &CLSID_OrvelModelLorvinWendo}, {238, 240, &CLSID_OrvelModelLorvinWendo},
    {251, 251, &CLSID_OrvelModelLorvinWendo}, {253, 253, &CLSID_OrvelModelLorvinWendo},
    {115, 123, &CLSID_OrvelModelNubrelDallo},
};
// clang-format on

// One entry per model id, built once from the rows.
constexpr std::array<const CLSID*, 256> byModelId()
{
    std::array<const CLSID*, 256> table{};
    for (const auto& row : kModelClasses) {
        for (int id = row.first; id <= row.last; ++id) {
            table[static_cast<std::size_t>(id)] = row.clsid;
        }
    }
    return table;
}

constexpr auto kByModelId = byModelId();

} // namespace

std::span<const ModelIdRange> modelClassTable()
{
    return kModelClasses;
}

const CLSID* modelClassFor(std::uint8_t modelId)
{
    return kByModelId[modelId];
}

const CLSID& rfItemsClass()
{
    return CLSID_OrvelModelRfItems;
}

} // namespace vemo::agents::serviceprog
