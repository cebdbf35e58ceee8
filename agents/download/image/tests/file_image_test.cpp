/*
 * Checks the record-file and raw-file images, the mapped file and the digests against files
 * written into a TempFolder. recordFile builds a record image: a signature line and two header
 * words, then for each record its address, length and byte-sum checksum ahead of the data, closed
 * by three zero words. The image tests check region bounds, reads and capacity, and codeOf pins
 * the code that each misuse throws.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agents/download/image/CMappedFile.h"
#include "agents/download/image/CRawFileImage.h"
#include "agents/download/image/CRecordFileImage.h"
#include "agents/download/image/PhoneImageException.h"
#include "agents/download/image/message_digest.h"
#include "agents/download/image/tests/test_support.h"

namespace vemo::image::testing {
namespace {

// Writes the least significant byte first, so 0x1000 becomes 00 10 00 00.
void put32(std::string& out, DWORD value)
{
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>(value >> (8 * i));
    }
}

// Added to the true byte sum, so a value of 1 makes that record's checksum one too large while the
// data stays intact.
struct Record {
    DWORD address;
    std::vector<BYTE> data;
    int checksumError = 0;
};

std::string recordFile(const std::vector<Record>& records)
{
    // The header is the seven-character line plus two words, 15 bytes in all; each record then
    // adds 12 bytes of fields before its data.
    std::string out = "B000FF\n";
    put32(out, 0x1000);
    put32(out, 0x2000);
    for (const auto& record : records) {
        DWORD sum = 0;
        for (BYTE byte : record.data) {
            sum += byte;
        }
        put32(out, record.address);
        put32(out, static_cast<DWORD>(record.data.size()));
        put32(out, sum + record.checksumError);
        out.append(record.data.begin(), record.data.end());
    }
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    return out;
}

// The code of the PhoneImageException that `action` throws, or -1.
template <typename Action> long codeOf(Action action)
{
    // Other exception types propagate, and a normal return yields -1.
    try {
        action();
    } catch (const PhoneImageException& e) {
        return e.GetCode();
    }
    return -1;
}

// GetEnd is inclusive: 0x80000000 + 4 − 1 = 0x80000003. Reading two bytes at 0x80000002 returns
// the record's third and fourth bytes, and the capacity is the size of the whole file.
TEST(RecordFileImageTest, RecordsBecomeRegions)
{
    TempFolder folder;
    writeFile(folder / "image.nb0", recordFile({{0x80000000, {1, 2, 3, 4}}, {0x80010000, {0xFF, 0xFE}}}));
    CRecordFileImage image;
    ASSERT_TRUE(image.Load(folder / "image.nb0"));
    ASSERT_EQ(image.GetRegionCount(), 2u);
    EXPECT_EQ(image.GetStart(1), 0x80010000u);
    EXPECT_EQ(image.GetSize(1), 2u);
    EXPECT_EQ(image.GetEnd(0), 0x80000003u);
    BYTE bytes[2];
    image.Read(0x80000002, bytes, 2, 0);
    EXPECT_EQ(bytes[0], 3);
    EXPECT_EQ(bytes[1], 4);
    EXPECT_EQ(image.GetCapacity(), readFile(folder / "image.nb0").size());
    EXPECT_EQ(image.GetDigest(0), CImageDigest());

    // A second load starts from scratch.
    writeFile(folder / "other.nb0", recordFile({{0x100, {9}}}));
    ASSERT_TRUE(image.Load(folder / "other.nb0"));
    EXPECT_EQ(image.GetRegionCount(), 1u);
}

TEST(RecordFileImageTest, DamagedFilesFailToLoad)
{
    TempFolder folder;
    std::string truncated = recordFile({{0x100, {1, 2, 3}}});
    // The file is 15 + 12 + 3 + 12 = 42 bytes; dropping 14 removes the terminator and two data
    // bytes, leaving a record that claims 3 bytes but has only 1.
    truncated.resize(truncated.size() - 14); // cut into the data
    std::string badSignature = recordFile({{0x100, {1}}});
    badSignature[5] = 'E';
    // The no-terminator case keeps the 15-byte header and one complete 13-byte record, and stops
    // before the terminator.
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"second checksum off by one", recordFile({{0x100, {1, 2}}, {0x200, {3, 4}, 1}})},
        {"data past the end", truncated},
        {"no terminating record", recordFile({{0x100, {1}}}).substr(0, 15 + 13)},
        {"bad signature", badSignature},
        {"shorter than the header", "B000FF\n"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        writeFile(folder / "image.nb0", c.content);
        CRecordFileImage image;
        EXPECT_FALSE(image.Load(folder / "image.nb0")) << c.name;
        EXPECT_EQ(image.GetRegionCount(), 0u) << c.name;
    }
    CRecordFileImage image;
    EXPECT_FALSE(image.Load(folder / "missing.nb0"));
}

TEST(RecordFileImageTest, EachFailureCarriesItsCode)
{
    TempFolder folder;
    writeFile(folder / "image.nb0", recordFile({{0x1000, {1, 2, 3, 4}}}));
    CRecordFileImage image;
    ASSERT_TRUE(image.Load(folder / "image.nb0"));
    BYTE buffer[8];
    // A region index of 1 or -1, a read running past 0x1003 or starting before 0x1000, a nonzero
    // last argument to Read, Clear and Write each throw their own code.
    EXPECT_EQ(codeOf([&] { image.Clear(); }), 421);
    EXPECT_EQ(codeOf([&] { image.Write(0x1000, buffer, 1, 0); }), 575);
    EXPECT_EQ(codeOf([&] { image.GetStart(1); }), 435);
    EXPECT_EQ(codeOf([&] { image.GetSize(1); }), 455);
    EXPECT_EQ(codeOf([&] { image.GetEnd(-1); }), 472);
    EXPECT_EQ(codeOf([&] { image.Read(0x1002, buffer, 3, 0); }), 505);
    EXPECT_EQ(codeOf([&] { image.Read(0x0FFF, buffer, 1, 0); }), 505);
    EXPECT_EQ(codeOf([&] { image.Read(0x1000, buffer, 1, 1); }), 514);
    EXPECT_EQ(codeOf([&] { image.SetStart(0, 1); }), 534);
    EXPECT_EQ(codeOf([&] { image.SetSize(0, 1); }), 554);

    // A size set beyond the record's bytes never reads past them.
    image.SetSize(100, 0);
    // A region resized to 100 bytes still reads only the record's 4 bytes, and after the start
    // moves to 0x2000 its fourth byte sits at 0x2003.
    EXPECT_EQ(codeOf([&] { image.Read(0x1000, buffer, 8, 0); }), 505);
    image.SetStart(0x2000, 0);
    image.Read(0x2000, buffer, 4, 0);
    EXPECT_EQ(buffer[3], 4);
}

// One region from address 0 covers the whole file: 5 bytes end at 4, GetPointer(5) is one past the
// end, and Read(3, 3) would need bytes 3 to 5.
TEST(RawFileImageTest, OneRegionFromZeroAndItsCodes)
{
    TempFolder folder;
    writeFile(folder / "image.bin", std::string("ABCDE"));
    CRawFileImage image;
    ASSERT_TRUE(image.Load(folder / "image.bin"));
    EXPECT_EQ(image.GetStart(0), 0u);
    EXPECT_EQ(image.GetSize(0), 5u);
    EXPECT_EQ(image.GetEnd(0), 4u);
    EXPECT_EQ(image.GetCapacity(), 5u);
    EXPECT_EQ(*image.GetPointer(4), 'E');
    char text[3];
    image.Read(2, text, 3, 0);
    EXPECT_EQ(std::string(text, 3), "CDE");

    BYTE buffer[8];
    EXPECT_EQ(codeOf([&] { image.Clear(); }), 801);
    EXPECT_EQ(codeOf([&] { image.Write(0, buffer, 1, 0); }), 855);
    EXPECT_EQ(codeOf([&] { image.GetEnd(1); }), 720);
    EXPECT_EQ(codeOf([&] { image.SetStart(0, 1); }), 736);
    EXPECT_EQ(codeOf([&] { image.GetStart(1); }), 751);
    EXPECT_EQ(codeOf([&] { image.SetSize(0, 1); }), 779);
    EXPECT_EQ(codeOf([&] { image.GetSize(1); }), 794);
    EXPECT_EQ(codeOf([&] { image.GetPointer(5); }), 815);
    EXPECT_EQ(codeOf([&] { image.Read(3, buffer, 3, 0); }), 833);
    EXPECT_EQ(codeOf([&] { image.Read(0, buffer, 1, 1); }), 842);

    // The region's size may be set; reads stay bounded by the file.
    image.SetSize(3, 0);
    // Reads are bounded by the file's 5 bytes, not by the 3-byte region.
    EXPECT_EQ(image.GetSize(0), 3u);
    image.Read(4, buffer, 1, 0);
    EXPECT_EQ(buffer[0], 'E');
}

// GetDigest pads the file with 0xFF to the next multiple of the block before applying SHA-1, as
// the hand-worked case shows: 5 bytes in blocks of 4 become 8. The cases cover an empty file, an
// exact multiple, 10000 bytes padded to 12288, and blocks of 0 and 1.
TEST(RawFileImageTest, DigestPadsTheLastBlockWithErasedBytes)
{
    TempFolder folder;
    const struct {
        size_t size;
        DWORD block;
    } cases[] = {{5, 4}, {0, 4}, {8192, 4096}, {10000, 4096}, {100, 0}, {1, 1}};
    for (const auto& c : cases) {
        const auto content = randomBytes(c.size, static_cast<unsigned>(c.size));
        writeFile(folder / "image.bin", content.data(), content.size());
        CRawFileImage image;
        ASSERT_TRUE(image.Load(folder / "image.bin"));
        // VEMO_IMAGE_TEST_DIR must expand to a string literal so it joins the literals beside it;
        // the oracle's output ends in a newline, which the comparison appends.
        const std::string expected = run(python() + " " VEMO_IMAGE_TEST_DIR "/digest_oracle.py padded-sha1 "
            + (folder / "image.bin").string() + " " + std::to_string(c.block));
        const CImageDigest digest = image.GetDigest(c.block);
        EXPECT_EQ(lowerHex(digest.GetBytes()) + "\n", expected) << c.size << " bytes in blocks of " << c.block;
    }
    // The 5-byte case by hand: ABCDE + three 0xFF.
    writeFile(folder / "image.bin", std::string("ABCDE"));
    CRawFileImage image;
    ASSERT_TRUE(image.Load(folder / "image.bin"));
    const auto padded = MessageDigest::sha1("ABCDE\xFF\xFF\xFF", 8);
    EXPECT_EQ(image.GetDigest(4), CImageDigest(padded));
}

// A failed open returns null, keeps the system error (ENOENT when the file is missing) and leaves
// the size at 0; a successful open resets the error to 0.
TEST(MappedFileTest, ReportsTheSystemErrorOfAFailedOpen)
{
    TempFolder folder;
    CMappedFile file;
    EXPECT_EQ(file.Open(folder / "missing"), nullptr);
    EXPECT_EQ(file.GetLastError(), static_cast<DWORD>(ENOENT));
    EXPECT_EQ(file.GetSize(), 0u);
    writeFile(folder / "data", std::string("xyz"));
    ASSERT_NE(file.Open(folder / "data"), nullptr);
    EXPECT_EQ(file.GetLastError(), 0u);
    EXPECT_EQ(file.GetSize(), 3u);
    EXPECT_EQ(*file.GetPointer(2), 'z');
    file.Close();
    EXPECT_FALSE(file.IsOpen());
}

// ToString prints five uppercase groups of eight hex digits, starting with byte 0; MD5 is compared
// in lowercase through lowerHex.
TEST(DigestTest, PublishedVectorsAndText)
{
    const struct {
        std::string input;
        const char* sha1;
        const char* md5;
    } vectors[] = {
        {"", "DA39A3EE 5E6B4B0D 3255BFEF 95601890 AFD80709", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "A9993E36 4706816A BA3E2571 7850C26C 9CD0D89D", "900150983cd24fb0d6963f7d28e17f72"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983E44 1C3BD26E BAAE4AA1 F95129E5 E54670F1",
            "8215ef0796a20bcaaae116d3876c664a"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
            "50ABF570 6A150990 A08B2C5E A40FA0E5 85554732", "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& v : vectors) {
        EXPECT_EQ(CImageDigest(MessageDigest::sha1(v.input.data(), v.input.size())).ToString(), v.sha1);
        EXPECT_EQ(lowerHex(MessageDigest::md5(v.input.data(), v.input.size())), v.md5) << v.input;
    }
    // A million 'a' through the incremental interface.
    MessageDigest million(MessageDigest::Algorithm::Sha1);
    // This runs as 244 full 4096-byte blocks plus 576 bytes and is checked against the known
    // digest of a million 'a'.
    million.updateRepeated('a', 1000000);
    std::array<BYTE, 20> bytes{};
    million.finish(bytes.data());
    EXPECT_EQ(CImageDigest(bytes).ToString(), "34AA973C D4C4DAA4 F61EEB2B DBAD2731 6534016F");

    BYTE counting[20];
    for (int i = 0; i < 20; ++i) {
        counting[i] = static_cast<BYTE>(i);
    }
    // The counting bytes show both the byte order and the grouping by four bytes.
    const CImageDigest digest(counting);
    EXPECT_EQ(digest.ToString(), "00010203 04050607 08090A0B 0C0D0E0F 10111213");
    EXPECT_EQ(CImageDigest().ToString(), "00000000 00000000 00000000 00000000 00000000");
    CImageDigest copy(digest);
    EXPECT_EQ(copy, digest);
    EXPECT_NE(copy, CImageDigest());
}

} // namespace
} // namespace vemo::image::testing
