/*
 * Tests CImageScrambler methods 2 and 3. Each method moves the bits of every 16-bit word and the
 * words within a 4096-byte block, and each has inverse tables. The tests check that the tables are
 * permutations, that scramble and unscramble round-trip, and where a single set word lands. They
 * also check that a partial block is padded to a whole one, and that detection reports not
 * scrambled, the method id, or unrecognisable while leaving unrecognised images unchanged.
 */
#include <gtest/gtest.h>

#include <vector>

#include "agents/download/image/CImageHeaderSelector.h"
#include "agents/download/operations/CImageScrambler.h"
#include "agents/download/operations/tests/image_test_support.h"

namespace {

using namespace operations::testing;

// Reads `length` bytes of region 0 from its start.
std::vector<BYTE> Bytes(const CPhoneImage& image, DWORD length)
{
    std::vector<BYTE> bytes(length);
    image.Read(image.GetStart(0), bytes.data(), length, 0);
    return bytes;
}

// Each method moves every data bit and every word position to exactly one
// place, and its inverse tables undo the forward ones.
TEST(ImageScramblerTest, TablesMoveEveryBitOnce)
{
    CImageScrambler scrambler;
    for (int id : {2, 3}) {
        const CImageScrambler::Method* method = scrambler.Find(id);
        ASSERT_NE(method, nullptr);
        WORD all = 0;
        // Each single bit maps to exactly one bit, and the OR of all of them is 0xFFFF, so Forward
        // is a permutation of the 16 bits.
        for (int bit = 0; bit < 16; ++bit) {
            WORD moved = method->Forward(static_cast<WORD>(1u << bit));
            EXPECT_EQ(__builtin_popcount(moved), 1) << "method " << id << " bit " << bit;
            all |= moved;
            EXPECT_EQ(method->Inverse(moved), 1u << bit);
        }
        EXPECT_EQ(all, 0xFFFF);
        // Marking each target position proves that Index sends every word of a block to a distinct
        // place inside it.
        std::vector<bool> hit(CImageScrambler::kBlockWords);
        for (int word = 0; word < CImageScrambler::kBlockWords; ++word) {
            ASSERT_LT(method->Index(word), CImageScrambler::kBlockWords);
            EXPECT_FALSE(hit[method->Index(word)]);
            hit[method->Index(word)] = true;
            EXPECT_EQ(method->InverseIndex(method->Index(word)), word);
        }
    }
    // Id 1 names no method.
    EXPECT_EQ(scrambler.Find(1), nullptr);
    EXPECT_NE(scrambler.Find(2)->Forward(0x1234), scrambler.Find(3)->Forward(0x1234)) << "two different methods";
}

TEST(ImageScramblerTest, UnscrambleUndoesScramble)
{
    CImageScrambler scrambler;
    for (int id : {2, 3}) {
        // Region 0 starts at 0x10000 and holds three whole 4096-byte blocks of random data.
        auto image = RandomImage(0x10000, 3 * 4096, 7);
        auto original = Bytes(*image, 3 * 4096);
        scrambler.ScrambleWith(id, *image);
        auto scrambled = Bytes(*image, 3 * 4096);
        EXPECT_NE(scrambled, original);
        // Unscramble restores the original bytes. Scrambling again reproduces the first result, so
        // the outcome depends only on the method and the data.
        scrambler.Unscramble(*scrambler.Find(id), *image);
        EXPECT_EQ(Bytes(*image, 3 * 4096), original) << "method " << id;
        scrambler.Scramble(*scrambler.Find(id), *image);
        EXPECT_EQ(Bytes(*image, 3 * 4096), scrambled) << "method " << id;
    }
}

// A block of one set word: where it lands and what it becomes follow from
// the tables alone.
TEST(ImageScramblerTest, ScrambleMovesWordsAndBits)
{
    CImageScrambler scrambler;
    const CImageScrambler::Method& method = *scrambler.Find(3);
    // An empty region at 0, filled next with one all-zero block.
    auto image = RandomImage(0, 0, 1);
    std::vector<BYTE> block(4096, 0);
    // Byte 10 is the low byte of word 5, which is read back low byte first at the check below.
    block[2 * 5] = 0x01; // word 5 = 0x0001
    image->Write(0, block.data(), 4096, 0);
    scrambler.Scramble(method, *image);
    auto out = Bytes(*image, 4096);
    int to = method.Index(5);
    WORD value = method.Forward(1);
    EXPECT_EQ(out[2 * to] | (out[2 * to + 1] << 8), value);
    int nonZero = 0;
    for (BYTE byte : out) {
        nonZero += byte != 0;
    }
    // Zero words stay zero and a single bit stays a single bit, so exactly one byte of the block
    // is non-zero.
    EXPECT_EQ(nonZero, 1);
}

TEST(ImageScramblerTest, PartialBlockIsHandledWhole)
{
    CImageScrambler scrambler;
    auto image = RandomImage(0x2000, 5000, 9);
    scrambler.ScrambleWith(2, *image);
    // 5000 bytes round up to two 4096-byte blocks, which is 8192. An empty region stays empty.
    EXPECT_EQ(image->GetSize(0), 8192u);
    auto empty = RandomImage(0x2000, 0, 9);
    scrambler.ScrambleWith(2, *empty);
    EXPECT_EQ(empty->GetSize(0), 0u);
    scrambler.ScrambleWith(7, *image); // unknown: nothing
    EXPECT_EQ(image->GetSize(0), 8192u);
}

TEST(ImageScramblerTest, DetectionOrder)
{
    CImageScrambler scrambler;
    {
        auto plain = DrelImage(0x71);
        auto before = Bytes(*plain, 8192);
        // An image whose DREL header is readable as it stands is reported not scrambled, and is
        // left as it was.
        EXPECT_EQ(scrambler.DetectAndUnscramble(*plain), CImageScrambler::kNotScrambled);
        EXPECT_EQ(Bytes(*plain, 8192), before);
    }
    for (int id : {2, 3}) {
        auto image = DrelImage(0x71);
        auto before = Bytes(*image, 8192);
        scrambler.ScrambleWith(id, *image);
        // The header selector cannot see a header in a scrambled image, so detection has to try
        // the methods. It returns the one that works and restores the bytes.
        ASSERT_EQ(image->GetHeaderSelector().Select(), 0) << "scrambled images are unrecognisable";
        EXPECT_EQ(scrambler.DetectAndUnscramble(*image), id);
        EXPECT_EQ(Bytes(*image, 8192), before);
    }
    {
        auto noise = RandomImage(0, 5000, 4);
        auto before = Bytes(*noise, 5000);
        // Noise matches no method. It comes back with its bytes and its 5000-byte size unchanged,
        // so no padding happens on this path.
        EXPECT_EQ(scrambler.DetectAndUnscramble(*noise), CImageScrambler::kUnrecognisable);
        EXPECT_EQ(Bytes(*noise, 5000), before);
        EXPECT_EQ(noise->GetSize(0), 5000u) << "left as it was";
    }
}

} // namespace
