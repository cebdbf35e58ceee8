/*
 * Tests the NV backup tables and CNvBackupList. Each of the 73 tables is checked for its length,
 * its first and last item, and a SHA-1 over all items. Build is checked to produce, for a family
 * and a feature mask, a list whose TotalCount equals the pairs Next yields. The pairs come table
 * by table, each item repeated with indexes 0 to count-1. Other tests cover table 73 depending on
 * the HDR password setting, rebuilding, the calibration-item test, and how that setting is read
 * from the registry.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "agents/download/image/message_digest.h"
#include "agents/download/image/tests/test_support.h"
#include "agents/download/operations/CNvBackupList.h"
#include "agents/download/operations/nv_backup_tables.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/registry_fixture.h"

namespace {

using Pairs = std::vector<std::pair<WORD, BYTE>>;

// A feature mask of all zero bytes unless set otherwise.
struct Mask {
    BYTE bytes[CNvBackupList::kFeatureMaskSize] = {};
};

Mask MaskWith(bool upLink, bool roamMessages)
{
    Mask mask;
    // Bit 0x40 of byte 10 turns on up-link info (table 6), and bit 0x40 of byte 43 turns on roam
    // messages (table 10). The off value 0xBF sets every other bit, so only bit 0x40 is shown to
    // count.
    mask.bytes[10] = upLink ? 0x40 : 0xBF;
    mask.bytes[43] = roamMessages ? 0x40 : 0xBF;
    return mask;
}

// Collects pairs until Next returns false. The 100000 cap turns a list that never ends into a test
// failure instead of a hang.
Pairs Walk(CNvBackupList& list)
{
    Pairs pairs;
    WORD item = 0;
    BYTE index = 0;
    while (list.Next(item, index)) {
        pairs.emplace_back(item, index);
        if (pairs.size() > 100000) {
            ADD_FAILURE() << "the list does not end";
            break;
        }
    }
    return pairs;
}

// Builds the expected sequence. Each table's items come in order, each item repeated `count` times
// with index 0 to count-1 before the next item. For example, {1, 2} gives 43/0, 43/1, and so on.
Pairs Expand(std::initializer_list<std::pair<int, int>> entries)
{
    Pairs pairs;
    for (auto [table, count] : entries) {
        for (const WORD* item = nvbackup::kTables[table]; *item != nvbackup::kNvListEnd; ++item) {
            for (int index = 0; index < count; ++index) {
                pairs.emplace_back(*item, static_cast<BYTE>(index));
            }
        }
    }
    return pairs;
}

// The item counts of the 73 tables as the system lists them, and the first and last item
// of each: a slip in the transcription shows here.
TEST(NvBackupTablesTest, TablesHaveTheirListedLengthsAndEnds)
{
    // Each case gives the table, its item count before kNvListEnd, and its first and last items.
    const struct {
        int table;
        std::size_t length;
        WORD first, last;
    } cases[] = {
        {1, 43, 43, 31},
        {2, 36, 43, 10},
        {3, 25, 43, 31},
        {4, 40, 43, 31},
        {5, 55, 43, 1958},
        {6, 1, 242, 242},
        {7, 1, 236, 236},
        {8, 1, 57, 57},
        {9, 1, 282, 282},
        {10, 1, 303, 303},
        {11, 300, 0, 3635},
        {12, 131, 72, 888},
        {13, 54, 325, 397},
        {14, 40, 400, 3520},
        {15, 11, 412, 3243},
        {16, 2, 423, 424},
        {17, 2, 429, 450},
        {18, 5, 441, 2954},
        {19, 7, 447, 2979},
        {20, 13, 459, 3383},
        {21, 4, 465, 2825},
        {22, 54, 467, 3514},
        {23, 18, 496, 513},
        {24, 242, 948, 1931},
        {25, 347, 514, 3512},
        {26, 7, 547, 553},
        {27, 44, 558, 3533},
        {28, 2, 563, 564},
        {29, 7, 567, 573},
        {30, 13, 575, 1190},
        {31, 994, 585, 3625},
        {32, 5, 722, 739},
        {33, 293, 724, 3511},
        {34, 7, 848, 1894},
        {35, 5, 851, 930},
        {36, 2, 924, 942},
        {37, 2, 928, 929},
        {38, 1, 1206, 1206},
        {39, 3, 1207, 1209},
        {40, 31, 1273, 1304},
        {41, 1, 1305, 1305},
        {42, 5, 1306, 1310},
        {43, 21, 1341, 3525},
        {44, 7, 1896, 3298},
        {45, 38, 1913, 3494},
        {46, 1, 174, 174},
        {47, 12, 1945, 1956},
        {48, 8, 1977, 1984},
        {49, 417, 2086, 3341},
        {50, 4, 2000, 3363},
        {51, 5, 2508, 2512},
        {52, 8, 2830, 2837},
        {53, 5, 2990, 2994},
        {54, 27, 2995, 3530},
        {55, 34, 3015, 3395},
        {56, 46, 3028, 3346},
        {57, 10, 3053, 3187},
        {58, 37, 3157, 3402},
        {59, 7, 3174, 3301},
        {60, 6, 3250, 3345},
        {61, 3, 3288, 3460},
        {62, 7, 3305, 3313},
        {63, 4, 3333, 3336},
        {64, 2, 3338, 3339},
        {65, 12, 3364, 3631},
        {66, 6, 3384, 3393},
        {67, 16, 3403, 3418},
        {68, 4, 3426, 3429},
        {69, 8, 3432, 3439},
        {70, 6, 3451, 3457},
        {71, 3, 3482, 3484},
        {72, 4, 3636, 3639},
        {73, 7, 580, 319},
    };
    // One case per table, so no table goes unchecked.
    ASSERT_EQ(std::size(cases), static_cast<std::size_t>(nvbackup::kTableCount));
    for (const auto& c : cases) {
        // ASSERT, because a wrong length would make the last-item check below index past the
        // table.
        ASSERT_EQ(nvbackup::TableLength(c.table), c.length) << "table " << c.table;
        EXPECT_EQ(nvbackup::kTables[c.table][0], c.first) << "table " << c.table;
        EXPECT_EQ(nvbackup::kTables[c.table][c.length - 1], c.last) << "table " << c.table;
    }
}

// Every item of every table in its order: the SHA-1 of the tables' items
// (one line per table, 1 to 73, the items in decimal separated by blanks),
// computed with Python's hashlib from the transcription. A failure says
// that an item changed, not which: compare TableLength and the items of the
// table before and after the change.
TEST(NvBackupTablesTest, EveryTableHoldsItsTranscribedItems)
{
    // Items are joined by single blanks, one line per table, and there is no blank before the
    // first item.
    std::string listing;
    for (int table = 1; table <= nvbackup::kTableCount; ++table) {
        for (const WORD* item = nvbackup::kTables[table]; *item != nvbackup::kNvListEnd; ++item) {
            listing += (item == nvbackup::kTables[table] ? "" : " ") + std::to_string(*item);
        }
        listing += "\n";
    }
    const auto digest = vemo::image::MessageDigest::sha1(listing.data(), listing.size());
    EXPECT_EQ(vemo::image::testing::lowerHex(digest), "db080ee70a366fd0817782dae4a5fcaacd1285d2");
}

// Totals for families of different rows, worked out by hand from the row
// (131 calibration + 7 version items + the row + 300 general settings).
TEST(NvBackupListTest, FamilyTotals)
{
    // 438 is 131 + 7 + 300. Family 7: 43 items of table 1 × 4 + 1 item of table 8 × 109 = 281, and
    // 438 + 281 = 719. Up-link adds table 6's one item × 2, and roam messages add table 10's one
    // item × 6.
    const struct {
        WORD family;
        bool upLink, roam;
        WORD total;
    } cases[] = {
        {7, false, false, 719}, // 1x4, 8x109
        {20, false, false, 719}, // the same row, no carrier info
        {21, false, false, 722}, // + NV_CARRIER_INFO_I x3
        {22, false, false, 438 + 36 * 2 + 109 + 2 + 2 + 5 * 2 + 40 + 54 + 13 + 4 * 6 + 3},
        {36, false, false, 438 + 43 * 2 + 209},
        {36, true, false, 438 + 43 * 2 + 209 + 2},
        {36, true, true, 438 + 43 * 2 + 209 + 2 + 6},
        {9, false, false, 438 + 54 + 55 * 4 + 209}, // unlisted: the default row
        {0, false, false, 438 + 54 + 55 * 4 + 209},
        {255, false, false, 438 + 54 + 55 * 4 + 209},
        {0xFFFF, false, true, 438 + 54 + 55 * 4 + 209 + 6},
        {8, false, false, 438 + 25 + 33 + 125},
        {90, false, false, 438 + 347 + 7 + 44 + 2 + 13 + 7 * 2 + 5 + 2 + 5 + 242 + 3},
    };
    for (const auto& c : cases) {
        // false turns the HDR password items off, so table 73 never appears here.
        CNvBackupList list(false);
        Mask mask = MaskWith(c.upLink, c.roam);
        ASSERT_TRUE(list.Build(c.family, mask.bytes));
        EXPECT_EQ(list.TotalCount(), c.total) << "family " << c.family;
        // TotalCount has to agree with the number of pairs actually walked.
        EXPECT_EQ(Walk(list).size(), c.total) << "family " << c.family;
    }
}

TEST(NvBackupListTest, PairsComeTableByTableEachItemWithItsIndexes)
{
    CNvBackupList list(false);
    Mask mask = MaskWith(true, false);
    list.Build(36, mask.bytes);
    Pairs pairs = Walk(list);
    // The order is calibration (12), version (29), the family row, general settings (11), and then
    // the rule-appended tables (6, 9, 10) last.
    EXPECT_EQ(pairs, Expand({{12, 1}, {29, 1}, {1, 2}, {8, 209}, {11, 1}, {6, 2}}));
    ASSERT_FALSE(pairs.empty());
    // The first pair is table 12's first item with index 0. The last is table 6's item with its
    // second index.
    EXPECT_EQ(pairs.front(), std::make_pair(WORD{72}, BYTE{0}));
    EXPECT_EQ(pairs.back(), std::make_pair(WORD{242}, BYTE{1}));
    WORD item = 0;
    BYTE index = 0;
    EXPECT_FALSE(list.Next(item, index)) << "an exhausted list stays exhausted";

    CNvBackupList family21(false);
    family21.Build(21, MaskWith(false, true).bytes);
    // Family 21 adds carrier info (table 9) × 3 before the roam messages.
    EXPECT_EQ(Walk(family21), Expand({{12, 1}, {29, 1}, {1, 4}, {8, 109}, {11, 1}, {9, 3}, {10, 6}}));
}

// Table 73 closes a few rows; it is read only with the HDR setting, and
// rows without it never read it.
TEST(NvBackupListTest, PasswordItemsOnlyWithTheSetting)
{
    // Counts pairs of items 580 and 319, the first and last of table 73, with an all-zero mask,
    // alongside the list's total.
    auto countPasswordPairs = [](WORD family, bool setting) {
        CNvBackupList list(setting);
        Mask mask;
        list.Build(family, mask.bytes);
        int found = 0;
        for (auto [item, index] : Walk(list)) {
            found += item == 580 || item == 319;
        }
        return std::make_pair(found, list.TotalCount());
    };
    EXPECT_EQ(countPasswordPairs(206, false).first, 0);
    // With the setting, table 73 is read once for family 206: one pair for each of the two items,
    // and 7 more pairs in total.
    EXPECT_EQ(countPasswordPairs(206, true).first, 2);
    EXPECT_EQ(countPasswordPairs(206, true).second, countPasswordPairs(206, false).second + 7);
    EXPECT_EQ(countPasswordPairs(139, true).second, countPasswordPairs(139, false).second + 7);
    // Family 172's row has no table 73, so the setting changes nothing.
    EXPECT_EQ(countPasswordPairs(172, true).first, 0);
    EXPECT_EQ(countPasswordPairs(172, true).second, countPasswordPairs(172, false).second);
}

TEST(NvBackupListTest, RebuildStartsAfresh)
{
    CNvBackupList list(false);
    Mask mask;
    list.Build(36, mask.bytes);
    WORD item = 0;
    BYTE index = 0;
    list.Next(item, index);
    // Building again after one Next gives family 7's full 719 pairs. Nothing from the first build
    // or walk carries over.
    list.Build(7, mask.bytes);
    EXPECT_EQ(list.TotalCount(), 719);
    EXPECT_EQ(Walk(list).size(), 719u);
}

TEST(NvBackupListTest, CalibrationItems)
{
    // 72 and 888 are the first and last items of table 12, the calibration table.
    for (WORD item : {72, 90, 121, 144, 885, 888, 3027}) {
        EXPECT_TRUE(CNvBackupList::IsCalibrationItem(item)) << item;
    }
    // 43 opens tables 1 to 5, and 3640 is kNvListEnd. Neither counts as calibration.
    for (WORD item : {0, 43, 145, 3640, 0xFFFF}) {
        EXPECT_FALSE(CNvBackupList::IsCalibrationItem(item)) << item;
    }
}

// Put writes the "Backup HDR PW Items" value with the given type and size under the current user's
// settings key.
class HdrSettingTest : public vemo::platform::RegistryFixture {
protected:
    void Put(DWORD type, const void* data, DWORD size)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Tessovar\\Vemo Software Download\\Settings", 0, nullptr,
                      REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueEx(key, "Backup HDR PW Items", 0, type, static_cast<const BYTE*>(data), size),
            ERROR_SUCCESS);
        RegCloseKey(key);
    }
};

TEST_F(HdrSettingTest, NonZeroFourByteValueTurnsItOn)
{
    // With no value present, the setting reads as off.
    EXPECT_FALSE(CNvBackupList::ReadBackupHdrPwSetting()) << "no key";
    DWORD zero = 0;
    Put(REG_DWORD, &zero, 4);
    EXPECT_FALSE(CNvBackupList::ReadBackupHdrPwSetting());
    DWORD one = 1;
    Put(REG_DWORD, &one, 4);
    EXPECT_TRUE(CNvBackupList::ReadBackupHdrPwSetting());
    // A list constructed without an argument reports the setting as it stands in the registry.
    EXPECT_TRUE(CNvBackupList().HdrPasswordItems());
    Put(REG_BINARY, "\x01\x00\x00\x00", 4);
    // Four bytes holding 1 turn the setting on even as REG_BINARY.
    EXPECT_TRUE(CNvBackupList::ReadBackupHdrPwSetting()) << "the type is not examined";
    Put(REG_SZ, "enabled", 8);
    // An 8-byte string does not fit the four-byte buffer, so the read fails and the setting reads
    // as off.
    EXPECT_FALSE(CNvBackupList::ReadBackupHdrPwSetting()) << "too long for the buffer";
}

} // namespace
