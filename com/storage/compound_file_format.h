// The on-disk layout of compound files: header fields, sector numbers and
// directory entries, with little-endian access. Shared by the reader and the
// writer; constants, the entry fields both keep and inline helpers only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vemo::storage::format {

inline constexpr std::array<std::uint8_t, 8> kSignature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// Sector numbers with a meaning of their own.
inline constexpr std::uint32_t kMaxRegularSector = 0xFFFFFFFA;
inline constexpr std::uint32_t kDifatSector = 0xFFFFFFFC;
inline constexpr std::uint32_t kFatSector = 0xFFFFFFFD;
inline constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
inline constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;

inline constexpr std::uint32_t kNoStream = 0xFFFFFFFF;

inline constexpr std::size_t kHeaderSize = 512;
inline constexpr std::size_t kHeaderDifatEntries = 109;
inline constexpr std::size_t kDirectoryEntrySize = 128;
inline constexpr std::uint32_t kMiniStreamCutoff = 4096;
inline constexpr std::uint32_t kMiniSectorShift = 6;
inline constexpr std::uint32_t kMiniSectorSize = 1u << kMiniSectorShift;
inline constexpr std::uint16_t kMinorVersion = 0x003E;
inline constexpr std::uint16_t kByteOrderMark = 0xFFFE;

// Header offsets.
inline constexpr std::size_t kMinorVersionOffset = 0x18;
inline constexpr std::size_t kMajorVersionOffset = 0x1A;
inline constexpr std::size_t kByteOrderOffset = 0x1C;
inline constexpr std::size_t kSectorShiftOffset = 0x1E;
inline constexpr std::size_t kMiniSectorShiftOffset = 0x20;
inline constexpr std::size_t kDirectorySectorCountOffset = 0x28;
inline constexpr std::size_t kFatSectorCountOffset = 0x2C;
inline constexpr std::size_t kFirstDirectorySectorOffset = 0x30;
inline constexpr std::size_t kMiniStreamCutoffOffset = 0x38;
inline constexpr std::size_t kFirstMiniFatSectorOffset = 0x3C;
inline constexpr std::size_t kMiniFatSectorCountOffset = 0x40;
inline constexpr std::size_t kFirstDifatSectorOffset = 0x44;
inline constexpr std::size_t kDifatSectorCountOffset = 0x48;
inline constexpr std::size_t kHeaderDifatOffset = 0x4C;

// Directory entry offsets.
inline constexpr std::size_t kEntryNameLengthOffset = 0x40;
inline constexpr std::size_t kEntryTypeOffset = 0x42;
inline constexpr std::size_t kEntryColorOffset = 0x43;
inline constexpr std::size_t kEntryLeftOffset = 0x44;
inline constexpr std::size_t kEntryRightOffset = 0x48;
inline constexpr std::size_t kEntryChildOffset = 0x4C;
inline constexpr std::size_t kEntryClassIdOffset = 0x50;
inline constexpr std::size_t kEntryStateBitsOffset = 0x60;
inline constexpr std::size_t kEntryCreatedOffset = 0x64;
inline constexpr std::size_t kEntryModifiedOffset = 0x6C;
inline constexpr std::size_t kEntryStartOffset = 0x74;
inline constexpr std::size_t kEntrySizeOffset = 0x78;

enum ObjectType : std::uint8_t {
    kUnallocated = 0,
    kStorageObject = 1,
    kStreamObject = 2,
    kRootObject = 5,
};

enum Color : std::uint8_t {
    kRed = 0,
    kBlack = 1,
};

// The fields of a directory entry that the reader and the writer both keep
// while they work: its name (UTF-16, no terminator), its kind, its links in
// the red-black tree of its storage and its first child, and where its
// stream lies. Each side adds what only it needs.
struct EntryFields {
    std::u16string name;
    std::uint8_t type = kUnallocated;
    std::uint32_t left = kNoStream;
    std::uint32_t right = kNoStream;
    std::uint32_t child = kNoStream;
    std::uint32_t start = 0;
    std::uint64_t size = 0;
};

inline std::uint16_t load16(const std::uint8_t* at)
{
    return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}
inline std::uint32_t load32(const std::uint8_t* at)
{
    return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8)
        | (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}
inline std::uint64_t load64(const std::uint8_t* at)
{
    return static_cast<std::uint64_t>(load32(at)) | (static_cast<std::uint64_t>(load32(at + 4)) << 32);
}
inline void store16(std::uint8_t* at, std::uint16_t value)
{
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}
inline void store32(std::uint8_t* at, std::uint32_t value)
{
    store16(at, static_cast<std::uint16_t>(value));
    store16(at + 2, static_cast<std::uint16_t>(value >> 16));
}
inline void store64(std::uint8_t* at, std::uint64_t value)
{
    store32(at, static_cast<std::uint32_t>(value));
    store32(at + 4, static_cast<std::uint32_t>(value >> 32));
}

} // namespace vemo::storage::format
