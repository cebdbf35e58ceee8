// The bounded reader and writer: every field inside the buffer reads as
// little-endian, every field that reaches past it fails cleanly.
#include "protocol/byte_io.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace vemo::protocol {
namespace {

const std::array<std::uint8_t, 7> kBytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};

TEST(ByteReader, ReadsLittleEndianFieldsAtOffsetsAndInOrder)
{
    ByteReader in(kBytes);
    EXPECT_EQ(in.u8(6), 0x07);
    EXPECT_EQ(in.u16(1), 0x0302);
    EXPECT_EQ(in.u32(3), 0x07060504u);
    EXPECT_EQ(in.readU8(), 0x01);
    EXPECT_EQ(in.readU16(), 0x0302);
    EXPECT_EQ(in.readU32(), 0x07060504u);
    EXPECT_EQ(in.remaining(), 0u);
    EXPECT_TRUE(in.ok());
    // The single-field forms agree, and the big-endian ones read the other way.
    EXPECT_EQ(loadU16(in.data() + 1), 0x0302);
    EXPECT_EQ(loadU32(in.data() + 3), 0x07060504u);
    EXPECT_EQ(loadU16Be(in.data() + 1), 0x0203);
    EXPECT_EQ(loadU32Be(in.data() + 3), 0x04050607u);
}

TEST(ByteReader, FieldsPastTheEndReadZeroAndMarkTheReaderFailed)
{
    struct Case {
        const char* name;
        std::uint32_t (*read)(const ByteReader&);
    };
    const Case cases[] = {
        {"u8 at the end", [](const ByteReader& in) -> std::uint32_t { return in.u8(7); }},
        {"u16 across the end", [](const ByteReader& in) -> std::uint32_t { return in.u16(6); }},
        {"u32 across the end", [](const ByteReader& in) -> std::uint32_t { return in.u32(4); }},
        {"u32 far past the end", [](const ByteReader& in) -> std::uint32_t { return in.u32(SIZE_MAX - 1); }},
        {"span across the end", [](const ByteReader& in) -> std::uint32_t { return in.span(5, 3).size() + 1; }},
    };
    for (const Case& c : cases) {
        ByteReader in(kBytes);
        EXPECT_EQ(c.read(in) & 0xFFFFFFFE, 0u) << c.name;
        EXPECT_FALSE(in.ok()) << c.name;
    }
}

TEST(ByteReader, ASequentialReadThatDoesNotFitMovesNothing)
{
    ByteReader in(kBytes);
    in.seek(5);
    EXPECT_EQ(in.readU32(), 0u);
    EXPECT_FALSE(in.ok());
    EXPECT_EQ(in.position(), 5u);
    EXPECT_TRUE(in.read(3).empty());
    EXPECT_EQ(in.position(), 5u);
    // The failure stays reported; fields that fit still read and move on.
    EXPECT_EQ(in.readU8(), 0x06);
    EXPECT_EQ(in.readU8(), 0x07);
    EXPECT_EQ(in.position(), 7u);
    EXPECT_FALSE(in.ok());
}

TEST(ByteReader, NullBufferAndTextsStayInside)
{
    ByteReader none(nullptr, 40);
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(none.u16(0), 0);
    EXPECT_FALSE(none.ok());

    const std::uint8_t text[] = {'a', 'b', 0, 'c', 'd'};
    ByteReader in(text, sizeof text);
    EXPECT_EQ(in.text(0), "ab");
    EXPECT_EQ(in.text(3), "cd"); // no terminator: cut at the end
    EXPECT_EQ(in.text(3, 1), "c");
    EXPECT_EQ(in.text(9), "");
    EXPECT_TRUE(in.rest(9).empty());
    EXPECT_TRUE(in.ok()); // texts and the rest are bounded, not failures
}

TEST(ByteWriter, FillsAFixedBufferAndRefusesWhatDoesNotFit)
{
    std::array<std::uint8_t, 6> buffer{};
    ByteWriter out(buffer);
    out.u8(0xAA).u32(0x04030201);
    EXPECT_TRUE(out.ok());
    out.u16(0xBBCC).u8(0xDD); // one byte is left: the u16 and all after it are refused
    EXPECT_FALSE(out.ok());
    EXPECT_EQ(out.size(), 5u);
    EXPECT_EQ(buffer, (std::array<std::uint8_t, 6>{0xAA, 0x01, 0x02, 0x03, 0x04, 0x00}));
}

TEST(ByteWriter, AppendsToAVectorAndPatchesWrittenFields)
{
    std::vector<std::uint8_t> bytes = {0x4B};
    ByteWriter out(bytes);
    out.u8(0x13).u16(0).fill(0xEE, 2).chars("ok");
    out.u16At(2, 0x0102);
    out.u32At(5, 1); // reaches past what was written
    EXPECT_FALSE(out.ok());
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x4B, 0x13, 0x02, 0x01, 0xEE, 0xEE, 'o', 'k'}));
    EXPECT_EQ(out.written().size(), bytes.size());
}

} // namespace
} // namespace vemo::protocol
