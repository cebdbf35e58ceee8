// This system's own programmer names and model rows: invented for it, and
// kept together as data in this one file.
// A name may stand for no programmer that was installed (a download then
// fails naming the file: CPhoneProperties::LocateProgrammerFile). The
// download flows rely on the rules of CPhoneProperties and on the counts
// below (210 models, 157 of them NOR and 53 NAND, 70 of chip family 1;
// model 7 the first and 254 the last), not on the particular names.
#include "agents/download/image/phone_tables.h"

// The tables keep their hand-laid rows.
// clang-format off
namespace vemo::image::tables {

namespace {
// Holds the default programmer's name once, so kDefaultProgrammer and row 0 of
// kChipTypeProgrammers point at the same characters; renaming it here renames both.
constexpr char kDefaultName[] = "armprg.hex";
} // namespace

// Declared extern in the header, so other files read the name through this pointer without their
// own copy of the array.
const char* const kDefaultProgrammer = kDefaultName;
// The flash device tests expect this name when both MSP flags are set outside the download modes,
// with the nand and multi-image flags left as they were.
const char* const kMspProgrammer = "mspprg.hex";
// No table row refers to it; the tests use it as a name with no file in the programmer folder,
// which LocateProgrammerFile then reports by name.
const char* const kBannerProgrammer = "bannerprg.hex";

namespace {

// {model, flash type, model class, chip family}
constexpr ModelProperties kModelProperties[] = {
    {7, 1, 1, 1}, {8, 1, 1, 1}, {9, 1, 1, 1}, {10, 1, 1, 1}, {11, 1, 1, 1}, {12, 1, 1, 1}, {13, 1, 1, 1},
    {14, 1, 1, 1}, {15, 1, 1, 1}, {17, 1, 1, 1}, {18, 1, 1, 1}, {20, 1, 1, 1}, {21, 1, 1, 1}, {22, 1, 1, 1},
    {23, 1, 1, 1}, {24, 1, 1, 1}, {25, 1, 1, 1}, {26, 1, 1, 1}, {27, 1, 1, 1}, {28, 1, 1, 1}, {29, 1, 1, 1},
    {31, 1, 1, 1}, {32, 1, 1, 1}, {34, 1, 1, 1}, {35, 1, 1, 1}, {36, 1, 1, 1}, {37, 1, 1, 1}, {38, 1, 1, 1},
    {39, 1, 1, 1}, {40, 1, 1, 1}, {41, 1, 1, 1}, {42, 1, 1, 1}, {43, 1, 1, 1}, {44, 1, 1, 1}, {45, 1, 1, 1},
    {46, 1, 1, 1}, {47, 1, 1, 1}, {48, 1, 1, 1}, {49, 1, 1, 1}, {50, 1, 1, 1}, {51, 1, 1, 1}, {53, 1, 1, 1},
    {54, 1, 1, 1}, {55, 1, 1, 1}, {56, 1, 1, 1}, {57, 1, 1, 1}, {58, 1, 1, 1}, {61, 1, 1, 1}, {62, 1, 1, 1},
    {63, 1, 1, 1}, {64, 1, 1, 1}, {65, 1, 1, 1}, {66, 1, 1, 1}, {67, 1, 1, 1}, {69, 1, 1, 1}, {70, 1, 1, 1},
    {71, 1, 1, 1}, {73, 1, 1, 1}, {74, 1, 1, 1}, {75, 1, 1, 1}, {76, 1, 1, 1}, {77, 1, 1, 1}, {78, 1, 1, 1},
    {79, 1, 1, 1}, {80, 1, 1, 1}, {81, 1, 1, 1}, {82, 1, 1, 1}, {83, 1, 1, 1}, {84, 1, 1, 1}, {85, 1, 1, 1},
    {86, 2, 4, 17}, {87, 2, 2, 13}, {89, 2, 4, 16}, {91, 1, 4, 2}, {92, 2, 4, 15}, {93, 1, 2, 12},
    {94, 1, 3, 4}, {96, 2, 2, 10}, {97, 2, 3, 17}, {98, 2, 4, 13}, {100, 1, 1, 8}, {101, 1, 2, 16},
    {102, 1, 3, 5}, {106, 1, 3, 12}, {108, 2, 2, 17}, {109, 1, 2, 19}, {110, 2, 4, 9}, {111, 2, 2, 16},
    {112, 2, 3, 12}, {113, 1, 2, 8}, {114, 1, 3, 16}, {115, 1, 4, 5}, {116, 2, 4, 18}, {117, 1, 2, 2},
    {118, 1, 3, 7}, {119, 1, 4, 12}, {120, 1, 1, 4}, {122, 1, 3, 19}, {123, 2, 2, 12}, {124, 2, 3, 19},
    {125, 1, 2, 3}, {126, 1, 3, 8}, {127, 2, 3, 18}, {128, 1, 1, 5}, {129, 2, 2, 10}, {130, 2, 3, 17},
    {131, 1, 4, 7}, {132, 1, 1, 12}, {133, 1, 2, 4}, {135, 1, 4, 19}, {136, 2, 3, 15}, {137, 1, 2, 11},
    {139, 1, 4, 8}, {140, 2, 4, 10}, {141, 1, 2, 5}, {142, 2, 3, 13}, {143, 1, 4, 2}, {144, 2, 2, 16},
    {145, 1, 2, 12}, {146, 1, 3, 4}, {147, 1, 4, 9}, {148, 1, 1, 19}, {150, 1, 3, 11}, {151, 1, 4, 3},
    {152, 1, 1, 8}, {153, 1, 2, 16}, {154, 2, 3, 9}, {155, 2, 4, 16}, {157, 2, 3, 19}, {158, 1, 3, 12},
    {159, 1, 4, 4}, {161, 1, 2, 19}, {162, 2, 2, 10}, {163, 1, 4, 11}, {164, 1, 1, 3}, {165, 2, 2, 9},
    {166, 1, 3, 16}, {167, 1, 4, 5}, {168, 2, 2, 19}, {170, 1, 3, 7}, {173, 2, 4, 10}, {174, 1, 3, 19},
    {175, 1, 4, 6}, {176, 1, 1, 11}, {177, 1, 2, 3}, {178, 1, 3, 8}, {180, 1, 1, 5}, {181, 1, 2, 10},
    {182, 1, 3, 2}, {183, 2, 2, 14}, {184, 1, 1, 12}, {185, 2, 4, 17}, {186, 1, 3, 9}, {188, 2, 4, 16},
    {190, 1, 3, 3}, {194, 2, 4, 14}, {195, 1, 4, 2}, {196, 2, 3, 17}, {197, 1, 2, 12}, {198, 1, 3, 4},
    {200, 1, 1, 19}, {201, 1, 2, 6}, {202, 1, 3, 11}, {203, 1, 4, 3}, {205, 1, 2, 16}, {206, 2, 4, 10},
    {207, 2, 2, 17}, {208, 2, 3, 13}, {209, 2, 4, 9}, {211, 2, 3, 12}, {212, 2, 4, 19}, {213, 2, 2, 15},
    {214, 2, 3, 11}, {216, 1, 1, 3}, {217, 1, 2, 8}, {218, 1, 3, 16}, {220, 1, 1, 10}, {221, 2, 4, 16},
    {222, 1, 3, 7}, {223, 2, 3, 19}, {224, 1, 1, 4}, {225, 1, 2, 9}, {226, 1, 3, 19}, {227, 2, 4, 14},
    {228, 1, 1, 11}, {229, 1, 2, 3}, {230, 1, 3, 8}, {231, 1, 4, 16}, {232, 1, 1, 5}, {233, 1, 2, 10},
    {235, 1, 4, 7}, {236, 1, 1, 12}, {237, 1, 2, 4}, {238, 2, 3, 14}, {239, 1, 4, 19}, {240, 2, 2, 17},
    {241, 1, 2, 11}, {242, 1, 3, 3}, {243, 2, 2, 16}, {244, 2, 3, 12}, {245, 1, 2, 5}, {246, 1, 3, 10},
    {247, 1, 4, 2}, {248, 2, 4, 18}, {249, 1, 2, 12}, {250, 2, 3, 10}, {251, 2, 4, 17}, {252, 1, 1, 19},
    {253, 2, 3, 9}, {254, 2, 2, 10},
};
// Breaks the build as soon as a model row is added or removed, because the download flows and
// tests rely on exactly 210 rows. Rows must stay sorted by model with no repeats, as the header
// states and the tests check. Of these rows, 157 are NOR (flash type 1), 53 are NAND and 70 are in
// chip family 1, whose models have no family row.
static_assert(sizeof kModelProperties / sizeof kModelProperties[0] == 210);

// Chip families 2 to 19: NAND then NOR programmers for boot mode types 1 to
// 4. Family 1 (the oldest parts) has no row: its phones take the model
// programmer table.
constexpr FamilyProgrammers kFamilyProgrammers[] = {
    {2, {}, {"norprg02_1.hex", "norprg02_2.hex", nullptr, nullptr}},
    {3, {}, {"norprg03_1.hex", "norprg03_2.hex", "norprg03_3.hex", nullptr}},
    {4, {}, {"norprg04_1.hex", nullptr, nullptr, nullptr}},
    {5, {}, {"norprg05_1.hex", "norprg05_2.hex", "norprg05_3.hex", "norprg05_4.hex"}},
    {6, {}, {"norprg06_1.hex", "norprg06_2.hex", nullptr, nullptr}},
    {7, {}, {"norprg07_1.hex", "norprg07_2.hex", "norprg07_3.hex", nullptr}},
    {8, {}, {"norprg08_1.hex", nullptr, "norprg08_3.hex", nullptr}},
    {9, {"nandprg09_1.hex", "nandprg09_2.hex", "nandprg09_3.hex", nullptr},
        {"norprg09_1.hex", "norprg09_2.hex", nullptr, nullptr}},
    {10, {"nandprg10_1.hex", "nandprg10_2.hex", "nandprg10_3.hex", "nandprg10_4.hex"},
        {"norprg10_1.hex", "norprg10_2.hex", "norprg10_3.hex", nullptr}},
    {11, {"nandprg11_1.hex", "nandprg11_2.hex", "nandprg11_3.hex", nullptr},
        {"norprg11_1.hex", nullptr, nullptr, nullptr}},
    {12, {"nandprg12_1.hex", "nandprg12_2.hex", nullptr, nullptr},
        {"norprg12_1.hex", "norprg12_2.hex", nullptr, nullptr}},
    {13, {"nandprg13_1.hex", "nandprg13_2.hex", "nandprg13_3.hex", nullptr}, {}},
    {14, {"nandprg14_1.hex", "nandprg14_2.hex", "nandprg14_3.hex", "nandprg14_4.hex"}, {}},
    {15, {"nandprg15_1.hex", nullptr, "nandprg15_3.hex", nullptr}, {}},
    {16, {"nandprg16_1.hex", "nandprg16_2.hex", "nandprg16_3.hex", nullptr},
        {"norprg16_1.hex", "norprg16_2.hex", nullptr, nullptr}},
    {17, {"nandprg17_1.hex", "nandprg17_2.hex", nullptr, nullptr}, {}},
    {18, {"nandprg18_1.hex", "nandprg18_2.hex", "nandprg18_3.hex", nullptr}, {}},
    {19, {"nandprg19_1.hex", "nandprg19_2.hex", "nandprg19_3.hex", "nandprg19_4.hex"},
        {"norprg19_1.hex", "norprg19_2.hex", "norprg19_3.hex", nullptr}},
};

// By programmer index (dloadArmprg); row 0 answers every other index.
constexpr Programmer kChipTypeProgrammers[] = {
    {kDefaultName, false, false},
    {"dlprg01.hex", false, false},
    {"dlprg02.hex", false, false},
    {"dlprg03.hex", false, false},
    {"dlprg04.hex", false, false},
    {"dlprg05.hex", true, false},
    {"dlprg06.hex", false, false},
    {"dlprg07.hex", true, false},
    {"dlprg08.hex", false, false},
    {"dlprg09.hex", true, false},
    {"dlprg10.hex", false, false},
    {"dlprg11.hex", false, false},
    {"dlprg12.hex", true, false},
    {"dlprg13.hex", true, false},
    {"dlprg14.hex", true, false},
    {"dlprg15.hex", false, false},
    {"dlprg16.hex", true, true},
    {"dlprg17.hex", false, false},
    {"dlprg18.hex", true, false},
    {"dlprg19.hex", true, true},
    {"dlprg20.hex", true, true},
    {"dlprg21.hex", false, false},
    {"dlprg22.hex", true, true},
};
// Index 0 plus the 22 dloadArmprg rows; the tests expect indexes outside 1 to 22 to get row 0, so
// the count must stay at 23 to match that range. Eleven rows set the NAND flag, and four of those
// also set the multi-image flag.
static_assert(sizeof kChipTypeProgrammers / sizeof kChipTypeProgrammers[0] == 23);

// Models named singly or as ranges; the rest take the default programmer.
constexpr ModelProgrammer kModelProgrammers[] = {
    {30, 59, {"modelprg_a.hex", false, false}},
    {60, 89, {"modelprg_b.hex", false, false}},
    {120, 120, {"modelprg_c.hex", false, false}},
    {150, 169, {"modelprg_d.hex", true, false}},
    {200, 229, {"modelprg_e.hex", true, true}},
    {254, 254, {"modelprg_f.hex", true, true}},
};

} // namespace

// Each accessor returns a span over a constexpr array with static storage, so the span stays valid
// for the whole program and copies no rows; callers see the rows in the order written.
std::span<const ModelProperties> modelProperties() { return kModelProperties; }
// Eighteen rows for families 2 to 19 in ascending order. A null cell, or a column left as {},
// means there is no programmer for that flash type and boot-mode variant. The tests expect code 2
// for such a cell, and code 6 for a family-1 model because that family has no row.
std::span<const FamilyProgrammers> familyProgrammers() { return kFamilyProgrammers; }
// Rows are chosen by position, not searched, so a row's index is its programmer number; moving a
// row changes which file that number loads.
std::span<const Programmer> chipTypeProgrammers() { return kChipTypeProgrammers; }
// Ranges are inclusive and do not overlap, so a model matches at most one row. For example, model
// 45 falls in 30 to 59, while model 90 matches none and takes the default. A single model has
// equal first and last numbers.
std::span<const ModelProgrammer> modelProgrammers() { return kModelProgrammers; }

} // namespace vemo::image::tables
// clang-format on
