/*
 * Tests the image checks. These cover the model match with its wildcard, and the hardware rule for
 * model 13, which reads the vocoder only for certain file names. They also cover the family taken
 * from a DREL target id or a banner model byte, and an image that has neither header.
 */
#include <gtest/gtest.h>

#include "agents/download/operations/image_checks.h"
#include "agents/download/operations/tests/image_test_support.h"

namespace imagecheck {
namespace {

using namespace operations::testing;

TEST(ImageChecksTest, ModelCheck)
{
    EXPECT_TRUE(CheckImageModel(13, 13));
    EXPECT_FALSE(CheckImageModel(13, 14));
    // kAnyModel on the image side accepts every phone model, including 0 and 255.
    for (DWORD phone : {0u, 7u, 13u, 254u, 255u}) {
        EXPECT_TRUE(CheckImageModel(phone, kAnyModel)) << phone;
    }
}

TEST(ImageChecksTest, HardwareRuleForModel13)
{
    // Only model 13, without skip, and with a file name starting "cn" in either case followed by a
    // byte from '3' upward, reads the vocoder. Then 12 passes and 11 fails. Every other case
    // passes without reading.
    const struct {
        DWORD model;
        const char* path;
        DWORD vocoder;
        bool skip;
        bool compatible;
        bool vocoderRead;
    } cases[] = {
        {13, "c:\\images\\cn35xx.hex", 12, false, true, true},
        {13, "c:\\images\\cn35xx.hex", 11, false, false, true},
        {13, "/srv/images/CN35XX.HEX", 11, false, false, true},
        {13, "cn35xx.hex", 11, false, false, true},
        {13, "cn~.hex", 11, false, false, true}, // 0x7E counts as from '3' up
        {13, "cn2.hex", 11, false, true, false},
        {13, "cn\xB5.hex", 11, false, true, false}, // a high byte counts as below '3'
        {13, "dn35.hex", 11, false, true, false},
        {13, "cn", 11, false, true, false},
        {13, "c:\\cn35\\a.hex", 11, false, true, false}, // only the file name counts
        {12, "cn35xx.hex", 11, false, true, false},
        {13, "cn35xx.hex", 11, true, true, false},
    };
    for (const auto& c : cases) {
        bool read = false;
        // The callback records whether it ran, so each case also checks that the vocoder is read
        // only when the rule needs it.
        bool compatible = CheckHardwareCompatibility(
            c.model,
            [&] {
                read = true;
                return c.vocoder;
            },
            c.path, c.skip);
        EXPECT_EQ(compatible, c.compatible) << c.path << " model " << c.model;
        EXPECT_EQ(read, c.vocoderRead) << c.path;
    }
}

TEST(ImageChecksTest, FamilyFromTheDrelTargetId)
{
    DWORD family = 99;
    // On a match, family receives the DREL target id.
    EXPECT_TRUE(CheckImageFamily(0x71, *DrelImage(0x71), family));
    EXPECT_EQ(family, 0x71u);
    EXPECT_FALSE(CheckImageFamily(0x72, *DrelImage(0x71), family));
    EXPECT_EQ(family, 0x71u);
}

TEST(ImageChecksTest, FamilyFromTheBannerModel)
{
    // Family is written even when it does not match the phone (27 gives 8, 34 gives 0). Models 9
    // and 200 have no mapping and leave the 99 in place.
    const struct {
        BYTE model;
        DWORD phoneFamily;
        bool matches;
        DWORD family; // 99: left unchanged
    } cases[] = {
        {7, 7, true, 7},
        {23, 7, true, 7},
        {13, 8, true, 8},
        {27, 7, false, 8},
        {17, 14, true, 14},
        {22, 21, true, 21},
        {29, 0, false, 0},
        {34, 29, false, 0},
        {9, 9, false, 99},
        {200, 7, false, 99},
    };
    for (const auto& c : cases) {
        DWORD family = 99;
        EXPECT_EQ(CheckImageFamily(c.phoneFamily, *BannerImage(c.model), family), c.matches) << int(c.model);
        EXPECT_EQ(family, c.family) << int(c.model);
    }
}

TEST(ImageChecksTest, NoKnownHeaderFailsTheFamilyCheck)
{
    DWORD family = 99;
    // Random bytes at address 0 carry neither a DREL nor a banner header. The check fails and
    // family is untouched.
    EXPECT_FALSE(CheckImageFamily(7, *RandomImage(0, 8192, 3), family));
    EXPECT_EQ(family, 99u);
}

} // namespace
} // namespace imagecheck
