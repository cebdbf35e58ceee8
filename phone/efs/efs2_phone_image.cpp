/*
 * Builds a raw NAND image file on the PC from two Intel HEX files and, optionally, the phone's
 * factory image read over the EFS2 factory commands. buildPhoneImage checks the job and loads both
 * HEX files into memory images. writeImageHead then writes the boot loader, a reserved block and
 * the programmer through a PageWriter, each padded to whole blocks. It goes back afterwards to
 * fill the reserved block's two records, once the programmer's length and CRC are known.
 * writeBootRuloEfs continues in the same file or in a copy of it, pads to the EFS partition's
 * first block and hands a writer to dumpFactoryImage. PageWriter keeps only a byte position, so
 * the head's end must be carried separately after the seek back.
 */
#include "phone/efs/efs2_phone_image.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "agents/download/image/CIntelHexFormat.h"
#include "agents/download/image/CMemoryPhoneImage.h"
#include "agents/download/image/PhoneImageException.h"
#include "phone/efs/crc30.h"
#include "phone/efs/efs2_commands.h"
#include "phone/efs/efs_errors.h"
#include "phone/efs/page_ecc.h"

namespace vemo::phone::efs {

namespace {

constexpr DWORD kImageKiB = 0x10000;

using Page = std::array<std::uint8_t, kPageWithSpare>;

// Deleter for the unique_ptr in loadHex; unique_ptr calls it only for a non-null FILE, so a failed
// fopen is never passed to fclose.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// A HEX file read whole into a memory image.
HRESULT loadHex(const std::filesystem::path& path, HRESULT openFailure, HRESULT readFailure,
    std::unique_ptr<CMemoryPhoneImage>& image)
{
    // The file is closed by FileCloser on every return path, including the ones taken from the
    // catch blocks below.
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "r"));
    if (!file) {
        return openFailure;
    }
    try {
        image = std::make_unique<CMemoryPhoneImage>(kImageKiB, std::make_unique<CIntelHexFormat>());
        CIntelHexFormat* format = image->GetFormat();
        format->startRecordPresent = 1;
        format->startRecordLinear = 1;
        format->linearAddressing = 1;
        // On a failed read the half-filled image is dropped, so the caller gets either a complete
        // image or none.
        if (!format->Read(*image, file.get())) {
            image.reset();
            return readFailure;
        }
    } catch (const PhoneImageException&) {
        image.reset();
        return readFailure;
    } catch (const std::bad_alloc&) {
        image.reset();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// The bytes of the image from its start to the highest byte written.
std::uint64_t imageLength(const CMemoryPhoneImage& image)
{
    return image.GetSize(0);
}

// Writes the image's pages; `each` runs after every page.
template <class Each>
HRESULT writeImagePages(PageWriter& pages, const CMemoryPhoneImage& image, HRESULT readFailure, Each each)
{
    // Pages run from offset 0 to the image's length in kPageData steps, and a trailing partial
    // page is read short. With 512-byte pages and a 1300-byte image there are reads of 512, 512
    // and 276 bytes, giving three pages.
    const std::uint64_t length = imageLength(image);
    std::array<std::uint8_t, kPageData> data;
    for (std::uint64_t offset = 0; offset < length; offset += kPageData) {
        const auto count = static_cast<DWORD>(std::min<std::uint64_t>(kPageData, length - offset));
        // Refilled for each page so the short last read leaves 0xFF after its bytes, not bytes of
        // the previous page.
        data.fill(0xFF);
        try {
            // Offsets are relative to the image's start address, since the HEX data need not begin
            // at address 0.
            image.Read(image.GetStart(0) + static_cast<DWORD>(offset), data.data(), count, 0);
        } catch (const PhoneImageException&) {
            return readFailure;
        }
        if (const HRESULT hr = pages.data(data); FAILED(hr)) {
            return hr;
        }
        // each sees the padded page only after it was written, so a page whose write failed is
        // never counted.
        each(std::span<const std::uint8_t>(data));
    }
    return S_OK;
}

// Copies from offset 0 in 64 KiB chunks at matching offsets until readAt returns zero bytes. A
// read failure gives ORVEL_E_IMAGE_OUTPUT and a write failure ORVEL_E_IMAGE_WRITE.
HRESULT copyFile(const platform::File& from, platform::File& to)
{
    std::vector<std::uint8_t> buffer(1 << 16);
    std::uint64_t offset = 0;
    for (;;) {
        auto got = from.readAt(offset, buffer.data(), buffer.size());
        if (!got) {
            return ORVEL_E_IMAGE_OUTPUT;
        }
        if (*got == 0) {
            return S_OK;
        }
        if (!to.writeAt(offset, buffer.data(), *got)) {
            return ORVEL_E_IMAGE_WRITE;
        }
        offset += *got;
    }
}

} // namespace

// Bytes each page takes in the file; both data() and blank() advance position_ by this, so the two
// kinds of page stay aligned.
std::size_t PageWriter::pageLength() const
{
    return ecc_ ? kPageWithSpare : kPageData;
}

HRESULT PageWriter::data(std::span<const std::uint8_t> bytes)
{
    Page page;
    page.fill(0xFF);
    // Input longer than kPageData is cut off; shorter input leaves 0xFF after it.
    std::memcpy(page.data(), bytes.data(), std::min(bytes.size(), kPageData));
    if (ecc_) {
        // Only the ECC step fills the spare area; without ECC only the first kPageData bytes of
        // the array reach the file.
        addPageEcc(page);
    }
    // A failed write leaves position_ where it was.
    if (!file_.writeAt(position_, page.data(), pageLength())) {
        return ORVEL_E_IMAGE_WRITE;
    }
    position_ += pageLength();
    return S_OK;
}

HRESULT PageWriter::blank(std::uint64_t count)
{
    if (count == 0) {
        return S_OK;
    }
    // Up to a block's worth of blank pages in one write.
    const std::uint64_t chunk = std::min<std::uint64_t>(count, 256);
    // Blank pages take the full page length, spare area included when ECC is on, but are all 0xFF
    // with no ECC computed. For 600 pages with ECC the buffer holds 256 × 528 bytes and is written
    // three times, for 256, 256 and 88 pages.
    const std::vector<std::uint8_t> blanks(chunk * pageLength(), 0xFF);
    while (count > 0) {
        const std::uint64_t now = std::min(count, chunk);
        if (!file_.writeAt(position_, blanks.data(), now * pageLength())) {
            return ORVEL_E_IMAGE_WRITE;
        }
        position_ += now * pageLength();
        count -= now;
    }
    return S_OK;
}

// Fills only the first 24 bytes with six 32-bit fields: two fixed words, the value 2, zero, the
// programmer's byte length and its CRC. The rest of the page stays as the caller left it.
void putImageInformation(std::span<std::uint8_t> page, std::uint32_t kelbLength, std::uint32_t crc)
{
    protocol::storeU32(page.data() + 0, 0x48E3DB5E);
    protocol::storeU32(page.data() + 4, 0xEE55AA73);
    protocol::storeU32(page.data() + 8, 2);
    protocol::storeU32(page.data() + 12, 0);
    protocol::storeU32(page.data() + 16, kelbLength);
    protocol::storeU32(page.data() + 20, crc);
}

// Zeroes the first 464 bytes, so the page must hold at least that many. It then stores fixed
// words, the text EFS2 at byte 16, and the partition's first block and block count at bytes 32 and
// 36; bytes 20 to 31 stay zero. Start block 100 gives a count of 3996 (4096 − 100); a start past
// kDeviceBlocks would wrap, which buildPhoneImage rules out.
void putEfs2Header(std::span<std::uint8_t> page, std::uint32_t efsPartitionStartBlock)
{
    std::fill(page.begin(), page.begin() + 464, 0);
    protocol::storeU32(page.data() + 0, 0x55EE73AA);
    protocol::storeU32(page.data() + 4, 0xE35EBDDB);
    protocol::storeU32(page.data() + 8, 1);
    protocol::storeU32(page.data() + 12, 1);
    std::memcpy(page.data() + 16, "EFS2", 4);
    protocol::storeU32(page.data() + 32, efsPartitionStartBlock);
    protocol::storeU32(page.data() + 36, kDeviceBlocks - efsPartitionStartBlock);
    protocol::storeU32(page.data() + 40, 0);
}

namespace {

// Where the image's head (boot loader, information page, EFS2 header,
// programmer) ended: the blocks it takes and the page after it.
struct ImageHead {
    // Whole blocks the head takes, counting the reserved block and the padding after the
    // programmer.
    std::uint64_t blocks = 0;
    // Byte position just past the head; the head's writer is left inside the reserved block, so
    // later writing must start from here.
    std::uint64_t end = 0;
};

// The boot loader padded to whole blocks, every block it occupies counted
// so that the padding after the head still ends on the EFS partition's
// first block; a reserved block for the information page and the EFS2
// header, written once the programmer's pages and CRC are known; the
// programmer padded to whole blocks.
HRESULT writeImageHead(PageWriter& pages, const CMemoryPhoneImage& boot, const CMemoryPhoneImage& kelb,
    std::uint64_t pagesPerBlock, int efsPartitionStartBlock, ImageHead& head)
{
    std::uint64_t bootPages = 0;
    HRESULT hr = writeImagePages(pages, boot, ORVEL_E_IMAGE_BOOT_READ, [&](auto) { ++bootPages; });
    if (FAILED(hr)) {
        return hr;
    }
    // bootBlocks rounds up and is at least one, so even an empty boot loader takes a full blank
    // block. With 32 pages a block and 40 boot pages this gives 2 blocks, followed by 24 blank
    // pages.
    const std::uint64_t bootBlocks = std::max<std::uint64_t>(1, (bootPages + pagesPerBlock - 1) / pagesPerBlock);
    if (hr = pages.blank(bootBlocks * pagesPerBlock - bootPages); FAILED(hr)) {
        return hr;
    }
    std::uint64_t blocks = bootBlocks;

    // Byte position of the reserved block, kept so its two records can be written after the
    // programmer, whose length and CRC they carry.
    const std::uint64_t reserved = pages.position();
    if (hr = pages.blank(pagesPerBlock); FAILED(hr)) {
        return hr;
    }
    ++blocks;

    std::uint32_t crc = kCrc30Start;
    std::uint64_t pageInBlock = 0;
    std::uint64_t kelbPages = 0;
    // The CRC runs over each full kPageData page as written, padding included. pageInBlock counts
    // pages in the current block, so blocks grows each time a block fills.
    hr = writeImagePages(pages, kelb, ORVEL_E_IMAGE_KELB_READ, [&](std::span<const std::uint8_t> data) {
        crc = crc30(crc, data, kPageData * 8);
        if (++pageInBlock == pagesPerBlock) {
            ++blocks;
            pageInBlock = 0;
        }
        ++kelbPages;
    });
    if (FAILED(hr)) {
        return hr;
    }
    // Pads the programmer's last block and counts it. With 70 pages at 32 a block, blocks rises
    // twice to 5 and pageInBlock is 6; 26 blank pages follow and blocks becomes 6 (2 boot + 1
    // reserved + 3). When the programmer exactly fills its blocks, pageInBlock is 0 and a whole
    // blank block is added and counted.
    if (hr = pages.blank(pagesPerBlock - pageInBlock); FAILED(hr)) {
        return hr;
    }
    ++blocks;
    head.blocks = blocks;
    head.end = pages.position();

    Page record;
    record.fill(0xFF);
    // The stored length is whole pages times kPageData, so it includes the 0xFF padding of the
    // programmer's last page.
    putImageInformation(record, static_cast<std::uint32_t>(kelbPages * kPageData), crc);
    // Back into the reserved block: the information page becomes its first page and, because
    // data() advances, the EFS2 header its second.
    pages.seek(reserved);
    if (hr = pages.data(std::span(record.data(), kPageData)); FAILED(hr)) {
        return hr;
    }
    record.fill(0xFF);
    putEfs2Header(record, static_cast<std::uint32_t>(efsPartitionStartBlock));
    return pages.data(std::span(record.data(), kPageData));
}

// The image with its EFS partition: a copy of the head when a factory
// image was written first, padded to the partition, then the phone's
// partition dumped into it.
HRESULT writeBootRuloEfs(const PhoneImageJob& job, platform::File& output, const ImageHead& head,
    std::uint64_t pagesPerBlock, IOrvelConnection* connection)
{
    platform::File* target = &output;
    platform::Result<platform::File> second = platform::File();
    HRESULT hr = S_OK;
    // With a factory image file, the head already written there is copied into a new Boot-Rulo-EFS
    // file, and the rest goes into that copy; without one, writing continues in the same file.
    if (!job.factoryImage.empty()) {
        second = platform::File::open(job.bootRuloEfs, platform::File::Access::ReadWrite,
            platform::File::Disposition::CreateAlways, platform::File::Sharing::OwnerOnly);
        if (!second) {
            return ORVEL_E_IMAGE_OUTPUT;
        }
        if (hr = copyFile(output, *second); FAILED(hr)) {
            return hr;
        }
        target = &*second;
    }
    PageWriter rest(*target, head.end, job.ecc);
    // Pads from the head's last block to the partition's first block; a head already at or past it
    // gets no padding. A 6-block head, start block 100 and 32 pages a block give 94 × 32 = 3008
    // blank pages.
    if (static_cast<std::uint64_t>(job.efsPartitionStartBlock) > head.blocks) {
        if (hr = rest.blank((job.efsPartitionStartBlock - head.blocks) * pagesPerBlock); FAILED(hr)) {
            return hr;
        }
    }
    // The connection is checked only after the copy and the padding are on disk.
    if (connection == nullptr) {
        return ORVEL_E_EFS_NO_CONNECTION;
    }
    // The dump is capped at the whole device; at 32 pages a block that is 4096 × 32 = 131072
    // pages.
    return dumpFactoryImage(connection, rest, std::uint64_t{kDeviceBlocks} * pagesPerBlock);
}

} // namespace

HRESULT buildPhoneImage(const PhoneImageJob& job, IOrvelConnection* connection)
{
    // pagesPerBlock must be 1 to kMaxPagesPerBlock and the start block 0 to kDeviceBlocks, which
    // keeps the header's block count from wrapping.
    if (job.pagesPerBlock <= 0 || job.pagesPerBlock > kMaxPagesPerBlock || job.efsPartitionStartBlock < 0
        || job.efsPartitionStartBlock > static_cast<int>(kDeviceBlocks)) {
        return E_INVALIDARG;
    }
    const auto pagesPerBlock = static_cast<std::uint64_t>(job.pagesPerBlock);
    std::unique_ptr<CMemoryPhoneImage> boot;
    // Both HEX files load before any output is opened, so a bad input leaves existing output files
    // as they were.
    if (const HRESULT hr = loadHex(job.bootLoader, ORVEL_E_IMAGE_BOOT_OPEN, ORVEL_E_IMAGE_BOOT_READ, boot);
        FAILED(hr)) {
        return hr;
    }
    std::unique_ptr<CMemoryPhoneImage> kelb;
    if (const HRESULT hr = loadHex(job.kelb, ORVEL_E_IMAGE_KELB_OPEN, ORVEL_E_IMAGE_KELB_READ, kelb); FAILED(hr)) {
        return hr;
    }
    // The head goes to the factory image file when one is named, else straight into the
    // Boot-Rulo-EFS file; with neither named the job is an output error.
    const std::filesystem::path& firstPath = !job.factoryImage.empty() ? job.factoryImage : job.bootRuloEfs;
    if (firstPath.empty()) {
        return ORVEL_E_IMAGE_OUTPUT;
    }
    auto output = platform::File::open(firstPath, platform::File::Access::ReadWrite,
        platform::File::Disposition::CreateAlways, platform::File::Sharing::OwnerOnly);
    if (!output) {
        return ORVEL_E_IMAGE_OUTPUT;
    }
    PageWriter pages(*output, 0, job.ecc);
    ImageHead head;
    if (const HRESULT hr = writeImageHead(pages, *boot, *kelb, pagesPerBlock, job.efsPartitionStartBlock, head);
        FAILED(hr)) {
        return hr;
    }
    // Without a Boot-Rulo-EFS file the job ends after the head, and the connection is never used.
    if (job.bootRuloEfs.empty()) {
        return S_OK;
    }
    return writeBootRuloEfs(job, *output, head, pagesPerBlock, connection);
}

HRESULT dumpFactoryImage(IOrvelConnection* connection, PageWriter& pages, std::uint64_t maxPages)
{
    if (connection == nullptr) {
        return ORVEL_E_EFS_NO_CONNECTION;
    }
    // Prepare runs once with its own tries, outside the shared budget.
    if (const HRESULT hr = efs2FactoryCommand(connection, efs2::kFactoryPrepare); FAILED(hr)) {
        return hr;
    }
    // Start and the reads share one budget of five failed exchanges.
    int failures = 0;
    std::uint32_t lastErrno = 0;
    std::vector<BYTE> reply;
    const Packet start = efs2Request(efs2::kFactoryStart);
    bool started = false;
    while (!started && failures < kTries) {
        // Start counts as good only when the reply echoes its header, has at least 8 bytes and
        // carries errno 0. A nonzero errno is kept, so a final failure maps the phone's own error.
        if (SUCCEEDED(sendSync(connection, start, 8, kRequestTimeout, reply)) && echoesHeader(start, reply)
            && reply.size() >= 8) {
            lastErrno = protocol::ByteReader(reply).u32(efs2::kError);
            if (lastErrno == 0) {
                started = true;
                break;
            }
        }
        ++failures;
    }
    if (!started) {
        return lastErrno != 0 ? mapEfs2Errno(lastErrno) : ORVEL_E_FACTORY_START;
    }
    // Cleared so an errno from the start phase is not reported for read failures.
    lastErrno = 0;
    std::array<BYTE, 8> state{}; // state, flag, counter u16, counter u32
    std::uint64_t written = 0;
    bool complete = false;
    while (!complete) {
        // failures is never reset after a good page, so kTries failed exchanges over the whole
        // dump, start included, end it.
        if (failures >= kTries) {
            return lastErrno != 0 ? mapEfs2Errno(lastErrno) : ORVEL_E_FACTORY_READ;
        }
        Packet read = efs2Request(efs2::kFactoryRead);
        // Each read sends back the 8 state bytes of the previous good reply; the first read sends
        // all zeros.
        read.bytes(state);
        // A failed send, a foreign reply or a reply under 9 bytes costs one try and repeats the
        // same request.
        if (FAILED(sendSync(connection, read, 529, kRequestTimeout, reply)) || !echoesHeader(read, reply)
            || reply.size() < 9) {
            ++failures;
            continue;
        }
        const protocol::ByteReader fields(reply);
        lastErrno = fields.u32(efs2::kError);
        if (lastErrno != 0) {
            ++failures;
            continue;
        }
        // A zero at byte 8 ends the dump without a page. It is checked before the page length, so
        // a short final reply is accepted.
        if (fields.u8(8) == 0) {
            complete = true;
            break;
        }
        // The page count is the phone's to say, but never beyond the device.
        if (written >= maxPages) {
            // Past maxPages the phone is told to end, with that result ignored, and the dump
            // fails.
            efs2FactoryCommand(connection, efs2::kFactoryEnd);
            return ORVEL_E_FACTORY_READ;
        }
        // A page reply needs 16 bytes of header and state plus kPageData bytes of data.
        if (reply.size() < 16 + kPageData) {
            ++failures;
            continue;
        }
        // State is taken only from a complete page reply, so a retried read resends the last good
        // state.
        std::memcpy(state.data(), reply.data() + 8, state.size());
        if (const HRESULT hr = pages.data(fields.upTo(16, kPageData)); FAILED(hr)) {
            return hr;
        }
        ++written;
    }
    // A complete dump returns the result of the end command.
    return efs2FactoryCommand(connection, efs2::kFactoryEnd);
}

// The null connection is checked before the file is created, so no empty file is left behind; an
// existing file is truncated.
HRESULT dumpFactoryImageTo(IOrvelConnection* connection, const std::filesystem::path& path, bool ecc,
    std::uint64_t maxPages)
{
    if (connection == nullptr) {
        return ORVEL_E_EFS_NO_CONNECTION;
    }
    auto file = platform::File::open(path, platform::File::Access::ReadWrite, platform::File::Disposition::CreateAlways,
        platform::File::Sharing::OwnerOnly);
    if (!file) {
        return ORVEL_E_FACTORY_OUTPUT;
    }
    PageWriter pages(*file, 0, ecc);
    return dumpFactoryImage(connection, pages, maxPages);
}

HRESULT bootLoaderRuloLengthInBlocks(const std::filesystem::path& hexFile, int devPages, int devPageSize, ULONG& blocks)
{
    if (devPages <= 0 || devPageSize <= 0) {
        return E_INVALIDARG;
    }
    std::unique_ptr<CMemoryPhoneImage> image;
    if (const HRESULT hr = loadHex(hexFile, ORVEL_E_IMAGE_BOOT_OPEN, ORVEL_E_IMAGE_BOOT_READ, image); FAILED(hr)) {
        return hr;
    }
    const std::uint64_t block = static_cast<std::uint64_t>(devPages) * static_cast<std::uint64_t>(devPageSize);
    // The division rounds down before 3 is added. A 40000-byte image with 32 pages of 512 bytes
    // gives 40000 / 16384 = 2, plus 3, so 5 blocks.
    blocks = static_cast<ULONG>(imageLength(*image) / block + 3);
    return S_OK;
}

} // namespace vemo::phone::efs
