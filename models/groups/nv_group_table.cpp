/*
 * Holds the constant rows the groups are built from. kGroupKinds lists each kind's plain and
 * NAM-indexed items in kind order, so kind k sits at index k - 1. kGroupClasses pairs each class
 * id with a kind and a NAM count. Several class ids share one kind and differ only in the row that
 * points to it, so lookups go by class id first and by kind second. groupClasses exposes the class
 * rows in table order, which the factory mirrors one to one; findGroupClass scans those rows, and
 * groupKind and groupInterface answer by kind.
 */
#include "models/groups/nv_group_table.h"

#include <array>

#include "interfaces/orvel_tarrow.h"
#include "models/framework/model_class.h"

namespace vemo::models::groups {
namespace {

using com::makeGuid;

// clang-format off
// Items of each kind. NAM-indexed counts of 0 take the class's NAMs;
// item 282 (carrier branding) always has its three records.
constexpr std::uint16_t kPlain1[] = {3, 4};
constexpr std::uint16_t kPlain2[] = {5, 6};
constexpr std::uint16_t kPlain3[] = {7, 8};
constexpr std::uint16_t kPlain4[] = {9};
constexpr std::uint16_t kPlain6[] = {40};
constexpr std::uint16_t kPlain7[] = {42};
constexpr std::uint16_t kPlain8[] = {44};
constexpr std::uint16_t kPlain9[] = {45};
constexpr std::uint16_t kPlain10[] = {46, 47};
constexpr std::uint16_t kPlain11[] = {48};
constexpr std::uint16_t kPlain12[] = {49};
constexpr std::uint16_t kPlain13[] = {50};
constexpr std::uint16_t kPlain14[] = {56};
constexpr std::uint16_t kPlain16[] = {59, 60};
constexpr std::uint16_t kPlain17[] = {62, 63, 64};
constexpr std::uint16_t kPlain18[] = {65, 66};
constexpr std::uint16_t kPlain19[] = {67};
constexpr std::uint16_t kPlain20[] = {68, 69};
constexpr std::uint16_t kPlain21[] = {70, 72};
constexpr std::uint16_t kPlain22[] = {73};
constexpr std::uint16_t kPlain23[] = {74};
constexpr std::uint16_t kPlain24[] = {75};
constexpr std::uint16_t kPlain25[] = {76};
constexpr std::uint16_t kPlain26[] = {77};
constexpr std::uint16_t kPlain27[] = {78};
constexpr std::uint16_t kPlain28[] = {79};
constexpr std::uint16_t kPlain29[] = {80};
constexpr std::uint16_t kPlain30[] = {81};
// Each NAM-indexed entry is {item, count}. A count of 0 here means one index per NAM of the class.
// For a kind 2 class with 2 NAMs this gives item 32 at indexes 0 and 1, which together with plain
// items 5 and 6 makes four items.
constexpr IndexedItem kIndexed2[] = {{32, 0}};
constexpr IndexedItem kIndexed3[] = {{33, 0}};
// Kind 4 takes two NAM-indexed items. For its 4-NAM class this comes to plain item 9 plus four
// indexes each of items 43 and 178, which is 9 items; for its 2-NAM classes it is 5 items.
constexpr IndexedItem kIndexed4[] = {{43, 0}, {178, 0}};
constexpr IndexedItem kIndexed5[] = {{259, 0}, {255, 0}};
constexpr IndexedItem kIndexed6[] = {{11, 0}};
constexpr IndexedItem kIndexed7[] = {{12, 0}};
constexpr IndexedItem kIndexed8[] = {{282, 3}};
constexpr IndexedItem kIndexed9[] = {{17, 0}};
constexpr IndexedItem kIndexed11[] = {{18, 0}};
constexpr IndexedItem kIndexed12[] = {{19, 0}};
constexpr IndexedItem kIndexed13[] = {{20, 0}};
constexpr IndexedItem kIndexed14[] = {{21, 0}};
constexpr IndexedItem kIndexed15[] = {{38, 0}, {13, 0}};

// The entries must stay in ascending kind order, because groupKind indexes this array by kind - 1.
// Kinds 5 and 15 have only NAM-indexed items, and kinds 1, 10 and 16 to 30 have only plain items.
const GroupKind kGroupKinds[kKinds] = {
    {1, kPlain1, {}}, {2, kPlain2, kIndexed2}, {3, kPlain3, kIndexed3}, {4, kPlain4, kIndexed4},
    {5, {}, kIndexed5}, {6, kPlain6, kIndexed6}, {7, kPlain7, kIndexed7}, {8, kPlain8, kIndexed8},
    {9, kPlain9, kIndexed9}, {10, kPlain10, {}}, {11, kPlain11, kIndexed11}, {12, kPlain12, kIndexed12},
    {13, kPlain13, kIndexed13}, {14, kPlain14, kIndexed14}, {15, {}, kIndexed15}, {16, kPlain16, {}},
    {17, kPlain17, {}}, {18, kPlain18, {}}, {19, kPlain19, {}}, {20, kPlain20, {}},
    {21, kPlain21, {}}, {22, kPlain22, {}}, {23, kPlain23, {}}, {24, kPlain24, {}},
    {25, kPlain25, {}}, {26, kPlain26, {}}, {27, kPlain27, {}}, {28, kPlain28, {}},
    {29, kPlain29, {}}, {30, kPlain30, {}},
};

// Each row is {class id, kind, NAMs}. Several ids share a kind, and the factory makes one class
// object per row in this order. Only the row marked 4 in a kind's block gives that kind's
// NAM-indexed items four indexes instead of two.
const GroupClass kGroupClasses[] = {
    {makeGuid("62E36B20-EE0A-11D3-BF96-0008C78F17BD"), 1, 2},
    {makeGuid("62E36B21-EE0A-11D3-BF96-0008C78F17BD"), 2, 2},
    {makeGuid("62E36B22-EE0A-11D3-BF96-0008C78F17BD"), 2, 2},
    {makeGuid("62E36B23-EE0A-11D3-BF96-0008C78F17BD"), 2, 2},
    {makeGuid("57378321-F37D-11D3-B518-0008C7D32C94"), 3, 2},
    {makeGuid("57378322-F37D-11D3-B518-0008C7D32C94"), 3, 2},
    {makeGuid("57378323-F37D-11D3-B518-0008C7D32C94"), 3, 2},
    {makeGuid("57378324-F37D-11D3-B518-0008C7D32C94"), 3, 2},
    {makeGuid("62E36B24-EE0A-11D3-BF96-0008C78F17BD"), 4, 2},
    {makeGuid("62E36B25-EE0A-11D3-BF96-0008C78F17BD"), 4, 4},
    {makeGuid("62E36B26-EE0A-11D3-BF96-0008C78F17BD"), 4, 2},
    {makeGuid("62E36B27-EE0A-11D3-BF96-0008C78F17BD"), 5, 2},
    {makeGuid("62E36B28-EE0A-11D3-BF96-0008C78F17BD"), 5, 4},
    {makeGuid("62E36B29-EE0A-11D3-BF96-0008C78F17BD"), 5, 2},
    {makeGuid("62E36B2A-EE0A-11D3-BF96-0008C78F17BD"), 5, 2},
    {makeGuid("62E36B2B-EE0A-11D3-BF96-0008C78F17BD"), 5, 2},
    {makeGuid("62E36B2C-EE0A-11D3-BF96-0008C78F17BD"), 5, 2},
    {makeGuid("62E36B2D-EE0A-11D3-BF96-0008C78F17BD"), 5, 2},
    {makeGuid("62E36B2E-EE0A-11D3-BF96-0008C78F17BD"), 5, 2},
    {makeGuid("62E36B2F-EE0A-11D3-BF96-0008C78F17BD"), 6, 2},
    {makeGuid("62E36B30-EE0A-11D3-BF96-0008C78F17BD"), 6, 4},
    {makeGuid("57378325-F37D-11D3-B518-0008C7D32C94"), 7, 2},
    {makeGuid("57378326-F37D-11D3-B518-0008C7D32C94"), 7, 2},
    {makeGuid("57378327-F37D-11D3-B518-0008C7D32C94"), 7, 2},
    {makeGuid("57378328-F37D-11D3-B518-0008C7D32C94"), 7, 4},
    {makeGuid("5737832A-F37D-11D3-B518-0008C7D32C94"), 7, 2},
    {makeGuid("5737832B-F37D-11D3-B518-0008C7D32C94"), 7, 2},
    {makeGuid("5737832C-F37D-11D3-B518-0008C7D32C94"), 7, 2},
    {makeGuid("5737832D-F37D-11D3-B518-0008C7D32C94"), 8, 2},
    {makeGuid("5737832E-F37D-11D3-B518-0008C7D32C94"), 8, 2},
    {makeGuid("5737832F-F37D-11D3-B518-0008C7D32C94"), 8, 2},
    {makeGuid("57378330-F37D-11D3-B518-0008C7D32C94"), 8, 4},
    {makeGuid("57378331-F37D-11D3-B518-0008C7D32C94"), 8, 2},
    {makeGuid("57378332-F37D-11D3-B518-0008C7D32C94"), 8, 2},
    {makeGuid("57378333-F37D-11D3-B518-0008C7D32C94"), 8, 2},
    {makeGuid("57378334-F37D-11D3-B518-0008C7D32C94"), 8, 2},
    {makeGuid("57378335-F37D-11D3-B518-0008C7D32C94"), 8, 2},
    {makeGuid("57378336-F37D-11D3-B518-0008C7D32C94"), 9, 2},
    {makeGuid("57378337-F37D-11D3-B518-0008C7D32C94"), 9, 2},
    {makeGuid("57378338-F37D-11D3-B518-0008C7D32C94"), 9, 2},
    {makeGuid("57378339-F37D-11D3-B518-0008C7D32C94"), 9, 4},
    {makeGuid("E0C35FA8-1AF3-11D4-B51A-0008C7D32C94"), 9, 2},
    {makeGuid("5737833E-F37D-11D3-B518-0008C7D32C94"), 10, 2},
    {makeGuid("5737833F-F37D-11D3-B518-0008C7D32C94"), 10, 2},
    {makeGuid("57378340-F37D-11D3-B518-0008C7D32C94"), 10, 2},
    {makeGuid("62E36B36-EE0A-11D3-BF96-0008C78F17BD"), 11, 2},
    {makeGuid("62E36B37-EE0A-11D3-BF96-0008C78F17BD"), 11, 4},
    {makeGuid("62E36B35-EE0A-11D3-BF96-0008C78F17BD"), 12, 4},
    {makeGuid("62E36B34-EE0A-11D3-BF96-0008C78F17BD"), 13, 4},
    {makeGuid("5737833B-F37D-11D3-B518-0008C7D32C94"), 14, 2},
    {makeGuid("5737833C-F37D-11D3-B518-0008C7D32C94"), 14, 4},
    {makeGuid("5737833D-F37D-11D3-B518-0008C7D32C94"), 14, 2},
    {makeGuid("62E36B31-EE0A-11D3-BF96-0008C78F17BD"), 15, 2},
    {makeGuid("62E36B32-EE0A-11D3-BF96-0008C78F17BD"), 15, 4},
    {makeGuid("62E36B33-EE0A-11D3-BF96-0008C78F17BD"), 16, 2},
    {makeGuid("62E36B1B-EE0A-11D3-BF96-0008C78F17BD"), 17, 2},
    {makeGuid("62E36B1E-EE0A-11D3-BF96-0008C78F17BD"), 18, 2},
    {makeGuid("62E36B38-EE0A-11D3-BF96-0008C78F17BD"), 19, 2},
    {makeGuid("62E36B1C-EE0A-11D3-BF96-0008C78F17BD"), 20, 2},
    {makeGuid("21679745-16D1-11D4-B51A-0008C7D32C94"), 21, 2},
    {makeGuid("40D3D362-2C53-11D4-B51C-0008C7D32C94"), 22, 2},
    {makeGuid("40D3D366-2C53-11D4-B51C-0008C7D32C94"), 23, 2},
    {makeGuid("40D3D364-2C53-11D4-B51C-0008C7D32C94"), 24, 2},
    {makeGuid("D4FC4633-42FB-11D5-B533-0008C7D32C94"), 25, 2},
    {makeGuid("57378341-F37D-11D3-B518-0008C7D32C94"), kUncodedKind, 2},
    {makeGuid("2C26525D-A161-11D5-B53A-0008C7D32C94"), 27, 2},
    {makeGuid("2400DD88-0390-11D6-B546-0008C7D32C94"), 28, 2},
    {makeGuid("F63EF948-2B21-4AA1-97A9-2CB8ADC4719F"), 29, 2},
    {makeGuid("19C6581D-C346-420E-8015-5894A2AB94F4"), 30, 2},
};
// clang-format on

} // namespace

// Returns a view of the whole static array, valid for the program's lifetime. The factory keeps
// pointers into it.
std::span<const GroupClass> groupClasses()
{
    return kGroupClasses;
}

const GroupClass* findGroupClass(REFCLSID clsid)
{
    // This is a linear scan that returns the first row whose id matches. It gives nullptr for an
    // id not in the table, including the translation class.
    for (const auto& row : kGroupClasses) {
        if (IsEqualGUID(row.clsid, clsid)) {
            return &row;
        }
    }
    return nullptr;
}

const GroupKind& groupKind(int kind)
{
    // The caller must pass a value from 1 to kKinds. The index is not checked; kind 1 gives the
    // first entry.
    return kGroupKinds[kind - 1];
}

const IID& groupInterface(int kind)
{
    return groupKindInterface(kind);
}

} // namespace vemo::models::groups
