// The EFS2 diagnostic requests as the command object speaks them: the
// subsystem, the commands, the open flags and modes of the transfers, and
// the offsets of the reply fields it reads. Constants only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vemo::client::efs2 {

// Every EFS2 request starts 75, 19, command u16, whatever the factory-test
// command type is.
inline constexpr std::uint8_t kRequestCode = 75;
inline constexpr std::uint8_t kSubsystem = 19;
inline constexpr std::size_t kHeaderSize = 4;

enum Command : std::uint16_t {
    kOpen = 2,
    kClose = 3,
    kRead = 4,
    kWrite = 5,
    kCreateLink = 6,
    kReadLink = 7,
    kUnlink = 8,
    kMakeFolder = 9,
    kRemoveFolder = 10,
    kOpenFolder = 11,
    kReadFolder = 12,
    kCloseFolder = 13,
    kRename = 14,
    kStatus = 15,
    kChangeMode = 18,
    kFileSystemStatus = 19,
    kAccess = 20,
    kDeviceInfo = 21,
    kExtendedInfo = 29,
};

// Transfers: blocks per exchange, the fixed time-out, the tries of each
// exchange, and the most a request other than a read or write may take.
inline constexpr std::uint32_t kReadBlock = 516;
inline constexpr std::uint32_t kWriteBlock = 512;
inline constexpr std::uint32_t kTransferTimeoutMs = 2000;
inline constexpr int kAttempts = 5;
inline constexpr std::size_t kMaxSmallRequest = 256;

inline constexpr std::uint32_t kReadOpenFlags = 0;
inline constexpr std::uint32_t kReadOpenMode = 0x124;
inline constexpr std::uint32_t kWriteOpenFlags = 0x241; // write, create, truncate
inline constexpr std::uint32_t kWriteOpenMode = 0x1B6;
inline constexpr std::uint16_t kFolderMode = 0x1FF;

// Reply offsets (from the front).
inline constexpr std::size_t kOpenHandle = 4;
inline constexpr std::size_t kOpenError = 8;
inline constexpr std::size_t kReadHeader = 20; // handle, offset, count, error, then the data
inline constexpr std::size_t kReadOffset = 8;
inline constexpr std::size_t kReadCount = 12;
inline constexpr std::size_t kReadError = 16;
inline constexpr std::size_t kWriteReply = 20; // handle, offset, count, error
inline constexpr std::size_t kWriteOffset = 8;
inline constexpr std::size_t kWriteCount = 12;
inline constexpr std::size_t kWriteError = 16;
inline constexpr std::size_t kFolderEntryName = 40;
inline constexpr std::size_t kLinkTarget = 8;
inline constexpr std::size_t kDeviceType = 32;
inline constexpr std::size_t kDeviceName = 33;
inline constexpr std::size_t kExtendedInteger = 8;
inline constexpr std::size_t kExtendedString = 12;
// File-system status: error, id, the 8-byte type, block size, total,
// available and free blocks, largest file, files, most files (48 bytes).
inline constexpr std::size_t kStatFsReply = 48;
inline constexpr std::size_t kStatFsError = 4;
inline constexpr std::size_t kStatFsId = 8;
inline constexpr std::size_t kStatFsType = 12;
inline constexpr std::size_t kStatFsBlockSize = 20;
inline constexpr std::size_t kStatFsAvailable = 28;

} // namespace vemo::client::efs2
