/*
 * Tests convertModel and convertList. Some pairs of models convert exactly both ways. The one-way
 * rules cover priorities, areas, roaming codes, and custom channels dropped with renumbering. The
 * tests also cover a list packed outside this code, the size and id a converted list states, lists
 * the other format cannot express, the buffer limits of convertList, and an empty output after a
 * hostile list.
 */
#include <gtest/gtest.h>

#include "phone/prl/prl_codec.h"
#include "phone/prl/prl_conversion.h"
#include "phone/prl/prl_file.h"
#include "prl_test_lists.h"

namespace vemo::prl {
namespace {

using test::Bytes;
using test::with;

// A failed conversion is reported, but the output model is still returned for comparison.
PrlModel converted(const PrlModel& from)
{
    PrlModel to;
    EXPECT_EQ(convertModel(from, to), PrlStatus::Ok);
    return to;
}

// List size, list id, padding and CRC stay zero, which is what the compact results below are
// expected to hold.
PrlModel makeModel(PrlFormat format, std::uint8_t preferredOnly, std::uint8_t defaultRoaming,
    std::vector<AcquisitionRecord> acquisitions, std::vector<SystemRecord> systems)
{
    PrlModel model;
    model.format = format;
    model.preferredOnly = preferredOnly;
    model.defaultRoamingIndicator = defaultRoaming;
    model.acquisitionRecords = std::move(acquisitions);
    model.systemRecords = std::move(systems);
    return model;
}

// A converted IS-683-A list says its own encoded size.
PrlModel sized(PrlModel model)
{
    model.listId = kConvertedListId;
    // The size field is 16 bits whatever it holds, so measuring once with the old value already
    // gives the final size.
    model.listSize = static_cast<std::uint16_t>(test::encoded(model).size());
    return model;
}

// Custom channels at index 2 are dropped: the record that used it goes,
// the one that used 3 uses 2 and opens an area (the dropped record
// opened one), and the dropped record's priority moves to the kept
// record before it. An index past the records loses the dropped one
// too. IS-683-A roaming codes past "off" become flashing.
PrlModel customChannelList()
{
    // The expected model shows the type map at work: types 1, 4 and 6 become compact 1, 3 and 5.
    // The roaming codes 9 and 7 both become 2, and index 9 becomes 8. Record 13 keeps index 1
    // because it lies below the dropped index 2. NID included 2 becomes compact 1 with NID 0.
    PrlModel model = makeModel(PrlFormat::Is683A, 1, 9,
        {{.type = 1, .selection = 1}, {.type = 4, .selection = 2}, {.type = 3, .count = 2, .values = {100, 200}},
            {.type = 6, .count = 1, .values = {500}}},
        {{.sid = 10, .preferred = 1, .roamingIndicator = 0},
            {.sid = 11, .preferred = 1, .priority = 1, .acquisitionIndex = 2, .roamingIndicator = 1},
            {.sid = 12,
                .preferred = 1,
                .geographicArea = 1,
                .priority = 1,
                .acquisitionIndex = 3,
                .roamingIndicator = 7},
            {.sid = 13, .geographicArea = 1, .acquisitionIndex = 1},
            {.sid = 14, .nidIncluded = 2, .geographicArea = 1, .acquisitionIndex = 9}});
    model.listId = 0x55AA;
    return model;
}

PrlModel customChannelListConverted()
{
    // Area 0 on sid 12 appears because the dropped sid 11 opened an area. Priority 1 on sid 10 is
    // the dropped record's priority, moved to it.
    return makeModel(PrlFormat::Compact, 1, 2,
        {{.type = 1, .selection = 1}, {.type = 3, .selection = 2}, {.type = 5, .count = 1, .values = {500}}},
        {{.sid = 10, .preferred = 1, .priority = 1, .roamingIndicator = 1},
            {.sid = 12,
                .preferred = 1,
                .geographicArea = 0,
                .priority = 1,
                .acquisitionIndex = 2,
                .roamingIndicator = 2},
            {.sid = 13, .geographicArea = 1, .acquisitionIndex = 1},
            {.sid = 14, .nidIncluded = 1, .geographicArea = 1, .acquisitionIndex = 8}});
}

// Lists that convert exactly in both directions: every acquisition type
// with a counterpart, the roaming and primary/secondary codes, the NID forms.
TEST(PrlConversionTest, ListsConvertBothWaysAndBack)
{
    struct Case {
        const char* name;
        PrlModel compact;
        PrlModel is683A;
    };
    // The pairs fix the codes. Compact roaming 0, 1 and 2 match IS-683-A 1, 0 and 2.
    // Primary/secondary 0, 1 and 3 match 1, 2 and 3. Compact types 3, 4 and 5 match 4, 5 and 6.
    // Compact NID included 1 with NID 0 matches IS-683-A NID included 2.
    const Case cases[] = {
        {"every type and code",
            makeModel(PrlFormat::Compact, 1, 0,
                {{.type = 1, .selection = 0}, {.type = 2, .selection = 1, .primarySecondary = 0},
                    {.type = 3, .selection = 3}, {.type = 4, .count = 2, .values = {1, 2}},
                    {.type = 5, .count = 1, .values = {25}}},
                {{.sid = 100, .nidIncluded = 1, .nid = 5, .preferred = 1, .priority = 1, .roamingIndicator = 1},
                    {.sid = 101,
                        .nidIncluded = 1,
                        .nid = 0,
                        .preferred = 1,
                        .geographicArea = 1,
                        .acquisitionIndex = 1,
                        .roamingIndicator = 2},
                    {.sid = 102, .acquisitionIndex = 4}}),
            sized(makeModel(PrlFormat::Is683A, 1, 1,
                {{.type = 1, .selection = 0}, {.type = 2, .selection = 1, .primarySecondary = 1},
                    {.type = 4, .selection = 3}, {.type = 5, .count = 2, .values = {1, 2}},
                    {.type = 6, .count = 1, .values = {25}}},
                {{.sid = 100, .nidIncluded = 1, .nid = 5, .preferred = 1, .priority = 1},
                    {.sid = 101,
                        .nidIncluded = 2,
                        .preferred = 1,
                        .geographicArea = 1,
                        .acquisitionIndex = 1,
                        .roamingIndicator = 2},
                    {.sid = 102, .acquisitionIndex = 4}}))},
        {"primary/secondary 1 and 3, default roaming flashing",
            makeModel(PrlFormat::Compact, 0, 2,
                {{.type = 2, .selection = 0, .primarySecondary = 1},
                    {.type = 2, .selection = 3, .primarySecondary = 3}},
                {{.sid = 7, .preferred = 1, .roamingIndicator = 0},
                    {.sid = 8, .geographicArea = 1, .acquisitionIndex = 1}}),
            sized(makeModel(PrlFormat::Is683A, 0, 2,
                {{.type = 2, .selection = 0, .primarySecondary = 2},
                    {.type = 2, .selection = 3, .primarySecondary = 3}},
                {{.sid = 7, .preferred = 1, .roamingIndicator = 1},
                    {.sid = 8, .geographicArea = 1, .acquisitionIndex = 1}}))},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(converted(c.compact), c.is683A) << c.name;
        EXPECT_EQ(converted(c.is683A), c.compact) << c.name;

        // The same on encoded lists, and back to the very bytes.
        const Bytes compact = test::encoded(c.compact);
        const Bytes is683A = test::encoded(c.is683A);
        Bytes out;
        ASSERT_EQ(convertList(compact, compact.size() * 8, PrlFormat::Compact, out), PrlStatus::Ok) << c.name;
        EXPECT_EQ(out, is683A) << c.name;
        // `out` is both input and output here; the call must still read the IS-683-A bytes whole
        // before it replaces them.
        ASSERT_EQ(convertList(out, out.size() * 8, PrlFormat::Is683A, out), PrlStatus::Ok) << c.name;
        EXPECT_EQ(out, compact) << c.name;
    }
}

// What one direction changes and the other cannot bring back.
TEST(PrlConversionTest, OneWayRules)
{
    struct Case {
        const char* name;
        PrlModel from;
        PrlModel expected;
    };
    // In the second case, sid 1's priority is dropped because sid 2 opens a new area. Sid 3's
    // priority is dropped because sid 4 is negative, and sid 5's because no record follows. Sid 2
    // keeps its priority, since sid 3 is a preferred record of the same area.
    const Case cases[] = {
        // The priority of its first record stands before a negative record.
        {"the outside packer's compact list", test::compactModel(),
            sized(makeModel(PrlFormat::Is683A, 0, 2,
                {{.type = 4, .selection = 1}, {.type = 6, .count = 1, .values = {283}}},
                {{.sid = 1, .nidIncluded = 1, .nid = 7, .preferred = 1, .acquisitionIndex = 1, .roamingIndicator = 2},
                    {.sid = 2, .geographicArea = 1}}))},
        // A compact priority counts only before a preferred record of the same
        // area; a negative record has no priority or roaming indicator, and
        // the first record opens an area.
        {"compact priorities and areas",
            makeModel(PrlFormat::Compact, 0, 1, {{.type = 1}},
                {{.sid = 1, .preferred = 1, .geographicArea = 1, .priority = 1},
                    {.sid = 2, .preferred = 1, .priority = 1},
                    {.sid = 3, .preferred = 1, .geographicArea = 1, .priority = 1},
                    {.sid = 4, .preferred = 0, .geographicArea = 1, .priority = 1, .roamingIndicator = 2},
                    {.sid = 5, .preferred = 1, .geographicArea = 1, .priority = 1, .roamingIndicator = 2}}),
            sized(makeModel(PrlFormat::Is683A, 0, 0, {{.type = 1}},
                {{.sid = 1, .preferred = 1, .roamingIndicator = 1},
                    {.sid = 2, .preferred = 1, .priority = 1, .roamingIndicator = 1},
                    {.sid = 3, .preferred = 1, .geographicArea = 1, .roamingIndicator = 1},
                    {.sid = 4, .geographicArea = 1},
                    {.sid = 5, .preferred = 1, .geographicArea = 1, .roamingIndicator = 2}}))},
        {"custom channels dropped", customChannelList(), customChannelListConverted()},
        {"every record custom",
            makeModel(PrlFormat::Is683A, 0, 0, {{.type = 3, .count = 1, .values = {1}}},
                {{.sid = 1}, {.sid = 2, .geographicArea = 1}}),
            makeModel(PrlFormat::Compact, 0, 1, {}, {})},
    };
    // When every record uses custom channels, both arrays end up empty; convertModel still gives
    // Ok, while the compact validity walk would reject such a list.
    for (const Case& c : cases) {
        EXPECT_EQ(converted(c.from), c.expected) << c.name;
    }
}

// The same list as an outside packer (Python) wrote it.
TEST(PrlConversionTest, AnOutsidePackedListWithCustomChannels)
{
    const Bytes list = test::fromHex("002755aa8481000515231064190c13e8002880000001650100800c380c1c00688040074827dc0e");
    // The list is recognised as a bare IS-683-A list of 39 bytes and 312 bits.
    ASSERT_EQ(analysePrlFile(list), (PrlFileInfo{PrlFormat::Is683A, 0, 39, 312}));
    PrlModel model;
    ASSERT_EQ(decodeList(list, list.size() * 8, PrlFormat::Is683A, model), PrlStatus::Ok);
    // customChannelList leaves these three fields zero, while the decoded list carries its own
    // values.
    model.listSize = 0;
    model.paddingBits = 0;
    model.storedCrc = 0;
    EXPECT_EQ(model, customChannelList());
    Bytes out;
    ASSERT_EQ(convertList(list, list.size() * 8, PrlFormat::Is683A, out), PrlStatus::Ok);
    EXPECT_EQ(out, test::encoded(customChannelListConverted()));
}

TEST(PrlConversionTest, ConvertedCompactListsSayTheirSizeAndId)
{
    // 255 is the compact system-record limit, and its result needs more than one byte of the size
    // field.
    for (const std::size_t systems : {1, 20, 80, 255}) {
        const PrlModel compact = test::plainModel(PrlFormat::Compact, 3, systems);
        const Bytes list = test::encoded(compact);
        Bytes out;
        ASSERT_EQ(convertList(list, list.size() * 8, PrlFormat::Compact, out), PrlStatus::Ok);
        ASSERT_GE(out.size(), 4U);
        // The first two bytes, high byte first, give the size of the whole converted list.
        EXPECT_EQ((std::size_t{out[0]} << 8) | out[1], out.size()) << systems << " records";
        EXPECT_EQ((unsigned{out[2]} << 8) | out[3], kConvertedListId);
        // A phone's own check of the list: the file analysis takes it bare.
        EXPECT_EQ(analysePrlFile(out), (PrlFileInfo{PrlFormat::Is683A, 0, out.size(), out.size() * 8}));
        if (systems == 255) {
            EXPECT_GE(out.size(), 256U);
        }
    }
}

TEST(PrlConversionTest, ListsTheOtherFormatCannotExpressAreRefused)
{
    struct Case {
        const char* name;
        PrlModel from;
        PrlStatus status;
    };
    // Both base models are valid; each case changes only what it names.
    const PrlModel is683A = test::plainModel(PrlFormat::Is683A, 2, 2);
    const PrlModel compact = test::plainModel(PrlFormat::Compact, 2, 2);
    auto custom = [](PrlModel& m) { m.acquisitionRecords[0] = {.type = 3, .count = 1, .values = {300}}; };
    const Case cases[] = {
        {"64 acquisition records kept", test::plainModel(PrlFormat::Is683A, 64, 1), PrlStatus::TooManyRecords},
        {"64 acquisition records, one custom",
            with(test::plainModel(PrlFormat::Is683A, 64, 1),
                [&](PrlModel& m) {
                    custom(m);
                    // Record 0 is dropped, so index 63 becomes 62 and 63 records are kept.
                    m.systemRecords[0].acquisitionIndex = 63;
                }),
            PrlStatus::Ok},
        {"renumbered index 63",
            with(test::plainModel(PrlFormat::Is683A, 64, 1),
                [&](PrlModel& m) {
                    custom(m);
                    // Index 64 lies past the 64 records and renumbers to 63, which the compact
                    // format cannot hold.
                    m.systemRecords[0].acquisitionIndex = 64;
                }),
            PrlStatus::TooManyRecords},
        {"index 63 without a drop", with(is683A, [](PrlModel& m) { m.systemRecords[1].acquisitionIndex = 63; }),
            PrlStatus::TooManyRecords},
        {"256 system records kept", test::plainModel(PrlFormat::Is683A, 2, 256), PrlStatus::TooManyRecords},
        {"256 system records, one on custom channels",
            with(test::plainModel(PrlFormat::Is683A, 2, 256),
                [&](PrlModel& m) {
                    custom(m);
                    for (auto& record : m.systemRecords) {
                        record.acquisitionIndex = 1;
                    }
                    // Only sid 100 uses the dropped record, so 255 records remain and every other
                    // index 1 becomes 0.
                    m.systemRecords[100].acquisitionIndex = 0;
                }),
            PrlStatus::Ok},
        {"IS-683-A primary/secondary 0",
            with(is683A, [](PrlModel& m) { m.acquisitionRecords[1] = {.type = 2, .primarySecondary = 0}; }),
            PrlStatus::BadValue},
        {"IS-683-A NID included 3", with(is683A, [](PrlModel& m) { m.systemRecords[0].nidIncluded = 3; }),
            PrlStatus::BadValue},
        {"IS-683-A type 7", with(is683A, [](PrlModel& m) { m.acquisitionRecords[1].type = 7; }),
            PrlStatus::BadAcquisitionType},
        {"compact default roaming 3", with(compact, [](PrlModel& m) { m.defaultRoamingIndicator = 3; }),
            PrlStatus::BadValue},
        {"compact roaming 5 on a preferred record",
            with(compact,
                [](PrlModel& m) {
                    m.systemRecords[1].preferred = 1;
                    // Roaming 5 has no compact counterpart on a preferred record. On a negative
                    // record, in the next case, the roaming indicator is not carried, so that case
                    // converts.
                    m.systemRecords[1].roamingIndicator = 5;
                }),
            PrlStatus::BadValue},
        {"compact roaming 5 on a negative record",
            with(compact, [](PrlModel& m) { m.systemRecords[1].roamingIndicator = 5; }), PrlStatus::Ok},
        {"compact primary/secondary 2",
            with(compact, [](PrlModel& m) { m.acquisitionRecords[0] = {.type = 2, .primarySecondary = 2}; }),
            PrlStatus::BadValue},
        {"compact type 6", with(compact, [](PrlModel& m) { m.acquisitionRecords[0].type = 6; }),
            PrlStatus::BadAcquisitionType},
        {"no format", with(compact, [](PrlModel& m) { m.format = PrlFormat::Invalid; }), PrlStatus::BadValue},
    };
    for (const Case& c : cases) {
        PrlModel to;
        EXPECT_EQ(convertModel(c.from, to), c.status) << c.name;
    }
}

TEST(PrlConversionTest, ListsOverTheConversionBufferAreRefused)
{
    // A list may be followed by bytes it does not use: 4500 bytes in all
    // still convert, 4501 do not.
    Bytes list = test::encoded(test::plainModel(PrlFormat::Is683A, 2, 2));
    // Bytes the list does not use still count toward the 4500-byte limit, which covers the whole
    // span.
    list.resize(kMaxConvertedList, 0xAA);
    Bytes out;
    EXPECT_EQ(convertList(list, list.size() * 8, PrlFormat::Is683A, out), PrlStatus::Ok);
    EXPECT_FALSE(out.empty());
    list.push_back(0xAA);
    EXPECT_EQ(convertList(list, list.size() * 8, PrlFormat::Is683A, out), PrlStatus::TooLong);
    // The refusal also clears the previous call's result.
    EXPECT_TRUE(out.empty());

    // The widest compact list there is (63 records of 31 channels, 255
    // records with NID and roaming indicator) just fits the compact writer.
    PrlModel widest = test::plainModel(PrlFormat::Is683A, 0, 255);
    // Type 6 becomes compact type 5. With 31 channels on every record and NID on every system
    // record, the result is exactly kMaxCompactList bytes.
    widest.acquisitionRecords.assign(63, AcquisitionRecord{.type = 6, .count = 31});
    for (auto& record : widest.systemRecords) {
        record.nidIncluded = 1;
        record.preferred = 1;
    }
    list = test::encoded(widest);
    ASSERT_LE(list.size(), kMaxConvertedList);
    ASSERT_EQ(convertList(list, list.size() * 8, PrlFormat::Is683A, out), PrlStatus::Ok);
    EXPECT_EQ(out.size(), kMaxCompactList);
}

TEST(PrlConversionTest, AHostileListIsRefusedAndLeavesNoOutput)
{
    // The same header as in the codec test; convertList passes Truncated through and leaves no
    // output.
    const Bytes header = {0, 8, 0, 1, 0x00, 0x7F, 0xFF, 0xFF}; // counts far past its 8 bytes
    Bytes out = {1};
    EXPECT_EQ(convertList(header, header.size() * 8, PrlFormat::Is683A, out), PrlStatus::Truncated);
    EXPECT_TRUE(out.empty());
}

} // namespace
} // namespace vemo::prl
