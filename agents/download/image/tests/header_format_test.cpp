/*
 * Exercises the two image header formats and the selector that chooses between them, on in-memory
 * images built by small helpers that write a DREL header at offset 32 or a banner text at a chosen
 * address. The DREL tests pin the probe rule, the header fields, the version-gated extension word
 * and the used length. The banner tests pin the search window and the model byte that follows the
 * rights notice. The selector tests check that Select probes DREL before the banner, keeps its
 * last format when probing fails, and forwards programmer queries. The digest tests compare
 * ComputeDigest with a Python script run as a subprocess, then stamp and verify, and check that a
 * file-backed image refuses to stamp.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agents/download/image/CImageHeaderSelector.h"
#include "agents/download/image/CMemoryPhoneImage.h"
#include "agents/download/image/CPhoneProperties.h"
#include "agents/download/image/CRawFileImage.h"
#include "agents/download/image/PhoneImageException.h"
#include "agents/download/image/tests/test_support.h"

namespace vemo::image::testing {
namespace {

// Writes the string's bytes unchanged at an absolute address of region 0, so both text and single
// raw bytes can be placed with one call.
void put(CPhoneImage& image, DWORD address, const std::string& bytes)
{
    image.Write(address, bytes.data(), static_cast<DWORD>(bytes.size()), 0);
}

// Stores a 16-bit value low byte first: 0x00F7 becomes F7 at address and 00 at address + 1, the
// order the field getters below are checked against.
void put16(CPhoneImage& image, DWORD address, WORD value)
{
    const BYTE bytes[2] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8)};
    image.Write(address, bytes, 2, 0);
}

// A DREL image of the given size with random content around its header.
std::unique_ptr<CMemoryPhoneImage> drelImage(WORD subtype, WORD version, size_t size = 4096, unsigned seed = 1)
{
    // 1024 KiB of room, and region 0 starts at 0, so header offsets are also absolute addresses.
    auto image = std::make_unique<CMemoryPhoneImage>(1024);
    image->SetStart(0, 0);
    // Seeded random filler means no field reads as zero or 0xFF by accident, and the last byte may
    // be anything; tests that need a known used length write that byte themselves.
    const auto content = randomBytes(size, seed);
    image->Write(0, content.data(), static_cast<DWORD>(size), 0);
    // Header layout: magic at 32, target id at 36, model at 38, version at 40 and subtype at 42,
    // each word little-endian.
    put(*image, 32, "DREL");
    put16(*image, 36, 0x1234);
    put16(*image, 38, 0x00F7);
    put16(*image, 40, version);
    put16(*image, 42, subtype);
    return image;
}

// Probe accepts subtype 3 but not 4, needs the exact four magic bytes, and answers false rather
// than throwing when a zero-sized image has no header to read.
TEST(DrelHeaderFormatTest, ProbeWantsTheMagicAndASubtypeOfAtMostThree)
{
    CDrelHeaderFormat format;
    EXPECT_TRUE(format.Probe(*drelImage(3, 2)));
    EXPECT_FALSE(format.Probe(*drelImage(4, 2)));
    auto notDrel = drelImage(0, 2);
    put(*notDrel, 32, "DREX");
    EXPECT_FALSE(format.Probe(*notDrel));
    // An image whose header cannot be read is not recognised.
    CMemoryPhoneImage tiny(0);
    EXPECT_FALSE(format.Probe(tiny));
}

TEST(DrelHeaderFormatTest, FieldsAndTheExtensionWordFromVersionThree)
{
    CDrelHeaderFormat format;
    auto v2 = drelImage(1, 2);
    EXPECT_EQ(format.GetTargetId(*v2), 0x1234);
    EXPECT_EQ(format.GetModel(*v2), 0x00F7);
    EXPECT_EQ(format.GetVersion(*v2), 2);
    EXPECT_EQ(format.GetSubtype(*v2), 1);
    // Before version 3 the extension is not taken from the image and comes back as 0xFFFFFFFF.
    EXPECT_EQ(format.GetExtension(*v2), 0xFFFFFFFFu);
    // Bytes 80..83 are read before and after the write to show that version 2 leaves them
    // untouched.
    BYTE before[4];
    v2->Read(80, before, 4, 0);
    format.SetExtension(*v2, 0x01020304);
    BYTE after[4];
    v2->Read(80, after, 4, 0);
    EXPECT_EQ(std::memcmp(before, after, 4), 0) << "version 2 ignores writes of the extension";

    // From version 3 the word is kept at offset 80, so 0x01020304 is stored as 04 03 02 01.
    auto v3 = drelImage(1, 3);
    format.SetExtension(*v3, 0x01020304);
    EXPECT_EQ(format.GetExtension(*v3), 0x01020304u);
    v3->Read(80, after, 4, 0);
    EXPECT_EQ(after[0], 4); // little-endian

    // Kind 2 is also the number Select returns for DREL, and the info block sits at offset 44.
    EXPECT_EQ(format.GetKind(), 2);
    EXPECT_EQ(format.GetInfoBlockOffset(), 44u);
    EXPECT_TRUE(format.HasHeader());
}

// The used length is the offset of the last byte that is not 0xFF, plus one; an image holding only
// 0xFF, or never written, gives 0.
TEST(DrelHeaderFormatTest, UsedLengthEndsAtTheLastByteThatIsNotErased)
{
    CDrelHeaderFormat format;
    CMemoryPhoneImage image(1024);
    image.SetStart(0, 0);
    const std::string erased(200000, '\xFF');
    put(image, 0, erased);
    EXPECT_EQ(format.GetUsedLength(image), 0u) << "only 0xFF";
    // One byte at 70000 makes the used length 70001, and the digest end follows it.
    put(image, 70000, "\x01");
    EXPECT_EQ(format.GetUsedLength(image), 70001u);
    EXPECT_EQ(format.GetDigestEnd(image), 70001u);
    // An untouched 64 KiB image also reads as 0.
    CMemoryPhoneImage empty(64);
    EXPECT_EQ(format.GetUsedLength(empty), 0u);
}

// A banner image: region 0 from `start`, the banner text at `bannerAt`.
std::unique_ptr<CMemoryPhoneImage> bannerImage(DWORD start, DWORD bannerAt, const std::string& banner)
{
    // 2048 KiB, so starts up to 0x80000 plus the 1024-byte search window fit.
    auto image = std::make_unique<CMemoryPhoneImage>(2048);
    image->SetStart(start, 0);
    put(*image, bannerAt, banner);
    return image;
}

TEST(BannerHeaderFormatTest, ProbeWantsTheNoticeAndThePlainMakerName)
{
    CBannerHeaderFormat format;
    // Each row is probed with the banner 100 bytes into a region starting at 0x40000. The notice
    // counts in its plain or letter-doubled form, but the maker name must also appear once
    // undoubled; the doubled name alone, or the name without a notice, fails.
    const struct {
        const char* name;
        std::string banner;
        bool recognised;
    } cases[] = {
        {"plain notice", "Copyright (c) Tessovar", true},
        {"doubled notice with the plain name", "CCooppyyrriigghhtt TTeessssoovvaarr ... Tessovar", true},
        {"doubled notice and doubled name only", "CCooppyyrriigghhtt TTeessssoovvaarr", false},
        {"no notice", "Tessovar", false},
        {"notice without the name", "Copyright (c) someone", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format.Probe(*bannerImage(0x40000, 0x40000 + 100, c.banner)), c.recognised) << c.name;
    }
}

// The search window is 1024 bytes from the higher of region 0's start and 0x40000.
TEST(BannerHeaderFormatTest, TheBannerIsSearchedFromRegionZeroButNotBelow0x40000)
{
    CBannerHeaderFormat format;
    const std::string banner = "Copyright Tessovar";
    // With start 0x10000 the window begins at 0x40000, and the 18-byte banner at offset 1000 ends
    // at 1018, inside it.
    EXPECT_TRUE(format.Probe(*bannerImage(0x10000, 0x40000 + 1000, banner)));
    // A banner below 0x40000 is never seen, even though region 0 begins there.
    EXPECT_FALSE(format.Probe(*bannerImage(0x10000, 0x10000, banner)));
    EXPECT_TRUE(format.Probe(*bannerImage(0x80000, 0x80000, banner)));
    // From 0x80000 the window covers 0x80000..0x803FF, so text at 0x80400 falls outside it.
    EXPECT_FALSE(format.Probe(*bannerImage(0x80000, 0x80000 + 1024, banner))) << "only 1024 bytes are searched";
    // The 1024 bytes must be readable.
    auto small = std::make_unique<CMemoryPhoneImage>(64);
    // A 64 KiB image cannot supply 1024 bytes at 0x40000, and the probe fails instead of throwing.
    EXPECT_FALSE(format.Probe(*small));
}

TEST(BannerHeaderFormatTest, ModelByteFollowsTheRightsNotice)
{
    CBannerHeaderFormat format;
    // Three bytes after the notice are skipped, and the byte that follows them is the model.
    const std::string plain = "All Rights Reserved.";
    const std::string doubled = "AAll  RRiigghhttss RReesseerrvveedd.. ";
    // The notice, then abc, then 0x05: the model comes out as 0x0005.
    EXPECT_EQ(format.GetModel(*bannerImage(0x40000, 0x40010, plain + "abc\x05")), 0x0005);
    // Sign-extended.
    EXPECT_EQ(format.GetModel(*bannerImage(0x40000, 0x40010, plain + "abc\x85")), 0xFF85);
    // The doubled form is looked for first.
    EXPECT_EQ(format.GetModel(*bannerImage(0x40000, 0x40010, plain + "abc\x01" + doubled + "xyz\x02")), 0x0002);
    // Without any notice the model is 0.
    EXPECT_EQ(format.GetModel(*bannerImage(0x40000, 0x40010, "no notice")), 0);
    // A notice at the end of the 1024 bytes: the model byte lies past them
    // and is read from the image.
    const DWORD at = 0x40000 + 1024 - static_cast<DWORD>(plain.size());
    // at = 0x40000 + 1024 - 20 puts the end of the notice at 0x40400 and the model byte at
    // 0x40403.
    EXPECT_EQ(format.GetModel(*bannerImage(0x40000, at, plain + "abc\x07")), 0x0007);
    EXPECT_EQ(format.GetKind(), 1);
    // For banner images the info block is at the fixed address 0xFBFE0, and the digest ends there
    // whatever the content.
    EXPECT_EQ(format.GetInfoBlockOffset(), 0xFBFE0u);
    EXPECT_EQ(format.GetDigestEnd(*bannerImage(0x40000, 0x40000, "")), 0xFBFE0u);
    // Both flags start true so that the test shows the banner format clearing them.
    bool nand = true;
    bool multi = true;
    // The banner format answers with the banner programmer file from CPhoneProperties.
    EXPECT_EQ(format.GetProgrammerFile(false, false, 7, 0, 0, nand, multi, 1),
        CPhoneProperties::GetBannerProgrammerFile());
    EXPECT_FALSE(nand);
    EXPECT_FALSE(multi);
}

TEST(ImageHeaderSelectorTest, SelectProbesDrelFirstAndKeepsTheFormat)
{
    // A 0x50000-byte DREL image that also carries a valid banner at 0x40100, so both formats would
    // accept it.
    auto image = drelImage(0, 2, 0x50000);
    put(*image, 0x40100, "Copyright Tessovar");
    CImageHeaderSelector& selector = image->GetHeaderSelector();
    // The selector belongs to the image: repeated calls return the same object, and that object
    // keeps the format it picked.
    EXPECT_EQ(&selector, &image->GetHeaderSelector());
    // Before any Select the kind is 0, the programmer query gives an empty string, and reading the
    // stored word throws.
    EXPECT_EQ(selector.GetKind(), 0);
    bool nand = false;
    bool multi = false;
    EXPECT_EQ(selector.GetProgrammerFile(false, false, 7, 2, 5, nand, multi, 0), "");
    EXPECT_THROW(selector.GetStoredWord(), PhoneImageException);

    // DREL is probed first, so kind 2 wins even though the banner also matches.
    EXPECT_EQ(selector.Select(), 2);
    EXPECT_EQ(selector.GetFormat()->GetKind(), 2);
    // The programmer question goes to the current format.
    EXPECT_EQ(selector.GetProgrammerFile(false, false, 7, 2, 5, nand, multi, 0),
        CPhoneProperties::GetProgrammerFile(false, false, 7, 2, 5, nand, multi, 0));

    // Breaking the magic leaves only the banner, giving kind 1; breaking the banner as well makes
    // Select return 0.
    put(*image, 32, "XXXX");
    EXPECT_EQ(selector.Select(), 1);
    put(*image, 0x40100, "XXXXXXXXX");
    EXPECT_EQ(selector.Select(), 0);
    EXPECT_EQ(selector.GetKind(), 1) << "a failed select keeps the current format";
    // SelectByKind sets the format without probing, including a return to kind 0.
    selector.SelectByKind(2);
    EXPECT_EQ(selector.GetKind(), 2);
    selector.SelectByKind(0);
    EXPECT_EQ(selector.GetKind(), 0);
}

// The digest by the Python reference of the same rule, over the image's
// bytes from the region's start.
std::string referenceDigest(const CPhoneImage& image, DWORD info, DWORD end, const TempFolder& folder)
{
    // Region 0 is dumped from its start to end plus 16 spare bytes, one chunk's width, and the
    // script is given start, info offset and end as decimal numbers.
    const DWORD start = image.GetStart(0);
    std::vector<BYTE> bytes(end - start + 16);
    image.Read(start, bytes.data(), static_cast<DWORD>(bytes.size()), 0);
    writeFile(folder / "region.bin", bytes.data(), bytes.size());
    // The script prints the digest in lower-case hex followed by a newline, which is why callers
    // append a newline to their own hex.
    return run(python() + " " VEMO_IMAGE_TEST_DIR "/digest_oracle.py info-md5 " + (folder / "region.bin").string() + " "
        + std::to_string(start) + " " + std::to_string(info) + " " + std::to_string(end));
}

TEST(InfoBlockDigestTest, MatchesTheReferenceRuleIncludingTheLeadingBytesQuirk)
{
    TempFolder folder;
    // Sizes chosen so that the end falls before the block's offset (37), near it (80, 100) and
    // past 64 KiB (70001, 300000); the seed follows the size.
    for (const size_t size : {size_t{37}, size_t{80}, size_t{100}, size_t{70001}, size_t{300000}}) {
        SCOPED_TRACE(size);
        auto image = drelImage(0, 3, size, static_cast<unsigned>(size));
        put(*image, static_cast<DWORD>(size - 1), "\x01"); // the used length is the size
        CImageHeaderSelector& selector = image->GetHeaderSelector();
        ASSERT_EQ(selector.Select(), 2);
        EXPECT_EQ(lowerHex(selector.ComputeDigest()) + "\n",
            referenceDigest(*image, 44, selector.GetFormat()->GetDigestEnd(*image), folder));
        // The digest end never falls below the block offset: a size of 37 gives 44.
        EXPECT_EQ(selector.GetFormat()->GetDigestEnd(*image), std::max<DWORD>(44, static_cast<DWORD>(size)));
    }

    // With the block at 44 the chunk from 64 to 80 gives its first four
    // bytes: changing them changes the digest, changing 76..79 does not.
    auto image = drelImage(0, 3, 4096);
    CImageHeaderSelector& selector = image->GetHeaderSelector();
    ASSERT_EQ(selector.Select(), 2);
    // Reference digest taken before the edits below.
    const auto digest = selector.ComputeDigest();
    // Bytes 76..79 and 48..59 are left out of the digest, so these writes keep it the same, while
    // the byte at 66 is counted.
    put(*image, 76, std::string("\x00\x11\x22\x33", 4));
    put(*image, 48, "0123456789ab"); // inside the block
    EXPECT_EQ(selector.ComputeDigest(), digest);
    put(*image, 66, "\x5A");
    EXPECT_NE(selector.ComputeDigest(), digest);
}

TEST(InfoBlockDigestTest, BannerImagesDigestUpToTheirBlockAndUnalignedStartsFollowTheRule)
{
    TempFolder folder;
    // The banner at 0x40100 makes Select find kind 1.
    auto banner = bannerImage(0x40000, 0x40100, "Copyright Tessovar");
    const auto content = randomBytes(0xC0000, 5);
    // Random data over 0x40000..0xFFFFF covers the block at 0xFBFE0 but overwrites the banner, so
    // the next line writes it again.
    banner->Write(0x40000, content.data(), static_cast<DWORD>(content.size()), 0);
    put(*banner, 0x40100, "Copyright Tessovar");
    CImageHeaderSelector& selector = banner->GetHeaderSelector();
    ASSERT_EQ(selector.Select(), 1);
    // For this format both the info offset and the end are 0xFBFE0.
    EXPECT_EQ(lowerHex(selector.ComputeDigest()) + "\n", referenceDigest(*banner, 0xFBFE0, 0xFBFE0, folder));

    // Region 0 starting off the 16-byte grid puts I and I + 32 anywhere in
    // their chunks.
    auto odd = drelImage(0, 3, 4096);
    // Start 5 moves region 0 off the 16-byte grid; the kind is set directly rather than probed.
    odd->SetStart(5, 0);
    CImageHeaderSelector& oddSelector = odd->GetHeaderSelector();
    oddSelector.SelectByKind(2);
    EXPECT_EQ(lowerHex(oddSelector.ComputeDigest()) + "\n",
        referenceDigest(*odd, 44, oddSelector.GetFormat()->GetDigestEnd(*odd), folder));
}

TEST(InfoBlockDigestTest, StampThenVerify)
{
    auto image = drelImage(0, 3, 100000);
    CImageHeaderSelector& selector = image->GetHeaderSelector();
    ASSERT_EQ(selector.Select(), 2);
    // Erasing the 34 bytes at 44 to 0xFF makes the block read as absent.
    put(*image, 44, std::string(34, '\xFF'));
    EXPECT_FALSE(selector.HasInfoBlock());
    // Stamping writes the word 0x0102 and the current digest into the block, and both read back.
    selector.StampDigest(0x0102);
    EXPECT_TRUE(selector.HasInfoBlock());
    EXPECT_EQ(selector.GetStoredWord(), 0x0102);
    EXPECT_EQ(selector.GetStoredDigest(), selector.ComputeDigest());
    EXPECT_TRUE(selector.VerifyDigest());
    // Two bytes at 5000 lie inside the hashed range of a 100000-byte image, so the stored digest
    // no longer matches.
    put(*image, 5000, std::string("\x00\x01", 2));
    EXPECT_FALSE(selector.VerifyDigest());
}

TEST(InfoBlockDigestTest, ReadOnlyImagesAnswerFromTheirFile)
{
    TempFolder folder;
    auto image = drelImage(2, 3, 8192);
    image->GetHeaderSelector().Select();
    image->GetHeaderSelector().StampDigest(7);
    // All 8192 bytes from address 0 are saved, so the file's offsets match the image addresses.
    std::vector<BYTE> bytes(8192);
    image->Read(0, bytes.data(), 8192, 0);
    writeFile(folder / "image.bin", bytes.data(), bytes.size());

    CRawFileImage raw;
    ASSERT_TRUE(raw.Load(folder / "image.bin"));
    // The file-backed image probes, selects and verifies from its loaded bytes, but stamping,
    // which writes, throws.
    EXPECT_EQ(raw.GetHeaderSelector().Select(), 2);
    EXPECT_TRUE(raw.GetHeaderSelector().VerifyDigest());
    EXPECT_THROW(raw.GetHeaderSelector().StampDigest(1), PhoneImageException);
}

} // namespace
} // namespace vemo::image::testing
