/*
 * Checks how analysePrlFile tells a compact list, an IS-683-A list or neither from a file's bytes,
 * with or without a leading header, and how compactListIsValid walks a compact list's records.
 * Each test builds its inputs from the shared lists and models in prl_test_lists, changes one
 * thing at a time, and compares the result against a table of named cases. The expected
 * PrlFileInfo is written as format, offset, length and bit length, so a header of 3 bytes gives
 * offset 3 and a header of 5 gives offset 5.
 */
#include <gtest/gtest.h>

#include "phone/prl/prl_codec.h"
#include "phone/prl/prl_file.h"
#include "prl_test_lists.h"

namespace vemo::prl {
namespace {

using test::Bytes;
using test::fromHex;

// Returns head with tail appended, so a header can be put in front of a list.
Bytes join(Bytes head, const Bytes& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Flips the lowest bit of the last byte, which breaks a list's CRC without changing its size; the
// input must not be empty.
Bytes flipLast(Bytes bytes)
{
    bytes.back() ^= 0x01;
    return bytes;
}

// An IS-683-A list of exactly 100 bytes: header 64 bits, 11 channels (130
// bits), 21 negative records (588 bits), 2 bits of padding and the CRC.
Bytes hundredByteList()
{
    // The model starts with no acquisition records and 21 system records. A single type 6 record
    // of 11 channels replaces them, and listSize is set to the encoded size so the list's own size
    // field agrees.
    PrlModel model = test::plainModel(PrlFormat::Is683A, 0, 21);
    model.listSize = 100;
    model.acquisitionRecords = {{.type = 6, .count = 11, .values = {25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35}}};
    return test::encoded(model);
}

TEST(PrlFileTest, FormatsAreRecognisedInTheirOrder)
{
    const Bytes compact = fromHex(test::kCompactHex);
    const Bytes is683A = fromHex(test::kIs683AHex);
    const Bytes hundred = hundredByteList();
    // The header cases below state 800 bits, which is 100 bytes, so they only line up while the
    // list really encodes to 100 bytes.
    ASSERT_EQ(hundred.size(), 100U);
    // The bit count follows the leading 2 in little-endian order: 0x20, 0x03 is 0x0320, which is
    // 800.
    const Bytes header800 = {2, 0x20, 0x03, 0x00, 0x00};

    struct Case {
        const char* name;
        Bytes file;
        PrlFileInfo expected;
    };
    // The header's bit count only has to reach into the last byte: 0x0319 (793 bits) still needs
    // 100 bytes and is accepted with a length of 800, while 0x0318 (792 bits) needs only 99 and is
    // rejected. A case written with {} must equal a value-initialised PrlFileInfo.
    const Case cases[] = {
        {"compact behind its header", join({1, 113, 0}, compact), {PrlFormat::Compact, 3, 15, 113}},
        {"compact header with a bit count of whole bytes", join({1, 120, 0}, compact),
            {PrlFormat::Compact, 3, 15, 120}},
        {"IS-683-A behind its header", join(header800, hundred), {PrlFormat::Is683A, 5, 100, 800}},
        {"IS-683-A header, bit count short of the last byte", join({2, 0x19, 0x03, 0, 0}, hundred),
            {PrlFormat::Is683A, 5, 100, 800}},
        {"IS-683-A behind its header with a wrong CRC", join(header800, flipLast(hundred)), {}},
        {"IS-683-A header with a bit count a byte short", join({2, 0x18, 0x03, 0, 0}, hundred), {}},
        {"IS-683-A header with a bit count past 32 bits of bytes", join({2, 0xFF, 0xFF, 0xFF, 0xFF}, hundred), {}},
        {"bare IS-683-A", is683A, {PrlFormat::Is683A, 0, 32, 256}},
        {"bare IS-683-A whose size is right and CRC wrong", flipLast(is683A), {}},
        {"bare compact", compact, {PrlFormat::Compact, 0, 15, 120}},
        {"bare compact without records", {0x00, 0x00, 0x00}, {}},
        {"a header alone", {1, 0, 0}, {}},
        {"one byte", {2}, {}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) {
        // The case name goes into the failure message so a failing row can be found.
        EXPECT_EQ(analysePrlFile(c.file), c.expected) << c.name;
    }
}

TEST(PrlFileTest, FilesPastTheLargestListAreNotLookedAt)
{
    // A compact list may be followed by bytes it does not use.
    Bytes file = fromHex(test::kCompactHex);
    // Padding with zeros up to kMaxPrlFile is still accepted, and one more byte turns the same
    // list Invalid.
    file.resize(kMaxPrlFile, 0);
    EXPECT_EQ(analysePrlFile(file).format, PrlFormat::Compact);
    file.push_back(0);
    EXPECT_EQ(analysePrlFile(file).format, PrlFormat::Invalid);
}

TEST(PrlFileTest, CompactValidityWalk)
{
    struct Case {
        const char* name;
        // A plain function pointer works here because each lambda in the table captures nothing.
        void (*change)(PrlModel&);
        bool valid;
    };
    const Case cases[] = {
        {"as written", [](PrlModel&) {}, true},
        {"channel 24", [](PrlModel& m) { m.acquisitionRecords[1].values[0] = 24; }, false},
        {"channel 25", [](PrlModel& m) { m.acquisitionRecords[1].values[0] = 25; }, true},
        {"channel 1175", [](PrlModel& m) { m.acquisitionRecords[1].values[0] = 1175; }, true},
        {"channel 1176 second",
            [](PrlModel& m) {
                // Count is raised to 2 so that the second value is encoded, and 1176 is then
                // checked as the second channel.
                m.acquisitionRecords[1].count = 2;
                m.acquisitionRecords[1].values[1] = 1176;
            },
            false},
        {"block 6",
            [](PrlModel& m) {
                m.acquisitionRecords[1] = {.type = 4, .count = 2, .values = {1, 6}};
            },
            false},
        {"blocks 0 and 7",
            [](PrlModel& m) {
                m.acquisitionRecords[1] = {.type = 4, .count = 2, .values = {0, 7}};
            },
            true},
        {"type 1 selection 2", [](PrlModel& m) { m.acquisitionRecords[0] = {.type = 1, .selection = 2}; }, false},
        {"type 2 selection 2", [](PrlModel& m) { m.acquisitionRecords[0] = {.type = 2, .selection = 2}; }, false},
        {"type 3 selection 2", [](PrlModel& m) { m.acquisitionRecords[0].selection = 2; }, false},
        {"type 2 selection 3", [](PrlModel& m) { m.acquisitionRecords[0] = {.type = 2, .selection = 3}; }, true},
        {"first system record in the area before", [](PrlModel& m) { m.systemRecords[0].geographicArea = 1; }, false},
        {"second system record opens an area", [](PrlModel& m) { m.systemRecords[1].geographicArea = 0; }, true},
        {"index past the acquisition records", [](PrlModel& m) { m.systemRecords[1].acquisitionIndex = 2; }, false},
        {"no acquisition records",
            [](PrlModel& m) {
                m.acquisitionRecords.clear();
                m.systemRecords.clear();
                m.systemRecords.push_back({});
            },
            false},
        {"no system records", [](PrlModel& m) { m.systemRecords.clear(); }, false},
    };
    for (const Case& c : cases) {
        // Each case starts again from a fresh compactModel, so changes from earlier rows never add
        // up.
        PrlModel model = test::compactModel();
        c.change(model);
        const Bytes list = test::encoded(model);
        // The walk is given every bit of the encoded bytes, so only the records decide the result,
        // not the length.
        EXPECT_EQ(compactListIsValid(list, list.size() * 8), c.valid) << c.name;
        // The walk decides a bare compact file too.
        EXPECT_EQ(analysePrlFile(list).format, c.valid ? PrlFormat::Compact : PrlFormat::Invalid) << c.name;
    }
    // Records that run past the list's bits are invalid.
    const Bytes list = fromHex(test::kCompactHex);
    // 113 is the list's bit length given in prl_test_lists.h. Cutting it to 112 leaves the last
    // record one bit short.
    EXPECT_TRUE(compactListIsValid(list, 113));
    EXPECT_FALSE(compactListIsValid(list, 112));
}

} // namespace
} // namespace vemo::prl
