/*
 * Tests the bit-field helpers and crc16. writeBits and readBits are measured against a string of
 * '0' and '1' characters edited with std::string::replace. BitReader and BitWriter are checked for
 * how they fail and stay failed. crc16 is checked against known check values, partial last bytes
 * and an outside Python reference fed through test::runPython.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "phone/prl/bit_field.h"
#include "phone/prl/prl_crc.h"
#include "prl_test_lists.h"

namespace vemo::prl {
namespace {

using test::Bytes;

// The bytes as a string of '0' and '1', most significant bit first: the
// reference the field functions are measured against.
std::string bitString(const Bytes& bytes)
{
    // For example, {0xA0} gives "10100000".
    std::string bits;
    for (auto byte : bytes) {
        for (int bit = 7; bit >= 0; --bit) {
            bits += ((byte >> bit) & 1) ? '1' : '0';
        }
    }
    return bits;
}

std::string fieldString(unsigned width, unsigned value)
{
    std::string bits;
    // For example, width 3 and value 5 give "101"; width 0 gives an empty string.
    for (int bit = static_cast<int>(width) - 1; bit >= 0; --bit) {
        bits += ((value >> bit) & 1) ? '1' : '0';
    }
    return bits;
}

TEST(PrlBitFieldTest, FieldsAtEveryOffsetAndWidthLeaveTheirNeighboursAlone)
{
    // A fixed seed makes a failing width and offset reproducible.
    std::mt19937 random(1234);
    for (unsigned width = 0; width <= kMaxFieldBits; ++width) {
        for (std::size_t offset = 0; offset < 24; ++offset) {
            Bytes bytes(6);
            for (auto& byte : bytes) {
                byte = static_cast<std::uint8_t>(random());
            }
            // The value is masked to `width` bits so that it always fits the field; width 0 writes
            // the value 0.
            const unsigned value = width == 0 ? 0 : static_cast<unsigned>(random()) & ((1U << width) - 1);
            std::string expected = bitString(bytes);
            // Only the `width` characters at `offset` are replaced, so any neighbouring bit the
            // write disturbs shows up as a mismatch.
            expected.replace(offset, width, fieldString(width, value));

            writeBits(bytes, offset, width, static_cast<std::uint16_t>(value));
            EXPECT_EQ(bitString(bytes), expected) << "width " << width << " offset " << offset;
            EXPECT_EQ(readBits(bytes, offset, width), value) << "width " << width << " offset " << offset;
        }
    }
}

TEST(PrlBitFieldTest, ReaderStopsAtItsBitLengthAndStaysFailed)
{
    const Bytes bytes = {0xAB, 0xCD, 0xEF};
    // Here 20 of the 24 bits belong to the list: 4 + 12 + 4 bits can be read, and the 21st bit
    // cannot.
    BitReader reader(bytes, 20); // the last four bits are not part of the list
    EXPECT_EQ(reader.take(4), 0xA);
    EXPECT_EQ(reader.take(12), 0xBCD);
    EXPECT_EQ(reader.take(4), 0xE);
    EXPECT_FALSE(reader.failed());
    // A read past the end returns 0 and sets the failure. Even take(0) afterwards still returns 0
    // and leaves it set.
    EXPECT_EQ(reader.take(1), 0);
    EXPECT_TRUE(reader.failed());
    EXPECT_EQ(reader.take(0), 0);
    EXPECT_TRUE(reader.failed());

    // A bit length beyond the bytes is cut to the bytes.
    BitReader beyond(bytes, 1000);
    // The 1000 bits are cut to 24, so 16 + 9 = 25 bits run past the end.
    beyond.take(16);
    beyond.take(9);
    EXPECT_TRUE(beyond.failed());
}

TEST(PrlBitFieldTest, WriterRefusesValuesTooWideAndListsTooLong)
{
    Bytes out;
    BitWriter writer(out, 2);
    // 101 followed by thirteen ones gives 1011 1111 1111 1111, which is 0xBF 0xFF.
    writer.put(3, 5);
    writer.put(13, 0x1FFF);
    EXPECT_FALSE(writer.failed());
    EXPECT_EQ(out, (Bytes{0xBF, 0xFF}));
    // A 17th bit does not fit the two-byte limit, so the writer reports both failed and tooLong.
    writer.put(1, 0);
    EXPECT_TRUE(writer.failed());
    EXPECT_TRUE(writer.tooLong());

    Bytes narrow;
    BitWriter tooWide(narrow, 10);
    // Value 8 needs four bits, so it fails as too wide and not as too long. Nothing is written,
    // and the later put is ignored.
    tooWide.put(3, 8);
    EXPECT_TRUE(tooWide.failed());
    EXPECT_FALSE(tooWide.tooLong());
    tooWide.put(8, 1); // nothing more after a failure
    EXPECT_TRUE(narrow.empty());
}

TEST(PrlCrcTest, StandardCheckValues)
{
    const std::string abc = "abc";
    const std::string digits = "123456789";
    EXPECT_EQ(crc16(Bytes(abc.begin(), abc.end())), 0xAEB5);
    EXPECT_EQ(crc16(Bytes(digits.begin(), digits.end())), 0xD64E);
    // Empty input leaves the initial 0xFFFF, which complements to 0.
    EXPECT_EQ(crc16(Bytes{}), 0x0000);
}

TEST(PrlCrcTest, ALastPartialByteGivesOnlyItsLeadingBits)
{
    // 0xF0 and 0xE0 first differ in the fourth bit of the second byte, which is bit 12 of the
    // list. So 11 bits give equal CRCs and 12 bits give different ones.
    const Bytes ones = {0x31, 0xF0};
    const Bytes zeros = {0x31, 0xE0};
    // Twelve bits: the fourth bit of the second byte and after do not count.
    EXPECT_EQ(crc16(ones, 12), crc16(Bytes{0x31, 0xFF}, 12));
    EXPECT_EQ(crc16(zeros, 11), crc16(ones, 11));
    EXPECT_NE(crc16(zeros, 12), crc16(ones, 12));
    // Eight bits must give the same CRC as the whole-byte overload.
    EXPECT_EQ(crc16(ones, 8), crc16(Bytes{0x31}));
}

// python3-crcmod decides on whole bytes; on bit counts a plain bit-serial
// loop in Python (an outside implementation) decides.
TEST(PrlCrcTest, AgreesWithCrcmodAndABitSerialReference)
{
    // The test is skipped when no Python is configured, rather than failed.
    if (!test::pythonAvailable()) {
        GTEST_SKIP() << "VEMO_TEST_PYTHON is not set (run under CTest)";
    }
    std::mt19937 random(99);
    std::vector<Bytes> samples;
    std::vector<std::size_t> bitCounts;
    std::vector<std::string> lines;
    for (int index = 0; index < 200; ++index) {
        Bytes bytes(1 + random() % 300);
        for (auto& byte : bytes) {
            byte = static_cast<std::uint8_t>(random());
        }
        // Odd samples drop 0 to 7 trailing bits; for example, 10 bytes with 3 dropped give 77
        // bits. A drop of 0 makes some odd samples whole bytes as well.
        const std::size_t bits = index % 2 == 0 ? bytes.size() * 8 : bytes.size() * 8 - random() % 8;
        // Each line is "bits hex", which the script splits on whitespace.
        lines.push_back(std::to_string(bits) + " " + test::toHex(bytes));
        samples.push_back(std::move(bytes));
        bitCounts.push_back(bits);
    }
    // Whole-byte counts go to crcmod's crc-16-genibus; other counts go to a bit-serial loop with
    // the same feedback as crc16's partial-byte loop.
    const auto output = test::runPython("import sys, crcmod.predefined\n"
                                        "genibus = crcmod.predefined.mkCrcFun('crc-16-genibus')\n"
                                        "def serial(data, bits):\n"
                                        "    crc = 0xFFFF\n"
                                        "    for i in range(bits):\n"
                                        "        b = (data[i // 8] >> (7 - i % 8)) & 1\n"
                                        "        top = (crc >> 15) ^ b\n"
                                        "        crc = (crc << 1) & 0xFFFF\n"
                                        "        if top:\n"
                                        "            crc ^= 0x1021\n"
                                        "    return crc ^ 0xFFFF\n"
                                        "for line in sys.stdin:\n"
                                        "    bits, text = line.split()\n"
                                        "    data, bits = bytes.fromhex(text), int(bits)\n"
                                        "    print(genibus(data) if bits == len(data) * 8 else serial(data, bits))\n",
        lines);
    // The script prints one CRC per input line, in order, so index i of the output matches sample
    // i.
    ASSERT_EQ(output.size(), samples.size());
    for (std::size_t index = 0; index < samples.size(); ++index) {
        EXPECT_EQ(crc16(samples[index], bitCounts[index]), std::stoul(output[index]))
            << bitCounts[index] << " bits of " << samples[index].size() << " bytes";
    }
}

} // namespace
} // namespace vemo::prl
