// The chip families of the phones' mobile model ids: for each family its
// generic name and its models (model id and the board's or handset's own
// name), in the order the tools object builds them. Constant data; any
// thread reads it.
#include "controls/tools/ChipFamilyModelTable.h"

#include <algorithm>
#include <string_view>

namespace vemo::controls::tools {

namespace {

// Family 1: Osprey*
constexpr ChipModel kFamily1[] = {
    {138, "Board 138"},
    {139, "Board 139"},
    {140, "Board 140"},
    {147, "Board 147"},
    {148, "Board 148"},
    {149, "Board 149"},
    {150, "Board 150"},
    {152, "Board 152"},
    {153, "Board 153"},
    {154, "Board 154"},
    {155, "Board 155"},
    {156, "Board 156"},
    {157, "Board 157"},
    {158, "Board 158"},
    {159, "Board 159"},
    {160, "Board 160"},
    {161, "Board 161"},
    {162, "Board 162"},
    {163, "Board 163"},
    {164, "Board 164"},
    {165, "Board 165"},
    {195, "Board 195"},
    {196, "Board 196"},
    {197, "Board 197"},
};
// Family 2: Heron*
constexpr ChipModel kFamily2[] = {
    {172, "Board 172"},
    {173, "Board 173"},
    {174, "Board 174"},
    {175, "Board 175"},
    {176, "Board 176"},
    {177, "Board 177"},
    {178, "Board 178"},
    {179, "Board 179"},
    {180, "Board 180"},
    {182, "Board 182"},
    {183, "Board 183"},
    {186, "Board 186"},
    {187, "Board 187"},
    {198, "Board 198"},
    {218, "Board 218"},
    {219, "Board 219"},
    {220, "Board 220"},
    {247, "Board 247"},
};
// Family 3: Finch*
constexpr ChipModel kFamily3[] = {
    {188, "Board 188"},
    {189, "Board 189"},
    {190, "Board 190"},
    {191, "Board 191"},
    {192, "Board 192"},
    {194, "Board 194"},
    {199, "Board 199"},
};
// Family 4: Wren*
constexpr ChipModel kFamily4[] = {
    {203, "Handset 203"},
    {204, "Handset 204"},
    {205, "Handset 205"},
    {207, "Handset 207"},
    {211, "Handset 211"},
    {212, "Handset 212"},
    {213, "Handset 213"},
    {221, "Handset 221"},
    {230, "Handset 230"},
    {231, "Handset 231"},
    {251, "Handset 251"},
};
// Family 5: Avocet*
constexpr ChipModel kFamily5[] = {
    {206, "Handset 206"},
    {210, "Handset 210"},
    {215, "Handset 215"},
};
// Family 6: Plover*
constexpr ChipModel kFamily6[] = {
    {222, "Handset 222"},
    {223, "Handset 223"},
    {224, "Handset 224"},
    {225, "Handset 225"},
    {226, "Handset 226"},
    {227, "Handset 227"},
    {248, "Handset 248"},
    {249, "Handset 249"},
    {250, "Handset 250"},
};
// Family 7: Dunlin*
constexpr ChipModel kFamily7[] = {
    {232, "Handset 232"},
    {238, "Handset 238"},
    {239, "Handset 239"},
    {240, "Handset 240"},
};
// Family 8: Kestrel*
constexpr ChipModel kFamily8[] = {
    {254, "Handset 254"},
};
// Family 9: Curlew*
constexpr ChipModel kFamily9[] = {
    {253, "Handset 253"},
};
// Family 10: Bittern*
constexpr ChipModel kFamily10[] = {
    {208, "Handset 208"},
    {209, "Handset 209"},
};
// Family 11: Gannet*
constexpr ChipModel kFamily11[] = {
    {233, "Handset 233"},
    {234, "Handset 234"},
    {235, "Handset 235"},
    {236, "Handset 236"},
    {237, "Handset 237"},
    {241, "Handset 241"},
};

} // namespace

constexpr std::array<ChipFamily, kChipFamilyCount> ChipFamilyModelTable = {{
    {"Osprey*", kFamily1},
    {"Heron*", kFamily2},
    {"Finch*", kFamily3},
    {"Wren*", kFamily4},
    {"Avocet*", kFamily5},
    {"Plover*", kFamily6},
    {"Dunlin*", kFamily7},
    {"Kestrel*", kFamily8},
    {"Curlew*", kFamily9},
    {"Bittern*", kFamily10},
    {"Gannet*", kFamily11},
}};

namespace {

// What the tools object relies on: rows sorted by model id for its binary
// search, no model in two families, generic names distinct and ending in "*".
constexpr bool tableIsSound()
{
    std::size_t rows = 0;
    for (const ChipFamily& family : ChipFamilyModelTable) {
        const std::string_view name = family.genericName;
        if (!name.ends_with('*') || !std::ranges::is_sorted(family.models, std::ranges::less(), &ChipModel::modelId)
            || std::ranges::adjacent_find(family.models, std::ranges::equal_to(), &ChipModel::modelId)
                != family.models.end()) {
            return false;
        }
        rows += family.models.size();
        for (const ChipFamily& other : ChipFamilyModelTable) {
            if (&other == &family) {
                continue;
            }
            if (std::string_view(other.genericName) == name) {
                return false;
            }
            for (const ChipModel& model : family.models) {
                if (std::ranges::find(other.models, model.modelId, &ChipModel::modelId) != other.models.end()) {
                    return false;
                }
            }
        }
    }
    return rows == 86;
}
static_assert(tableIsSound());

} // namespace

} // namespace vemo::controls::tools
