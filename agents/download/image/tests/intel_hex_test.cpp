/*
 * Tests the Intel HEX reader and writer on in-memory images, using fmemopen and open_memstream so
 * the text goes through the same FILE interface as files. A helper builds well-formed records with
 * correct checksums. The read tests check where data lands, which region receives it, the entry
 * address and the flags the reader sets, and that malformed input is refused. The write tests pin
 * the exact text, including gaps and segment mode, and read it back. Files made by objcopy and
 * srec_cat are read, and srec_cat is run on the writer's output to confirm it accepts that output.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "agents/download/image/CIntelHexFormat.h"
#include "agents/download/image/CMemoryPhoneImage.h"
#include "agents/download/image/PhoneImageException.h"
#include "agents/download/image/tests/test_support.h"

namespace vemo::image::testing {
namespace {

// These images carry an Intel HEX format object, which GetFormat returns for reading and writing;
// sizeKiB sets the capacity.
std::unique_ptr<CMemoryPhoneImage> newImage(DWORD sizeKiB = 1024)
{
    return std::make_unique<CMemoryPhoneImage>(sizeKiB, std::make_unique<CIntelHexFormat>());
}

// Reads HEX text from memory through the same FILE interface as a file.
bool readText(CMemoryPhoneImage& image, const std::string& text)
{
    // The stream is opened read-only, so the const_cast never leads to writes.
    std::FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    EXPECT_NE(file, nullptr);
    const bool ok = image.GetFormat()->Read(image, file);
    std::fclose(file);
    return ok;
}

std::string writeText(CMemoryPhoneImage& image)
{
    char* buffer = nullptr;
    size_t size = 0;
    // open_memstream allocates the buffer itself; the buffer is complete only after fclose and
    // must be released with free.
    std::FILE* file = open_memstream(&buffer, &size);
    EXPECT_TRUE(image.GetFormat()->Write(image, file));
    std::fclose(file);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

std::vector<BYTE> bytesAt(const CPhoneImage& image, DWORD address, size_t count, int region = 0)
{
    std::vector<BYTE> bytes(count);
    image.Read(address, bytes.data(), static_cast<DWORD>(count), region);
    return bytes;
}

// One well-formed record.
std::string record(unsigned type, unsigned offset, const std::vector<unsigned>& data)
{
    char text[16];
    // The checksum is the two's complement of the low byte of the sum of the count, both offset
    // bytes, the type and the data. For the end record the sum is 1, so (0x100 - 1) & 0xFF = 0xFF.
    unsigned sum = static_cast<unsigned>(data.size()) + (offset >> 8) + (offset & 0xFF) + type;
    std::string line;
    std::snprintf(text, sizeof text, ":%02X%04X%02X", static_cast<unsigned>(data.size()), offset, type);
    line = text;
    for (unsigned byte : data) {
        std::snprintf(text, sizeof text, "%02X", byte);
        line += text;
        sum += byte;
    }
    // The final & 0xFF turns a sum of 0 mod 256 into 00 rather than 100.
    std::snprintf(text, sizeof text, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + text;
}

// Type 01 with no data; its checksum FF follows from the rule above.
const std::string kEnd = ":00000001FF\n";

// 04 with 0x0001 sets a linear base of 0x10000. Three bytes at offset 0x10 land at
// 0x10010..0x10012, so region 0 starts at 0x10000 with size 0x13, and the 05 record sets the entry
// to 0x00010011. The next byte still reads 0xFF.
TEST(IntelHexReadTest, RecordsLandAtTheirAddressesAndSetTheFlags)
{
    auto image = newImage();
    const std::string text = record(0x04, 0, {0x00, 0x01}) + record(0x00, 0x0010, {1, 2, 3})
        + record(0x05, 0, {0x00, 0x01, 0x00, 0x11}) + kEnd;
    ASSERT_TRUE(readText(*image, text));
    EXPECT_EQ(image->GetStart(0), 0x10000u);
    EXPECT_EQ(image->GetSize(0), 0x13u);
    EXPECT_EQ(image->GetEntry(), 0x10011u);
    EXPECT_EQ(bytesAt(*image, 0x10010, 4), (std::vector<BYTE>{1, 2, 3, 0xFF}));
    const CIntelHexFormat& format = *image->GetFormat();
    EXPECT_EQ(format.startRecordPresent, 1);
    EXPECT_EQ(format.startRecordLinear, 1);
    EXPECT_EQ(format.linearAddressing, 1);

    // Segment records clear what the last file set.
    ASSERT_TRUE(readText(*image, record(0x02, 0, {0x10, 0x00}) + record(0x00, 0, {9}) + kEnd));
    EXPECT_EQ(image->GetStart(0), 0x10000u);
    EXPECT_EQ(image->GetEntry(), 0xFFFFFFFFu);
    EXPECT_EQ(format.startRecordPresent, 0);
    EXPECT_EQ(format.linearAddressing, 0);
}

TEST(IntelHexReadTest, RegionZeroStartsAtTheLowestBaseThatHoldsData)
{
    auto image = newImage();
    // Data at 0x30000 and then at 0x28000; region 0 starts at 0x20000, the base of the lowest
    // data, and its size is 0x30000 - 0x20000 + 1 = 0x10001.
    const std::string text = record(0x04, 0, {0x00, 0x03}) + record(0x00, 0, {0xA})
        + record(0x04, 0, {0x00, 0x00}) // a base without data does not count
        + record(0x04, 0, {0x00, 0x02}) + record(0x00, 0x8000, {0xB}) + kEnd;
    ASSERT_TRUE(readText(*image, text));
    EXPECT_EQ(image->GetStart(0), 0x20000u);
    EXPECT_EQ(bytesAt(*image, 0x28000, 1)[0], 0xB);
    EXPECT_EQ(bytesAt(*image, 0x30000, 1)[0], 0xA);
    EXPECT_EQ(image->GetSize(0), 0x10001u);
}

TEST(IntelHexReadTest, DataFromAddress0x8000000GoesToRegionOneAfterRegionZeroData)
{
    auto image = newImage();
    // 04 with 0x0800 gives a base of 0x8000000. Because region 0 already holds data, this data
    // goes to region 1, whose size of 6 counts from 0x8000000 through offset 5.
    const std::string text = record(0x04, 0, {0x00, 0x00}) + record(0x00, 0, {1, 2}) + record(0x04, 0, {0x08, 0x00})
        + record(0x00, 4, {3, 4}) + kEnd;
    ASSERT_TRUE(readText(*image, text));
    EXPECT_EQ(image->GetSize(0), 2u);
    EXPECT_EQ(image->GetStart(1), 0x8000000u);
    EXPECT_EQ(image->GetSize(1), 6u);
    EXPECT_EQ(bytesAt(*image, 0x8000004, 2, 1), (std::vector<BYTE>{3, 4}));

    // Alone, the same data is region 0's.
    ASSERT_TRUE(readText(*image, record(0x04, 0, {0x08, 0x00}) + record(0x00, 4, {3, 4}) + kEnd));
    EXPECT_EQ(image->GetStart(0), 0x8000000u);
    EXPECT_EQ(image->GetSize(0), 6u);
    EXPECT_EQ(image->GetSize(1), 0u);
}

TEST(IntelHexReadTest, FullLengthRecordsAreRead)
{
    // 255 data bytes make a 521-character line, well past the old limit.
    std::vector<unsigned> data(255);
    for (unsigned i = 0; i < data.size(); ++i) {
        data[i] = i;
    }
    auto image = newImage();
    ASSERT_TRUE(readText(*image, record(0x04, 0, {0, 0}) + record(0x00, 0xFF00, data) + kEnd));
    EXPECT_EQ(image->GetSize(0), 0xFF00u + 255);
    const auto bytes = bytesAt(*image, 0xFF00, 255);
    for (unsigned i = 0; i < 255; ++i) {
        ASSERT_EQ(bytes[i], i);
    }
}

TEST(IntelHexReadTest, MalformedFilesFail)
{
    const std::string base = record(0x04, 0, {0, 0});
    std::string badChecksum = record(0x00, 0, {1, 2, 3});
    // Flips the low bit of the last checksum digit, just before the newline.
    badChecksum[badChecksum.size() - 2] ^= 1;
    // Short data declares three bytes but has no checksum after them; long data declares one byte
    // but carries two; the 2000-digit line exceeds the reader's line length.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"wrong checksum", base + badChecksum + kEnd},
        {"record after the end", base + record(0x00, 0, {1}) + kEnd + record(0x00, 1, {2})},
        {"no end record", base + record(0x00, 0, {1})},
        {"short data", base + ":03000000010203\n" + kEnd},
        {"long data", base + ":0100000001020C\n" + kEnd},
        {"type 06", base + record(0x06, 0, {}) + kEnd},
        {"type 10", base + record(0x10, 0, {}) + kEnd},
        {"not a record", base + "hello\n" + kEnd},
        {"bad digit", base + ":0100000G01FE\n" + kEnd},
        {"extended address of one byte", record(0x04, 0, {0}) + kEnd},
        {"start address of two bytes", base + record(0x05, 0, {0, 0}) + kEnd},
        {"line past the limit", base + ":" + std::string(2000, '0') + "\n" + kEnd},
        {"empty file", ""},
    };
    // Each case reads into a fresh image and must return false rather than throw.
    for (const auto& c : cases) {
        auto image = newImage();
        EXPECT_FALSE(readText(*image, c.text)) << c.name;
    }
}

TEST(IntelHexReadTest, DataBeforeTheFirstExtendedAddressIsDroppedButTheReadSucceeds)
{
    // Files whose data starts without an 02 or 04 record have always read as
    // empty images; stored files and callers may rely on it.
    auto image = newImage();
    // With no 02 or 04 record the data is skipped, leaving size 0 and start 0xFFFFFFFF, yet the
    // read succeeds.
    ASSERT_TRUE(readText(*image, record(0x00, 0, {1, 2, 3}) + kEnd));
    EXPECT_EQ(image->GetSize(0), 0u);
    EXPECT_EQ(image->GetStart(0), 0xFFFFFFFFu);

    // Even a bad checksum is not looked at there.
    std::string bad = record(0x00, 0, {1});
    bad[bad.size() - 2] ^= 1;
    // The skipped line's bad checksum is ignored, CRLF and a blank line are accepted, and only the
    // byte after the 04 record counts, giving start 0x10000 and size 1.
    ASSERT_TRUE(readText(*image, bad + record(0x04, 0, {0, 1}) + record(0x00, 0, {7}) + "\r\n\n" + kEnd));
    EXPECT_EQ(image->GetSize(0), 1u);
    EXPECT_EQ(image->GetStart(0), 0x10000u);
}

TEST(IntelHexReadTest, DataBeyondTheImageThrowsWriteFailure)
{
    // A 64 KiB image holds 0x0..0xFFFF, so the byte at 0x10000 after the second 04 record is out
    // of range, and the read throws instead of returning false.
    auto image = newImage(64);
    EXPECT_THROW(readText(*image,
                     record(0x04, 0, {0, 0}) + record(0x00, 0x0000, {1}) + record(0x04, 0, {0, 1})
                         + record(0x00, 0, {1}) + kEnd),
        PhoneImageException);
}

TEST(IntelHexWriteTest, GapsStartANewExtendedRecordAndTheLastLineMayBeShort)
{
    // Region 0 from 0x20000: bytes 0x00..0x1F are 0x11, 0x20..0x3F are 0xFF, 0x40..0x4F are 0x11,
    // and 0x50..0x52 are 0x22.
    auto image = newImage();
    image->SetStart(0x20000, 0);
    std::vector<BYTE> data(0x50, 0x11);
    std::fill(data.begin() + 0x20, data.begin() + 0x40, 0xFF); // two erased lines
    data.resize(0x53, 0x22);
    image->Write(0x20000, data.data(), static_cast<DWORD>(data.size()), 0);
    image->SetEntry(0x20004);

    // Expected text: lines at 0x00 and 0x10, nothing for the two erased lines, a repeated 04
    // record before the line at 0x40, a 3-byte line at 0x50, then the 05 entry record and the end
    // record.
    const std::vector<unsigned> ones(16, 0x11);
    const std::string expected = record(0x04, 0, {0x00, 0x02}) + record(0x00, 0x0000, ones) + record(0x00, 0x0010, ones)
        + record(0x04, 0, {0x00, 0x02}) + record(0x00, 0x0040, ones) + record(0x00, 0x0050, {0x22, 0x22, 0x22})
        + record(0x05, 0, {0x00, 0x02, 0x00, 0x04}) + kEnd;
    EXPECT_EQ(writeText(*image), expected);
}

TEST(IntelHexWriteTest, SegmentModeUsesType02And03)
{
    auto image = newImage();
    // Both the address records and the start record are switched to segment mode.
    image->GetFormat()->linearAddressing = 0;
    image->GetFormat()->startRecordLinear = 0;
    image->SetStart(0x1230, 0);
    const BYTE data[2] = {0xAB, 0xCD};
    image->Write(0x1234, data, 2, 0);
    image->SetEntry(0x01230004);
    // The one line starts at region 0's start, 0x1230 (segment 0x0123), so the four bytes before
    // the data are unwritten 0xFF; the entry 0x01230004 is spelled in an 03 record as 0123 then
    // 0004.
    const std::string text = writeText(*image);
    EXPECT_EQ(text,
        record(0x02, 0, {0x01, 0x23}) + record(0x00, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0xAB, 0xCD})
            + record(0x03, 0, {0x01, 0x23, 0x00, 0x04}) + kEnd);
}

TEST(IntelHexWriteTest, WhatIsWrittenReadsBackTheSame)
{
    // Unaligned starts, region 1, segment mode beyond the first MiB.
    for (const bool linear : {true, false}) {
        // A 4 MiB image whose region 0 runs from 0x0FFFF7 to 0x12FFF7, crossing 64 KiB bases and,
        // in segment mode, the first MiB; region 1 holds 100 bytes at 0x8000000.
        auto image = newImage(4096);
        image->GetFormat()->linearAddressing = linear;
        image->SetStart(0x0FFFF7, 0);
        image->SetStart(0x8000000, 1);
        const auto zero = randomBytes(0x30001, 3);
        const auto one = randomBytes(100, 4);
        image->Write(0x0FFFF7, zero.data(), static_cast<DWORD>(zero.size()), 0);
        image->Write(0x8000000, one.data(), static_cast<DWORD>(one.size()), 1);
        image->SetEntry(0x123);
        const std::string text = writeText(*image);

        auto copy = newImage(4096);
        ASSERT_TRUE(readText(*copy, text)) << (linear ? "linear" : "segment");
        // Read back, region 0 starts at the base of the first record: 0x0F0000 when linear, 0xFFFF
        // × 16 = 0x0FFFF0 in segment mode.
        EXPECT_EQ(copy->GetStart(0), linear ? 0x0F0000u : 0x0FFFF0u);
        EXPECT_EQ(bytesAt(*copy, 0x0FFFF7, zero.size()), std::vector<BYTE>(zero.begin(), zero.end()));
        EXPECT_EQ(copy->GetSize(1), 100u);
        EXPECT_EQ(bytesAt(*copy, 0x8000000, 100, 1), std::vector<BYTE>(one.begin(), one.end()));
        EXPECT_EQ(copy->GetEntry(), 0x123u);
    }
}

// Files made by outside tools from a binary: each has data across a 64 KiB
// boundary and at least one 02 or 04 record ahead of its data.
struct ToolFixture {
    const char* name;
    const char* command; // %s: source binary, %s: output file
    DWORD address; // where the tool put the binary
    DWORD droppedBefore; // data below this sits before the first extended record
};

// Each command writes the source at the given address. The srec_cat cases at 0x1FFF0 cross
// 0x20000, and record sizes of 16, 32 and 255 cover short and full-length lines.
const ToolFixture kToolFixtures[] = {
    {"srec_cat linear, 16-byte records",
        "srec_cat %s -binary -offset 0x1FFF0 -o %s -Intel -Output_Block_Size 16 -execution-start-address 0x12345",
        0x1FFF0, 0},
    {"srec_cat segment, 32-byte records",
        "srec_cat %s -binary -offset 0x1FFF0 -o %s -Intel -address-length=3 -Output_Block_Size 32 "
        "-execution-start-address 0x12345",
        0x1FFF0, 0},
    {"srec_cat linear, 255-byte records",
        "srec_cat %s -binary -offset 0x8000 -o %s -Intel -Output_Block_Size 255 -execution-start-address 0x8001",
        0x8000, 0},
    {"objcopy segment", "objcopy -I binary -O ihex --change-addresses 0x30000 --set-start 0x30004 %s %s", 0x30000, 0},
    {"objcopy linear", "objcopy -I binary -O ihex --change-addresses 0x1F0000 --set-start 0x1F0004 %s %s", 0x1F0000, 0},
    // objcopy writes no 04 below 64 KiB: only the data after its first 02
    // record (at 0x10000) is read.
    {"objcopy from 0x1000", "objcopy -I binary -O ihex --change-addresses 0x1000 %s %s", 0x1000, 0x10000},
};

// The start record's value as the file spells it, or 0xFFFFFFFF.
DWORD startRecordOf(const std::string& text)
{
    // Type 03 is searched before 05; the value is the 8 hex digits after the 9-character prefix,
    // read as one 32-bit number.
    for (const char* prefix : {":04000003", ":04000005"}) {
        const auto at = text.find(prefix);
        if (at != std::string::npos) {
            return static_cast<DWORD>(std::stoul(text.substr(at + 9, 8), nullptr, 16));
        }
    }
    return 0xFFFFFFFF;
}

TEST(IntelHexToolTest, FilesOfOutsideToolsReadAsTheirSourceBinary)
{
    TempFolder folder;
    // 70000 bytes is more than 64 KiB, so every fixture crosses at least one base boundary.
    const auto source = randomBytes(70000, 11);
    writeFile(folder / "source.bin", source.data(), source.size());
    for (const auto& fixture : kToolFixtures) {
        SCOPED_TRACE(fixture.name);
        char command[512];
        std::snprintf(command, sizeof command, fixture.command, (folder / "source.bin").c_str(),
            (folder / "out.hex").c_str());
        run(command);
        const auto hex = readFile(folder / "out.hex");
        const std::string text(hex.begin(), hex.end());

        auto image = newImage(4096);
        OpenFile file(folder / "out.hex", "r");
        ASSERT_TRUE(image->GetFormat()->Read(*image, file.get()));

        // first is where readable data begins: 0x10000 for the objcopy case from 0x1000, which
        // skips 0xF000 bytes; otherwise it is the tool's address and nothing is skipped.
        const DWORD first = std::max(fixture.address, fixture.droppedBefore);
        const size_t skipped = first - fixture.address;
        // The start may lie below first, because region 0 begins at the base of its lowest record
        // rather than at its first data byte.
        EXPECT_LE(image->GetStart(0), first);
        // GetEnd is inclusive: address + 70000 - 1.
        EXPECT_EQ(image->GetEnd(0), fixture.address + source.size() - 1);
        EXPECT_EQ(bytesAt(*image, first, source.size() - skipped),
            std::vector<BYTE>(source.begin() + skipped, source.end()));
        if (skipped != 0) {
            // When data is skipped, region 0 starts exactly at the base set by the 02 record.
            EXPECT_EQ(image->GetStart(0), first);
        }
        // A file without a start record must leave the entry at 0xFFFFFFFF.
        EXPECT_EQ(image->GetEntry(), startRecordOf(text));
    }
}

TEST(IntelHexToolTest, SrecCatReadsWhatWeWrite)
{
    TempFolder folder;
    // 70001 bytes from 0x1FFE0 cross 0x20000, and the 0x40 bytes at 0x8000 are set to 0xFF so that
    // the writer leaves a gap.
    const auto zero = randomBytes(70001, 21);
    std::vector<BYTE> withGap(zero.begin(), zero.end());
    std::fill(withGap.begin() + 0x8000, withGap.begin() + 0x8040, 0xFF);
    const auto one = randomBytes(1000, 22);

    for (const bool linear : {true, false}) {
        SCOPED_TRACE(linear ? "linear" : "segment");
        auto image = newImage(4096);
        image->GetFormat()->linearAddressing = linear;
        image->GetFormat()->startRecordLinear = linear;
        image->SetStart(0x1FFE0, 0);
        image->SetStart(0x8000000, 1);
        image->Write(0x1FFE0, withGap.data(), static_cast<DWORD>(withGap.size()), 0);
        image->Write(0x8000000, one.data(), static_cast<DWORD>(one.size()), 1);
        // In segment mode 0x1FFE0004 is segment 0x1FFE with offset 4, the same address as 0x1FFE4.
        image->SetEntry(linear ? 0x1FFE4 : 0x1FFE0004);
        {
            OpenFile file(folder / "ours.hex", "w");
            ASSERT_TRUE(image->GetFormat()->Write(*image, file.get()));
        }
        // srec_cat checks every checksum and fails on a malformed record.
        char command[512];
        // srec_cat crops region 0's range, shifts it down to 0 and fills holes with 0xFF, so the
        // gap comes back as the erased bytes it stood for.
        std::snprintf(command, sizeof command,
            "srec_cat %s -Intel -crop 0x1FFE0 0x%X -offset -0x1FFE0 -fill 0xFF 0 %zu -o %s -binary",
            (folder / "ours.hex").c_str(), 0x1FFE0 + static_cast<unsigned>(withGap.size()), withGap.size(),
            (folder / "zero.bin").c_str());
        run(command);
        EXPECT_EQ(readFile(folder / "zero.bin"), std::vector<unsigned char>(withGap.begin(), withGap.end()));
        // Region 1 is 1000 bytes, from 0x8000000 up to 0x80003E8 exclusive.
        std::snprintf(command, sizeof command,
            "srec_cat %s -Intel -crop 0x8000000 0x80003E8 -offset -0x8000000 -o %s -binary",
            (folder / "ours.hex").c_str(), (folder / "one.bin").c_str());
        run(command);
        EXPECT_EQ(readFile(folder / "one.bin"), one);
        // srec_info must report an execution start; its exact value is checked only in linear
        // mode.
        const std::string info = run("srec_info " + (folder / "ours.hex").string() + " -Intel");
        EXPECT_NE(info.find(linear ? "Execution Start Address: 0001FFE4" : "Execution Start Address"),
            std::string::npos)
            << info;
    }
}

} // namespace
} // namespace vemo::image::testing
