// The NV tools object as a script meets it: item names over the whole
// table and past its ends, the status names, the indexed items, and the
// null out-pointers it refuses before allocating anything.
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>

#include "com/bstr.h"
#include "com/com_ptr.h"
#include "com/object.h"
#include "controls/tools/CZRNvTools.h"

namespace vemo::controls::tools {
namespace {

// Each test gets a new CZRNvTools made by com::createInstance with no outer object, reached only
// through IZRNvTools.
class NvTools : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp skips the test body, so no test runs with an empty tools_.
        ASSERT_EQ(com::createInstance<CZRNvTools>(nullptr, IID_IZRNvTools, tools_.ReleaseAndGetVoidAddressOf()), S_OK);
    }

    // The result and the name handed out (which must be a string, never null).
    std::pair<HRESULT, std::string> itemName(LONG item)
    {
        // Starting at null lets the check below catch a call that returns without writing its
        // out-pointer.
        BSTR name = nullptr;
        const HRESULT hr = tools_->GetItemName(item, &name);
        EXPECT_NE(name, nullptr) << item;
        return {hr, com::Bstr::adopt(name).str()};
    }
    // Same as itemName, over GetStatusName.
    std::pair<HRESULT, std::string> statusName(LONG status)
    {
        BSTR name = nullptr;
        const HRESULT hr = tools_->GetStatusName(status, &name);
        EXPECT_NE(name, nullptr) << status;
        return {hr, com::Bstr::adopt(name).str()};
    }

    com::ComPtr<IZRNvTools> tools_;
};

TEST_F(NvTools, NamesItemsAcrossTheTableAndNothingBeyondIt)
{
    struct Case {
        LONG item;
        const char* name;
    };
    // One row from each hundred, from the NV item list, and the names that
    // leave the usual "NV_..._I" form.
    const Case named[] = {{0, "NV_ESN_I"}, {107, "NV_SPARE_1_I"}, {214, "NV_HOME_PCS_FREQ_BLOCK_I"},
        {321, "NV_STA_MIN_THR_I"}, {428, "NV_MM_STORAGE_DEVICE_I"}, {535, "NV_WCDMA_TX_SLP_VS_TEMP_0_I"},
        {642, "NV_GPS_DACC_EST_QOFFSET_I"}, {749, "NV_GSM_TX_BURST_RAMP_UP_INDEX_09_I"},
        {856, "NV_WCDMA_VGA_GAIN_OFFSET_I"}, {963, "NV_C1_PCS_LNA_4_OFFSET_VS_FREQ_I"},
        {1070, "NV_GSM_1900_TX_BURST_RAMP_UP_INDEX_08_I"}, {1177, "NV_WCDMA_1900_TX_LIN_VS_TEMP_0_I"},
        {1284, "NV_GSM_PA_TEMP_COMP_INDEX_11_I"}, {1391, "NV_BC5_TX_LIM_VS_TEMP_I"}, {1498, "NV_C0_BC4_LNA_2_OFFSET_I"},
        {1505, "NV_C0_BC4_IM2_TRANSCONDUCTOR_VALUE_I"}, {1612, "NV_C1_BC3_LNA_1_RISE_I"},
        {1719, "NV_BC0_TX_LIN_MASTER3_I"}, {1826, "NV_WCDMA_800_LNA_OFFSET_VS_FREQ_3_I"},
        {1933, "NV_HDRAMP_HARDWARE_ID_I"}, {2040, "NV_WCDMA_1900_R3_RISE_I"}, {2147, "NV_GSM_1900_PRUI_12_I"},
        {2254, "NV_DCS_VH_TM_BRUI_14_I"}, {2361, "NV_DCS_VM_TL_PRUI_13_I"}, {2468, "NV_DCS_VM_TH_PRUI_14_I"},
        {2575, "NV_GSM_850_AMAM_MASTER_TBL_SEG7_F2_I"}, {2682, "NV_DCS_AMAM_DC_NOM_TEMP_I"},
        {2789, "NV_AAGPS_DEFAULT_PRESUPL_UE_TIMER3_VALUE_I"}, {2896, "NV_WCDMA_1800_HDET_SPN_I"},
        {2903, "NV_WCDMA_1800_AGC_TX_ON_RISE_DELAY_I"}, {3010, "NV_MS_SMS_SMSC_ADDRESS2_I"},
        {3117, "NV_GSM_AMPM_MASTER_TBL_SEG8_F3_I"}, {3224, "NV_IM_ALLOW_CHANGE_SERVER_I"},
        {3331, "NV_BROWSER_JUMP_EMBDLNK7_NAME_I"}, {3438, "NV_SQN_ARR_1_I"}, {3545, "NV_BC14_TX_COMP3_I"},
        {3639, "NV_VOIP_DTX_ENABLED_I"}, {911, "ENV_MULTISLOT_CLASS_I"}, {912, "ENV_NON_DRX_TIMER_I"},
        {918, "NV_ITEM_918"}, {1851, "NV_ITEM_1851"}, {1859, "NV_ITEM_1859"}, {1939, "NV_ITEM_1939"}};
    // Comparing the pair checks the result code and the exact name in one step, so a right name
    // with S_FALSE still fails.
    for (const auto& c : named) {
        EXPECT_EQ(itemName(c.item), std::pair(S_OK, std::string(c.name))) << c.item;
    }

    // Every item of the table has a name of its own.
    std::set<std::string> names;
    // Walks every named row, 0 to kNvItemCount - 1; ASSERT stops at the first bad item rather than
    // reporting thousands.
    for (LONG item = 0; item < 3640; ++item) {
        const auto [hr, name] = itemName(item);
        ASSERT_EQ(hr, S_OK) << item;
        ASSERT_FALSE(name.empty()) << item;
        names.insert(name);
    }
    // 3640 distinct strings for 3640 items proves no two items share a name.
    EXPECT_EQ(names.size(), 3640u);
    // This name must not be among those handed out for items 0 to 3639.
    EXPECT_FALSE(names.contains("NV_MAX_I"));

    // The closing row and everything past either end: a new empty string.
    for (const LONG item : {3640, 3641, -1, INT_MAX, INT_MIN}) {
        // 3640 is the closing row and 3641 and INT_MAX fail item < kNvItemCount; -1 and INT_MIN
        // fail item >= 0. Each must give S_FALSE with an empty but non-null string.
        EXPECT_EQ(itemName(item), std::pair(S_FALSE, std::string())) << item;
    }
}

TEST_F(NvTools, NamesTheStatusCodesAndNothingElse)
{
    // 0 and 10 are the first and last entries of the status table, so both ends of the range are
    // covered.
    EXPECT_EQ(statusName(0), std::pair(S_OK, std::string("NV_DONE_S")));
    EXPECT_EQ(statusName(5), std::pair(S_OK, std::string("NV_NOTACTIVE_S")));
    EXPECT_EQ(statusName(8), std::pair(S_OK, std::string("NV_BADTG_S")));
    EXPECT_EQ(statusName(10), std::pair(S_OK, std::string("NV_NOTALLOC_S")));
    // 11 is one past the table's 11 entries; the negatives fail status >= 0.
    for (const LONG status : {11, -1, INT_MAX, INT_MIN}) {
        EXPECT_EQ(statusName(status), std::pair(S_FALSE, std::string())) << status;
    }
}

TEST_F(NvTools, TellsTheIndexedItemsAndAnswersSOkForAnyValue)
{
    struct Case {
        LONG item;
        LONG indexed;
    };
    // Pairs on both sides of each edge: 10 and 2954 are the first and last indexed items, so 9 and
    // 2955 are not; 39, 41 and 43 are indexed while 40, 42 and 44 between them are not; 847 is,
    // 848 is not.
    const Case cases[] = {{10, 1}, {39, 1}, {41, 1}, {43, 1}, {847, 1}, {2954, 1}, {9, 0}, {40, 0}, {42, 0}, {44, 0},
        {848, 0}, {2955, 0}, {3640, 0}, {-1, 0}, {INT_MIN, 0}, {INT_MAX, 0}};
    for (const auto& c : cases) {
        // -7 is neither answer, so an untouched out-value fails the comparison.
        LONG indexed = -7;
        EXPECT_EQ(tools_->IsIndexed(c.item, &indexed), S_OK) << c.item;
        EXPECT_EQ(indexed, c.indexed) << c.item;
    }
    // Each answer is 0 or 1, so the sum counts the indexed items; 92 matches the whole indexed
    // set, proving every one lies within the named items.
    int count = 0;
    for (LONG item = 0; item < 3640; ++item) {
        LONG indexed = 0;
        ASSERT_EQ(tools_->IsIndexed(item, &indexed), S_OK);
        count += indexed;
    }
    EXPECT_EQ(count, 92);
}

TEST_F(NvTools, RefusesNullOutPointers)
{
    // E_POINTER comes before any check of the item, so even the out-of-range -1 gets it rather
    // than S_FALSE.
    EXPECT_EQ(tools_->GetItemName(0, nullptr), E_POINTER);
    EXPECT_EQ(tools_->GetItemName(-1, nullptr), E_POINTER);
    EXPECT_EQ(tools_->GetStatusName(0, nullptr), E_POINTER);
    EXPECT_EQ(tools_->IsIndexed(10, nullptr), E_POINTER);
}

} // namespace
} // namespace vemo::controls::tools
