// CRC-30 against its standard check value and the page ECC against the
// property that makes it a Hamming code: a single set bit is located by it.
#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "phone/efs/crc30.h"
#include "phone/efs/page_ecc.h"

namespace vemo::phone::efs {
namespace {

std::span<const std::uint8_t> bytesOf(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Crc30Test, CheckValuesAndContinuation)
{
    // CRC-30/CDMA's catalogue check value.
    EXPECT_EQ(crc30(kCrc30Start, bytesOf("123456789"), 72), 0x04C34ABFu);
    EXPECT_EQ(crc30(kCrc30Start, bytesOf("abc"), 24), 0x18462CACu);
    // Fed back, a result continues the same CRC, also through odd bits.
    const std::uint32_t head = crc30(kCrc30Start, bytesOf("12345678"), 64);
    EXPECT_EQ(crc30(head, bytesOf("9"), 8), 0x04C34ABFu);
    const std::uint8_t nine = '9';
    const std::uint32_t fiveBits = crc30(head, std::span(&nine, 1), 5);
    const std::uint8_t rest = static_cast<std::uint8_t>(nine << 5);
    EXPECT_EQ(crc30(fiveBits, std::span(&rest, 1), 3), 0x04C34ABFu);
}

TEST(PageEccTest, ASingleBitIsLocatedByTheCode)
{
    std::array<std::uint8_t, 128> chunk{};
    EXPECT_EQ(chunkEcc(chunk).printed(), 0);
    chunk.fill(0xFF);
    EXPECT_EQ(chunkEcc(chunk).printed(), 0);
    for (unsigned index : {0u, 1u, 77u, 127u}) {
        for (unsigned bit : {0u, 5u, 7u}) {
            chunk.fill(0);
            chunk[index] = static_cast<std::uint8_t>(1u << bit);
            const ChunkEcc ecc = chunkEcc(chunk);
            // Q holds B3..B0 at the odd bits and their complements at the
            // even bits; P the same for B6..B4.
            unsigned found = 0;
            for (int n = 0; n < 4; ++n) {
                const unsigned b = (ecc.q >> (2 * n + 1)) & 1u;
                EXPECT_NE(b, (ecc.q >> (2 * n)) & 1u);
                found |= b << n;
            }
            for (int n = 0; n < 3; ++n) {
                const unsigned b = (ecc.p >> (2 * n + 1)) & 1u;
                EXPECT_NE(b, (ecc.p >> (2 * n)) & 1u);
                found |= b << (n + 4);
            }
            EXPECT_EQ(found, index);
            // The column parities name the bit the same way.
            EXPECT_EQ(((ecc.c >> 1) & 1u) | (((ecc.c >> 3) & 1u) << 1) | (((ecc.c >> 5) & 1u) << 2), bit);
        }
    }
}

TEST(PageEccTest, TheSpareAreaLayout)
{
    std::array<std::uint8_t, kPageWithSpare> page;
    page.fill(0xFF);
    for (std::size_t i = 0; i < 512; ++i) {
        page[i] = static_cast<std::uint8_t>(i * 7);
    }
    page[200] = 0x01;
    addPageEcc(page);
    for (std::size_t at : {517u, 525u, 526u, 527u}) {
        EXPECT_EQ(page[at], 0xFF) << at;
    }
    const auto second = chunkEcc(std::span<const std::uint8_t, 128>(page.data() + 128, 128));
    EXPECT_EQ(page[515], second.p);
    EXPECT_EQ(page[516], second.q);
    EXPECT_EQ(page[518], second.c);
    const auto last = chunkEcc(std::span<const std::uint8_t, 128>(page.data() + 384, 128));
    EXPECT_EQ(page[522], last.p);
    EXPECT_EQ(page[524], last.c);
}

} // namespace
} // namespace vemo::phone::efs
