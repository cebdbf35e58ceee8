/*
 * Checks CPimoErrorTable against a separately written list of 55 code texts, then scans codes
 * -2000..2000 so that no other code has a text. Then checks the lines CPimoStatus sends to a
 * RecordingSink. For codes -510 through -540 a line also carries the sink's key and NV id; for
 * other codes it carries only the message and the number. A key made of format characters must
 * come out literally.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "pimo/engine/PimoErrorTable.h"
#include "pimo/engine/tests/recording_sink.h"

namespace vemo::pimo {
namespace {

// Every used slot, written down apart from the table itself.
const std::pair<int, const char*> kExpected[] = {
    {0, "No Error"},
    {-200, "Error during KOR startup"},
    {-210, "Error during PIMO_PYTHON module load"},
    {-220, "Error during PIMO_DLG module load"},
    {-231, "Cant create PIMO file"},
    {-232, "Cant read PIMO file"},
    {-233, "Cant create NVContentIni file"},
    {-234, "Loading PythonScript failed"},
    {-235, "Loading PlainIni file failed"},
    {-236, "Cant read ZIP file"},
    {-237, "Error during unzip Zip file"},
    {-238, "Cant create file on PC"},
    {-239, "Cant parse arguments from Python format to C format"},
    {-300, "Bad first parameter: should be -NOGUI"},
    {-301, "Bad function: available CONV_DL, COMPLETE_DL, UPLOAD"},
    {-302, "Bad communication port: available COM1, COM2 ..."},
    {-400, "Cant find HandleNVItemDownload function in PYTHON script"},
    {-401, "Cant find HandleNVItemUpload function in PYTHON script"},
    {-411, "Cant convert Key"},
    {-412, "Cant convert Value"},
    {-500, "Vemo server connection: FAIL"},
    {-501, "Phone connection status: FAIL"},
    {-510, "Cant read NV Item"},
    {-511, "NV_BUSY_S"},
    {-512, "NV_BADCMD_S"},
    {-513, "NV_FULL_S"},
    {-514, "NV_FAIL_S"},
    {-515, "NV Item was not active"},
    {-516, "NV_BADPARM_S"},
    {-517, "NV Item is read only"},
    {-518, "NV_BADTG_S"},
    {-519, "NV_NOMEM_S"},
    {-520, "NV_NOTALLOC_S"},
    {-530, "Cant write NV Item"},
    {-531, "NV_BUSY_S"},
    {-532, "NV_BADCMD_S"},
    {-533, "NV_FULL_S"},
    {-534, "NV_FAIL_S"},
    {-535, "NV Item was not active"},
    {-536, "NV_BADPARM_S"},
    {-537, "NV Item is read only"},
    {-538, "NV_BADTG_S"},
    {-539, "NV_NOMEM_S"},
    {-540, "NV_NOTALLOC_S"},
    {-550, "Error during write EFS file to phone"},
    {-551, "Error during read EFS file from phone"},
    {-215, "Error during PIMO_DOWN module load"},
    {-240, "NV Item length cant be <=0"},
    {-241, "Incorrect ZIP format"},
    {-560, "Error during CEFS download"},
    {-561, "Error during backup BRT, not all NV items was backuped"},
    {-562, "Error during restore BRT"},
    {-402, "Cant find HandleOnBegin function in PYTHON script"},
    {-403, "Cant find HandleOnFinish function in PYTHON script"},
    {-413, "Error during Python executing"},
};

TEST(PimoErrorTable, EverySlotHasItsTextAndNothingElseIsDefined)
{
    // Ties the count of the hand-written list to the 55 checked below.
    static_assert(std::size(kExpected) == 55);
    const CPimoErrorTable table;
    std::set<int> codes;
    for (const auto& [code, text] : kExpected) {
        EXPECT_STREQ(table.GetText(code), text) << code;
        codes.insert(code);
    }
    int defined = 0;
    // Every defined code must be listed, and all 55 listed codes are defined, so the count of 55
    // makes the two sets equal.
    for (int code = -2000; code <= 2000; ++code) {
        if (std::string(table.GetText(code)) != "NOT DEFINED ERROR") {
            ++defined;
            EXPECT_TRUE(codes.count(code)) << code;
        }
    }
    EXPECT_EQ(defined, 55);
    // -521 lies in the gap between the read slots (-510..-520) and the write slots (-530..-540).
    EXPECT_STREQ(table.GetText(-521), "NOT DEFINED ERROR");
    EXPECT_STREQ(table.GetText(1), "NOT DEFINED ERROR");
    // Read and write statuses share their texts: -511 and -531 both give NV_BUSY_S.
    EXPECT_STREQ(table.GetText(-511), table.GetText(-531));
}

TEST(PimoStatus, LinesCarryKeyAndIdOnlyForNvCodes)
{
    RecordingSink sink;
    sink.key = "Band";
    sink.nvId = 1877;
    CPimoStatus status(&sink);
    std::string text;
    // Before any SetStatus the status is 0 with text "No Error".
    EXPECT_EQ(status.GetStatus(text), 0);
    EXPECT_EQ(text, "No Error");

    // -509 and -541 sit just outside -510..-540 and -550 lies past it, so their lines carry no key
    // or id.
    const struct {
        int code;
        const char* line;
    } cases[] = {
        {-515, "Msg: NV Item was not active, MsgNr: -515, SKey: Band, ZNVId: 1877"},
        {-510, "Msg: Cant read NV Item, MsgNr: -510, SKey: Band, ZNVId: 1877"},
        {-540, "Msg: NV_NOTALLOC_S, MsgNr: -540, SKey: Band, ZNVId: 1877"},
        {-509, "Msg: NOT DEFINED ERROR, MsgNr: -509"},
        {-541, "Msg: NOT DEFINED ERROR, MsgNr: -541"},
        {-550, "Msg: Error during write EFS file to phone, MsgNr: -550"},
        {0, "Msg: No Error, MsgNr: 0"},
    };
    for (const auto& c : cases) {
        status.SetStatus(c.code);
        ASSERT_FALSE(sink.lines.empty());
        EXPECT_EQ(sink.lines.back(), c.line);
        EXPECT_EQ(status.GetCode(), c.code);
    }
    // Each SetStatus writes exactly one line.
    EXPECT_EQ(sink.lines.size(), std::size(cases));

    // A code the table lacks is kept; its text is the undefined one.
    status.SetStatus(-9999);
    // GetStatus returns the stored code even though the table has no text for it.
    EXPECT_EQ(status.GetStatus(text), -9999);
    EXPECT_EQ(text, "NOT DEFINED ERROR");
}

TEST(PimoStatus, KeyTextIsNeverAFormat)
{
    RecordingSink sink;
    sink.key = "%s%n%d";
    sink.nvId = -1;
    CPimoStatus status(&sink);
    status.SetStatus(-517);
    // The key appears character for character and the id -1 is printed signed.
    EXPECT_EQ(sink.lines.back(), "Msg: NV Item is read only, MsgNr: -517, SKey: %s%n%d, ZNVId: -1");
}

} // namespace
} // namespace vemo::pimo
