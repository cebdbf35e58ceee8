/*
 * Tests decodeList and encodeList in both formats. Fixed lists must decode to the expected models
 * and encode back to the same bytes. The tests check IS-683-A padding and the CRC, and round trips
 * of every record shape. Every shortened list must report Truncated. Hostile headers must be
 * refused, and so must models a format cannot hold; a refused encode must also leave the output
 * empty.
 */
#include <gtest/gtest.h>

#include "phone/prl/bit_field.h"
#include "phone/prl/prl_codec.h"
#include "phone/prl/prl_crc.h"
#include "prl_test_lists.h"

namespace vemo::prl {
namespace {

using test::Bytes;
using test::fromHex;
using test::with;

// SIZE_MAX stands for the whole bytes. A failed decode is reported, but the model is still
// returned, so the caller's comparison runs on whatever was decoded.
PrlModel decoded(const Bytes& list, PrlFormat format, std::size_t bitLength = SIZE_MAX)
{
    PrlModel model;
    EXPECT_EQ(decodeList(list, bitLength == SIZE_MAX ? list.size() * 8 : bitLength, format, model), PrlStatus::Ok);
    return model;
}

// Decoding what encoding wrote gives the model back, padding and CRC aside.
PrlModel withoutTrailer(PrlModel model)
{
    // An encoded model carries zero padding and CRC, while decoding fills both in from the list.
    model.paddingBits = 0;
    model.storedCrc = 0;
    return model;
}

TEST(PrlCodecTest, ListsWrittenByAnOutsidePackerDecodeAndEncodeExactly)
{
    const Bytes is683A = fromHex(test::kIs683AHex);
    EXPECT_EQ(decoded(is683A, PrlFormat::Is683A), test::is683AModel());
    EXPECT_EQ(test::encoded(test::is683AModel()), is683A);

    const Bytes compact = fromHex(test::kCompactHex);
    // 113 bits take 15 bytes, so the last 7 bits of the final byte are not part of the list.
    EXPECT_EQ(decoded(compact, PrlFormat::Compact, 113), test::compactModel());
    EXPECT_EQ(test::encoded(test::compactModel()), compact);
}

// Records of 8 and 2 x 28 bits end on the byte boundary after the 64-bit
// header; records of 6 and 37 bits end 3 bits into a byte.
TEST(PrlCodecTest, PaddingOfOnesUpToTheCrc)
{
    struct Case {
        const char* name;
        AcquisitionRecord acquisition;
        std::vector<SystemRecord> systems;
        unsigned padding;
    };
    // The first case takes 64 + 4 + 4 + 56 = 128 bits: no padding, and 18 bytes with the CRC. The
    // second takes 64 + 4 + 2 + 37 = 107 bits, so 5 padding bits bring it to 112, and the CRC to
    // 16 bytes.
    const Case cases[] = {
        {"on a byte boundary", {.type = 2, .selection = 1, .primarySecondary = 3}, {{.sid = 5}, {.sid = 6}}, 0},
        {"3 bits into a byte", {.type = 1, .selection = 3}, {{.sid = 5, .preferred = 1, .roamingIndicator = 4}}, 5},
    };
    for (const Case& c : cases) {
        PrlModel model;
        model.format = PrlFormat::Is683A;
        model.acquisitionRecords = {c.acquisition};
        model.systemRecords = c.systems;
        const Bytes list = test::encoded(model);
        const std::size_t recordBits = 64 + 4 + (c.acquisition.type == 2 ? 4 : 2) + (c.systems.size() == 2 ? 56 : 37);
        ASSERT_EQ(list.size(), (recordBits + c.padding + 16) / 8) << c.name;
        // Padding is all ones: 5 bits read as 0x1F, and a width of 0 reads as 0, which equals (1
        // << 0) - 1.
        EXPECT_EQ(readBits(list, recordBits, c.padding), (1U << c.padding) - 1) << c.name;
        const std::size_t body = list.size() - 2;
        // The CRC covers everything before the last two bytes and is stored high byte first.
        EXPECT_EQ(crc16(std::span(list).first(body)), (unsigned{list[body]} << 8) | list[body + 1]) << c.name;
        EXPECT_EQ(decoded(list, PrlFormat::Is683A).paddingBits, c.padding) << c.name;
    }
}

TEST(PrlCodecTest, EveryRecordShapeSurvivesEncodingAndDecoding)
{
    PrlModel is683A;
    is683A.format = PrlFormat::Is683A;
    // The round trip expects 0xBEEF back as set, although it is not this list's real size.
    is683A.listSize = 0xBEEF;
    is683A.listId = 7;
    is683A.defaultRoamingIndicator = 0xA5;
    // The values sit at field edges. Channel 2047 is the largest that encodes, since 2048 is
    // refused below. There are 31 channels and 7 blocks, a count of 0, and index 511, the highest
    // once 512 records are too many. Indexes 511 and 3 name no existing record, and the round trip
    // still expects them back.
    is683A.acquisitionRecords = {
        {.type = 1, .selection = 3},
        {.type = 2, .selection = 0, .primarySecondary = 2},
        {.type = 3,
            .count = 31,
            .values = {2047, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                26, 27, 28, 29, 30}},
        {.type = 4, .selection = 2},
        {.type = 5, .count = 7, .values = {0, 1, 2, 3, 4, 5, 7}},
        {.type = 6, .count = 0},
    };
    is683A.systemRecords = {
        {.sid = 0, .nidIncluded = 3},
        {.sid = 0x7FFF,
            .nidIncluded = 1,
            .nid = 0,
            .preferred = 1,
            .geographicArea = 1,
            .priority = 1,
            .acquisitionIndex = 511,
            .roamingIndicator = 0},
        {.sid = 10, .nidIncluded = 2, .preferred = 1, .acquisitionIndex = 3, .roamingIndicator = 255},
    };

    PrlModel compact;
    compact.format = PrlFormat::Compact;
    compact.preferredOnly = 1;
    compact.defaultRoamingIndicator = 7;
    compact.acquisitionRecords = {
        {.type = 1, .selection = 2},
        {.type = 2, .selection = 3, .primarySecondary = 1},
        {.type = 3, .selection = 1},
        {.type = 4, .count = 3, .values = {6, 0, 7}},
        {.type = 5, .count = 2, .values = {0, 2047}},
    };
    // Index 63 is the highest compact index that encodes, since 64 is refused below, and it names
    // no record of this list.
    compact.systemRecords = {
        {.sid = 1, .nidIncluded = 1, .nid = 0xFFFF, .preferred = 0, .priority = 1, .acquisitionIndex = 63},
        {.sid = 2, .preferred = 1, .geographicArea = 1, .priority = 0, .acquisitionIndex = 4, .roamingIndicator = 7},
    };

    for (const PrlModel& model : {is683A, compact}) {
        const Bytes list = test::encoded(model);
        EXPECT_EQ(withoutTrailer(decoded(list, model.format)), model);
        // Re-encoding the decoded list must also reproduce its padding and CRC bytes.
        EXPECT_EQ(test::encoded(decoded(list, model.format)), list);
    }
}

TEST(PrlCodecTest, EveryShortenedListIsTruncated)
{
    struct Case {
        PrlFormat format;
        Bytes list;
        std::size_t bits;
    };
    const Case cases[] = {
        {PrlFormat::Is683A, fromHex(test::kIs683AHex), 256},
        {PrlFormat::Compact, fromHex(test::kCompactHex), 113},
    };
    for (const Case& c : cases) {
        // Each shorter length must report Truncated twice: once as a bit length over the full
        // bytes, and once as bytes cut to bits / 8 while the full bit length is kept, which the
        // reader cuts to the bytes.
        for (std::size_t bits = 0; bits < c.bits; ++bits) {
            PrlModel model;
            EXPECT_EQ(decodeList(c.list, bits, c.format, model), PrlStatus::Truncated) << bits << " bits";
            const Bytes shorter(c.list.begin(), c.list.begin() + static_cast<std::ptrdiff_t>(bits / 8));
            EXPECT_EQ(decodeList(shorter, c.bits, c.format, model), PrlStatus::Truncated) << bits / 8 << " bytes";
        }
    }
}

TEST(PrlCodecTest, HostileHeadersAndTypesAreRefused)
{
    struct Case {
        const char* name;
        PrlFormat format;
        Bytes list;
        PrlStatus status;
    };
    // Each header claims far more records than its few bytes hold, and decoding must stop with
    // Truncated. An unknown type, or the IS-683-A-only type 6 in a compact list, gives
    // BadAcquisitionType. A missing format gives BadValue.
    const Case cases[] = {
        // Size and id, then 511 acquisition and 16383 system records in 8 bytes.
        {"IS-683-A counts past the end", PrlFormat::Is683A, {0, 8, 0, 1, 0x00, 0x7F, 0xFF, 0xFF}, PrlStatus::Truncated},
        {"compact counts past the end", PrlFormat::Compact, {0x0F, 0xFF, 0xC4, 0x10}, PrlStatus::Truncated},
        // One acquisition record of type 7, then type 0.
        {"IS-683-A type 7", PrlFormat::Is683A, {0, 12, 0, 1, 0x00, 0x00, 0x40, 0x01, 0x70, 0, 0, 0},
            PrlStatus::BadAcquisitionType},
        {"IS-683-A type 0", PrlFormat::Is683A, {0, 12, 0, 1, 0x00, 0x00, 0x40, 0x01, 0x00, 0, 0, 0},
            PrlStatus::BadAcquisitionType},
        // Compact: one acquisition and one system record, type 6 (IS-683-A only).
        {"compact type 6", PrlFormat::Compact, {0x00, 0x40, 0x5A, 0, 0, 0, 0, 0}, PrlStatus::BadAcquisitionType},
        {"no format", PrlFormat::Invalid, fromHex(test::kCompactHex), PrlStatus::BadValue},
    };
    for (const Case& c : cases) {
        PrlModel model;
        EXPECT_EQ(decodeList(c.list, c.list.size() * 8, c.format, model), c.status) << c.name;
    }
}

TEST(PrlCodecTest, ModelsTheFormatCannotHoldAreNotEncoded)
{
    struct Case {
        const char* name;
        PrlModel model;
        PrlStatus status;
    };
    const PrlModel compact = test::compactModel();
    const PrlModel is683A = test::is683AModel();
    // Each case changes one field of a valid model, or asks for counts past a format's limits.
    const Case cases[] = {
        {"compact type 6", with(compact, [](PrlModel& m) { m.acquisitionRecords[0].type = 6; }),
            PrlStatus::BadAcquisitionType},
        {"IS-683-A type 9", with(is683A, [](PrlModel& m) { m.acquisitionRecords[1].type = 9; }),
            PrlStatus::BadAcquisitionType},
        {"compact roaming indicator 8", with(compact, [](PrlModel& m) { m.systemRecords[0].roamingIndicator = 8; }),
            PrlStatus::BadValue},
        {"compact NID included 2", with(compact, [](PrlModel& m) { m.systemRecords[1].nidIncluded = 2; }),
            PrlStatus::BadValue},
        {"channel count 32", with(compact, [](PrlModel& m) { m.acquisitionRecords[1].count = 32; }),
            PrlStatus::BadValue},
        {"channel 2048", with(is683A, [](PrlModel& m) { m.acquisitionRecords[2].values[1] = 2048; }),
            PrlStatus::BadValue},
        {"compact index 64", with(compact, [](PrlModel& m) { m.systemRecords[1].acquisitionIndex = 64; }),
            PrlStatus::BadValue},
        {"64 compact acquisition records", test::plainModel(PrlFormat::Compact, 64, 1), PrlStatus::TooManyRecords},
        {"256 compact system records", test::plainModel(PrlFormat::Compact, 1, 256), PrlStatus::TooManyRecords},
        {"512 IS-683-A acquisition records", test::plainModel(PrlFormat::Is683A, 512, 1), PrlStatus::TooManyRecords},
        // 16383 records of 28 bits and the header: about 57 kB, within the
        // 16-bit size; 511 records of 31 channels more pass it.
        {"IS-683-A list over 65535 bytes",
            with(test::plainModel(PrlFormat::Is683A, 0, 16383),
                [](PrlModel& m) { m.acquisitionRecords.assign(511, AcquisitionRecord{.type = 6, .count = 31}); }),
            PrlStatus::TooLong},
        {"no format", with(compact, [](PrlModel& m) { m.format = PrlFormat::Invalid; }), PrlStatus::BadValue},
    };
    for (const Case& c : cases) {
        // The output starts non-empty, so the test shows that a refused model clears it.
        Bytes out = {1, 2, 3};
        EXPECT_EQ(encodeList(c.model, out), c.status) << c.name;
        EXPECT_TRUE(out.empty()) << c.name;
    }
    Bytes out;
    // 16383 records of 28 bits come to about 57341 bytes, within the 16-bit size, unlike the
    // TooLong case above.
    EXPECT_EQ(encodeList(test::plainModel(PrlFormat::Is683A, 0, 16383), out), PrlStatus::Ok);
}

} // namespace
} // namespace vemo::prl
