/*
 * Tests CFlashDevice's built-in part layouts, its sector lookup and its parameter-built layouts,
 * along with CPhoneProperties' model lookups and programmer choice. The programmer tests walk the
 * phone_tables rows and derive each expected name and flag from them, so they follow table edits.
 * Only the counts, the first and last model rows and the chip-type flags are fixed by value.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agents/download/image/CFlashDevice.h"
#include "agents/download/image/CPhoneProperties.h"
#include "agents/download/image/CPhonePropertiesExcp.h"
#include "agents/download/image/phone_tables.h"
#include "agents/download/image/tests/test_support.h"

namespace {

namespace tables = vemo::image::tables;

// Each known part returns 0 and lays out contiguous sectors up to 0x1C0000 for kind 4, or 0x100000
// otherwise. The span is that top minus the first start; for the 28F400, 0x100000 − 0x80000 =
// 0x80000.
TEST(FlashDeviceTest, KnownPartsByKindAndId)
{
    const struct {
        DWORD kind;
        DWORD id;
        const char* name;
        WORD sectors;
        DWORD deviceSize;
        DWORD firstStart;
    } parts[] = {
        {1, 0, "Intel 28F400", 7, 0x80000, 0x80000},
        {1, 1, "AMD Am29F400", 11, 0x80000, 0x80000},
        {1, 3, "AMD Am29LV400T", 11, 0x80000, 0x80000},
        {2, 2, "Intel 28F800BV-T", 11, 0x100000, 0x10000},
        {3, 4, "AMD Am29LV800T", 18, 0x100000, 0x10000},
        {2, 9, "Intel 28F800B3-T", 22, 0x100000, 0x10000},
        {3, 10, "Intel 28F160B3-T", 22, 0x100000, 0x10000},
        {2, 11, "Sharp LH28F800BG-LT", 22, 0x100000, 0x10000},
        {4, 12, "Mitsubishi 29GT161", 28, 0x1C0000, 0},
        {4, 13, "AMD Am29DL163", 28, 0x1C0000, 0},
        {4, 14, "Fujitsu 29DL162", 28, 0x1C0000, 0},
    };
    for (const auto& part : parts) {
        CFlashDevice device;
        ASSERT_EQ(device.SetFromId(part.id, part.kind), 0u) << part.name;
        EXPECT_EQ(device.GetName(), part.name);
        EXPECT_EQ(device.GetSectorCount(), part.sectors) << part.name;
        EXPECT_EQ(device.GetSectors().size(), part.sectors) << part.name;
        EXPECT_EQ(device.GetDeviceSize(), part.deviceSize) << part.name;
        EXPECT_EQ(device.GetDeviceCode(), part.id);
        // The sectors follow each other without holes up to the top of the part.
        const auto& sectors = device.GetSectors();
        EXPECT_EQ(sectors.front().start, part.firstStart) << part.name;
        for (size_t i = 1; i < sectors.size(); ++i) {
            EXPECT_EQ(sectors[i].start, sectors[i - 1].start + sectors[i - 1].size) << part.name << " sector " << i;
        }
        EXPECT_EQ(device.GetSpan(), (part.kind == 4 ? 0x1C0000u : 0x100000u) - part.firstStart) << part.name;
        EXPECT_EQ(device.GetTotalSize(), device.GetSpan());
    }
}

// The 28F400 covers 0x80000 to 0xFFFFF; an address below that range or at 0x100000 gets 0xFFFF,
// and after Reset every lookup does.
TEST(FlashDeviceTest, SectorLookup)
{
    CFlashDevice device;
    ASSERT_EQ(device.SetFromId(0, 1), 0u);
    EXPECT_EQ(device.FindSector(0xFB000), 5);
    EXPECT_EQ(device.FindSector(0x80000), 0);
    EXPECT_EQ(device.FindSector(0xFFFFF), 6);
    EXPECT_EQ(device.FindSector(0x7FFFF), 0xFFFF);
    EXPECT_EQ(device.FindSector(0x100000), 0xFFFF);
    device.Reset();
    EXPECT_EQ(device.FindSector(0x80000), 0xFFFF);
    EXPECT_EQ(device.GetSpan(), 0u);
}

// Every pair here is unknown and returns 179. Starting from the 28F400 shows what a failure does
// to an existing layout: most pairs reset it to "None" with code 255 and no sectors, but the pairs
// marked keeps leave the 28F400 in place.
TEST(FlashDeviceTest, UnknownPartsResetExceptAFewIds)
{
    const struct {
        DWORD kind;
        DWORD id;
        bool keeps;
    } cases[] = {
        {2, 5, false},
        {1, 2, false},
        {4, 0, false},
        {5, 0, false},
        {2, 15, true},
        {3, 15, true},
        {4, 10, true},
        {4, 16, true},
    };
    for (const auto& c : cases) {
        CFlashDevice device;
        ASSERT_EQ(device.SetFromId(0, 1), 0u);
        EXPECT_EQ(device.SetFromId(c.id, c.kind), 179u) << c.kind << "/" << c.id;
        EXPECT_EQ(device.GetName(), c.keeps ? "Intel 28F400" : "None") << c.kind << "/" << c.id;
        EXPECT_EQ(device.GetDeviceCode(), c.keeps ? 0 : 255);
        EXPECT_EQ(device.GetSectorCount(), c.keeps ? 7 : 0);
    }
}

// The sizes are laid end to end from the base 0x100, 0x28000 bytes in all, under code 254. The
// second sector spans 0x4100 to 0x80FF, and 0xFF lies below the base.
TEST(FlashDeviceTest, LayoutFromParameters)
{
    CFlashDevice device;
    const std::vector<DWORD> sizes = {0x4000, 0x4000, 0x20000};
    device.SetFromParameters(0x100, sizes, "NAND 512");
    EXPECT_EQ(device.GetDeviceCode(), 254);
    EXPECT_EQ(device.GetName(), "NAND 512");
    EXPECT_EQ(device.GetSectorCount(), 3);
    EXPECT_EQ(device.GetTotalSize(), 0x28000u);
    EXPECT_EQ(device.GetSpan(), 0x28000u);
    EXPECT_EQ(device.FindSector(0x4100), 1);
    EXPECT_EQ(device.FindSector(0xFF), 0xFFFF);
}

TEST(PhonePropertiesTest, ModelTableIsSortedAndHoldsTheFixedRows)
{
    const auto rows = tables::modelProperties();
    ASSERT_EQ(rows.size(), 210u);
    EXPECT_TRUE(
        std::is_sorted(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.model < b.model; }));
    // Because the rows are sorted, any repeated model would sit beside its twin, where
    // adjacent_find catches it.
    EXPECT_EQ(std::adjacent_find(rows.begin(), rows.end(),
                  [](const auto& a, const auto& b) { return a.model == b.model; }),
        rows.end());
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.flashType == 1; }), 157);
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.flashType == 2; }), 53);
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.chipFamily == 1; }), 70);
    for (const auto& row : rows) {
        EXPECT_TRUE(row.modelClass >= 1 && row.modelClass <= 4) << row.model;
        EXPECT_TRUE(row.chipFamily >= 1 && row.chipFamily <= 19) << row.model;
    }
    EXPECT_EQ(CPhoneProperties::GetFlashType(7), 1u);
    EXPECT_EQ(CPhoneProperties::GetModelClass(7), 1u);
    EXPECT_EQ(CPhoneProperties::GetChipFamily(7), 1u);
    EXPECT_EQ(CPhoneProperties::GetFlashType(254), 2u);
    EXPECT_EQ(CPhoneProperties::GetModelClass(254), 2u);
    EXPECT_EQ(CPhoneProperties::GetChipFamily(254), 10u);

    const auto families = tables::familyProgrammers();
    // Families 2 to 19 appear in order, so family f sits at index f − 2.
    ASSERT_EQ(families.size(), 18u);
    for (size_t i = 0; i < families.size(); ++i) {
        EXPECT_EQ(families[i].chipFamily, i + 2);
    }
    EXPECT_EQ(tables::chipTypeProgrammers().size(), 23u);
}

// Calls with both MSP flags clear, mode 0 and index 0, and returns the CPhonePropertiesExcp code,
// or 0 when nothing is thrown.
DWORD codeOf(DWORD model, DWORD bootModeType)
{
    bool nand = false;
    bool multi = false;
    try {
        CPhoneProperties::GetProgrammerFile(false, false, model, 0, 0, nand, multi, bootModeType);
    } catch (const CPhonePropertiesExcp& e) {
        return e.GetCode();
    }
    return 0;
}

TEST(PhonePropertiesTest, LookupsOfUnknownModelsThrowFive)
{
    // Finds the smallest model number absent from the table; since the table starts at 7, this is
    // 0.
    DWORD unknown = 0;
    while (std::any_of(tables::modelProperties().begin(), tables::modelProperties().end(),
        [&](const auto& r) { return r.model == unknown; })) {
        ++unknown;
    }
    for (auto lookup :
        {&CPhoneProperties::GetFlashType, &CPhoneProperties::GetChipFamily, &CPhoneProperties::GetModelClass}) {
        try {
            lookup(unknown);
            ADD_FAILURE() << "no exception";
        } catch (const CPhonePropertiesExcp& e) {
            EXPECT_EQ(e.GetCode(), 5u);
        }
    }
    // Programmer choice also fails with 5 for this model, while IsSpecialFamilyModel answers true
    // for it, as it does for family 10, and false for family 1.
    EXPECT_EQ(codeOf(unknown, 1), 5u);
    EXPECT_TRUE(CPhoneProperties::IsSpecialFamilyModel(unknown));
    EXPECT_TRUE(CPhoneProperties::IsSpecialFamilyModel(254)); // family 10
    EXPECT_FALSE(CPhoneProperties::IsSpecialFamilyModel(7)); // family 1
}

// In both download modes the chip-type table alone decides, even for the unknown model 99999:
// indexes 1 to 22 pick their own row, and 0, 23 and 24 get row 0. The flags start true, so rows
// with false flags must overwrite them.
TEST(PhonePropertiesTest, DownloadModesTakeTheChipTypeTable)
{
    const auto rows = tables::chipTypeProgrammers();
    for (const DWORD mode : {CPhoneProperties::kModeDownload, CPhoneProperties::kModeStreamDownload}) {
        for (DWORD index = 0; index <= 24; ++index) {
            bool nand = true;
            bool multi = true;
            // The model does not matter here, known or not.
            const std::string file = CPhoneProperties::GetProgrammerFile(true, true, 99999, mode, index, nand, multi,
                3);
            const auto& row = rows[index >= 1 && index <= 22 ? index : 0];
            EXPECT_EQ(file, row.file) << index;
            EXPECT_EQ(nand, row.nand) << index;
            EXPECT_EQ(multi, row.multiImage) << index;
        }
    }
    // The flags of the rows are fixed.
    const std::vector<DWORD> nandRows = {5, 7, 9, 12, 13, 14, 16, 18, 19, 20, 22};
    const std::vector<DWORD> multiRows = {16, 19, 20, 22};
    for (DWORD index = 1; index <= 22; ++index) {
        EXPECT_EQ(rows[index].nand, std::count(nandRows.begin(), nandRows.end(), index) == 1) << index;
        EXPECT_EQ(rows[index].multiImage, std::count(multiRows.begin(), multiRows.end(), index) == 1) << index;
    }
    bool nand = true;
    bool multi = true;
    // Mode 2 with index 23 gives the default programmer and clears both flags.
    EXPECT_EQ(CPhoneProperties::GetProgrammerFile(false, false, 7, 2, 23, nand, multi, 0),
        CPhoneProperties::GetDefaultProgrammerFile());
    EXPECT_FALSE(nand);
    EXPECT_FALSE(multi);
}

TEST(PhonePropertiesTest, OutsideDownloadModeMspThenFamilyThenModelTable)
{
    // Both MSP flags: the MSP programmer, the flags as they were.
    bool nand = true;
    bool multi = false;
    // The MSP name wins even for model 7 with boot mode type 1, which otherwise fails with 6.
    EXPECT_EQ(CPhoneProperties::GetProgrammerFile(true, true, 7, 0, 0, nand, multi, 1), tables::kMspProgrammer);
    EXPECT_TRUE(nand);
    EXPECT_FALSE(multi);

    // Boot mode types 1 to 4: the family's column, for every model and type.
    for (const auto& row : tables::modelProperties()) {
        for (DWORD variant = 1; variant <= 4; ++variant) {
            const auto families = tables::familyProgrammers();
            const auto family = std::find_if(families.begin(), families.end(),
                [&](const auto& f) { return f.chipFamily == row.chipFamily; });
            if (family == families.end()) {
                EXPECT_EQ(codeOf(row.model, variant), 6u) << row.model;
                continue;
            }
            const char* cell = row.flashType == 2 ? family->nand[variant - 1] : family->nor[variant - 1];
            if (cell == nullptr) {
                EXPECT_EQ(codeOf(row.model, variant), 2u) << row.model << "/" << variant;
                continue;
            }
            // The flags start opposite to the expected values, so the call must set them. For
            // example, a NAND model with variant 1 enters with nand false and multi true, and must
            // leave with true and false.
            nand = !(row.flashType == 2);
            multi = !(variant == 2 || variant == 3);
            EXPECT_EQ(CPhoneProperties::GetProgrammerFile(false, true, row.model, 0, 0, nand, multi, variant), cell);
            EXPECT_EQ(nand, row.flashType == 2);
            EXPECT_EQ(multi, variant == 2 || variant == 3);
        }
        // Boot mode type 5 fails with 6 for family 1 and with 4 for every other family.
        EXPECT_EQ(codeOf(row.model, 5), row.chipFamily == 1 ? 6u : 4u) << row.model;
    }
    EXPECT_EQ(codeOf(7, 1), 6u) << "chip family 1 has no programmer row";

    // Boot mode type 0: the model programmer table, else the default.
    for (DWORD model = 0; model < 300; ++model) {
        const auto entries = tables::modelProgrammers();
        const auto entry = std::find_if(entries.begin(), entries.end(),
            [&](const auto& e) { return model >= e.firstModel && model <= e.lastModel; });
        nand = true;
        multi = true;
        const std::string file = CPhoneProperties::GetProgrammerFile(false, false, model, 0, 0, nand, multi, 0);
        if (entry == entries.end()) {
            EXPECT_EQ(file, CPhoneProperties::GetDefaultProgrammerFile()) << model;
            EXPECT_FALSE(nand);
            EXPECT_FALSE(multi);
        } else {
            EXPECT_EQ(file, entry->programmer.file) << model;
            EXPECT_EQ(nand, entry->programmer.nand);
            EXPECT_EQ(multi, entry->programmer.multiImage);
        }
    }
}

// A download loads the programmer the tables name from the programmer
// folder; a name that stands for no file there fails with that name.
TEST(PhonePropertiesTest, AProgrammerThatIsNotThereFailsWithItsName)
{
    vemo::image::testing::TempFolder folder;
    const std::string present = CPhoneProperties::GetDefaultProgrammerFile();
    // Creates one real programmer file and a directory with a programmer-like name.
    std::ofstream(folder.path() / present) << ":00000001FF\n";
    std::filesystem::create_directory(folder.path() / "folder.hex");
    // A regular file is returned joined to the folder path.
    EXPECT_EQ(CPhoneProperties::LocateProgrammerFile(folder.path(), present), folder.path() / present);
    const struct {
        std::string file;
        std::string text;
    } refused[] = {
        {CPhoneProperties::GetBannerProgrammerFile(),
            "programmer file " + CPhoneProperties::GetBannerProgrammerFile() + " not found in "
                + folder.path().string()},
        {"folder.hex", "programmer file folder.hex not found in " + folder.path().string()},
        {"../" + present, "programmer file \"../" + present + "\" is not a file name"},
        {"", "programmer file \"\" is not a file name"},
    };
    // Each refused name throws kNoProgrammerFile. An absent file and a directory are reported as
    // "not found in" the folder, while a name with a path part or an empty name is quoted as "not
    // a file name".
    for (const auto& c : refused) {
        try {
            CPhoneProperties::LocateProgrammerFile(folder.path(), c.file);
            ADD_FAILURE() << c.file << " was found";
        } catch (const CPhonePropertiesExcp& error) {
            EXPECT_EQ(error.GetCode(), CPhonePropertiesExcp::kNoProgrammerFile) << c.file;
            EXPECT_EQ(std::string(error.what()), c.text);
        }
    }
}

} // namespace
