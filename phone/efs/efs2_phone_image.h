// The raw NAND image of an EFS2 phone built on the PC: boot loader, the
// reserved block (image information and EFS2 header), the Kelb image under
// its CRC-30, padding up to the EFS partition and the phone's own factory
// image read over diagnostics. Runs on the caller's thread; the files are
// the caller's, already resolved (client_files.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "phone/efs/efs_wire.h"
#include "platform/file.h"

namespace vemo::phone::efs {

// The page sequence of one output file: 512 data bytes a page, written as
// 528 with the spare area and its ECC when `ecc`; one write per page.
class PageWriter {
public:
    PageWriter(platform::File& file, std::uint64_t position, bool ecc)
        : file_(file)
        , position_(position)
        , ecc_(ecc)
    {
    }
    std::size_t pageLength() const;
    // A page of up to 512 bytes of data, the rest 0xFF.
    HRESULT data(std::span<const std::uint8_t> bytes);
    // `count` pages of 0xFF without ECC.
    HRESULT blank(std::uint64_t count);
    std::uint64_t position() const { return position_; }
    void seek(std::uint64_t position) { position_ = position; }

private:
    platform::File& file_;
    std::uint64_t position_;
    bool ecc_;
};

struct PhoneImageJob {
    std::filesystem::path bootLoader;
    std::filesystem::path kelb;
    std::filesystem::path factoryImage; // empty: none
    std::filesystem::path bootRuloEfs; // empty: none
    int efsPartitionStartBlock = 0;
    int pagesPerBlock = 32;
    bool ecc = false;
};

// The largest device the EFS2 header describes, in blocks, and the most
// pages a block of it may have.
inline constexpr std::uint32_t kDeviceBlocks = 4096;
inline constexpr int kMaxPagesPerBlock = 1024;

// Builds the phone image file(s). `connection` serves the factory image of
// the Boot-Rulo-EFS file and may be null otherwise.
HRESULT buildPhoneImage(const PhoneImageJob& job, IOrvelConnection* connection);

// Reads the phone's factory image page by page onto `pages`, at most
// `maxPages` pages.
HRESULT dumpFactoryImage(IOrvelConnection* connection, PageWriter& pages, std::uint64_t maxPages);

// Creates `path` and dumps the factory image into it.
HRESULT dumpFactoryImageTo(IOrvelConnection* connection, const std::filesystem::path& path, bool ecc,
    std::uint64_t maxPages);

// Blocks that a boot-loader-plus-Rulo HEX image needs: size / block + 3.
HRESULT bootLoaderRuloLengthInBlocks(const std::filesystem::path& hexFile, int devPages, int devPageSize,
    ULONG& blocks);

// The two records of the reserved block.
void putImageInformation(std::span<std::uint8_t> page, std::uint32_t kelbLength, std::uint32_t crc);
void putEfs2Header(std::span<std::uint8_t> page, std::uint32_t efsPartitionStartBlock);

} // namespace vemo::phone::efs
