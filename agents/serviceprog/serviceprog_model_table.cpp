/*
 * Maps a one-byte model id to the class id of the phone-model class that handles it. kModelClasses
 * lists each class once with its runs of ids. At compile time these runs become kModelIdRanges,
 * one entry per run, and then kByModelId, a 256-entry array indexed by id. modelClassFor is a
 * single array read that yields null for ids no run covers, modelClassTable exposes the ranges,
 * and rfItemsClass gives the class that stands in when RF items are needed.
 */
#include "agents/serviceprog/serviceprog_model_table.h"

#include <array>
#include <initializer_list>

#include "interfaces/orvel_tarrow.h"

namespace vemo::agents::serviceprog {

namespace {

// Model ids first to last.
struct IdRun {
    // Both ends are included: {61, 62} covers 61 and 62.
    std::uint8_t first;
    std::uint8_t last;
};

// Each class once, with the runs of ids that select it.
struct ModelClassIds {
    const CLSID* clsid;
    std::initializer_list<IdRun> ids;
};

// clang-format off
constexpr ModelClassIds kModelClasses[] = {
    {&CLSID_OrvelModelMendleOlva, {{7, 7}}},
    {&CLSID_OrvelModelZRTKembo, {{8, 8}}},
    {&CLSID_OrvelModelMendleRuvo, {{12, 12}}},
    {&CLSID_OrvelModelZRTLissel, {{13, 13}}},
    {&CLSID_OrvelModelMendleGarvo, {{14, 14}}},
    {&CLSID_OrvelModelZRTMoska, {{15, 15}}},
    {&CLSID_OrvelModelZRTNerro, {{16, 16}}},
    {&CLSID_OrvelModelMendleBisko, {{17, 17}}},
    {&CLSID_OrvelModelMendleDovel, {{18, 18}}},
    {&CLSID_OrvelModelVolbyRuvo, {{19, 19}}},
    {&CLSID_OrvelModelVolbyOlva, {{20, 20}}},
    {&CLSID_OrvelModelOstrinOlva, {{21, 21}}},
    {&CLSID_OrvelModelOstrinRuvo, {{22, 22}}},
    {&CLSID_OrvelModelZRTPomel, {{26, 26}}},
    {&CLSID_OrvelModelZRTSefti, {{27, 27}}},
    {&CLSID_OrvelModelTolvaneOlva, {{29, 29}}},
    {&CLSID_OrvelModelTolvaneRuvo, {{30, 30}}},
    {&CLSID_OrvelModelMendleCimmer, {{31, 31}, {39, 39}}},
    {&CLSID_OrvelModelMendleEskar, {{32, 32}}},
    {&CLSID_OrvelModelMendleHulvo, {{34, 34}, {44, 44}, {64, 64}}},
    {&CLSID_OrvelModelMendleJorvi, {{36, 36}, {40, 40}}},
    {&CLSID_OrvelModelAndelWendo, {{37, 37}, {61, 62}, {86, 86}}},
    {&CLSID_OrvelModelMendleFenno, {{42, 42}, {57, 57}, {63, 63}}},
    {&CLSID_OrvelModelGildoOlva, {{48, 48}, {50, 50}}},
    {&CLSID_OrvelModelGildoRuvo, {{49, 49}, {51, 51}}},
    {&CLSID_OrvelModelAndelOlva, {{52, 52}, {54, 54}, {84, 84}, {87, 87}}},
    {&CLSID_OrvelModelAndelRuvo, {{53, 53}, {55, 55}, {85, 85}}},
    {&CLSID_OrvelModelHalvoOlva, {{56, 56}}},
    {&CLSID_OrvelModelBriscoOlva, {{65, 65}}},
    {&CLSID_OrvelModelBriscoRuvo, {{66, 66}, {68, 68}}},
    {&CLSID_OrvelModelBriscoWendo, {{67, 67}, {91, 91}}},
    {&CLSID_OrvelModelFerrantRuvo, {{69, 70}, {97, 97}}},
    {&CLSID_OrvelModelIvrelOlva, {{71, 71}, {73, 73}, {89, 89}}},
    {&CLSID_OrvelModelIvrelWendo, {{72, 72}, {76, 76}, {78, 78}, {98, 102}, {107, 109}, {124, 127}, {141, 144},
        {166, 171}, {181, 181}, {184, 184}, {188, 194}, {199, 199}, {233, 237}, {241, 241}, {243, 244}, {252, 252}}},
    {&CLSID_OrvelModelHeskelRuvo, {{77, 77}, {88, 88}, {93, 93}}},
    {&CLSID_OrvelModelJessorDallo, {{90, 90}, {103, 106}, {111, 114}, {128, 137}, {145, 146}, {151, 151}, {172, 180},
        {182, 183}, {186, 187}, {198, 198}, {208, 209}, {218, 220}, {222, 227}, {247, 250}, {254, 254}}},
    {&CLSID_OrvelModelLorvinWendo, {{95, 96}, {110, 110}, {138, 140}, {147, 150}, {152, 165}, {195, 197}, {203, 207},
        {210, 213}, {215, 215}, {221, 221}, {230, 232}, {238, 240}, {251, 251}, {253, 253}}},
    {&CLSID_OrvelModelNubrelDallo, {{115, 123}}},
};
// clang-format on

constexpr std::size_t rangeCount()
{
    // The total number of runs across all rows sizes kModelIdRanges at compile time.
    std::size_t count = 0;
    for (const auto& modelClass : kModelClasses) {
        count += modelClass.ids.size();
    }
    return count;
}

// The rows as ranges of ids, a class's runs in its row's order.
constexpr auto kModelIdRanges = [] {
    std::array<ModelIdRange, rangeCount()> ranges{};
    std::size_t next = 0;
    for (const auto& modelClass : kModelClasses) {
        for (const IdRun& run : modelClass.ids) {
            // Runs keep their row order, and within a row their listed order.
            ranges[next++] = {run.first, run.last, modelClass.clsid};
        }
    }
    return ranges;
}();

// One entry per model id, built once from the rows.
constexpr std::array<const CLSID*, 256> byModelId()
{
    // Entries start out null, so ids no run covers, such as 0 or 9, map to null.
    std::array<const CLSID*, 256> table{};
    for (const auto& row : kModelIdRanges) {
        // id is an int, so a run ending at 255 would still stop.
        for (int id = row.first; id <= row.last; ++id) {
            // If two runs ever covered the same id, the later row would win.
            table[static_cast<std::size_t>(id)] = row.clsid;
        }
    }
    return table;
}

constexpr auto kByModelId = byModelId();

} // namespace

std::span<const ModelIdRange> modelClassTable()
{
    return kModelIdRanges;
}

const CLSID* modelClassFor(std::uint8_t modelId)
{
    // A std::uint8_t index is always 0 to 255, within the 256 entries.
    return kByModelId[modelId];
}

const CLSID& rfItemsClass()
{
    return CLSID_OrvelModelRfItems;
}

} // namespace vemo::agents::serviceprog
