/*
 * Unit tests for CNvArrayItem and CNvItemList. The field tests write text through WriteField under
 * a type code, then check the exact bytes and what ReadField gives back, along with the cases that
 * must change nothing. The item tests cover copies, Resize and ids. The list tests cover lookup,
 * sorting and appending, and records that Place sets side by side in one reserved block.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "nvfile/NvArrayItem.h"

namespace vemo::pimo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Gives an item's bytes as a vector, empty when it has no data, so items compare with EXPECT_EQ.
Bytes bytesOf(const CNvArrayItem& item)
{
    return item.GetData() ? Bytes(item.GetData(), item.GetData() + item.GetLength()) : Bytes{};
}

struct FieldCase {
    int type;
    int size;
    std::string text;
    Bytes stored; // the field's bytes after the write
    std::string read; // what the field reads back as
};

TEST(NvArrayItem, TypedFieldsStoreExactBytesAndReadBack)
{
    // Code 1 keeps the low byte, so 300 = 256 + 44 stores 44. Codes 3 and 2 read -1 back as 255
    // and 65535, while code 4 reads it as -1. Trailing text is ignored ("  +513xyz" gives 513).
    // Code 336 stores 1 only for "1".
    const FieldCase cases[] = {
        {1, 0, "300", {44}, "44"},
        {3, 0, "-1", {0xFF}, "255"},
        {4, 0, "-1", {0xFF, 0xFF}, "-1"},
        {2, 0, "-1", {0xFF, 0xFF}, "65535"},
        {2, 0, "  +513xyz", {0x01, 0x02}, "513"},
        {5, 0, "-2", {0xFE, 0xFF, 0xFF, 0xFF}, "-2"},
        {6, 0, "-2", {0xFE, 0xFF, 0xFF, 0xFF}, "-2"},
        {5, 0, "0x10", {0, 0, 0, 0}, "0"},
        {336, 0, "1", {1}, "1"},
        {336, 0, "2", {0}, "0"},
        {336, 0, "yes", {0}, "0"},
        {336, 0, "", {0}, "0"},
        {256, 6, "abc", {0x61, 0x62, 0x63, 0, 0, 0}, "abc"},
        {257, 6, "abc", {0x61, 0x62, 0x63, 0, 0, 0xFF}, "abc"},
        {256, 4, "abcdef", {0x61, 0x62, 0x63, 0}, "abc"},
        {257, 4, "abcdef", {0x61, 0x62, 0x63, 0xFF}, "abc"},
        {80, 6, "ab", {0x61, 0, 0x62, 0, 0, 0}, "ab"},
        {80, 4, "ab", {0x61, 0, 0x62, 0}, "ab"}, // fills the field: no terminator
        {80, 5, "abc", {0x61, 0, 0x62, 0, 0}, "ab"}, // odd size: whole units, last byte 0
        {80, 4, "\xC3\xA9", {0xE9, 0, 0, 0}, "\xC3\xA9"}, // U+00E9
        {80, 4, "a\xFF", {0x61, 0, 0xFD, 0xFF}, "a\xEF\xBF\xBD"},
        {81, 5, "\xC3\xA9t\xC3\xA9", {0xC3, 0xA9, 0x74, 0xC3, 0xA9}, "\xC3\xA9t\xC3\xA9"},
        {81, 6, "\xC3\xA9", {0xC3, 0xA9, 0, 0, 0, 0}, "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " text " + c.text);
        // The field sits at offset 2 between guard bytes that must not change.
        const int width = static_cast<int>(c.stored.size());
        Bytes block(static_cast<std::size_t>(width + 4), 0xAA);
        CNvArrayItem item(block.data(), static_cast<int>(block.size()), 10);
        item.WriteField(2, c.size, c.type, c.text);
        // The untouched block with only the field's bytes replaced, so a write that strays into a
        // guard byte fails the comparison.
        Bytes expected = block;
        std::copy(c.stored.begin(), c.stored.end(), expected.begin() + 2);
        EXPECT_EQ(bytesOf(item), expected);
        EXPECT_EQ(item.ReadField(2, c.size, c.type), c.read);
    }
}

TEST(NvArrayItem, FieldsWithoutTerminatorStopAtTheFieldsEnd)
{
    // With no terminator inside the four-byte field, code 81 returns all four bytes while codes
    // 256 and 257 stop one short; nothing past the field is read.
    const Bytes block = {'a', 'b', 'c', 'd', 'X', 'X'};
    const CNvArrayItem item(block.data(), 6, 1);
    EXPECT_EQ(item.ReadField(0, 4, 81), "abcd");
    EXPECT_EQ(item.ReadField(0, 4, 257), "abc");
    EXPECT_EQ(item.ReadField(0, 4, 256), "abc");
    const Bytes wide = {'a', 0, 'b', 0, 'Z', 'Z'};
    const CNvArrayItem units(wide.data(), 6, 1);
    EXPECT_EQ(units.ReadField(0, 4, 80), "ab");
}

TEST(NvArrayItem, FieldsOutsideTheBlockOrUnknownCodesTouchNothing)
{
    const Bytes block(8, 0x55);
    CNvArrayItem item(block.data(), 8, 1);
    const struct {
        int offset, size, type;
    } cases[] = {{7, 0, 2}, {5, 0, 5}, {-1, 0, 1}, {4, 5, 256}, {0, 9, 80}, {0, 0, 256}, {0, -3, 81},
        {2147483647, 0, 1}, {0, 4, 7}, {0, 4, 255}};
    // Each case reaches past the 8-byte block (offset 7 with a two-byte field ends at 9), starts
    // before it, has an unusable size or code, or sits at the largest int offset, where adding a
    // width would overflow; all must leave the bytes as they were and read as empty.
    for (const auto& c : cases) {
        item.WriteField(c.offset, c.size, c.type, "12345");
        EXPECT_EQ(bytesOf(item), block) << c.offset << " " << c.size << " " << c.type;
        EXPECT_EQ(item.ReadField(c.offset, c.size, c.type), "") << c.offset << " " << c.size << " " << c.type;
    }
    // A default item has no block and a length of -1, and a write leaves it that way.
    CNvArrayItem empty;
    empty.WriteField(0, 4, 256, "x");
    EXPECT_EQ(empty.GetData(), nullptr);
    EXPECT_EQ(empty.GetLength(), -1);
    EXPECT_EQ(empty.ReadField(0, 0, 1), "");
}

TEST(NvArrayItem, CopiesOwnTheirBlockAndResizeKeepsTheHead)
{
    const Bytes block = {1, 2, 3};
    CNvArrayItem first(block.data(), 3, std::string("ARRAY#x"));
    EXPECT_EQ(first.GetId(), -1);
    CNvArrayItem second = first;
    // The write to the copy must leave the original's bytes alone, so each copy holds a block of
    // its own.
    second.WriteField(0, 0, 1, "9");
    EXPECT_EQ(bytesOf(first), block);
    // Growing adds zeros after the old bytes; shrinking keeps the head.
    second.Resize(5);
    EXPECT_EQ(bytesOf(second), (Bytes{9, 2, 3, 0, 0}));
    second.Resize(1);
    EXPECT_EQ(bytesOf(second), (Bytes{9}));
    // Leading spaces, a sign and digits are read and the rest ignored; text with no number gives
    // 0.
    second.SetIdFromText("  -1877 tail");
    EXPECT_EQ(second.GetId(), -1877);
    second.SetIdFromText("none");
    EXPECT_EQ(second.GetId(), 0);
}

TEST(NvItemList, FindsByIdAndExactNameAndSortsEqualIdsReversed)
{
    CNvItemList list;
    const Bytes block = {0};
    CNvArrayItem a(block.data(), 1, 5), b(block.data(), 1, 5), c(block.data(), 1, 3);
    a.SetName("A"), b.SetName("B"), c.SetName("C");
    EXPECT_EQ(list.Add(a), 0);
    EXPECT_EQ(list.Add(b), 1);
    EXPECT_EQ(list.Add(c), 2);
    EXPECT_EQ(list.IndexOfName("B"), 1);
    EXPECT_EQ(list.IndexOfName("b"), -1);
    EXPECT_EQ(list.IndexOfId(5), 0);
    EXPECT_FALSE(list.ContainsId(4));
    EXPECT_EQ(list.ItemAt(3), nullptr);
    EXPECT_EQ(list.ItemAt(-1), nullptr);

    // Ids ascend. Of the two with id 5, B was added after A and comes first, so the order reads
    // CBA.
    list.SortById();
    std::string order;
    for (int i = 0; i < list.GetCount(); ++i) {
        order += list.ItemAt(i)->GetName();
    }
    EXPECT_EQ(order, "CBA");

    EXPECT_EQ(list.AppendList(list), 3);
    EXPECT_EQ(list.GetCount(), 6);
    std::vector<CNvArrayItem> array(2);
    EXPECT_EQ(list.CopyToArray(array).size(), 6u);
    EXPECT_EQ(list.AppendArray(array), 11);
    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0);
}

// Records a reader placed side by side in one block: a change to one (a
// field, its length, its name) never reaches its neighbours, copies and
// records moved out stay whole after the list has let go of the block, and
// a record past the reserved room gets a block of its own.
TEST(NvItemList, PlacedRecordsKeepToTheirOwnBytes)
{
    CNvItemList list;
    const Bytes first = {1, 2}, second = {3, 4}, third = {5, 6};
    // Room for three records: six data bytes plus the ten bytes of "ARRAY#5#0#". The fourth Place
    // goes past that room.
    list.Reserve(3, 6 + 10);
    EXPECT_EQ(list.Place(1, "", first), 0);
    EXPECT_EQ(list.Place(-1, "ARRAY#5#0#", second), 1);
    EXPECT_EQ(list.Place(2, "", third), 2);
    EXPECT_EQ(list.Place(3, "extra", Bytes{7}), 3);
    EXPECT_EQ(list.IndexOfName("ARRAY#5#0#"), 1);
    EXPECT_EQ(list.ItemAt(3)->GetName(), "extra");

    list.ItemAt(1)->WriteField(0, 0, 1, "9");
    // Growing the first record to three bytes must not write into the bytes of the record beside
    // it.
    list.ItemAt(0)->Resize(3);
    list.ItemAt(1)->SetName("F");
    EXPECT_EQ(bytesOf(*list.ItemAt(0)), (Bytes{1, 2, 0}));
    EXPECT_EQ(bytesOf(*list.ItemAt(1)), (Bytes{9, 4}));
    EXPECT_EQ(list.ItemAt(1)->GetName(), "F");
    EXPECT_EQ(bytesOf(*list.ItemAt(2)), third);

    CNvArrayItem copy = *list.ItemAt(2);
    copy.WriteField(1, 0, 1, "8");
    EXPECT_EQ(bytesOf(*list.ItemAt(2)), third);
    // After RemoveAll, moved keeps id 2 and the bytes {5, 6}, and only copy holds the 8 written at
    // offset 1.
    CNvArrayItem moved = std::move(*list.ItemAt(2));
    list.RemoveAll();
    EXPECT_EQ(bytesOf(copy), (Bytes{5, 8}));
    EXPECT_EQ(bytesOf(moved), third);
    EXPECT_EQ(moved.GetId(), 2);
}

} // namespace
} // namespace vemo::pimo
