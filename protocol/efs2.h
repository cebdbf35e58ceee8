// The EFS2 requests: DIAG_SUBSYS_CMD_F, the EFS2 subsystem, a 16-bit
// command, then the command's fields; every reply echoes those four bytes.
// The commands, the open flags and modes of the transfers, the phone's
// limits and the offsets of the reply fields (from the front of the reply).
// Constants and one header builder; the client library's direct road and
// the phone component's EFS module both speak it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/byte_io.h"
#include "protocol/diag_commands.h"

namespace vemo::protocol::efs2 {

inline constexpr std::uint8_t kRequestCode = DIAG_SUBSYS_CMD_F;
inline constexpr std::uint8_t kSubsystem = kSubsystemEfs2;
inline constexpr std::size_t kHeaderSize = 4;

enum Command : std::uint16_t {
    kHello = 0,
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
    kFactoryStart = 22,
    kFactoryRead = 23,
    kFactoryEnd = 24,
    kFactoryPrepare = 25,
    kExtendedInfo = 29,
};

// Appends the four header bytes of `command`.
inline ByteWriter& header(ByteWriter& out, Command command)
{
    return out.u8(kRequestCode).u8(kSubsystem).u16(command);
}

// The phone takes no request longer than this; each exchange gets its
// time-out and its tries.
inline constexpr std::size_t kMaxRequest = 256;
inline constexpr std::uint32_t kRequestTimeoutMs = 2000;
inline constexpr int kTries = 5;

// Transfers: data bytes per read and per write exchange.
inline constexpr std::uint32_t kReadBlock = 516;
inline constexpr std::uint32_t kWriteBlock = 512;

inline constexpr std::uint32_t kReadOpenFlags = 0;
inline constexpr std::uint32_t kReadOpenMode = 0x124;
inline constexpr std::uint32_t kWriteOpenFlags = 0x241; // write, create, truncate
inline constexpr std::uint32_t kWriteOpenMode = 0x1B6;
inline constexpr std::uint16_t kFolderMode = 0x1FF;

// Reply offsets. Most replies carry their errno right after the header.
inline constexpr std::size_t kError = 4;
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

} // namespace vemo::protocol::efs2
